// The chat stream's reader and chunk decoding. The first byte says how the body is cut into the
// pieces the network hands over; cut or whole, the body must give the same events.
#include "net/chatcompletionclient.h"
#include "net/ssereader.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const qsizetype step = 1 + data[0] % 64;
    const QByteArrayView body(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));

    SseReader cut;
    QList<SseEvent> cutEvents;
    for (qsizetype at = 0; at < body.size(); at += step)
        cut.feed(body.sliced(at, qMin(step, body.size() - at)), cutEvents);
    cut.finish(cutEvents);

    SseReader whole;
    QList<SseEvent> wholeEvents;
    whole.feed(body, wholeEvents);
    whole.finish(wholeEvents);
    if (cutEvents != wholeEvents)
        std::abort();

    for (const SseEvent &event : wholeEvents)
        (void)ChatCompletionClient::decodeEvent(event);
    (void)ChatCompletionClient::serviceErrorMessage(body.toByteArray());
    return 0;
}

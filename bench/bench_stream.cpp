// Cost of one streamed chunk early and late in a long reply. Feeds a recorded-style stream of
// 20,000 chunk events to the event-stream reader, decodes each event as the chat client does and
// appends the content to the reply text as the gateway does; each event arrives in two reads cut
// inside its line. Prints the time per chunk over the first and the last thousand chunks and
// their ratio, which must stay under 1.5 (no re-scan of what already arrived).
#include "net/chatcompletionclient.h"
#include "net/ssereader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <algorithm>
#include <limits>

namespace {

constexpr int kChunks = 20000;
constexpr int kWindow = 1000;
constexpr int kRounds = 15;

QList<QByteArray> recordedEvents()
{
    QList<QByteArray> events;
    events.reserve(kChunks);
    for (int i = 0; i < kChunks; ++i) {
        const QJsonObject chunk{
            {"id", "gen-1718000000-abcdef"},
            {"object", "chat.completion.chunk"},
            {"created", 1718000000},
            {"model", "gpt-4o-mini"},
            {"choices",
             QJsonArray{QJsonObject{
                 {"index", 0},
                 {"delta", QJsonObject{{"content", QStringLiteral(" wörd%1").arg(i % 97)}}},
                 {"finish_reason", QJsonValue::Null}}}},
        };
        QByteArray event = "data: " + QJsonDocument(chunk).toJson(QJsonDocument::Compact) + "\n\n";
        if (i % 50 == 0)
            event.prepend(": OPENROUTER PROCESSING\n\n");
        events.append(event);
    }
    return events;
}

struct Timing
{
    qint64 firstNs = 0;
    qint64 lastNs = 0;
};

Timing runOnce(const QList<QByteArray> &events, qsizetype &replyLength)
{
    SseReader reader;
    QList<SseEvent> out;
    QString reply;
    QElapsedTimer timer;
    timer.start();
    qint64 firstEnd = 0, lastStart = 0;
    for (int i = 0; i < kChunks; ++i) {
        if (i == kWindow)
            firstEnd = timer.nsecsElapsed();
        if (i == kChunks - kWindow)
            lastStart = timer.nsecsElapsed();
        const QByteArray &event = events[i];
        const qsizetype cut = event.size() / 2;
        out.clear();
        reader.feed(QByteArrayView(event).first(cut), out);
        reader.feed(QByteArrayView(event).sliced(cut), out);
        for (const SseEvent &e : std::as_const(out)) {
            const auto decoded = ChatCompletionClient::decodeEvent(e);
            if (!decoded.chunk.choices.isEmpty() && decoded.chunk.choices.first().content)
                reply += *decoded.chunk.choices.first().content;
        }
    }
    const qint64 end = timer.nsecsElapsed();
    replyLength = reply.size();
    return {firstEnd, end - lastStart};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream console(stdout);
    const QList<QByteArray> events = recordedEvents();

    qint64 bestFirst = std::numeric_limits<qint64>::max();
    qint64 bestLast = std::numeric_limits<qint64>::max();
    qsizetype replyLength = 0;
    for (int round = 0; round < kRounds; ++round) {
        const Timing t = runOnce(events, replyLength);
        bestFirst = std::min(bestFirst, t.firstNs);
        bestLast = std::min(bestLast, t.lastNs);
    }

    const double first = double(bestFirst) / kWindow;
    const double last = double(bestLast) / kWindow;
    const double ratio = last / first;
    console << "chunks: " << kChunks << ", reply length: " << replyLength << " characters\n"
            << "time per chunk, first " << kWindow << ": " << Qt::fixed
            << qSetRealNumberPrecision(1) << first << " ns\n"
            << "time per chunk, last " << kWindow << ": " << last << " ns\n"
            << "ratio last/first: " << qSetRealNumberPrecision(2) << ratio
            << (ratio < 1.5 ? " (ok, < 1.5)\n" : " (too slow, >= 1.5)\n");
    return ratio < 1.5 ? 0 : 1;
}

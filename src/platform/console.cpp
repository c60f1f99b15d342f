/*
 * Routes each diagnostic line to a swappable sink kept in a function-local static, or, while that
 * sink is empty, writes it to standard output as UTF-8.
 */
#include "console.h"

#include <cstdio>

namespace console {
namespace {
Sink &currentSink()
{
    static Sink sink;
    return sink;
}
} // namespace

void print(const QString &line)
{
    if (const Sink &sink = currentSink()) {
        sink(line);
        return;
    }
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
    // Flushed after every line, so each diagnostic shows at once even when standard output is
    // buffered.
    std::fflush(stdout);
}

Sink setSink(Sink sink)
{
    Sink previous = std::move(currentSink());
    currentSink() = std::move(sink);
    return previous;
}

} // namespace console

// Redaction of arbitrary text: no crash, no hang (libFuzzer's -timeout), and no growth faster than
// the text: redacting it eight times over costs well under the 64 times a quadratic cost takes.
#include "privacy/piimanager.h"

#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>

namespace {
// Processor time of this thread: a busy machine that keeps it waiting does not count.
qint64 threadNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The best of three, to leave out the odd slow run.
qint64 redactionNanoseconds(const QString &text)
{
    qint64 best = std::numeric_limits<qint64>::max();
    for (int run = 0; run < 3; ++run) {
        const qint64 start = threadNanoseconds();
        (void)PIIManager::redactPII(text);
        best = qMin(best, threadNanoseconds() - start);
    }
    return best;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The name list loads on first use; keep that out of the measurements.
    (void)PIIManager::redactPII(QStringLiteral("warm up"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const qint64 start = threadNanoseconds();
    (void)PIIManager::redactPII(text);
    // Only inputs slow enough to measure are checked for growth.
    if (threadNanoseconds() - start < 10'000'000)
        return 0;
    const qint64 once = redactionNanoseconds(text);
    QString repeated = text;
    for (int copy = 1; copy < 8; ++copy)
        repeated += QLatin1Char('\n') + text;
    const qint64 eightTimes = redactionNanoseconds(repeated);
    if (eightTimes > 24 * once) {
        std::fprintf(stderr, "redaction grew super-linearly: %lld ns once, %lld ns eight times\n",
                     static_cast<long long>(once), static_cast<long long>(eightTimes));
        std::abort();
    }
    return 0;
}

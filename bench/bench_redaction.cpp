// Redaction time on large pastes: (a) ordinary prose with the shipped names list, (b) one long
// token (Base64-like, no spaces, one "@" near the end). Prints the time for 1 MiB and 4 MiB of
// each and the ratio between them; redaction must stay linear in the input.
// Targets on one core: (a) under 50 ms, (b) under 100 ms, ratio under 4.5.

#include "privacy/piimanager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTextStream>

#include <algorithm>
#include <vector>

namespace {

constexpr qsizetype kMiB = 1024 * 1024;

QString prose(qsizetype size)
{
    static const QStringList sentences = {
        "The quarterly report is attached and the numbers look better than last year.",
        "Hi Anna, could you review the draft before Friday?",
        "We moved the meeting to the large room on the third floor.",
        "Olivia said the supplier will ship the remaining 240 units next week.",
        "Please keep the tone friendly but direct, and avoid jargon where you can.",
        "Thanks for the quick turnaround on the design changes.",
        "The new onboarding flow cut the drop-off rate by almost a third.",
        "Send questions to support@example.com or call (555) 123-4567.",
        "Carlos and Priya are leading the migration, so loop them in early.",
        "My name is Daniel and I manage the regional sales team.",
        "The server at 10.0.0.12 was restarted during the maintenance window.",
        "Our office is at 1200 Market Street, suite 400, San Francisco 94103.",
        "Let me know if anything is unclear, and I will follow up tomorrow.",
        "It rained all morning, so the outdoor event moved indoors at the last minute.",
        "Best regards from the whole team, and see you at the workshop.",
        "Emma, thanks for covering the late shift.",
        "The budget for version 2.4 includes two new hires and a larger test lab.",
        "Dear Sophie, we are happy to confirm your booking for the 14th.",
    };
    QRandomGenerator rng(42);
    QString out;
    out.reserve(size + 200);
    while (out.size() < size) {
        out += sentences[rng.bounded(sentences.size())];
        out += rng.bounded(5) == 0 ? QStringLiteral("\n\n") : QStringLiteral(" ");
    }
    out.truncate(size);
    return out;
}

QString token(qsizetype size)
{
    static const QString alphabet =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
    QRandomGenerator rng(7);
    QString out(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        out[i] = alphabet[rng.bounded(alphabet.size())];
    out[size - 64] = u'@';
    return out;
}

// A pasted text is not in the processor's caches; repeating the same 1 MiB would keep all of it
// there (4 MiB does not fit) and make the ratio measure the cache instead of the algorithm.
void evictCaches()
{
    static std::vector<char> junk(64 * kMiB);
    static char round = 0;
    ++round;
    for (size_t i = 0; i < junk.size(); i += 64)
        junk[i] = round;
}

// Best of a few cold runs, in milliseconds.
double timeRedaction(const QString &text)
{
    std::vector<double> runs;
    for (int i = 0; i < 5; ++i) {
        evictCaches();
        QElapsedTimer timer;
        timer.start();
        const QString redacted = PIIManager::redactPII(text);
        runs.push_back(timer.nsecsElapsed() / 1e6);
        Q_UNUSED(redacted);
    }
    return *std::min_element(runs.begin(), runs.end());
}

void report(QTextStream &out, const char *name, QString (*make)(qsizetype), double target)
{
    const double one = timeRedaction(make(kMiB));
    const double four = timeRedaction(make(4 * kMiB));
    out << name << ": 1 MiB " << QString::number(one, 'f', 1) << " ms (target < " << target
        << " ms), 4 MiB " << QString::number(four, 'f', 1) << " ms, ratio 4 MiB / 1 MiB "
        << QString::number(four / one, 'f', 2) << " (target < 4.5)\n";
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    PIIManager::redactPII(QStringLiteral("warm-up: loads the names list")); // not timed
    report(out, "(a) prose", prose, 50);
    report(out, "(b) one long token", token, 100);
    return 0;
}

// Opening a dense PDF (about 3,000 words a page in several fonts) in the PDF chat, at 300 and at
// 2,000 pages, with an OpenAI key stored so that the summary request is built and sent (to a
// closed local port). For each it prints, on one core and on two:
// - the time from the choice of the file until the screen shows the document with its text
//   (everything the user waits for), next to `pdftotext` on the same file and their ratio;
// - the longest a 10 ms timer fired late from the press of "Upload PDF" until the summary request
//   has gone out and failed (a window that waits for events, as one does while the user looks at
//   it; target under 50 ms), next to the most CPU time the GUI thread itself spent between two
//   ticks (the part of a stall that is the app's work) and the longest the same timer fires late
//   in an idle window on the same cores (the part the machine adds: on a shared machine its
//   other programs can keep a thread that is ready to run waiting for tens of milliseconds);
// - the resident memory after the first and the tenth open/close cycle, each read once the app
//   has carried on for a moment after the close (target: within 5 MiB).
// Last, how long a page-count bomb (ten million pages claimed by nine objects) takes to be refused,
// next to `pdftotext`. Best of a few runs for the times, worst of them for the stall. Other page
// counts can be given on the command line, and --cores=<n> measures on <n> cores alone. The
// benchmark waits in its event loop like the app: it never spins.
#include "conversations/chatwithpdfview.h"
#include "conversations/pdfopenpanel.h"
#include "conversations/pdfreadersupervisor.h"
#include "platform/allocator.h"
#include "platform/background.h"
#include "platform/defaultsstore.h"
#include "platform/securestore.h"
#include "platform/serviceconfig.h"
#include "support/pdffixtures.h"
#include "support/processmemory.h"
#include "support/testenv.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>

namespace {

constexpr int kRuns = 3;
constexpr int kCycles = 10;

// The CPUs this process may run on, as the machine gave them.
cpu_set_t g_allCpus;

// Runs this process (and the processes it starts from now on) on the first `count` of its
// CPUs, or on all of them for 0; returns how many it runs on.
int useCpus(int count)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    int used = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && (count == 0 || used < count); ++cpu) {
        if (CPU_ISSET(cpu, &g_allCpus)) {
            CPU_SET(cpu, &set);
            ++used;
        }
    }
    if (sched_setaffinity(0, sizeof(set), &set) != 0)
        qFatal("cannot set the CPU affinity");
    return used;
}

// Runs the event loop until `done` holds, looking every few milliseconds; the thread sleeps in
// between.
void waitUntil(const std::function<bool()> &done, qint64 limitMs = 600000)
{
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done() || clock.elapsed() > limitMs)
            loop.quit();
    });
    look.start(2);
    if (!done())
        loop.exec();
}

struct Opening
{
    qint64 totalMs = 0;
    qint64 longestStallMs = 0;
    qint64 longestBusyMs = 0;
};

// The CPU time the calling thread has used.
qint64 threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

constexpr int kTickMs = 10;

// Measures the GUI thread between ticks of a 10 ms timer: how late each tick came, and how much
// of that time the thread itself was at work.
class StallMeter
{
public:
    StallMeter()
    {
        m_tick.setTimerType(Qt::PreciseTimer);
        m_tick.setInterval(kTickMs);
        QObject::connect(&m_tick, &QTimer::timeout, [this] { mark(true); });
    }

    void start()
    {
        m_clock.start();
        m_last = 0;
        m_lastCpu = threadCpuMs();
        m_tick.start();
    }
    // Call after work done outside the timer (as if a tick fired at once).
    void mark(bool tick = false)
    {
        const qint64 now = m_clock.elapsed();
        const qint64 cpu = threadCpuMs();
        m_longestStallMs = std::max(m_longestStallMs, now - m_last - (tick ? kTickMs : 0));
        m_longestBusyMs = std::max(m_longestBusyMs, cpu - m_lastCpu);
        m_last = now;
        m_lastCpu = cpu;
    }
    void stop() { m_tick.stop(); }
    qint64 elapsed() const { return m_clock.elapsed(); }
    qint64 longestStallMs() const { return m_longestStallMs; }
    qint64 longestBusyMs() const { return m_longestBusyMs; }

private:
    QTimer m_tick;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_lastCpu = 0;
    qint64 m_longestStallMs = 0;
    qint64 m_longestBusyMs = 0;
};

// Opens `path` in a shown screen: how long until the document is shown with its text, and the
// longest a 10 ms timer fired late from the press of "Upload PDF" until the summary request has
// ended (it goes to a closed port) and a little after.
Opening open(const QString &path)
{
    ChatWithPDFView screen;
    screen.reader().setProgram(QStringLiteral(ORVELLA_PDF_READER));
    screen.resize(1100, 750);
    screen.show();
    waitUntil([] { return true; });
    screen.setOpenPanel(std::make_unique<pdffixtures::FakeOpenPanel>(path));

    Opening result;
    StallMeter meter;
    meter.start();
    screen.openPDF();
    meter.mark();
    waitUntil([&] { return screen.pdfDocument() != nullptr || !screen.isOpening(); });
    result.totalMs = meter.elapsed();
    if (!screen.pdfDocument() || screen.pdfContent().isEmpty())
        qFatal("the document did not open");
    waitUntil([&] { return !screen.isAIProcessing(); });
    if (!screen.errorMessage())
        qFatal("the summary request did not go out");
    const qint64 until = meter.elapsed() + 200;
    waitUntil([&] { return meter.elapsed() >= until; });
    meter.stop();
    result.longestStallMs = meter.longestStallMs();
    result.longestBusyMs = meter.longestBusyMs();
    return result;
}

// Lets the app carry on after a screen has closed, as it would while the user looks at the next
// one: the event loop runs what the screen left to it, and the worker threads finish.
void settle()
{
    QElapsedTimer clock;
    clock.start();
    waitUntil([&] {
        return clock.elapsed() >= 100 && backgroundPool().activeThreadCount() == 0 &&
               fileJobPool().activeThreadCount() == 0;
    });
}

// The longest the timer fires late over `durationMs` in a shown screen with nothing to do.
qint64 idleStallMs(qint64 durationMs)
{
    ChatWithPDFView screen;
    screen.resize(1100, 750);
    screen.show();
    waitUntil([] { return true; });
    StallMeter meter;
    meter.start();
    waitUntil([&] { return meter.elapsed() >= durationMs; });
    meter.stop();
    return meter.longestStallMs();
}

qint64 bestPdftotextMs(const QString &path, bool *refused = nullptr)
{
    qint64 best = std::numeric_limits<qint64>::max();
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer clock;
        clock.start();
        QProcess process;
        process.start(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
        process.closeWriteChannel();
        if (!process.waitForFinished(600000))
            return -1;
        if (refused)
            *refused = process.exitCode() != 0;
        else if (process.exitCode() != 0)
            return -1;
        process.readAllStandardOutput();
        best = std::min(best, clock.elapsed());
    }
    return best;
}

QString ratio(qint64 ours, qint64 theirs)
{
    return QString::number(double(ours) / double(std::max<qint64>(theirs, 1)), 'f', 2);
}

QString mib(qint64 bytes)
{
    return QString::number(double(bytes) / (1 << 20), 'f', 1) + QStringLiteral(" MiB");
}

} // namespace

int main(int argc, char *argv[])
{
    // As the app does, before anything is allocated.
    useSystemPagesForLargeBlocks();
    QApplication app(argc, argv);
    if (sched_getaffinity(0, sizeof(g_allCpus), &g_allCpus) != 0)
        qFatal("cannot read the CPU affinity");
    testenv::init();
    // A key and a model, so that the summary request is built; no network: it goes to a closed
    // local port.
    const auto keychain = testenv::useInMemoryKeychain();
    keychain->set(QStringLiteral("openAIKey"), QStringLiteral("sk-bench"));
    defaults::setString(QStringLiteral("selectedTextModel"), QStringLiteral("gpt-4o-mini"));
    ServiceConfig config = ServiceConfig::current();
    config.openAIHost = config.openRouterHost = config.anthropicHost =
        QStringLiteral("http://127.0.0.1:9");
    ServiceConfig::setCurrent(config);

    QTextStream out(stdout);
    QTemporaryDir dir;
    QList<int> counts;
    // "--cores=2" measures on two cores only (on a busy machine one core takes long).
    QList<int> cores{1, 2};
    for (const QString &arg : app.arguments().mid(1)) {
        if (arg.startsWith(QLatin1String("--cores=")))
            cores = {arg.mid(8).toInt()};
        else
            counts << arg.toInt();
    }
    if (counts.isEmpty())
        counts = {300, 2000};
    for (const int pages : counts) {
        const QString path = dir.filePath(QStringLiteral("dense-%1.pdf").arg(pages));
        pdffixtures::writeDensePdf(path, pages);
        qint64 characters = 0;
        {
            ChatWithPDFView probe;
            probe.reader().setProgram(QStringLiteral(ORVELLA_PDF_READER));
            probe.setOpenPanel(std::make_unique<pdffixtures::FakeOpenPanel>(path));
            probe.openPDF();
            waitUntil([&] { return !probe.isOpening(); });
            characters = probe.pdfContent().size();
        }
        out << "pages: " << pages << " (" << characters / 1000 << " thousand characters)\n";
        for (const int cpus : cores) {
            const int used = useCpus(cpus);
            qint64 best = std::numeric_limits<qint64>::max();
            qint64 worstStall = 0;
            qint64 worstBusy = 0;
            qint64 worstIdleStall = 0;
            for (int run = 0; run < kRuns; ++run) {
                const Opening opening = open(path);
                best = std::min(best, opening.totalMs);
                worstStall = std::max(worstStall, opening.longestStallMs);
                worstBusy = std::max(worstBusy, opening.longestBusyMs);
                worstIdleStall = std::max(worstIdleStall, idleStallMs(opening.totalMs));
            }
            const qint64 theirs = bestPdftotextMs(path);
            if (theirs < 0) {
                out << "pdftotext: not available (install poppler-utils)\n";
                return 1;
            }
            out << "  " << used << (used == 1 ? " core" : " cores") << ": opened with its text in "
                << best << " ms, pdftotext " << theirs << " ms, ratio " << ratio(best, theirs)
                << "; longest stall " << worstStall << " ms (target < 50), of it the window's own "
                << "work at most " << worstBusy << " ms; an idle window on the same cores "
                << worstIdleStall << " ms\n";
            out.flush();
            qint64 afterFirst = 0;
            for (int cycle = 1; cycle <= kCycles; ++cycle) {
                open(path);
                settle();
                if (cycle == 1)
                    afterFirst = processmemory::residentBytes();
            }
            const qint64 afterLast = processmemory::residentBytes();
            out << "    memory after open/close cycle 1: " << mib(afterFirst) << ", after cycle "
                << kCycles << ": " << mib(afterLast) << " (" << mib(afterLast - afterFirst)
                << " more; target within 5 MiB)\n";
            out.flush();
        }
        useCpus(0);
    }

    const QString bomb = dir.filePath(QStringLiteral("bomb.pdf"));
    pdffixtures::writeFile(bomb, pdffixtures::pageCountBomb());
    qint64 refusedMs = std::numeric_limits<qint64>::max();
    for (int run = 0; run < kRuns; ++run) {
        ChatWithPDFView screen;
        screen.reader().setProgram(QStringLiteral(ORVELLA_PDF_READER));
        screen.setOpenPanel(std::make_unique<pdffixtures::FakeOpenPanel>(bomb));
        QElapsedTimer clock;
        clock.start();
        screen.openPDF();
        waitUntil([&] { return !screen.isOpening(); }, 60000);
        if (screen.isOpening() || screen.pdfDocument())
            refusedMs = -1;
        else
            refusedMs = std::min(refusedMs, clock.elapsed());
    }
    bool pdftotextRefused = false;
    const qint64 theirs = bestPdftotextMs(bomb, &pdftotextRefused);
    out << "page-count bomb: "
        << (refusedMs < 0 ? QStringLiteral("not refused within 60 s")
                          : QStringLiteral("refused in %1 ms").arg(refusedMs))
        << ", pdftotext " << (pdftotextRefused ? "refused it in " : "read it in ") << theirs
        << " ms (target under 1 s)\n";
    return 0;
}

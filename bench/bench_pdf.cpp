// Opening a long PDF in the PDF chat, at 300 and at 2000 pages. For each it prints:
// - the time from the choice of the file until the screen shows the document with its text
//   (everything the user waits for), next to `pdftotext` on the same file and their ratio, with
//   the process on two cores (target at most 1.0) and on every core of the machine;
// - with the process pinned to one core, the longest stall of the GUI thread while the document
//   was opened (target under 50 ms), measured twice: as the longest time the event loop went
//   without turning while a zero timer keeps it busy all along (the loop then competes for the
//   core like the helpers do), and as the longest a 10 ms timer fired late (a window that waits
//   for events, as one does while the user looks at it).
// Best of a few runs for the times, worst of them for the stall. Other page counts can be given
// on the command line.
#include "conversations/chatwithpdfview.h"
#include "conversations/pdfopenpanel.h"
#include "conversations/pdfreadersupervisor.h"
#include "platform/securestore.h"
#include "platform/serviceconfig.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <sched.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace {

constexpr int kLinesPerPage = 45;
constexpr int kRuns = 3;

void writeLongPdf(const QString &path, int pages)
{
    QPdfWriter writer(path);
    writer.setResolution(72);
    writer.setPageSize(QPageSize(QPageSize::A4));
    QPainter painter(&writer);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(10);
    painter.setFont(font);
    for (int page = 0; page < pages; ++page) {
        if (page > 0)
            writer.newPage();
        for (int line = 0; line < kLinesPerPage; ++line)
            painter.drawText(40, 40 + line * 16,
                             QStringLiteral("Page %1, line %2: the quick brown fox jumps over the "
                                            "lazy dog while the report goes on.")
                                 .arg(page + 1)
                                 .arg(line + 1));
    }
}

class FixedPanel final : public PdfOpenPanel
{
public:
    explicit FixedPanel(QString path) : m_path(std::move(path)) {}
    void open(QWidget *, Chosen chosen) override { chosen(m_path); }

private:
    QString m_path;
};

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

struct Opening
{
    qint64 totalMs = 0;
    qint64 longestStallMs = 0;
};

// Opens `path` in a shown screen: how long until the document is shown with its text, and the
// longest a timer of `tickMs` fired late (none for a negative value) from the press of "Upload
// PDF" until a little after that (the first page drawn, the summary request on its way).
Opening open(const QString &path, int tickMs)
{
    ChatWithPDFView screen;
    screen.reader().setProgram(QStringLiteral(ORVELLA_PDF_READER));
    screen.resize(1100, 750);
    screen.show();
    QApplication::processEvents();
    screen.setOpenPanel(std::make_unique<FixedPanel>(path));

    Opening result;
    QElapsedTimer clock;
    qint64 last = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(std::max(tickMs, 0));
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        result.longestStallMs = std::max(result.longestStallMs, now - last - tickMs);
        last = now;
    });
    clock.start();
    if (tickMs >= 0)
        tick.start();
    screen.openPDF();
    last = clock.elapsed();
    result.longestStallMs = std::max(result.longestStallMs, last);
    while (!screen.pdfDocument() && clock.elapsed() < 300000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    result.totalMs = clock.elapsed();
    if (!screen.pdfDocument() || screen.pdfContent().isEmpty())
        qFatal("the document did not open");
    const qint64 until = clock.elapsed() + 300;
    while (clock.elapsed() < until)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    tick.stop();
    return result;
}

qint64 bestOpenMs(const QString &path)
{
    qint64 best = std::numeric_limits<qint64>::max();
    for (int run = 0; run < kRuns; ++run)
        best = std::min(best, open(path, -1).totalMs);
    return best;
}

qint64 worstStallMs(const QString &path, int tickMs)
{
    qint64 worst = 0;
    for (int run = 0; run < kRuns; ++run)
        worst = std::max(worst, open(path, tickMs).longestStallMs);
    return worst;
}

qint64 bestPdftotextMs(const QString &path)
{
    qint64 best = std::numeric_limits<qint64>::max();
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer clock;
        clock.start();
        QProcess process;
        process.start(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
        if (!process.waitForFinished(300000) || process.exitCode() != 0)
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

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    if (sched_getaffinity(0, sizeof(g_allCpus), &g_allCpus) != 0)
        qFatal("cannot read the CPU affinity");
    // No keychain and no network: the summary request goes to a closed local port.
    SecureStore::setBackend(std::make_shared<InMemorySecureStore>());
    ServiceConfig config = ServiceConfig::current();
    config.openAIHost = config.openRouterHost = config.anthropicHost =
        QStringLiteral("http://127.0.0.1:9");
    ServiceConfig::setCurrent(config);

    QTextStream out(stdout);
    QTemporaryDir dir;
    QList<int> counts;
    for (const QString &arg : app.arguments().mid(1))
        counts << arg.toInt();
    if (counts.isEmpty())
        counts = {300, 2000};
    for (const int pages : counts) {
        const QString path = dir.filePath(QStringLiteral("long-%1.pdf").arg(pages));
        writeLongPdf(path, pages);
        out << "pages: " << pages << "\n";
        for (const int cpus : {2, 0}) {
            const int used = useCpus(cpus);
            const qint64 ours = bestOpenMs(path);
            const qint64 theirs = bestPdftotextMs(path);
            if (theirs < 0) {
                out << "pdftotext: not available (install poppler-utils)\n";
                return 1;
            }
            out << "  " << used << " cores: opened with its text in " << ours << " ms, pdftotext "
                << theirs << " ms, ratio " << ratio(ours, theirs)
                << (cpus == 2 ? " (target <= 1.0)" : "") << "\n";
        }
        useCpus(1);
        out << "  1 core: longest stall while opening: " << worstStallMs(path, 0)
            << " ms with the event loop kept busy, " << worstStallMs(path, 10)
            << " ms for a 10 ms timer (target < 50)\n";
        useCpus(0);
        out.flush();
    }
    return 0;
}

// Opening a long PDF in the PDF chat. Writes a 300-page text document, opens it in the screen and
// prints the longest time the GUI thread's event loop went without turning while the document
// was opened (target under 100 ms), then the time the text extraction takes next to pdftotext on
// the same file and their ratio (target at most 1.5; best of a few runs each).
#include "conversations/chatwithpdfview.h"
#include "conversations/pdfopenpanel.h"
#include "conversations/pdftextextractor.h"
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

#include <algorithm>
#include <limits>
#include <memory>

namespace {

constexpr int kPages = 300;
constexpr int kLinesPerPage = 45;
constexpr int kRuns = 3;

void writeLongPdf(const QString &path)
{
    QPdfWriter writer(path);
    writer.setResolution(72);
    writer.setPageSize(QPageSize(QPageSize::A4));
    QPainter painter(&writer);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(10);
    painter.setFont(font);
    for (int page = 0; page < kPages; ++page) {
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

// Opens `path` in a shown screen; returns the longest gap between two turns of the event loop
// from the press of "Upload PDF" until the summary request is on its way.
qint64 longestGapWhileOpening(const QString &path)
{
    ChatWithPDFView screen;
    screen.resize(1100, 750);
    screen.show();
    QApplication::processEvents();
    screen.setOpenPanel(std::make_unique<FixedPanel>(path));

    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    QTimer tick;
    tick.setInterval(0);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    clock.start();
    tick.start();
    screen.openPDF();
    last = clock.elapsed();
    longest = std::max<qint64>(longest, last);
    while (!screen.pdfDocument() && clock.elapsed() < 60000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // A little longer: the first page is drawn and the summary request goes out.
    const qint64 until = clock.elapsed() + 300;
    while (clock.elapsed() < until)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    tick.stop();
    return longest;
}

qint64 bestExtractionMs(const QString &path)
{
    qint64 best = std::numeric_limits<qint64>::max();
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer clock;
        clock.start();
        QPdfDocument document;
        document.load(path);
        const QString text = pdftext::extractText(document);
        best = std::min(best, clock.elapsed());
        if (text.isEmpty())
            qFatal("no text extracted");
    }
    return best;
}

qint64 bestPdftotextMs(const QString &path)
{
    qint64 best = std::numeric_limits<qint64>::max();
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer clock;
        clock.start();
        QProcess process;
        process.start(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
        if (!process.waitForFinished(120000) || process.exitCode() != 0)
            return -1;
        process.readAllStandardOutput();
        best = std::min(best, clock.elapsed());
    }
    return best;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    // No keychain and no network: the summary request goes to a closed local port.
    SecureStore::setBackend(std::make_shared<InMemorySecureStore>());
    ServiceConfig config = ServiceConfig::current();
    config.openAIHost = config.openRouterHost = config.anthropicHost =
        QStringLiteral("http://127.0.0.1:9");
    ServiceConfig::setCurrent(config);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("long.pdf"));
    writeLongPdf(path);

    QTextStream out(stdout);
    qint64 gap = 0;
    for (int run = 0; run < kRuns; ++run)
        gap = std::max(gap, longestGapWhileOpening(path));
    out << "pages: " << kPages << "\n";
    out << "longest event-loop gap while opening: " << gap << " ms (target < 100)\n";

    const qint64 ours = bestExtractionMs(path);
    const qint64 theirs = bestPdftotextMs(path);
    out << "text extraction: " << ours << " ms\n";
    if (theirs < 0) {
        out << "pdftotext: not available (install poppler-utils)\n";
        return 1;
    }
    out << "pdftotext: " << theirs << " ms\n";
    out << "ratio: " << QString::number(double(ours) / double(std::max<qint64>(theirs, 1)), 'f', 2)
        << " (target <= 1.5)\n";
    return 0;
}

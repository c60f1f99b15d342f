#include "app/screens.h"
#include "conversations/askmeanythingview.h"
#include "conversations/chatpdfmessageview.h"
#include "conversations/chatwithpdfview.h"
#include "conversations/pdfkitview.h"
#include "conversations/pdfopenpanel.h"
#include "conversations/pdfreadersupervisor.h"
#include "conversations/pdfsnapshot.h"
#include "conversations/pdfsummaryview.h"
#include "gateway/apimanager.h"
#include "markdown/markdownview.h"
#include "pdfreader/pdfreaderprotocol.h"
#include "platform/background.h"
#include "platform/console.h"
#include "platform/serviceconfig.h"
#include "platform/theme.h"
#include "shell/screenfactory.h"
#include "support/chatfixtures.h"
#include "support/chattestcase.h"
#include "support/fakeproviderserver.h"
#include "support/pdffixtures.h"
#include "support/processmemory.h"
#include "support/tabwalk.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPdfDocument>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <memory>

#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

using namespace chatfixtures;
using Reply = FakeProviderServer::Reply;

namespace {

const QString kClaudeOpusModel = QStringLiteral("claude-3-opus-20240229");
const QString kUnsupported =
    QStringLiteral("Unsupported model selected. Please choose a valid model in Settings.");

const QStringList kPieces{QStringLiteral("The answer"), QStringLiteral(" is **42**"),
                          QStringLiteral(".")};
const QStringList kThreePages{QStringLiteral("Alpha begins here\nand ends"),
                              QStringLiteral("Beta starts"), QStringLiteral("Gamma closes")};

using pdffixtures::FakeOpenPanel;

struct Request
{
    QByteArray path;
    QString prompt;
    bool stream = false;
};

// The user message of a chat request (the OpenAI one-shot puts a system message first).
Request readRequest(const FakeProviderServer::Request &request)
{
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const QJsonArray messages = body.value("messages").toArray();
    return {request.path, messages.last().toObject().value("content").toString(),
            body.value("stream").toBool()};
}

// The texts of the pages joined as the screen joins them, read with the same library.
QString expectedText(const QString &path)
{
    QPdfDocument document;
    if (document.load(path) != QPdfDocument::Error::None)
        return QStringLiteral("<unreadable>");
    return pdftext::extractText(document);
}

bool onFileSystemInMemory(const char *path)
{
    struct statfs info
    {
    };
    return ::statfs(path, &info) == 0 && info.f_type == TMPFS_MAGIC;
}

// The largest resident memory any of `helpers` has had, in bytes; 0 when none could be read.
qint64 peakResidentBytes(const QList<QProcess *> &helpers)
{
    qint64 peak = 0;
    for (QProcess *helper : helpers) {
        QFile status(QStringLiteral("/proc/%1/status").arg(helper->processId()));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmHWM:"))
                peak =
                    std::max(peak, line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024);
        }
    }
    return peak;
}

// WCAG's contrast ratio of two opaque colours, from 1 to 21.
qreal contrast(const QColor &a, const QColor &b)
{
    const auto luminance = [](const QColor &c) {
        const auto channel = [](qreal v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    const qreal la = luminance(a);
    const qreal lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The strongest contrast any pixel of `image` makes with `background`: that of its text where a
// glyph is solid.
qreal strongestContrast(const QImage &image, const QColor &background)
{
    qreal strongest = 1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            strongest = std::max(strongest, contrast(image.pixelColor(x, y), background));
    }
    return strongest;
}

} // namespace

class ChatWithPDFTest final : public ChatTestCase
{
    Q_OBJECT

public:
    ChatWithPDFTest() : ChatTestCase(kPieces) {}

private:
    QTemporaryDir m_files;

    QString writePdf(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_files.filePath(name);
        if (!pdffixtures::writeFile(path, bytes))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // A one-page file that the reader alone, timed on this machine with no limit, needs at least
    // `least` to read: a fast machine gets a longer page, so the page is slow wherever it runs.
    QByteArray pageSlowerThan(std::chrono::milliseconds least)
    {
        const QString path = m_files.filePath(QStringLiteral("timed.pdf"));
        int operators = 50'000;
        for (;;) {
            const QByteArray pdf = pdffixtures::slowPage(operators);
            if (!pdffixtures::writeFile(path, pdf))
                qFatal("cannot write %s", qPrintable(path));
            QProcess reader;
            reader.setStandardOutputFile(QProcess::nullDevice());
            reader.setStandardErrorFile(QProcess::nullDevice());
            QElapsedTimer clock;
            clock.start();
            reader.start(QStringLiteral(ORVELLA_PDF_READER), {path});
            reader.write(pdfreaderprotocol::readRequest(0, 1));
            reader.closeWriteChannel();
            if (!reader.waitForFinished(-1) || reader.exitCode() != 0)
                qFatal("the reader could not read the timed page");
            const qint64 took = std::max<qint64>(clock.elapsed(), 1);
            if (took >= least.count())
                return pdf;
            // The reading grows with the page's operators; the start-up does not, so aim past.
            operators *= int(std::clamp<qint64>(3 * least.count() / (2 * took), 2, 16));
        }
    }

    // A shown screen for `model` with an OpenAI and a Claude key.
    std::unique_ptr<ChatWithPDFView> openScreen(const QString &model = kOpenAIModel)
    {
        useModel(model, QStringLiteral("sk-o"), QStringLiteral("sk-ant"));
        auto screen = std::make_unique<ChatWithPDFView>();
        screen->reader().setProgram(QStringLiteral(ORVELLA_PDF_READER));
        return shown(std::move(screen), {1000, 700});
    }

    // Opens `path` through "Upload PDF" and waits until the document is shown.
    static void openDocument(ChatWithPDFView &screen, const QString &path)
    {
        screen.setOpenPanel(std::make_unique<FakeOpenPanel>(path));
        screen.uploadButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(screen.pdfDocument(), 10000);
    }

    static void waitUntilIdle(const ChatWithPDFView &screen)
    {
        QTRY_VERIFY_WITH_TIMEOUT(!screen.isAIProcessing(), 10000);
    }

    // A screen with the three-page document open and its summary answered.
    std::unique_ptr<ChatWithPDFView> readyScreen(const QString &model)
    {
        auto screen = openScreen(model);
        openDocument(*screen,
                     writePdf(QStringLiteral("three.pdf"), pdffixtures::textPdf(kThreePages)));
        waitUntilIdle(*screen);
        m_server->clearRequests();
        screen->activateWindow();
        if (!QTest::qWaitForWindowActive(screen.get()))
            qWarning("the screen's window did not become active");
        return screen;
    }

    static void ask(ChatWithPDFView &screen, const QString &question)
    {
        screen.questionField()->setFocus();
        screen.questionField()->clear();
        screen.questionField()->insert(question);
        QTest::keyClick(screen.questionField(), Qt::Key_Return);
    }

private slots:
    void initTestCase()
    {
        ChatTestCase::initTestCase();
        QVERIFY(m_files.isValid());
    }

    void routingOpensTheScreen()
    {
        registerScreens();
        const std::unique_ptr<QWidget> screen(screens::make(ScreenKind::ChatWithPDF, {}, nullptr));
        QVERIFY(qobject_cast<ChatWithPDFView *>(screen.get()));
    }

    void prompts()
    {
        QCOMPARE(ChatWithPDFView::summaryPrompt(QStringLiteral("Doc text")),
                 QStringLiteral("Please provide a summary of the following PDF content. Include "
                                "a title, a brief summary, and 3-5 key points: \n\nDoc text"));
        QCOMPARE(
            ChatWithPDFView::questionPrompt(QStringLiteral("Doc text"), QStringLiteral("Why?")),
            QStringLiteral("Based on the following PDF content:\n\nDoc text\n\nPlease answer "
                           "the following question: Why?"));
    }

    // Pages are read in order; a line break keeps the last word of a page from running into the
    // first word of the next, and a page without text adds nothing.
    void extractsEveryPageInOrder()
    {
        const QString path =
            writePdf(QStringLiteral("blank-middle.pdf"),
                     pdffixtures::textPdf({QStringLiteral("First page ends"), QString(),
                                           QStringLiteral("Third starts")}));
        QPdfDocument document;
        QCOMPARE(document.load(path), QPdfDocument::Error::None);
        QCOMPARE(document.pageCount(), 3);
        const QString text = ChatWithPDFView::extractText(document);
        QCOMPARE(text.simplified(), QStringLiteral("First page ends Third starts"));
        QVERIFY(text.contains(QStringLiteral("ends\nThird")));
        QVERIFY(!text.contains(QStringLiteral("\n\n")));
    }

    // The helpers report the pages exactly as the in-process extraction joins them, and a long
    // file is shared out over several helpers by page ranges.
    void readerReadsWhatTheEngineReads_data()
    {
        QTest::addColumn<QStringList>("pages");
        QTest::addColumn<bool>("shared");
        QStringList longDocument;
        for (int i = 0; i < 120; ++i)
            longDocument << (i % 7 == 3
                                 ? QString()
                                 : QStringLiteral("Page %1 says hello\nand goodbye").arg(i + 1));
        QTest::newRow("short") << kThreePages << false;
        QTest::newRow("blank page between")
            << QStringList{"First page ends", {}, "Third starts"} << false;
        QTest::newRow("long, several helpers") << longDocument << true;
    }

    void readerReadsWhatTheEngineReads()
    {
        QFETCH(QStringList, pages);
        QFETCH(bool, shared);
        const QString path = writePdf(QStringLiteral("read.pdf"), pdffixtures::textPdf(pages));
        const int helpers =
            PdfReaderSupervisor::helperCount(QFileInfo(path).size(), QThread::idealThreadCount());
        if (shared && helpers < 2)
            QSKIP("one core: the file is read by one helper");
        QCOMPARE(helpers > 1, shared);

        PdfReaderSupervisor reader;
        reader.setProgram(QStringLiteral(ORVELLA_PDF_READER));
        QSignalSpy finished(&reader, &PdfReaderSupervisor::finished);
        // All are started at once, and none ends before it has been asked for pages.
        qsizetype started = -1;
        connect(&reader, &PdfReaderSupervisor::progressed, this, [&] {
            if (started < 0)
                started = reader.helpers().size();
        });
        reader.start(path);
        QVERIFY(reader.isRunning());
        QVERIFY(finished.wait(10000));
        QCOMPARE(started, helpers);
        QCOMPARE(finished.size(), 1);
        const auto extraction = finished.first().first().value<PdfExtraction>();
        QVERIFY(extraction.loaded());
        QCOMPARE(extraction.path, path);
        QCOMPARE(extraction.pageCount, pages.size());
        QCOMPARE(extraction.text, expectedText(path));
        QVERIFY(!reader.isRunning());
        QVERIFY(reader.helpers().isEmpty());
    }

    void helperCount_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<int>("cores");
        QTest::addColumn<int>("helpers");
        QTest::newRow("empty file") << qint64(0) << 8 << 1;
        QTest::newRow("small file") << qint64(20'000) << 8 << 1;
        QTest::newRow("medium file") << qint64(100'000) << 8 << 3;
        QTest::newRow("long file") << qint64(4'000'000) << 8 << 8;
        QTest::newRow("long file, two cores") << qint64(4'000'000) << 2 << 2;
        QTest::newRow("long file, no count") << qint64(4'000'000) << 0 << 1;
    }

    void helperCount()
    {
        QFETCH(qint64, bytes);
        QFETCH(int, cores);
        QFETCH(int, helpers);
        QCOMPARE(PdfReaderSupervisor::helperCount(bytes, cores), helpers);
    }

    // The helper writes the pages asked for, in the order asked, and ends with its input; a
    // request it cannot answer ends it with an error and no page.
    void helperAnswersRequests_data()
    {
        QTest::addColumn<QByteArray>("requests");
        QTest::addColumn<QList<int>>("pages");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("ranges out of order")
            << QByteArray("read 2 4\nread 0 1\nread 1 1\n") << QList<int>{2, 3, -1, 0, -1, -1} << 0;
        QTest::newRow("no request") << QByteArray() << QList<int>{} << 0;
        QTest::newRow("past the last page") << QByteArray("read 3 5\n") << QList<int>{} << 2;
        QTest::newRow("backwards") << QByteArray("read 2 1\n") << QList<int>{} << 2;
        QTest::newRow("negative") << QByteArray("read -1 1\n") << QList<int>{} << 2;
        QTest::newRow("not a request") << QByteArray("pages 4\n") << QList<int>{} << 2;
        QTest::newRow("trailing text") << QByteArray("read 0 1 2\n") << QList<int>{} << 2;
    }

    void helperAnswersRequests()
    {
        QFETCH(QByteArray, requests);
        QFETCH(QList<int>, pages);
        QFETCH(int, exitCode);
        const QStringList texts{"One", "Two", "Three", "Four"};
        const QString path = writePdf(QStringLiteral("four.pdf"), pdffixtures::textPdf(texts));
        QPdfDocument document;
        QCOMPARE(document.load(path), QPdfDocument::Error::None);
        // -1 stands for the end of a range.
        QByteArray expected = "pages 4\n";
        for (const int page : pages)
            expected += page < 0 ? QByteArray("done\n")
                                 : pdfreaderprotocol::pageRecord(
                                       page, document.getAllText(page).text().toUtf8());

        QProcess helper;
        helper.setStandardErrorFile(QProcess::nullDevice());
        // No heartbeat within the test's time.
        helper.start(QStringLiteral(ORVELLA_PDF_READER), {"--heartbeat", "1000000", path});
        QVERIFY(helper.waitForStarted());
        helper.write(requests);
        helper.closeWriteChannel();
        QVERIFY(helper.waitForFinished(10000));
        QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
        QCOMPARE(helper.exitCode(), exitCode);
        QCOMPARE(helper.readAllStandardOutput(), expected);
    }

    void initialState()
    {
        const auto screen = openScreen();
        QVERIFY(!screen->pdfDocument());
        QCOMPARE(screen->currentPage(), 1);
        QCOMPARE(screen->totalPages(), 1);
        QVERIFY(screen->chatMessages().isEmpty());
        QVERIFY(!screen->pdfSummary());
        QVERIFY(!screen->errorMessage());
        QVERIFY(!screen->isAIProcessing());
        QVERIFY(!screen->isStreaming());
        QVERIFY(screen->uploadButton()->isVisible());
        QVERIFY(!screen->viewSummaryButton()->isVisible());
        QVERIFY(!screen->pageView());
        QVERIFY(!screen->errorLabel()->isVisible());

        // A question can be typed before a document is open, but it goes nowhere.
        QVERIFY(screen->questionField()->isEnabled());
        ask(*screen, QStringLiteral("Anything?"));
        QCOMPARE(screen->newMessage(), QStringLiteral("Anything?"));
        QVERIFY(!screen->sendButton()->isEnabled());
        screen->submitQuestion();
        QTest::qWait(50);
        QVERIFY(screen->chatMessages().isEmpty());
        QVERIFY(m_server->requests().isEmpty());
    }

    // Opening shows the document, its page count, page 1 and its text, then asks for the summary
    // with the one-shot send whatever the model.
    void openingAsksForASummary_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("streaming model") << kOpenAIModel << kOpenAIPath;
        QTest::newRow("free model") << kFreeModel << kOpenRouterPath;
        QTest::newRow("whole-reply model") << kClaudeOpusModel << kAnthropicPath;
    }

    void openingAsksForASummary()
    {
        QFETCH(QString, model);
        QFETCH(QByteArray, path);
        const QString file =
            writePdf(QStringLiteral("three.pdf"), pdffixtures::textPdf(kThreePages));
        // The summary takes a moment, so the state while it is pending can be seen.
        const auto later = [](FakeProviderServer::Reply reply) {
            reply.pieces.first().delayMs = 400;
            return reply;
        };
        m_server->on("POST", kOpenAIPath, later(Reply::json(openAIReply(kPieces.join("")))));
        m_server->on("POST", kOpenRouterPath, later(Reply::json(openAIReply(kPieces.join("")))));
        m_server->on("POST", kAnthropicPath, later(Reply::json(claudeReply(kPieces.join("")))));
        auto screen = openScreen(model);
        openDocument(*screen, file);
        QCOMPARE(screen->totalPages(), 3);
        QCOMPARE(screen->currentPage(), 1);
        QCOMPARE(screen->pageView()->shownPage(), 1);
        QCOMPARE(screen->pdfContent(), expectedText(file));
        QVERIFY(screen->pdfContent().contains(QStringLiteral("Beta starts")));
        QVERIFY(screen->isAIProcessing());
        QVERIFY(screen->sendButtonShowsProgress());
        QVERIFY(!screen->questionField()->isEnabled());
        QVERIFY(!screen->uploadButton()->isVisible());

        waitUntilIdle(*screen);
        QCOMPARE(m_server->requests().size(), 1);
        const Request request = readRequest(m_server->requests().first());
        QCOMPARE(request.path, path);
        QVERIFY(!request.stream);
        QCOMPARE(request.prompt, ChatWithPDFView::summaryPrompt(screen->pdfContent()));
        QCOMPARE(screen->pdfSummary()->content, kPieces.join(QString()));
        QVERIFY(screen->viewSummaryButton()->isVisible());
        QVERIFY(screen->chatMessages().isEmpty());
        QVERIFY(screen->questionField()->isEnabled());
        QVERIFY(!screen->sendButtonShowsProgress());
    }

    void summarySheet()
    {
        const auto screen = readyScreen(kOpenAIModel);
        screen->viewSummaryButton()->click();
        QVERIFY(screen->showSummary());
        PDFSummaryView *sheet = screen->summarySheet();
        QVERIFY(sheet);
        QVERIFY(sheet->isVisible());
        QCOMPARE(sheet->size(), QSize(600, 400));
        QCOMPARE(sheet->summary(), *screen->pdfSummary());
        // Rendered, not shown as source; nothing to select or copy.
        QCOMPARE(sheet->markdownView()->markdown(), kPieces.join(QString()));
        QVERIFY(!sheet->markdownView()->document()->toPlainText().contains(QStringLiteral("**")));
        for (const QTextBrowser *area : sheet->markdownView()->findChildren<QTextBrowser *>())
            QVERIFY(!(area->textInteractionFlags() & Qt::TextSelectableByMouse));
        QCOMPARE(sheet->findChildren<QPushButton *>().size(), 1);

        sheet->closeButton()->click();
        QTRY_VERIFY(!screen->summarySheet());
        QVERIFY(!screen->showSummary());

        // Escape closes it as well.
        screen->setShowSummary(true);
        QVERIFY(screen->summarySheet());
        QTest::keyClick(screen->summarySheet(), Qt::Key_Escape);
        QTRY_VERIFY(!screen->summarySheet());
        QVERIFY(!screen->showSummary());
    }

    // The sheet's keyboard stops are its close button and the summary's text, both named; the
    // text scrolls the sheet with the keys that move through a text.
    void summarySheetStops()
    {
        QWidget window;
        window.resize(800, 600);
        window.show();
        QString text;
        for (int i = 1; i <= 60; ++i)
            text += QStringLiteral("Paragraph %1 of the summary.\n\n").arg(i);
        auto *sheet = new PDFSummaryView(PDFSummary{text}, &window);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->open();
        QVERIFY(QTest::qWaitForWindowActive(sheet));
        sheet->markdownView()->settle();
        QTRY_VERIFY(sheet->closeButton()->hasFocus());
        const QList<QWidget *> stops = tabwalk::tabStops();
        QVERIFY2(stops.size() == 2 && qobject_cast<QTextBrowser *>(stops.at(1)),
                 qPrintable(tabwalk::describe(stops)));
        QVERIFY2(tabwalk::silentStops(stops).isEmpty(),
                 qPrintable(tabwalk::silentStops(stops).join(u'\n')));
        QCOMPARE(QAccessible::queryAccessibleInterface(stops.at(1))->text(QAccessible::Name),
                 QStringLiteral("Summary"));

        QWidget *read = stops.at(1);
        read->setFocus();
        QScrollBar *bar = sheet->scrollArea()->verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), 0);
        QTest::keyClick(read, Qt::Key_PageDown);
        QVERIFY(bar->value() > 0);
        QTest::keyClick(read, Qt::Key_End);
        QCOMPARE(bar->value(), bar->maximum());
        QTest::keyClick(read, Qt::Key_Up);
        QVERIFY(bar->value() < bar->maximum());
        QTest::keyClick(read, Qt::Key_Home);
        QCOMPARE(bar->value(), 0);
    }

    void summaryFailure_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("serverFails");
        QTest::addColumn<QString>("error");
        QTest::newRow("server error")
            << kClaudeOpusModel << true
            << "Failed to generate summary: The network connection was lost. Please check your "
               "internet connection and try again.";
        QTest::newRow("model without a route") << QStringLiteral("mistral-large") << false
                                               << "Failed to generate summary: " + kUnsupported;
    }

    void summaryFailure()
    {
        QFETCH(QString, model);
        QFETCH(bool, serverFails);
        QFETCH(QString, error);
        if (serverFails)
            m_server->on("POST", kAnthropicPath, Reply::drop());
        auto screen = openScreen(model);
        openDocument(*screen,
                     writePdf(QStringLiteral("three.pdf"), pdffixtures::textPdf(kThreePages)));
        waitUntilIdle(*screen);
        QCOMPARE(screen->errorMessage(), std::optional<QString>(error));
        QVERIFY(screen->errorLabel()->isVisible());
        QCOMPARE(screen->errorLabel()->text(), error);
        QVERIFY(!screen->pdfSummary());
        QVERIFY(!screen->viewSummaryButton()->isVisible());
        // The screen stays usable for questions.
        QVERIFY(screen->questionField()->isEnabled());
        screen->setNewMessage(QStringLiteral("Still there?"));
        QVERIFY(screen->sendButton()->isEnabled());
    }

    void paging()
    {
        const auto screen = readyScreen(kOpenAIModel);
        QCOMPARE(screen->pageLabel()->text(), QStringLiteral("Page 1 of 3"));
        QVERIFY(!screen->previousPageButton()->isEnabled());
        QVERIFY(screen->nextPageButton()->isEnabled());

        screen->nextPageButton()->click();
        QCOMPARE(screen->currentPage(), 2);
        QCOMPARE(screen->pageView()->shownPage(), 2);
        QVERIFY(screen->previousPageButton()->isEnabled());
        screen->nextPageButton()->click();
        QCOMPARE(screen->pageLabel()->text(), QStringLiteral("Page 3 of 3"));
        QCOMPARE(screen->pageView()->shownPage(), 3);
        // Drawn by the reader beside the app.
        QTRY_VERIFY_WITH_TIMEOUT(!screen->pageView()->pageImage().isNull(), 10000);
        QVERIFY(!screen->nextPageButton()->isEnabled());
        // The operations themselves stop at the ends too.
        screen->nextPage();
        QCOMPARE(screen->currentPage(), 3);
        screen->previousPage();
        screen->previousPage();
        screen->previousPage();
        QCOMPARE(screen->currentPage(), 1);
        QCOMPARE(screen->pageView()->shownPage(), 1);
        QVERIFY(!screen->previousPageButton()->isEnabled());
        QCOMPARE(screen->pageLabel()->text(), QStringLiteral("Page 1 of 3"));
    }

    void documentWithoutPages()
    {
        auto screen = openScreen(kClaudeOpusModel);
        openDocument(*screen,
                     writePdf(QStringLiteral("empty.pdf"), pdffixtures::pdfWithoutPages()));
        QCOMPARE(screen->totalPages(), 0);
        QCOMPARE(screen->currentPage(), 1);
        QCOMPARE(screen->pageLabel()->text(), QStringLiteral("Page 1 of 0"));
        QVERIFY(!screen->previousPageButton()->isEnabled());
        QVERIFY(!screen->nextPageButton()->isEnabled());
        QCOMPARE(screen->pdfContent(), QString());
        waitUntilIdle(*screen);
        QCOMPARE(m_server->requests().size(), 1);
        QVERIFY(
            readRequest(m_server->requests().first()).prompt.endsWith(QStringLiteral(": \n\n")));
    }

    // Files that cannot be opened leave the screen as it was; the console says why.
    void filesThatDoNotOpen_data()
    {
        QTest::addColumn<QByteArray>("bytes"); // empty: no file at all
        QTest::addColumn<QString>("reason");
        QTest::newRow("not a PDF")
            << QByteArray("Just some notes.\n") << "it is not a PDF file or it is damaged";
        QTest::newRow("corrupt") << pdffixtures::corruptPdf()
                                 << "it is not a PDF file or it is damaged";
        QTest::newRow("password") << pdffixtures::protectedPdf() << "it is protected by a password";
        QTest::newRow("missing") << QByteArray() << "the file was not found";
    }

    void filesThatDoNotOpen()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        const QString path = bytes.isEmpty() ? m_files.filePath(QStringLiteral("gone.pdf"))
                                             : writePdf(QStringLiteral("bad.pdf"), bytes);
        QStringList lines;
        console::Sink previous = console::setSink([&lines](const QString &line) { lines << line; });
        const auto restore = qScopeGuard([&previous] { console::setSink(previous); });

        auto screen = openScreen();
        screen->setOpenPanel(std::make_unique<FakeOpenPanel>(path));
        screen->uploadButton()->click();
        QTRY_VERIFY(!screen->isOpening());
        QTRY_COMPARE(lines.size(), 1);
        QCOMPARE(lines.first(),
                 QStringLiteral("Could not open the PDF \"%1\": %2").arg(path, reason));
        QVERIFY(!screen->pdfDocument());
        QCOMPARE(screen->totalPages(), 1);
        QVERIFY(screen->pdfContent().isEmpty());
        QVERIFY(!screen->isAIProcessing());
        QVERIFY(!screen->errorMessage());
        QVERIFY(screen->uploadButton()->isVisible());
        QVERIFY(screen->uploadButton()->isEnabled());
        QVERIFY(m_server->requests().isEmpty());

        // The next file opens as usual.
        openDocument(*screen, writePdf(QStringLiteral("good.pdf"), pdffixtures::textPdf({"Fine"})));
        QCOMPARE(screen->totalPages(), 1);
    }

    // The PDF engine never returns from some files (a page tree a thousand levels deep), some
    // files claim millions of pages through a few objects named over and over, and a helper can
    // crash, be killed, be missing or not be a program: each time the file counts as unreadable,
    // the console says why, and the next file opens on the same screen.
    void unreadableWhenTheReaderFails_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("reason"); // empty: the reader's own line
        QTest::newRow("engine hangs") << "hang"
                                      << "it could not be read";
        QTest::newRow("page-count bomb") << "bomb"
                                         << "it is not a PDF file or it is damaged";
        QTest::newRow("helper killed mid-read") << "kill"
                                                << "it could not be read";
        QTest::newRow("helper missing") << "missing" << QString();
        QTest::newRow("helper not a program") << "not a program" << QString();
    }

    void unreadableWhenTheReaderFails()
    {
        QFETCH(QString, failure);
        QFETCH(QString, reason);
        QStringList lines;
        console::Sink previous = console::setSink([&lines](const QString &line) { lines << line; });
        const auto restore = qScopeGuard([&previous] { console::setSink(previous); });

        QString path;
        if (failure == "hang") {
            path = writePdf(QStringLiteral("deep.pdf"), pdffixtures::deepPageTree());
        } else if (failure == "bomb") {
            path = writePdf(QStringLiteral("bomb.pdf"), pdffixtures::pageCountBomb());
        } else {
            QStringList pages;
            for (int i = 0; i < 400; ++i)
                pages << QStringLiteral("Page %1 of a long document").arg(i + 1);
            path = writePdf(QStringLiteral("long.pdf"), pdffixtures::textPdf(pages));
        }

        auto screen = openScreen();
        // The hung engine is given up on.
        if (failure == "hang")
            screen->reader().setPageTimeout(std::chrono::milliseconds(1500));
        QString program;
        if (failure == "missing") {
            program = m_files.filePath(QStringLiteral("no-such-helper"));
        } else if (failure == "not a program") {
            program = writePdf(QStringLiteral("not-a-program"), "#!/bin/sh\nexit 0\n");
            QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner);
        }
        if (!program.isEmpty())
            screen->reader().setProgram(program);
        int killed = 0;
        if (failure == "kill") {
            // From outside, as soon as the first page count arrives: the rest is still to come.
            connect(&screen->reader(), &PdfReaderSupervisor::progressed, screen.get(), [&] {
                const QList<QProcess *> helpers = screen->reader().helpers();
                if (killed == 0 && !helpers.isEmpty())
                    killed = ::kill(pid_t(helpers.first()->processId()), SIGKILL) == 0 ? 1 : -1;
            });
        }
        screen->setOpenPanel(std::make_unique<FakeOpenPanel>(path));
        screen->uploadButton()->click();
        QVERIFY(screen->isOpening());
        QTRY_VERIFY_WITH_TIMEOUT(!screen->isOpening(), 15000);
        if (failure == "kill")
            QCOMPARE(killed, 1);
        const QString line =
            reason.isEmpty()
                ? QStringLiteral("Could not open the PDF \"%1\": the PDF reader is missing or "
                                 "cannot be run (looked for it at %2)")
                      .arg(path, program)
                : QStringLiteral("Could not open the PDF \"%1\": %2").arg(path, reason);
        QCOMPARE(lines, QStringList{line});
        QVERIFY(!screen->pdfDocument());
        QVERIFY(!screen->pageView());
        QCOMPARE(screen->totalPages(), 1);
        QVERIFY(screen->pdfContent().isEmpty());
        QVERIFY(!screen->isAIProcessing());
        QVERIFY(!screen->errorMessage());
        QVERIFY(screen->uploadButton()->isVisible());
        QVERIFY(screen->uploadButton()->isEnabled());
        QVERIFY(screen->reader().helpers().isEmpty());
        QVERIFY(m_server->requests().isEmpty());

        // The next file has the usual limits: the short one was for the hung engine.
        screen->reader().setPageTimeout(PdfReaderSupervisor().pageTimeout());
        screen->reader().setProgram(QStringLiteral(ORVELLA_PDF_READER));
        openDocument(*screen, writePdf(QStringLiteral("good.pdf"), pdffixtures::textPdf({"Fine"})));
        QCOMPARE(screen->pdfContent(), QStringLiteral("Fine"));
        QCOMPARE(lines.size(), 1);
    }

    // A page that takes the engine far longer than the helpers may stay silent is read all the
    // same: the helper's heartbeat says it is working on it. So is a file whose helper takes
    // longer to start than that (its libraries load slowly on a busy machine): it cannot beat
    // before it runs.
    void slowIsNotHung_data()
    {
        QTest::addColumn<bool>("slowPage");
        QTest::addColumn<int>("startDelayMs");
        QTest::addColumn<QString>("startsWith");
        QTest::newRow("slow page") << true << 0 << "abab";
        QTest::newRow("slow start") << false << 2000 << "Started late";
    }
    void slowIsNotHung()
    {
        QFETCH(bool, slowPage);
        QFETCH(int, startDelayMs);
        QFETCH(QString, startsWith);
        const std::chrono::milliseconds silence(1000);
        // Several times the limit, so that the page stays slower than it should the machine
        // become quicker between the timing and the read.
        const QByteArray pdf =
            slowPage ? pageSlowerThan(4 * silence) : pdffixtures::textPdf({"Started late"});
        const QString path = writePdf(QStringLiteral("slow.pdf"), pdf);
        auto screen = openScreen();
        screen->reader().setStallTimeout(silence);
        if (startDelayMs > 0) {
            const QString late = writePdf(QStringLiteral("late-reader"),
                                          QStringLiteral("#!/bin/sh\nsleep %1\nexec '%2' \"$@\"\n")
                                              .arg(startDelayMs / 1000.0)
                                              .arg(QStringLiteral(ORVELLA_PDF_READER))
                                              .toUtf8());
            QVERIFY(QFile::setPermissions(late, QFile::ReadOwner | QFile::ExeOwner));
            screen->reader().setProgram(late);
        }
        QElapsedTimer clock;
        clock.start();
        screen->setOpenPanel(std::make_unique<FakeOpenPanel>(path));
        screen->uploadButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!screen->isOpening(), 120000);
        QVERIFY2(clock.elapsed() > silence.count(), "the reader was quick: the test shows nothing");
        QVERIFY(screen->pdfDocument());
        QCOMPARE(screen->totalPages(), 1);
        QCOMPARE(screen->pdfContent(), expectedText(path));
        QVERIFY(screen->pdfContent().startsWith(startsWith));
    }

    // The file is read once, when it is chosen: replaced while the helpers read it, the pages
    // shown, the text and the summary request are all of the file that was chosen.
    void replacedWhileReading()
    {
        QStringList pages;
        for (int i = 0; i < 200; ++i)
            pages << QStringLiteral("Chosen page %1").arg(i + 1);
        const QString path = writePdf(QStringLiteral("chosen.pdf"), pdffixtures::textPdf(pages));
        const QString expected = expectedText(path);
        const QString other =
            writePdf(QStringLiteral("other.pdf"), pdffixtures::textPdf({"Other one", "Other two"}));
        auto screen = openScreen();
        bool replaced = false;
        connect(&screen->reader(), &PdfReaderSupervisor::progressed, screen.get(), [&] {
            if (!replaced)
                replaced = QFile::remove(path) && QFile::rename(other, path);
        });
        openDocument(*screen, path);
        QVERIFY(replaced);
        QCOMPARE(screen->totalPages(), 200);
        QCOMPARE(screen->pdfDocument()->pageCount(), 200);
        QCOMPARE(screen->pdfContent(), expected);
        waitUntilIdle(*screen);
        QCOMPARE(m_server->requests().size(), 1);
        QVERIFY(readRequest(m_server->requests().first()).prompt.endsWith(expected));
    }

    // Killed while its helpers read, however it ends, the app leaves none of them behind.
    void helpersEndWithTheApp()
    {
        const QString path = writePdf(QStringLiteral("deep.pdf"), pdffixtures::deepPageTree());
        QProcess host;
        host.setStandardErrorFile(QProcess::nullDevice());
        host.start(QStringLiteral(PDF_READER_HOST), {QStringLiteral(ORVELLA_PDF_READER), path});
        QVERIFY(host.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(host.canReadLine(), 10000);
        QList<pid_t> helpers;
        for (const QByteArray &pid : host.readLine().trimmed().split(' '))
            helpers << pid_t(pid.toInt());
        QVERIFY(!helpers.contains(0));
        // A zombie is gone already; it waits for whoever reaps orphans.
        const auto running = pdffixtures::processRunning;
        for (const pid_t helper : helpers)
            QVERIFY(running(helper));
        ::kill(pid_t(host.processId()), SIGKILL);
        QVERIFY(host.waitForFinished());
        for (const pid_t helper : helpers)
            QTRY_VERIFY_WITH_TIMEOUT(!running(helper), 10000);
    }

    // Only a page tree that names its objects over and over is refused: a /Count that is missing,
    // zero or wrong says nothing, and each of those files opens with the pages and the text that
    // the engine gives in-process.
    void pageTreesTheEngineReads_data()
    {
        QTest::addColumn<QByteArray>("pdf");
        QTest::addColumn<bool>("opens");
        QTest::newRow("three pages, no /Count") << pdffixtures::pagesWithCount(3, {}) << true;
        QTest::newRow("three pages, /Count 0") << pdffixtures::pagesWithCount(3, "0") << true;
        QTest::newRow("three pages, /Count 12") << pdffixtures::pagesWithCount(3, "12") << true;
        QTest::newRow("three pages, /Count 10,000,000")
            << pdffixtures::pagesWithCount(3, "10000000") << true;
        QTest::newRow("long document, no /Count") << pdffixtures::pagesWithCount(400, {}) << true;
        QTest::newRow("long document, true /Count")
            << pdffixtures::pagesWithCount(400, "400") << true;
        QTest::newRow("page-count bomb") << pdffixtures::pageCountBomb() << false;
        QTest::newRow("small page-count bomb") << pdffixtures::pageCountBomb(4, 3) << false;
    }

    void pageTreesTheEngineReads()
    {
        QFETCH(QByteArray, pdf);
        QFETCH(bool, opens);
        const QString path = writePdf(QStringLiteral("tree.pdf"), pdf);
        PdfReaderSupervisor reader;
        reader.setProgram(QStringLiteral(ORVELLA_PDF_READER));
        QSignalSpy finished(&reader, &PdfReaderSupervisor::finished);
        reader.start(path);
        QVERIFY(finished.wait(20000));
        const auto extraction = finished.first().first().value<PdfExtraction>();
        if (!opens) {
            QCOMPARE(extraction.error, QPdfDocument::Error::InvalidFileFormat);
            return;
        }
        QVERIFY(extraction.loaded());
        QPdfDocument document;
        QCOMPARE(document.load(path), QPdfDocument::Error::None);
        QCOMPARE(extraction.pageCount, document.pageCount());
        QCOMPARE(extraction.text, expectedText(path));
        QVERIFY(extraction.text.startsWith(QStringLiteral("Page 1 text")));
    }

    // A few kilobytes that unpack into a gigabyte of page content: the reader reaches its memory
    // ceiling and ends, and the file counts as unreadable. Only the ceiling can end it here: the
    // reader's time limits are far off.
    void textBombStopsAtTheMemoryCeiling()
    {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        QSKIP("under the sanitizers the readers run without a memory ceiling");
#endif
        const QByteArray bomb = pdffixtures::flateTextBomb();
        QVERIFY2(bomb.size() < 16 * 1024, QByteArray::number(bomb.size()).constData());
        const QString path = writePdf(QStringLiteral("text-bomb.pdf"), bomb);
        QStringList lines;
        console::Sink previous = console::setSink([&lines](const QString &line) { lines << line; });
        const auto restore = qScopeGuard([&previous] { console::setSink(previous); });

        auto screen = openScreen();
        screen->reader().setStallTimeout(std::chrono::minutes(10));
        screen->reader().setPageTimeout(std::chrono::minutes(10));
        // The readers' memory, measured while they run; one past the ceiling is stopped at once
        // rather than left to take the machine's.
        qint64 peak = 0;
        bool over = false;
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            const QList<QProcess *> helpers = screen->reader().helpers();
            const qint64 now = peakResidentBytes(helpers);
            peak = std::max(peak, now);
            if (now > pdftext::kReaderMemoryCeiling) {
                over = true;
                for (QProcess *helper : helpers)
                    helper->kill();
            }
        });
        poll.start(5);
        QElapsedTimer clock;
        clock.start();
        screen->setOpenPanel(std::make_unique<FakeOpenPanel>(path));
        screen->uploadButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!screen->isOpening(), 600000);
        poll.stop();
        qInfo("%lld-byte file refused after %lld ms; the reader's peak resident memory: %lld MiB",
              qint64(bomb.size()), clock.elapsed(), peak >> 20);
        QVERIFY(!over);
        QVERIFY2(peak > 0, "the reader's memory was never measured");
        QVERIFY(peak <= pdftext::kReaderMemoryCeiling);
        QCOMPARE(lines, QStringList{QStringLiteral("Could not open the PDF \"%1\": it could not "
                                                   "be read")
                                        .arg(path)});
        QVERIFY(!screen->pdfDocument());
        QVERIFY(screen->uploadButton()->isEnabled());
    }

    // Anything but a regular file is refused before it is opened: opening a FIFO would wait for
    // a writer that never comes.
    void onlyRegularFilesAreOpened_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("folder") << "folder";
        QTest::newRow("device") << "device";
    }

    void onlyRegularFilesAreOpened()
    {
        QFETCH(QString, kind);
        QString path = QStringLiteral("/dev/zero");
        if (kind == "folder") {
            path = m_files.path();
        } else if (kind == "fifo") {
            path = m_files.filePath(QStringLiteral("fifo.pdf"));
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        }
        const auto cleanup = qScopeGuard([&] {
            if (kind == "fifo") {
                // A job stuck opening it is let go.
                const int writer =
                    ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
                if (writer >= 0)
                    ::close(writer);
                QFile::remove(path);
            }
        });
        const QFuture<PdfSnapshot::Taken> taking =
            startFileJob([path] { return PdfSnapshot::take(path); });
        QTRY_VERIFY_WITH_TIMEOUT(taking.isFinished(), 5000);
        QVERIFY(!taking.result().snapshot);
        QCOMPARE(taking.result().error, QPdfDocument::Error::InvalidFileFormat);
    }

    // Nothing the user waits for in a chat waits behind a file: with one thread for the app's
    // work and one for file jobs, as on one core, "Ask Me Anything" sends while a FIFO has been
    // chosen three times, or while another window keeps the PDF engine busy; and a PDF opens.
    void chatsSendWhileAFileBlocks_data()
    {
        QTest::addColumn<QString>("block");
        QTest::newRow("FIFO chosen three times") << "fifo";
        QTest::newRow("PDF engine busy for another window") << "engine";
    }

    void chatsSendWhileAFileBlocks()
    {
        QFETCH(QString, block);
        const QString fifo = m_files.filePath(QStringLiteral("x.pdf"));
        const int threads = backgroundPool().maxThreadCount();
        const int fileThreads = fileJobPool().maxThreadCount();
        backgroundPool().setMaxThreadCount(1);
        fileJobPool().setMaxThreadCount(1);
        std::unique_ptr<pdffixtures::PdfEngineHold> hold;
        const auto restore = qScopeGuard([&] {
            // A job stuck opening the FIFO is let go, so that the test can end.
            const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
            QFile::remove(fifo);
            hold.reset();
            backgroundPool().setMaxThreadCount(threads);
            fileJobPool().setMaxThreadCount(fileThreads);
        });
        QStringList lines;
        console::Sink previous = console::setSink([&lines](const QString &line) { lines << line; });
        const auto restoreSink = qScopeGuard([&previous] { console::setSink(previous); });

        auto pdfScreen = openScreen();
        const QString three =
            writePdf(QStringLiteral("three.pdf"), pdffixtures::textPdf(kThreePages));
        if (block == "fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
            for (int i = 0; i < 3; ++i) {
                pdfScreen->setOpenPanel(std::make_unique<FakeOpenPanel>(fifo));
                pdfScreen->uploadButton()->click();
                QTRY_VERIFY_WITH_TIMEOUT(!pdfScreen->isOpening(), 5000);
            }
            const QString refused =
                QStringLiteral(
                    "Could not open the PDF \"%1\": it is not a PDF file or it is damaged")
                    .arg(fifo);
            QCOMPARE(lines, QStringList(3, refused));
        } else {
            hold = std::make_unique<pdffixtures::PdfEngineHold>();
            QVERIFY(hold->waitUntilHeld());
            // The window never enters the engine: the file opens meanwhile.
            openDocument(*pdfScreen, three);
            QVERIFY(hold->isHeld());
        }

        auto chat = shown(std::make_unique<AskMeAnythingView>(), {800, 700});
        chat->setNewMessage(QStringLiteral("Still there?"));
        chat->send();
        QVERIFY(m_server->waitForRequests(1, 10000));
        QCOMPARE(m_server->requests().first().path, kOpenAIPath);
        QTRY_VERIFY_WITH_TIMEOUT(!chat->isAIProcessing(), 10000);
        QVERIFY(!chat->errorMessage());

        if (!hold)
            openDocument(*pdfScreen, three);
        QCOMPARE(pdfScreen->totalPages(), 3);
        QCOMPARE(pdfScreen->pdfContent(), expectedText(three));
    }

    // A file job can be stuck for good on a file system that hangs: the app quits all the same.
    void quitsWithAStuckFileJob()
    {
        QProcess host;
        host.start(QStringLiteral(PDF_READER_HOST),
                   {QStringLiteral("--quit-with-a-stuck-file-job")});
        QVERIFY(host.waitForStarted());
        const bool ended = host.waitForFinished(20000);
        if (!ended)
            host.kill();
        QVERIFY(ended);
        QCOMPARE(host.exitStatus(), QProcess::NormalExit);
        QCOMPARE(host.exitCode(), 0);
    }

    // The chosen file's copy takes no room in a temporary folder that is missing, small or held
    // in memory: it is made on the file's own file system; a file that is itself held in memory,
    // with nowhere else to copy it to, is not copied but held open. Either way, replaced after it
    // was chosen, it reads as chosen.
    void copyOnTheFilesOwnFileSystem_data()
    {
        QTest::addColumn<bool>("temporaryInMemory"); // else missing
        QTest::addColumn<bool>("fileInMemory");
        QTest::newRow("temporary folder missing") << false << false;
        QTest::newRow("temporary folder in memory") << true << false;
        QTest::newRow("file and temporary folder in memory") << true << true;
    }

    void copyOnTheFilesOwnFileSystem()
    {
        QFETCH(bool, temporaryInMemory);
        QFETCH(bool, fileInMemory);
        if (!onFileSystemInMemory("/dev/shm"))
            QSKIP("no file system in memory at /dev/shm");
        // The temporary folder itself is in memory on many systems: the file on disk goes beside
        // the test.
        QTemporaryDir disk(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/orvella-test-XXXXXX"));
        QVERIFY(disk.isValid());
        if (onFileSystemInMemory(QFile::encodeName(disk.path()).constData()))
            QSKIP("the test itself is held in memory");
        QTemporaryDir memory(QStringLiteral("/dev/shm/orvella-test-XXXXXX"));
        QVERIFY(memory.isValid());
        const QString path =
            (fileInMemory ? memory.path() : disk.path()) + QStringLiteral("/chosen.pdf");
        const QByteArray chosen = pdffixtures::textPdf(kThreePages);
        QVERIFY(pdffixtures::writeFile(path, chosen));
        const QByteArray temporary = qgetenv("TMPDIR");
        qputenv("TMPDIR",
                QFile::encodeName(temporaryInMemory
                                      ? memory.path()
                                      : m_files.filePath(QStringLiteral("no-such-folder"))));
        const auto restore = qScopeGuard([&] { qputenv("TMPDIR", temporary); });

        const PdfSnapshot::Taken taken = PdfSnapshot::take(path);
        QVERIFY(taken.snapshot);
        struct stat original
        {
        };
        struct stat snapshot
        {
        };
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &original), 0);
        QCOMPARE(::fstat(taken.snapshot->descriptor(), &snapshot), 0);
        QCOMPARE(snapshot.st_dev, original.st_dev);
        QCOMPARE(snapshot.st_ino != original.st_ino, !fileInMemory);
        QCOMPARE(taken.snapshot->size(), qint64(chosen.size()));

        QVERIFY(QFile::remove(path));
        QVERIFY(pdffixtures::writeFile(path, pdffixtures::textPdf({"Another file"})));
        QFile copy(taken.snapshot->path());
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), chosen);
    }

    void cancelledPanel()
    {
        int asked = 0;
        auto screen = openScreen();
        screen->setOpenPanel(std::make_unique<FakeOpenPanel>(QString(), &asked));
        screen->uploadButton()->click();
        QCOMPARE(asked, 1);
        QVERIFY(!screen->isOpening());
        QVERIFY(!screen->pdfDocument());
        QVERIFY(screen->uploadButton()->isEnabled());
    }

    // One document per screen: while one is being read, and once one is open, "Upload PDF"
    // asks for nothing.
    void oneDocumentPerScreen()
    {
        int asked = 0;
        const QString path =
            writePdf(QStringLiteral("three.pdf"), pdffixtures::textPdf(kThreePages));
        auto screen = openScreen();
        screen->setOpenPanel(std::make_unique<FakeOpenPanel>(path, &asked));
        screen->openPDF();
        QVERIFY(screen->isOpening());
        QVERIFY(!screen->uploadButton()->isEnabled());
        screen->openPDF();
        QCOMPARE(asked, 1);
        QTRY_VERIFY(screen->pdfDocument());
        screen->openPDF();
        QCOMPARE(asked, 1);
        waitUntilIdle(*screen);
        QCOMPARE(m_server->requestsTo(kOpenAIPath).size(), 1);
    }

    void answers_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("stream");
        QTest::newRow("OpenAI, streamed") << kOpenAIModel << kOpenAIPath << true;
        QTest::newRow("free, streamed") << kFreeModel << kOpenRouterPath << true;
        QTest::newRow("Claude, whole") << kClaudeOpusModel << kAnthropicPath << false;
    }

    void answers()
    {
        QFETCH(QString, model);
        QFETCH(QByteArray, path);
        QFETCH(bool, stream);
        const auto screen = readyScreen(model);
        ask(*screen, QStringLiteral("  What comes after Beta?\t"));
        QCOMPARE(screen->newMessage(), QString());
        QVERIFY(screen->isAIProcessing());
        QCOMPARE(screen->isStreaming(), stream);
        QVERIFY(!screen->errorMessage());
        QCOMPARE(screen->chatMessages().first().role, AskMeRole::user);
        QCOMPARE(screen->chatMessages().first().content, QStringLiteral("What comes after Beta?"));
        if (stream) {
            QCOMPARE(screen->chatMessages().size(), 2);
            QCOMPARE(screen->currentStreamingMessage()->id, screen->chatMessages().last().id);
        } else {
            QCOMPARE(screen->chatMessages().size(), 1);
        }
        waitUntilIdle(*screen);

        QCOMPARE(m_server->requests().size(), 1);
        const Request request = readRequest(m_server->requests().first());
        QCOMPARE(request.path, path);
        QCOMPARE(request.stream, stream);
        QCOMPARE(request.prompt,
                 ChatWithPDFView::questionPrompt(screen->pdfContent(),
                                                 QStringLiteral("What comes after Beta?")));
        QCOMPARE(screen->chatMessages().size(), 2);
        QCOMPARE(screen->chatMessages().last().role, AskMeRole::assistant);
        QCOMPARE(screen->chatMessages().last().content, kPieces.join(QString()));
        QCOMPARE(screen->rows().size(), 2);
        QVERIFY(!screen->isStreaming());
        QVERIFY(!screen->currentStreamingMessage());
        QVERIFY(!screen->errorMessage());
        QVERIFY(screen->questionField()->isEnabled());
        QVERIFY(screen->questionField()->hasFocus());
    }

    void inputRowStates()
    {
        const auto screen = readyScreen(kClaudeOpusModel);
        QVERIFY(!screen->sendButton()->isEnabled());
        screen->setNewMessage(QStringLiteral(" \n\t "));
        QVERIFY(!screen->sendButton()->isEnabled());
        screen->submitQuestion();
        QVERIFY(screen->chatMessages().isEmpty());
        screen->setNewMessage(QStringLiteral("Ready?"));
        QVERIFY(screen->sendButton()->isEnabled());

        // While a reply is outstanding nothing more can be sent.
        m_server->on("POST", kAnthropicPath, Reply::silence());
        screen->sendButton()->click();
        QVERIFY(screen->isAIProcessing());
        screen->setNewMessage(QStringLiteral("Another"));
        QVERIFY(!screen->sendButton()->isEnabled());
        QVERIFY(!screen->questionField()->isEnabled());
        screen->submitQuestion();
        QCOMPARE(screen->chatMessages().size(), 1);
    }

    void questionFailures_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("entries"); // roles and texts left in the transcript
        QTest::newRow("whole reply fails")
            << kClaudeOpusModel
            << "The network connection was lost. Please check your internet connection and try "
               "again."
            << QStringList{QStringLiteral("user:Why?")};
        QTest::newRow("stream breaks off")
            << kOpenAIModel << QString()
            << QStringList{QStringLiteral("user:Why?"), QStringLiteral("assistant:Partial")};
        QTest::newRow("no route for the model") << QStringLiteral("mistral-large") << kUnsupported
                                                << QStringList{QStringLiteral("user:Why?")};
    }

    void questionFailures()
    {
        QFETCH(QString, model);
        QFETCH(QString, error);
        QFETCH(QStringList, entries);
        const auto screen = readyScreen(model);
        m_server->on("POST", kAnthropicPath, Reply::drop());
        m_server->on("POST", kOpenAIPath,
                     chunkedStream({roleEvent(), contentEvent(QStringLiteral("Partial"))}, false));
        ask(*screen, QStringLiteral("Why?"));
        waitUntilIdle(*screen);
        QStringList shown;
        for (const AskMeMessage &entry : screen->chatMessages())
            shown << (entry.role == AskMeRole::user ? "user:" : "assistant:") + entry.content;
        QCOMPARE(shown, entries);
        QVERIFY(screen->errorMessage());
        if (!error.isEmpty())
            QCOMPARE(*screen->errorMessage(), error);
        QCOMPARE(screen->errorLabel()->text(), *screen->errorMessage());
        QVERIFY(!screen->isStreaming());

        // The next question clears the error line.
        serveChat(*m_server, kPieces);
        ask(*screen, QStringLiteral("Again?"));
        QVERIFY(!screen->errorMessage());
        QVERIFY(!screen->errorLabel()->isVisible());
        waitUntilIdle(*screen);
    }

    // A streaming model whose gateway has no streaming client fails through the stream's end.
    void streamingModelWithoutClient()
    {
        const auto screen = readyScreen(kOpenAIModel);
        screen->apiManager()->llmChat.reset();
        screen->setNewMessage(QStringLiteral("Anyone?"));
        screen->sendMessage();
        QVERIFY(screen->isAIProcessing());
        waitUntilIdle(*screen);
        QCOMPARE(screen->chatMessages().size(), 2);
        QCOMPARE(screen->chatMessages().last().content, QString());
        QCOMPARE(screen->errorMessage(), std::optional<QString>(kUnsupported));
        QVERIFY(m_server->requests().isEmpty());
    }

    void streamWithoutPiecesLeavesAnEmptyEntry()
    {
        const auto screen = readyScreen(kOpenAIModel);
        m_server->on("POST", kOpenAIPath, Reply::sse({roleEvent(), usageEvent(), doneEvent()}));
        screen->setNewMessage(QStringLiteral("Silent?"));
        screen->sendMessage();
        waitUntilIdle(*screen);
        QCOMPARE(screen->chatMessages().size(), 2);
        QCOMPARE(screen->chatMessages().last().content, QString());
        QVERIFY(!screen->errorMessage());
        // A piece with no entry tracked is dropped.
        screen->appendStreamChunk(QStringLiteral("late"));
        QCOMPARE(screen->chatMessages().last().content, QString());
    }

    void messageRows()
    {
        const auto screen = readyScreen(kClaudeOpusModel);
        m_server->on("POST", kAnthropicPath,
                     Reply::json(claudeReply(QStringLiteral("## Title\n\n**bold** answer"))));
        ask(*screen, QStringLiteral("Show *stars* as typed"));
        waitUntilIdle(*screen);
        ChatPDFMessageView *question = screen->rows().first();
        ChatPDFMessageView *answer = screen->rows().last();
        QVERIFY(question->textView());
        QVERIFY(!question->markdownView());
        QCOMPARE(question->textView()->toPlainText(), QStringLiteral("Show *stars* as typed"));
        QVERIFY(answer->markdownView());
        QVERIFY(!answer->markdownView()->document()->toPlainText().contains(QStringLiteral("**")));

        // Both copies take the text as stored, Markdown marks included.
        QClipboard *clipboard = QGuiApplication::clipboard();
        answer->copyFromContextMenu();
        QCOMPARE(clipboard->text(), QStringLiteral("## Title\n\n**bold** answer"));
        QVERIFY(!answer->isCopied());
        clipboard->clear();
        answer->copyButton()->click();
        QCOMPARE(clipboard->text(), QStringLiteral("## Title\n\n**bold** answer"));
        QVERIFY(answer->isCopied());
        QCOMPARE(answer->copyButton()->text(), QStringLiteral("Copied!"));
        QVERIFY(!question->isCopied());
        question->copyFromContextMenu();
        QCOMPARE(clipboard->text(), QStringLiteral("Show *stars* as typed"));
    }

    // The transcript is on the text background of the appearance in force, dark in the dark
    // appearance though the chat panel around it stays white, and the rows' texts read on it,
    // also after a switch of the appearance with the rows already there.
    void transcriptFollowsTheAppearance_data()
    {
        QTest::addColumn<bool>("darkAtStart");
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false << false;
        QTest::newRow("dark") << true << true;
        QTest::newRow("switched to dark") << false << true;
        QTest::newRow("switched to light") << true << false;
    }

    void transcriptFollowsTheAppearance()
    {
        QFETCH(bool, darkAtStart);
        QFETCH(bool, dark);
        const auto restore = qScopeGuard([] { theme::Appearance::instance().setDarkMode(false); });
        theme::Appearance::instance().setDarkMode(darkAtStart);
        const auto screen = readyScreen(kClaudeOpusModel);
        m_server->on("POST", kAnthropicPath,
                     Reply::json(claudeReply(QStringLiteral("The answer is **42**."))));
        ask(*screen, QStringLiteral("What is the answer?"));
        waitUntilIdle(*screen);
        theme::Appearance::instance().setDarkMode(dark);
        QCoreApplication::processEvents();

        const QColor base =
            (dark ? theme::darkPalette() : theme::lightPalette()).color(QPalette::Base);
        QWidget *panel = screen->transcriptPanel();
        // Below the rows, clear of the rounded corners.
        const QImage drawn = panel->grab().toImage();
        QCOMPARE(drawn.pixelColor(drawn.width() / 2, drawn.height() - 14).rgb(), base.rgb());
        QCOMPARE(screen->chatMessages().size(), 2);
        for (ChatPDFMessageView *row : screen->rows()) {
            QWidget *text =
                row->textView() ? static_cast<QWidget *>(row->textView()) : row->markdownView();
            QVERIFY(text);
            // The text as drawn on the bubble's tint over the transcript, with a little of the
            // bubble's padding around it.
            const QRect area(text->mapTo(panel, QPoint(0, 0)), text->size());
            const QImage drawnText = panel->grab(area.adjusted(-5, -5, 5, 5)).toImage();
            const QColor bubble = drawnText.pixelColor(0, 0);
            QVERIFY2(
                strongestContrast(drawnText, bubble) >= 4.5,
                qPrintable(QStringLiteral("%1 on %2")
                               .arg(text->palette().color(QPalette::Text).name(), bubble.name())));
            // The copy label is no harder to read than on the light appearance's white.
            const QPalette button = row->copyButton()->palette();
            QVERIFY(contrast(button.color(QPalette::ButtonText), button.color(QPalette::Button)) >=
                    4.0);
        }

        // The question field is on the same background, its text as readable.
        QLineEdit *field = screen->questionField();
        field->setText(QStringLiteral("Next question"));
        const QRect fieldArea(field->mapTo(screen.get(), QPoint(0, 0)), field->size());
        const QImage drawnField = screen->grab(fieldArea.adjusted(-6, -6, 6, 6)).toImage();
        QCOMPARE(drawnField.pixelColor(0, drawnField.height() / 2).rgb(), base.rgb());
        QVERIFY(strongestContrast(drawnField, base) >= 4.5);
    }

    // Every press schedules its own reset: the label returns 2 s after the first press.
    void copiedMarkResetsAfterTheFirstPress()
    {
        ChatPDFMessageView row(AskMeMessage::make(AskMeRole::assistant, QString()));
        QElapsedTimer clock;
        clock.start();
        row.copyButton()->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());
        QTest::qWait(1200);
        row.copyButton()->click();
        // A reset timed from this press could not come before this.
        const qint64 secondResetDue = clock.elapsed() + AskMeMessageView::kCopiedResetMs;
        QVERIFY(row.isCopied());
        QTRY_VERIFY_WITH_TIMEOUT(!row.isCopied(), 3000);
        QVERIFY(clock.elapsed() < secondResetDue);
        QVERIFY(clock.elapsed() >= 1990);
        QCOMPARE(row.copyButton()->text(), QStringLiteral("Copy"));
    }

    // The screen goes away while the file is read, or while the summary or an answer is under
    // way: nothing reaches it afterwards.
    void discardedWhileReading()
    {
        QStringList pages;
        for (int i = 0; i < 150; ++i)
            pages << QStringLiteral("Page %1 of a long document\nwith a second line").arg(i + 1);
        const QString path = writePdf(QStringLiteral("long.pdf"), pdffixtures::textPdf(pages));
        auto screen = openScreen();
        screen->setOpenPanel(std::make_unique<FakeOpenPanel>(path));
        screen->openPDF();
        QVERIFY(screen->isOpening());
        screen.reset();
        QTest::qWait(300);
        QVERIFY(m_server->requests().isEmpty());
    }

    void engineBusyElsewhere_data()
    {
        QTest::addColumn<bool>("discarded");
        QTest::newRow("shown once the engine is free") << false;
        QTest::newRow("screen discarded meanwhile") << true;
    }

    // The PDF engine lets one thread in at a time, and another window may keep it busy with a
    // long document: the window never enters the engine, its pages are drawn by a reader too. A
    // screen discarded before the document is shown never hears of it.
    void engineBusyElsewhere()
    {
        QFETCH(bool, discarded);
        const QString path =
            writePdf(QStringLiteral("three.pdf"), pdffixtures::textPdf(kThreePages));
        auto screen = openScreen();
        pdffixtures::PdfEngineHold hold;
        QVERIFY(hold.waitUntilHeld());
        screen->setOpenPanel(std::make_unique<FakeOpenPanel>(path));
        screen->openPDF();
        if (discarded) {
            screen.reset();
            hold.release();
            fileJobPool().waitForDone();
            backgroundPool().waitForDone();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QTest::qWait(100);
            QVERIFY(m_server->requests().isEmpty());
            return;
        }
        // The helpers read the file and draw its page in processes of their own.
        QTRY_VERIFY_WITH_TIMEOUT(screen->pdfDocument(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!screen->pageView()->pageImage().isNull(), 20000);
        QVERIFY(hold.isHeld());
        QCOMPARE(screen->totalPages(), 3);
        QCOMPARE(screen->pdfContent(), expectedText(path));
        QVERIFY(m_server->waitForRequests(1));
    }

    void discardedWhileARequestRuns_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("duringSummary");
        QTest::newRow("summary") << kOpenAIModel << true;
        QTest::newRow("streamed answer") << kOpenAIModel << false;
        QTest::newRow("whole answer") << kClaudeOpusModel << false;
    }

    void discardedWhileARequestRuns()
    {
        QFETCH(QString, model);
        QFETCH(bool, duringSummary);
        QList<QByteArray> events{roleEvent()};
        for (int i = 0; i < 10; ++i)
            events << contentEvent(QStringLiteral("piece "));
        events << doneEvent();
        const auto slowWhole = [](const QByteArray &body) {
            return [body](const FakeProviderServer::Request &) {
                Reply reply = Reply::json(body);
                reply.pieces.first().delayMs = 150;
                return reply;
            };
        };
        m_server->on("POST", kOpenAIPath,
                     [events, slowWhole](const FakeProviderServer::Request &r) {
                         if (readRequest(r).stream)
                             return Reply::sse(events, 30);
                         return slowWhole(openAIReply(QStringLiteral("late summary")))(r);
                     });
        m_server->on("POST", kAnthropicPath, slowWhole(claudeReply(QStringLiteral("late"))));

        auto screen = openScreen(model);
        openDocument(*screen,
                     writePdf(QStringLiteral("three.pdf"), pdffixtures::textPdf(kThreePages)));
        if (!duringSummary) {
            waitUntilIdle(*screen);
            screen->setNewMessage(QStringLiteral("Go"));
            screen->sendMessage();
            if (model == kOpenAIModel)
                QTRY_VERIFY(screen->chatMessages().last().content.startsWith("piece"));
        }
        QVERIFY(m_server->waitForRequests(duringSummary ? 1 : 2));
        QVERIFY(screen->isAIProcessing());
        screen.reset();
        QTest::qWait(500);
    }
};

QTEST_MAIN(ChatWithPDFTest)
#include "tst_chatwithpdf.moc"

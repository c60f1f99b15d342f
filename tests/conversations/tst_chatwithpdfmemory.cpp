#include "conversations/chatwithpdfview.h"
#include "conversations/pdfopenpanel.h"
#include "conversations/pdfreadersupervisor.h"
#include "platform/allocator.h"
#include "platform/background.h"
#include "platform/defaultsstore.h"
#include "platform/serviceconfig.h"
#include "support/pdffixtures.h"
#include "support/processmemory.h"
#include "support/testenv.h"

#include <QApplication>
#include <QPdfDocument>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <memory>

// Memory after the PDF chat is left, in a process of its own: what other tests leave behind
// would blur the figures. The process sets up its allocator as the app does.
class ChatWithPDFMemoryTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_files;
    std::shared_ptr<InMemorySecureStore> m_keychain;

    // Opens `path` in a shown screen, waits for the summary request to go out and fail, and
    // closes the screen; returns once nothing of it runs in the background any more.
    static void openAndClose(const QString &path)
    {
        {
            ChatWithPDFView screen;
            screen.reader().setProgram(QStringLiteral(ORVELLA_PDF_READER));
            // Limits no loaded machine reaches: a busy machine must not end a reader here.
            screen.reader().setStallTimeout(std::chrono::minutes(5));
            screen.reader().setPageTimeout(std::chrono::minutes(5));
            screen.setOpenPanel(std::make_unique<pdffixtures::FakeOpenPanel>(path));
            screen.resize(1100, 750);
            screen.show();
            screen.openPDF();
            QTRY_VERIFY_WITH_TIMEOUT(!screen.isOpening(), 300000);
            QVERIFY(screen.pdfDocument());
            QVERIFY(!screen.pdfContent().isEmpty());
            QTRY_VERIFY_WITH_TIMEOUT(!screen.isAIProcessing(), 300000);
            QVERIFY(screen.errorMessage());
        }
        // What the closed screen leaves to the event loop runs, and what it started on the
        // worker threads ends.
        QCoreApplication::sendPostedEvents();
        QTRY_COMPARE_WITH_TIMEOUT(
            backgroundPool().activeThreadCount() + fileJobPool().activeThreadCount(), 0, 300000);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_files.isValid());
        testenv::init();
        // A key and a model, so that the summary request with the whole text is built; it goes
        // to a local port that nothing listens on.
        m_keychain = testenv::useInMemoryKeychain();
        m_keychain->set(QStringLiteral("openAIKey"), QStringLiteral("sk-test"));
        defaults::setString(QStringLiteral("selectedTextModel"), QStringLiteral("gpt-4o-mini"));
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const QString host = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
        closed.close();
        ServiceConfig config = ServiceConfig::current();
        config.openAIHost = config.openRouterHost = config.anthropicHost = host;
        ServiceConfig::setCurrent(config);
    }

    // Each open builds several copies of a long document's text on the GUI thread and on worker
    // threads; leaving the screen gives them back, so repeated visits do not add up.
    void memoryReturnsAfterTheScreenCloses()
    {
        // Under the sanitizers resident memory says nothing: a short run still checks that the
        // cycles complete and free what they made.
        const int pages = processmemory::kMeaningful ? 300 : 20;
        const int cycles = processmemory::kMeaningful ? 10 : 2;
        const QString path = m_files.filePath(QStringLiteral("dense.pdf"));
        pdffixtures::writeDensePdf(path, pages);

        openAndClose(path);
        if (QTest::currentTestFailed())
            return;
        const qint64 afterFirst = processmemory::residentBytes();
        for (int cycle = 2; cycle <= cycles; ++cycle) {
            openAndClose(path);
            if (QTest::currentTestFailed())
                return;
        }
        const qint64 grown = processmemory::residentBytes() - afterFirst;
        // Each copy of this text is about 11 MiB; well under one of them may stay.
        constexpr qint64 kLimit = 8 << 20;
        if (processmemory::kMeaningful)
            QVERIFY2(grown < kLimit,
                     qPrintable(QStringLiteral("%1 KiB more resident after %2 cycles than after "
                                               "the first")
                                    .arg(grown / 1024)
                                    .arg(cycles)));
    }
};

int main(int argc, char *argv[])
{
    useSystemPagesForLargeBlocks();
    QApplication app(argc, argv);
    ChatWithPDFMemoryTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_chatwithpdfmemory.moc"

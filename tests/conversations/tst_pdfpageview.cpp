#include "conversations/pdfkitview.h"
#include "conversations/pdfsnapshot.h"
#include "pdfreader/pdfreaderprotocol.h"
#include "support/pdffixtures.h"
#include "support/processmemory.h"

#include <QElapsedTimer>
#include <QPdfDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <memory>

namespace {

const QStringList kThreePages{QStringLiteral("Alpha begins here\nand ends"),
                              QStringLiteral("Beta starts"), QStringLiteral("Gamma closes")};

} // namespace

class PdfPageViewTest final : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_files;

    // The path of a new file `name` holding `bytes`; empty when it cannot be written.
    QString writePdf(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_files.filePath(name);
        return pdffixtures::writeFile(path, bytes) ? path : QString();
    }

    // The file at `path` as the screen hands it to the page view, with `pageCount` pages.
    static std::shared_ptr<const PdfFile> openFile(const QString &path, int pageCount)
    {
        PdfSnapshot::Taken taken = PdfSnapshot::take(path);
        if (!taken.snapshot)
            qFatal("cannot copy %s", qPrintable(path));
        return std::make_shared<const PdfFile>(taken.snapshot, pageCount);
    }

    // A shown view of `document` whose pages are drawn by the reader built here.
    static std::unique_ptr<PDFKitView>
    shownView(std::shared_ptr<const PdfFile> document, QWidget *parent = nullptr,
              std::chrono::milliseconds pageTimeout = std::chrono::minutes(1))
    {
        auto view = std::make_unique<PDFKitView>(std::move(document), parent);
        view->renderer().setProgram(QStringLiteral(ORVELLA_PDF_READER));
        view->renderer().setPageTimeout(pageTimeout);
        view->resize(400, 500);
        view->show();
        return view;
    }

    // The helper drawing the page once it has taken `bytes` of memory, inside the engine with
    // the page; null when the page failed first or that never came.
    static QProcess *helperHolding(PDFKitView &view, qint64 bytes)
    {
        QProcess *helper = nullptr;
        const bool held = QTest::qWaitFor(
            [&] {
                helper = view.renderer().helper();
                return view.pageFailed() ||
                       (helper && pdffixtures::residentBytesOf(helper->processId()) >= bytes);
            },
            300000);
        return held && !view.pageFailed() ? helper : nullptr;
    }

private slots:
    void initTestCase() { QVERIFY(m_files.isValid()); }

    // The view shows the page it is told to, drawn by the helper exactly as the engine draws it
    // for the view's size less its margins, and ignores numbers that name no page.
    void showsThePageAskedFor()
    {
        const QString path =
            writePdf(QStringLiteral("three.pdf"), pdffixtures::textPdf(kThreePages));
        QPdfDocument engine;
        QCOMPARE(engine.load(path), QPdfDocument::Error::None);
        const auto view = shownView(openFile(path, 3));
        // In device pixels.
        const QSize box =
            (QSizeF(view->size() - QSize(12, 12)) * view->devicePixelRatioF()).toSize();

        const QList<std::pair<int, int>> steps{{1, 1}, {3, 3}, {0, 3}, {4, 3}, {-1, 3}, {2, 2}};
        for (const auto &[asked, shown] : steps) {
            view->setCurrentPage(asked);
            QCOMPARE(view->shownPage(), shown);
            QTRY_VERIFY_WITH_TIMEOUT(!view->pageImage().isNull(), 10000);
            const QImage image = view->pageImage();
            // As large as fits, proportions kept.
            QVERIFY(image.width() <= box.width() && image.height() <= box.height());
            QVERIFY(image.width() == box.width() || image.height() == box.height());
            QImage expected = engine.render(shown - 1, image.size())
                                  .convertToFormat(QImage::Format_ARGB32_Premultiplied);
            expected.setDevicePixelRatio(view->devicePixelRatioF());
            QCOMPARE(image, expected);
            // Centred on the view, at the size the image stands for.
            QCOMPARE(view->pageRect().center(), QRectF(view->rect()).center());
            QCOMPARE(view->pageRect().size(), image.deviceIndependentSize());
        }
        QVERIFY(!view->pageFailed());
    }

    // A new size is drawn for once the view keeps it; meanwhile the page is scaled to fit.
    void drawsAgainForANewSize()
    {
        const QString path = writePdf(QStringLiteral("one.pdf"), pdffixtures::textPdf({"One"}));
        const auto view = shownView(openFile(path, 1));
        QTRY_VERIFY_WITH_TIMEOUT(!view->pageImage().isNull(), 10000);
        const QSize first = view->pageImage().size();
        view->resize(250, 300);
        QVERIFY(view->pageRect().width() <= 238 && view->pageRect().height() <= 288);
        QTRY_VERIFY_WITH_TIMEOUT(view->pageImage().size() != first, 10000);
        const QSizeF drawn = view->pageImage().deviceIndependentSize();
        QVERIFY(qFuzzyCompare(drawn.width(), 238) || qFuzzyCompare(drawn.height(), 288));
        QCOMPARE(view->pageRect().size(), drawn);
    }

    // A page the helper cannot draw (it is missing, crashes or overruns the page limit) says so,
    // and the next page is drawn by a new helper; the page that failed is not asked for again.
    void pageThatCannotBeDrawn_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("helper missing") << "missing";
        QTest::newRow("helper killed") << "killed";
        QTest::newRow("page limit") << "limit";
    }

    void pageThatCannotBeDrawn()
    {
        QFETCH(QString, failure);
        // Page 1 is the slow one where the page limit is tried.
        const QString path =
            failure == "limit"
                ? writePdf(QStringLiteral("heavy.pdf"), pdffixtures::heavyPage())
                : writePdf(QStringLiteral("three.pdf"), pdffixtures::textPdf(kThreePages));
        const int pages = failure == "limit" ? 1 : 3;
        PDFKitView view(openFile(path, pages));
        view.renderer().setProgram(failure == "missing" ? m_files.filePath("no-such-helper")
                                                        : QStringLiteral(ORVELLA_PDF_READER));
        if (failure == "limit")
            view.renderer().setPageTimeout(std::chrono::milliseconds(1500));
        view.resize(300, 300);
        view.show();
        if (failure == "killed") {
            QTRY_VERIFY_WITH_TIMEOUT(view.renderer().helper(), 10000);
            QTRY_VERIFY_WITH_TIMEOUT(view.renderer().helper()->state() == QProcess::Running, 10000);
            view.renderer().helper()->kill();
        }
        QTRY_VERIFY_WITH_TIMEOUT(view.pageFailed(), 20000);
        QVERIFY(view.pageImage().isNull());
        QCOMPARE(view.accessibleDescription(), QStringLiteral("This page could not be shown."));
        QVERIFY(!view.renderer().helper());
        // Another size asks for nothing.
        view.resize(320, 320);
        QTest::qWait(300);
        QVERIFY(!view.renderer().isDrawing());
        if (pages == 1)
            return;
        view.renderer().setProgram(QStringLiteral(ORVELLA_PDF_READER));
        view.setCurrentPage(2);
        QVERIFY(!view.pageFailed());
        QTRY_VERIFY_WITH_TIMEOUT(!view.pageImage().isNull(), 10000);
        QVERIFY(view.accessibleDescription().isEmpty());
    }

    // The helper draws each page asked for at the size asked for, and a request it cannot
    // answer ends it with an error and no image.
    void helperDrawsRequests_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QSize>("image"); // invalid: no image, the helper fails
        QTest::newRow("wide box") << QByteArray("render 0 400 100\n") << QSize(100, 100);
        QTest::newRow("tall box") << QByteArray("render 0 50 1000\n") << QSize(50, 50);
        QTest::newRow("one pixel") << QByteArray("render 0 1 1\n") << QSize(1, 1);
        QTest::newRow("largest") << QByteArray("render 0 8192 3\n") << QSize(3, 3);
        QTest::newRow("past the last page") << QByteArray("render 1 100 100\n") << QSize();
        QTest::newRow("negative page") << QByteArray("render -1 100 100\n") << QSize();
        QTest::newRow("empty box") << QByteArray("render 0 0 100\n") << QSize();
        QTest::newRow("too large") << QByteArray("render 0 8193 100\n") << QSize();
        QTest::newRow("trailing text") << QByteArray("render 0 10 10 1\n") << QSize();
        QTest::newRow("a text request") << QByteArray("read 0 1\n") << QSize();
    }

    void helperDrawsRequests()
    {
        QFETCH(QByteArray, request);
        QFETCH(QSize, image);
        // One square page.
        const QString path = writePdf(QStringLiteral("square.pdf"), pdffixtures::heavyPage(4));
        QPdfDocument engine;
        QCOMPARE(engine.load(path), QPdfDocument::Error::None);
        QProcess helper;
        helper.setStandardErrorFile(QProcess::nullDevice());
        // No heartbeat within the test's time.
        helper.start(QStringLiteral(ORVELLA_PDF_READER),
                     {"--render", "--heartbeat", "1000000", path});
        QVERIFY(helper.waitForStarted());
        helper.write(request);
        helper.closeWriteChannel();
        QVERIFY(helper.waitForFinished(10000));
        QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
        QCOMPARE(helper.exitCode(), image.isValid() ? 0 : 2);
        QByteArray output = helper.readAllStandardOutput();
        QVERIFY(output.startsWith("pages 1\n"));
        output.remove(0, 8);
        if (!image.isValid()) {
            QCOMPARE(output, QByteArray());
            return;
        }
        const int index = request.split(' ').at(1).toInt();
        const QByteArray header = "image " + QByteArray::number(index) + ' ' +
                                  QByteArray::number(image.width()) + ' ' +
                                  QByteArray::number(image.height()) + '\n';
        QVERIFY2(output.startsWith(header), output.left(40).constData());
        const QImage expected =
            engine.render(index, image).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const QByteArray pixels(reinterpret_cast<const char *>(expected.constBits()),
                                expected.sizeInBytes());
        QCOMPARE(output.mid(header.size()), pixels);
    }

    // A page that takes the PDF engine gigabytes is drawn in the helper: the window's own memory
    // stays where it was while the helper grows.
    void heavyPageTakesNoneOfTheWindowsMemory()
    {
        const QString path = writePdf(QStringLiteral("heavy.pdf"), pdffixtures::heavyPage());
        const qint64 before = processmemory::residentBytes();
        processmemory::resetPeak();
        const auto view = shownView(openFile(path, 1), nullptr, std::chrono::minutes(10));
        // Far into the page, or refused for it by the helper's limits.
        const QProcess *helper = helperHolding(*view, qint64(512) << 20);
        QVERIFY(helper || view->pageFailed());
        const qint64 grown = processmemory::peakResidentBytes() - before;
        qInfo("the window grew by %lld MiB at most while the helper %s", grown >> 20,
              helper ? "took 512 MiB over the page" : "was stopped for the page");
        if (processmemory::kMeaningful)
            QVERIFY2(grown < (qint64(200) << 20), qPrintable(QString::number(grown >> 20)));
    }

    // Leaving the screen while a heavy page is drawn does not wait for the helper, which ends.
    void leavingWhileAHeavyPageIsDrawn()
    {
        const QString path = writePdf(QStringLiteral("heavy.pdf"), pdffixtures::heavyPage());
        auto screen = std::make_unique<QWidget>();
        screen->resize(500, 600);
        auto view = shownView(openFile(path, 1), screen.get(), std::chrono::minutes(10));
        screen->show();
        QProcess *helper = helperHolding(*view, qint64(128) << 20);
        QVERIFY2(helper, "the page failed before it was well under way");
        const qint64 pid = helper->processId();
        QElapsedTimer clock;
        clock.start();
        // The view is the screen's child.
        view.release();
        screen.reset();
        const qint64 took = clock.elapsed();
        qInfo("leaving took %lld ms", took);
        // The engine alone takes many seconds over this page.
        QVERIFY2(took < 2000, qPrintable(QString::number(took)));
        QTRY_VERIFY_WITH_TIMEOUT(!pdffixtures::processRunning(pid), 10000);
    }
};

QTEST_MAIN(PdfPageViewTest)
#include "tst_pdfpageview.moc"

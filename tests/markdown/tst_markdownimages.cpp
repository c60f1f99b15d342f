// Images in replies: what they hold once decoded, and how they are drawn. The suite runs on a
// screen of device pixel ratio 2, as on a high-density display.
#include "markdown/imageloader.h"
#include "markdown/markdownrenderer.h"
#include "markdown/markdownview.h"
#include "platform/allocator.h"
#include "platform/background.h"
#include "support/fakeproviderserver.h"
#include "support/imagefixtures.h"
#include "support/processmemory.h"
#include "support/testenv.h"

#include <QApplication>
#include <QBuffer>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QtTest>

namespace {

constexpr qreal kScreenRatio = 2;

// Columns one pixel wide, black and white by turns: any scaling on the way to the screen blurs
// or doubles them.
QImage stripes(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = x % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
    }
    return image;
}

// The image formats in the document, in order.
QList<QTextImageFormat> imageFormats(QTextDocument *document)
{
    QList<QTextImageFormat> formats;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isImageFormat())
                formats.append(format.toImageFormat());
        }
    }
    return formats;
}

// The document as drawn on the screen, in device pixels.
QImage drawn(QTextDocument *document, const QSize &size)
{
    QImage target(size * kScreenRatio, QImage::Format_RGB32);
    target.setDevicePixelRatio(kScreenRatio);
    target.fill(Qt::gray);
    QPainter painter(&target);
    document->drawContents(&painter);
    return target;
}

// How often neighbouring pixels of row `y` differ from black to white or back, up to `width`.
int sharpEdges(const QImage &image, int y, int width)
{
    int edges = 0;
    for (int x = 1; x < width; ++x) {
        const int left = qGray(image.pixel(x - 1, y));
        const int right = qGray(image.pixel(x, y));
        edges += qAbs(left - right) > 200;
    }
    return edges;
}

} // namespace

class MarkdownImagesTest : public QObject
{
    Q_OBJECT

    FakeProviderServer m_server;

private slots:
    void initTestCase()
    {
        testenv::init();
        QCOMPARE(qApp->devicePixelRatio(), kScreenRatio);
    }

    void init() { ImageLoader::shared()->clear(); }

    void imagesAreHeldAtTheSizeTheyAreShown_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qreal>("ratio"); // of the screen
        QTest::addColumn<QSize>("held");  // pixels; empty: refused
        QTest::addColumn<QSize>("shown"); // device-independent pixels
        const int w = markdown::kMaxImageWidth;
        const QByteArray small = imagefixtures::image(40, 20);
        const QByteArray wide = imagefixtures::image(2000, 1000);
        QTest::newRow("smaller than the width") << small << 1.0 << QSize(40, 20) << QSize(40, 20);
        QTest::newRow("smaller, dense screen: its own size")
            << small << 2.0 << QSize(40, 20) << QSize(40, 20);
        QTest::newRow("wider") << wide << 1.0 << QSize(w, w / 2) << QSize(w, w / 2);
        QTest::newRow("wider, dense screen") << wide << 2.0 << QSize(2 * w, w) << QSize(w, w / 2);
        QTest::newRow("wider, as JPEG") << imagefixtures::image(2000, 1000, Qt::red, "JPG") << 2.0
                                        << QSize(2 * w, w) << QSize(w, w / 2);
        QTest::newRow("a little wider, dense screen: never enlarged")
            << imagefixtures::image(800, 400) << 2.0 << QSize(800, 400) << QSize(w, w / 2);
        // 560 x 14000 shown: held at the pixels it may have, at a lower resolution.
        QTest::newRow("tall") << imagefixtures::image(1000, 25000) << 1.0 << QSize(400, 10000)
                              << QSize(w, 14000);
        QTest::newRow("pixel bomb")
            << imagefixtures::pngClaiming(30000, 30000) << 1.0 << QSize() << QSize();
        QTest::newRow("not an image") << QByteArray("no picture") << 1.0 << QSize() << QSize();
    }

    void imagesAreHeldAtTheSizeTheyAreShown()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(qreal, ratio);
        QFETCH(QSize, held);
        QFETCH(QSize, shown);
        const QImage image = ImageLoader::decodeForShowing(bytes, markdown::kMaxImageWidth, ratio);
        if (held.isEmpty()) {
            QVERIFY(image.isNull());
            return;
        }
        QCOMPARE(image.size(), held);
        QCOMPARE(image.deviceIndependentSize().toSize(), shown);
        QVERIFY(qint64(image.width()) * image.height() <= ImageLoader::kMaxShownPixels);
    }

    // Several images at the pixel cap in one reply hold what they are shown at, not their full
    // size in each area that shows them.
    void aReplysImagesAtThePixelCapHoldWhatIsShown()
    {
        constexpr int kImages = 4;
        const int side = 5000;
        QVERIFY(qint64(side) * side <= ImageLoader::kMaxPixels);
        const QByteArray png = imagefixtures::image(side, side, Qt::darkCyan);
        QString reply = QStringLiteral("Pictures:\n\n");
        QStringList urls;
        for (int i = 0; i < kImages; ++i) {
            const QByteArray path = "/cap" + QByteArray::number(i) + ".png";
            urls << serve(path, png);
            reply += QStringLiteral("![picture %1](%2)\n\n").arg(i).arg(urls.last());
        }
        // The loader's network thread and the pool's threads are started before the measure.
        const QString warm = serve("/warm.png", imagefixtures::image(8, 8));
        {
            MarkdownView first(QStringLiteral("![warm](%1)").arg(warm));
            first.settle();
            QTRY_VERIFY(!ImageLoader::shared()->cached(QUrl(warm)).isNull());
        }
        QTRY_COMPARE(backgroundPool().activeThreadCount(), 0);

        const qint64 before = processmemory::residentBytes();
        processmemory::resetPeak();
        // The reply shows twice (the same reply in two chats), in a window that scrolls.
        QScrollArea window;
        window.setWidgetResizable(true);
        auto *replies = new QWidget;
        auto *layout = new QVBoxLayout(replies);
        QList<MarkdownView *> views;
        for (int i = 0; i < 2; ++i) {
            views << new MarkdownView(reply);
            layout->addWidget(views.last());
        }
        window.setWidget(replies);
        window.resize(700, 900);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        for (MarkdownView *view : std::as_const(views))
            view->settle();
        const auto allShown = [&views] {
            for (MarkdownView *view : std::as_const(views)) {
                if (imageFormats(view->document()).size() != kImages)
                    return false;
            }
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(allShown(), 120000);
        // Drawn, as a reader scrolling through sees them.
        for (int y = 0; y <= replies->height(); y += 300) {
            window.verticalScrollBar()->setValue(y);
            window.viewport()->repaint();
        }
        QTRY_COMPARE(backgroundPool().activeThreadCount(), 0);
        const qint64 held = processmemory::residentBytes() - before;
        const qint64 peak = processmemory::peakResidentBytes() - before;
        qInfo("%d images of %dx%d: %lld MiB held, %lld MiB more at the peak", kImages, side, side,
              held >> 20, peak >> 20);
        for (const QString &url : std::as_const(urls)) {
            const QPixmap image = ImageLoader::shared()->cached(QUrl(url));
            QCOMPARE(image.size(),
                     QSize(markdown::kMaxImageWidth, markdown::kMaxImageWidth) * kScreenRatio);
        }
        // Each image at its full size would be 95 MiB.
        constexpr qint64 kLimit = 64 << 20;
        if (processmemory::kMeaningful)
            QVERIFY2(held < kLimit, qPrintable(QStringLiteral("%1 MiB held").arg(held >> 20)));
    }

    // One image, in two areas: drawn from the one pixmap the loader holds, at the size it is
    // shown; the documents keep no copy of their own.
    void anImageIsSharedByEveryAreaThatShowsIt()
    {
        const QString url = serve("/shared.png", imagefixtures::image(2000, 1000));
        const QString markdown = QStringLiteral("![shared](%1)").arg(url);
        MarkdownView first(markdown);
        MarkdownView second(markdown);
        first.settle();
        second.settle();
        QTRY_VERIFY(!imageFormats(first.document()).isEmpty());
        QTRY_VERIFY(!imageFormats(second.document()).isEmpty());
        QCOMPARE(m_server.requestsTo("/shared.png").size(), 1);

        const QPixmap cached = ImageLoader::shared()->cached(QUrl(url));
        QCOMPARE(cached.size(), QSize(2 * markdown::kMaxImageWidth, markdown::kMaxImageWidth));
        for (MarkdownView *view : {&first, &second}) {
            const QTextImageFormat format = imageFormats(view->document()).first();
            QCOMPARE(QSizeF(format.width(), format.height()),
                     QSizeF(markdown::kMaxImageWidth, markdown::kMaxImageWidth / 2));
            const QVariant resource =
                view->document()->resource(QTextDocument::ImageResource, QUrl(url));
            QCOMPARE(resource.userType(), QMetaType::QPixmap);
            QCOMPARE(resource.value<QPixmap>().cacheKey(), cached.cacheKey());
        }
    }

    // Drawn pixel for pixel on the dense screen, whatever the width of the window; a narrower or
    // wider window loads nothing again.
    void anImageIsSharpOnADenseScreenAtAnyWindowWidth()
    {
        MarkdownView view;
        QVERIFY(!showStripes(view, "/stripes.png").isEmpty());
        for (const int windowWidth : {700, 300, 1200}) {
            view.resize(windowWidth, 300);
            QCoreApplication::processEvents();
            QVERIFY2(drawnSharp(view.document()),
                     qPrintable(QStringLiteral("blurred at a window %1 wide").arg(windowWidth)));
        }
        QCOMPARE(m_server.requestsTo("/stripes.png").size(), 1);
    }

    // The cache lets go of an image that is still shown (many images since): the area draws it
    // blank, never reads anything else for it, and shows it again once it has loaded again.
    void anImageDroppedFromTheCacheWhileShownComesBack()
    {
        MarkdownView view;
        const QString url = showStripes(view, "/again.png");
        QVERIFY(!url.isEmpty());
        ImageLoader::shared()->clear();
        const QVariant blank = view.document()->resource(QTextDocument::ImageResource, QUrl(url));
        QCOMPARE(blank.userType(), QMetaType::QPixmap);
        QVERIFY(!blank.value<QPixmap>().isNull());
        QTRY_COMPARE(m_server.requestsTo("/again.png").size(), 2);
        QTRY_VERIFY(!ImageLoader::shared()->cached(QUrl(url)).isNull());
        QVERIFY(drawnSharp(view.document()));
    }

private:
    QString serve(const QByteArray &path, const QByteArray &bytes)
    {
        m_server.on("GET", path, FakeProviderServer::Reply::bytes(bytes, "image/png"));
        return m_server.url(QString::fromLatin1(path)).toString();
    }

    // Shows, in `view`, an image of stripes that is as wide as an image is shown on this screen,
    // in device pixels; returns its address once it is loaded, or an empty one.
    QString showStripes(MarkdownView &view, const QByteArray &path)
    {
        const QString url = serve(path, imagefixtures::encoded(stripes(kStripesWidth, 40)));
        view.setMarkdown(QStringLiteral("![stripes](%1)").arg(url));
        view.resize(700, 300);
        view.show();
        view.settle();
        if (!QTest::qWaitForWindowExposed(&view) ||
            !QTest::qWaitFor([&] { return !imageFormats(view.document()).isEmpty(); }))
            return {};
        return url;
    }

    // Whether the stripes at the top of the document are drawn one for one.
    static bool drawnSharp(QTextDocument *document)
    {
        const QImage picture = drawn(document, QSize(markdown::kMaxImageWidth + 40, 30));
        const int edges = sharpEdges(picture, 20, kStripesWidth);
        if (edges != kStripesWidth - 1)
            qWarning("%d of %d edges sharp", edges, kStripesWidth - 1);
        return edges == kStripesWidth - 1;
    }

    static constexpr int kStripesWidth = int(markdown::kMaxImageWidth * kScreenRatio);
};

int main(int argc, char *argv[])
{
    useSystemPagesForLargeBlocks();
    qputenv("QT_SCALE_FACTOR", QByteArray::number(kScreenRatio));
    QApplication app(argc, argv);
    MarkdownImagesTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_markdownimages.moc"

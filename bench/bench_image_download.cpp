// Image downloads against a sender that never stops, and a large image answered in Base64.
//
// "studio": the image studio downloads an image whose chunked body never ends, sent without pause
// by a thread of the loopback fake provider server. Prints the peak growth of resident memory
// until the screen shows its error (or 30 s pass), the longest stall of the GUI thread, whether
// the connection was closed, and whether a second generation then shows its image.
// "markdown": the same for an image in a Markdown reply.
// "reply": a reply with ten images at the pixel cap (5000x5000 PNGs) in a scrolled window; prints
// the peak growth of resident memory, what stays held once all are shown and scrolled through, and
// the longest stall of the GUI thread while they arrive, with how many stalls passed 50 ms.
// QT_SCALE_FACTOR=2 measures a high-density screen.
// "together": Together answers with a 4900x4900 image in Base64; prints the longest stall of the
// GUI thread from the request to the address of the stored PNG.
#include "gateway/apimanager.h"
#include "image_studio/imagegeneratorview.h"
#include "markdown/imageloader.h"
#include "markdown/markdownview.h"
#include "platform/allocator.h"
#include "platform/background.h"
#include "platform/defaultsstore.h"
#include "platform/serviceconfig.h"
#include "support/fakeproviderserver.h"
#include "support/processmemory.h"
#include "support/testenv.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <functional>

namespace {

constexpr int kLimitMs = 30000;
// A run whose memory grows past this is stopped: the point is made.
constexpr qint64 kRunawayBytes = qint64(3) << 30;

// The event loop's pulse: a tick every millisecond; the longest gap between two is the longest
// stall, and each tick samples the resident memory.
qint64 threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

class Pulse
{
public:
    Pulse()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { tick(); });
    }

    // Memory grows from `before` (now, by default).
    void start(qint64 before = -1)
    {
        m_before = before >= 0 ? before : processmemory::residentBytes();
        m_peak = m_before;
        m_longestStall = 0;
        m_longStalls = 0;
        m_busiest = 0;
        m_clock.start();
        m_lastTick = 0;
        m_lastCpu = threadCpuNs();
        m_timer.start();
    }

    // Spins the event loop until `done` or the limit; false at the limit or when memory ran away.
    bool waitFor(const std::function<bool()> &done, int limitMs = kLimitMs)
    {
        QElapsedTimer waited;
        waited.start();
        while (!done()) {
            if (waited.elapsed() > limitMs || m_peak - m_before > kRunawayBytes)
                return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        }
        return true;
    }

    // The stall that the awaited event ended counts too.
    void stop()
    {
        tick();
        m_timer.stop();
    }
    qint64 beforeBytes() const { return m_before; }
    qint64 peakBytes() const { return m_peak; }
    double grownMiB() const { return (m_peak - m_before) / 1024.0 / 1024.0; }
    double stallMs() const { return m_longestStall / 1e6; }
    int stallsOver50Ms() const { return m_longStalls; }
    double longestStallAtS() const { return m_longestAt / 1e9; }
    // How much of the longest stall the GUI thread spent working (the rest it waited for a core).
    double longestStallCpuMs() const { return m_longestCpu / 1e6; }
    // The most the GUI thread worked between two ticks.
    double busiestMs() const { return m_busiest / 1e6; }
    double elapsedS() const { return m_clock.elapsed() / 1000.0; }

private:
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        const qint64 cpu = threadCpuNs();
        if (now - m_lastTick > m_longestStall) {
            m_longestAt = m_lastTick;
            m_longestCpu = cpu - m_lastCpu;
        }
        m_busiest = qMax(m_busiest, cpu - m_lastCpu);
        m_lastCpu = cpu;
        m_longestStall = qMax(m_longestStall, now - m_lastTick);
        m_longStalls += now - m_lastTick > 50'000'000;
        m_lastTick = now;
        m_peak = qMax(m_peak, processmemory::residentBytes());
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastTick = 0;
    qint64 m_longestStall = 0;
    int m_longStalls = 0;
    qint64 m_longestAt = 0;
    qint64 m_longestCpu = 0;
    qint64 m_lastCpu = 0;
    qint64 m_busiest = 0;
    qint64 m_before = 0;
    qint64 m_peak = 0;
};

QByteArray dallEReply(const QString &url)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("data"),
                                      QJsonArray{QJsonObject{{QStringLiteral("url"), url}}}}})
        .toJson(QJsonDocument::Compact);
}

QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

void reportEndless(const char *what, bool ended, const QString &outcome, const Pulse &pulse,
                   const FakeProviderServer &server, bool nextLoaded)
{
    std::printf("%s: %s after %.1f s\n", what,
                ended ? qPrintable(QStringLiteral("\"%1\"").arg(outcome)) : "no outcome",
                pulse.elapsedS());
    std::printf("  peak growth of resident memory: %.0f MiB (cap %lld MiB)\n", pulse.grownMiB(),
                ImageLoader::kMaxBytes >> 20);
    std::printf("  longest stall of the GUI thread: %.0f ms\n", pulse.stallMs());
    std::printf("  connection closed: %s\n", server.endlessRepliesSending() == 0 ? "yes" : "NO");
    std::printf("  the next image shows: %s\n", nextLoaded ? "yes" : "NO");
}

int studio(FakeProviderServer &server)
{
    server.on("GET", "/endless.png", FakeProviderServer::Reply::endless("image/png"));
    server.on("GET", "/fox.png",
              FakeProviderServer::Reply::bytes(encoded(QImage(8, 6, QImage::Format_RGB32), "PNG"),
                                               "image/png"));
    int posts = 0;
    server.on("POST", "/v1/images/generations", [&](const FakeProviderServer::Request &) {
        const QString path =
            ++posts == 1 ? QStringLiteral("/endless.png") : QStringLiteral("/fox.png");
        return FakeProviderServer::Reply::json(dallEReply(server.url(path).toString()));
    });
    defaults::setString(QStringLiteral("selectedImageModel"), QStringLiteral("DALL-E"));
    ImageGeneratorView view;
    view.apiManager()->loadAPIKeys();
    view.resize(700, 900);
    view.show();
    QCoreApplication::processEvents();

    Pulse pulse;
    pulse.start();
    view.setPrompt(QStringLiteral("first"));
    view.generateImage();
    const bool ended = pulse.waitFor([&] { return view.error().has_value(); });
    pulse.stop();
    const QString outcome = view.error().value_or(QString());
    pulse.waitFor([&] { return server.endlessRepliesSending() == 0; }, 2000);

    view.setPrompt(QStringLiteral("second"));
    view.generateImage();
    Pulse after;
    after.start();
    const bool nextLoaded = after.waitFor([&] { return !view.generatedImage().isNull(); }, 10000);
    reportEndless("image studio", ended, outcome, pulse, server, nextLoaded);
    return 0;
}

int markdownImage(FakeProviderServer &server)
{
    server.on("GET", "/endless.png", FakeProviderServer::Reply::endless("image/png"));
    server.on("GET", "/fox.png",
              FakeProviderServer::Reply::bytes(encoded(QImage(8, 6, QImage::Format_RGB32), "PNG"),
                                               "image/png"));
    const QUrl endless = server.url(QStringLiteral("/endless.png"));
    const QUrl fox = server.url(QStringLiteral("/fox.png"));
    std::optional<bool> endlessLoaded;
    bool foxLoaded = false;
    QObject::connect(ImageLoader::shared(), &ImageLoader::finished, ImageLoader::shared(),
                     [&](const QUrl &url, bool ok) {
                         if (url == endless)
                             endlessLoaded = ok;
                         if (url == fox)
                             foxLoaded = ok;
                     });

    // The loader's network thread is started before the measure, as in a chat that showed an
    // image before.
    const QUrl warm = server.url(QStringLiteral("/warm.png"));
    server.on("GET", "/warm.png",
              FakeProviderServer::Reply::bytes(encoded(QImage(8, 6, QImage::Format_RGB32), "PNG"),
                                               "image/png"));
    MarkdownView first(QStringLiteral("![warm](%1)").arg(warm.toString()));
    first.resize(600, 400);
    first.show();
    Pulse warming;
    warming.start();
    warming.waitFor([&] { return ImageLoader::shared()->cached(warm).width() == 8; }, 10000);

    Pulse pulse;
    pulse.start();
    MarkdownView reply(QStringLiteral("A picture: ![endless](%1)").arg(endless.toString()));
    reply.resize(600, 400);
    reply.show();
    const bool ended = pulse.waitFor([&] { return endlessLoaded.has_value(); });
    pulse.stop();
    pulse.waitFor([&] { return server.endlessRepliesSending() == 0; }, 2000);

    MarkdownView next(QStringLiteral("Another: ![fox](%1)").arg(fox.toString()));
    next.resize(600, 400);
    next.show();
    Pulse after;
    after.start();
    after.waitFor([&] { return foxLoaded; }, 10000);
    reportEndless("Markdown image", ended,
                  endlessLoaded.value_or(true) ? QStringLiteral("loaded")
                                               : QStringLiteral("failed to load"),
                  pulse, server, foxLoaded);
    return 0;
}

int capReply(FakeProviderServer &server)
{
    constexpr int kImages = 10;
    constexpr int kSide = 5000;
    static_assert(qint64(kSide) * kSide <= ImageLoader::kMaxPixels);
    QByteArray png;
    {
        QImage picture(kSide, kSide, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        png = encoded(picture, "PNG");
    }
    QString text = QStringLiteral("Ten pictures:\n\n");
    QSet<QUrl> waiting;
    for (int i = 0; i < kImages; ++i) {
        const QByteArray path = "/cap" + QByteArray::number(i) + ".png";
        server.on("GET", path, FakeProviderServer::Reply::bytes(png, "image/png"));
        waiting.insert(server.url(QString::fromLatin1(path)));
        text += QStringLiteral("![picture %1](%2)\n\n")
                    .arg(i)
                    .arg(server.url(QString::fromLatin1(path)).toString());
    }
    int failed = 0;
    QObject::connect(ImageLoader::shared(), &ImageLoader::finished, ImageLoader::shared(),
                     [&](const QUrl &url, bool ok) {
                         if (waiting.remove(url) && !ok)
                             ++failed;
                     });

    // As in a chat that showed an image before: the loader's threads are running.
    const QUrl warm = server.url(QStringLiteral("/warm.png"));
    server.on("GET", "/warm.png",
              FakeProviderServer::Reply::bytes(encoded(QImage(8, 6, QImage::Format_RGB32), "PNG"),
                                               "image/png"));
    {
        MarkdownView first(QStringLiteral("A picture: ![warm](%1)").arg(warm.toString()));
        first.show();
        Pulse warming;
        warming.start();
        warming.waitFor([&] { return !ImageLoader::shared()->cached(warm).isNull(); }, 10000);
        first.repaint();
    }

    QScrollArea window;
    window.setWidgetResizable(true);
    window.resize(700, 900);
    window.show();
    // The reply's first showing (its text, the images' alt text) is timed apart: it is the same
    // whatever images it holds. Their downloads start meanwhile; what they bring is handled
    // within the pulse.
    const qint64 memoryBefore = processmemory::residentBytes();
    QElapsedTimer firstShowing;
    firstShowing.start();
    auto *reply = new MarkdownView(text);
    window.setWidget(reply);
    window.repaint();
    const qint64 firstShowingMs = firstShowing.elapsed();
    Pulse pulse;
    pulse.start(memoryBefore);
    const bool shown = pulse.waitFor([&] { return waiting.isEmpty(); }, 120000);
    pulse.stop();
    // Scrolled through, as a reader does: every image is drawn.
    for (int y = 0; y <= reply->height(); y += 300) {
        window.verticalScrollBar()->setValue(y);
        window.viewport()->repaint();
        QCoreApplication::processEvents();
    }
    Pulse settling;
    settling.start();
    settling.waitFor([] { return backgroundPool().activeThreadCount() == 0; }, 10000);
    settling.waitFor([] { return false; }, 500);
    const double heldMiB = (processmemory::residentBytes() - pulse.beforeBytes()) / 1024.0 / 1024.0;
    const double peakMiB =
        (qMax(pulse.peakBytes(), processmemory::residentBytes()) - pulse.beforeBytes()) / 1024.0 /
        1024.0;
    std::printf("reply with %d images of %dx%d (%lld KiB of PNG each): %s after %.1f s\n", kImages,
                kSide, kSide, qlonglong(png.size() >> 10),
                shown ? (failed ? "some failed" : "all shown") : "NOT all shown", pulse.elapsedS());
    std::printf("  peak growth of resident memory: %.0f MiB\n", peakMiB);
    std::printf("  held once shown and scrolled through: %.0f MiB\n", heldMiB);
    std::printf("  longest stall of the GUI thread while they arrive: %.0f ms at %.2f s, %.0f ms "
                "of it working (%d over 50 ms)\n",
                pulse.stallMs(), pulse.longestStallAtS(), pulse.longestStallCpuMs(),
                pulse.stallsOver50Ms());
    std::printf("  most the GUI thread worked at a stretch: %.0f ms\n", pulse.busiestMs());
    std::printf("  the reply's first showing, before any image: %lld ms\n",
                qlonglong(firstShowingMs));
    return shown && failed == 0 ? 0 : 1;
}

int together(FakeProviderServer &server)
{
    QImage picture(4900, 4900, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            line[x] = qRgb(x * 255 / picture.width(), y * 255 / picture.height(), (x ^ y) & 255);
    }
    const QByteArray jpeg = encoded(picture, "JPG");
    server.on(
        "POST", "/v1/images/generations",
        FakeProviderServer::Reply::json("{\"data\":[{\"b64_json\":\"" + jpeg.toBase64() + "\"}]}"));
    ServiceConfig config = ServiceConfig::current();
    config.togetherApiKey = QStringLiteral("together-bench");
    ServiceConfig::setCurrent(config);
    APIManager api;
    api.loadAPIKeys();

    std::optional<TextResult> result;
    Pulse pulse;
    pulse.start();
    api.generateImageWithTogether(QStringLiteral("x"),
                                  [&](const TextResult &outcome) { result = outcome; });
    const bool answered = pulse.waitFor([&] { return result.has_value(); });
    pulse.stop();
    if (!answered || !result->isSuccess()) {
        std::printf("error: no image address (%s)\n",
                    answered ? qPrintable(result->error().localizedDescription) : "no answer");
        return 1;
    }
    std::printf("Together, 4900x4900 image (%lld KiB of JPEG in Base64): address after %.2f s\n",
                qlonglong(jpeg.size() >> 10), pulse.elapsedS());
    std::printf("  longest stall of the GUI thread: %.0f ms\n", pulse.stallMs());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // As the app does.
    useSystemPagesForLargeBlocks();
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    testenv::init();
    const auto keychain = testenv::useInMemoryKeychain();
    keychain->set(QStringLiteral("openAIKey"), QStringLiteral("sk-bench"));
    QTemporaryDir tmp;
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));

    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    FakeProviderServer server;
    pointServicesAt(server);
    if (mode == "studio")
        return studio(server);
    if (mode == "markdown")
        return markdownImage(server);
    if (mode == "together")
        return together(server);
    if (mode == "reply")
        return capReply(server);
    std::printf("usage: %s studio|markdown|together|reply\n", argv[0]);
    return 2;
}

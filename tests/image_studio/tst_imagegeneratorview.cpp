/*
 * Drives the image studio screen against a loopback fake provider server. Each case gets a fresh
 * server pointed at by the services and stores keys. It then builds a screen for one model,
 * scripts the server's replies, presses Generate and waits through the event loop for the image or
 * the error text. Helpers build DALL-E style JSON answers, serve small one-colour PNG fixtures and
 * read back the prompt a request carried, and a scripted save panel answers saves without a user.
 * Further cases cover the real save dialog's naming and replace questions, example prompts and
 * copy markers, size selection, accessibility, keyboard focus, both appearances, and a screen
 * destroyed while busy.
 */
#include "app/screens.h"
#include "gateway/apimanager.h"
#include "image_studio/imagegeneratorview.h"
#include "image_studio/savepanel.h"
#include "markdown/imageloader.h"
#include "platform/defaultsstore.h"
#include "platform/serviceconfig.h"
#include "platform/theme.h"
#include "shell/screenfactory.h"
#include "support/fakeproviderserver.h"
#include "support/imagefixtures.h"
#include "support/processmemory.h"
#include "support/testenv.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QBuffer>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/resource.h>

// Registering Reply with the meta-type system lets the data-driven cases put replies into QTest
// columns and read them back with QFETCH.
Q_DECLARE_METATYPE(FakeProviderServer::Reply)

using Reply = FakeProviderServer::Reply;
using ImageSize = ImageGeneratorView::ImageSize;

namespace {

// The one path that both the DALL-E and Together routes post to in these tests; fal jobs post to
// the model's own path instead.
const QByteArray kImagesPath = "/v1/images/generations";
const QString kFal = QStringLiteral("fal-ai/flux-pro");
// Compared whole, so any change to the screen's wording for a missing fal key must be made here
// too.
const QString kMissingKey = QStringLiteral("API key is missing. Please add it in Settings.");

// Answers the save panel with a path chosen by the test (or a cancel), and records the asks.
class ScriptedSavePanel final : public SavePanel
{
public:
    // An empty optional answers as a cancel; a present path is handed back as chosen, even an
    // empty one. `asked` is not owned and must outlive the panel, since every begin appends to it.
    explicit ScriptedSavePanel(std::optional<QString> answer, QStringList *asked)
        : m_answer(std::move(answer)), m_asked(asked)
    {
    }

    // Records the offered default name, then completes on a zero-delay timer bound to `parent`, so
    // the completion never runs inside the call that opened the panel and is not delivered if the
    // parent is destroyed first.
    void begin(QWidget *parent, const QString &defaultName, Completion completion) override
    {
        m_asked->append(defaultName);
        // Answers later, as the dialog does.
        QTimer::singleShot(0, parent, [completion, answer = m_answer] { completion(answer); });
    }

private:
    std::optional<QString> m_answer;
    QStringList *m_asked;
};

// Builds the compact {"data":[{"url":…}]} answer, so the screen's next step is to download from
// `url`.
QByteArray dallEReply(const QString &url)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("data"),
                                      QJsonArray{QJsonObject{{QStringLiteral("url"), url}}}}})
        .toJson(QJsonDocument::Compact);
}

// Reads the "prompt" string out of a captured request body; a body that is not a JSON object, or
// that lacks the field, gives an empty string, so a comparison with a typed prompt then fails.
QString promptSent(const FakeProviderServer::Request &request)
{
    return QJsonDocument::fromJson(request.body)
        .object()
        .value(QStringLiteral("prompt"))
        .toString();
}

// Samples the pixel at half width and half height, e.g. (4, 3) for the 8 x 6 fixtures, which is
// enough to tell their solid colours apart.
QRgb centrePixel(const QImage &image)
{
    return image.pixel(image.width() / 2, image.height() / 2);
}

// A BMP whose header claims `width` x `height` pixels while the data holds one: the pixel cap
// must refuse it from the header alone.
QByteArray bmpClaiming(qint32 width, qint32 height)
{
    // Starts from a genuine 1 x 1 BMP so that everything but the two size fields stays well
    // formed.
    QByteArray bmp = imagefixtures::image(1, 1, Qt::red, "BMP");
    // Offsets 18 and 22 are the little-endian width and height fields of the BMP info header that
    // follows the 14-byte file header; only these change, so the pixel data still covers a single
    // pixel.
    qToLittleEndian(width, bmp.data() + 18);
    qToLittleEndian(height, bmp.data() + 22);
    return bmp;
}

} // namespace

// The image studio against the loopback provider server: the three routes to the shown image,
// every error text, stale downloads, saving, the examples and the copy markers.
class ImageGeneratorViewTest final : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeProviderServer> m_server;
    // Keys written here before makeView are the ones the screen's gateway loads.
    std::shared_ptr<InMemorySecureStore> m_keychain;
    // Its path becomes TMPDIR for the whole run, so temporary paths made during the run fall under
    // it.
    QTemporaryDir m_tmp;
    // Every default name a ScriptedSavePanel was offered; init clears it so each case sees only
    // its own asks.
    QStringList m_savePanelAsks;

    // A screen whose gateway has read `model` and the keys the test stored.
    std::unique_ptr<ImageGeneratorView> makeView(const QString &model)
    {
        // Written before the screen exists so that its gateway picks this model up.
        defaults::setString(QStringLiteral("selectedImageModel"), model);
        auto view = std::make_unique<ImageGeneratorView>();
        // Reads the keys init stored; a key a case changes must be set before this call to count.
        view->apiManager()->loadAPIKeys();
        // The limits stay the screen's own: only the cases about a limit shorten it.
        view->apiManager()->falPollIntervalMs = 10;
        return view;
    }

    QString imageUrl(const QByteArray &path) const
    {
        // The full http address of `path` on the fake server, as the screen must fetch it.
        return m_server->url(QString::fromUtf8(path)).toString();
    }

    void serveImage(const QByteArray &path, const QColor &color, int delayMs = 0)
    {
        // Every served image is an 8 x 6 PNG of one colour, which the cases check by size and with
        // centrePixel.
        Reply reply = Reply::bytes(imagefixtures::image(8, 6, color), "image/png");
        // The delay goes on every piece of the reply, so a delayed image stays in flight for at
        // least `delayMs`, long enough for a newer press or the screen's destruction to overtake
        // it.
        if (delayMs > 0)
            for (auto &piece : reply.pieces)
                piece.delayMs = delayMs;
        m_server->on("GET", path, reply);
    }

    static void generate(ImageGeneratorView &view, const QString &prompt)
    {
        // Goes through the button rather than generateImage, so the button's enabled state is
        // checked on every press.
        view.setPrompt(prompt);
        QVERIFY(view.generateButton()->isEnabled());
        view.generateButton()->click();
    }

    // Generates with DALL-E answering `address`, and waits until the result is in.
    void generateAnswering(ImageGeneratorView &view, const QString &address)
    {
        m_server->on("POST", kImagesPath, Reply::json(dallEReply(address)));
        generate(view, QStringLiteral("a fox"));
        // isGenerating turns false once the service has answered, while the download from the
        // returned address may still be running, which is why callers then wait for the image
        // separately.
        QTRY_VERIFY(!view.isGenerating());
    }

    // DALL-E answers the first request with the address of `first`, every later one with `then`.
    void answerFirstThen(const QByteArray &first, const QByteArray &then)
    {
        // The counter lives in a shared_ptr so every copy of the handler counts the same posts;
        // ++*posts == 1 holds only for the first request, e.g. post 1 gets `first`, posts 2 and 3
        // get `then`.
        auto posts = std::make_shared<int>(0);
        m_server->on("POST", kImagesPath, [this, posts, first, then](const auto &) {
            return Reply::json(dallEReply(imageUrl(++*posts == 1 ? first : then)));
        });
    }

private slots:
    void initTestCase()
    {
        // Sets up the shared test environment and the in-memory keychain once for all cases.
        testenv::init();
        m_keychain = testenv::useInMemoryKeychain();
        QVERIFY(m_tmp.isValid());
        // With TMPDIR pointing into the temporary folder, QDir::tempPath resolves there too, which
        // the "beside the image folder" error row builds its address from.
        qputenv("TMPDIR", QFile::encodeName(m_tmp.path()));
    }

    void init()
    {
        // Every case gets a fresh server, so handlers, recorded requests and open connections
        // never carry over.
        m_server = std::make_unique<FakeProviderServer>();
        // Aims the provider addresses at this server; this must happen in every case because the
        // server is new each time.
        pointServicesAt(*m_server);
        ServiceConfig config = ServiceConfig::current();
        // Together's key comes from the service configuration, while the OpenAI and fal keys come
        // from the keychain, the fal one in id:secret form.
        config.togetherApiKey = QStringLiteral("together-configured");
        ServiceConfig::setCurrent(config);
        m_keychain->set(QStringLiteral("openAIKey"), QStringLiteral("sk-openai"));
        m_keychain->set(QStringLiteral("falAIKey"), QStringLiteral("fal-id:fal-secret"));
        m_savePanelAsks.clear();
    }

    void startsInItsInitialState()
    {
        const auto view = makeView(kFal);
        QVERIFY(view->prompt().isEmpty());
        QVERIFY(view->generatedImage().isNull());
        QVERIFY(!view->isGenerating());
        QVERIFY(!view->error());
        // Medium is the starting size, the 512 x 512 frame that sizeOnlyReframesTheImage starts
        // from.
        QCOMPARE(view->selectedSize(), ImageSize::medium);
        QVERIFY(!view->showExamples());
        // copiedPromptIndex stays empty until a copy button is pressed.
        QVERIFY(!view->copiedPromptIndex());
        QStringList titles;
        for (const auto &example : ImageGeneratorView::examplePrompts())
            titles << example.title;
        // The titles and their order are fixed; later cases address use and copy buttons by these
        // positions.
        QCOMPARE(titles, QStringList({"Logo", "Product Image", "E-commerce Banner",
                                      "Social Media Post", "Book Cover"}));
        QVERIFY(ImageGeneratorView::examplePrompts().at(2).prompt.contains(
            QStringLiteral("'Summer Blowout Sale - Up to 70% Off!'")));
        QVERIFY(view->examplesList()->isHidden());
        QVERIFY(view->imageSection()->isHidden());
        QVERIFY(view->errorLabel()->isHidden());
        QCOMPARE(view->generateButton()->text(), QStringLiteral("Generate Image"));
        // An empty prompt leaves Generate disabled; a prompt of spaces alone enables it, as the
        // route case shows.
        QVERIFY(!view->generateButton()->isEnabled());
    }

    void imageSizes()
    {
        QStringList labels;
        QList<int> sides;
        // Each size must round-trip: its raw label parses back to the same size.
        for (const ImageSize size : ImageGeneratorView::allSizes()) {
            labels << ImageGeneratorView::rawValue(size);
            sides << ImageGeneratorView::side(size);
            QCOMPARE(ImageGeneratorView::imageSize(ImageGeneratorView::rawValue(size)), size);
        }
        QCOMPARE(labels, QStringList({"256x256", "512x512", "1024x1024"}));
        QCOMPARE(sides, QList<int>({256, 512, 1024}));
        // Parsing is exact and case-sensitive: an upper-case X or an empty string gives no size.
        QVERIFY(!ImageGeneratorView::imageSize(QStringLiteral("512X512")));
        QVERIFY(!ImageGeneratorView::imageSize(QString()));
    }

    void bothTitlesOpenTheStudio()
    {
        // The factory knows the studio only after registration; an empty title and no parent still
        // yield the studio screen.
        registerScreens();
        const std::unique_ptr<QWidget> screen(
            screens::make(ScreenKind::ImageStudio, QString(), nullptr));
        QVERIFY(qobject_cast<ImageGeneratorView *>(screen.get()));
    }

    void eachRouteEndsInTheShownImage_data()
    {
        QTest::addColumn<QString>("model");
        // Only the exact names DALL-E and the Together FLUX model pick those two routes;
        // everything else, including lower-case "dall-e" and an unrelated identifier, goes to fal.
        QTest::newRow("DALL-E") << "DALL-E";
        QTest::newRow("Together") << "black-forest-labs/FLUX.1-schnell-Free";
        QTest::newRow("fal") << "fal-ai/flux-pro";
        QTest::newRow("fal, any other identifier") << "my-own/app";
        QTest::newRow("fal, DALL-E in other case") << "dall-e";
    }

    void eachRouteEndsInTheShownImage()
    {
        QFETCH(QString, model);
        // Mirrors the routing rule in the data rows: any model other than the two exact names is
        // expected on fal.
        const bool fal = model != QLatin1String("DALL-E") &&
                         model != QLatin1String("black-forest-labs/FLUX.1-schnell-Free");
        serveImage("/files/fox.png", Qt::green);
        if (model == QLatin1String("DALL-E")) {
            m_server->on("POST", kImagesPath, Reply::json(dallEReply(imageUrl("/files/fox.png"))));
        } else if (!fal) {
            // Together answers with the image itself, base64 under b64_json, so that route never
            // downloads a file.
            const QByteArray base64 = imagefixtures::image(8, 6, Qt::green).toBase64();
            m_server->on("POST", kImagesPath,
                         Reply::json("{\"data\":[{\"b64_json\":\"" + base64 + "\"}]}"));
        } else {
            // The fal job answers one status poll with IN_QUEUE and the next with COMPLETED before
            // its result, holding the image address, is fetched, so the screen must poll at least
            // twice.
            imagefixtures::serveFalJob(
                *m_server, model,
                {imagefixtures::falStatus("IN_QUEUE"), imagefixtures::falStatus("COMPLETED")},
                Reply::json("{\"images\":[{\"url\":\"" + imageUrl("/files/fox.png").toUtf8() +
                            "\"}]}"));
        }

        const auto view = makeView(model);
        // Three spaces are enough to enable Generate; the prompt is not trimmed.
        const QString prompt = QStringLiteral("   ");
        generate(*view, prompt);
        // Checked straight after the click: the button reads Generating... and stays disabled
        // until the result is in.
        QVERIFY(view->isGenerating());
        QCOMPARE(view->generateButton()->text(), QStringLiteral("Generating..."));
        QVERIFY(!view->generateButton()->isEnabled());

        QTRY_VERIFY(!view->generatedImage().isNull());
        QCOMPARE(view->generatedImage().size(), QSize(8, 6));
        QCOMPARE(QColor(centrePixel(view->generatedImage())), QColor(Qt::green));
        QVERIFY(!view->error());
        QVERIFY(!view->isGenerating());
        QCOMPARE(view->generateButton()->text(), QStringLiteral("Generate Image"));
        QVERIFY(view->generateButton()->isEnabled());
        QVERIFY(!view->imageSection()->isHidden());

        // The prompt travels exactly as typed, spaces and all.
        const QByteArray submitPath = fal ? "/" + model.toUtf8() : kImagesPath;
        const auto submits = m_server->requestsTo(submitPath);
        QCOMPARE(submits.size(), 1);
        QCOMPARE(promptSent(submits.first()), prompt);
        // DALL-E and fal fetch the image once from the returned address; Together's inline base64
        // needs no fetch, hence zero.
        QCOMPARE(m_server->requestsTo("/files/fox.png").size(), fal || model == "DALL-E" ? 1 : 0);
    }

    void errorTexts_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<Reply>("download");
        QTest::addColumn<QString>("expected");

        // Rows that fail before any download still need a download reply, so a valid 4 x 4 PNG
        // fills the column.
        const Reply png = Reply::bytes(imagefixtures::image(4, 4), "image/png");
        // These rows fail with Invalid image URL on the address alone: a space in the host, an
        // empty or relative address, the ftp scheme, and file addresses outside the screen's image
        // folder, including one directly in the temporary folder beside it.
        QTest::newRow("not a URL") << "http://exa mple.com/a.png" << png << "Invalid image URL";
        QTest::newRow("empty") << "" << png << "Invalid image URL";
        QTest::newRow("relative") << "/files/a.png" << png << "Invalid image URL";
        QTest::newRow("other scheme") << "ftp://127.0.0.1/a.png" << png << "Invalid image URL";
        QTest::newRow("local file outside the image folder")
            << "file:///etc/hostname" << png << "Invalid image URL";
        QTest::newRow("local file beside the image folder")
            << "file://" + QDir(QDir::tempPath()).filePath("x.png") << png << "Invalid image URL";
        // SERVER becomes the fake server's base address in errorTexts; a 404 page, plain text with
        // status 200 and an empty body all count as an image that failed to load.
        QTest::newRow("error page")
            << "SERVER/files/a.png" << Reply::text("<html>Not Found</html>", 404, "text/html")
            << "Failed to load image";
        QTest::newRow("text with status 200")
            << "SERVER/files/a.png" << Reply::text("hello") << "Failed to load image";
        QTest::newRow("empty body")
            << "SERVER/files/a.png" << Reply::bytes({}, "image/png") << "Failed to load image";
        // The server adds no length of its own; the hand-written Content-Length claims one byte
        // over ImageLoader::kMaxBytes and the reply then hangs, so only refusing on the header can
        // end this download.
        QTest::newRow("declared larger than the cap") << "SERVER/files/a.png" << [] {
            Reply r = Reply::bytes(imagefixtures::image(4, 4), "image/png");
            r.sendLength = false;
            r.headers.append({"Content-Length", QByteArray::number(ImageLoader::kMaxBytes + 1)});
            r.end = Reply::End::Hang;
            return r;
        }() << "Failed to load image";
        // The 6000 x 6000 header claims 36 million pixels while the body holds one.
        QTest::newRow("more pixels than the cap")
            << "SERVER/files/a.png" << Reply::bytes(bmpClaiming(6000, 6000), "image/bmp")
            << "Failed to load image";
        // drop cuts the connection partway through the body, silence never answers, and trickle
        // keeps the body coming too slowly to finish.
        QTest::newRow("connection dropped")
            << "SERVER/files/a.png" << Reply::drop("\x89PNG") << "The network connection was lost.";
        QTest::newRow("silence past the timeout")
            << "SERVER/files/a.png" << Reply::silence() << "The request timed out.";
        QTest::newRow("trickle past the deadline")
            << "SERVER/files/a.png" << Reply::trickle("image/png") << "The request timed out.";
        // CLOSED stands for a local port on which nothing listens, made in errorTexts.
        QTest::newRow("nobody listening")
            << "CLOSED/files/a.png" << png << "Could not connect to the server.";
    }

    void errorTexts()
    {
        QFETCH(QString, address);
        QFETCH(Reply, download);
        QFETCH(QString, expected);
        // Listening picks a free local port; closing it straight away leaves an address that
        // refuses connections, for the "nobody listening" row.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const QString closedBase = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
        closed.close();
        // Placeholders are filled per run because both ports are only known now.
        address.replace(QStringLiteral("SERVER"), m_server->baseUrl());
        address.replace(QStringLiteral("CLOSED"), closedBase);
        m_server->on("GET", "/files/a.png", download);

        const auto view = makeView(QStringLiteral("DALL-E"));
        if (expected == QLatin1String("The request timed out.")) {
            // A trickle arrives more often than the idle limit; only the deadline ends it.
            view->setDownloadTimeoutMs(300);
            view->setDownloadDeadlineMs(1000);
        }
        generateAnswering(*view, address);
        // QTRY_COMPARE waits for the error because every failure arrives through the event loop;
        // the image stays null since nothing was shown before.
        QTRY_COMPARE(view->error(), std::optional<QString>(expected));
        QVERIFY(view->generatedImage().isNull());
        QVERIFY(!view->errorLabel()->isHidden());
        QCOMPARE(view->errorLabel()->text(), expected);
        QVERIFY(view->generateButton()->isEnabled());
        // A download given up on, at its cap or its timeout, closes its connection too.
        QTRY_COMPARE(m_server->openConnections(), 0);
    }

    void anEndlessImageIsCutAtTheCapAndTheNextOneLoads()
    {
        // A sender faster than the screen reads: the body is cut at the cap whatever the speed,
        // the connection goes with it, and the next download runs as if nothing had happened.
        m_server->on("GET", "/files/endless.png", Reply::endless("image/png"));
        serveImage("/files/fox.png", Qt::green);
        answerFirstThen("/files/endless.png", "/files/fox.png");
        const auto view = makeView(QStringLiteral("DALL-E"));
        // Allows the cap plus 8 MiB (8 << 20) of growth at the peak, e.g. a cap of N bytes lets
        // resident memory rise by N + 8388608 before the case fails.
        const qint64 limit = ImageLoader::kMaxBytes + (8 << 20);
        const qint64 before = processmemory::residentBytes();
        processmemory::resetPeak();
        generate(*view, QStringLiteral("first"));
        // Stops waiting as soon as the screen reports its error or memory has passed the limit, so
        // a screen that never cuts the body fails quickly instead of exhausting memory; 10 s
        // bounds the wait.
        QTRY_VERIFY_WITH_TIMEOUT(view->error().has_value() || processmemory::exceeds(before, limit),
                                 10000);
        const qint64 grown = processmemory::peakResidentBytes() - before;
        qInfo("endless image: %lld MiB more at the peak", grown >> 20);
        // The memory bound is asserted only where processmemory::kMeaningful says the figures can
        // be relied on; the error text is checked everywhere.
        if (processmemory::kMeaningful)
            QVERIFY2(grown <= limit, qPrintable(QString::number(grown)));
        QCOMPARE(view->error(), std::optional<QString>(QStringLiteral("Failed to load image")));
        // The connection is closed, not only given up on by the screen.
        QTRY_COMPARE(m_server->endlessRepliesSending(), 0);
        QTRY_COMPARE(m_server->openConnections(), 0);

        // The second press, answered with the good address, must succeed, showing that the cut
        // left no state behind.
        generate(*view, QStringLiteral("second"));
        QTRY_VERIFY(!view->generatedImage().isNull());
        QCOMPARE(QColor(centrePixel(view->generatedImage())), QColor(Qt::green));
        QVERIFY(!view->error());
    }

    void aTricklingImageFailsAndGenerateWorksAgain()
    {
        m_server->on("GET", "/files/trickle.png", Reply::trickle("image/png"));
        serveImage("/files/fox.png", Qt::green);
        answerFirstThen("/files/trickle.png", "/files/fox.png");
        const auto view = makeView(QStringLiteral("DALL-E"));
        // Only the overall deadline is shortened, to one second; the idle limit keeps its own
        // value, which the trickle never reaches.
        view->setDownloadDeadlineMs(1000);
        generate(*view, QStringLiteral("first"));
        // Confirms the trickling download was actually requested, exactly once.
        QTRY_VERIFY(m_server->requestsTo("/files/trickle.png").size() == 1);
        // The 60 s allowance is only a ceiling; with the one-second deadline the error comes much
        // sooner.
        QTRY_VERIFY_WITH_TIMEOUT(view->error().has_value(), 60000);
        QCOMPARE(view->error(), std::optional<QString>(QStringLiteral("The request timed out.")));
        QVERIFY(!view->errorLabel()->isHidden());
        QTRY_COMPARE(m_server->openConnections(), 0);

        generate(*view, QStringLiteral("second"));
        QTRY_VERIFY(!view->generatedImage().isNull());
        QCOMPARE(QColor(centrePixel(view->generatedImage())), QColor(Qt::green));
        QVERIFY(!view->error());
    }

    void serviceFailuresShowTheirText_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("expected");
        // DALL-E's own 401 message is not shown; the screen's generic invalid-response text is.
        QTest::newRow("DALL-E refuses the key")
            << "DALL-E" << Reply::json("{\"error\":{\"message\":\"Incorrect API key\"}}", 401)
            << "Invalid response received from the server.";
        // Only the prefix is fixed for Together's non-JSON body, since the parser's detail follows
        // it; the case compares with startsWith.
        QTest::newRow("Together answers no JSON")
            << "black-forest-labs/FLUX.1-schnell-Free" << Reply::text("oops", 500)
            << "Failed to parse the server response: ";
        // A completed fal job whose images list is empty yields the no-URL text.
        QTest::newRow("fal result without an image")
            << "fal-ai/flux-pro" << Reply::json("{\"images\":[]}")
            << "No image URL found in response";
    }

    void serviceFailuresShowTheirText()
    {
        QFETCH(QString, model);
        QFETCH(Reply, reply);
        QFETCH(QString, expected);
        // fal models get a whole job whose single status poll says COMPLETED and whose result is
        // `reply`; the other two routes take `reply` straight from the images endpoint.
        if (model.startsWith(QLatin1String("fal-ai/")))
            imagefixtures::serveFalJob(*m_server, model, {imagefixtures::falStatus("COMPLETED")},
                                       reply);
        else
            m_server->on("POST", kImagesPath, reply);
        const auto view = makeView(model);
        generate(*view, QStringLiteral("a fox"));
        QTRY_VERIFY(!view->isGenerating());
        QVERIFY(view->error());
        QVERIFY2(view->error()->startsWith(expected), qPrintable(*view->error()));
        QVERIFY(view->generateButton()->isEnabled());
    }

    void falWithoutKeyFailsAtOnce()
    {
        // An empty fal key counts as missing; it is set before makeView so that loadAPIKeys reads
        // it.
        m_keychain->set(QStringLiteral("falAIKey"), QString());
        const auto view = makeView(kFal);
        generate(*view, QStringLiteral("a fox"));
        // The answer still comes through the event loop, like every other.
        QVERIFY(view->isGenerating());
        QTRY_VERIFY(!view->isGenerating());
        QCOMPARE(view->error(), std::optional<QString>(kMissingKey));
        QVERIFY(view->generateButton()->isEnabled());
        // After a short wait, still no request of any kind has reached the server.
        QTest::qWait(50);
        QVERIFY(m_server->requests().isEmpty());
    }

    void aFailureAfterASuccessKeepsTheImage()
    {
        serveImage("/files/fox.png", Qt::green);
        const auto view = makeView(QStringLiteral("DALL-E"));
        generateAnswering(*view, imageUrl("/files/fox.png"));
        QTRY_VERIFY(!view->generatedImage().isNull());

        // The second request fails with status 500 and an empty error object.
        m_server->on("POST", kImagesPath, Reply::json("{\"error\":{}}", 500));
        generate(*view, QStringLiteral("again"));
        // Pressing Generate clears the error at once but leaves the image.
        QVERIFY(!view->error());
        QVERIFY(!view->generatedImage().isNull());
        QTRY_VERIFY(!view->isGenerating());
        QCOMPARE(view->error(), std::optional<QString>(
                                    QStringLiteral("Invalid response received from the server.")));
        QVERIFY(!view->generatedImage().isNull());
        // The error line and the image section are shown together.
        QVERIFY(!view->errorLabel()->isHidden());
        QVERIFY(!view->imageSection()->isHidden());

        // The next press clears the error line again.
        generate(*view, QStringLiteral("once more"));
        QVERIFY(!view->error());
        QVERIFY(view->errorLabel()->isHidden());
    }

    void aStaleDownloadNeverReplacesANewerImage()
    {
        // Each piece of the red image is delayed 600 ms while the blue one comes at once; the
        // first press gets red and the second blue.
        serveImage("/files/slow.png", Qt::red, 600);
        serveImage("/files/fast.png", Qt::blue);
        answerFirstThen("/files/slow.png", "/files/fast.png");
        const auto view = makeView(QStringLiteral("DALL-E"));
        generate(*view, QStringLiteral("first"));
        QTRY_VERIFY(!view->isGenerating());
        QVERIFY(m_server->waitForRequests(2)); // the slow download has begun
        // Pressed while the red download is in flight, so the red bytes arrive after blue is
        // already shown.
        generate(*view, QStringLiteral("second"));
        QTRY_VERIFY(!view->generatedImage().isNull());
        QCOMPARE(QColor(centrePixel(view->generatedImage())), QColor(Qt::blue));
        // Long after the slow image would have arrived, the newer one is still shown.
        QTest::qWait(900);
        QCOMPARE(QColor(centrePixel(view->generatedImage())), QColor(Qt::blue));
        QVERIFY(!view->error());
    }

    void aStaleResultIsDropped()
    {
        // A result that reaches the screen after a newer Generate press is not the newer one's.
        serveImage("/files/fast.png", Qt::blue);
        m_server->on("POST", kImagesPath, Reply::json(dallEReply(imageUrl("/files/fast.png"))));
        const auto view = makeView(QStringLiteral("DALL-E"));
        view->setPrompt(QStringLiteral("x"));
        // A failure delivered directly, with no Generate press behind it, must leave no error
        // behind once the press that follows has finished.
        view->handleImageResult(TextResult::failure(Error{{}, 0, QStringLiteral("old"), {}}));
        // generateImage starts the real request without the button; its image must show with no
        // error left.
        view->generateImage();
        QTRY_VERIFY(!view->generatedImage().isNull());
        QVERIFY(!view->error());
    }

    void savingWritesAPngThatDecodes_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("saved");
        // Names that already end in .png, in any case, are saved exactly as typed.
        QTest::newRow("PNG name") << "picked.png"
                                  << "picked.png";
        QTest::newRow("PNG name in capitals") << "PICKED.PNG"
                                              << "PICKED.PNG";
    }

    void theSaveDialogAsksAboutTheNameItGives_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("existing"); // a file already in the folder
        QTest::addColumn<bool>("asked");       // whether the dialog asks to replace it
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("confirm"); // "accept" (called), "Return" (in the name field),
                                              // "Save" (the button)
        struct Row
        {
            const char *name;
            QString typed, existing;
            bool asked;
            QString given;
        };
        // Each row gives the typed name, a file placed in the folder beforehand, whether a replace
        // question is expected, and the name the dialog gives back. .png is added unless the name
        // already ends in it in any case, and the question concerns that completed name, so x.jpg
        // alone in the folder raises none.
        const QList<Row> rows{
            {"another extension", "x.jpg", "x.jpg.png", true, "x.jpg.png"},
            {"another extension, only the typed name there", "x.jpg", "x.jpg", false, "x.jpg.png"},
            {"no extension", "picked", "picked.png", true, "picked.png"},
            {"PNG name in capitals", "PICKED.PNG", "PICKED.PNG", true, "PICKED.PNG"},
            {"png inside the name", "x.png.txt", "x.png.txt.png", true, "x.png.txt.png"},
        };
        // Every row runs with each of the three ways of confirming.
        for (const char *confirm : {"accept", "Return", "Save"}) {
            for (const Row &row : rows)
                QTest::addRow("%s, %s", row.name, confirm)
                    << row.typed << row.existing << row.asked << row.given
                    << QString::fromLatin1(confirm);
        }
        // A name in a folder of its own is completed where it lies.
        QTest::addRow("in a subfolder, Return") << "sub/x.jpg"
                                                << "sub/x.jpg.png" << true << "sub/x.jpg.png"
                                                << "Return";
    }

    void theSaveDialogAsksAboutTheNameItGives()
    {
        QFETCH(QString, typed);
        QFETCH(QString, existing);
        QFETCH(bool, asked);
        QFETCH(QString, given);
        QFETCH(QString, confirm);
        QTemporaryDir folder;
        // Creates any subfolder the existing file needs, e.g. sub for sub/x.jpg.png, then an empty
        // file there.
        QVERIFY(QDir(folder.path()).mkpath(QFileInfo(folder.filePath(existing)).path()));
        QFile old(folder.filePath(existing));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.close();

        QWidget parent;
        parent.show();
        // An empty outer optional means the completion has not run yet; an inner nullopt would
        // mean the dialog was cancelled.
        std::optional<std::optional<QString>> answer;
        int answers = 0;
        // The real file-dialog panel, unlike ScriptedSavePanel, so naming and replace questions
        // come from it.
        const std::unique_ptr<SavePanel> panel = SavePanel::fileDialog();
        panel->begin(&parent, QStringLiteral("generated-image.png"),
                     [&answer, &answers](const std::optional<QString> &path) {
                         answer = path;
                         ++answers;
                     });
        // Found as a child of `parent`, where the panel must have placed the dialog.
        auto *dialog = parent.findChild<QFileDialog *>();
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->isVisible());
        dialog->setDirectory(folder.path());
        // The name field is looked up by its object name in the dialog's widget tree.
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        // Confirms in the row's way; kept as a lambda because rows that expect a question confirm
        // twice.
        const auto confirmName = [&] {
            if (confirm == QLatin1String("Return")) {
                // As a user does: the name field has the focus, the name is typed into it.
                dialog->activateWindow();
                name->setFocus();
                QTRY_VERIFY(name->hasFocus());
                QTest::keyClick(name, Qt::Key_Return);
            } else if (confirm == QLatin1String("Save")) {
                auto *save = qobject_cast<QPushButton *>(
                    dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Save));
                QVERIFY(save);
                save->click();
            } else {
                QMetaObject::invokeMethod(dialog, "accept");
            }
        };
        // Return rows select the offered generated-image.png and type the name key by key into the
        // focused field; the other rows set the text directly.
        if (confirm == QLatin1String("Return")) {
            dialog->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(dialog));
            name->setFocus();
            QTRY_VERIFY(name->hasFocus());
            name->selectAll();
            QTest::keyClicks(name, typed);
            QCOMPARE(name->text(), typed);
        } else {
            name->setText(typed);
        }

        // The question is answered "No" first (the dialog stays), then "Yes".
        QStringList questions;
        // Polls every 10 ms for the active modal message box, so a question is answered whenever
        // it appears, even inside a nested event loop.
        QTimer answerer;
        connect(&answerer, &QTimer::timeout, this, [&questions] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            questions << box->text();
            // The first question gets No and every later one Yes.
            box->button(questions.size() == 1 ? QMessageBox::No : QMessageBox::Yes)->click();
        });
        answerer.start(10);
        confirmName();
        // After No the dialog stays open with no answer; confirming again brings the question a
        // second time, now answered Yes.
        if (asked) {
            QCOMPARE(questions.size(), 1);
            const QString file = QFileInfo(given).fileName();
            // The question names the completed file, e.g. x.jpg.png, not the typed x.jpg.
            QVERIFY2(questions.first().startsWith(file + QStringLiteral(" already exists")),
                     qPrintable(questions.first()));
            QVERIFY(!answer);
            QVERIFY(dialog->isVisible());
            confirmName();
            QCOMPARE(questions.size(), 2);
        }
        QTRY_VERIFY(answer.has_value());
        QCOMPARE(questions.size(), asked ? 2 : 0);
        // The answer is the full path in the chosen folder under the given name.
        QCOMPARE(*answer, std::optional<QString>(folder.filePath(given)));
        // Confirmed once: the key does not go on to the default button.
        QCOMPARE(answers, 1);
    }

    void savingWritesAPngThatDecodes()
    {
        QFETCH(QString, typed);
        QFETCH(QString, saved);
        serveImage("/files/fox.png", Qt::green);
        const auto view = makeView(QStringLiteral("DALL-E"));
        // Nothing to save yet: the panel is not even asked.
        view->setSavePanel(std::make_unique<ScriptedSavePanel>(QString(), &m_savePanelAsks));
        view->saveImage();
        QVERIFY(m_savePanelAsks.isEmpty());

        generateAnswering(*view, imageUrl("/files/fox.png"));
        QTRY_VERIFY(!view->generatedImage().isNull());

        // A fresh folder, so afterwards the only file present must be the saved one.
        QTemporaryDir target;
        const QString path = target.filePath(saved);
        // A file already there is replaced whole.
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        // A file far larger than the new PNG, so a save that wrote over it in place without
        // truncating would leave its tail.
        old.write(QByteArray(100000, 'x'));
        old.close();

        view->setSavePanel(
            std::make_unique<ScriptedSavePanel>(target.filePath(typed), &m_savePanelAsks));
        view->downloadButton()->click();
        // The panel is asked exactly once, with generated-image.png as the offered name.
        QCOMPARE(m_savePanelAsks, QStringList{QStringLiteral("generated-image.png")});
        // Waits because the scripted panel answers on a later turn of the event loop.
        QTRY_VERIFY(QImage(path, "PNG").size() == QSize(8, 6));
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        // The first eight bytes must be the standard PNG signature.
        QVERIFY(written.read(8) == QByteArray("\x89PNG\r\n\x1a\n"));
        QCOMPARE(QColor(centrePixel(QImage(path))), QColor(Qt::green));
        QVERIFY(!view->error());
        // The file is written under the name the panel gave, and under no other.
        QCOMPARE(QDir(target.path()).entryList(QDir::Files), QStringList{saved});
    }

    void saveCancelledOrFailed()
    {
        serveImage("/files/fox.png", Qt::green);
        const auto view = makeView(QStringLiteral("DALL-E"));
        generateAnswering(*view, imageUrl("/files/fox.png"));
        QTRY_VERIFY(!view->generatedImage().isNull());

        // nullopt is the cancel answer: nothing is written and no error appears.
        view->setSavePanel(std::make_unique<ScriptedSavePanel>(std::nullopt, &m_savePanelAsks));
        view->saveImage();
        QTest::qWait(50);
        QVERIFY(!view->error());

        QTemporaryDir target;
        // A path under folders that do not exist makes the write fail.
        const QString path = target.filePath(QStringLiteral("missing/folder/image.png"));
        view->setSavePanel(std::make_unique<ScriptedSavePanel>(path, &m_savePanelAsks));
        view->saveImage();
        QTRY_VERIFY(view->error().has_value());
        // The message must carry a reason after the fixed prefix, not the prefix alone.
        QVERIFY2(view->error()->startsWith(QStringLiteral("Failed to save image: ")) &&
                     view->error()->size() > QStringLiteral("Failed to save image: ").size(),
                 qPrintable(*view->error()));
        QVERIFY(!QFile::exists(path));
        // The image stays, under the error.
        QVERIFY(!view->generatedImage().isNull());
    }

    void aFailedSaveLeavesTheOldFileWhole()
    {
        // An image whose PNG is several kilobytes, and a file-size limit far below that: the
        // write fails midway, as on a full disk, whoever runs the test.
        QImage noise(64, 64, QImage::Format_RGB32);
        // Random pixels barely compress, so the PNG of these 64 x 64 pixels stays several
        // kilobytes, well above the 1024-byte limit set below.
        for (int y = 0; y < noise.height(); ++y)
            for (int x = 0; x < noise.width(); ++x)
                noise.setPixel(x, y, QRandomGenerator::global()->generate());
        QByteArray png;
        QBuffer buffer(&png);
        QVERIFY(buffer.open(QIODevice::WriteOnly) && noise.save(&buffer, "PNG"));
        m_server->on("GET", "/files/noise.png", Reply::bytes(png, "image/png"));
        const auto view = makeView(QStringLiteral("DALL-E"));
        generateAnswering(*view, imageUrl("/files/noise.png"));
        QTRY_VERIFY(!view->generatedImage().isNull());

        QTemporaryDir target;
        const QString path = target.filePath(QStringLiteral("image.png"));
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("the earlier picture");
        old.close();

        // Lowers only the soft file-size limit, to 1024 bytes, keeping the hard limit so the old
        // value can be restored.
        struct rlimit previous = {};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &previous), 0);
        struct rlimit small = previous;
        small.rlim_cur = 1024;
        // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of the signal
        // ending the test process.
        const auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        // The guard restores the limit and the signal handler however the case ends, so later
        // cases can write files freely.
        const auto restore = qScopeGuard([&] {
            ::setrlimit(RLIMIT_FSIZE, &previous);
            std::signal(SIGXFSZ, previousSignal);
        });

        view->setSavePanel(std::make_unique<ScriptedSavePanel>(path, &m_savePanelAsks));
        view->saveImage();
        QTRY_VERIFY(view->error().has_value());
        QVERIFY2(view->error()->startsWith(QStringLiteral("Failed to save image: ")),
                 qPrintable(*view->error()));
        QFile again(path);
        QVERIFY(again.open(QIODevice::ReadOnly));
        // The earlier contents survive byte for byte.
        QCOMPARE(again.readAll(), QByteArray("the earlier picture"));
        // No half-written file is left beside it either.
        QCOMPARE(QDir(target.path()).entryList(QDir::Files), QStringList{"image.png"});
    }

    void copyMarkersResetOnTheirOwnTimer()
    {
        const auto view = makeView(kFal);
        // Opens the examples panel before its buttons are used.
        view->toggleExamples();
        // A reference to the screen's own list, which labels() reads afresh after each click.
        const QList<QPushButton *> &copy = view->copyButtons();
        const auto labels = [&] {
            QStringList texts;
            for (QPushButton *button : copy)
                texts << button->text();
            return texts;
        };

        QElapsedTimer clock;
        clock.start();
        copy.at(0)->click();
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 ImageGeneratorView::examplePrompts().at(0).prompt);
        QCOMPARE(view->copiedPromptIndex(), std::optional<int>(0));
        // Only the pressed button's label changes.
        QCOMPARE(labels(), QStringList({"Copied!", "Copy", "Copy", "Copy", "Copy"}));

        QTest::qWait(500);
        copy.at(3)->click();
        const qint64 secondCopy = clock.elapsed();
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 ImageGeneratorView::examplePrompts().at(3).prompt);
        QCOMPARE(labels(), QStringList({"Copy", "Copy", "Copy", "Copied!", "Copy"}));
        // The first copy's timer runs out and leaves the second marker alone.
        QTest::qWait(int(2000 - clock.elapsed() + 200));
        QCOMPARE(view->copiedPromptIndex(), std::optional<int>(3));
        QTRY_VERIFY_WITH_TIMEOUT(!view->copiedPromptIndex(), 2000);
        // The second marker lasts at least 1900 ms from its own click, so its reset was timed from
        // that click.
        QVERIFY(clock.elapsed() - secondCopy >= 1900);
        QCOMPARE(labels(), QStringList({"Copy", "Copy", "Copy", "Copy", "Copy"}));
    }

    void copyingTheSameExampleTwiceClearsAfterTheFirst()
    {
        const auto view = makeView(kFal);
        QElapsedTimer clock;
        clock.start();
        // Copies example 1 twice, one second apart.
        view->copyPrompt(ImageGeneratorView::examplePrompts().at(1).prompt, 1);
        QTest::qWait(1000);
        view->copyPrompt(ImageGeneratorView::examplePrompts().at(1).prompt, 1);
        // A reset timed from the second copy could not come before this.
        const qint64 secondResetDue = clock.elapsed() + ImageGeneratorView::kCopiedResetMs;
        QTRY_VERIFY_WITH_TIMEOUT(!view->copiedPromptIndex(), 3000);
        // Clearing before secondResetDue shows the reset was timed from the first copy, about
        // kCopiedResetMs after it.
        QVERIFY2(clock.elapsed() < secondResetDue, QByteArray::number(clock.elapsed()));
    }

    void examplesPanel()
    {
        const auto view = makeView(kFal);
        QVERIFY(view->examplesList()->isHidden());
        // Clicked 5 px in from the header's right edge rather than at its centre.
        QTest::mouseClick(view->examplesHeader(), Qt::LeftButton, {},
                          QPoint(view->examplesHeader()->width() - 5, 5));
        QVERIFY(view->showExamples());
        QVERIFY(!view->examplesList()->isHidden());

        view->setPrompt(QStringLiteral("something else entirely"));
        // Using an example replaces whatever prompt was there, keeps the panel open and starts no
        // request.
        view->useButtons().at(4)->click();
        QCOMPARE(view->prompt(), ImageGeneratorView::examplePrompts().at(4).prompt);
        QCOMPARE(view->editor()->toPlainText(), view->prompt());
        QVERIFY(view->generateButton()->isEnabled());
        QVERIFY(view->showExamples());
        QVERIFY(!view->isGenerating());
        QTest::qWait(50);
        QVERIFY(m_server->requests().isEmpty());

        // Space and Return on the header toggle the panel just as a click does.
        QTest::keyClick(view->examplesHeader(), Qt::Key_Space);
        QVERIFY(!view->showExamples());
        QVERIFY(view->examplesList()->isHidden());
        QTest::keyClick(view->examplesHeader(), Qt::Key_Return);
        QVERIFY(view->showExamples());
    }

    void sizeOnlyReframesTheImage()
    {
        serveImage("/files/fox.png", Qt::green);
        const auto view = makeView(QStringLiteral("DALL-E"));
        generateAnswering(*view, imageUrl("/files/fox.png"));
        QTRY_VERIFY(!view->generatedImage().isNull());
        // The request count so far, to show that changing size sends none.
        const qsizetype requests = m_server->requests().size();

        // The frame starts at the medium side, 512 x 512, and follows each pick: 256 for small,
        // 1024 for large.
        QCOMPARE(view->imageFrame()->size(), QSize(512, 512));
        view->sizeButtons().at(0)->click();
        QCOMPARE(view->selectedSize(), ImageSize::small);
        QCOMPARE(view->imageFrame()->size(), QSize(256, 256));
        view->sizeButtons().at(2)->click();
        QCOMPARE(view->selectedSize(), ImageSize::large);
        QCOMPARE(view->imageFrame()->size(), QSize(1024, 1024));
        // The size buttons behave as one exclusive group.
        QVERIFY(view->sizeButtons().at(2)->isChecked());
        QVERIFY(!view->sizeButtons().at(1)->isChecked());
        QTest::qWait(50);
        QCOMPARE(m_server->requests().size(), requests);
    }

    void sizePickerListsItsOptionsToAssistiveTechnology()
    {
        const auto view = makeView(kFal);
        QAccessibleInterface *picker = QAccessible::queryAccessibleInterface(view->sizePicker());
        QVERIFY(picker);
        QCOMPARE(picker->role(), QAccessible::ComboBox);
        // Both the name and the value read the current choice, 512x512.
        QCOMPARE(picker->text(QAccessible::Name), QStringLiteral("512x512"));
        QCOMPARE(picker->text(QAccessible::Value), QStringLiteral("512x512"));
        // As a menu's: one list below the picker, with an item per size.
        QAccessibleInterface *list = nullptr;
        // The item list is searched for among the picker's children rather than assumed at a fixed
        // index.
        for (int index = 0; index < picker->childCount(); ++index)
            if (picker->child(index)->role() == QAccessible::List)
                list = picker->child(index);
        QVERIFY(list);
        QStringList names;
        QStringList selected;
        for (int index = 0; index < list->childCount(); ++index) {
            QAccessibleInterface *item = list->child(index);
            QCOMPARE(item->role(), QAccessible::ListItem);
            QCOMPARE(item->parent()->object(), list->object());
            QVERIFY(item->state().selectable);
            names << item->text(QAccessible::Name);
            if (item->state().selected)
                selected << item->text(QAccessible::Name);
        }
        QCOMPARE(names, QStringList({"256x256", "512x512", "1024x1024"}));
        QCOMPARE(selected, QStringList({"512x512"}));
        // An item's action chooses it; the picker and the items read the new choice.
        QAccessibleActionInterface *action = list->child(2)->actionInterface();
        QVERIFY(action);
        QVERIFY(action->actionNames().contains(QAccessibleActionInterface::pressAction()));
        action->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(view->selectedSize(), ImageSize::large);
        QCOMPARE(picker->text(QAccessible::Value), QStringLiteral("1024x1024"));
        QVERIFY(list->child(2)->state().selected);
        QVERIFY(!list->child(1)->state().selected);
    }

    void keyboardAlone()
    {
        serveImage("/files/fox.png", Qt::green);
        m_server->on("POST", kImagesPath, Reply::json(dallEReply(imageUrl("/files/fox.png"))));
        const auto view = makeView(QStringLiteral("DALL-E"));
        // Shown at a fixed size and exposed so real focus and key handling apply.
        view->resize(700, 800);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        // Showing the screen reads the stored choices again.
        QCOMPARE(view->apiManager()->selectedImageModel(), QStringLiteral("DALL-E"));
        // The examples open from their header; Tab walks into the first example.
        view->examplesHeader()->setFocus();
        QTest::keyClick(view->examplesHeader(), Qt::Key_Space);
        QVERIFY(view->showExamples());
        QTest::keyClick(view->examplesHeader(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), view->useButtons().at(0));
        QTest::keyClick(view->useButtons().at(0), Qt::Key_Space);
        QCOMPARE(view->prompt(), ImageGeneratorView::examplePrompts().at(0).prompt);
        QTest::keyClick(view->useButtons().at(0), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), view->copyButtons().at(0));
        QTest::keyClick(view->copyButtons().at(0), Qt::Key_Space);
        QCOMPARE(view->copiedPromptIndex(), std::optional<int>(0));
        QTest::keyClick(view->examplesHeader(), Qt::Key_Return);
        QVERIFY(!view->showExamples());

        view->setPrompt(QString());
        view->editor()->setFocus();
        QTest::keyClicks(view->editor(), QStringLiteral("a fox"));
        QCOMPARE(view->prompt(), QStringLiteral("a fox"));
        // Tab leaves the editor for the size picker, then the Generate button.
        QTest::keyClick(view->editor(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), view->sizePicker());
        // The picker starts at medium: Right reaches large and a second Right stays there; two
        // Lefts then reach small.
        QTest::keyClick(view->sizePicker(), Qt::Key_Right);
        QCOMPARE(view->selectedSize(), ImageSize::large);
        QTest::keyClick(view->sizePicker(), Qt::Key_Right);
        QCOMPARE(view->selectedSize(), ImageSize::large);
        QTest::keyClick(view->sizePicker(), Qt::Key_Left);
        QTest::keyClick(view->sizePicker(), Qt::Key_Left);
        QCOMPARE(view->selectedSize(), ImageSize::small);
        QVERIFY(view->sizeButtons().at(0)->isChecked());
        QTest::keyClick(view->sizePicker(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), view->generateButton());
        QTest::keyClick(view->generateButton(), Qt::Key_Space);
        QVERIFY(view->isGenerating());
        // The disabled button hands the focus to the screen, not to whatever comes next.
        QCOMPARE(QApplication::focusWidget(), view.get());
        QTRY_VERIFY(!view->generatedImage().isNull());
        // The focus is back on the button once it can be pressed again.
        QCOMPARE(QApplication::focusWidget(), view->generateButton());
        // value(0) gives an empty request if none was made, so the check fails instead of
        // crashing.
        QCOMPARE(promptSent(m_server->requestsTo(kImagesPath).value(0)), QStringLiteral("a fox"));
    }

    void bothAppearances()
    {
        // The guard switches back to light after both passes, so later cases run in the default
        // appearance.
        const auto restore = qScopeGuard([] { theme::Appearance::instance().setDarkMode(false); });
        for (const bool dark : {false, true}) {
            theme::Appearance::instance().setDarkMode(dark);
            const auto view = makeView(kFal);
            view->toggleExamples();
            view->resize(700, 900);
            // grab renders the screen without showing it.
            const QImage shot = view->grab().toImage();
            QVERIFY(!shot.isNull());
            // The examples panel stays white in both appearances.
            const QPoint inPanel = view->examplesHeader()->mapTo(view.get(), QPoint(-6, -6));
            QCOMPARE(QColor(shot.pixel(inPanel)), QColor(Qt::white));
            // Its header keeps black text on it.
            const QLabel *title = nullptr;
            // The title label is found by its text, and its black text is read through its
            // palette's foreground role.
            for (const QLabel *label : view->examplesHeader()->findChildren<QLabel *>())
                if (label->text() == QLatin1String("Examples You Can Use"))
                    title = label;
            QVERIFY(title);
            QCOMPARE(title->palette().color(title->foregroundRole()), QColor(Qt::black));
        }
    }

    void discardedWhileBusy()
    {
        // Every piece of the image is delayed 300 ms so the download is still running when the
        // screen goes.
        serveImage("/files/fox.png", Qt::green, 300);
        m_server->on("POST", kImagesPath, Reply::json(dallEReply(imageUrl("/files/fox.png"))));
        auto view = makeView(QStringLiteral("DALL-E"));
        generate(*view, QStringLiteral("a fox"));
        QTRY_VERIFY(!view->isGenerating());
        // Two requests mean the POST and the image GET have both started.
        QVERIFY(m_server->waitForRequests(2));
        // Destroying the screen mid-download and then waiting past the delay lets the late reply
        // arrive with no screen to receive it; the case passes by not crashing.
        view.reset();
        QTest::qWait(500);

        auto other = makeView(QStringLiteral("DALL-E"));
        // This screen is destroyed straight after the press, before the service has answered.
        generate(*other, QStringLiteral("a fox"));
        other.reset();
        QTest::qWait(100);
    }
};

// QTEST_MAIN builds the application and runs each private slot as a case, with init before each;
// the moc include supplies the meta-object for a class declared in this file.
QTEST_MAIN(ImageGeneratorViewTest)
#include "tst_imagegeneratorview.moc"

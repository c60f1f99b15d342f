/*
 * Drives APIManager's three image operations against a FakeProviderServer. It checks the bytes
 * each request carries and the TextResult that each kind of reply turns into. Every test builds
 * its own gateway with gateway() and launches one operation through start(), which records the
 * completion in a shared Outcome. wait() then spins the event loop until that completion arrives.
 * init() replaces the server, the current ServiceConfig and TMPDIR before each test, and console
 * lines are collected in m_console. The generateImageWithTogether cases also inspect the PNG files
 * written under the temporary folder: their names, permissions, formats and sizes.
 */
#include "gateway/apimanager.h"
#include "net/imagejobclient.h"
#include "platform/background.h"
#include "platform/console.h"
#include "platform/jsonvalue.h"
#include "platform/serviceconfig.h"
#include "support/fakeproviderserver.h"
#include "support/imagefixtures.h"
#include "support/testenv.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using Reply = FakeProviderServer::Reply;

namespace {

// One path serves both generateImageWithDallE and generateImageWithTogether, so a single handler
// registered here answers whichever of the two a test drives.
const QByteArray kImagesPath = "/v1/images/generations";
const QString kTogether = QStringLiteral("black-forest-labs/FLUX.1-schnell-Free");

// Holds what a completion delivered. result stays empty until the first call, and calls lets tests
// tell exactly one delivery from none or from a repeat.
struct Outcome
{
    std::optional<TextResult> result;
    int calls = 0;
};

// Unwraps the parse result without checking it, so it is only for known-good JSON. It lets request
// bodies be compared as parsed values instead of raw text.
JSONValue json(const QByteArray &text)
{
    return JSONValue::parse(text).value();
}

// Splices the payload unescaped into the b64_json member of the single data entry; for example,
// "QUJD" gives ...\"b64_json\":\"QUJD\"}]}. Because nothing is escaped, a row can plant JSON
// escapes such as \\n inside the string.
QByteArray togetherReply(const QByteArray &base64)
{
    return "{\"id\":\"x\",\"model\":\"m\",\"data\":[{\"index\":0,\"b64_json\":\"" + base64 +
           "\"}]}";
}

// The failure's text, for test messages (evaluated also when the result is a success).
QByteArray why(const TextResult &result)
{
    return result.isSuccess() ? QByteArray() : result.error().localizedDescription.toUtf8();
}

// Returns the permission bits of path, or -1 when stat fails, which never equals the modes the
// tests compare against.
int modeOf(const QString &path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    // Masking with 0777 drops the file type and the setuid, setgid and sticky bits, so an
    // owner-only file compares equal to 0600.
    return int(info.st_mode & 0777);
}

} // namespace

// The three image services: requests as sent, and what each kind of reply becomes.
class ImageGenerationTest final : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeProviderServer> m_server;
    // Parent of every TMPDIR the tests set; QTemporaryDir removes it, written images included,
    // when the test object is destroyed.
    QTemporaryDir m_tmp;
    // Copy of the current configuration with the Together key filled in; init() installs it before
    // each test.
    ServiceConfig m_config;
    QStringList m_console;
    // The sink in place before initTestCase, put back by cleanupTestCase.
    console::Sink m_previousSink;

    // The folder where generateImageWithTogether is expected to write: named per effective user id
    // inside m_tmp, which is where init() points TMPDIR. Tests that move TMPDIR work out their own
    // folder.
    QString imageFolder() const
    {
        return QDir(m_tmp.path()).filePath(QStringLiteral("orvella-images-%1").arg(::geteuid()));
    }

    // Sets the OpenAI and fal keys on the gateway itself. The Together key is not set here; it
    // comes from m_config, as the Authorization check in togetherRequest shows.
    std::unique_ptr<APIManager> gateway()
    {
        auto api = std::make_unique<APIManager>();
        api->openAIKey = QStringLiteral("sk-openai");
        api->falAIKey = QStringLiteral("fal-id:fal-secret");
        // The request and job limits stay at their own: only the cases about a limit shorten it.
        api->falPollIntervalMs = 10;
        return api;
    }

    using Operation = void (APIManager::*)(const QString &, TextCompletion);

    // Calls the operation through a member pointer. The lambda holds the Outcome by shared_ptr, so
    // a late completion still writes to live memory. The caller can also read calls right after
    // return to tell a synchronous completion (calls already 1) from one that comes through the
    // event loop.
    std::shared_ptr<Outcome> start(APIManager &api, Operation operation, const QString &prompt)
    {
        auto outcome = std::make_shared<Outcome>();
        (api.*operation)(prompt, [outcome](const TextResult &result) {
            outcome->result = result;
            ++outcome->calls;
        });
        return outcome;
    }

    // Waits for the outcome, however busy the machine; a shorter wait is for an outcome that must
    // not come.
    static bool wait(const std::shared_ptr<Outcome> &outcome, int timeoutMs = 120000)
    {
        QDeadlineTimer deadline(timeoutMs);
        // Events are processed in slices of up to 10 ms so socket traffic and queued completions
        // get delivered. The loop stops as soon as result is set or the deadline passes, and the
        // return value says which of the two happened.
        while (!outcome->result && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return outcome->result.has_value();
    }

    static Operation operationFor(const QByteArray &service)
    {
        // Any service name other than "together" selects the DALL-E operation; the "dalle" rows of
        // readerOutcomes rely on that fallback.
        return service == "together" ? &APIManager::generateImageWithTogether
                                     : &APIManager::generateImageWithDallE;
    }

private slots:
    void initTestCase()
    {
        testenv::init();
        testenv::useInMemoryKeychain();
        QVERIFY(m_tmp.isValid());
        // From here until cleanupTestCase, every console line is appended to m_console instead of
        // going to the previous sink.
        m_previousSink = console::setSink([this](const QString &line) { m_console.append(line); });
    }

    void cleanupTestCase() { console::setSink(m_previousSink); }

    void init()
    {
        // Set before anything runs so the images a test writes land in imageFolder().
        qputenv("TMPDIR", QFile::encodeName(m_tmp.path()));
        // A new server per test, so handlers and recorded requests from the previous test are
        // gone.
        m_server = std::make_unique<FakeProviderServer>();
        pointServicesAt(*m_server);
        // Read after pointServicesAt, so any change that call makes to the configuration is kept
        // in the copy installed below.
        m_config = ServiceConfig::current();
        m_config.togetherApiKey = QStringLiteral("together-configured");
        ServiceConfig::setCurrent(m_config);
        m_console.clear();
    }

    // The url from the reply comes back untouched, query string included. The prompt is sent byte
    // for byte with its surrounding spaces and newline, and a success prints nothing.
    void dallERequestAndAnswer()
    {
        m_server->on("POST", kImagesPath,
                     Reply::json("{\"created\":1,\"data\":[{\"revised_prompt\":\"r\","
                                 "\"url\":\"https://img.test/a.png?sig=1&x=2\"}]}"));
        const auto api = gateway();
        const auto outcome =
            start(*api, &APIManager::generateImageWithDallE, QStringLiteral("  a red fox \n"));
        QVERIFY(wait(outcome));
        QVERIFY(outcome->result->isSuccess());
        QCOMPARE(outcome->result->value(), QStringLiteral("https://img.test/a.png?sig=1&x=2"));

        QCOMPARE(m_server->requests().size(), 1);
        const auto &request = m_server->requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, kImagesPath);
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer sk-openai"));
        QCOMPARE(json(request.body), json("{\"model\":\"dall-e-3\",\"prompt\":\"  a red fox \\n\","
                                          "\"n\":1,\"size\":\"1024x1024\"}"));
        QVERIFY(m_console.isEmpty());
    }

    // An empty OpenAI key is not refused up front: the request still goes out, and the 401 body
    // that lacks data becomes invalidResponse. Contrast falWithoutKeyFailsAtOnce, where a missing
    // fal key stops the call before sending.
    void emptyOpenAIKeyIsStillSent()
    {
        m_server->on("POST", kImagesPath,
                     Reply::json("{\"error\":{\"message\":\"No API key provided.\"}}", 401));
        const auto api = gateway();
        api->openAIKey.clear();
        const auto outcome = start(*api, &APIManager::generateImageWithDallE, QStringLiteral("x"));
        QVERIFY(wait(outcome));
        QVERIFY(APIError::is(outcome->result->error(), APIError::invalidResponse));
        // "Bearer " with nothing after it; the server's header reading drops the trailing space.
        QCOMPARE(m_server->requests().value(0).header("Authorization").trimmed(),
                 QByteArray("Bearer"));
    }

    // The prompt stays untrimmed, the key is the one from the configuration, and the body asks for
    // a fixed 1024x768, 4-step image returned as base64.
    void togetherRequest()
    {
        m_server->on("POST", kImagesPath,
                     Reply::json(togetherReply(imagefixtures::image(2, 2).toBase64())));
        const auto api = gateway();
        const auto outcome =
            start(*api, &APIManager::generateImageWithTogether, QStringLiteral(" lighthouse "));
        QVERIFY(wait(outcome));
        QVERIFY(outcome->result->isSuccess());
        const auto &request = m_server->requests().value(0);
        QCOMPARE(request.path, kImagesPath);
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer together-configured"));
        QCOMPARE(
            json(request.body),
            json("{\"model\":\"black-forest-labs/FLUX.1-schnell-Free\",\"prompt\":\" lighthouse \","
                 "\"width\":1024,\"height\":768,\"steps\":4,\"n\":1,\"response_format\":\"b64_"
                 "json\"}"));
    }

    // The DALL-E and Together paths share one reply reader, so each of the 12 failing replies is
    // run against both, giving 24 rows. Each row names the expected APIError case and the exact
    // user-facing text.
    void readerOutcomes_data()
    {
        QTest::addColumn<QByteArray>("service");
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("text");
        // The apostrophes here are typographic characters and must match exactly.
        const QString parseText = QStringLiteral("Failed to parse the server response: The data "
                                                 "couldn’t be read because it isn’t in the correct "
                                                 "format.");
        const QString invalid = QStringLiteral("Invalid response received from the server.");
        for (const QByteArray &service : {QByteArray("dalle"), QByteArray("together")}) {
            // Prefixes the row name with the service, e.g. "together: empty body", so names stay
            // unique across both passes, and fills the service column.
            const auto row = [&service](const char *name) -> QTestData & {
                return QTest::newRow((service + ": " + name).constData()) << service;
            };
            // The 401 status gives no case of its own: the body is judged, and since it lacks data
            // it ends as invalidResponse, just like the 200 rows below.
            row("error reply without data")
                << Reply::json("{\"error\":{\"message\":\"Incorrect API key\"}}", 401)
                << int(APIError::invalidResponse) << invalid;
            row("empty body") << Reply::text("") << int(APIError::noData)
                              << QStringLiteral("No data received from the server.");
            row("not JSON") << Reply::text("<html>Bad gateway</html>", 502)
                            << int(APIError::jsonParsingFailed) << parseText;
            row("top level is a list")
                << Reply::json("[{\"url\":\"x\"}]") << int(APIError::invalidResponse) << invalid;
            row("empty data") << Reply::json("{\"data\":[]}") << int(APIError::invalidResponse)
                              << invalid;
            row("data holds no objects")
                << Reply::json("{\"data\":[\"x\"]}") << int(APIError::invalidResponse) << invalid;
            row("member missing") << Reply::json("{\"data\":[{\"revised_prompt\":\"x\"}]}")
                                  << int(APIError::invalidResponse) << invalid;
            // Both url and b64_json are numbers, so the row fails whichever member the service
            // reads.
            row("member is a number") << Reply::json("{\"data\":[{\"url\":5,\"b64_json\":5}]}")
                                      << int(APIError::invalidResponse) << invalid;
            row("connection cut midway")
                << Reply::drop("{\"data\":[") << int(APIError::connectionLost)
                << QStringLiteral("The network connection was lost. Please check your internet "
                                  "connection and try again.");
            row("gzip that does not decompress")
                << Reply::undecodable("application/json") << int(APIError::generalNetworkError)
                << QStringLiteral("A network error occurred: cannot decode raw data");
            // 100000 bytes of url text are well over the 64 * 1024 = 65536 byte limit that
            // readerOutcomes sets.
            row("over the size limit")
                << Reply::json("{\"data\":[{\"url\":\"" + QByteArray(100000, 'a') + "\"}]}")
                << int(APIError::generalNetworkError)
                << QStringLiteral(
                       "A network error occurred: The server's reply is too large to be read.");
            row("silence past the timeout") << Reply::silence() << int(APIError::requestTimedOut)
                                            << QStringLiteral("The request timed out. Please try "
                                                              "again.");
        }
    }

    void readerOutcomes()
    {
        QFETCH(QByteArray, service);
        QFETCH(Reply, reply);
        QFETCH(int, expected);
        QFETCH(QString, text);
        m_server->on("POST", kImagesPath, reply);
        const auto api = gateway();
        // Only the timeout row lowers the request limit, to 300 ms. Every other row keeps the
        // gateway's own limit, so a slow machine does not turn those rows into timeouts.
        if (expected == APIError::requestTimedOut)
            api->requestTimeoutMs = 300;
        api->maxReplyBytes = 64 * 1024;
        const auto outcome = start(*api, operationFor(service), QStringLiteral("x"));
        QVERIFY(wait(outcome));
        // Exactly one completion, even for replies that fail partway, such as a cut connection.
        QCOMPARE(outcome->calls, 1);
        QVERIFY(!outcome->result->isSuccess());
        QVERIFY2(APIError::is(outcome->result->error(), APIError::Case(expected)),
                 why(*outcome->result).constData());
        QCOMPARE(outcome->result->error().localizedDescription, text);
    }

    // The port is bound and then released, so connecting to it is refused. That refusal becomes
    // generalNetworkError with the transfer's own message.
    void unreachableHostIsAGeneralNetworkError()
    {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        ServiceConfig config = ServiceConfig::current();
        config.openAIHost = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
        closed.close();
        ServiceConfig::setCurrent(config);
        const auto api = gateway();
        const auto outcome = start(*api, &APIManager::generateImageWithDallE, QStringLiteral("x"));
        QVERIFY(wait(outcome));
        QVERIFY(APIError::is(outcome->result->error(), APIError::generalNetworkError));
        QCOMPARE(outcome->result->error().localizedDescription,
                 QStringLiteral("A network error occurred: Could not connect to the server."));
    }

    // A key containing CR LF is refused before any request is built. The completion has already
    // run when start returns, and 50 ms later the server has still seen nothing.
    void keyWithLineBreakIsNotSent()
    {
        const auto api = gateway();
        api->openAIKey = QStringLiteral("sk-openai\r\nX-Injected: 1");
        const auto outcome = start(*api, &APIManager::generateImageWithDallE, QStringLiteral("x"));
        QCOMPARE(outcome->calls, 1); // at once
        QVERIFY(APIError::is(outcome->result->error(), APIError::invalidRequestData));
        QTest::qWait(50);
        QVERIFY(m_server->requests().isEmpty());
    }

    void togetherWritesAPrivatePng_data()
    {
        QTest::addColumn<QByteArray>("format");
        QTest::newRow("png") << QByteArray("PNG");
        QTest::newRow("jpeg") << QByteArray("JPG");
        QTest::newRow("bmp") << QByteArray("BMP");
    }

    // Whatever format the service sends, the stored file is a PNG of the same 8x6 size. It is
    // named by an upper-case UUID plus .png, has mode 0600, and sits in a 0700 folder. Two calls
    // give two separate files.
    void togetherWritesAPrivatePng()
    {
        QFETCH(QByteArray, format);
        const QByteArray picture = imagefixtures::image(8, 6, Qt::blue, format.constData());
        QVERIFY(!picture.isEmpty());
        m_server->on("POST", kImagesPath, Reply::json(togetherReply(picture.toBase64())));
        const auto api = gateway();

        QStringList urls;
        for (int i = 0; i < 2; ++i) {
            const auto outcome =
                start(*api, &APIManager::generateImageWithTogether, QStringLiteral("x"));
            QVERIFY(wait(outcome));
            QVERIFY2(outcome->result->isSuccess(), why(*outcome->result).constData());
            urls.append(outcome->result->value());
        }
        QVERIFY(urls[0] != urls[1]); // two images, two files

        static const QRegularExpression name(
            QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.png$"));
        for (const QString &text : urls) {
            const QUrl url(text);
            QVERIFY(url.isLocalFile());
            // The returned text is already the URL's canonical form, so parsing it and printing it
            // back changes nothing.
            QCOMPARE(url.toString(), text);
            const QFileInfo file(url.toLocalFile());
            QCOMPARE(file.absolutePath(), imageFolder());
            QVERIFY2(name.match(file.fileName()).hasMatch(), qPrintable(file.fileName()));
            QVERIFY(file.exists());
            QCOMPARE(modeOf(file.filePath()), 0600);
            QImageReader reader(file.filePath());
            QCOMPARE(reader.format(), QByteArray("png"));
            QCOMPARE(reader.size(), QSize(8, 6));
        }
        QCOMPARE(modeOf(imageFolder()), 0700);
    }

    // The address is the file URL's encoded text, readable even when the path holds a space or
    // a percent sign.
    void togetherAddressIsEncoded()
    {
        const QString tmp = QDir(m_tmp.path()).filePath(QStringLiteral("a b%20c"));
        QVERIFY(QDir().mkpath(tmp));
        qputenv("TMPDIR", QFile::encodeName(tmp));
        m_server->on("POST", kImagesPath,
                     Reply::json(togetherReply(imagefixtures::image(2, 2).toBase64())));
        const auto api = gateway();
        const auto outcome =
            start(*api, &APIManager::generateImageWithTogether, QStringLiteral("x"));
        QVERIFY(wait(outcome));
        QVERIFY2(outcome->result->isSuccess(), why(*outcome->result).constData());
        const QString text = outcome->result->value();
        // The folder "a b%20c" appears encoded in the URL: the space becomes %20 and the literal %
        // becomes %25, so %20 in the name shows as %2520.
        QVERIFY2(text.contains(QStringLiteral("/a%20b%2520c/")), qPrintable(text));
        // StrictMode rejects unencoded characters, so a valid result shows the text is fully
        // percent-encoded.
        const QUrl url(text, QUrl::StrictMode);
        QVERIFY(url.isValid());
        QVERIFY(QFile::exists(url.toLocalFile()));
        QCOMPARE(QFileInfo(url.toLocalFile()).absolutePath(),
                 QDir(tmp).filePath(QStringLiteral("orvella-images-%1").arg(::geteuid())));
    }

    void togetherRejectsWhatIsNoImage_data()
    {
        QTest::addColumn<QByteArray>("base64");
        const QByteArray png = imagefixtures::image(4, 4).toBase64();
        QByteArray wrapped = png;
        wrapped.insert(20, "\\n"); // a JSON-escaped line break inside the text
        QTest::newRow("line break") << wrapped;
        // A 4x5 image, with its '=' padding stripped. If the rest is still a multiple of 4 long,
        // one more character goes, so the text never has a length divisible by 4. For example, 100
        // characters ending in == become 98, and 96 characters with no padding become 95.
        QByteArray unpadded = imagefixtures::image(4, 5).toBase64();
        while (unpadded.endsWith('='))
            unpadded.chop(1);
        if (unpadded.size() % 4 == 0)
            unpadded.chop(1);
        QTest::newRow("unpadded") << unpadded;
        QTest::newRow("outside the alphabet") << QByteArray("iVBORw0K$$$$");
        QTest::newRow("data that is no image")
            << QByteArray("hello world, not a picture").toBase64();
        QTest::newRow("empty") << QByteArray();
    }

    // Besides the invalidResponse error, nothing may be left behind: the file count in the image
    // folder must match before and after. entryList on a folder not yet created yields 0 both
    // times.
    void togetherRejectsWhatIsNoImage()
    {
        QFETCH(QByteArray, base64);
        m_server->on("POST", kImagesPath, Reply::json(togetherReply(base64)));
        const int filesBefore = QDir(imageFolder()).entryList(QDir::Files).size();
        const auto api = gateway();
        const auto outcome =
            start(*api, &APIManager::generateImageWithTogether, QStringLiteral("x"));
        QVERIFY(wait(outcome));
        QVERIFY(APIError::is(outcome->result->error(), APIError::invalidResponse));
        QCOMPARE(QDir(imageFolder()).entryList(QDir::Files).size(), filesBefore);
    }

    void togetherDecodesOnAWorker()
    {
        // The only thread of the app's pool is held: an image decoded on the GUI thread would be
        // answered all the same; one decoded on a worker waits for it while the event loop goes on.
        QThreadPool *pool = &backgroundPool();
        const int threads = pool->maxThreadCount();
        // One thread only, then a task that signals holding and blocks on release. Any job queued
        // to the pool after it must wait until release is given.
        pool->setMaxThreadCount(1);
        QSemaphore holding;
        QSemaphore release;
        pool->start([&] {
            holding.release();
            release.acquire();
        });
        holding.acquire();
        // Unblocks the task and restores the thread count even when a QVERIFY returns early, so
        // later tests find a working pool.
        const auto restore = qScopeGuard([&] {
            release.release();
            pool->waitForDone();
            pool->setMaxThreadCount(threads);
        });

        m_server->on("POST", kImagesPath,
                     Reply::json(togetherReply(imagefixtures::image(8, 6).toBase64())));
        const auto api = gateway();
        const auto outcome =
            start(*api, &APIManager::generateImageWithTogether, QStringLiteral("x"));
        // A gateway that goes while its image is being decoded never hears of it.
        auto gone = gateway();
        const auto dropped =
            start(*gone, &APIManager::generateImageWithTogether, QStringLiteral("y"));
        QVERIFY(m_server->waitForRequests(2));
        // 500 ms without a result shows the decode is queued behind the held thread and not done
        // on the calling thread.
        QVERIFY(!wait(outcome, 500));
        // The second gateway is destroyed while its decode is still queued; after release, its
        // completion must never run.
        gone.reset();

        release.release();
        QVERIFY(wait(outcome));
        QVERIFY2(outcome->result->isSuccess(), why(*outcome->result).constData());
        QCOMPARE(QImageReader(QUrl(outcome->result->value()).toLocalFile()).size(), QSize(8, 6));
        QCOMPARE(outcome->calls, 1);
        // Drains the pool, then processes events so that any queued completion for the destroyed
        // gateway would have arrived before dropped->calls is checked.
        pool->waitForDone();
        QCoreApplication::processEvents();
        QCOMPARE(dropped->calls, 0);
    }

    void togetherFailsWhenTheFileCannotBeWritten_data()
    {
        QTest::addColumn<QString>("obstacle");
        QTest::newRow("temporary folder is a file") << "file";
        QTest::newRow("image folder is a link") << "link";
    }

    // Two ways the image cannot be stored. In the first, TMPDIR names a plain file, so no folder
    // can be made under it. In the second, the per-user image folder already exists as a symbolic
    // link to another directory. Either way the error is in the TemporaryImage domain with the
    // fixed prefix, and the link target receives no file.
    void togetherFailsWhenTheFileCannotBeWritten()
    {
        QFETCH(QString, obstacle);
        QTemporaryDir place;
        QVERIFY(place.isValid());
        QString tmp = place.path();
        QTemporaryDir elsewhere;
        if (obstacle == QLatin1String("file")) {
            tmp = place.filePath(QStringLiteral("plain-file"));
            QFile file(tmp);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else {
            QVERIFY(
                QFile::link(elsewhere.path(),
                            place.filePath(QStringLiteral("orvella-images-%1").arg(::geteuid()))));
        }
        qputenv("TMPDIR", QFile::encodeName(tmp));
        m_server->on("POST", kImagesPath,
                     Reply::json(togetherReply(imagefixtures::image(2, 2).toBase64())));
        const auto api = gateway();
        const auto outcome =
            start(*api, &APIManager::generateImageWithTogether, QStringLiteral("x"));
        QVERIFY(wait(outcome));
        QVERIFY(!outcome->result->isSuccess());
        QCOMPARE(outcome->result->error().domain, QStringLiteral("TemporaryImage"));
        QVERIFY2(outcome->result->error().localizedDescription.startsWith(
                     QStringLiteral("The generated image could not be stored: ")),
                 why(*outcome->result).constData());
        QVERIFY(QDir(elsewhere.path()).entryList(QDir::Files).isEmpty());
    }

    void falRunsTheSelectedApplication_data()
    {
        QTest::addColumn<QString>("model");
        QTest::newRow("default") << "fal-ai/flux-pro";
        QTest::newRow("with a path") << "fal-ai/flux/dev";
        QTest::newRow("in no catalogue row") << "acme/custom-model";
        QTest::newRow("DALL-E in other case") << "dall-e/x";
        QTest::newRow("Together in other case") << "Black-Forest-Labs/FLUX.1-schnell-free";
    }

    // The job goes through queued, two in-progress updates and completed. The first image's url is
    // the result, the prompt is submitted untrimmed, and every request, whether submit or poll,
    // carries the Key header with the fal key as set.
    void falRunsTheSelectedApplication()
    {
        QFETCH(QString, model);
        const auto job = imagefixtures::serveFalJob(
            *m_server, model,
            {imagefixtures::falStatus("IN_QUEUE"),
             imagefixtures::falStatus("IN_PROGRESS", "[{\"message\":\"loading\"}]"),
             imagefixtures::falStatus("IN_PROGRESS", "null"),
             imagefixtures::falStatus("COMPLETED", "[{\"message\":\"done\"}]")},
            Reply::json("{\"images\":[{\"url\":\"https://fal.media/files/a.png\",\"width\":1024,"
                        "\"content_type\":\"image/jpeg\"},{\"url\":\"https://fal.media/b.png\"}],"
                        "\"seed\":42,\"has_nsfw_concepts\":[false],\"prompt\":\"p\"}"));
        const auto api = gateway();
        api->setSelectedImageModel(model);
        const auto outcome =
            start(*api, &APIManager::generateImageWithFal, QStringLiteral(" a cat "));
        QCOMPARE(outcome->calls, 0); // delivered later, through the event loop
        QVERIFY(wait(outcome));
        QCOMPARE(outcome->calls, 1);
        QVERIFY2(outcome->result->isSuccess(), why(*outcome->result).constData());
        QCOMPARE(outcome->result->value(), QStringLiteral("https://fal.media/files/a.png"));

        const auto submits = m_server->requestsTo(job.submitPath);
        QCOMPARE(submits.size(), 1);
        QCOMPARE(json(submits[0].body), json("{\"prompt\":\" a cat \"}"));
        for (const auto &request : m_server->requests())
            QCOMPARE(request.header("Authorization"), QByteArray("Key fal-id:fal-secret"));
        // One line per in-progress update; waiting and completion print nothing.
        QCOMPARE(m_console, QStringList({QStringLiteral("[{\"message\":\"loading\"}]"),
                                         QStringLiteral("[]")}));
    }

    // Unlike an empty OpenAI key, a missing fal key stops the call synchronously with
    // missingAPIKey, and nothing is sent.
    void falWithoutKeyFailsAtOnce()
    {
        const auto api = gateway();
        api->falAIKey.clear();
        const auto outcome = start(*api, &APIManager::generateImageWithFal, QStringLiteral("x"));
        QCOMPARE(outcome->calls, 1);
        QVERIFY(APIError::is(outcome->result->error(), APIError::missingAPIKey));
        QCOMPARE(outcome->result->error().localizedDescription,
                 QStringLiteral("API key is missing. Please add it in Settings."));
        QTest::qWait(50);
        QVERIFY(m_server->requests().isEmpty());
    }

    void falResultWithoutImageUrl_data()
    {
        QTest::addColumn<QByteArray>("result");
        QTest::newRow("empty images") << QByteArray("{\"images\":[]}");
        QTest::newRow("url is a number") << QByteArray("{\"images\":[{\"url\":5}]}");
        QTest::newRow("no images") << QByteArray("{\"image\":{\"url\":\"https://x\"}}");
        QTest::newRow("images not a list") << QByteArray("{\"images\":{\"url\":\"https://x\"}}");
        QTest::newRow("first image not an object") << QByteArray("{\"images\":[\"https://x\"]}");
        QTest::newRow("top level is a list") << QByteArray("[{\"url\":\"https://x\"}]");
    }

    // Any result without a string url in its first images entry ends in the same error: domain
    // ImageGeneration, code 0, and not an APIError case.
    void falResultWithoutImageUrl()
    {
        QFETCH(QByteArray, result);
        imagefixtures::serveFalJob(*m_server, QStringLiteral("fal-ai/flux-pro"),
                                   {imagefixtures::falStatus("COMPLETED")}, Reply::json(result));
        const auto api = gateway();
        const auto outcome = start(*api, &APIManager::generateImageWithFal, QStringLiteral("x"));
        QVERIFY(wait(outcome));
        const Error &error = outcome->result->error();
        QCOMPARE(error.domain, QStringLiteral("ImageGeneration"));
        QCOMPARE(error.code, 0);
        QCOMPARE(error.localizedDescription, QStringLiteral("No image URL found in response"));
    }

    void falJobErrorsPassUnchanged_data()
    {
        QTest::addColumn<bool>("neverCompletes");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("never completes within the limit")
            << true << int(ImageJobClient::timedOut)
            << "The image was not ready within 0.3 seconds.";
        QTest::newRow("key refused") << false << int(ImageJobClient::serviceError)
                                     << "The image service answered with HTTP status 401: "
                                        "Invalid API key";
    }

    // Errors from the job client reach the caller unchanged, with domain, code and text from
    // ImageJobClient. The timeout text follows falTimeoutMs, so 300 ms reads as 0.3 seconds.
    void falJobErrorsPassUnchanged()
    {
        QFETCH(bool, neverCompletes);
        QFETCH(int, code);
        QFETCH(QString, text);
        const auto job = imagefixtures::serveFalJob(*m_server, QStringLiteral("fal-ai/flux-pro"),
                                                    {imagefixtures::falStatus("IN_PROGRESS")},
                                                    Reply::json("{}"));
        if (!neverCompletes)
            m_server->on("POST", job.submitPath,
                         Reply::json("{\"detail\":\"Invalid API key\"}", 401));
        const auto api = gateway();
        if (neverCompletes)
            api->falTimeoutMs = 300;
        const auto outcome = start(*api, &APIManager::generateImageWithFal, QStringLiteral("x"));
        QVERIFY(wait(outcome));
        QCOMPARE(outcome->result->error().domain, ImageJobClient::errorDomain);
        QCOMPARE(outcome->result->error().code, code);
        QCOMPARE(outcome->result->error().localizedDescription, text);
        QCOMPARE(outcome->calls, 1);
    }

    // Destroying the gateway while a fal job is polling and a DALL-E request is still unanswered
    // stops both. At most one more poll arrives in the next 150 ms, and neither completion runs.
    void deletingTheGatewayStopsItsRequests()
    {
        const auto job =
            imagefixtures::serveFalJob(*m_server, QStringLiteral("fal-ai/flux-pro"),
                                       {imagefixtures::falStatus("IN_QUEUE")}, Reply::json("{}"));
        m_server->on("POST", kImagesPath, Reply::silence());
        auto api = gateway();
        const auto fal = start(*api, &APIManager::generateImageWithFal, QStringLiteral("x"));
        const auto dalle = start(*api, &APIManager::generateImageWithDallE, QStringLiteral("x"));
        // Two polls must have happened first, which shows polling was live before the gateway is
        // destroyed.
        QTRY_VERIFY(*job.polls >= 2);
        api.reset();
        const int polls = *job.polls;
        QTest::qWait(150);
        QVERIFY(*job.polls <= polls + 1); // at most the poll already under way
        QCOMPARE(fal->calls, 0);
        QCOMPARE(dalle->calls, 0);
    }
};

QTEST_MAIN(ImageGenerationTest)
#include "tst_imagegeneration.moc"

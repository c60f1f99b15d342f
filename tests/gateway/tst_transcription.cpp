/*
 * Sends an audio file through APIManager::transcribeAudio to a FakeProviderServer. It checks the
 * exact multipart body, what each reply becomes, and which lines reach the console. start()
 * launches one transcription for a file written by writeAudio() and records the completion in a
 * shared Outcome, and wait() spins the event loop until it arrives. init() gives each test a fresh
 * server and empties m_console. Failures found before sending, such as an unreadable file or a
 * missing key, complete during the call itself and leave the server with no requests.
 */
#include "gateway/apimanager.h"
#include "platform/console.h"
#include "platform/serviceconfig.h"
#include "support/fakeproviderserver.h"
#include "support/testenv.h"

#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using Reply = FakeProviderServer::Reply;

namespace {

// Every handler and request check in these tests uses this one path.
const QByteArray kPath = "/v1/audio/transcriptions";

// Filled by the completion; calls shows whether it ran once, not at all, or more than once.
struct Outcome
{
    std::optional<TextResult> result;
    int calls = 0;
};

} // namespace

// Transcription: the multipart request byte for byte, the reply reader and the console lines.
class TranscriptionTest final : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeProviderServer> m_server;
    // Holds the audio files the tests write. The missing-file row relies on gone.m4a never being
    // written here.
    QTemporaryDir m_dir;
    QStringList m_console;
    console::Sink m_previousSink;

    // Audio bytes that would trip a careless body builder: line breaks, NUL, a fake boundary.
    static QByteArray audioBytes()
    {
        static const char head[] = "\x00\x00\x00\x20"
                                   "ftypM4A \r\n--boundary--\r\n";
        QByteArray bytes(head, sizeof(head) - 1);
        // All 256 byte values follow the head, so any byte the body builder altered or escaped
        // breaks the byte-for-byte comparison in requestBytes.
        for (int i = 0; i < 256; ++i)
            bytes.append(char(i));
        return bytes;
    }

    // Returns an empty QUrl when the file cannot be opened or fully written, and the test passes
    // that on to transcribeAudio as it is.
    QUrl writeAudio(const QString &name, const QByteArray &bytes)
    {
        QFile file(m_dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return {};
        return QUrl::fromLocalFile(file.fileName());
    }

    std::unique_ptr<APIManager> gateway()
    {
        auto api = std::make_unique<APIManager>();
        api->openAIKey = QStringLiteral("sk-openai");
        return api;
    }

    // The shared_ptr captured by the lambda keeps the Outcome alive for a completion that arrives
    // after start returns.
    static std::shared_ptr<Outcome> start(APIManager &api, const QUrl &file)
    {
        auto outcome = std::make_shared<Outcome>();
        api.transcribeAudio(file, [outcome](const TextResult &result) {
            outcome->result = result;
            ++outcome->calls;
        });
        return outcome;
    }

    static bool wait(const std::shared_ptr<Outcome> &outcome)
    {
        // However busy the machine: it ends when the outcome is in.
        QDeadlineTimer deadline(120000);
        while (!outcome->result && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return outcome->result.has_value();
    }

private slots:
    void initTestCase()
    {
        testenv::init();
        testenv::useInMemoryKeychain();
        QVERIFY(m_dir.isValid());
        // From here until cleanupTestCase, every console line goes to m_console.
        m_previousSink = console::setSink([this](const QString &line) { m_console.append(line); });
    }

    void cleanupTestCase() { console::setSink(m_previousSink); }

    void init()
    {
        m_server = std::make_unique<FakeProviderServer>();
        pointServicesAt(*m_server);
        m_console.clear();
    }

    // Two transcriptions of the same file must each send the model part, then the file part with
    // the audio bytes unchanged. Each request uses a fresh upper-case UUID boundary, and the part
    // is named audio.m4a whatever the file is called.
    void requestBytes()
    {
        m_server->on("POST", kPath, Reply::json("{\"text\":\"Hello there.\"}"));
        const QByteArray audio = audioBytes();
        const QUrl file = writeAudio(QStringLiteral("1718000000.123.m4a"), audio);
        const auto api = gateway();
        const auto first = start(*api, file);
        QVERIFY(wait(first));
        const auto second = start(*api, file);
        QVERIFY(wait(second));
        QCOMPARE(m_server->requests().size(), 2);

        static const QRegularExpression uuid(
            QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
        QList<QByteArray> boundaries;
        for (const auto &request : m_server->requests()) {
            QCOMPARE(request.method, QByteArray("POST"));
            QCOMPARE(request.path, kPath);
            QCOMPARE(request.header("Authorization"), QByteArray("Bearer sk-openai"));
            const QByteArray contentType = request.header("Content-Type");
            const QByteArray lead = "multipart/form-data; boundary=";
            QVERIFY2(contentType.startsWith(lead), contentType.constData());
            // The boundary is whatever follows the lead in the Content-Type header, and it must
            // appear unquoted.
            const QByteArray boundary = contentType.mid(lead.size());
            QVERIFY2(uuid.match(QString::fromLatin1(boundary)).hasMatch(), boundary.constData());
            boundaries.append(boundary);

            const QByteArray expected =
                "--" + boundary + "\r\n" +
                "Content-Disposition: form-data; name=\"model\"\r\n\r\n" + "whisper-1\r\n" + "--" +
                boundary + "\r\n" +
                "Content-Disposition: form-data; name=\"file\"; filename=\"audio.m4a\"\r\n" +
                "Content-Type: audio/m4a\r\n\r\n" + audio + "\r\n" + "--" + boundary + "--\r\n";
            QCOMPARE(request.body, expected);
        }
        QVERIFY(boundaries[0] != boundaries[1]);    // a new boundary for every request
        QVERIFY(QFile::exists(file.toLocalFile())); // neither moved nor deleted
    }

    // The transcript comes back exactly as sent, spaces and line breaks included. Anything other
    // than an object with a string text is invalidResponse, even a 400 error body, and an empty
    // body is noData. An apiError of 0 marks a row that must succeed.
    void replies_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("text");     // the transcript, when it succeeds
        QTest::addColumn<int>("apiError");     // the APIError case, when it fails with one
        QTest::addColumn<QString>("lastLine"); // the final console line
        QTest::newRow("text") << Reply::json("{\"text\":\"  Buy milk.\\nCall Sam. \"}")
                              << "  Buy milk.\nCall Sam. " << 0
                              << "Transcription received from API:   Buy milk.\nCall Sam. ";
        QTest::newRow("empty text")
            << Reply::json("{\"text\":\"\"}") << "" << 0 << "Transcription received from API: ";
        QTest::newRow("text beside other members")
            << Reply::json("{\"task\":\"transcribe\",\"text\":\"ok\",\"duration\":1.5}") << "ok"
            << 0 << "Transcription received from API: ok";
        QTest::newRow("text is a number")
            << Reply::json("{\"text\":42}") << QString() << int(APIError::invalidResponse)
            << "Invalid response format from API";
        QTest::newRow("empty object")
            << Reply::json("{}") << QString() << int(APIError::invalidResponse)
            << "Invalid response format from API";
        QTest::newRow("a list") << Reply::json("[{\"text\":\"x\"}]") << QString()
                                << int(APIError::invalidResponse)
                                << "Invalid response format from API";
        QTest::newRow("error reply")
            << Reply::json("{\"error\":{\"message\":\"Invalid file format.\"}}", 400) << QString()
            << int(APIError::invalidResponse) << "Invalid response format from API";
        QTest::newRow("no body") << Reply::text("") << QString() << int(APIError::noData)
                                 << "No data received from API";
    }

    void replies()
    {
        QFETCH(Reply, reply);
        QFETCH(QString, text);
        QFETCH(int, apiError);
        QFETCH(QString, lastLine);
        m_server->on("POST", kPath, reply);
        const auto api = gateway();
        const auto outcome = start(*api, writeAudio(QStringLiteral("a.m4a"), "audio"));
        QVERIFY(wait(outcome));
        QCOMPARE(outcome->calls, 1);
        if (apiError == 0) {
            QVERIFY(outcome->result->isSuccess());
            QCOMPARE(outcome->result->value(), text);
        } else {
            QVERIFY(APIError::is(outcome->result->error(), APIError::Case(apiError)));
        }
        // Every row prints exactly two lines: the send line, then one line for the result.
        QCOMPARE(m_console,
                 QStringList({QStringLiteral("Sending request to OpenAI API"), lastLine}));
    }

    // A body that is not JSON yields the parser's own error rather than an APIError case, whereas
    // the image path turns the same kind of reply into jsonParsingFailed. The error comes from
    // parsing, not from the 500 status.
    void bodyThatIsNotJSONKeepsTheParserError()
    {
        m_server->on("POST", kPath, Reply::text("Internal error", 500));
        const auto api = gateway();
        const auto outcome = start(*api, writeAudio(QStringLiteral("a.m4a"), "audio"));
        QVERIFY(wait(outcome));
        const Error &error = outcome->result->error();
        QVERIFY(!APIError::from(error));
        QCOMPARE(error.code, 3840);
        QCOMPARE(
            error.localizedDescription,
            QStringLiteral("The data couldn’t be read because it isn’t in the correct format."));
        QCOMPARE(m_console.size(), 2);
        QVERIFY2(m_console[1].startsWith(QStringLiteral(
                     "Failed to parse API response: Error Domain=NSCocoaErrorDomain Code=3840 ")),
                 qPrintable(m_console[1]));
    }

    // The refused port is set up as in the image tests, but here the transfer error reaches the
    // caller unchanged in kURLErrorDomain instead of becoming generalNetworkError.
    void unreachableHostGivesTheTransferError()
    {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        ServiceConfig config = ServiceConfig::current();
        config.openAIHost = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
        closed.close();
        ServiceConfig::setCurrent(config);
        const auto api = gateway();
        const auto outcome = start(*api, writeAudio(QStringLiteral("a.m4a"), "audio"));
        QVERIFY(wait(outcome));
        const Error &error = outcome->result->error();
        QVERIFY(!APIError::from(error)); // not one of the gateway's network cases
        QCOMPARE(error.domain, kURLErrorDomain);
        QCOMPARE(error.code, -1004);
        QCOMPARE(m_console.value(1),
                 QStringLiteral("API request failed: Error Domain=NSURLErrorDomain Code=-1004 "
                                "\"Could not connect to the server.\""));
    }

    // Failures of the transfer after a success status reach the caller as they are.
    void brokenSuccessfulReplyGivesTheTransferError_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("line");
        QTest::newRow("gzip that does not decompress")
            << Reply::undecodable("application/json")
            << "API request failed: Error Domain=NSURLErrorDomain Code=-1015 \"cannot decode raw "
               "data\"";
        // 100000 bytes of text are well over the 64 * 1024 = 65536 byte limit set below.
        QTest::newRow("over the size limit")
            << Reply::json("{\"text\":\"" + QByteArray(100000, 'a') + "\"}")
            << "API request failed: Error Domain=NSURLErrorDomain Code=-1103 \"The server's reply "
               "is too large to be read.\"";
    }

    void brokenSuccessfulReplyGivesTheTransferError()
    {
        QFETCH(Reply, reply);
        QFETCH(QString, line);
        m_server->on("POST", kPath, reply);
        const auto api = gateway();
        api->maxReplyBytes = 64 * 1024;
        const auto outcome = start(*api, writeAudio(QStringLiteral("a.m4a"), "audio"));
        QVERIFY(wait(outcome));
        QVERIFY(!outcome->result->isSuccess());
        QCOMPARE(outcome->result->error().domain, kURLErrorDomain);
        QCOMPARE(m_console.value(1), line);
    }

    void unreadableFileIsNeverSent_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<int>("code");
        QTest::newRow("missing file") << "missing" << 260;
        QTest::newRow("a folder") << "folder" << 256;
        QTest::newRow("not a file address") << "remote" << 262;
    }

    // A missing file, a folder and a non-file URL each fail synchronously with the read error's
    // code. Each prints a single console line and sends no request.
    void unreadableFileIsNeverSent()
    {
        QFETCH(QString, what);
        QFETCH(int, code);
        QUrl url;
        if (what == QLatin1String("missing"))
            url = QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("gone.m4a")));
        else if (what == QLatin1String("folder"))
            url = QUrl::fromLocalFile(m_dir.path());
        else
            url = QUrl(QStringLiteral("https://example.test/a.m4a"));
        const auto api = gateway();
        const auto outcome = start(*api, url);
        QCOMPARE(outcome->calls, 1); // at once, on the caller's turn
        const Error &error = outcome->result->error();
        QVERIFY(!APIError::from(error));
        QCOMPARE(error.code, code);
        // Only the read failure is printed; the send line never appears because nothing is sent.
        QCOMPARE(m_console.size(), 1);
        QVERIFY2(m_console[0].startsWith(
                     QStringLiteral(
                         "Failed to read audio file: Error Domain=NSCocoaErrorDomain Code=%1 \"")
                         .arg(code)),
                 qPrintable(m_console[0]));
        QTest::qWait(50);
        QVERIFY(m_server->requests().isEmpty());
    }

    // A missing key fails at once like an unreadable file, but unlike it prints nothing at all.
    void missingKeySendsAndPrintsNothing()
    {
        const auto api = gateway();
        api->openAIKey.clear();
        const auto outcome = start(*api, writeAudio(QStringLiteral("a.m4a"), "audio"));
        QCOMPARE(outcome->calls, 1);
        QVERIFY(APIError::is(outcome->result->error(), APIError::missingAPIKey));
        QTest::qWait(50);
        QVERIFY(m_server->requests().isEmpty());
        QVERIFY(m_console.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TranscriptionTest)
#include "tst_transcription.moc"

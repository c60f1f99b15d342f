/*
 * Tests the streaming chat client against a loopback fake server. Each test gets a fresh server
 * and network manager in init, installs a reply for a path, and starts streamChat through start,
 * which records every chunk and every finish into a shared Outcome. run then waits for the finish
 * and 50 ms more, so anything delivered late still shows. ThreadedServer moves the server to a
 * thread of its own for the backlog test, and decodesEvents calls decodeEvent directly, with no
 * network at all.
 */
#include "net/chatcompletionclient.h"
#include "support/chatfixtures.h"
#include "support/fakeproviderserver.h"
#include "support/testenv.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QtTest>

#include <atomic>
#include <functional>

#include <memory>

using namespace chatfixtures;
using Reply = FakeProviderServer::Reply;

// Registers Reply as a metatype so that QTest data columns can hold it and QFETCH can read it
// back.
Q_DECLARE_METATYPE(FakeProviderServer::Reply)

namespace {

// What one stream delivered: each chunk's first choice ("-" when it has no content, "[]" when it
// has no choices) and how it ended.
struct Outcome
{
    // One entry per chunk, from describe. A chunk that arrives after a finish is stored as "chunk
    // after finish", so any comparison with the expected list fails.
    QStringList chunks;
    // Each call as it came: the batch's chunks joined by "|", and "end" for the finish.
    QStringList calls;
    // Tests expect 1 after a normal end, and 0 when the context or the network manager went away
    // first; a second finish shows up as 2.
    int finishCalls = 0;
    // The error handed to the last finish; nullopt means success, or no finish yet.
    std::optional<Error> error;
};

// Picks the first choice only. A usage chunk with "choices":[] gives "[]", a delta with null or
// missing content gives "-", and a role event with empty content gives "".
QString describe(const ChatCompletionClient::Chunk &chunk)
{
    if (chunk.choices.isEmpty())
        return QStringLiteral("[]");
    return chunk.choices.first().content.value_or(QStringLiteral("-"));
}

// Flattens an error into one comparable string, e.g. domain ChatCompletionClient, code 2 and "Rate
// limit exceeded" give "ChatCompletionClient 2: Rate limit exceeded"; no error gives "success".
QString describe(const std::optional<Error> &error)
{
    if (!error)
        return QStringLiteral("success");
    return QStringLiteral("%1 %2: %3")
        .arg(error->domain)
        .arg(error->code)
        .arg(error->localizedDescription);
}

// The one-message conversation every request sends; sendsAStreamingRequest checks its JSON form.
const QList<ChatCompletionClient::Message> kHello{
    {ChatCompletionClient::Message::Role::user, QStringLiteral("Hello")}};

// A loopback server on a thread of its own, so it goes on writing while the test's thread is busy.
class ThreadedServer
{
public:
    // The server is created and set up on the new thread, so its sockets belong to that thread.
    // The blocking call makes setUp finish before the constructor returns, which is why capturing
    // by reference is allowed here.
    explicit ThreadedServer(const std::function<void(FakeProviderServer &)> &setUp)
    {
        // The thread must run before the blocking queued call is posted, or the call would wait
        // forever for an event loop that never starts.
        m_thread.start();
        m_context.moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            &m_context,
            [&] {
                m_server = new FakeProviderServer;
                setUp(*m_server);
            },
            Qt::BlockingQueuedConnection);
    }

    ~ThreadedServer()
    {
        // Deletes the server on the thread that created it, and blocks until that is done, before
        // the thread's loop is stopped.
        QMetaObject::invokeMethod(
            &m_context, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    // Called from the test's thread; m_server was set inside the blocking call, so it is visible
    // once the constructor has returned.
    QUrl url(const QByteArray &path) const { return m_server->url(QString::fromLatin1(path)); }

private:
    QThread m_thread;
    // Only anchors the queued calls to m_thread. Declared after m_thread, so it is destroyed
    // before the thread object is.
    QObject m_context;
    FakeProviderServer *m_server = nullptr;
};

} // namespace

// The streaming client against the loopback server: the request it sends, the stream shapes real
// services produce, and every way a stream can fail.
class ChatCompletionClientTest final : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeProviderServer> m_server;
    // Every request goes through this manager. deletedNetworkManagerEndsTheStream resets it while
    // a stream is running.
    std::unique_ptr<QNetworkAccessManager> m_network;

    // A client aimed at the loopback server's OpenAI-style path and models path;
    // keyWithLineBreakIsNeverSent passes keys of its own.
    ChatCompletionClient client(const QString &key = QStringLiteral("sk-test")) const
    {
        return ChatCompletionClient(key, m_server->url(QString::fromLatin1(kOpenAIPath)),
                                    m_server->url(QStringLiteral("/v1/models")));
    }

    // The Outcome is shared by both callbacks, so it outlives this call and the test can read it
    // later. Example: one read holding a, b and c gives chunks a, b, c and the call "a|b|c"; the
    // finish then adds "end".
    std::shared_ptr<Outcome> start(const ChatCompletionClient &c, QObject *context,
                                   int idleTimeoutMs = 5000,
                                   ChatCompletionClient::Limits limits = {})
    {
        auto outcome = std::make_shared<Outcome>();
        c.streamChat(
            *m_network, QStringLiteral("gpt-4o-mini"), kHello, context,
            [outcome](const QList<ChatCompletionClient::Chunk> &chunks) {
                QStringList batch;
                for (const auto &chunk : chunks) {
                    batch.append(describe(chunk));
                    // Only chunks before the first finish are recorded as themselves.
                    if (outcome->finishCalls == 0)
                        outcome->chunks.append(describe(chunk));
                    else
                        outcome->chunks.append(QStringLiteral("chunk after finish"));
                }
                outcome->calls.append(batch.join(QLatin1Char('|')));
            },
            [outcome](const std::optional<Error> &error) {
                ++outcome->finishCalls;
                outcome->error = error;
                outcome->calls.append(QStringLiteral("end"));
            },
            idleTimeoutMs, limits);
        return outcome;
    }

    // Installs reply on the OpenAI path, starts a stream with this test object as context, and
    // waits up to 10 s for the finish.
    std::shared_ptr<Outcome> run(const Reply &reply, int idleTimeoutMs = 5000,
                                 ChatCompletionClient::Limits limits = {})
    {
        m_server->on("POST", kOpenAIPath, reply);
        const auto outcome = start(client(), this, idleTimeoutMs, limits);
        // QTRY_VERIFY_WITH_TIMEOUT returns on failure with a plain return, which cannot compile in
        // a function that returns a value. The lambda takes that return, and the failure still
        // marks the test.
        [&] {
            QTRY_VERIFY_WITH_TIMEOUT(outcome->finishCalls > 0, 10000);
        }();
        // Nothing more may arrive after the end.
        QTest::qWait(50);
        return outcome;
    }

private slots:
    void initTestCase() { testenv::init(); }

    // A new server and manager per test, so handlers and recorded requests from earlier tests
    // never carry over.
    void init()
    {
        m_server = std::make_unique<FakeProviderServer>();
        m_network = std::make_unique<QNetworkAccessManager>();
    }

    void cleanup()
    {
        // The manager goes first, while the server it may still be talking to exists.
        m_network.reset();
        m_server.reset();
    }

    // Uses the OpenRouter path and key to check the one request sent: its method, path, headers
    // and body.
    void sendsAStreamingRequest()
    {
        m_server->on("POST", kOpenRouterPath, Reply::sse({doneEvent()}));
        const ChatCompletionClient openRouter(QStringLiteral("sk-or-v1-key"),
                                              m_server->url(QString::fromLatin1(kOpenRouterPath)),
                                              m_server->url(QStringLiteral("/api/v1/models")));
        const auto outcome = start(openRouter, this);
        QTRY_COMPARE(outcome->finishCalls, 1);

        QCOMPARE(m_server->requests().size(), 1);
        const auto &request = m_server->requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, kOpenRouterPath);
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer sk-or-v1-key"));
        // Compared as JSON, so key order and whitespace in the body do not matter; the body must
        // ask for a stream with usage included.
        const auto json = QJsonDocument::fromJson(R"({"model":"gpt-4o-mini",
            "messages":[{"role":"user","content":"Hello"}],
            "stream":true,"stream_options":{"include_usage":true}})");
        QCOMPARE(QJsonDocument::fromJson(request.body), json);
    }

    // Each row gives a server reply, the chunks expected through describe, and the end through
    // describe.
    void readsStreamShapes_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QStringList>("chunks");
        QTest::addColumn<QString>("end");

        // End strings shared by several rows below.
        const QString lost =
            QStringLiteral("NSURLErrorDomain -1005: The network connection was lost.");
        const QString unreadable =
            QStringLiteral("ChatCompletionClient 3: The server's reply could not be read.");
        const QStringList pieces{QStringLiteral("Hé"), QStringLiteral("llo 🟢"),
                                 QStringLiteral(" wörld")};
        // The chunks expected from recordedStream(pieces): an empty first one, then each piece,
        // then one without choices.
        const QStringList recorded{"", "Hé", "llo 🟢", " wörld", "[]"};
        const QByteArray stream = recordedStream(pieces);
        QTest::newRow("recorded") << Reply::sse({stream}) << recorded << "success";
        QTest::newRow("crlf") << Reply::sse({recordedStream(pieces, "\r\n")}) << recorded
                              << "success";
        QTest::newRow("cr") << Reply::sse({recordedStream(pieces, "\r")}) << recorded << "success";
        // The same stream, delivered in small pieces, must decode to the same chunks.
        QTest::newRow("7-byte reads") << Reply::sseInPieces(stream, 7, 1) << recorded << "success";
        QTest::newRow("crlf split between reads")
            << Reply::sseInPieces(recordedStream(pieces, "\r\n"), 5, 1) << recorded << "success";
        const QByteArray accented = contentEvent(QStringLiteral("é")) + doneEvent();
        // One byte into the encoded é, so the first write ends in the middle of a character and
        // the reader has to join bytes across reads.
        const qsizetype cut = accented.indexOf("\xC3\xA9") + 1;
        QTest::newRow("inside a character")
            << Reply::sse({accented.left(cut), accented.mid(cut)}, 5) << QStringList{"é"}
            << "success";
        // Chunk boundaries at 40 and 43 fall at arbitrary points inside events.
        QTest::newRow("chunked transfer")
            << chunkedStream({stream.left(40), stream.mid(40, 3), stream.mid(43)}) << recorded
            << "success";
        // Only "[DONE]" or a finish reason says the reply is whole; a body that ends before
        // either lost its connection, whatever it held.
        QTest::newRow("closed after two chunks")
            << Reply::sse({roleEvent(), contentEvent("a"), contentEvent("b")})
            << QStringList{"", "a", "b"} << lost;
        // A finish reason counts as a whole reply even without "[DONE]"; the usage chunk after it
        // still arrives, as "[]".
        QTest::newRow("closed after a finish reason")
            << Reply::sse(
                   {contentEvent("a"),
                    dataEvent(R"({"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})"),
                    usageEvent()})
            << QStringList{"a", "-", "[]"} << "success";
        // Keep-alives alone are events that never end the reply, so the result is a lost
        // connection, not an unreadable one.
        QTest::newRow("only keep-alives")
            << Reply::sse({"data:\n\n", ": ping\n\n"}) << QStringList{} << lost;
        // A body with no events at all is code 3, unreadable, in contrast to the keep-alive row
        // above.
        QTest::newRow("empty body") << Reply::sse({}) << QStringList{} << unreadable;
        QTest::newRow("text without events")
            << Reply::sse({"Service temporarily unavailable\n"}) << QStringList{} << unreadable;
        // An error object as the whole body is code 2, whatever content type it comes with or how
        // it is split over lines.
        QTest::newRow("error object without content type")
            << Reply::bytes(R"({"error":{"message":"Rate limit exceeded"}})", {}) << QStringList{}
            << "ChatCompletionClient 2: Rate limit exceeded";
        QTest::newRow("error object labelled as a stream")
            << Reply::sse({R"({"error":{"message":"Rate limit exceeded"}})"}) << QStringList{}
            << "ChatCompletionClient 2: Rate limit exceeded";
        QTest::newRow("error object on lines of its own")
            << Reply::sse({"{\n  \"error\": {\"message\": \"Rate limit exceeded\"}\n}\n"})
            << QStringList{} << "ChatCompletionClient 2: Rate limit exceeded";
        QTest::newRow("gzip that does not decompress")
            << Reply::undecodable("text/event-stream") << QStringList{}
            << "NSURLErrorDomain -1015: cannot decode raw data";
        // Content after "[DONE]" is never delivered.
        QTest::newRow("nothing after [DONE]")
            << Reply::sse({contentEvent("a"), doneEvent(), contentEvent("late")})
            << QStringList{"a"} << "success";
        QTest::newRow("null content and no delta")
            << Reply::sse({dataEvent(R"({"choices":[{"index":0,"delta":{"content":null}}]})"),
                           dataEvent(R"({"choices":[{"index":0,"finish_reason":"stop"}]})"),
                           doneEvent()})
            << QStringList{"-", "-"} << "success";

        // Chunks before an error event are kept, and those after it are dropped.
        QTest::newRow("error event")
            << Reply::sse({contentEvent("a"),
                           dataEvent(R"({"error":{"message":"Rate limit exceeded","code":429}})"),
                           contentEvent("b")})
            << QStringList{"a"} << "ChatCompletionClient 2: Rate limit exceeded";
        QTest::newRow("openrouter mid-stream error")
            << Reply::sse({contentEvent("a"),
                           dataEvent(R"({"error":{"code":502,"message":"Provider disconnected"},)"
                                     R"("choices":[{"index":0,"delta":{"content":""},)"
                                     R"("finish_reason":"error"}]})")})
            << QStringList{"a"} << "ChatCompletionClient 2: Provider disconnected";
        QTest::newRow("error event type")
            << Reply::sse({"event: error\ndata: {\"error\":{\"message\":\"Overloaded\"}}\n\n"})
            << QStringList{} << "ChatCompletionClient 2: Overloaded";
        QTest::newRow("malformed chunk")
            << Reply::sse({contentEvent("a"), dataEvent("{\"choices\":[")}) << QStringList{"a"}
            << "ChatCompletionClient 3: The server sent a reply chunk that could not be read.";

        // HTTP error statuses are code 1 and take their text from the body's error message when it
        // has one.
        QTest::newRow("401")
            << Reply::json(
                   R"({"error":{"message":"Invalid API key","type":"invalid_request_error"}})", 401)
            << QStringList{} << "ChatCompletionClient 1: Invalid API key";
        QTest::newRow("429") << Reply::json(R"({"error":{"message":"Rate limit reached"}})", 429)
                             << QStringList{} << "ChatCompletionClient 1: Rate limit reached";
        QTest::newRow("500 without a message")
            << Reply::text("upstream failure", 500) << QStringList{}
            << "ChatCompletionClient 1: The server responded with status code 500.";
        QTest::newRow("404 error string")
            << Reply::json(R"({"error":"No such model"})", 404) << QStringList{}
            << "ChatCompletionClient 1: No such model";
        // A 200 reply with a JSON error is code 2; a 200 reply that is not an event stream at all
        // is code 4.
        QTest::newRow("json instead of a stream")
            << Reply::json(R"({"error":{"message":"Stream not supported"}})") << QStringList{}
            << "ChatCompletionClient 2: Stream not supported";
        QTest::newRow("html instead of a stream")
            << Reply::text("<html></html>", 200, "text/html") << QStringList{}
            << "ChatCompletionClient 4: The server did not answer with an event stream.";

        QTest::newRow("dropped mid-stream")
            << chunkedStream({roleEvent(), contentEvent("a")}, false) << QStringList{"", "a"}
            << "NSURLErrorDomain -1005: The network connection was lost.";
        QTest::newRow("dropped before the body")
            << Reply::drop() << QStringList{}
            << "NSURLErrorDomain -1005: The network connection was lost.";
    }

    // Besides chunks and end, every shape must finish exactly once.
    void readsStreamShapes()
    {
        QFETCH(Reply, reply);
        QFETCH(QStringList, chunks);
        QFETCH(QString, end);
        const auto outcome = run(reply);
        QCOMPARE(outcome->chunks, chunks);
        QCOMPARE(outcome->finishCalls, 1);
        QCOMPARE(describe(outcome->error), end);
    }

    void silenceTimesOut()
    {
        // The stream sends "a" and then stays silent, so the 300 ms idle timeout ends it with
        // -1001.
        const auto outcome = run(stalledStream({contentEvent("a")}), 300);
        QCOMPARE(outcome->chunks, QStringList{"a"});
        QCOMPARE(describe(outcome->error),
                 QStringLiteral("NSURLErrorDomain -1001: The request timed out."));
    }

    // A line, an event or a reply past its limit stops the request; what came before it stays.
    void limitsStopTheStream_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QStringList>("chunks");
        QTest::addColumn<QString>("end");
        // The same pair is passed in limitsStopTheStream; the rows below are sized against 1000
        // and 4000.
        const ChatCompletionClient::Limits limits{1000, 4000};
        const QString eventTooLarge =
            QStringLiteral("NSURLErrorDomain -1103: The server's reply is too large to be read.");
        // A data line of 100000 bytes with no line end, sent in pieces, grows past the limit
        // without ever being complete.
        QTest::newRow("line without an end")
            << Reply::sseInPieces(contentEvent("a") + "data: " + QByteArray(100000, 'x'), 700)
            << QStringList{"a"} << eventTooLarge;
        // Each line is short, 6 + 50 + 1 = 57 bytes, but 200 of them make 11400 bytes in one event
        // that no blank line ever closes.
        QByteArray manyLines = "data: {\n";
        for (int i = 0; i < 200; ++i)
            manyLines += "data: " + QByteArray(50, ' ') + "\n";
        QTest::newRow("event of many lines")
            << Reply::sse({contentEvent("a"), manyLines}) << QStringList{"a"} << eventTooLarge;
        // Ten chunks of 500 characters then "[DONE]"; only the first four fit under the limits.
        QList<QByteArray> longReply;
        for (int i = 0; i < 10; ++i)
            longReply.append(contentEvent(QString(500, QLatin1Char('y'))));
        longReply.append(doneEvent());
        QStringList firstFour(4, QString(500, QLatin1Char('y')));
        QTest::newRow("reply") << Reply::sse(longReply, 1) << firstFour << eventTooLarge;
    }

    void limitsStopTheStream()
    {
        QFETCH(Reply, reply);
        QFETCH(QStringList, chunks);
        QFETCH(QString, end);
        const auto outcome = run(reply, 5000, {1000, 4000});
        QCOMPARE(outcome->chunks, chunks);
        QCOMPARE(describe(outcome->error), end);
        // After the limit stops the stream, the finish is the last call.
        QCOMPARE(outcome->calls.last(), QStringLiteral("end"));
    }

    // Everything read in one go reaches the receiver as one call, in order, the end last.
    void deliversWhatOneReadBringsAtOnce()
    {
        // Two writes: each becomes one receiver call, in order, and the finish comes after the
        // second.
        const auto outcome =
            run(Reply::sse({contentEvent("a") + contentEvent("b") + contentEvent("c"),
                            contentEvent("d") + contentEvent("e") + doneEvent()},
                           150));
        QCOMPARE(outcome->calls, (QStringList{"a|b|c", "d|e", "end"}));
    }

    // A fast stream costs the receiver a call per read, not one per chunk.
    void fastStreamComesInFewCalls()
    {
        QStringList pieces;
        QByteArray stream;
        // 5000 events in a single write: every chunk must arrive, in fewer than 100 calls.
        for (int i = 0; i < 5000; ++i) {
            pieces.append(QString::number(i));
            stream += contentEvent(pieces.last());
        }
        stream += doneEvent();
        const auto outcome = run(Reply::sse({stream}));
        QCOMPARE(outcome->chunks, pieces);
        QVERIFY2(outcome->calls.size() < 100, qPrintable(QString::number(outcome->calls.size())));
        QCOMPARE(outcome->calls.last(), QStringLiteral("end"));
    }

    void backlogIsReadOverSeveralTurns_data()
    {
        QTest::addColumn<QByteArray>("ending");
        QTest::addColumn<QStringList>("lastChunks");
        // Each row is the tail that follows the backlog and the chunks it adds; "[DONE]" adds
        // none.
        QTest::newRow("[DONE]") << doneEvent() << QStringList{};
        // The body's end then comes while most of it still waits to be read.
        QTest::newRow("finish reason, then the body ends")
            << dataEvent(R"({"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})")
            << QStringList{"-"};
    }

    // A server far ahead of the GUI thread: the megabyte that one read finds waiting is decoded a
    // slice per turn of the event loop, in order, the end after the last piece.
    void backlogIsReadOverSeveralTurns()
    {
        QFETCH(QByteArray, ending);
        QFETCH(QStringList, lastChunks);
        QStringList pieces;
        QByteArray stream;
        // Grows to at least 1 << 20 = 1048576 bytes of content events.
        while (stream.size() < (1 << 20)) {
            pieces.append(QStringLiteral("piece %1 ").arg(pieces.size()));
            stream += contentEvent(pieces.last());
        }
        stream += ending;
        pieces += lastChunks;

        // The server writes from a thread of its own while this one sleeps, so the whole stream
        // waits for the reader at once.
        std::atomic<bool> asked{false};
        // The handler captures stream and asked by reference; server is declared after both, so it
        // is destroyed before they are.
        ThreadedServer server([&](FakeProviderServer &s) {
            s.on("POST", kOpenAIPath, [&](const FakeProviderServer::Request &) {
                asked = true;
                return Reply::sse({stream});
            });
        });
        // An empty models URL; only the chat endpoint is used here.
        const ChatCompletionClient threaded(QStringLiteral("sk-test"), server.url(kOpenAIPath),
                                            QUrl());

        const auto outcome = start(threaded, this);
        QTRY_VERIFY(asked);
        // Blocks this thread for 500 ms without running its event loop, so the server writes
        // everything before the client reads any of it.
        QThread::msleep(500);
        QTRY_VERIFY_WITH_TIMEOUT(outcome->finishCalls > 0, 10000);
        QTest::qWait(50);

        QCOMPARE(outcome->chunks, pieces);
        QCOMPARE(describe(outcome->error), QStringLiteral("success"));
        QCOMPARE(outcome->finishCalls, 1);
        QCOMPARE(outcome->calls.last(), QStringLiteral("end"));
        // Read whole in one turn, it would have come as one call.
        QVERIFY2(outcome->calls.size() > 8, qPrintable(QString::number(outcome->calls.size())));
    }

    // A receiver that discards the context in the middle of a batch hears nothing more.
    void contextDestroyedDuringABatch()
    {
        m_server->on(
            "POST", kOpenAIPath,
            Reply::sse({contentEvent("a") + contentEvent("b"), contentEvent("c") + doneEvent()},
                       100));
        // Created with new, because the receiver deletes it from inside its first call.
        auto *context = new QObject;
        auto calls = std::make_shared<QStringList>();
        client().streamChat(
            *m_network, QStringLiteral("gpt-4o-mini"), kHello, context,
            [calls, context](const QList<ChatCompletionClient::Chunk> &chunks) {
                calls->append(QString::number(chunks.size()));
                // Deleted in the middle of the batch of two that the first write brings.
                delete context;
            },
            [calls](const std::optional<Error> &) { calls->append(QStringLiteral("end")); });
        // Exactly one call of two chunks. The second write and the finish never reach the
        // receiver, even after 400 ms.
        QTRY_COMPARE(*calls, QStringList{"2"});
        QTest::qWait(400);
        QCOMPARE(*calls, QStringList{"2"});
    }

    void unreachableServerFails()
    {
        const QUrl url = m_server->url(QString::fromLatin1(kOpenAIPath));
        // Once the server is gone, its port refuses connections, which gives -1004.
        m_server.reset(); // nobody listens on that port any more
        const ChatCompletionClient c(QStringLiteral("k"), url, QUrl());
        const auto outcome = start(c, this);
        QTRY_COMPARE(outcome->finishCalls, 1);
        QCOMPARE(describe(outcome->error),
                 QStringLiteral("NSURLErrorDomain -1004: Could not connect to the server."));
        // A new server, so m_server holds one again for the rest of the test.
        m_server = std::make_unique<FakeProviderServer>();
    }

    void keyWithLineBreakIsNeverSent_data()
    {
        // Keys holding LF, CRLF, CR or NUL, which would break the header line if they were sent.
        QTest::addColumn<QString>("key");
        QTest::newRow("lf") << "sk-a\nX-Injected: 1";
        QTest::newRow("crlf") << "sk-a\r\nX-Injected: 1";
        QTest::newRow("cr") << "sk-a\r";
        QTest::newRow("nul") << QStringLiteral("sk-a") + QChar(0) + "b";
    }

    void keyWithLineBreakIsNeverSent()
    {
        QFETCH(QString, key);
        m_server->on("POST", kOpenAIPath, Reply::sse({doneEvent()}));
        const auto outcome = start(client(key), this);
        // The refusal comes from a later turn of the event loop, never from inside streamChat.
        QCOMPARE(outcome->finishCalls, 0); // not before streamChat returns
        QTRY_COMPARE(outcome->finishCalls, 1);
        QVERIFY(outcome->error);
        QCOMPARE(outcome->error->domain, ChatCompletionClient::errorDomain);
        QCOMPARE(outcome->error->code, int(ChatCompletionClient::unsafeAPIKey));
        QTest::qWait(100);
        // Checks, after a wait, that no request ever reached the server.
        QVERIFY(m_server->requests().isEmpty());
    }

    // A context that goes away mid-stream hears nothing more, and the request stops.
    void destroyedContextHearsNothing()
    {
        // Three events written apart, so "a" arrives well before the rest.
        m_server->on("POST", kOpenAIPath,
                     Reply::sse({contentEvent("a"), contentEvent("b"), doneEvent()}, 200));
        auto context = std::make_unique<QObject>();
        const auto outcome = start(client(), context.get());
        QTRY_COMPARE(outcome->chunks, QStringList{"a"});
        // Destroying the context mid-stream silences both callbacks: no more chunks and no finish.
        context.reset();
        QTest::qWait(600);
        QCOMPARE(outcome->chunks, QStringList{"a"});
        QCOMPARE(outcome->finishCalls, 0);
    }

    // The network manager going away (with its gateway) ends the stream without a callback.
    void deletedNetworkManagerEndsTheStream()
    {
        m_server->on("POST", kOpenAIPath,
                     Reply::sse({contentEvent("a"), contentEvent("b"), doneEvent()}, 200));
        const auto outcome = start(client(), this);
        QTRY_COMPARE(outcome->chunks, QStringList{"a"});
        // Resetting the manager ends the stream; no chunks and no finish follow.
        m_network.reset();
        QTest::qWait(600);
        QCOMPARE(outcome->chunks, QStringList{"a"});
        QCOMPARE(outcome->finishCalls, 0);
    }

    // Expected strings: "chunk " plus each choice's content joined by "|", "done", "ignored", or
    // "failure" with code and description.
    void decodesEvents_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("expected");
        QTest::newRow("content") << "message"
                                 << R"({"choices":[{"index":0,"delta":{"content":"Hi"}}]})"
                                 << "chunk Hi";
        QTest::newRow("role with empty content")
            << "message"
            << R"({"choices":[{"delta":{"role":"assistant","content":""}}]})"
            << "chunk ";
        QTest::newRow("two choices")
            << "message"
            << R"({"choices":[{"index":0,"delta":{"content":"a"}},{"index":1,"delta":{"content":"b"}}]})"
            << "chunk a|b";
        QTest::newRow("usage") << "message"
                               << R"({"choices":[],"usage":{"total_tokens":3}})"
                               << "chunk ";
        QTest::newRow("no choices member") << "message"
                                           << R"({"id":"x"})"
                                           << "chunk ";
        // Content that is not a string is treated as absent and shows as "-".
        QTest::newRow("number content") << "message"
                                        << R"({"choices":[{"delta":{"content":5}}]})"
                                        << "chunk -";
        QTest::newRow("keep-alive") << "message"
                                    << ""
                                    << "ignored";
        QTest::newRow("blank") << "message"
                               << "  "
                               << "ignored";
        QTest::newRow("other type") << "ping"
                                    << "{}"
                                    << "ignored";
        QTest::newRow("done") << "message"
                              << "[DONE]"
                              << "done";
        QTest::newRow("error object") << "message"
                                      << R"({"error":{"message":"Bad"}})"
                                      << "failure 2 Bad";
        QTest::newRow("error string") << "message"
                                      << R"({"error":"Nope"})"
                                      << "failure 2 Nope";
        // An error without a message falls back to a fixed description.
        QTest::newRow("error without message")
            << "message"
            << R"({"error":{"code":500}})"
            << "failure 2 The service reported an error during the reply.";
        // A null error is no error at all; the event is read as an ordinary chunk.
        QTest::newRow("null error") << "message"
                                    << R"({"error":null,"choices":[]})"
                                    << "chunk ";
        QTest::newRow("error event text") << "error"
                                          << "overloaded"
                                          << "failure 2 overloaded";
        QTest::newRow("not json")
            << "message"
            << "hello"
            << "failure 3 The server sent a reply chunk that could not be read.";
        QTest::newRow("json array")
            << "message"
            << "[1]"
            << "failure 3 The server sent a reply chunk that could not be read.";
    }

    // Builds an SseEvent by hand and flattens what decodeEvent returns into one string; for a
    // failure it also checks the error's domain.
    void decodesEvents()
    {
        QFETCH(QString, type);
        QFETCH(QString, data);
        QFETCH(QString, expected);
        SseEvent event;
        event.type = type;
        event.data = data;
        const auto decoded = ChatCompletionClient::decodeEvent(event);
        QString got;
        switch (decoded.kind) {
        case ChatCompletionClient::StreamEvent::Kind::chunk: {
            QStringList contents;
            for (const auto &choice : decoded.chunk.choices)
                contents.append(choice.content.value_or(QStringLiteral("-")));
            got = QStringLiteral("chunk ") + contents.join(QLatin1Char('|'));
            break;
        }
        case ChatCompletionClient::StreamEvent::Kind::done:
            got = QStringLiteral("done");
            break;
        case ChatCompletionClient::StreamEvent::Kind::failure:
            QCOMPARE(decoded.error.domain, ChatCompletionClient::errorDomain);
            got = QStringLiteral("failure %1 %2")
                      .arg(decoded.error.code)
                      .arg(decoded.error.localizedDescription);
            break;
        case ChatCompletionClient::StreamEvent::Kind::ignored:
            got = QStringLiteral("ignored");
            break;
        }
        QCOMPARE(got, expected);
    }
};

// The client needs no widgets, so a core application is enough.
QTEST_GUILESS_MAIN(ChatCompletionClientTest)
#include "tst_chatcompletionclient.moc"

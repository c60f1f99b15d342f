/*
 * Checks the gateway's chat operations against a loopback provider server that the ChatTestCase
 * fixture starts; by default it answers with the pieces "Hello" and " wörld". Each test sets the
 * model and keys through gateway(), then sends or streams a prompt. Completions are collected into
 * a shared Outcome through recorder() and awaited with wait(). The test then compares describe()'s
 * text with an expected string and checks the requests the server recorded. Data-driven tests
 * replace the server's reply for a path with m_server->on before the request goes out.
 */
#include "gateway/apimanager.h"
#include "platform/serviceconfig.h"
#include "support/chatfixtures.h"
#include "support/chattestcase.h"
#include "support/fakeproviderserver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <memory>

using namespace chatfixtures;
using Reply = FakeProviderServer::Reply;

Q_DECLARE_METATYPE(FakeProviderServer::Reply)

namespace {

// What the callbacks delivered: streamed pieces in arrival order, how many times the completion
// ran, and the last result it got. It lives in a shared_ptr captured by the callbacks, so it
// outlives a gateway that a test deletes mid-request.
struct Outcome
{
    QStringList chunks;
    // Counted separately from result, so a test can tell one completion from a duplicate that
    // overwrote the first.
    int calls = 0;
    std::optional<TextResult> result;
};

// "ok: <text>" or the error's domain, code and text.
QString describe(const TextResult &result)
{
    if (result.isSuccess())
        return QStringLiteral("ok: ") + result.value();
    // A failure reads like "NSURLErrorDomain -1005: The network connection was lost.", which is
    // the form the stream rows below expect.
    return QStringLiteral("%1 %2: %3")
        .arg(result.error().domain)
        .arg(result.error().code)
        .arg(result.error().localizedDescription);
}

// The JSON reader's text for a body that is not JSON.
const QString kNotJson =
    QStringLiteral("The data couldn\u2019t be read because it isn\u2019t in the correct format.");

// Builds an expected text by boxing an APIError into a failed result and formatting it with
// describe. Expectations therefore pick up the error's domain, code and wording from the gateway's
// own types instead of hard-coding them.
QString apiError(APIError::Case c, const QString &description = {})
{
    return describe(TextResult::failure(APIError(c, description)));
}

// The completion copies the shared_ptr, so the Outcome stays alive for as long as the gateway
// holds the callback.
TextCompletion recorder(const std::shared_ptr<Outcome> &outcome)
{
    return [outcome](const TextResult &result) {
        // The count goes up on every call, and a later call overwrites result; wait() relies on
        // the count to catch a second call.
        ++outcome->calls;
        outcome->result = result;
    };
}

// Quotes and a line break must survive the JSON encoding.
const QString kPrompt = QStringLiteral("Hi \"there\"\n");

QJsonObject userMessage()
{
    return {{"role", "user"}, {"content", kPrompt}};
}

// The body a route should send. max_tokens is added only when positive, so the default 0 leaves it
// out. The OpenAI and OpenRouter rows use that default, and the Claude rows pass 1024.
QJsonObject expectedBody(const QString &model, const QJsonArray &messages, int maxTokens = 0)
{
    QJsonObject body{{"model", model}, {"messages", messages}};
    if (maxTokens > 0)
        body.insert("max_tokens", maxTokens);
    return body;
}

// The headers the gateway sets, in the order they went out.
QStringList ownHeaders(const FakeProviderServer::Request &request)
{
    // Header names are compared in lower case, so the match ignores the case they were sent in
    // while the output keeps it. Headers outside this list are dropped, so the comparison does not
    // depend on what the network layer adds.
    static const QList<QByteArray> names{"content-type", "authorization", "x-api-key",
                                         "anthropic-version"};
    QStringList out;
    for (const auto &[name, value] : request.headers)
        if (names.contains(name.toLower()))
            out.append(QString::fromUtf8(name + ": " + value));
    return out;
}

} // namespace

// The gateway's chat operations against the loopback server: routing, the request each route
// sends, the two reply readers and the streamed reply.
class ChatRequestsTest final : public ChatTestCase
{
    Q_OBJECT

public:
    // These two pieces make up the default reply, which is why successful rows expect "Hello
    // wörld".
    ChatRequestsTest() : ChatTestCase({QStringLiteral("Hello"), QStringLiteral(" wörld")}) {}

private:
    // Applies the model and keys to the configuration first and only then constructs the manager.
    // Each test therefore gets a fresh manager under the chosen settings.
    std::unique_ptr<APIManager> gateway(const QString &model, const QString &openAIKey = {},
                                        const QString &claudeKey = {})
    {
        useModel(model, openAIKey, claudeKey);
        return std::make_unique<APIManager>();
    }

    // Polls the event loop for up to 120 s until the first completion, then waits 20 ms more. The
    // count must still be 1, which catches a completion that runs twice.
    static void wait(const std::shared_ptr<Outcome> &outcome)
    {
        QTRY_VERIFY_WITH_TIMEOUT(outcome->calls > 0, 120000);
        QTest::qWait(20);
        QCOMPARE(outcome->calls, 1);
    }

private slots:
    // One row per model. The Claude key is fixed to "sk-ant" in the test, and the OpenRouter key
    // is the fixture's configured one. Only the OpenAI key varies between rows.
    void sendRoutesByModel_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("openAIKey");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QStringList>("headers");
        QTest::addColumn<QJsonObject>("body");

        const QStringList openRouterHeaders{"Content-Type: application/json",
                                            "Authorization: Bearer sk-or-v1-configured"};
        // A ":free" model goes to OpenRouter with a bearer token from the configured OpenRouter
        // key, even when there is no OpenAI key.
        QTest::newRow("free model, no OpenAI key")
            << "mistralai/mistral-7b-instruct:free"
            << "" << kOpenRouterPath << openRouterHeaders
            << expectedBody("mistralai/mistral-7b-instruct:free", {userMessage()});
        // The ":free" suffix decides the route even for a gpt-named model while an OpenAI key is
        // set.
        QTest::newRow("gpt and free") << "gpt-x:free"
                                      << "sk-openai" << kOpenRouterPath << openRouterHeaders
                                      << expectedBody("gpt-x:free", {userMessage()});
        // OpenAI routes put this system message before the user message. The OpenRouter rows above
        // and the Claude rows below do not.
        const QJsonObject system{{"role", "system"}, {"content", "You are a helpful assistant."}};
        for (const char *model : {"gpt-3.5-turbo-1106", "gpt-4-turbo", "gpt-4o-mini"})
            QTest::newRow(model) << model << "sk-openai" << kOpenAIPath
                                 << QStringList{"Content-Type: application/json",
                                                "Authorization: Bearer sk-openai"}
                                 << expectedBody(model, {system, userMessage()});
        // Claude rows send x-api-key and anthropic-version instead of Authorization, have no
        // system message, and carry max_tokens 1024.
        for (const char *model : {"claude-instant", "claude-3-5-sonnet-20240620",
                                  "claude-3-opus-20240229", "claude-3-haiku-20240307"})
            QTest::newRow(model) << model << "" << kAnthropicPath
                                 << QStringList{"Content-Type: application/json",
                                                "x-api-key: sk-ant",
                                                "anthropic-version: 2023-06-01"}
                                 << expectedBody(model, {userMessage()}, 1024);
    }

    void sendRoutesByModel()
    {
        QFETCH(QString, model);
        QFETCH(QString, openAIKey);
        QFETCH(QByteArray, path);
        QFETCH(QStringList, headers);
        QFETCH(QJsonObject, body);
        const auto api = gateway(model, openAIKey, QStringLiteral("sk-ant"));
        const auto outcome = std::make_shared<Outcome>();
        // The default reply serves every route, so any row that reaches the server succeeds with
        // the same text.
        api->sendMessage(kPrompt, recorder(outcome));
        QCOMPARE(outcome->calls, 0); // the answer comes later
        wait(outcome);
        QCOMPARE(describe(*outcome->result), QStringLiteral("ok: Hello wörld"));

        // Exactly one request is expected: no retry and no preflight.
        QCOMPARE(m_server->requests().size(), 1);
        const auto &request = m_server->requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, path);
        // The headers are compared as an ordered list, so a change in the order they are set in
        // fails this check.
        QCOMPARE(ownHeaders(request), headers);
        // The bodies are compared as parsed JSON objects, so key order and whitespace do not
        // matter. The quote and line break in kPrompt must still decode to the same string.
        QCOMPARE(QJsonDocument::fromJson(request.body).object(), body);
    }

    // Failures known before anything is sent come back before the call returns.
    void immediateFailures_data()
    {
        // The OpenRouter key is a column of its own because gateway() sets only the OpenAI and
        // Claude keys.
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("openAIKey");
        QTest::addColumn<QString>("claudeKey");
        QTest::addColumn<QString>("openRouterKey");
        QTest::addColumn<QString>("expected");
        const QString unsupported = apiError(APIError::unsupportedModel);
        const QString missing = apiError(APIError::missingAPIKey);
        const QString invalid = apiError(APIError::invalidRequestData);
        // Models are matched exactly against the catalogue. An unknown gpt name, a different
        // letter case, an empty string and a bare "claude-3" prefix are all unsupported, even with
        // every key present.
        QTest::newRow("gpt outside catalogue") << "gpt-5"
                                               << "k"
                                               << "k"
                                               << "or" << unsupported;
        QTest::newRow("wrong case") << "GPT-4o-mini"
                                    << "k"
                                    << "k"
                                    << "or" << unsupported;
        QTest::newRow("empty model") << ""
                                     << "k"
                                     << "k"
                                     << "or" << unsupported;
        QTest::newRow("claude prefix only") << "claude-3"
                                            << "k"
                                            << "k"
                                            << "or" << unsupported;
        // A catalogued model whose provider key is empty fails with missingAPIKey.
        QTest::newRow("OpenAI without key") << "gpt-4o-mini"
                                            << ""
                                            << "k"
                                            << "or" << missing;
        QTest::newRow("Claude without key") << "claude-3-haiku-20240307"
                                            << "k"
                                            << ""
                                            << "or" << missing;
        // Keys containing LF, CRLF or NUL are refused as invalidRequestData before anything is
        // sent.
        QTest::newRow("OpenAI key with LF") << "gpt-4o-mini"
                                            << "sk\nX-Evil: 1"
                                            << ""
                                            << "or" << invalid;
        QTest::newRow("Claude key with CRLF") << "claude-instant"
                                              << ""
                                              << "sk\r\nX-Evil: 1"
                                              << "or" << invalid;
        // QChar(0) is appended after the literal so that the NUL really ends up inside the key.
        QTest::newRow("OpenRouter key with NUL")
            << "a:free"
            << ""
            << "" << QStringLiteral("or") + QChar(0) << invalid;
    }

    void immediateFailures()
    {
        QFETCH(QString, model);
        QFETCH(QString, openAIKey);
        QFETCH(QString, claudeKey);
        QFETCH(QString, openRouterKey);
        QFETCH(QString, expected);
        // The OpenRouter key is written into the current ServiceConfig before the gateway is
        // built.
        ServiceConfig config = ServiceConfig::current();
        config.openRouterKey = openRouterKey;
        ServiceConfig::setCurrent(config);
        const auto api = gateway(model, openAIKey, claudeKey);
        const auto outcome = std::make_shared<Outcome>();
        api->sendMessage(QStringLiteral("Hi"), recorder(outcome));
        // The completion has already run once by the time sendMessage returns.
        QCOMPARE(outcome->calls, 1);
        QCOMPARE(describe(*outcome->result), expected);
        // The 100 ms pause gives a late second completion or a stray request time to show up
        // before the final checks.
        QTest::qWait(100);
        QCOMPARE(outcome->calls, 1);
        QVERIFY(m_server->requests().isEmpty());
    }

    // Each row gives a model, the server's reply, and the text the reader is expected to turn it
    // into.
    void readersTurnRepliesIntoResults_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("expected");
        const QString gpt = QStringLiteral("gpt-4o-mini");
        const QString claude = QStringLiteral("claude-3-haiku-20240307");
        const QString invalid = apiError(APIError::invalidResponse);

        QTest::newRow("openai reply")
            << gpt << Reply::json(openAIReply("Hi\n**there**")) << "ok: Hi\n**there**";
        QTest::newRow("openai empty content") << gpt << Reply::json(openAIReply("")) << "ok: ";
        QTest::newRow("claude reply") << claude << Reply::json(claudeReply(" Hi ")) << "ok:  Hi ";
        // When the reply holds several text blocks, only the first block's text is returned.
        QTest::newRow("claude first block")
            << claude
            << Reply::json(
                   R"({"content":[{"type":"text","text":"one"},{"type":"text","text":"two"}]})")
            << "ok: one";
        // An error object, even with status 401, comes back as invalidResponse. The provider's
        // message does not reach the caller.
        QTest::newRow("openai 401 error object")
            << gpt << Reply::json(R"({"error":{"message":"Incorrect API key provided"}})", 401)
            << invalid;
        QTest::newRow("claude 401 error object")
            << claude
            << Reply::json(R"({"type":"error","error":{"type":"authentication_error"}})", 401)
            << invalid;
        // Any departure from the expected OpenAI shape is invalidResponse. This covers an empty or
        // non-list choices, a non-object entry anywhere in choices, a missing message and a null
        // content.
        QTest::newRow("no choices") << gpt << Reply::json(R"({"choices":[]})") << invalid;
        QTest::newRow("choices not a list") << gpt << Reply::json(R"({"choices":{}})") << invalid;
        QTest::newRow("choice not an object")
            << gpt << Reply::json(R"({"choices":[1]})") << invalid;
        QTest::newRow("choices not all objects")
            << gpt << Reply::json(R"({"choices":[{"message":{"content":"x"}},1]})") << invalid;
        QTest::newRow("claude blocks not all objects")
            << claude << Reply::json(R"({"content":[{"type":"text","text":"x"},"y"]})") << invalid;
        QTest::newRow("no message")
            << gpt << Reply::json(R"({"choices":[{"text":"x"}]})") << invalid;
        QTest::newRow("null content")
            << gpt << Reply::json(R"({"choices":[{"message":{"content":null}}]})") << invalid;
        QTest::newRow("array at top") << gpt << Reply::json("[]") << invalid;
        // Each reader accepts only its own provider's shape, so a well-formed reply in the other
        // provider's shape is rejected.
        QTest::newRow("claude shape on openai") << gpt << Reply::json(claudeReply("x")) << invalid;
        QTest::newRow("openai shape on claude")
            << claude << Reply::json(openAIReply("x")) << invalid;
        // Claude needs a first content block whose text is a string. An empty list or a number
        // fails, whatever the block's type.
        QTest::newRow("claude empty content")
            << claude << Reply::json(R"({"content":[]})") << invalid;
        QTest::newRow("claude text not a string")
            << claude << Reply::json(R"({"content":[{"type":"tool_use","text":3}]})") << invalid;

        // A body that is not JSON fails with jsonParsingFailed and the JSON reader's text,
        // whatever the status.
        QTest::newRow("html 502") << gpt << Reply::text("<html>Bad gateway</html>", 502)
                                  << apiError(APIError::jsonParsingFailed, kNotJson);
        // An empty body fails with noData even under status 200.
        QTest::newRow("empty body") << claude << Reply::text("", 200) << apiError(APIError::noData);
        QTest::newRow("truncated json") << gpt << Reply::json(R"({"choices":[)")
                                        << apiError(APIError::jsonParsingFailed, kNotJson);

        // A transfer cut off partway through the body fails with connectionLost, not with a parse
        // error.
        QTest::newRow("connection lost")
            << gpt << Reply::drop(R"({"choices":)") << apiError(APIError::connectionLost);
        // A success status does not make a failed transfer an answer.
        QTest::newRow("gzip that does not decompress")
            << claude << Reply::undecodable("application/json")
            << apiError(APIError::generalNetworkError, "cannot decode raw data");
        // 100000 characters of reply exceed the 65536-byte maxReplyBytes set in the test. The
        // failure is a general network error with its own text.
        QTest::newRow("over the size limit")
            << gpt << Reply::json(openAIReply(QString(100000, QLatin1Char('a'))))
            << apiError(APIError::generalNetworkError,
                        "The server's reply is too large to be read.");
        // A server that never answers times out. The test cuts requestTimeoutMs to 300 for this
        // row only.
        QTest::newRow("timed out")
            << claude << Reply::silence() << apiError(APIError::requestTimedOut);
    }

    void readersTurnRepliesIntoResults()
    {
        QFETCH(QString, model);
        QFETCH(Reply, reply);
        QFETCH(QString, expected);
        // The reply is registered on both provider paths, so the row's model alone decides which
        // reader handles it.
        m_server->on("POST", kOpenAIPath, reply);
        m_server->on("POST", kAnthropicPath, reply);
        const auto api = gateway(model, QStringLiteral("sk-openai"), QStringLiteral("sk-ant"));
        // Only the timeout row gets the short timeout, so slower successful replies in other rows
        // are not cut off.
        if (expected == apiError(APIError::requestTimedOut))
            api->requestTimeoutMs = 300;
        // 64 * 1024 is 65536 bytes: above every other row's reply and below the 100000-character
        // one.
        api->maxReplyBytes = 64 * 1024;
        const auto outcome = std::make_shared<Outcome>();
        api->sendMessage(QStringLiteral("Hi"), recorder(outcome));
        wait(outcome);
        QCOMPARE(describe(*outcome->result), expected);
    }

    void unreachableServiceIsANetworkError()
    {
        const QString host = m_server->baseUrl();
        // Destroying the server closes its port, so the connection is refused. The result is a
        // general network error with the connection text.
        m_server.reset(); // nothing listens there now
        const auto api = gateway(QStringLiteral("gpt-4o-mini"), QStringLiteral("sk-openai"));
        const auto outcome = std::make_shared<Outcome>();
        api->sendMessage(QStringLiteral("Hi"), recorder(outcome));
        wait(outcome);
        QCOMPARE(describe(*outcome->result),
                 apiError(APIError::generalNetworkError, "Could not connect to the server."));
    }

    // A finished transfer without a body cannot come from the network layer; the reader still
    // has an answer for it.
    void missingBodyIsNoData()
    {
        // Calls both readers directly with a response that has no body and status 200.
        const auto api = gateway(QStringLiteral("gpt-4o-mini"));
        for (const bool claude : {false, true}) {
            const auto outcome = std::make_shared<Outcome>();
            const http::Response response{std::nullopt, 200, std::nullopt};
            if (claude)
                api->handleClaudeResponse(response, recorder(outcome));
            else
                api->handleOpenAIResponse(response, recorder(outcome));
            // The readers call back synchronously and exactly once.
            QCOMPARE(outcome->calls, 1);
            QCOMPARE(describe(*outcome->result), apiError(APIError::noData));
        }
    }

    // Streaming goes through the client for OpenAI and OpenRouter routes. "gpt-5", which
    // sendMessage refuses as unsupported, still streams to the OpenAI path.
    void streamsThroughTheClient_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("authorization");
        QTest::newRow("openai") << "gpt-4o-mini" << kOpenAIPath << QByteArray("Bearer sk-openai");
        QTest::newRow("gpt outside catalogue")
            << "gpt-5" << kOpenAIPath << QByteArray("Bearer sk-openai");
        QTest::newRow("free") << "google/gemma-2-9b-it:free" << kOpenRouterPath
                              << QByteArray("Bearer sk-or-v1-configured");
    }

    void streamsThroughTheClient()
    {
        QFETCH(QString, model);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, authorization);
        const auto api = gateway(model, QStringLiteral("sk-openai"));
        const auto outcome = std::make_shared<Outcome>();
        api->streamMessage(
            QStringLiteral("Hi"),
            [outcome](const QString &piece) { outcome->chunks.append(piece); }, recorder(outcome));
        wait(outcome);
        // The whole stream arrives in one read, so its pieces reach the caller as one.
        QCOMPARE(outcome->chunks, (QStringList{"Hello wörld"}));
        QCOMPARE(describe(*outcome->result), QStringLiteral("ok: Hello wörld"));

        QCOMPARE(m_server->requests().size(), 1);
        const auto &request = m_server->requests().first();
        QCOMPARE(request.path, path);
        QCOMPARE(request.header("Authorization"), authorization);
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        QCOMPARE(body.value("model").toString(), model);
        // QJsonObject keeps its keys sorted, so content comes before role. The streamed request
        // carries only the user message, with no system message.
        QCOMPARE(QJsonDocument(body.value("messages").toArray()).toJson(QJsonDocument::Compact),
                 QByteArray(R"([{"content":"Hi","role":"user"}])"));
        // The streamed request asks for a stream by setting "stream" to true.
        QVERIFY(body.value("stream").toBool());
    }

    // A Claude model has no streaming client. llmChat stays null and the stream fails with
    // unsupportedModel before the call returns, without any request.
    void streamWithoutClientIsUnsupported()
    {
        const auto api = gateway(QStringLiteral("claude-3-opus-20240229"), QStringLiteral("k"),
                                 QStringLiteral("k"));
        QVERIFY(!api->llmChat);
        const auto outcome = std::make_shared<Outcome>();
        api->streamMessage(
            QStringLiteral("Hi"),
            [outcome](const QString &piece) { outcome->chunks.append(piece); }, recorder(outcome));
        QCOMPARE(outcome->calls, 1);
        QCOMPARE(describe(*outcome->result), apiError(APIError::unsupportedModel));
        QTest::qWait(100);
        QVERIFY(m_server->requests().isEmpty());
    }

    void streamOutcomes_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QStringList>("chunks");
        QTest::addColumn<QString>("expected");
        // A stream with no content deltas succeeds with empty text and delivers no pieces.
        QTest::newRow("no content at all")
            << Reply::sse({dataEvent(R"({"choices":[{"delta":{"role":"assistant"}}]})"),
                           usageEvent(), doneEvent()})
            << QStringList{} << "ok: ";
        // Only the first choice's delta is used; the second choice's "b" is dropped.
        QTest::newRow("only the first choice")
            << Reply::sse({dataEvent(R"({"choices":[{"index":0,"delta":{"content":"a"}},)"
                                     R"({"index":1,"delta":{"content":"b"}}]})"),
                           doneEvent()})
            << QStringList{"a"} << "ok: a";
        // The client's own errors reach the caller unchanged, not as gateway errors.
        QTest::newRow("401") << Reply::json(R"({"error":{"message":"Invalid API key"}})", 401)
                             << QStringList{} << "ChatCompletionClient 1: Invalid API key";
        // A piece delivered before an error event stays delivered, and the error then ends the
        // stream.
        QTest::newRow("error after a piece")
            << Reply::sse({contentEvent("Par"), dataEvent(R"({"error":{"message":"Overloaded"}})")})
            << QStringList{"Par"} << "ChatCompletionClient 2: Overloaded";
        // A stream is complete only with "[DONE]" or after a finish reason.
        QTest::newRow("closed before the end")
            << Reply::sse({contentEvent("Par"), contentEvent("tial")}, 20)
            << QStringList{"Par", "tial"}
            << "NSURLErrorDomain -1005: The network connection was lost.";
        // The connection closes without "[DONE]", but a finish reason has already arrived, so the
        // stream counts as complete.
        QTest::newRow("closed after a finish reason")
            << Reply::sse({contentEvent("Done"),
                           dataEvent(R"({"choices":[{"delta":{},"finish_reason":"stop"}]})")},
                          20)
            << QStringList{"Done"} << "ok: Done";
        // An error body still fails in the client's domain when no content type is given.
        QTest::newRow("error object without content type")
            << Reply::bytes(R"({"error":{"message":"Rate limit exceeded"}})", {}) << QStringList{}
            << "ChatCompletionClient 2: Rate limit exceeded";
        QTest::newRow("gzip that does not decompress")
            << Reply::undecodable("text/event-stream") << QStringList{}
            << "NSURLErrorDomain -1015: cannot decode raw data";
        // With streamLimits.maxReplyBytes at 10000, the first 3000-character piece is delivered
        // before the limit fails the stream.
        QTest::newRow("reply over the size limit")
            << Reply::sse({contentEvent(QString(3000, QLatin1Char('a'))),
                           contentEvent(QString(3000, QLatin1Char('b'))), doneEvent()},
                          20)
            << QStringList{QString(3000, QLatin1Char('a'))}
            << "NSURLErrorDomain -1103: The server's reply is too large to be read.";
        // The piece sent before the connection breaks is delivered, and the end is reported as a
        // lost connection.
        QTest::newRow("dropped") << chunkedStream({contentEvent("Par")}, false)
                                 << QStringList{"Par"}
                                 << "NSURLErrorDomain -1005: The network connection was lost.";
        // The piece arrives, then the server goes quiet until the shortened timeout fires.
        QTest::newRow("silence") << stalledStream({contentEvent("Par")}) << QStringList{"Par"}
                                 << "NSURLErrorDomain -1001: The request timed out.";
    }

    void streamOutcomes()
    {
        QFETCH(Reply, reply);
        QFETCH(QStringList, chunks);
        QFETCH(QString, expected);
        m_server->on("POST", kOpenAIPath, reply);
        const auto api = gateway(QStringLiteral("gpt-4o-mini"), QStringLiteral("sk-openai"));
        // Rows expecting a timeout, marked by "-1001:" in the expected text, get a 300 ms timeout
        // so they finish quickly.
        if (expected.contains(QLatin1String("-1001:")))
            api->requestTimeoutMs = 300;
        // Streams have a byte limit of their own, separate from the one-shot maxReplyBytes.
        api->streamLimits.maxReplyBytes = 10000;
        const auto outcome = std::make_shared<Outcome>();
        api->streamMessage(
            QStringLiteral("Hi"),
            [outcome](const QString &piece) { outcome->chunks.append(piece); }, recorder(outcome));
        wait(outcome);
        QCOMPARE(outcome->chunks, chunks);
        QCOMPARE(describe(*outcome->result), expected);
    }

    // What one read brings reaches the caller as one piece: in order, the end after the last.
    void streamedPiecesComeInBatches()
    {
        // Two groups of events. The first group's two contents arrive joined as "One two ", and
        // the second group's content arrives as "three" before the end.
        m_server->on("POST", kOpenAIPath,
                     Reply::sse({roleEvent() + contentEvent("One ") + contentEvent("two "),
                                 contentEvent("three") + usageEvent() + doneEvent()},
                                150));
        const auto api = gateway(QStringLiteral("gpt-4o-mini"), QStringLiteral("sk-openai"));
        auto log = std::make_shared<QStringList>();
        const auto outcome = std::make_shared<Outcome>();
        api->streamMessage(
            QStringLiteral("Hi"), [log](const QString &piece) { log->append(piece); },
            [log, outcome](const TextResult &result) {
                log->append(QStringLiteral("end"));
                recorder(outcome)(result);
            });
        wait(outcome);
        // The extra 50 ms would catch a piece delivered after the end.
        QTest::qWait(50);
        QCOMPARE(*log, (QStringList{"One two ", "three", "end"}));
        QCOMPARE(describe(*outcome->result), QStringLiteral("ok: One two three"));
    }

    // A gateway discarded by the screen while it takes a piece stops at once, and nothing more
    // arrives.
    void gatewayDeletedWhileTakingAPiece()
    {
        m_server->on("POST", kOpenAIPath,
                     Reply::sse({contentEvent("a"), contentEvent("b"), doneEvent()}, 100));
        // The manager is released to a raw pointer so the piece callback can delete it. The
        // callback captures that pointer by reference in order to null it.
        auto *api = gateway(QStringLiteral("gpt-4o-mini"), QStringLiteral("sk-openai")).release();
        auto log = std::make_shared<QStringList>();
        api->streamMessage(
            QStringLiteral("Hi"),
            [log, &api](const QString &piece) {
                log->append(piece);
                // The gateway is deleted from inside its own piece callback. Neither the "b" piece
                // nor the completion may follow.
                delete api;
                api = nullptr;
            },
            [log](const TextResult &) { log->append(QStringLiteral("end")); });
        QTRY_COMPARE(*log, QStringList{"a"});
        // 400 ms is long enough for the remaining events to arrive if the stream had not stopped.
        QTest::qWait(400);
        QCOMPARE(*log, QStringList{"a"});
        // A null pointer confirms the callback really ran the delete.
        QVERIFY(!api);
    }

    // Requests carry keys: a redirect is followed within the service's own origin only, whether
    // the reply is streamed or whole, and a refused redirect is a clear failure.
    void redirectsStayWithinTheOrigin_data()
    {
        QTest::addColumn<bool>("stream");
        QTest::addColumn<bool>("sameOrigin");
        QTest::newRow("one-shot, same origin") << false << true;
        QTest::newRow("one-shot, other origin") << false << false;
        QTest::newRow("stream, same origin") << true << true;
        QTest::newRow("stream, other origin") << true << false;
    }

    void redirectsStayWithinTheOrigin()
    {
        QFETCH(bool, stream);
        QFETCH(bool, sameOrigin);
        // A second server on another origin stands for the redirect target that must not be
        // reached. It is set up to answer "moved".
        FakeProviderServer elsewhere;
        serveChat(elsewhere, {QStringLiteral("moved")});
        const QByteArray movedPath = "/v1/moved";
        m_server->on("POST", movedPath,
                     stream ? Reply::sse({recordedStream({QStringLiteral("moved")})})
                            : Reply::json(openAIReply(QStringLiteral("moved"))));
        // A 307 keeps the POST and its body. Its Location points either to movedPath on the same
        // server or to the OpenAI path on the other server.
        Reply redirect = Reply::text("", 307);
        redirect.headers.append(
            {"Location", (sameOrigin ? m_server->url(QString::fromLatin1(movedPath))
                                     : elsewhere.url(QString::fromLatin1(kOpenAIPath)))
                             .toEncoded()});
        m_server->on("POST", kOpenAIPath, redirect);

        const auto api = gateway(QStringLiteral("gpt-4o-mini"), QStringLiteral("sk-openai"));
        const auto outcome = std::make_shared<Outcome>();
        if (stream)
            api->streamMessage(QStringLiteral("Hi"), {}, recorder(outcome));
        else
            api->sendMessage(QStringLiteral("Hi"), recorder(outcome));
        wait(outcome);
        QTest::qWait(50);
        // The other server never receives a request, so the key is not sent to another origin in
        // any row.
        QVERIFY(elsewhere.requests().isEmpty());
        if (sameOrigin) {
            QCOMPARE(describe(*outcome->result), QStringLiteral("ok: moved"));
            // The followed same-origin redirect still carries the bearer key.
            QCOMPARE(m_server->requestsTo(movedPath).value(0).header("Authorization"),
                     QByteArray("Bearer sk-openai"));
            return;
        }
        QVERIFY(!outcome->result->isSuccess());
        const QString text = QStringLiteral(
            "The server redirected the request to another server; the request was stopped.");
        // A refused redirect gives the same text on both paths: in the network domain with code
        // -1022 for a stream, or as a general network error for a one-shot request.
        if (stream)
            QCOMPARE(describe(*outcome->result), "NSURLErrorDomain -1022: " + text);
        else
            QCOMPARE(describe(*outcome->result), apiError(APIError::generalNetworkError, text));
    }

    void streamKeyWithLineBreakFails()
    {
        // A CR LF in the OpenAI key makes the stream fail in the client's error domain. The test
        // waits for the completion, and no request may reach the server.
        const auto api = gateway(QStringLiteral("gpt-4o-mini"), QStringLiteral("sk\r\nX-Evil: 1"));
        const auto outcome = std::make_shared<Outcome>();
        api->streamMessage(QStringLiteral("Hi"), {}, recorder(outcome));
        wait(outcome);
        QVERIFY(!outcome->result->isSuccess());
        QCOMPARE(outcome->result->error().domain, ChatCompletionClient::errorDomain);
        QVERIFY(m_server->requests().isEmpty());
    }

    // Deleting the gateway mid-stream aborts the request; no callback runs afterwards.
    void deletedGatewayStopsTheStream()
    {
        m_server->on("POST", kOpenAIPath,
                     Reply::sse({contentEvent("a"), contentEvent("b"), doneEvent()}, 200));
        auto api = gateway(QStringLiteral("gpt-4o-mini"), QStringLiteral("sk-openai"));
        const auto outcome = std::make_shared<Outcome>();
        api->streamMessage(
            QStringLiteral("Hi"),
            [outcome](const QString &piece) { outcome->chunks.append(piece); }, recorder(outcome));
        // The test waits for the first piece, then destroys the gateway while the stream is still
        // open.
        QTRY_COMPARE(outcome->chunks, QStringList{"a"});
        api.reset();
        // 600 ms covers the rest of the stream: no second piece and no completion may arrive.
        QTest::qWait(600);
        QCOMPARE(outcome->chunks, QStringList{"a"});
        QCOMPARE(outcome->calls, 0);
    }

    void deletedGatewayDropsTheOneShotReply()
    {
        // The server stays silent and the timeout is 200 ms. The gateway is destroyed once the
        // request has arrived, and the 500 ms wait outlasts the timeout without any completion
        // running.
        m_server->on("POST", kOpenAIPath, Reply::silence());
        auto api = gateway(QStringLiteral("gpt-4o-mini"), QStringLiteral("sk-openai"));
        api->requestTimeoutMs = 200;
        const auto outcome = std::make_shared<Outcome>();
        api->sendMessage(QStringLiteral("Hi"), recorder(outcome));
        QVERIFY(m_server->waitForRequests(1));
        api.reset();
        QTest::qWait(500);
        QCOMPARE(outcome->calls, 0);
    }
};

QTEST_GUILESS_MAIN(ChatRequestsTest)
#include "tst_chatrequests.moc"

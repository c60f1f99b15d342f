/*
 * Builds the bytes the fake provider sends to chat tests and registers them on its routes. chunk
 * and choice assemble OpenAI-style streaming chunks, compact serialises them, and dataEvent frames
 * each as one server-sent event. recordedStream and slowStream put those events in the provider's
 * order. chunkedStream and stalledStream decide how the transport ends, by a final chunk, a cut or
 * a hang. serveChat routes the three chat paths to these replies, and startChatServer also points
 * every service host at the server and configures an OpenRouter key.
 */
#include "chatfixtures.h"

#include "platform/serviceconfig.h"
#include "privacy/piialertview.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QtTest>

namespace chatfixtures {

namespace {
QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonObject chunk(const QJsonArray &choices)
{
    // Every chunk carries the same id, timestamp and model; only the choices differ, so tests can
    // compare the content alone.
    return QJsonObject{{"id", "gen-1"},
                       {"object", "chat.completion.chunk"},
                       {"created", 1718000000},
                       {"model", "gpt-4o-mini"},
                       {"choices", choices}};
}

QJsonObject choice(const QJsonObject &delta)
{
    // A single choice at index 0 with a null finish_reason, so no content chunk ends the answer
    // early.
    return QJsonObject{{"index", 0}, {"delta", delta}, {"finish_reason", QJsonValue::Null}};
}
} // namespace

QByteArray dataEvent(const QByteArray &json)
{
    // The blank line ends the event; without the second "\n" a reader would join this payload to
    // the next event's.
    return "data: " + json + "\n\n";
}

QByteArray contentEvent(const QString &content)
{
    return dataEvent(compact(chunk({choice({{"content", content}})})));
}

QByteArray roleEvent()
{
    return dataEvent(compact(chunk({choice({{"role", "assistant"}, {"content", ""}})})));
}

QByteArray usageEvent()
{
    // chunk({}) gives an empty choices list, and usage is added beside it; the totals agree: 9 +
    // 12 = 21.
    QJsonObject usage = chunk({});
    usage.insert(
        "usage",
        QJsonObject{{"prompt_tokens", 9}, {"completion_tokens", 12}, {"total_tokens", 21}});
    return dataEvent(compact(usage));
}

QByteArray doneEvent()
{
    // A literal sentinel and not JSON, so it is written as is rather than through compact.
    return "data: [DONE]\n\n";
}

QByteArray recordedStream(const QStringList &pieces, const QByteArray &lineEnd)
{
    // A line starting with ":" is a server-sent comment that a reader must skip; the role chunk
    // comes before any content, as the provider sends it.
    QByteArray stream = ": OPENROUTER PROCESSING\n\n" + roleEvent();
    for (const QString &piece : pieces)
        stream += contentEvent(piece);
    // "data:\n\n" is an event with an empty payload, the keep-alive, placed between the last
    // content and the usage chunk.
    stream += "data:\n\n" + usageEvent() + doneEvent();
    // Compact JSON escapes newlines inside strings, so only the framing changes; with "\r\n",
    // "data: x\n\n" becomes "data: x\r\n\r\n".
    if (lineEnd != "\n")
        stream.replace("\n", lineEnd);
    return stream;
}

QByteArray openAIReply(const QString &content)
{
    const QJsonObject message{{"role", "assistant"}, {"content", content}};
    return compact(
        {{"id", "chatcmpl-1"},
         {"object", "chat.completion"},
         {"choices",
          QJsonArray{QJsonObject{{"index", 0}, {"message", message}, {"finish_reason", "stop"}}}},
         {"usage", QJsonObject{{"total_tokens", 21}}}});
}

QByteArray claudeReply(const QString &text)
{
    return compact({{"id", "msg_1"},
                    {"type", "message"},
                    {"role", "assistant"},
                    {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}}},
                    {"stop_reason", "end_turn"}});
}

FakeProviderServer::Reply chunkedStream(const QList<QByteArray> &pieces, bool complete, int status)
{
    // sse({}) supplies the event-stream headers and turns off Content-Length; the pieces are then
    // filled in with chunk framing by hand.
    FakeProviderServer::Reply reply = FakeProviderServer::Reply::sse({});
    reply.status = status;
    reply.headers.append(qMakePair(QByteArray("Transfer-Encoding"), QByteArray("chunked")));
    for (const QByteArray &piece : pieces)
        reply.pieces.append(FakeProviderServer::Piece{
            QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n", 5});
    if (complete)
        reply.pieces.append(FakeProviderServer::Piece{"0\r\n\r\n", 0});
    else
        reply.end = FakeProviderServer::Reply::End::Drop;
    return reply;
}

FakeProviderServer::Reply stalledStream(const QList<QByteArray> &pieces)
{
    FakeProviderServer::Reply reply = FakeProviderServer::Reply::sse(pieces);
    // With Hang the writer neither closes nor aborts after the last piece, so the client waits
    // with no more data.
    reply.end = FakeProviderServer::Reply::End::Hang;
    return reply;
}

void serveChat(FakeProviderServer &server, const QStringList &pieces)
{
    // pieces is captured by value, so the handler outlives the caller's list.
    const auto openAICompatible = [pieces](const FakeProviderServer::Request &request) {
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        // A missing or non-boolean "stream" reads as false, so such a request gets the whole JSON
        // reply.
        if (body.value("stream").toBool())
            return FakeProviderServer::Reply::sse({recordedStream(pieces)});
        return FakeProviderServer::Reply::json(openAIReply(pieces.join(QString())));
    };
    server.on("POST", kOpenAIPath, openAICompatible);
    server.on("POST", kOpenRouterPath, openAICompatible);
    // Anthropic always gets the same whole reply, whatever the request asks.
    server.on("POST", kAnthropicPath,
              FakeProviderServer::Reply::json(claudeReply(pieces.join(QString()))));
}

FakeProviderServer::Reply slowStream(const QStringList &pieces, int delayMs)
{
    QList<QByteArray> events{roleEvent()};
    for (const QString &piece : pieces)
        events.append(contentEvent(piece));
    events << usageEvent() << doneEvent();
    return FakeProviderServer::Reply::sse(events, delayMs);
}

QString promptOf(const FakeProviderServer::Request &request)
{
    const QJsonArray messages =
        QJsonDocument::fromJson(request.body).object().value("messages").toArray();
    // The content of the last message; a request with a system message first still yields the
    // user's text.
    return messages.last().toObject().value("content").toString();
}

std::unique_ptr<FakeProviderServer> startChatServer(const QStringList &pieces)
{
    auto server = std::make_unique<FakeProviderServer>();
    // The hosts are set before the key, and the key step starts again from the current config, so
    // it keeps them.
    pointServicesAt(*server);
    ServiceConfig config = ServiceConfig::current();
    config.openRouterKey = QStringLiteral("sk-or-v1-configured");
    ServiceConfig::setCurrent(config);
    serveChat(*server, pieces);
    return server;
}

bool chooseOnSheet(PiiAlertView *sheet, bool sendOriginal)
{
    // Space reaches the button only through the active window's focus, so the window is activated
    // and awaited first.
    QApplication::setActiveWindow(sheet);
    if (!QTest::qWaitForWindowActive(sheet))
        return false;
    QPushButton *choice = sendOriginal ? sheet->sendOriginalButton() : sheet->sendRedactedButton();
    choice->setFocus();
    QTest::keyClick(choice, Qt::Key_Space);
    return true;
}

} // namespace chatfixtures

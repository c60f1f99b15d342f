#include "chatcompletionclient.h"

#include "platform/background.h"
#include "platform/serviceconfig.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QTimer>

const QString ChatCompletionClient::errorDomain = QStringLiteral("ChatCompletionClient");

namespace {

// An error body is only read for its message; anything past this is not kept.
constexpr qsizetype kMaxErrorBody = 1 << 20;
// The most of a stream one turn of the event loop decodes (a few hundred events of a chat reply).
constexpr qint64 kReadSliceBytes = 64 * 1024;

QString roleName(ChatCompletionClient::Message::Role role)
{
    switch (role) {
    case ChatCompletionClient::Message::Role::system:
        return QStringLiteral("system");
    case ChatCompletionClient::Message::Role::user:
        return QStringLiteral("user");
    case ChatCompletionClient::Message::Role::assistant:
        return QStringLiteral("assistant");
    }
    return {};
}

QByteArray requestBody(const QString &model, const QList<ChatCompletionClient::Message> &messages)
{
    QJsonArray list;
    for (const auto &message : messages)
        list.append(QJsonObject{{QStringLiteral("role"), roleName(message.role)},
                                {QStringLiteral("content"), message.content}});
    const QJsonObject body{
        {QStringLiteral("model"), model},
        {QStringLiteral("messages"), list},
        {QStringLiteral("stream"), true},
        // Asks for the closing usage chunk (it has no choices and is skipped).
        {QStringLiteral("stream_options"), QJsonObject{{QStringLiteral("include_usage"), true}}},
    };
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

std::optional<QString> errorMessageIn(const QJsonObject &object)
{
    const QJsonValue error = object.value(QLatin1String("error"));
    QString message;
    if (error.isObject())
        message = error.toObject().value(QLatin1String("message")).toString();
    else if (error.isString())
        message = error.toString();
    if (message.isEmpty())
        message = object.value(QLatin1String("message")).toString();
    if (message.isEmpty())
        return std::nullopt;
    return message;
}

// Reads one streamed reply. It lives as a child of the reply, so whoever deletes the reply (the
// network manager going away with its gateway) ends it too.
class StreamJob : public QObject
{
public:
    StreamJob(QNetworkReply *reply, QObject *context, ChatCompletionClient::ChunkHandler onChunk,
              ChatCompletionClient::FinishHandler onFinished, ChatCompletionClient::Limits limits)
        : QObject(reply), m_reply(reply), m_context(context), m_onChunk(std::move(onChunk)),
          m_onFinished(std::move(onFinished)), m_limits(limits), m_reader(limits.maxEventBytes)
    {
        connect(reply, &QNetworkReply::readyRead, this, &StreamJob::onReadyRead);
        connect(reply, &QNetworkReply::finished, this, &StreamJob::onReplyFinished);
        connect(context, &QObject::destroyed, this, &StreamJob::cancel);
    }

private:
    enum class Mode
    {
        undecided, // no status yet
        events,    // a success status: the body is the event stream
        errorBody, // an error status: the body is kept for its message
        wholeBody, // a success status without an event stream: kept for an error message
    };

    void decideMode()
    {
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (m_mode != Mode::undecided || !status.isValid())
            return;
        m_status = status.toInt();
        if (m_status < 200 || m_status >= 300) {
            m_mode = Mode::errorBody;
            return;
        }
        const QByteArray type = m_reply->rawHeader("Content-Type").trimmed().toLower();
        m_mode =
            type.isEmpty() || type.startsWith("text/event-stream") ? Mode::events : Mode::wholeBody;
    }

    static void keepStart(QByteArray &kept, const QByteArray &bytes)
    {
        if (kept.size() < kMaxErrorBody)
            kept += bytes.left(kMaxErrorBody - kept.size());
    }

    // Returns false when this job ended (or was deleted) while handling the bytes.
    bool take(const QByteArray &bytes)
    {
        if (bytes.isEmpty())
            return true;
        if (m_mode != Mode::events) {
            keepStart(m_body, bytes);
            return true;
        }
        // Until the first event the body may turn out to be an error object instead of a stream.
        if (!m_sawEvent)
            keepStart(m_body, bytes);
        m_events.clear();
        m_reader.feed(bytes, m_events);
        return read();
    }

    // Decodes the events the reader completed; chunks wait in m_pending for the end of this turn.
    bool read()
    {
        for (const SseEvent &event : std::as_const(m_events)) {
            if (!m_sawEvent) {
                m_sawEvent = true;
                m_body = QByteArray();
            }
            auto decoded = ChatCompletionClient::decodeEvent(event);
            switch (decoded.kind) {
            case ChatCompletionClient::StreamEvent::Kind::chunk:
                for (const auto &choice : std::as_const(decoded.chunk.choices)) {
                    if (choice.finishReason)
                        m_complete = true;
                    if (choice.content)
                        m_replyBytes += 2 * choice.content->size();
                }
                if (m_replyBytes > m_limits.maxReplyBytes) {
                    finish(http::tooLargeError());
                    return false;
                }
                m_pending.append(std::move(decoded.chunk));
                break;
            case ChatCompletionClient::StreamEvent::Kind::done:
                finish(std::nullopt);
                return false;
            case ChatCompletionClient::StreamEvent::Kind::failure:
                finish(decoded.error);
                return false;
            case ChatCompletionClient::StreamEvent::Kind::ignored:
                break;
            }
        }
        m_events.clear();
        // The events completed before a line grew too long still count.
        if (m_reader.overflowed()) {
            finish(http::tooLargeError());
            return false;
        }
        scheduleDelivery();
        return true;
    }

    // Several reads may be waiting in the event queue: their chunks go on together, once the
    // queue has reached this point.
    void scheduleDelivery()
    {
        if (m_deliveryScheduled || m_pending.isEmpty())
            return;
        m_deliveryScheduled = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_deliveryScheduled = false;
                deliver();
            },
            Qt::QueuedConnection);
    }

    // Hands the waiting chunks on; returns false when this job ended meanwhile (the receiver may
    // even delete the network manager, and with it this job).
    bool deliver()
    {
        if (m_pending.isEmpty() || m_finished)
            return !m_finished;
        const QList<ChatCompletionClient::Chunk> batch = std::exchange(m_pending, {});
        const QPointer<StreamJob> self(this);
        const ChatCompletionClient::ChunkHandler onChunk = m_onChunk;
        if (m_context && onChunk)
            onChunk(batch);
        return self && !m_finished;
    }

    void onReadyRead()
    {
        decideMode();
        // A read already waiting for its turn takes these bytes too.
        if (m_mode != Mode::undecided && !m_readScheduled)
            readSlice();
    }

    void onReplyFinished()
    {
        decideMode();
        m_bodyEnded = true;
        if (!m_readScheduled)
            readSlice();
    }

    // Takes at most a slice of what has arrived: a fast server may be megabytes ahead of the GUI
    // thread, and decoding all of that in one turn would freeze the window. What is left waits for
    // the next turn; the body's end is handled once nothing is left.
    void readSlice()
    {
        if (m_reply->isOpen() && !take(m_reply->read(kReadSliceBytes)))
            return;
        if (m_reply->isOpen() && m_reply->bytesAvailable() > 0) {
            scheduleRead();
            return;
        }
        if (m_bodyEnded)
            endOfBody();
    }

    void scheduleRead()
    {
        if (m_readScheduled)
            return;
        m_readScheduled = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_readScheduled = false;
                if (!m_finished)
                    readSlice();
            },
            Qt::QueuedConnection);
    }

    void endOfBody()
    {
        if (http::timedOut(m_reply)) {
            finish(http::transferError(QNetworkReply::TimeoutError, {}));
        } else if (http::isTransferFailure(m_reply)) {
            // Also a connection cut in the middle of the stream, a body that fails to decompress,
            // and a redirect to another origin, refused before its status could count as an
            // answer.
            finish(http::transferError(m_reply->error(), m_reply->errorString()));
        } else if (m_mode == Mode::errorBody) {
            finish(statusError());
        } else if (m_mode == Mode::wholeBody) {
            finish(bodyError(ChatCompletionClient::notEventStream,
                             QStringLiteral("The server did not answer with an event stream.")));
        } else {
            m_events.clear();
            m_reader.finish(m_events);
            if (!read())
                return;
            if (m_complete) {
                finish(std::nullopt);
            } else if (!m_sawEvent) {
                finish(bodyError(ChatCompletionClient::malformedStream,
                                 QStringLiteral("The server's reply could not be read.")));
            } else {
                // The body ended before the stream said it was complete: the text is partial.
                finish(http::transferError(QNetworkReply::RemoteHostClosedError, {}));
            }
        }
    }

    // A body that is not a stream: the service's error message when it holds one.
    Error bodyError(ChatCompletionClient::ErrorCode code, const QString &description) const
    {
        const auto message = ChatCompletionClient::serviceErrorMessage(m_body);
        return message
                   ? ChatCompletionClient::makeError(ChatCompletionClient::serviceError, *message)
                   : ChatCompletionClient::makeError(code, description);
    }

    Error statusError() const
    {
        const auto message = ChatCompletionClient::serviceErrorMessage(m_body);
        return ChatCompletionClient::makeError(
            ChatCompletionClient::httpStatus,
            message ? *message
                    : QStringLiteral("The server responded with status code %1.").arg(m_status),
            QString::number(m_status));
    }

    void finish(const std::optional<Error> &error)
    {
        if (m_finished)
            return;
        // The chunks read so far come first; the end comes after the last of them.
        if (!deliver())
            return;
        m_finished = true;
        disconnect(m_reply, nullptr, this, nullptr);
        // Deleting a reply that still runs aborts it; whatever follows "[DONE]" is not needed.
        m_reply->deleteLater();
        const auto onFinished = std::move(m_onFinished);
        m_onChunk = nullptr;
        if (m_context && onFinished)
            onFinished(error);
    }

    void cancel()
    {
        m_finished = true;
        m_pending.clear();
        disconnect(m_reply, nullptr, this, nullptr);
        m_reply->abort();
        m_reply->deleteLater();
    }

    QNetworkReply *m_reply;
    QPointer<QObject> m_context;
    ChatCompletionClient::ChunkHandler m_onChunk;
    ChatCompletionClient::FinishHandler m_onFinished;
    ChatCompletionClient::Limits m_limits;
    Mode m_mode = Mode::undecided;
    int m_status = 0;
    bool m_finished = false;
    bool m_sawEvent = false; // an event arrived: the body is a stream
    bool m_complete = false; // a chunk carried a finish reason
    bool m_deliveryScheduled = false;
    bool m_readScheduled = false;
    bool m_bodyEnded = false; // the reply finished; bytes may still wait to be read
    qint64 m_replyBytes = 0;
    SseReader m_reader;
    QList<SseEvent> m_events;
    QList<ChatCompletionClient::Chunk> m_pending;
    QByteArray m_body;
};

} // namespace

ChatCompletionClient::ChatCompletionClient(QString apiKey) : m_apiKey(std::move(apiKey))
{
    const QString &host = ServiceConfig::current().openAIHost;
    m_chatURL = serviceUrl(host, QStringLiteral("/v1/chat/completions")).value_or(QUrl());
    m_modelsURL = serviceUrl(host, QStringLiteral("/v1/models")).value_or(QUrl());
}

ChatCompletionClient::ChatCompletionClient(QString apiKey, QUrl chatURL, QUrl modelsURL)
    : m_apiKey(std::move(apiKey)), m_chatURL(std::move(chatURL)), m_modelsURL(std::move(modelsURL))
{
}

Error ChatCompletionClient::makeError(ErrorCode code, const QString &description,
                                      const QString &detail)
{
    return Error{errorDomain, int(code), description, detail};
}

void ChatCompletionClient::streamChat(QNetworkAccessManager &network, const QString &model,
                                      const QList<Message> &messages, QObject *context,
                                      ChunkHandler onChunk, FinishHandler onFinished,
                                      int idleTimeoutMs, Limits limits) const
{
    const QByteArray authorization = "Bearer " + m_apiKey.toUtf8();
    // A line break would end the header early and smuggle in whatever follows it.
    if (!http::isSafeHeaderValue(authorization)) {
        const Error error = makeError(
            unsafeAPIKey,
            QStringLiteral(
                "The API key contains a line break or NUL character and cannot be sent."));
        QTimer::singleShot(0, context, [onFinished = std::move(onFinished), error] {
            if (onFinished)
                onFinished(error);
        });
        return;
    }

    QNetworkRequest request(m_chatURL);
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Authorization", authorization);
    // The key travels in a header: follow redirects only within the same origin.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);
    // A message may carry a whole document, tens of megabytes of text: the body is built off the
    // GUI thread, and the request leaves when it is ready (unless the context is gone by then).
    const QPointer<QNetworkAccessManager> manager(&network);
    runInBackground(
        context, [model, messages] { return requestBody(model, messages); },
        [manager, request, context, onChunk = std::move(onChunk),
         onFinished = std::move(onFinished), idleTimeoutMs, limits](const QByteArray &body) {
            if (!manager)
                return;
            QNetworkReply *reply = manager->post(request, body);
            reply->setReadBufferSize(http::kReadBufferBytes);
            http::armIdleTimeout(reply, idleTimeoutMs);
            new StreamJob(reply, context, onChunk, onFinished, limits);
        });
}

ChatCompletionClient::StreamEvent ChatCompletionClient::decodeEvent(const SseEvent &event)
{
    StreamEvent out;
    const QString data = event.data.trimmed();
    if (event.type == QLatin1String("error")) {
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(data.toUtf8(), &parseError);
        std::optional<QString> message =
            doc.isObject() ? errorMessageIn(doc.object()) : std::nullopt;
        if (!message && !doc.isObject() && !data.isEmpty())
            message = data;
        out.kind = StreamEvent::Kind::failure;
        out.error = makeError(
            serviceError,
            message.value_or(QStringLiteral("The service reported an error during the reply.")));
        return out;
    }
    if (event.type != QLatin1String("message") || data.isEmpty())
        return out; // keep-alive, or an event type the chat stream does not use
    if (data == QLatin1String("[DONE]")) {
        out.kind = StreamEvent::Kind::done;
        return out;
    }

    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(data.toUtf8(), &parseError);
    if (!doc.isObject()) {
        out.kind = StreamEvent::Kind::failure;
        out.error =
            makeError(malformedStream,
                      QStringLiteral("The server sent a reply chunk that could not be read."));
        return out;
    }
    const QJsonObject object = doc.object();
    const QJsonValue error = object.value(QLatin1String("error"));
    if (!error.isUndefined() && !error.isNull()) {
        out.kind = StreamEvent::Kind::failure;
        out.error =
            makeError(serviceError, errorMessageIn(object).value_or(QStringLiteral(
                                        "The service reported an error during the reply.")));
        return out;
    }

    out.kind = StreamEvent::Kind::chunk;
    const QJsonArray choices = object.value(QLatin1String("choices")).toArray();
    for (qsizetype i = 0; i < choices.size(); ++i) {
        const QJsonObject choice = choices.at(i).toObject();
        Chunk::Choice parsed;
        parsed.index = choice.value(QLatin1String("index")).toInt(int(i));
        const QJsonValue content =
            choice.value(QLatin1String("delta")).toObject().value(QLatin1String("content"));
        if (content.isString())
            parsed.content = content.toString();
        const QJsonValue finishReason = choice.value(QLatin1String("finish_reason"));
        if (finishReason.isString())
            parsed.finishReason = finishReason.toString();
        out.chunk.choices.append(parsed);
    }
    return out;
}

std::optional<QString> ChatCompletionClient::serviceErrorMessage(const QByteArray &body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject())
        return std::nullopt;
    return errorMessageIn(doc.object());
}

#pragma once

#include "http.h"
#include "platform/error.h"
#include "ssereader.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkAccessManager;
class QObject;

// Bounds on what one stream may hold in memory; past either the request is aborted with
// http::tooLargeError().
struct StreamLimits
{
    // One line or one event of the stream.
    qsizetype maxEventBytes = SseReader::kDefaultMaxEventBytes;
    // The content text of the whole reply, counted in UTF-16 bytes as it is kept.
    qint64 maxReplyBytes = qint64(64) << 20;
};

// An OpenAI-compatible chat-completions client. It is a value: the gateway keeps a copy per text
// model and streaming borrows that copy.
class ChatCompletionClient
{
public:
    struct Message
    {
        enum class Role
        {
            system,
            user,
            assistant
        };
        Role role;
        QString content;
    };

    // One chunk of a streamed reply, as the chat-completions stream sends it.
    struct Chunk
    {
        struct Choice
        {
            int index = 0;
            // The delta's content text; absent when the delta carries none (or null).
            std::optional<QString> content;
            // Why the reply ended ("stop", "length", ...), on the choice's last chunk.
            std::optional<QString> finishReason;
        };
        QList<Choice> choices;
    };

    // What one event of the stream means.
    struct StreamEvent
    {
        enum class Kind
        {
            chunk,
            done,
            failure,
            ignored
        };
        Kind kind = Kind::ignored;
        Chunk chunk;
        Error error;
    };

    // The chunks in order, in batches: everything read in one turn of the event loop comes as one
    // call, so a fast stream costs the receiver one call per turn, not one per chunk. A turn reads
    // at most a slice of what has arrived, so a server far ahead of the reader never holds the
    // event loop for long.
    using ChunkHandler = std::function<void(const QList<Chunk> &)>;
    // Called once: no error when the stream ended normally.
    using FinishHandler = std::function<void(const std::optional<Error> &)>;

    // The client's own failures. Transfer failures keep the URL-loading domain and codes.
    static const QString errorDomain;
    enum ErrorCode
    {
        httpStatus = 1,  // the service answered with an error status; `detail` holds the status
        serviceError,    // an error event inside the stream
        malformedStream, // an event that is not a chat chunk
        notEventStream,  // a success status whose body is not an event stream
        unsafeAPIKey,    // the key cannot be put into a header
    };

    using Limits = StreamLimits;

    // The OpenAI chat and models endpoints on the configured OpenAI host.
    explicit ChatCompletionClient(QString apiKey);
    ChatCompletionClient(QString apiKey, QUrl chatURL, QUrl modelsURL);

    const QString &apiKey() const { return m_apiKey; }
    const QUrl &chatURL() const { return m_chatURL; }
    const QUrl &modelsURL() const { return m_modelsURL; }

    // Posts a streaming request for `model` and `messages` on `network` and reads the reply while
    // it arrives. `onChunk` receives every chunk in order; `onFinished` is called exactly once,
    // after the last chunk. Both run on the GUI thread, never after `context` is destroyed (the
    // request is aborted then), and never before this call returns. `idleTimeoutMs` bounds the
    // silence between two reads.
    // The stream succeeds only when it says it is complete: "[DONE]", or the end of the body after
    // a chunk with a finish reason. A body that ends before either is a lost connection.
    void streamChat(QNetworkAccessManager &network, const QString &model,
                    const QList<Message> &messages, QObject *context, ChunkHandler onChunk,
                    FinishHandler onFinished, int idleTimeoutMs = http::kDefaultTimeoutMs,
                    Limits limits = {}) const;

    // Interprets one event of the stream: a chunk, "[DONE]", an error event, or nothing to act on
    // (keep-alives and other event types).
    static StreamEvent decodeEvent(const SseEvent &event);

    // The service's own message in an error body ({"error":{"message":…}}, {"error":"…"} or
    // {"message":…}), when it has one.
    static std::optional<QString> serviceErrorMessage(const QByteArray &body);

    static Error makeError(ErrorCode code, const QString &description, const QString &detail = {});

    friend bool operator==(const ChatCompletionClient &, const ChatCompletionClient &) = default;

private:
    QString m_apiKey;
    QUrl m_chatURL;
    QUrl m_modelsURL;
};

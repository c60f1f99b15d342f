// The gateway's text operations: the streamed reply through llmChat and the three one-shot sends.
#include "apimanager.h"
#include "replyreader.h"

#include "platform/background.h"
#include "platform/serviceconfig.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QPointer>

#include <memory>
#include <variant>

namespace {

const QStringList kOpenAIModels = {
    QStringLiteral("gpt-3.5-turbo-1106"),
    QStringLiteral("gpt-4-turbo"),
    QStringLiteral("gpt-4o-mini"),
};
const QStringList kClaudeModels = {
    QStringLiteral("claude-instant"),
    QStringLiteral("claude-3-5-sonnet-20240620"),
    QStringLiteral("claude-3-opus-20240229"),
    QStringLiteral("claude-3-haiku-20240307"),
};

using Header = std::pair<QByteArray, QByteArray>;

QJsonObject message(const QString &role, const QString &content)
{
    return QJsonObject{{QStringLiteral("role"), role}, {QStringLiteral("content"), content}};
}

void fail(const TextCompletion &completion, const APIError &error)
{
    if (completion)
        completion(TextResult::failure(error));
}

// The reply text found by `walk`, or the failure of the body.
template <typename Walk>
void answer(const http::Response &response, const TextCompletion &completion, Walk walk)
{
    if (!completion)
        return;
    const auto json = readJsonReply(response);
    if (const auto *error = std::get_if<APIError>(&json)) {
        completion(TextResult::failure(*error));
        return;
    }
    const std::optional<QString> text = walk(std::get<JSONValue>(json).raw());
    completion(text ? TextResult::success(*text)
                    : TextResult::failure(APIError(APIError::invalidResponse)));
}

// The first element of the list member `name` of `root`, which must be a non-empty list of
// objects only (an element of another kind makes the whole list unreadable).
std::optional<QJsonObject> firstObjectIn(const QJsonValue &root, QLatin1String name)
{
    const QJsonArray list = root.toObject().value(name).toArray();
    if (list.isEmpty())
        return std::nullopt;
    for (const QJsonValue &element : list)
        if (!element.isObject())
            return std::nullopt;
    return list.first().toObject();
}

std::optional<QString> stringMember(const QJsonObject &object, QLatin1String name)
{
    const QJsonValue value = object.value(name);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

// Posts a JSON chat request; immediate failures are returned before anything is sent. The body
// is built by `makeBody` off the GUI thread (a prompt may carry a whole document, tens of
// megabytes of text), and the request leaves when it is ready, unless `context` is gone by then.
std::optional<APIError> post(QNetworkAccessManager &network, QObject *context, const QString &host,
                             const QString &path, const QList<Header> &headers,
                             std::function<QJsonObject()> makeBody, int timeoutMs, qint64 maxBytes,
                             http::ResponseHandler handler)
{
    const std::optional<QUrl> url = serviceUrl(host, path);
    if (!url)
        return APIManager::mapNetworkError(
            http::transferError(QNetworkReply::ProtocolUnknownError, {}));
    QNetworkRequest request(*url);
    request.setRawHeader("Content-Type", "application/json");
    for (const auto &[name, value] : headers) {
        // Keys are typed by users: a line break would end the header and inject the rest.
        if (!http::isSafeHeaderValue(value))
            return APIError(APIError::invalidRequestData);
        request.setRawHeader(name, value);
    }
    const QPointer<QNetworkAccessManager> manager(&network);
    runInBackground(
        context,
        [makeBody = std::move(makeBody)] {
            return QJsonDocument(makeBody()).toJson(QJsonDocument::Compact);
        },
        [manager, request, context, handler = std::move(handler), timeoutMs,
         maxBytes](const QByteArray &body) {
            if (manager)
                http::send(*manager, request, "POST", body, context, handler, timeoutMs, maxBytes);
        });
    return std::nullopt;
}

} // namespace

void APIManager::streamMessage(const QString &prompt, ChunkCallback onChunk,
                               TextCompletion completion)
{
    if (!llmChat) {
        fail(completion, APIError(APIError::unsupportedModel));
        return;
    }
    const ChatCompletionClient client = *llmChat;
    const QList<ChatCompletionClient::Message> messages{
        {ChatCompletionClient::Message::Role::user, prompt}};
    auto reply = std::make_shared<QString>();
    // The request lives on this gateway's network manager: deleting the gateway aborts it and
    // no callback runs afterwards. Silence longer than the request timeout fails the stream.
    client.streamChat(
        m_network, m_selectedTextModel, messages, this,
        [reply, onChunk = std::move(onChunk)](const QList<ChatCompletionClient::Chunk> &chunks) {
            // The first choice's content, empty included; the usage chunk has no choices. The
            // pieces of one batch reach the caller as one piece.
            QString batch;
            bool any = false;
            for (const ChatCompletionClient::Chunk &chunk : chunks) {
                if (chunk.choices.isEmpty() || !chunk.choices.first().content)
                    continue;
                batch += *chunk.choices.first().content;
                any = true;
            }
            if (!any)
                return;
            reply->append(batch);
            if (onChunk)
                onChunk(batch);
        },
        [reply, completion = std::move(completion)](const std::optional<Error> &error) {
            // The client's errors go through unchanged: the screens show their own text.
            if (completion)
                completion(error ? TextResult::failure(*error) : TextResult::success(*reply));
        },
        requestTimeoutMs, streamLimits);
}

void APIManager::sendMessage(const QString &prompt, TextCompletion completion)
{
    if (m_selectedTextModel.contains(QLatin1String(":free")))
        sendToOpenRouter(prompt, m_selectedTextModel, std::move(completion));
    else if (kOpenAIModels.contains(m_selectedTextModel))
        sendToOpenAI(prompt, std::move(completion));
    else if (kClaudeModels.contains(m_selectedTextModel))
        sendToClaude(prompt, std::move(completion));
    else
        fail(completion, APIError(APIError::unsupportedModel));
}

void APIManager::sendToOpenRouter(const QString &prompt, const QString &model,
                                  TextCompletion completion)
{
    const auto body = [model, prompt] {
        return QJsonObject{
            {QStringLiteral("model"), model},
            {QStringLiteral("messages"), QJsonArray{message(QStringLiteral("user"), prompt)}},
        };
    };
    const auto error =
        post(m_network, this, ServiceConfig::current().openRouterHost,
             QStringLiteral("/api/v1/chat/completions"),
             {{"Authorization", "Bearer " + m_openRouterKey.toUtf8()}}, body, requestTimeoutMs,
             maxReplyBytes,
             [this, completion](const http::Response &r) { handleOpenAIResponse(r, completion); });
    if (error)
        fail(completion, *error);
}

void APIManager::sendToOpenAI(const QString &prompt, TextCompletion completion)
{
    if (openAIKey.isEmpty()) {
        fail(completion, APIError(APIError::missingAPIKey));
        return;
    }
    const auto body = [model = m_selectedTextModel, prompt] {
        return QJsonObject{
            {QStringLiteral("model"), model},
            {QStringLiteral("messages"),
             QJsonArray{
                 message(QStringLiteral("system"), QStringLiteral("You are a helpful assistant.")),
                 message(QStringLiteral("user"), prompt)}},
        };
    };
    const auto error = post(
        m_network, this, ServiceConfig::current().openAIHost,
        QStringLiteral("/v1/chat/completions"), {{"Authorization", "Bearer " + openAIKey.toUtf8()}},
        body, requestTimeoutMs, maxReplyBytes,
        [this, completion](const http::Response &r) { handleOpenAIResponse(r, completion); });
    if (error)
        fail(completion, *error);
}

void APIManager::sendToClaude(const QString &prompt, TextCompletion completion)
{
    if (claudeKey.isEmpty()) {
        fail(completion, APIError(APIError::missingAPIKey));
        return;
    }
    const auto body = [model = m_selectedTextModel, prompt] {
        return QJsonObject{
            {QStringLiteral("model"), model},
            {QStringLiteral("max_tokens"), 1024},
            {QStringLiteral("messages"), QJsonArray{message(QStringLiteral("user"), prompt)}},
        };
    };
    const auto error = post(
        m_network, this, ServiceConfig::current().anthropicHost, QStringLiteral("/v1/messages"),
        {{"x-api-key", claudeKey.toUtf8()}, {"anthropic-version", "2023-06-01"}}, body,
        requestTimeoutMs, maxReplyBytes,
        [this, completion](const http::Response &r) { handleClaudeResponse(r, completion); });
    if (error)
        fail(completion, *error);
}

// The status is never tested: an error reply is JSON without "choices", or not JSON at all.
void APIManager::handleOpenAIResponse(const http::Response &response,
                                      const TextCompletion &completion)
{
    answer(response, completion, [](const QJsonValue &root) -> std::optional<QString> {
        const auto choice = firstObjectIn(root, QLatin1String("choices"));
        if (!choice || !choice->value(QLatin1String("message")).isObject())
            return std::nullopt;
        return stringMember(choice->value(QLatin1String("message")).toObject(),
                            QLatin1String("content"));
    });
}

void APIManager::handleClaudeResponse(const http::Response &response,
                                      const TextCompletion &completion)
{
    answer(response, completion, [](const QJsonValue &root) -> std::optional<QString> {
        const auto block = firstObjectIn(root, QLatin1String("content"));
        return block ? stringMember(*block, QLatin1String("text")) : std::nullopt;
    });
}

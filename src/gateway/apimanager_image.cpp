// Image generation: OpenAI and Together over one HTTP request each, fal through its job queue.

#include "apimanager.h"
#include "replyreader.h"

#include "net/imagejobclient.h"
#include "platform/background.h"
#include "platform/console.h"
#include "platform/jsonvalue.h"
#include "platform/serviceconfig.h"
#include "platform/tempimages.h"
#include "platform/util.h"

#include <QBuffer>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>

namespace {

const QString kImagesPath = QStringLiteral("/v1/images/generations");
const QString kTogetherModel = QStringLiteral("black-forest-labs/FLUX.1-schnell-Free");

void fail(const TextCompletion &completion, const Error &error)
{
    completion(TextResult::failure(error));
}

// The reply's JSON, or nothing once the completion has been given the failure.
std::optional<JSONValue> readReply(const http::Response &response, const TextCompletion &completion)
{
    auto json = readJsonReply(response);
    if (const auto *error = std::get_if<APIError>(&json)) {
        fail(completion, *error);
        return std::nullopt;
    }
    return std::get<JSONValue>(std::move(json));
}

// reply["data"][0][member] as text, where "data" must be a non-empty list of objects.
std::optional<QString> firstDataMember(const JSONValue &reply, const QString &member)
{
    if (!reply.isObject())
        return std::nullopt;
    const std::optional<QList<JSONValue>> data = reply.member(QStringLiteral("data")).arrayValue();
    if (!data || data->isEmpty())
        return std::nullopt;
    for (const JSONValue &element : *data)
        if (!element.isObject())
            return std::nullopt;
    return data->first().member(member).stringValue();
}

// Standard Base64 read strictly: whole quads, padding only at the end, nothing outside the
// alphabet (line breaks included).
std::optional<QByteArray> decodeStrictBase64(const QString &text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    const QByteArray ascii = text.toLatin1();
    if (QString::fromLatin1(ascii) != text)
        return std::nullopt;
    const auto decoded =
        QByteArray::fromBase64Encoding(ascii, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return decoded.decoded;
}

std::optional<QByteArray> reencodeAsPng(const QByteArray &imageData)
{
    const QImage image = QImage::fromData(imageData);
    if (image.isNull())
        return std::nullopt;
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return std::nullopt;
    return png;
}

// The image in `base64`, re-encoded as PNG and written to the private temporary folder: the
// file's address, or why there is none. Runs on a worker.
TextResult storeAsPng(const QString &base64)
{
    const std::optional<QByteArray> imageData = decodeStrictBase64(base64);
    if (!imageData)
        return TextResult::failure(APIError(APIError::invalidResponse));
    const std::optional<QByteArray> png = reencodeAsPng(*imageData);
    if (!png)
        return TextResult::failure(APIError(APIError::invalidResponse));
    // Reporting the address of a file that was never written would only fail later, in the
    // image download, with a puzzling message; say what went wrong instead.
    const Result<QString> path = tempimages::writePng(*png);
    if (!path.isSuccess())
        return TextResult::failure(path.error());
    // The absolute string in its encoded form: a space or "%" in the temporary folder's path must
    // not make the address unreadable.
    return TextResult::success(QUrl::fromLocalFile(path.value()).toString(QUrl::FullyEncoded));
}

} // namespace

void APIManager::sendImageRequest(const QString &host, const QString &key, const QByteArray &body,
                                  void (APIManager::*reader)(const http::Response &,
                                                             const TextCompletion &),
                                  TextCompletion completion)
{
    const std::optional<QUrl> url = serviceUrl(host, kImagesPath);
    const QByteArray authorization = "Bearer " + key.toUtf8();
    // A key with a line break would end the header early and smuggle in one of its own.
    if (!url || !http::isSafeHeaderValue(authorization)) {
        fail(completion, APIError(APIError::invalidRequestData));
        return;
    }
    QNetworkRequest request(*url);
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Authorization", authorization);
    http::send(
        m_network, request, "POST", body, this,
        [this, reader, completion = std::move(completion)](const http::Response &response) {
            (this->*reader)(response, completion);
        },
        requestTimeoutMs, maxReplyBytes);
}

void APIManager::generateImageWithDallE(const QString &prompt, TextCompletion completion)
{
    const QJsonObject body{
        {QStringLiteral("model"), QStringLiteral("dall-e-3")},
        {QStringLiteral("prompt"), prompt},
        {QStringLiteral("n"), 1},
        {QStringLiteral("size"), QStringLiteral("1024x1024")},
    };
    sendImageRequest(ServiceConfig::current().openAIHost, openAIKey,
                     QJsonDocument(body).toJson(QJsonDocument::Compact),
                     &APIManager::handleDallEResponse, std::move(completion));
}

void APIManager::generateImageWithTogether(const QString &prompt, TextCompletion completion)
{
    const QJsonObject body{
        {QStringLiteral("model"), kTogetherModel},
        {QStringLiteral("prompt"), prompt},
        {QStringLiteral("width"), 1024},
        {QStringLiteral("height"), 768},
        {QStringLiteral("steps"), 4},
        {QStringLiteral("n"), 1},
        {QStringLiteral("response_format"), QStringLiteral("b64_json")},
    };
    sendImageRequest(ServiceConfig::current().togetherHost, m_togetherApiKey,
                     QJsonDocument(body).toJson(QJsonDocument::Compact),
                     &APIManager::handleTogetherResponse, std::move(completion));
}

void APIManager::handleDallEResponse(const http::Response &response,
                                     const TextCompletion &completion)
{
    const std::optional<JSONValue> reply = readReply(response, completion);
    if (!reply)
        return;
    const std::optional<QString> url = firstDataMember(*reply, QStringLiteral("url"));
    if (!url)
        return fail(completion, APIError(APIError::invalidResponse));
    completion(TextResult::success(*url));
}

void APIManager::handleTogetherResponse(const http::Response &response,
                                        const TextCompletion &completion)
{
    const std::optional<JSONValue> reply = readReply(response, completion);
    if (!reply)
        return;
    const std::optional<QString> base64 = firstDataMember(*reply, QStringLiteral("b64_json"));
    if (!base64)
        return fail(completion, APIError(APIError::invalidResponse));
    // Decoding and encoding an image of many megapixels takes a while: a worker does it and hands
    // back only the outcome, which a gateway gone meanwhile never hears.
    runInBackground(
        this, [base64 = *base64] { return storeAsPng(base64); }, completion);
}

void APIManager::generateImageWithFal(const QString &prompt, TextCompletion completion)
{
    if (falAIKey.isEmpty()) {
        fail(completion, APIError(APIError::missingAPIKey));
        return;
    }
    const ImageJobClient client(falAIKey);
    const auto onQueueUpdate = [](const QueueStatus &update) {
        if (update.kind == QueueStatus::Kind::inProgress)
            console::print(update.logsText());
    };
    // The job is a child of the gateway: it stops, silently, when the gateway goes.
    client.runJob(
        this, m_selectedImageModel, JSONValue::object({{QStringLiteral("prompt"), prompt}}),
        falPollIntervalMs, falTimeoutMs, false, onQueueUpdate,
        [this, completion = std::move(completion)](const Result<JSONValue> &job) {
            TextResult outcome =
                TextResult::failure(Error{QStringLiteral("ImageGeneration"),
                                          0,
                                          QStringLiteral("No image URL found in response"),
                                          {}});
            if (!job.isSuccess()) {
                outcome = TextResult::failure(job.error());
            } else {
                const std::optional<QList<JSONValue>> images =
                    job.value().member(QStringLiteral("images")).arrayValue();
                if (images && !images->isEmpty())
                    if (const auto url =
                            images->first().member(QStringLiteral("url")).stringValue())
                        outcome = TextResult::success(*url);
            }
            postToMain(this, [completion, outcome] { completion(outcome); });
        });
}

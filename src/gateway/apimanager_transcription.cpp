// Audio transcription: the whole recording goes up in one multipart request; every step is
// logged, and transfer, parse and file errors reach the caller as they are.

#include "apimanager.h"

#include "platform/console.h"
#include "platform/jsonvalue.h"
#include "platform/serviceconfig.h"
#include "platform/util.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkRequest>

namespace {

// An error as the console shows it: domain, code, text and whatever detail it carries.
QString describe(const Error &error)
{
    // Builds a line such as: Error Domain=D Code=256 "text". The UserInfo part is added only when
    // the error carries detail.
    QString text = QStringLiteral("Error Domain=%1 Code=%2 \"%3\"")
                       .arg(error.domain)
                       .arg(error.code)
                       .arg(error.localizedDescription);
    if (!error.detail.isEmpty())
        text += QStringLiteral(" UserInfo={NSDebugDescription=%1}").arg(error.detail);
    return text;
}

// The path goes into the error's detail, so the console line ends with it under UserInfo.
Error fileError(int code, const QString &text, const QString &path)
{
    return Error{kCocoaErrorDomain, code, text, path};
}

Result<QByteArray> readWholeFile(const QUrl &fileURL)
{
    // Only local files are read. Any other scheme fails here before the filesystem is touched, and
    // the URL's text becomes the detail.
    if (!fileURL.isLocalFile())
        return Result<QByteArray>::failure(fileError(
            262,
            QStringLiteral("The file couldn’t be opened because the specified URL type isn’t "
                           "supported."),
            fileURL.toString()));
    const QString path = fileURL.toLocalFile();
    // Only the last path component appears in the message text; the full path stays in the detail.
    const QString name = QFileInfo(path).fileName();
    const QFileInfo info(path);
    // Testing for existence first gives a missing file its own code and message, instead of the
    // generic open failure.
    if (!info.exists())
        return Result<QByteArray>::failure(fileError(
            260,
            QStringLiteral("The file “%1” couldn’t be opened because there is no such file.")
                .arg(name),
            path));
    QFile file(path);
    // A directory short-circuits before open, so file.error() stays NoError and it gets the
    // generic message. Among open failures, only a permissions error gets the specific one.
    if (info.isDir() || !file.open(QIODevice::ReadOnly)) {
        if (file.error() == QFileDevice::PermissionsError)
            return Result<QByteArray>::failure(
                fileError(257,
                          QStringLiteral("The file “%1” couldn’t be opened because you don’t "
                                         "have permission to view it.")
                              .arg(name),
                          path));
        return Result<QByteArray>::failure(
            fileError(256, QStringLiteral("The file “%1” couldn’t be opened.").arg(name), path));
    }
    // The whole recording is loaded into memory, and the request body then holds a second copy of
    // it.
    QByteArray bytes = file.readAll();
    // A read that fails partway is reported with the same text as an open failure, and the partial
    // bytes are dropped.
    if (file.error() != QFileDevice::NoError)
        return Result<QByteArray>::failure(
            fileError(256, QStringLiteral("The file “%1” couldn’t be opened.").arg(name), path));
    return Result<QByteArray>::success(std::move(bytes));
}

// The multipart/form-data body: the model part, then the file part, then the closing boundary.
QByteArray transcriptionBody(const QByteArray &boundary, const QByteArray &audio)
{
    QByteArray body;
    // Reserving is only a hint: the fixed lines and the three boundary copies use the 256 spare
    // bytes, and a longer total just reallocates. For example, 1,000,000 bytes of audio reserve
    // 1,000,256.
    body.reserve(audio.size() + 256);
    // Each part opens with "--", the boundary and CRLF. The empty line after a part's headers
    // separates them from its content.
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"model\"\r\n\r\n";
    body += "whisper-1\r\n";
    body += "--" + boundary + "\r\n";
    // The file name and type are always audio.m4a and audio/m4a, whatever the file actually is.
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"audio.m4a\"\r\n";
    body += "Content-Type: audio/m4a\r\n\r\n";
    body += audio;
    // This CRLF belongs to the next delimiter, not to the audio bytes.
    body += "\r\n";
    // The trailing "--" marks the closing delimiter, which ends the body.
    body += "--" + boundary + "--\r\n";
    return body;
}

} // namespace

void APIManager::transcribeAudio(const QUrl &fileURL, TextCompletion completion)
{
    // The key is checked first, so without one the file is never read.
    if (openAIKey.isEmpty()) {
        completion(TextResult::failure(APIError(APIError::missingAPIKey)));
        return;
    }
    const std::optional<QUrl> url =
        serviceUrl(ServiceConfig::current().openAIHost, QStringLiteral("/v1/audio/transcriptions"));
    const QByteArray authorization = "Bearer " + openAIKey.toUtf8();
    // A key with a line break would end the header early and smuggle in one of its own.
    if (!url || !http::isSafeHeaderValue(authorization)) {
        completion(TextResult::failure(APIError(APIError::invalidRequestData)));
        return;
    }
    QNetworkRequest request(*url);
    request.setRawHeader("Authorization", authorization);
    // A fresh random boundary is used for each request, so it is unlikely to occur inside the
    // audio bytes, where it would cut the file part short.
    const QByteArray boundary = uuidString().toLatin1();
    request.setRawHeader("Content-Type", "multipart/form-data; boundary=" + boundary);

    // The file is read synchronously in this call, and only after the key and URL checks have
    // passed.
    const Result<QByteArray> audio = readWholeFile(fileURL);
    if (!audio.isSuccess()) {
        console::print(QStringLiteral("Failed to read audio file: ") + describe(audio.error()));
        completion(TextResult::failure(audio.error()));
        return;
    }
    const QByteArray body = transcriptionBody(boundary, audio.value());

    console::print(QStringLiteral("Sending request to OpenAI API"));
    http::send(
        m_network, request, "POST", body, this,
        [completion = std::move(completion)](const http::Response &response) {
            // The handler is called without any gateway state, since the lambda captures no this.
            // The request is still bound to the gateway through the context argument.
            handleTranscriptionResponse(response, completion);
        },
        requestTimeoutMs, maxReplyBytes);
}

void APIManager::handleTranscriptionResponse(const http::Response &response,
                                             const TextCompletion &completion)
{
    // Transfer errors are not passed through mapNetworkError as the text and image readers do. The
    // caller sees the raw transfer error.
    if (response.error) {
        console::print(QStringLiteral("API request failed: ") + describe(*response.error));
        completion(TextResult::failure(*response.error));
        return;
    }
    // The HTTP status is never tested: an error reply that is JSON without a string "text" ends up
    // as invalidResponse below.
    if (!response.data || response.data->isEmpty()) {
        console::print(QStringLiteral("No data received from API"));
        completion(TextResult::failure(APIError(APIError::noData)));
        return;
    }
    // A parse failure reaches the caller as the parser's own error, not as jsonParsingFailed.
    const Result<JSONValue> parsed = JSONValue::parse(*response.data);
    if (!parsed.isSuccess()) {
        console::print(QStringLiteral("Failed to parse API response: ") + describe(parsed.error()));
        completion(TextResult::failure(parsed.error()));
        return;
    }
    const std::optional<QString> text = parsed.value().member(QStringLiteral("text")).stringValue();
    if (!text) {
        console::print(QStringLiteral("Invalid response format from API"));
        completion(TextResult::failure(APIError(APIError::invalidResponse)));
        return;
    }
    // The full transcript is written to the console.
    console::print(QStringLiteral("Transcription received from API: ") + *text);
    completion(TextResult::success(*text));
}

/*
 * Turns Qt network replies into the app's Error values and runs one-shot requests. send() sets a
 * same-origin redirect policy, caps Qt's read buffer, arms an idle timer through armIdleTimeout(),
 * and collects the body on each readyRead, so its size is checked before it grows. On finished it
 * picks one outcome in a fixed order: too large, then timed out (a flag the timer leaves on the
 * reply), then isTransferFailure(), else the body. urlErrorCode() and transferError() both search
 * kMappings, so a Qt code gets the same number everywhere.
 */
#include "http.h"

#include <QNetworkAccessManager>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace http {

namespace {
// Dynamic property set on a reply when the idle timer aborts it. abort() reports the same
// cancellation code as any other abort, so timedOut() reads this flag to tell a timeout apart.
const char *const kTimedOutProperty = "orvellaTimedOut";

// One row maps a Qt error code to a URL-loading code and its text. Several Qt codes share a row's
// values; for example, proxy and direct refusals both give -1004.
struct Mapping
{
    QNetworkReply::NetworkError qt;
    int code;
    const char *description;
};

// Descriptions follow the URL-loading system's own wording.
constexpr Mapping kMappings[] = {
    {QNetworkReply::HostNotFoundError, -1003,
     "A server with the specified hostname could not be found."},
    {QNetworkReply::TimeoutError, -1001, "The request timed out."},
    {QNetworkReply::RemoteHostClosedError, -1005, "The network connection was lost."},
    {QNetworkReply::ConnectionRefusedError, -1004, "Could not connect to the server."},
    {QNetworkReply::NetworkSessionFailedError, -1009,
     "The Internet connection appears to be offline."},
    {QNetworkReply::TemporaryNetworkFailureError, -1009,
     "The Internet connection appears to be offline."},
    {QNetworkReply::OperationCanceledError, -999, "cancelled"},
    {QNetworkReply::SslHandshakeFailedError, -1200,
     "An SSL error has occurred and a secure connection to the server cannot be made."},
    {QNetworkReply::ProtocolUnknownError, -1002, "unsupported URL"},
    {QNetworkReply::ProtocolInvalidOperationError, -1000, "bad URL"},
    {QNetworkReply::TooManyRedirectsError, -1007, "too many HTTP redirects"},
    // Qt's answer to a redirect that leaves the origin, which our requests never follow.
    {QNetworkReply::InsecureRedirectError, -1022,
     "The server redirected the request to another server; the request was stopped."},
    {QNetworkReply::ProxyConnectionRefusedError, -1004, "Could not connect to the server."},
    {QNetworkReply::ProxyNotFoundError, -1003,
     "A server with the specified hostname could not be found."},
    {QNetworkReply::ProxyTimeoutError, -1001, "The request timed out."},
    {QNetworkReply::ProxyConnectionClosedError, -1005, "The network connection was lost."},
    {QNetworkReply::ContentReSendError, -1005, "The network connection was lost."},
    // Only ever a transfer failure on a success status: a body that fails to decompress.
    {QNetworkReply::UnknownContentError, -1015, "cannot decode raw data"},
};
} // namespace

int urlErrorCode(QNetworkReply::NetworkError code)
{
    // Linear search in which the first matching row wins.
    for (const Mapping &m : kMappings)
        if (m.qt == code)
            return m.code;
    return -1; // NSURLErrorUnknown
}

Error transferError(QNetworkReply::NetworkError code, const QString &qtDescription)
{
    // This is the same lookup as urlErrorCode(), but it also returns the table's description. For
    // an unlisted code it keeps Qt's own text, or a generic one when that is empty.
    for (const Mapping &m : kMappings)
        if (m.qt == code)
            return Error{kURLErrorDomain, m.code, QString::fromUtf8(m.description), {}};
    return Error{kURLErrorDomain,
                 -1,
                 qtDescription.isEmpty() ? QStringLiteral("An unknown error occurred.")
                                         : qtDescription,
                 {}};
}

Error tooLargeError()
{
    // send() and the stream readers both use this, so every size overrun reports the same domain
    // and code.
    return Error{kURLErrorDomain,
                 kTooLargeCode,
                 QStringLiteral("The server's reply is too large to be read."),
                 {}};
}

bool isTransferFailure(QNetworkReply *reply)
{
    // Example: a 404 reply carries ContentNotFoundError and status 404, so both tests hold and the
    // result is false, and the caller reads the body as an answer. A 200 reply with
    // UnknownContentError has no error status, so it counts as a transfer failure. NoError always
    // gives false.
    const QNetworkReply::NetworkError code = reply->error();
    if (code == QNetworkReply::NoError)
        return false;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Qt turns HTTP error statuses into content and server errors; those replies carry an error
    // status and a body and are answers, not transfer failures. The same codes on a reply whose
    // status is a success (299 for a body that fails to decompress) are failures of the transfer.
    const bool hasStatus = status.isValid() && status.toInt() >= 400;
    const bool httpStatusError =
        (code >= QNetworkReply::ContentAccessDenied &&
         code <= QNetworkReply::UnknownContentError) ||
        (code >= QNetworkReply::InternalServerError && code <= QNetworkReply::UnknownServerError) ||
        code == QNetworkReply::ProtocolInvalidOperationError;
    return !(hasStatus && httpStatusError);
}

void armIdleTimeout(QNetworkReply *reply, int timeoutMs)
{
    // The timer is a child of the reply, so it is deleted along with the reply.
    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    timer->setInterval(timeoutMs);
    QObject::connect(timer, &QTimer::timeout, reply, [reply] {
        // Set before abort(), so any finished handler that runs from inside abort() already sees
        // it.
        reply->setProperty(kTimedOutProperty, true);
        reply->abort();
    });
    // Body data, upload progress and new headers each restart the full interval, so only silence
    // counts, not total duration.
    const auto restart = [timer] {
        timer->start();
    };
    QObject::connect(reply, &QNetworkReply::readyRead, timer, restart);
    QObject::connect(reply, &QNetworkReply::uploadProgress, timer, restart);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, timer, restart);
    // Stopped on finished, so a completed reply that waits for deleteLater() is never aborted or
    // flagged.
    QObject::connect(reply, &QNetworkReply::finished, timer, &QTimer::stop);
    // Started at once, so a server that never answers at all also times out.
    timer->start();
}

bool timedOut(const QNetworkReply *reply)
{
    return reply->property(kTimedOutProperty).toBool();
}

void send(QNetworkAccessManager &manager, const QNetworkRequest &request, const QByteArray &verb,
          const QByteArray &body, QObject *context, ResponseHandler handler, int timeoutMs,
          qint64 maxBytes)
{
    QNetworkRequest req = request;
    // Requests carry keys: follow redirects only within the same origin, so a key never travels
    // to another host.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                     QNetworkRequest::SameOriginRedirectPolicy);
    QNetworkReply *reply = manager.sendCustomRequest(req, verb, body);
    // Qt pauses the transfer once this much is buffered, instead of growing memory when the GUI
    // thread falls behind.
    reply->setReadBufferSize(kReadBufferBytes);
    armIdleTimeout(reply, timeoutMs);
    // The body is taken as it arrives so that its size is known before it is all in memory.
    auto received = std::make_shared<QByteArray>();
    // Both lambdas below read and write the same buffer and flag, and each outlives this call, so
    // they are shared pointers.
    auto tooLarge = std::make_shared<bool>(false);
    QObject::connect(reply, &QNetworkReply::readyRead, reply,
                     [reply, received, tooLarge, maxBytes] {
                         if (*tooLarge)
                             return;
                         // Checked before readAll(), so an oversized chunk is never copied in. For
                         // example, with maxBytes at 64 MiB, 63 MiB received and 2 MiB waiting,
                         // the request is aborted and the partial body is dropped.
                         if (received->size() + reply->bytesAvailable() > maxBytes) {
                             *tooLarge = true;
                             received->clear();
                             reply->abort();
                             return;
                         }
                         received->append(reply->readAll());
                     });
    QPointer<QNetworkReply> guard(reply);
    // The finished connection below uses context as its receiver, so destroying context drops the
    // handler, while this abort stops the transfer itself.
    QObject::connect(context, &QObject::destroyed, reply, [guard] {
        if (guard)
            guard->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, context,
                     [reply, received, tooLarge, maxBytes, handler = std::move(handler)] {
                         // Deletion waits for the event loop, so the reply stays readable for the
                         // rest of this lambda.
                         reply->deleteLater();
                         Response response;
                         response.status =
                             reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                         // Data that arrived with finished but without a readyRead is still in the
                         // reply, and it gets the same size test. An aborted reply is closed, so
                         // this step is skipped then.
                         if (!*tooLarge && reply->isOpen()) {
                             if (received->size() + reply->bytesAvailable() > maxBytes)
                                 *tooLarge = true;
                             else
                                 received->append(reply->readAll());
                         }
                         // A reply that was too large or timed out was aborted, so it also shows a
                         // cancellation error. Testing those two first reports the real cause
                         // instead of -999.
                         if (*tooLarge) {
                             response.error = tooLargeError();
                         } else if (timedOut(reply)) {
                             response.error = transferError(QNetworkReply::TimeoutError, {});
                         } else if (isTransferFailure(reply)) {
                             response.error = transferError(reply->error(), reply->errorString());
                         } else {
                             // A success here may still carry an HTTP error status. The body is
                             // kept so the caller can read it.
                             response.data = std::move(*received);
                         }
                         handler(response);
                     });
}

bool isSafeHeaderValue(const QByteArray &value)
{
    // Scans every byte; an empty value passes.
    for (const char c : value)
        if (c == '\r' || c == '\n' || c == '\0')
            return false;
    return true;
}

} // namespace http

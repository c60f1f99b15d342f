/*
 * Checks image addresses and downloads one image under an idle timeout, an overall deadline and a
 * size cap, then decodes it through ImageLoader. start returns a guard on the reply, and cancel
 * takes that guard. Cancelling marks the reply so its finished handler stays silent, and
 * destroying the context aborts the download with no callback.
 */
#include "imagedownload.h"

#include "markdown/imageloader.h"
#include "net/http.h"
#include "platform/tempimages.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace imagedownload {

namespace {

// Set only by cancel. A user cancel and a size-cap abort both end with OperationCanceledError, and
// this property is what tells them apart.
const char *const kCancelledProperty = "orvellaDownloadCancelled";

// Accepts only a host-less file URL lying directly in the temporary folder. With folder /t,
// /t/a.png passes, but /t/sub/a.png and /t/../u/a.png (cleaned to /u) fail. If the folder cannot
// be found, nothing passes.
bool isTemporaryImage(const QUrl &url)
{
    if (!url.isLocalFile() || !url.host().isEmpty())
        return false;
    const Result<QString> folder = tempimages::folder();
    if (!folder.isSuccess())
        return false;
    const QString path = QDir::cleanPath(url.toLocalFile());
    return QFileInfo(path).path() == QDir::cleanPath(folder.value());
}

} // namespace

std::optional<QUrl> imageAddress(const QString &text)
{
    // StrictMode rejects malformed text, and a relative address is refused before either check.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return std::nullopt;
    if (ImageLoader::isLoadable(url) || isTemporaryImage(url))
        return url;
    return std::nullopt;
}

QPointer<QNetworkReply> start(QNetworkAccessManager &network, const QUrl &url, QObject *context,
                              Completion completion, int timeoutMs, int deadlineMs)
{
    QNetworkRequest request(url);
    // At most five redirects are followed, and the policy refuses redirects that move from HTTPS
    // to plain HTTP.
    request.setMaximumRedirectsAllowed(5);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = network.get(request);
    http::armIdleTimeout(reply, timeoutMs);
    ImageLoader::armDeadline(reply, deadlineMs);
    const std::shared_ptr<QByteArray> body = ImageLoader::collectCappedBody(reply);
    QPointer<QNetworkReply> guard(reply);
    // Because the finished connection below is bound to context, no completion runs once context
    // is gone; this abort only stops the transfer.
    QObject::connect(context, &QObject::destroyed, reply, [guard] {
        if (guard)
            guard->abort();
    });
    QObject::connect(
        reply, &QNetworkReply::finished, context,
        [reply, body, context, completion = std::move(completion)] {
            // Scheduled first, so that every return path below frees the reply.
            reply->deleteLater();
            if (reply->property(kCancelledProperty).toBool())
                return;
            // Timeouts are tested before the error code, because they end the transfer with an
            // error of their own.
            if (http::timedOut(reply) || ImageLoader::pastDeadline(reply)) {
                completion(
                    Result<QImage>::failure(http::transferError(QNetworkReply::TimeoutError, {})));
                return;
            }
            // An abort here is the size cap's: the data is not an image this screen will take.
            const bool capped = reply->error() == QNetworkReply::OperationCanceledError;
            if (!capped && http::isTransferFailure(reply)) {
                completion(Result<QImage>::failure(
                    http::transferError(reply->error(), reply->errorString())));
                return;
            }
            // The status is not looked at: an error page is simply no image.
            if (!capped)
                *body += reply->readAll();
            // The size is checked again after the remainder is appended. A cap hit, an empty body
            // or an oversize body all fail with an empty Error.
            if (capped || body->isEmpty() || body->size() > ImageLoader::kMaxBytes) {
                completion(Result<QImage>::failure(Error{}));
                return;
            }
            ImageLoader::decodeCapped(context, *body, [completion](const QImage &image) {
                completion(image.isNull() ? Result<QImage>::failure(Error{})
                                          : Result<QImage>::success(image));
            });
        });
    // The guard turns null once the reply is deleted, so a late cancel does nothing.
    return guard;
}

void cancel(const QPointer<QNetworkReply> &reply)
{
    if (!reply)
        return;
    // The property is set before abort, since the finished handler can run during abort and must
    // already see it.
    reply->setProperty(kCancelledProperty, true);
    reply->abort();
}

} // namespace imagedownload

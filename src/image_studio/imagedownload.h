#pragma once

#include "platform/result.h"

#include <QImage>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QObject;

// Fetches the image a service answered with: a remote http or https address, or the file the
// gateway wrote to its private temporary folder. The body is capped and decoded off the GUI thread
// with the limits of the Markdown view's image loader.
namespace imagedownload {

// Given up when nothing arrives for kTimeoutMs, and in any case after kDeadlineMs, however
// steadily the host trickles; either way the failure is a timeout.
inline constexpr int kTimeoutMs = 60000;
inline constexpr int kDeadlineMs = 120000;

// The address as a URL the download may fetch, or none for text that is no usable address:
// not a URL, another scheme, or a file outside the temporary image folder (a reply must not make
// the app read arbitrary local files).
std::optional<QUrl> imageAddress(const QString &text);

// Either the image, or the transfer error, or (a failure with an empty description) data that is
// no image within the caps.
using Completion = std::function<void(const Result<QImage> &)>;

// Starts the download; `completion` runs once on `context`'s thread unless `context` is gone
// first or the returned reply is aborted by its owner.
QPointer<QNetworkReply> start(QNetworkAccessManager &network, const QUrl &url, QObject *context,
                              Completion completion, int timeoutMs = kTimeoutMs,
                              int deadlineMs = kDeadlineMs);

// Stops a download so that its completion is never called.
void cancel(const QPointer<QNetworkReply> &reply);

} // namespace imagedownload

#pragma once

#include "platform/error.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <functional>
#include <optional>

class QNetworkAccessManager;
class QObject;

namespace http {

// What a finished request delivers, in the shape the readers expect: either a transfer error, or
// the body (possibly empty) with the HTTP status. An HTTP error status is not a transfer error.
struct Response
{
    std::optional<QByteArray> data;
    int status = 0;
    std::optional<Error> error;
};

using ResponseHandler = std::function<void(const Response &)>;

inline constexpr int kDefaultTimeoutMs = 60000;

// The largest body a one-shot request accepts. Replies are JSON of a few megabytes at most (an
// image in Base64); anything far past that is a broken or hostile server and is not kept.
inline constexpr qint64 kMaxBodyBytes = qint64(64) << 20;
// How much Qt may hold for a reply before we read it: the transfer waits while it is full, so a
// fast server cannot fill memory faster than the GUI thread reads.
inline constexpr qint64 kReadBufferBytes = qint64(4) << 20;

// The URL-loading code for a reply larger than the app accepts.
inline constexpr int kTooLargeCode = -1103;
Error tooLargeError();

// Maps a failed reply to an Error with the URL-loading system's code and description
// (-1003 host not found, -1001 timed out, -1005 connection lost, -1004 refused, ...).
Error transferError(QNetworkReply::NetworkError code, const QString &qtDescription);

// The URL-loading code for a Qt network error (one table for the whole app).
int urlErrorCode(QNetworkReply::NetworkError code);

// True when the reply failed below HTTP: no status, or a failure Qt reports on a reply whose status
// is not an HTTP error (a body cut short or that fails to decompress after a 2xx status).
bool isTransferFailure(QNetworkReply *reply);

// Sends the request and calls `handler` once, on the GUI thread, unless `context` is destroyed
// first (then the request is aborted and nothing is called). `timeoutMs` is an idle timeout: it
// restarts whenever data arrives, as the URL-loading system's request timeout does. A body larger
// than `maxBytes` aborts the request and delivers tooLargeError().
void send(QNetworkAccessManager &manager, const QNetworkRequest &request, const QByteArray &verb,
          const QByteArray &body, QObject *context, ResponseHandler handler,
          int timeoutMs = kDefaultTimeoutMs, qint64 maxBytes = kMaxBodyBytes);

// Arms the idle timeout on `reply`: when nothing arrives for `timeoutMs`, the reply is aborted and
// `timedOut(reply)` answers true afterwards.
void armIdleTimeout(QNetworkReply *reply, int timeoutMs);
bool timedOut(const QNetworkReply *reply);

// A header value may not carry line breaks or NUL (it would end the header early).
bool isSafeHeaderValue(const QByteArray &value);

} // namespace http

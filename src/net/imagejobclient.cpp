/*
 * Runs one image job on a remote queue: it submits the input, polls the status until the job
 * completes, then fetches the result. runJob() first checks the application path, the queue URL
 * and the authorization header, and reports any problem on a later event-loop turn. Otherwise a
 * QueueJob, child of the caller's context, takes over. start() arms a deadline and POSTs,
 * onSubmitted() takes status and response URLs that must match the submit origin, onStatus()
 * reports progress and re-arms a single-shot poll, and onResult() delivers the JSON. finish()
 * calls the completion at most once and queues the job's deletion.
 */
#include "imagejobclient.h"

#include "http.h"
#include "platform/serviceconfig.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>

#include <utility>

QString QueueStatus::logsText() const
{
    // Serializes the log entries back to text as one JSON array.
    return QString::fromUtf8(JSONValue::array(logs).toJson());
}

namespace {

Error jobError(ImageJobClient::ErrorCode code, const QString &text)
{
    // Every client-side failure uses the client's error domain and leaves the fourth field empty.
    return Error{ImageJobClient::errorDomain, code, text, {}};
}

// What the queue said went wrong, from the usual shapes of its error bodies.
QString serviceDetail(const QByteArray &body)
{
    const Result<JSONValue> parsed = JSONValue::parse(body);
    // A body that is not JSON gives an empty string, and the caller then reports only the status.
    if (!parsed.isSuccess())
        return {};
    const JSONValue &reply = parsed.value();
    // Keys are tried in this order. For each key, a plain string wins, then an array whose items'
    // msg texts are joined, then a nested message. For example,
    // {"detail":[{"msg":"a"},{"msg":"b"}]} gives "a; b".
    for (const char *key : {"detail", "error", "message"}) {
        const JSONValue value = reply.member(QString::fromLatin1(key));
        if (const auto text = value.stringValue())
            return *text;
        if (const auto items = value.arrayValue()) {
            QStringList messages;
            for (const JSONValue &item : *items)
                if (const auto msg = item.member(QStringLiteral("msg")).stringValue())
                    messages.append(*msg);
            if (!messages.isEmpty())
                return messages.join(QStringLiteral("; "));
        }
        if (const auto text = value.member(QStringLiteral("message")).stringValue())
            return *text;
    }
    return {};
}

// The queue path for an application identifier, or nothing when a segment could climb out of
// the queue's address space or is empty. Characters such as "?" and "#" stay inside the path.
std::optional<QString> applicationPath(const QString &appId)
{
    // For example, "owner/model" becomes "/owner/model". "owner//model", "../x" and a trailing
    // slash are refused, because splitting yields an empty or dot segment. An empty id splits into
    // one empty segment, so it is refused too.
    const QStringList segments = appId.split(QLatin1Char('/'));
    for (const QString &segment : segments)
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            return std::nullopt;
    return QLatin1Char('/') + appId;
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme() == b.scheme() && a.host() == b.host() &&
           a.port(a.scheme() == QLatin1String("https") ? 443 : 80) ==
               b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

// Owns one job's whole life: its own network manager, two timers and both callbacks. It is
// parented to the caller's context, so destroying the context deletes the job and aborts its
// requests without calling the completion.
class QueueJob : public QObject
{
public:
    QueueJob(QObject *context, QUrl submitUrl, QByteArray authorization, JSONValue input,
             int pollIntervalMs, int timeoutMs, bool includeLogs,
             ImageJobClient::OnQueueUpdate onQueueUpdate, ImageJobClient::JobCompletion completion)
        : QObject(context), m_submitUrl(std::move(submitUrl)),
          m_authorization(std::move(authorization)), m_input(std::move(input)),
          m_pollIntervalMs(pollIntervalMs), m_timeoutMs(timeoutMs), m_includeLogs(includeLogs),
          m_onQueueUpdate(std::move(onQueueUpdate)), m_completion(std::move(completion))
    {
    }

    // Set here so that reply handlers running while members are torn down drop their reply instead
    // of touching a dying job.
    ~QueueJob() override { m_finished = true; }

    void start()
    {
        // The deadline spans the whole job, from submit to result, and polling never restarts it.
        m_deadline.setSingleShot(true);
        connect(&m_deadline, &QTimer::timeout, this, [this] {
            finish(Result<JSONValue>::failure(
                jobError(ImageJobClient::timedOut,
                         QStringLiteral("The image was not ready within %1 seconds.")
                             .arg(QString::number(m_timeoutMs / 1000.0)))));
        });
        m_deadline.start(m_timeoutMs);
        // Single-shot: each poll is scheduled only after the previous status reply is handled, so
        // status requests never overlap.
        m_pollTimer.setSingleShot(true);
        connect(&m_pollTimer, &QTimer::timeout, this, &QueueJob::poll);

        send("POST", m_submitUrl, m_input.toJson(), &QueueJob::onSubmitted);
    }

    // Fails on the next turn of the event loop, so the caller never hears back synchronously.
    static void failLater(QObject *context, ImageJobClient::JobCompletion completion, Error error)
    {
        // The context is the timer's receiver, so a context destroyed before the next turn cancels
        // the call.
        QTimer::singleShot(0, context, [completion = std::move(completion), error] {
            completion(Result<JSONValue>::failure(error));
        });
    }

private:
    using Handler = void (QueueJob::*)(const http::Response &);

    void send(const QByteArray &verb, const QUrl &url, const QByteArray &body, Handler handler)
    {
        QNetworkRequest request(url);
        if (verb == "POST")
            request.setRawHeader("Content-Type", "application/json");
        request.setRawHeader("Accept", "application/json");
        request.setRawHeader("Authorization", m_authorization);
        // Every request, polls included, carries the same authorization. Replies that arrive after
        // finish() are dropped through m_finished.
        http::send(m_network, request, verb, body, this,
                   [this, handler](const http::Response &response) {
                       if (!m_finished)
                           (this->*handler)(response);
                   });
    }

    // The reply's JSON, or nothing after the job was failed with the reason.
    std::optional<JSONValue> readReply(const http::Response &response)
    {
        // Checked in order: a transfer error, then a non-2xx status with whatever detail the body
        // holds, then a body that is not JSON. Each of these fails the whole job.
        if (response.error) {
            finish(Result<JSONValue>::failure(*response.error));
            return std::nullopt;
        }
        // A missing body reads as empty.
        const QByteArray body = response.data.value_or(QByteArray());
        // For example, status 422 with {"detail":"bad prompt"} fails with "…HTTP status 422: bad
        // prompt".
        if (response.status < 200 || response.status > 299) {
            const QString detail = serviceDetail(body);
            const QString text =
                detail.isEmpty()
                    ? QStringLiteral("The image service answered with HTTP status %1.")
                          .arg(response.status)
                    : QStringLiteral("The image service answered with HTTP status %1: %2")
                          .arg(response.status)
                          .arg(detail);
            finish(Result<JSONValue>::failure(jobError(ImageJobClient::serviceError, text)));
            return std::nullopt;
        }
        Result<JSONValue> parsed = JSONValue::parse(body);
        if (!parsed.isSuccess()) {
            failInvalid(QStringLiteral("its reply is not JSON"));
            return std::nullopt;
        }
        return parsed.value();
    }

    void failInvalid(const QString &why)
    {
        finish(Result<JSONValue>::failure(
            jobError(ImageJobClient::invalidResponse,
                     QStringLiteral("The image service sent a reply that could not be read: %1.")
                         .arg(why))));
    }

    // An address the queue handed back; the key goes only to the host it was first sent to.
    std::optional<QUrl> queueAddress(const JSONValue &reply, const char *member)
    {
        const auto text = reply.member(QString::fromLatin1(member)).stringValue();
        const QUrl url(text.value_or(QString()), QUrl::StrictMode);
        // Missing text, malformed text (under StrictMode) and relative URLs are all refused, so
        // nothing is resolved against another base.
        if (!text || !url.isValid() || url.isRelative()) {
            failInvalid(QStringLiteral("no %1").arg(QString::fromLatin1(member)));
            return std::nullopt;
        }
        // A different scheme, host or port stops the job before any request carries the key there.
        if (!sameOrigin(url, m_submitUrl)) {
            finish(Result<JSONValue>::failure(
                jobError(ImageJobClient::foreignAddress,
                         QStringLiteral("The image service pointed to another host (%1); the "
                                        "request was stopped.")
                             .arg(url.host()))));
            return std::nullopt;
        }
        return url;
    }

    void onSubmitted(const http::Response &response)
    {
        const std::optional<JSONValue> reply = readReply(response);
        if (!reply)
            return;
        // request_id must be a string, although only the two addresses are used afterwards.
        if (!reply->member(QStringLiteral("request_id")).isString())
            return failInvalid(QStringLiteral("no request_id"));
        const std::optional<QUrl> statusUrl = queueAddress(*reply, "status_url");
        if (!statusUrl)
            return;
        const std::optional<QUrl> responseUrl = queueAddress(*reply, "response_url");
        if (!responseUrl)
            return;
        m_statusUrl = *statusUrl;
        // Any logs item already in the status URL is removed, so the URL ends with exactly one
        // logs=1 or logs=0.
        QUrlQuery query(m_statusUrl);
        query.removeAllQueryItems(QStringLiteral("logs"));
        query.addQueryItem(QStringLiteral("logs"),
                           m_includeLogs ? QStringLiteral("1") : QStringLiteral("0"));
        m_statusUrl.setQuery(query);
        m_responseUrl = *responseUrl;
        // The first status request goes out at once; later ones wait m_pollIntervalMs.
        poll();
    }

    void poll() { send("GET", m_statusUrl, {}, &QueueJob::onStatus); }

    void onStatus(const http::Response &response)
    {
        const std::optional<JSONValue> reply = readReply(response);
        if (!reply)
            return;
        const QString status =
            reply->member(QStringLiteral("status")).stringValue().value_or(QString());
        QueueStatus update;
        if (status == QLatin1String("IN_QUEUE")) {
            update.kind = QueueStatus::Kind::inQueue;
            // A missing or non-numeric position reads as 0.
            update.position =
                int(reply->member(QStringLiteral("queue_position")).numberValue().value_or(0));
        } else if (status == QLatin1String("IN_PROGRESS")) {
            update.kind = QueueStatus::Kind::inProgress;
        } else if (status == QLatin1String("COMPLETED")) {
            update.kind = QueueStatus::Kind::completed;
        } else {
            // Any other status, or none, ends the job as an invalid response.
            return failInvalid(status.isEmpty()
                                   ? QStringLiteral("no status")
                                   : QStringLiteral("unknown status \"%1\"").arg(status));
        }
        // Missing logs read as an empty list.
        update.logs =
            reply->member(QStringLiteral("logs")).arrayValue().value_or(QList<JSONValue>());

        // The callback may destroy the job through its context, or the job may have finished. The
        // QPointer and m_finished checks stop the next step in both cases.
        if (m_onQueueUpdate) {
            const QPointer<QueueJob> alive(this);
            m_onQueueUpdate(update);
            if (!alive || m_finished)
                return;
        }
        // Once completed, the result is fetched from the response URL. Otherwise the single-shot
        // timer is re-armed, and it is the only thing that schedules the next poll.
        if (update.kind == QueueStatus::Kind::completed)
            send("GET", m_responseUrl, {}, &QueueJob::onResult);
        else
            m_pollTimer.start(m_pollIntervalMs);
    }

    void onResult(const http::Response &response)
    {
        std::optional<JSONValue> reply = readReply(response);
        if (reply)
            finish(Result<JSONValue>::success(std::move(*reply)));
    }

    void finish(const Result<JSONValue> &result)
    {
        // Runs at most once. The timers stop first, so no poll or deadline fires after the result.
        if (m_finished)
            return;
        m_finished = true;
        m_deadline.stop();
        m_pollTimer.stop();
        // Requests still in flight are aborted when the job goes.
        deleteLater();
        // The completion is moved out before the call, so the job keeps no copy. Deletion is only
        // queued, so the job is still valid while the completion runs.
        const ImageJobClient::JobCompletion completion = std::move(m_completion);
        if (completion)
            completion(result);
    }

    QTimer m_deadline{this};
    QTimer m_pollTimer{this};
    QUrl m_submitUrl;
    QUrl m_statusUrl;
    QUrl m_responseUrl;
    QByteArray m_authorization;
    JSONValue m_input;
    int m_pollIntervalMs;
    int m_timeoutMs;
    bool m_includeLogs;
    // Set by finish() and by the destructor. Every reply handler and the status callback check it.
    bool m_finished = false;
    ImageJobClient::OnQueueUpdate m_onQueueUpdate;
    ImageJobClient::JobCompletion m_completion;
    // Last, so it goes first: replies it aborts on the way out find the job still whole.
    QNetworkAccessManager m_network{this};
};

} // namespace

// Takes the queue host from the current service configuration.
ImageJobClient::ImageJobClient(QString keyPair)
    : ImageJobClient(std::move(keyPair), ServiceConfig::current().falQueueHost)
{
}

ImageJobClient::ImageJobClient(QString keyPair, QString queueHost)
    : m_keyPair(std::move(keyPair)), m_queueHost(std::move(queueHost))
{
}

void ImageJobClient::runJob(QObject *context, const QString &appId, const JSONValue &input,
                            int pollIntervalMs, int timeoutMs, bool includeLogs,
                            OnQueueUpdate onQueueUpdate, JobCompletion completion) const
{
    // Checked in order: path, queue URL, then header. The first failure is reported without
    // creating a job.
    const std::optional<QString> path = applicationPath(appId);
    if (!path) {
        QueueJob::failLater(
            context, std::move(completion),
            jobError(invalidApplication,
                     QStringLiteral("\"%1\" is not a valid image model identifier.").arg(appId)));
        return;
    }
    const std::optional<QUrl> submitUrl = serviceUrl(m_queueHost, *path);
    if (!submitUrl) {
        QueueJob::failLater(context, std::move(completion),
                            jobError(invalidQueueAddress,
                                     QStringLiteral("The image service address is not valid.")));
        return;
    }
    const QByteArray authorization = "Key " + m_keyPair.toUtf8();
    // For example, a key with a trailing newline makes the header unsafe and fails here with
    // invalidCredentials.
    if (!http::isSafeHeaderValue(authorization)) {
        QueueJob::failLater(
            context, std::move(completion),
            jobError(invalidCredentials, QStringLiteral("The fal API key contains line breaks or "
                                                        "other characters that cannot be sent.")));
        return;
    }
    // Owned by context until finish() queues its deletion.
    auto *job = new QueueJob(context, *submitUrl, authorization, input, pollIntervalMs, timeoutMs,
                             includeLogs, std::move(onQueueUpdate), std::move(completion));
    job->start();
}

#pragma once

#include "platform/jsonvalue.h"
#include "platform/result.h"

#include <QList>
#include <QString>

#include <functional>

class QObject;

// Where a queued job stands, as the fal queue reports it on each status poll.
struct QueueStatus
{
    enum class Kind
    {
        inQueue,
        inProgress,
        completed
    };

    Kind kind = Kind::inQueue;
    int position = 0;      // place in the queue while waiting
    QList<JSONValue> logs; // the job's log entries, when it reports any

    // The log entries as one compact JSON array ("[]" when there are none).
    QString logsText() const;
};

// A client for the fal queue API: submits a job for an application, polls its status and fetches
// its result from the addresses the queue returns. Every request carries the credentials as
// "Authorization: Key <key>". Runs on the GUI thread, driven by the event loop.
class ImageJobClient
{
public:
    using OnQueueUpdate = std::function<void(const QueueStatus &)>;
    using JobCompletion = std::function<void(const Result<JSONValue> &)>;

    // The queue address comes from the service configuration.
    explicit ImageJobClient(QString keyPair);
    ImageJobClient(QString keyPair, QString queueHost);

    // Runs one job for `appId` (for example "fal-ai/flux-pro") with `input` as its request body.
    // The status is asked right after submission and then every `pollIntervalMs`; the job fails
    // when its result is not in within `timeoutMs` of the start. `completion` is called once,
    // always later through the event loop, never from inside this call. The job belongs to
    // `context`: when that is destroyed, requests are aborted and nothing is called any more.
    void runJob(QObject *context, const QString &appId, const JSONValue &input, int pollIntervalMs,
                int timeoutMs, bool includeLogs, OnQueueUpdate onQueueUpdate,
                JobCompletion completion) const;

    const QString &keyPair() const { return m_keyPair; }
    const QString &queueHost() const { return m_queueHost; }

    static inline const QString errorDomain = QStringLiteral("ImageJobClient");
    enum ErrorCode
    {
        invalidApplication = 1, // the identifier cannot name a queue address
        invalidCredentials,     // the key cannot be sent in a header
        invalidQueueAddress,    // the configured queue host is not a usable address
        serviceError,           // the queue answered with an HTTP error status
        invalidResponse,        // a reply that is not what the queue protocol promises
        foreignAddress,         // the queue pointed at another host
        timedOut,               // no result within the time limit
    };

private:
    QString m_keyPair;
    QString m_queueHost;
};

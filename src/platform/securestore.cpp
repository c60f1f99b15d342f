/*
 * Implements SecureStore on top of the process-wide KeyCache. The cache, in turn, reads and writes
 * through the backend kept here, which is created as a system keychain on first use unless a test
 * installed another. SystemKeychain runs one QtKeychain job per request and turns the job's
 * outcome into a KeychainRead or a failure text. InMemorySecureStore plays a keyring for tests: it
 * answers each request at once, or holds the reply until release().
 */
#include "securestore.h"

#include "keycache.h"

#include <QPointer>
#include <qt6keychain/keychain.h>

const QString SecureStore::serviceName = QStringLiteral("Orvella");

namespace {

// The Secret Service through QtKeychain. Each job lives on the heap and deletes itself after
// `finished`, however late that comes: a locked keyring answers only once the user has dealt with
// its prompt. Nothing ever deletes or abandons a pending job.
class SystemKeychain : public SecureStoreBackend
{
public:
    void read(const QString &key, ReadReply reply) override
    {
        auto *job = new QKeychain::ReadPasswordJob(SecureStore::serviceName);
        job->setAutoDelete(true);
        // With the insecure fallback off, an unavailable keychain yields an error instead of the
        // item being stored somewhere else.
        job->setInsecureFallback(false);
        job->setKey(key);
        // The job is the connection's context, so the connection ends with it; the captured job
        // pointer is still valid when finished is delivered.
        QObject::connect(
            job, &QKeychain::Job::finished, job,
            [job, reply = std::move(reply)](QKeychain::Job *) { reply(readResult(*job)); });
        job->start();
    }

    void write(const QString &key, const QString &value, WriteReply reply) override
    {
        auto *job = new QKeychain::WritePasswordJob(SecureStore::serviceName);
        job->setAutoDelete(true);
        job->setInsecureFallback(false);
        job->setKey(key);
        job->setTextData(value);
        QObject::connect(job, &QKeychain::Job::finished, job,
                         [job, reply = std::move(reply)](QKeychain::Job *) {
                             // Callers read an empty text as success, so a failure that carries no
                             // message is given a fixed, non-empty reason.
                             if (job->error() == QKeychain::NoError)
                                 reply(QString());
                             else if (job->errorString().isEmpty())
                                 reply(QStringLiteral("The system keychain refused the item."));
                             else
                                 reply(job->errorString());
                         });
        job->start();
    }

private:
    static KeychainRead readResult(const QKeychain::ReadPasswordJob &job)
    {
        // A missing entry counts as absent, not failed, so KeyCache records the item as known and
        // empty.
        if (job.error() == QKeychain::EntryNotFound)
            return {KeychainRead::Outcome::absent, {}};
        if (job.error() != QKeychain::NoError)
            return {KeychainRead::Outcome::failed, {}};
        // Items written by other programs may hold bytes that are not text; they read as absent.
        const QByteArray bytes = job.binaryData();
        const QString text = QString::fromUtf8(bytes);
        // Decoding replaces invalid UTF-8, so bytes that do not survive the round trip were not
        // text.
        if (text.toUtf8() != bytes)
            return {KeychainRead::Outcome::absent, {}};
        return {KeychainRead::Outcome::found, text};
    }
};

std::shared_ptr<SecureStoreBackend> &installedBackend()
{
    // The pointer starts empty; backend() fills it on first use.
    static std::shared_ptr<SecureStoreBackend> backend;
    return backend;
}

} // namespace

std::optional<QString> SecureStore::get(const QString &key) const
{
    return KeyCache::instance().value(key);
}

void SecureStore::set(const QString &key, const QString &value, QObject *context,
                      WriteDone done) const
{
    KeyCache::instance().write(key, value, context, std::move(done));
}

void SecureStore::setBackend(std::shared_ptr<SecureStoreBackend> backend)
{
    installedBackend() = std::move(backend);
}

std::shared_ptr<SecureStoreBackend> SecureStore::backend()
{
    // After setBackend(nullptr), the next call creates a fresh system keychain.
    if (!installedBackend())
        installedBackend() = std::make_shared<SystemKeychain>();
    return installedBackend();
}

void InMemorySecureStore::read(const QString &key, ReadReply reply)
{
    // The reply captures `this`, so the store has to outlive any reply it is still holding.
    respond([this, key, reply = std::move(reply)] {
        // failReads is checked when the answer is given, not when the request came in. A test can
        // therefore change it before calling release().
        if (failReads) {
            reply({KeychainRead::Outcome::failed, {}});
            return;
        }
        const auto item = get(key);
        reply(item ? KeychainRead{KeychainRead::Outcome::found, *item}
                   : KeychainRead{KeychainRead::Outcome::absent, {}});
    });
}

void InMemorySecureStore::write(const QString &key, const QString &value, WriteReply reply)
{
    respond([this, key, value, reply = std::move(reply)] {
        if (!failWritesWith.isEmpty()) {
            reply(failWritesWith);
            return;
        }
        m_items.insert(key, value);
        reply(QString());
    });
}

std::optional<QString> InMemorySecureStore::get(const QString &key) const
{
    const auto it = m_items.constFind(key);
    if (it == m_items.constEnd())
        return std::nullopt;
    return *it;
}

QString InMemorySecureStore::set(const QString &key, const QString &value)
{
    if (!failWritesWith.isEmpty())
        return failWritesWith;
    m_items.insert(key, value);
    // With replies held until release, the cache does not take the value here; it learns of it
    // only from a later read.
    if (answer == Answer::atOnce && SecureStore::backend().get() == this)
        KeyCache::instance().take(key, value);
    return {};
}

void InMemorySecureStore::release()
{
    // A reply may start new requests; those wait for the next release.
    const QList<std::function<void()>> held = std::exchange(m_held, {});
    // std::exchange empties m_held before any reply runs, so a reply that queues a new request
    // leaves that request held.
    for (const auto &reply : held)
        reply();
}

void InMemorySecureStore::respond(std::function<void()> reply)
{
    // With atOnce, the reply runs inside the caller's read() or write() call, before that call
    // returns.
    if (answer == Answer::atOnce)
        reply();
    else
        m_held.append(std::move(reply));
}

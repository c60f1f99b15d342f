#include "securestore.h"

#include <QEventLoop>
#include <QTimer>
#include <qt6keychain/keychain.h>

const QString SecureStore::serviceName = QStringLiteral("Orvella");

namespace {

// Secret Service calls are asynchronous D-Bus calls; the callers want an answer now, so each call
// waits in a local event loop, bounded so that a hung keyring daemon cannot freeze the window.
constexpr int kKeychainTimeoutMs = 10000;

void waitFor(QKeychain::Job &job)
{
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(kKeychainTimeoutMs, &loop, &QEventLoop::quit);
    job.start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

class SystemKeychain : public SecureStoreBackend
{
public:
    std::optional<QString> get(const QString &key) override
    {
        QKeychain::ReadPasswordJob job(SecureStore::serviceName);
        job.setAutoDelete(false);
        job.setInsecureFallback(false);
        job.setKey(key);
        bool done = false;
        QObject::connect(&job, &QKeychain::Job::finished, [&done] { done = true; });
        waitFor(job);
        if (!done || job.error() != QKeychain::NoError)
            return std::nullopt;
        // Items written by other programs may hold bytes that are not text.
        const QByteArray bytes = job.binaryData();
        const QString text = QString::fromUtf8(bytes);
        if (text.toUtf8() != bytes)
            return std::nullopt;
        return text;
    }

    QString set(const QString &key, const QString &value) override
    {
        QKeychain::WritePasswordJob job(SecureStore::serviceName);
        job.setAutoDelete(false);
        job.setInsecureFallback(false);
        job.setKey(key);
        job.setTextData(value);
        bool done = false;
        QObject::connect(&job, &QKeychain::Job::finished, [&done] { done = true; });
        waitFor(job);
        if (!done)
            return QStringLiteral("The system keychain did not answer.");
        if (job.error() != QKeychain::NoError)
            return job.errorString().isEmpty() ? QStringLiteral("The system keychain refused the item.")
                                               : job.errorString();
        return {};
    }
};

std::shared_ptr<SecureStoreBackend> &installedBackend()
{
    static std::shared_ptr<SecureStoreBackend> backend;
    return backend;
}

} // namespace

SecureStore::SecureStore()
    : m_backend(installedBackend() ? installedBackend() : std::make_shared<SystemKeychain>())
{
}

std::optional<QString> SecureStore::get(const QString &key) const
{
    return m_backend->get(key);
}

bool SecureStore::set(const QString &key, const QString &value, QString *errorText) const
{
    const QString reason = m_backend->set(key, value);
    if (errorText)
        *errorText = reason;
    return reason.isEmpty();
}

void SecureStore::setBackend(std::shared_ptr<SecureStoreBackend> backend)
{
    installedBackend() = std::move(backend);
}

std::optional<QString> InMemorySecureStore::get(const QString &key)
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
    return {};
}

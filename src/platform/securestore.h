#pragma once

#include <QHash>
#include <QString>

#include <memory>
#include <optional>

// Where the keychain items live. The real one is the desktop's Secret Service through QtKeychain;
// tests may install an in-memory one.
class SecureStoreBackend
{
public:
    virtual ~SecureStoreBackend() = default;
    virtual std::optional<QString> get(const QString &key) = 0;
    // Returns an empty string on success, otherwise the reason the item could not be stored.
    virtual QString set(const QString &key, const QString &value) = 0;
};

// The keychain string store: synchronous get and set of a text by item name, under the service
// "Orvella". Never logs a value.
class SecureStore
{
public:
    SecureStore();

    // The stored text, or nothing for a missing item, data that is not text, or no keychain.
    std::optional<QString> get(const QString &key) const;

    // True when stored; otherwise false with the reason in `errorText` (when given).
    bool set(const QString &key, const QString &value, QString *errorText = nullptr) const;

    // Replaces the process-wide backend (tests); nullptr restores the system keychain.
    static void setBackend(std::shared_ptr<SecureStoreBackend> backend);

    static const QString serviceName;

private:
    std::shared_ptr<SecureStoreBackend> m_backend;
};

// Keeps items in memory; for tests that do not exercise the system keychain.
class InMemorySecureStore : public SecureStoreBackend
{
public:
    std::optional<QString> get(const QString &key) override;
    QString set(const QString &key, const QString &value) override;

    // When not empty, every write fails with this reason.
    QString failWritesWith;

private:
    QHash<QString, QString> m_items;
};

#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// How a keychain read ended.
struct KeychainRead
{
    enum class Outcome
    {
        found,
        absent,
        failed
    };
    Outcome outcome = Outcome::failed;
    QString value; // the text, when found
};

// Where the keychain items live. The real one is the desktop's Secret Service through QtKeychain;
// tests may install an in-memory one. Replies come on the GUI thread, at once or much later (a
// locked keyring asks the user first) or never; a reply may outlive whoever asked.
class SecureStoreBackend
{
public:
    using ReadReply = std::function<void(const KeychainRead &)>;
    // Gets an empty text when the item was written, otherwise the reason it was not.
    using WriteReply = std::function<void(const QString &failure)>;

    virtual ~SecureStoreBackend() = default;
    virtual void read(const QString &key, ReadReply reply) = 0;
    virtual void write(const QString &key, const QString &value, WriteReply reply) = 0;
};

// The keychain string store under the service "Orvella". Reads answer from the process-wide key
// cache (see KeyCache), so they never wait; writes are asynchronous. Never logs a value.
class SecureStore
{
public:
    using WriteDone = std::function<void(const QString &failure)>;

    // The item's text as this process last read or wrote it; nothing while it has not been read,
    // when it is absent, or when the keychain could not be read.
    std::optional<QString> get(const QString &key) const;

    // Starts writing the item. `done` gets "" when it was written, otherwise the reason; it is
    // called only while `context` lives. The cache takes the value once it is really written.
    void set(const QString &key, const QString &value, QObject *context, WriteDone done) const;

    // Replaces the process-wide backend (tests); nullptr restores the system keychain.
    static void setBackend(std::shared_ptr<SecureStoreBackend> backend);
    static std::shared_ptr<SecureStoreBackend> backend();

    static const QString serviceName;
};

// Keeps items in memory; for tests. It answers at once or holds every reply until release(), so a
// test can play a keyring that answers late or never.
class InMemorySecureStore : public SecureStoreBackend
{
public:
    enum class Answer
    {
        atOnce,
        onRelease
    };

    void read(const QString &key, ReadReply reply) override;
    void write(const QString &key, const QString &value, WriteReply reply) override;

    // The item as stored, as another program would see it.
    std::optional<QString> get(const QString &key) const;
    // Stores an item directly, as another program would; returns the failure reason, if any.
    // While this store is installed and answers at once, the key cache takes the value too.
    QString set(const QString &key, const QString &value);

    // Answers every held request, in the order they came.
    void release();
    int heldReplies() const { return m_held.size(); }

    Answer answer = Answer::atOnce;
    // When not empty, every write fails with this reason.
    QString failWritesWith;
    // When set, every read fails (a keyring whose unlock was cancelled).
    bool failReads = false;

private:
    void respond(std::function<void()> reply);

    QHash<QString, QString> m_items;
    QList<std::function<void()>> m_held;
};

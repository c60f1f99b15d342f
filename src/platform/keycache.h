#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The user's three keys, held in memory for the whole process. The keychain may take minutes to
// answer (a locked keyring asks for its password), so the keys are read once, asynchronously, at
// start-up and announced when they arrive; nobody ever waits for the keychain.
class KeyCache : public QObject
{
    Q_OBJECT

public:
    static KeyCache &instance();
    // "openAIKey", "claudeKey", "falAIKey".
    static const QStringList &items();

    // Starts reading the three items, once; later calls do nothing.
    void load();
    // Forgets every key and reads them again, as a fresh process would (tests, a new backend).
    void reload();
    bool isReading() const { return m_pendingReads > 0; }

    // The item's text, or nothing while unread, when absent or when the read failed.
    std::optional<QString> value(const QString &item) const;
    // True once the keychain has told what the item holds (read back, found absent, or written).
    bool isKnown(const QString &item) const;

    // Writes through the installed backend; the cache takes the value only once it was written.
    // `done` reaches `context` only while it lives.
    void write(const QString &item, const QString &value, QObject *context,
               std::function<void(const QString &failure)> done);

    // The item changed outside this process (a test standing in for another program).
    void take(const QString &item, const std::optional<QString> &value);

signals:
    // Every read of a round has ended; the values may have changed.
    void keysRead();

private:
    KeyCache() = default;

    struct Entry
    {
        std::optional<QString> value;
        bool known = false;
    };

    QHash<QString, Entry> m_entries;
    // Items written since the current round of reads began: a read answered later may be older.
    QSet<QString> m_writtenDuringRound;
    int m_round = 0;
    int m_pendingReads = 0;
    bool m_started = false;
};

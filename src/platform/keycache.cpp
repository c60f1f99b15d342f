/*
 * Keeps the three keychain items in memory for the whole process, so that reading a key never
 * waits on the keychain. load() or reload() starts a round that asks the installed backend for
 * every item; each answer fills that item's entry unless a write during the same round has already
 * set it. Answers from an older round are dropped, and keysRead is emitted once the round's last
 * answer has come.
 */
#include "keycache.h"

#include "securestore.h"

#include <QPointer>

KeyCache &KeyCache::instance()
{
    // Never destroyed: a keychain reply may come at any time, up to the very end of the process.
    static KeyCache *cache = new KeyCache;
    return *cache;
}

const QStringList &KeyCache::items()
{
    static const QStringList names = {QStringLiteral("openAIKey"), QStringLiteral("claudeKey"),
                                      QStringLiteral("falAIKey")};
    return names;
}

void KeyCache::load()
{
    if (m_started)
        return;
    reload();
}

void KeyCache::reload()
{
    m_started = true;
    // The round number lets a late callback see that a newer round has started. Clearing the
    // entries makes every item unknown again until its answer arrives.
    const int round = ++m_round;
    m_writtenDuringRound.clear();
    m_entries.clear();
    // The count is set before any read is sent, because a backend that answers at once calls back
    // inside read(). With three items, the third answer brings the count from 1 to 0 and emits
    // keysRead.
    m_pendingReads = items().size();
    const auto backend = SecureStore::backend();
    for (const QString &item : items()) {
        // Capturing `this` relies on the cache never being destroyed.
        backend->read(item, [this, round, item](const KeychainRead &read) {
            // A newer round asks again; this answer may be older than what it will get.
            if (round != m_round)
                return;
            // A write that succeeded after this read was sent holds the newer value, so the read's
            // answer is not taken for that item.
            if (!m_writtenDuringRound.contains(item)) {
                Entry &entry = m_entries[item];
                switch (read.outcome) {
                case KeychainRead::Outcome::found:
                    entry = {read.value, true};
                    break;
                case KeychainRead::Outcome::absent:
                    entry = {std::nullopt, true};
                    break;
                case KeychainRead::Outcome::failed:
                    // Unknown, not empty: a save must not overwrite a key nobody could read.
                    if (!entry.known)
                        entry = {};
                    break;
                }
            }
            // Every answer counts down, including one whose value was not taken, so a round always
            // ends once all its replies have come.
            if (--m_pendingReads == 0)
                emit keysRead();
        });
    }
}

std::optional<QString> KeyCache::value(const QString &item) const
{
    // A missing entry reads as a default Entry: no value, not known.
    return m_entries.value(item).value;
}

bool KeyCache::isKnown(const QString &item) const
{
    return m_entries.value(item).known;
}

void KeyCache::write(const QString &item, const QString &value, QObject *context,
                     std::function<void(const QString &failure)> done)
{
    const QPointer<QObject> receiver(context);
    SecureStore::backend()->write(
        item, value, [this, item, value, receiver, done = std::move(done)](const QString &failure) {
            if (failure.isEmpty()) {
                // Only a write that succeeded changes the cache. Marking the item keeps a read of
                // this round that is still pending from overwriting the new value with an older
                // one.
                m_entries[item] = {value, true};
                m_writtenDuringRound.insert(item);
            }
            // The QPointer turns null once `context` is destroyed, so `done` is skipped for a
            // receiver that is gone.
            if (receiver && done)
                done(failure);
        });
}

void KeyCache::take(const QString &item, const std::optional<QString> &value)
{
    m_entries[item] = {value, true};
    m_writtenDuringRound.insert(item);
}

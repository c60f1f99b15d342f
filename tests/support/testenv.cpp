#include "testenv.h"

#include "platform/keycache.h"

#include <QCoreApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace testenv {

void init()
{
    QStandardPaths::setTestModeEnabled(true);
    // Test executables run in parallel: each gets settings of its own.
    static QTemporaryDir settingsDir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    QCoreApplication::setOrganizationName(QStringLiteral("Orvella"));
    QCoreApplication::setApplicationName(QStringLiteral("Orvella"));
    clearSettings();
}

void clearSettings()
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Orvella"),
                       QStringLiteral("Orvella"));
    settings.clear();
    settings.sync();
}

std::shared_ptr<InMemorySecureStore> useInMemoryKeychain()
{
    auto store = std::make_shared<InMemorySecureStore>();
    SecureStore::setBackend(store);
    // The cache forgets what an earlier store held; this one is empty and answers at once.
    KeyCache::instance().reload();
    return store;
}

} // namespace testenv

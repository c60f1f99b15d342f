#include "testenv.h"

#include <QCoreApplication>
#include <QSettings>
#include <QStandardPaths>

namespace testenv {

void init()
{
    QStandardPaths::setTestModeEnabled(true);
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
    return store;
}

} // namespace testenv

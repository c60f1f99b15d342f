#include "application.h"

#include "mainwindow.h"
#include "platform/keycache.h"
#include "platform/theme.h"
#include "screens.h"

#include <QApplication>

int runOrvella(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Orvella"));
    QApplication::setApplicationName(QStringLiteral("Orvella"));
    QApplication::setStyle(QStringLiteral("Fusion"));
    // Always an explicit scheme: the stored setting, light when nothing is stored.
    theme::Appearance::instance().applyStored();
    registerScreens();
    // The keychain may ask the user to unlock it first: read the keys once, in the background.
    KeyCache::instance().load();

    MainWindow::openNewWindow();
    return app.exec();
}

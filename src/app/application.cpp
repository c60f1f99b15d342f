#include "application.h"

#include "mainwindow.h"
#include "platform/allocator.h"
#include "platform/appstyle.h"
#include "platform/focusmark.h"
#include "platform/keyboardnavigation.h"
#include "platform/keycache.h"
#include "platform/theme.h"
#include "screens.h"

#include <QApplication>
#include <QIcon>

void setUpApplicationIdentity()
{
    QApplication::setOrganizationName(QStringLiteral("Orvella"));
    QApplication::setApplicationName(QStringLiteral("Orvella"));
    QApplication::setDesktopFileName(QStringLiteral("orvella"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/app/orvella.svg")));
}

int runOrvella(int argc, char *argv[])
{
    useSystemPagesForLargeBlocks();
    QApplication app(argc, argv);
    setUpApplicationIdentity();
    QApplication::setStyle(makeAppStyle());
    // Always an explicit scheme: the stored setting, light when nothing is stored.
    theme::Appearance::instance().applyStored();
    registerScreens();
    keyboardnavigation::install();
    focusmark::install();
    // The keychain may ask the user to unlock it first: read the keys once, in the background.
    KeyCache::instance().load();

    MainWindow::openNewWindow();
    return app.exec();
}

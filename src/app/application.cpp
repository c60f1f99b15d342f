#include "application.h"

#include "screens.h"

#include <QApplication>
#include <QMainWindow>

int runOrvella(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Orvella"));
    QApplication::setApplicationName(QStringLiteral("Orvella"));
    QApplication::setStyle(QStringLiteral("Fusion"));
    registerScreens();

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Orvella"));
    window.resize(1200, 800);
    window.show();
    return app.exec();
}

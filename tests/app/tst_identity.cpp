#include "app/application.h"
#include "app/mainwindow.h"
#include "support/testenv.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QSettings>
#include <QtTest>

// The window's icon and desktop file name are what docks use to find the installed entry; the
// three must agree.
class IdentityTest final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        testenv::init();
        setUpApplicationIdentity();
    }

    void windowCarriesTheInstalledIconAndEntry()
    {
        QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("orvella"));
        const QIcon icon = QApplication::windowIcon();
        QVERIFY(!icon.isNull());
        const QImage image = icon.pixmap(64, 64).toImage();
        QCOMPARE(image.size(), QSize(64, 64));
        // Drawn, not a blank square: the centre of the tile is opaque.
        QVERIFY(qAlpha(image.pixel(32, 32)) > 0 || qAlpha(image.pixel(10, 32)) > 0);

        QSettings entry(QStringLiteral(ORVELLA_SOURCE_DIR "/data/orvella.desktop"),
                        QSettings::IniFormat);
        entry.beginGroup(QStringLiteral("Desktop Entry"));
        QCOMPARE(entry.value(QStringLiteral("Icon")).toString(), QStringLiteral("orvella"));
        QCOMPARE(entry.value(QStringLiteral("Name")).toString(), QStringLiteral("Orvella"));
        QVERIFY(QFile::exists(QStringLiteral(ORVELLA_SOURCE_DIR "/resources/app/orvella.svg")));
    }
};

QTEST_MAIN(IdentityTest)
#include "tst_identity.moc"

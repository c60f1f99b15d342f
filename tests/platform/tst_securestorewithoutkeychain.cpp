#include "platform/securestore.h"
#include "support/testenv.h"

#include <QElapsedTimer>
#include <QtTest>

// A desktop without a Secret Service: nothing is read, writes fail with a reason, and nothing
// falls back to storing the key in the clear.
class SecureStoreWithoutKeychainTest final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        testenv::init();
        // The session bus is looked up on first use; point it at nothing.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvella-test-bus");
    }

    void readsNothingAndWritesFail()
    {
        const SecureStore store;
        QElapsedTimer timer;
        timer.start();
        QString reason;
        QVERIFY(!store.set(QStringLiteral("openAIKey"), QStringLiteral("sk-secret"), &reason));
        QVERIFY(!reason.isEmpty());
        QVERIFY(!reason.contains(QLatin1String("sk-secret")));
        QVERIFY(!store.get(QStringLiteral("openAIKey")));
        QVERIFY2(timer.elapsed() < 5000, "a missing keychain must not stall the window");
    }

    // A keychain fallback would put the key into the application's settings.
    void nothingLandsInTheSettings()
    {
        const QSettings settings;
        for (const QString &key : settings.allKeys())
            QVERIFY2(!settings.value(key).toString().contains(QLatin1String("sk-secret")),
                     qPrintable(key));
        QFile file(settings.fileName());
        if (file.open(QIODevice::ReadOnly))
            QVERIFY(!file.readAll().contains("sk-secret"));
    }
};

QTEST_GUILESS_MAIN(SecureStoreWithoutKeychainTest)
#include "tst_securestorewithoutkeychain.moc"

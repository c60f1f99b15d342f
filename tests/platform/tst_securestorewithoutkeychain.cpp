#include "platform/keycache.h"
#include "platform/securestore.h"
#include "support/testenv.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

// A desktop without a Secret Service: reads fail, writes fail with a reason, and nothing falls
// back to storing the key in the clear.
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
        QElapsedTimer timer;
        timer.start();
        QSignalSpy read(&KeyCache::instance(), &KeyCache::keysRead);
        KeyCache::instance().load();
        QObject context;
        bool ended = false;
        QString reason;
        SecureStore().set(QStringLiteral("openAIKey"), QStringLiteral("sk-secret"), &context,
                          [&](const QString &failure) {
                              ended = true;
                              reason = failure;
                          });
        QVERIFY(!ended);
        QTRY_VERIFY_WITH_TIMEOUT(ended && !read.isEmpty(), 5000);
        QVERIFY(!reason.isEmpty());
        QVERIFY(!reason.contains(QLatin1String("sk-secret")));
        QVERIFY(!SecureStore().get(QStringLiteral("openAIKey")));
        // Unknown is not the same as empty: a save must not overwrite what nobody could read.
        QVERIFY(!KeyCache::instance().isKnown(QStringLiteral("claudeKey")));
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

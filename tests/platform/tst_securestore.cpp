#include "platform/securestore.h"
#include "support/testenv.h"

#include <QtTest>

// Runs against the Secret Service of the test session (an unlocked gnome-keyring).
class SecureStoreTest final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { testenv::init(); }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("plain") << QStringLiteral("sk-test-123");
        QTest::newRow("empty") << QString();
        QTest::newRow("unicode") << QStringLiteral("clé-\u00e9\U0001F511");
    }

    void roundTrip()
    {
        QFETCH(QString, value);
        const SecureStore store;
        QString reason;
        QVERIFY2(store.set(QStringLiteral("roundTripItem"), value, &reason), qPrintable(reason));
        QCOMPARE(store.get(QStringLiteral("roundTripItem")).value_or(QStringLiteral("<none>")),
                 value);
    }

    void overwriteKeepsLatest()
    {
        const SecureStore store;
        QVERIFY(store.set(QStringLiteral("overwritten"), QStringLiteral("first")));
        QVERIFY(store.set(QStringLiteral("overwritten"), QStringLiteral("second")));
        QCOMPARE(*store.get(QStringLiteral("overwritten")), QStringLiteral("second"));
    }

    void missingItemIsNothing()
    {
        QVERIFY(!SecureStore().get(QStringLiteral("neverStored-%1").arg(QDateTime::currentMSecsSinceEpoch())));
    }

    void inMemoryBackendReplacesKeychain()
    {
        auto memory = testenv::useInMemoryKeychain();
        const SecureStore store;
        QVERIFY(store.set(QStringLiteral("k"), QStringLiteral("v")));
        QCOMPARE(memory->get(QStringLiteral("k")).value_or(QString()), QStringLiteral("v"));
        memory->failWritesWith = QStringLiteral("locked");
        QString reason;
        QVERIFY(!store.set(QStringLiteral("k"), QStringLiteral("w"), &reason));
        QCOMPARE(reason, QStringLiteral("locked"));
        SecureStore::setBackend(nullptr);
    }
};

QTEST_GUILESS_MAIN(SecureStoreTest)
#include "tst_securestore.moc"

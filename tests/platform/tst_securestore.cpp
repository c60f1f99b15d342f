#include "platform/keycache.h"
#include "platform/securestore.h"
#include "support/testenv.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// What a backend read answered, once it has.
struct ReadAnswer
{
    bool answered = false;
    KeychainRead read;
};

std::shared_ptr<ReadAnswer> readBack(const QString &key)
{
    auto answer = std::make_shared<ReadAnswer>();
    SecureStore::backend()->read(key, [answer](const KeychainRead &read) {
        answer->answered = true;
        answer->read = read;
    });
    return answer;
}

QString uniqueItem(const char *stem)
{
    return QStringLiteral("%1-%2")
        .arg(QLatin1String(stem))
        .arg(QDateTime::currentMSecsSinceEpoch());
}

} // namespace

// Runs against the Secret Service of the test session (an unlocked gnome-keyring).
class SecureStoreTest final : public QObject
{
    Q_OBJECT

    // Writes through the store and waits (in the test only) until the keychain has answered.
    static QString write(const QString &key, const QString &value)
    {
        QObject context;
        bool ended = false;
        QString failure;
        SecureStore().set(key, value, &context, [&](const QString &reason) {
            ended = true;
            failure = reason;
        });
        if (!QTest::qWaitFor([&] { return ended; }, 10000))
            return QStringLiteral("no answer");
        return failure;
    }

private slots:
    void initTestCase()
    {
        testenv::init();
        SecureStore::setBackend(nullptr);
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("plain") << QStringLiteral("sk-test-123");
        QTest::newRow("empty") << QString();
        QTest::newRow("unicode") << QStringLiteral("clé-\u00e9\U0001F511");
    }

    // A written item is in the cache at once and in the keychain for the next reader.
    void roundTrip()
    {
        QFETCH(QString, value);
        const QString item = QStringLiteral("roundTripItem");
        QCOMPARE(write(item, value), QString());
        QCOMPARE(SecureStore().get(item).value_or(QStringLiteral("<none>")), value);
        const auto answer = readBack(item);
        QTRY_VERIFY_WITH_TIMEOUT(answer->answered, 10000);
        QCOMPARE(answer->read.outcome, KeychainRead::Outcome::found);
        QCOMPARE(answer->read.value, value);
    }

    void overwriteKeepsLatest()
    {
        QCOMPARE(write(QStringLiteral("overwritten"), QStringLiteral("first")), QString());
        QCOMPARE(write(QStringLiteral("overwritten"), QStringLiteral("second")), QString());
        const auto answer = readBack(QStringLiteral("overwritten"));
        QTRY_VERIFY_WITH_TIMEOUT(answer->answered, 10000);
        QCOMPARE(answer->read.value, QStringLiteral("second"));
    }

    void missingItemIsAbsent()
    {
        const auto answer = readBack(uniqueItem("neverStored"));
        QTRY_VERIFY_WITH_TIMEOUT(answer->answered, 10000);
        QCOMPARE(answer->read.outcome, KeychainRead::Outcome::absent);
        QVERIFY(!SecureStore().get(uniqueItem("neverStored")));
    }

    // The three keys are read in the background and announced once all have answered; the GUI
    // thread keeps running meanwhile.
    void keysAreReadInTheBackground()
    {
        QCOMPARE(write(QStringLiteral("openAIKey"), QStringLiteral("sk-real-open")), QString());
        QCOMPARE(write(QStringLiteral("claudeKey"), QStringLiteral("sk-real-claude")), QString());
        QCOMPARE(write(QStringLiteral("falAIKey"), QStringLiteral("fal-real")), QString());
        QSignalSpy read(&KeyCache::instance(), &KeyCache::keysRead);
        KeyCache::instance().reload();
        QVERIFY(read.isEmpty());
        QVERIFY(KeyCache::instance().isReading());
        QVERIFY(!SecureStore().get(QStringLiteral("openAIKey")));
        QVERIFY(read.wait(10000));
        QCOMPARE(read.size(), 1);
        QCOMPARE(SecureStore().get(QStringLiteral("openAIKey")), QStringLiteral("sk-real-open"));
        QCOMPARE(SecureStore().get(QStringLiteral("claudeKey")), QStringLiteral("sk-real-claude"));
        QCOMPARE(SecureStore().get(QStringLiteral("falAIKey")), QStringLiteral("fal-real"));
    }

    // The one who asked is gone before the keychain answered: the job finishes on its own, the
    // cache still takes what was written, nobody is called back.
    void writeWhoseRequesterIsGone()
    {
        const QString item = uniqueItem("orphanWrite");
        bool called = false;
        {
            QObject context;
            SecureStore().set(item, QStringLiteral("kept"), &context,
                              [&](const QString &) { called = true; });
        }
        QTRY_COMPARE_WITH_TIMEOUT(SecureStore().get(item), std::optional<QString>("kept"), 10000);
        QVERIFY(!called);
        const auto answer = readBack(item);
        QTRY_VERIFY_WITH_TIMEOUT(answer->answered, 10000);
        QCOMPARE(answer->read.value, QStringLiteral("kept"));
    }
};

QTEST_GUILESS_MAIN(SecureStoreTest)
#include "tst_securestore.moc"

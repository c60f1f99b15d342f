#include "app/contentview.h"
#include "app/mainwindow.h"
#include "gateway/apimanager.h"
#include "platform/defaultsstore.h"
#include "platform/keycache.h"
#include "settings/settingsview.h"
#include "settings/settingsviewmodel.h"
#include "support/testenv.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

namespace {

void discardDeleted()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Set before an operation, it tells afterwards whether the operation ran the event loop inside
// itself (a nested loop waiting for the keychain would deliver it).
class NestedLoopProbe
{
public:
    NestedLoopProbe()
    {
        QTimer::singleShot(0, m_receiver.get(), [this] { m_delivered = true; });
    }
    bool ranEventLoop() const { return m_delivered; }

private:
    std::unique_ptr<QObject> m_receiver = std::make_unique<QObject>();
    bool m_delivered = false;
};

SettingsView *settingsOf(MainWindow &window)
{
    window.contentView()->setSelectedItem(NavigationItem::settings());
    return qobject_cast<SettingsView *>(window.contentView()->detailView());
}

} // namespace

// The keychain answers late (a locked keyring waits for the user) or never: nothing waits for it,
// the keys reach the open screens when they arrive, and late answers to screens and windows that
// are gone do no harm.
class KeychainTest final : public QObject
{
    Q_OBJECT

    std::shared_ptr<InMemorySecureStore> m_store;

    // A keychain holding `openAIKey`, whose start-up reads have not been answered yet.
    void lockedKeychainHolding(const QString &openAIKey, const QString &falAIKey = {})
    {
        m_store = testenv::useInMemoryKeychain();
        m_store->set(QStringLiteral("openAIKey"), openAIKey);
        m_store->set(QStringLiteral("falAIKey"), falAIKey);
        m_store->answer = InMemorySecureStore::Answer::onRelease;
        KeyCache::instance().reload();
        // Nothing read yet: unknown, unlike a key known to be absent.
        for (const QString &item : KeyCache::items())
            QVERIFY(!KeyCache::instance().isKnown(item));
    }

private slots:
    void initTestCase()
    {
        testenv::init();
        QApplication::setStyle(QStringLiteral("Fusion"));
    }

    void init()
    {
        testenv::clearSettings();
        m_store = testenv::useInMemoryKeychain();
    }

    void cleanup()
    {
        for (QWidget *widget : QApplication::topLevelWidgets())
            widget->close();
        discardDeleted();
        // Held replies of a keychain that never answered go with it.
        m_store.reset();
        testenv::useInMemoryKeychain();
    }

    // Screens open at once with "" for unread keys; when the reads end, every live gateway takes
    // the keys as loadAPIKeys() would, and the settings fields fill unless the user edited them.
    void keysArriveInOpenScreens()
    {
        lockedKeychainHolding(QStringLiteral("sk-late"), QStringLiteral("fal-late"));
        defaults::setString(QStringLiteral("selectedTextModel"), QStringLiteral("gpt-4o"));
        NestedLoopProbe probe;
        APIManager gateway;
        SettingsView settings;
        QVERIFY(!probe.ranEventLoop());
        QCOMPARE(gateway.openAIKey, QString());
        QCOMPARE(settings.openAIKeyField()->text(), QString());
        QTest::keyClicks(settings.falAIKeyField(), QStringLiteral("fal-typed"));

        QSignalSpy modelAnnounced(&gateway, &APIManager::selectedTextModelChanged);
        QSignalSpy read(&KeyCache::instance(), &KeyCache::keysRead);
        m_store->release();
        QCOMPARE(read.size(), 1);
        QCOMPARE(gateway.openAIKey, QStringLiteral("sk-late"));
        QCOMPARE(gateway.falAIKey, QStringLiteral("fal-late"));
        QCOMPARE(modelAnnounced.size(), 1);
        QVERIFY(gateway.llmChat);
        QCOMPARE(gateway.llmChat->apiKey(), QStringLiteral("sk-late"));
        QCOMPARE(settings.openAIKeyField()->text(), QStringLiteral("sk-late"));
        QCOMPARE(settings.viewModel()->openAIKey(), QStringLiteral("sk-late"));
        // The user's edit wins over the key that arrived meanwhile.
        QCOMPARE(settings.viewModel()->falAIKey(), QStringLiteral("fal-typed"));
        // A gateway made afterwards reads the cache.
        QCOMPARE(APIManager().openAIKey, QStringLiteral("sk-late"));
    }

    // Saving before the keys were read writes only what the user edited: an untouched empty
    // field must not erase a key nobody could read yet.
    void saveBeforeTheKeysArriveKeepsUnreadKeys()
    {
        lockedKeychainHolding(QStringLiteral("sk-stored"));
        SettingsView view;
        QTest::keyClicks(view.claudeKeyField(), QStringLiteral("sk-ant-new"));
        view.save();
        QVERIFY(view.viewModel()->isSaving());
        m_store->release();
        QVERIFY(!view.viewModel()->isSaving());
        QCOMPARE(m_store->get(QStringLiteral("openAIKey")), std::optional<QString>("sk-stored"));
        QCOMPARE(m_store->get(QStringLiteral("claudeKey")), std::optional<QString>("sk-ant-new"));
        QVERIFY(view.saveConfirmation());
        QCOMPARE(view.saveConfirmation()->text(), QStringLiteral("Settings Saved"));
        QCOMPARE(view.openAIKeyField()->text(), QStringLiteral("sk-stored"));
        view.saveConfirmation()->done(QMessageBox::Ok);
    }

    void saveReportsHowTheWritesReallyEnded_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("title");
        QTest::newRow("written") << QString() << QStringLiteral("Settings Saved");
        QTest::newRow("refused") << QStringLiteral("The user cancelled the unlock.")
                                 << QStringLiteral("API Keys Not Saved");
    }

    // "Save Settings" stays disabled while the writes are pending; the outcome shows only when
    // the keychain has answered, and the cache follows what was really written.
    void saveReportsHowTheWritesReallyEnded()
    {
        QFETCH(QString, failure);
        QFETCH(QString, title);
        m_store->set(QStringLiteral("openAIKey"), QStringLiteral("sk-old"));
        SettingsView view;
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        m_store->answer = InMemorySecureStore::Answer::onRelease;
        m_store->failWritesWith = failure;
        view.openAIKeyField()->setText(QStringLiteral("sk-new"));

        NestedLoopProbe probe;
        QTest::mouseClick(view.saveButton(), Qt::LeftButton);
        QVERIFY(!probe.ranEventLoop());
        QCOMPARE(m_store->heldReplies(), 3);
        QVERIFY(!view.saveButton()->isEnabled());
        QVERIFY(!view.saveConfirmation());
        QVERIFY(!view.showingSaveConfirmation());
        // A second press while pending starts nothing.
        view.save();
        QCOMPARE(m_store->heldReplies(), 3);

        m_store->release();
        QVERIFY(view.saveButton()->isEnabled());
        QVERIFY(view.saveConfirmation());
        QCOMPARE(view.saveConfirmation()->text(), title);
        QVERIFY(view.showingSaveConfirmation());
        const QString expected =
            failure.isEmpty() ? QStringLiteral("sk-new") : QStringLiteral("sk-old");
        QCOMPARE(SecureStore().get(QStringLiteral("openAIKey")), std::optional<QString>(expected));
        QCOMPARE(m_store->get(QStringLiteral("openAIKey")), std::optional<QString>(expected));
        view.saveConfirmation()->done(QMessageBox::Ok);
    }

    // The screen is discarded, or its window closed, before the keychain answers the save.
    void lateSaveRepliesAfterTheScreenIsGone_data()
    {
        QTest::addColumn<bool>("closeWindow");
        QTest::newRow("screen discarded") << false;
        QTest::newRow("window closed") << true;
    }

    void lateSaveRepliesAfterTheScreenIsGone()
    {
        QFETCH(bool, closeWindow);
        MainWindow *window = MainWindow::openNewWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QPointer<SettingsView> view = settingsOf(*window);
        QVERIFY(view);
        m_store->answer = InMemorySecureStore::Answer::onRelease;
        view->openAIKeyField()->setText(QStringLiteral("sk-while-leaving"));
        view->save();
        if (closeWindow)
            window->close();
        else
            window->contentView()->setSelectedItem(NavigationItem::home());
        discardDeleted();
        QVERIFY(view.isNull());

        m_store->release();
        discardDeleted();
        QCOMPARE(SecureStore().get(QStringLiteral("openAIKey")),
                 std::optional<QString>("sk-while-leaving"));
        for (QWidget *widget : QApplication::topLevelWidgets())
            QVERIFY2(!qobject_cast<QMessageBox *>(widget) || !widget->isVisible(),
                     "a reply to a closed screen showed an alert");
    }

    // Start-up reads answered after the screens and gateways that wanted them are gone.
    void lateReadsAfterTheScreensAreGone()
    {
        lockedKeychainHolding(QStringLiteral("sk-late"));
        {
            MainWindow *window = MainWindow::openNewWindow();
            settingsOf(*window);
            window->close();
            auto gateway = std::make_unique<APIManager>();
        }
        discardDeleted();
        m_store->release();
        QCOMPARE(SecureStore().get(QStringLiteral("openAIKey")), std::optional<QString>("sk-late"));
    }

    // A keychain that never answers: the window works on, a save stays pending with the button
    // disabled, other screens open, and closing everything is clean.
    void keychainThatNeverAnswers()
    {
        lockedKeychainHolding(QStringLiteral("sk-never"));
        MainWindow *window = MainWindow::openNewWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        NestedLoopProbe probe;
        SettingsView *view = settingsOf(*window);
        view->falAIKeyField()->setText(QStringLiteral("fal-new"));
        view->save();
        window->contentView()->setSelectedItem(NavigationItem::home());
        SettingsView *again = settingsOf(*window);
        QVERIFY(!probe.ranEventLoop());
        QVERIFY(again->saveButton()->isEnabled());
        QCOMPARE(again->openAIKeyField()->text(), QString());
        // The event loop keeps running.
        bool ticked = false;
        QTimer::singleShot(10, window, [&ticked] { ticked = true; });
        QTRY_VERIFY(ticked);
        window->close();
        discardDeleted();
        QVERIFY(m_store->heldReplies() > 0);
    }

    // A read the keychain could not answer (the unlock was cancelled) leaves the key unknown, not
    // empty: an untouched field is not written over it.
    void failedReadIsNotAnEmptyKey()
    {
        lockedKeychainHolding(QStringLiteral("sk-kept"));
        m_store->failReads = true;
        m_store->release();
        QVERIFY(!KeyCache::instance().isKnown(QStringLiteral("openAIKey")));
        m_store->answer = InMemorySecureStore::Answer::atOnce;
        SettingsView view;
        view.save();
        QCOMPARE(m_store->get(QStringLiteral("openAIKey")), std::optional<QString>("sk-kept"));
        QCOMPARE(view.saveConfirmation()->text(), QStringLiteral("Settings Saved"));
        view.saveConfirmation()->done(QMessageBox::Ok);
    }
};

QTEST_MAIN(KeychainTest)
#include "tst_keychain.moc"

/*
 * Tests two small conversation pieces: CopyFeedback, which puts text on the clipboard and marks
 * one id as copied until its own delay runs out, and RequestRunner, which sends a prompt through
 * an APIManager either as a stream of pieces or as one whole reply. RequestRunner is checked
 * against a FakeProviderServer with an in-memory keychain. initTestCase installs the environment
 * once, and init clears settings before each test so a model chosen in one test does not carry
 * into the next.
 */
#include "conversations/copyfeedback.h"
#include "conversations/requestrunner.h"
#include "gateway/apimanager.h"
#include "platform/defaultsstore.h"
#include "support/chatfixtures.h"
#include "support/fakeproviderserver.h"
#include "support/testenv.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace chatfixtures;

class ConversationKitTest final : public QObject
{
    Q_OBJECT

    std::shared_ptr<InMemorySecureStore> m_keychain;

private slots:
    void initTestCase()
    {
        testenv::init();
        m_keychain = testenv::useInMemoryKeychain();
    }

    void init() { testenv::clearSettings(); }

    // Each copy's reset clears only its own mark, after its own delay.
    void copyFeedback()
    {
        // With a 300 ms delay, A is copied at 0 and would reset at 300, and B is copied at 150 and
        // resets at 450. So at 350 A's reset has come due, but the mark must still be B.
        CopyFeedback feedback(300);
        QSignalSpy changes(&feedback, &CopyFeedback::copiedIdChanged);
        QGuiApplication::clipboard()->setText(QStringLiteral("old"));
        feedback.copy(QStringLiteral("A"), QStringLiteral("first **text**"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("first **text**"));
        QCOMPARE(feedback.copiedId(), std::optional<QString>("A"));
        QTest::qWait(150);
        feedback.copy(QStringLiteral("B"), QStringLiteral("second"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("second"));
        QVERIFY(feedback.isCopied(QStringLiteral("B")));
        QVERIFY(!feedback.isCopied(QStringLiteral("A")));
        QTest::qWait(200); // A's reset has run
        QCOMPARE(feedback.copiedId(), std::optional<QString>("B"));
        QTRY_VERIFY_WITH_TIMEOUT(!feedback.copiedId(), 1000);
        // The three changes are: none to A, A to B, and B to none. A's reset coming due while B is
        // marked must not emit a fourth.
        QCOMPARE(changes.size(), 3);
    }

    // Pieces, then the end, on the GUI thread; a failure the gateway reports at once still
    // arrives after the call returned; nothing arrives once the owner is gone.
    void requestRunner()
    {
        FakeProviderServer server;
        pointServicesAt(server);
        serveChat(server, {QStringLiteral("a"), QStringLiteral("b")});
        defaults::setString(QStringLiteral("selectedTextModel"), QStringLiteral("gpt-4o-mini"));
        m_keychain->set(QStringLiteral("openAIKey"), QStringLiteral("sk-o"));
        APIManager api;
        api.loadAPIKeys();

        // The owner is held separately so it can be destroyed while a request is still in flight,
        // at the end of this test.
        auto owner = std::make_unique<QObject>();
        RequestRunner runner(api, *owner);
        QVERIFY(runner.streams());
        QStringList seen;
        // (The opening chunk carries an empty piece; what one read brings comes as one piece.)
        runner.stream(
            QStringLiteral("hi"),
            [&](const QString &piece) {
                if (!piece.isEmpty())
                    seen.append(piece);
            },
            [&](const TextResult &result) {
                seen.append(result.isSuccess() ? QStringLiteral("end") : QStringLiteral("fail"));
            });
        // Either outcome stops the wait, so a failure shows up as a clear mismatch on the next
        // line rather than as a timeout.
        QTRY_VERIFY(!seen.isEmpty() && (seen.last() == QStringLiteral("end") ||
                                        seen.last() == QStringLiteral("fail")));
        QCOMPARE(seen.last(), QStringLiteral("end"));
        // Every entry but the final "end" is joined; pieces may arrive split or merged by reads,
        // so only their concatenation is compared.
        QCOMPARE(seen.first(seen.size() - 1).join(QString()), QStringLiteral("ab"));

        // Without a chat client the send fails at once. The seen list must still be empty straight
        // after stream() returns, and the failure must arrive only later from the event loop.
        api.llmChat.reset();
        seen.clear();
        runner.stream(
            QStringLiteral("hi"), [&](const QString &piece) { seen.append(piece); },
            [&](const TextResult &result) {
                seen.append(result.isSuccess() ? QStringLiteral("end") : QStringLiteral("fail"));
            });
        QVERIFY(seen.isEmpty());
        QTRY_COMPARE(seen, QStringList{"fail"});

        // The owner goes while the request runs.
        api.setSelectedTextModel(QStringLiteral("claude-3-haiku-20240307"));
        api.claudeKey = QStringLiteral("sk-ant");
        // With a Claude model streams() turns false, so the whole-reply path sendWhole is the one
        // exercised here.
        QVERIFY(!runner.streams());
        bool called = false;
        runner.sendWhole(QStringLiteral("hi"), [&](const TextResult &) { called = true; });
        // The owner is destroyed after the request has gone out. The server still receives it, but
        // the 300 ms wait shows the completion callback is never run.
        owner.reset();
        QVERIFY(server.waitForRequests(1));
        QTest::qWait(300);
        QVERIFY(!called);
    }
};

QTEST_MAIN(ConversationKitTest)
#include "tst_conversationkit.moc"

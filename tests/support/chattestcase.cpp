/*
 * Runs ChatTestCase's set-up: once per run initTestCase prepares the environment and the in-memory
 * keychain, init clears settings and starts a fresh chat server with the stored pieces before each
 * test, and cleanup destroys that server after it.
 */
#include "chattestcase.h"

#include "chatfixtures.h"
#include "testenv.h"

#include "platform/defaultsstore.h"

#include <QApplication>
#include <QTest>

ChatTestCase::ChatTestCase(QStringList pieces) : m_pieces(std::move(pieces)) {}

void ChatTestCase::useModel(const QString &model, const QString &openAIKey,
                            const QString &claudeKey)
{
    defaults::setString(QStringLiteral("selectedTextModel"), model);
    m_keychain->set(QStringLiteral("openAIKey"), openAIKey);
    m_keychain->set(QStringLiteral("claudeKey"), claudeKey);
}

bool ChatTestCase::focusForTyping(QWidget *field)
{
    QWidget *window = field->window();
    QApplication::setActiveWindow(window);
    if (!QTest::qWaitForWindowActive(window))
        return false;
    field->setFocus();
    // Focus can arrive only after events are processed, so it is polled until it holds or the wait
    // times out.
    return QTest::qWaitFor([field] { return field->hasFocus(); });
}

void ChatTestCase::initTestCase()
{
    testenv::init();
    m_keychain = testenv::useInMemoryKeychain();
}

void ChatTestCase::init()
{
    testenv::clearSettings();
    m_server = chatfixtures::startChatServer(m_pieces);
}

void ChatTestCase::cleanup()
{
    // Destroying the server ends its connections, so no test sees an earlier test's requests or
    // routes.
    m_server.reset();
}

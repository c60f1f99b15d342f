#pragma once

#include "fakeproviderserver.h"

#include "platform/securestore.h"

#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

// The set-up the chat tests share: test-mode settings and an in-memory keychain for the run, and
// for each test a fresh fake provider that every service host points at, answering chats with
// the given pieces. A test class derives from it and adds its own test slots; one that needs more
// set-up defines its own initTestCase() and calls this one first.
class ChatTestCase : public QObject
{
    Q_OBJECT

public:
    explicit ChatTestCase(QStringList pieces);

protected:
    // Selects `model` for the next gateway and stores the two keys (an empty key is no key).
    void useModel(const QString &model, const QString &openAIKey, const QString &claudeKey);

    // Sizes and shows a new screen: the last step of opening one.
    template <typename Screen>
    static std::unique_ptr<Screen> shown(std::unique_ptr<Screen> screen, QSize size)
    {
        screen->resize(size);
        screen->show();
        return screen;
    }

    // Makes the window of `field` the active one and gives `field` the keyboard focus, as a user
    // about to type; false when either does not happen in time.
    [[nodiscard]] static bool focusForTyping(QWidget *field);

    std::unique_ptr<FakeProviderServer> m_server;
    std::shared_ptr<InMemorySecureStore> m_keychain;

protected slots:
    void initTestCase();
    void init();
    void cleanup();

private:
    QStringList m_pieces;
};

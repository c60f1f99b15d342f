#pragma once

#include <QString>
#include <QUrl>

// An OpenAI-compatible chat-completions client. It is a value: the gateway keeps a copy per text
// model and streaming borrows that copy.
class ChatCompletionClient
{
public:
    struct Message
    {
        enum class Role { system, user, assistant };
        Role role;
        QString content;
    };

    // The OpenAI chat and models endpoints on the configured OpenAI host.
    explicit ChatCompletionClient(QString apiKey);
    ChatCompletionClient(QString apiKey, QUrl chatURL, QUrl modelsURL);

    const QString &apiKey() const { return m_apiKey; }
    const QUrl &chatURL() const { return m_chatURL; }
    const QUrl &modelsURL() const { return m_modelsURL; }

    friend bool operator==(const ChatCompletionClient &, const ChatCompletionClient &) = default;

private:
    QString m_apiKey;
    QUrl m_chatURL;
    QUrl m_modelsURL;
};

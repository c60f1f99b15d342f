#pragma once

#include "apierror.h"
#include "models.h"
#include "net/chatcompletionclient.h"
#include "net/http.h"
#include "platform/result.h"
#include "platform/securestore.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

// The provider gateway: every screen owns one and reaches the text, image and transcription
// services through it. It reads the model choices and keys from storage and never writes them.
class APIManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString selectedTextModel READ selectedTextModel WRITE setSelectedTextModel NOTIFY
                   selectedTextModelChanged)
    Q_PROPERTY(QString selectedImageModel READ selectedImageModel WRITE setSelectedImageModel NOTIFY
                   selectedImageModelChanged)

public:
    static inline const QString kDefaultTextModel = QStringLiteral("gpt-4o-mini");
    static inline const QString kDefaultImageModel = QStringLiteral("fal-ai/flux-pro");

    explicit APIManager(QObject *parent = nullptr);
    ~APIManager() override;

    const QString &selectedTextModel() const { return m_selectedTextModel; }
    // Every assignment announces a change, also when the value stays the same.
    void setSelectedTextModel(const QString &model);
    const QString &selectedImageModel() const { return m_selectedImageModel; }
    void setSelectedImageModel(const QString &model);

    const SecureStore &keychain() const { return m_keychain; }
    QString openAIKey;
    QString claudeKey;
    QString falAIKey;
    const QString &openRouterKey() const { return m_openRouterKey; }
    const QString &togetherApiKey() const { return m_togetherApiKey; }
    std::optional<ChatCompletionClient> llmChat;
    const QList<AIModel> &textModels() const { return m_textModels; }
    const QList<ImageModel> &imageModels() const { return m_imageModels; }

    // Re-reads the three keys (from the process's key cache; a key not read yet is "") and the two
    // model choices, then configures the chat client. Runs again by itself when the keys arrive.
    void loadAPIKeys();
    // Configures llmChat for selectedTextModel: OpenRouter for ":free", OpenAI for "gpt-".
    void setupLLMChat();

    // Chat. Immediate failures call the completion before returning.
    void streamMessage(const QString &prompt, ChunkCallback onChunk, TextCompletion completion);
    void sendMessage(const QString &prompt, TextCompletion completion);
    void sendToOpenRouter(const QString &prompt, const QString &model, TextCompletion completion);
    void sendToOpenAI(const QString &prompt, TextCompletion completion);
    void sendToClaude(const QString &prompt, TextCompletion completion);

    // Images and transcription.
    void generateImageWithDallE(const QString &prompt, TextCompletion completion);
    void generateImageWithFal(const QString &prompt, TextCompletion completion);
    void transcribeAudio(const QUrl &fileURL, TextCompletion completion);
    void generateImageWithTogether(const QString &prompt, TextCompletion completion);

    // The streaming rule shared by every screen: stream for ":free" and "gpt-" identifiers.
    static bool streams(const QString &model);

    // Turns a transfer error (URL-loading code) into the gateway's case.
    static APIError mapNetworkError(const Error &transferError);

    // Request timeout of the one-shot requests; tests shorten it.
    int requestTimeoutMs = http::kDefaultTimeoutMs;
    // The largest reply a one-shot request and a stream accept; tests lower them.
    qint64 maxReplyBytes = http::kMaxBodyBytes;
    ChatCompletionClient::Limits streamLimits;
    // How often a fal job's status is asked and how long the job may take; tests shorten both.
    int falPollIntervalMs = 1000;
    int falTimeoutMs = 180000;

signals:
    void selectedTextModelChanged();
    void selectedImageModelChanged();

private:
    friend class ChatRequestsTest; // feeds the chat readers replies no server can produce

    void handleOpenAIResponse(const http::Response &response, const TextCompletion &completion);
    void handleClaudeResponse(const http::Response &response, const TextCompletion &completion);
    void handleDallEResponse(const http::Response &response, const TextCompletion &completion);
    void handleTogetherResponse(const http::Response &response, const TextCompletion &completion);
    static void handleTranscriptionResponse(const http::Response &response,
                                            const TextCompletion &completion);
    void sendImageRequest(const QString &host, const QString &key, const QByteArray &body,
                          void (APIManager::*reader)(const http::Response &,
                                                     const TextCompletion &),
                          TextCompletion completion);

    QString m_selectedTextModel;
    QString m_selectedImageModel;
    SecureStore m_keychain;
    QString m_openRouterKey;
    QString m_togetherApiKey;
    QList<AIModel> m_textModels;
    QList<ImageModel> m_imageModels;
    QNetworkAccessManager m_network;
};

/*
 * Holds the API key with its chat and models addresses, taken from the configured OpenAI host or
 * given directly.
 */
#include "chatcompletionclient.h"

#include "serviceconfig.h"

ChatCompletionClient::ChatCompletionClient(QString apiKey)
    : m_apiKey(std::move(apiKey))
{
    const QString &host = ServiceConfig::current().openAIHost;
    // A host that makes no usable address leaves an empty QUrl instead of failing.
    m_chatURL = serviceUrl(host, QStringLiteral("/v1/chat/completions")).value_or(QUrl());
    m_modelsURL = serviceUrl(host, QStringLiteral("/v1/models")).value_or(QUrl());
}

ChatCompletionClient::ChatCompletionClient(QString apiKey, QUrl chatURL, QUrl modelsURL)
    : m_apiKey(std::move(apiKey)), m_chatURL(std::move(chatURL)), m_modelsURL(std::move(modelsURL))
{
}

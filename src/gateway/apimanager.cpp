/*
 * Holds the gateway's model choices and keys, and picks the chat client from the chosen text
 * model. The constructor reads both model choices from defaults, falling back to the built-in
 * names, and the OpenRouter and Together keys from the service configuration. loadAPIKeys() then
 * reads the other three keys from the keychain and rebuilds the client, and it runs again whenever
 * the key cache emits keysRead. mapNetworkError() sorts transfer error codes into the gateway's
 * cases.
 */
#include "apimanager.h"

#include "platform/console.h"
#include "platform/defaultsstore.h"
#include "platform/keycache.h"
#include "platform/serviceconfig.h"

namespace {
const QString kTextModelKey = QStringLiteral("selectedTextModel");
const QString kImageModelKey = QStringLiteral("selectedImageModel");
} // namespace

APIManager::APIManager(QObject *parent)
    : QObject(parent), m_selectedTextModel(defaults::string(kTextModelKey, kDefaultTextModel)),
      m_selectedImageModel(defaults::string(kImageModelKey, kDefaultImageModel)),
      m_openRouterKey(ServiceConfig::current().openRouterKey),
      m_togetherApiKey(ServiceConfig::current().togetherApiKey), m_textModels(makeTextModels()),
      m_imageModels(makeImageModels())
{
    loadAPIKeys();
    setupLLMChat();
    // Keys not read yet at creation count as ""; when the keychain answers, take them as a
    // loadAPIKeys() would have.
    connect(&KeyCache::instance(), &KeyCache::keysRead, this, &APIManager::loadAPIKeys);
}

APIManager::~APIManager() = default;

void APIManager::setSelectedTextModel(const QString &model)
{
    m_selectedTextModel = model;
    emit selectedTextModelChanged();
}

void APIManager::setSelectedImageModel(const QString &model)
{
    m_selectedImageModel = model;
    emit selectedImageModelChanged();
}

void APIManager::loadAPIKeys()
{
    openAIKey = m_keychain.get(QStringLiteral("openAIKey")).value_or(QString());
    claudeKey = m_keychain.get(QStringLiteral("claudeKey")).value_or(QString());
    falAIKey = m_keychain.get(QStringLiteral("falAIKey")).value_or(QString());
    // Re-reading the stored choices emits both change signals on every call, because the setters
    // announce each assignment.
    setSelectedTextModel(defaults::string(kTextModelKey, kDefaultTextModel));
    setSelectedImageModel(defaults::string(kImageModelKey, kDefaultImageModel));
    setupLLMChat();
}

void APIManager::setupLLMChat()
{
    // A ":free" model goes to OpenRouter with the configured key; if either URL cannot be built,
    // the earlier client stays in place.
    if (m_selectedTextModel.contains(QLatin1String(":free"))) {
        const QString &host = ServiceConfig::current().openRouterHost;
        const auto chatURL = serviceUrl(host, QStringLiteral("/api/v1/chat/completions"));
        const auto modelsURL = serviceUrl(host, QStringLiteral("/api/v1/models"));
        if (!chatURL || !modelsURL) {
            console::print(QStringLiteral("Error: Invalid OpenRouter URLs"));
            return;
        }
        llmChat = ChatCompletionClient(m_openRouterKey, *chatURL, *modelsURL);
        return;
    }
    // Any other model leaves llmChat as it was: empty if it was never set, or still the client
    // built for an earlier model.
    if (m_selectedTextModel.startsWith(QLatin1String("gpt-")))
        llmChat = ChatCompletionClient(openAIKey);
}

bool APIManager::streams(const QString &model)
{
    // Uses the same test as setupLLMChat(): "gpt-4o-mini" and "x:free" stream, and any other name
    // does not.
    return model.contains(QLatin1String(":free")) || model.startsWith(QLatin1String("gpt-"));
}

APIError APIManager::mapNetworkError(const Error &transferError)
{
    // Matches the negative URL-loading codes; any other code becomes generalNetworkError and keeps
    // its localized text.
    switch (transferError.code) {
    case -1009:
        return APIError::noInternetConnection;
    case -1006:
    case -1003:
        return APIError::dnsResolutionFailed;
    case -1005:
        return APIError::connectionLost;
    case -1001:
        return APIError::requestTimedOut;
    default:
        return APIError(APIError::generalNetworkError, transferError.localizedDescription);
    }
}

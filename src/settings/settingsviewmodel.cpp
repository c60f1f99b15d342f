#include "settingsviewmodel.h"

#include "platform/defaultsstore.h"

namespace {
const QString kTextModelKey = QStringLiteral("selectedTextModel");
const QString kImageModelKey = QStringLiteral("selectedImageModel");
const QString kOpenAIKey = QStringLiteral("openAIKey");
const QString kFalAIKey = QStringLiteral("falAIKey");
const QString kClaudeKey = QStringLiteral("claudeKey");
} // namespace

SettingsViewModel::SettingsViewModel(QObject *parent)
    : QObject(parent),
      m_selectedTextModel(defaults::string(kTextModelKey, APIManager::kDefaultTextModel)),
      m_selectedImageModel(defaults::string(kImageModelKey, APIManager::kDefaultImageModel))
{
    loadAPIKeys();
}

void SettingsViewModel::setSelectedTextModel(const QString &value)
{
    m_selectedTextModel = value;
    emit selectedTextModelChanged();
}

void SettingsViewModel::setSelectedImageModel(const QString &value)
{
    m_selectedImageModel = value;
    emit selectedImageModelChanged();
}

void SettingsViewModel::setOpenAIKey(const QString &value)
{
    m_openAIKey = value;
    emit openAIKeyChanged();
}

void SettingsViewModel::setFalAIKey(const QString &value)
{
    m_falAIKey = value;
    emit falAIKeyChanged();
}

void SettingsViewModel::setClaudeKey(const QString &value)
{
    m_claudeKey = value;
    emit claudeKeyChanged();
}

void SettingsViewModel::setShowHowItWorks(bool value)
{
    m_showHowItWorks = value;
    emit showHowItWorksChanged();
}

void SettingsViewModel::loadAPIKeys()
{
    setOpenAIKey(m_keychain.get(kOpenAIKey).value_or(QString()));
    setFalAIKey(m_keychain.get(kFalAIKey).value_or(QString()));
    setClaudeKey(m_keychain.get(kClaudeKey).value_or(QString()));
}

std::optional<QString> SettingsViewModel::saveSettings()
{
    defaults::setString(kTextModelKey, m_selectedTextModel);
    defaults::setString(kImageModelKey, m_selectedImageModel);
    defaults::sync();

    QStringList reasons;
    const std::pair<const QString &, const QString &> keys[] = {
        {kOpenAIKey, m_openAIKey}, {kFalAIKey, m_falAIKey}, {kClaudeKey, m_claudeKey}};
    for (const auto &[item, value] : keys) {
        QString reason;
        if (!m_keychain.set(item, value, &reason) && !reasons.contains(reason))
            reasons.append(reason);
    }
    if (reasons.isEmpty())
        return std::nullopt;
    return reasons.join(QLatin1Char(' '));
}

std::optional<AIModel> SettingsViewModel::selectedTextModelRow() const
{
    for (const AIModel &row : m_apiManager.textModels()) {
        if (row.id == m_selectedTextModel)
            return row;
    }
    return std::nullopt;
}

std::optional<ImageModel> SettingsViewModel::selectedImageModelRow() const
{
    for (const ImageModel &row : m_apiManager.imageModels()) {
        if (row.id == m_selectedImageModel)
            return row;
    }
    return std::nullopt;
}

#pragma once

#include "gateway/apimanager.h"
#include "platform/securestore.h"

#include <QObject>
#include <QString>

#include <optional>

// The settings screen's state: the two model choices and the three keys as edited, read from
// storage once when built and written back only by saveSettings().
class SettingsViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString selectedTextModel READ selectedTextModel WRITE setSelectedTextModel NOTIFY
                   selectedTextModelChanged)
    Q_PROPERTY(QString selectedImageModel READ selectedImageModel WRITE setSelectedImageModel NOTIFY
                   selectedImageModelChanged)
    Q_PROPERTY(QString openAIKey READ openAIKey WRITE setOpenAIKey NOTIFY openAIKeyChanged)
    Q_PROPERTY(QString falAIKey READ falAIKey WRITE setFalAIKey NOTIFY falAIKeyChanged)
    Q_PROPERTY(QString claudeKey READ claudeKey WRITE setClaudeKey NOTIFY claudeKeyChanged)
    Q_PROPERTY(bool showHowItWorks READ showHowItWorks WRITE setShowHowItWorks NOTIFY
                   showHowItWorksChanged)

public:
    explicit SettingsViewModel(QObject *parent = nullptr);

    const QString &selectedTextModel() const { return m_selectedTextModel; }
    void setSelectedTextModel(const QString &value);
    const QString &selectedImageModel() const { return m_selectedImageModel; }
    void setSelectedImageModel(const QString &value);
    const QString &openAIKey() const { return m_openAIKey; }
    void setOpenAIKey(const QString &value);
    const QString &falAIKey() const { return m_falAIKey; }
    void setFalAIKey(const QString &value);
    const QString &claudeKey() const { return m_claudeKey; }
    void setClaudeKey(const QString &value);
    bool showHowItWorks() const { return m_showHowItWorks; }
    void setShowHowItWorks(bool value);

    const SecureStore &keychain() const { return m_keychain; }
    const APIManager &apiManager() const { return m_apiManager; }

    // Writes both model choices, then each of the three keys, every step whatever the others did.
    // Returns nothing when all went in, otherwise why the keychain refused (never a key itself).
    std::optional<QString> saveSettings();
    // Reads the three keys from the keychain; a missing item reads as "".
    void loadAPIKeys();

    // The catalogue rows the two cards show: the first with the selected id, or nothing.
    std::optional<AIModel> selectedTextModelRow() const;
    std::optional<ImageModel> selectedImageModelRow() const;

signals:
    void selectedTextModelChanged();
    void selectedImageModelChanged();
    void openAIKeyChanged();
    void falAIKeyChanged();
    void claudeKeyChanged();
    void showHowItWorksChanged();

private:
    QString m_selectedTextModel;
    QString m_selectedImageModel;
    QString m_openAIKey;
    QString m_falAIKey;
    QString m_claudeKey;
    bool m_showHowItWorks = false;
    SecureStore m_keychain;
    APIManager m_apiManager;
};

#pragma once

#include "gateway/apimanager.h"
#include "platform/securestore.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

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

    // Writes both model choices at once, then starts writing each of the three keys, every step
    // whatever the others did; saveEnded tells how the writes ended. A key the keychain could not
    // tell yet and that was not edited is left as stored rather than overwritten with "".
    void saveSettings();
    // True while key writes of a save are pending.
    bool isSaving() const { return m_pendingWrites > 0; }
    // Takes the three keys from the key cache; a missing or unread item reads as "".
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
    void savingChanged();
    // All key writes of a save have ended: "" when all went in, otherwise why the keychain
    // refused (never a key itself).
    void saveEnded(const QString &failure);

private:
    // Takes keys from the cache; with `keepEdits`, a field the user changed keeps its text.
    void takeKeys(bool keepEdits);
    const QString &keyValue(const QString &item) const;

    QString m_selectedTextModel;
    QString m_selectedImageModel;
    QString m_openAIKey;
    QString m_falAIKey;
    QString m_claudeKey;
    bool m_showHowItWorks = false;
    SecureStore m_keychain;
    APIManager m_apiManager;
    // Each key as last taken from the keychain, to tell the user's edits apart.
    QHash<QString, QString> m_loadedKeys;
    int m_pendingWrites = 0;
    QStringList m_saveFailures;
};

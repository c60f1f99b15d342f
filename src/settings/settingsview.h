#pragma once

#include <QAbstractButton>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class LinkButton;

class QPushButton;
class SettingsViewModel;
class ThemePanel;

// The settings screen: the "How It Works" panel, the text and image model pickers with their
// cards, the three key fields and "Save Settings". Builds its own view model, which reads storage
// once; nothing is stored until the user saves.
class SettingsView : public QWidget
{
    Q_OBJECT

public:
    explicit SettingsView(QWidget *parent = nullptr);
    ~SettingsView() override;

    SettingsViewModel *viewModel() const { return m_viewModel; }
    bool showingSaveConfirmation() const { return m_showingSaveConfirmation; }

    // The save button's action: save, then show the outcome once the keychain has answered. The
    // button stays disabled meanwhile.
    void save();

    // Parts of the screen, for the tests that drive it.
    QComboBox *textModelPicker() const { return m_textPicker; }
    QComboBox *imageModelPicker() const { return m_imagePicker; }
    QWidget *textCard() const;
    QWidget *imageCard() const;
    QList<QLabel *> imageChips() const;
    QLineEdit *openAIKeyField() const { return m_openAIField; }
    QLineEdit *falAIKeyField() const { return m_falField; }
    QLineEdit *claudeKeyField() const { return m_claudeField; }
    QAbstractButton *howItWorksHeader() const { return m_howHeader; }
    QWidget *howItWorksBody() const { return m_howBody; }
    QList<LinkButton *> providerLinks() const { return m_links; }
    QPushButton *saveButton() const { return m_saveButton; }
    QMessageBox *saveConfirmation() const { return m_confirmation; }

private:
    QWidget *buildHowItWorks();
    QWidget *buildTextSection();
    QWidget *buildImageSection();
    QWidget *buildKeySection();
    QLineEdit *addKeyField(QWidget *parent, const QString &title, const QString &placeholder);
    void refreshTextSection();
    void refreshImageSection();
    void refreshHowItWorks();
    void refreshKeys();
    void refreshSaving();
    void showSaveOutcome(const std::optional<QString> &failure);

    SettingsViewModel *m_viewModel = nullptr;
    bool m_showingSaveConfirmation = false;

    QAbstractButton *m_howHeader = nullptr;
    QLabel *m_howChevron = nullptr;
    QWidget *m_howBody = nullptr;
    QList<LinkButton *> m_links;
    QComboBox *m_textPicker = nullptr;
    ThemePanel *m_textCard = nullptr;
    QLabel *m_textCardIcon = nullptr;
    QLabel *m_textCardName = nullptr;
    QLabel *m_textCardUsage = nullptr;
    QComboBox *m_imagePicker = nullptr;
    ThemePanel *m_imageCard = nullptr;
    QLabel *m_imageCardName = nullptr;
    QWidget *m_chipRow = nullptr;
    QLineEdit *m_openAIField = nullptr;
    QLineEdit *m_falField = nullptr;
    QLineEdit *m_claudeField = nullptr;
    QPushButton *m_saveButton = nullptr;
    bool m_saveButtonHadFocus = false;
    QPointer<QMessageBox> m_confirmation;
};

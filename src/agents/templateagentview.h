#pragma once

#include "agents/tables/templateagent.h"

#include "conversations/requestrunner.h"
#include "platform/result.h"
#include "privacy/piialertview.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class APIManager;
class CardPanel;
class CopyFeedback;
class MarkdownView;
class PiiAlertViewModel;
class QComboBox;
class QLabel;
class QPushButton;
class QTimer;
class QVBoxLayout;
class TranscriptColumn;

// What sets one family's screen apart from the others'.
struct TemplateFamily
{
    QString titleLabel;    // before the agent's title in the prompt: "Category: " or "Agent: "
    QString pickerHeading; // above the agent picker
    // Model-and-key check and the privacy sheet before sending; without it the prompt is
    // redacted silently and always sent.
    bool validates = true;
    // Form card on the window background, and soft shadows under the cards and the button.
    bool elevated = true;
    // Height of a "textarea" field's editor: the top of its range (20 to 100 on most screens),
    // so a few lines show before it scrolls, however long the page below it.
    int textareaHeight = 100;
    std::function<const QStringList &()> titles; // the picker's rows, in this order
    std::function<const TemplateAgent *(const QString &title)> find;
    std::function<QString(const QString &title)> iconName; // the picker row's symbol
};

// The template-agent screen: the user picks an agent (or arrives with one), fills in its short
// form and generates; the entries and the agent's template become one prompt, which goes through
// the privacy guard to the selected text model, and the reply shows as Markdown with a copy
// button. One implementation serves the four families, each configured by its TemplateFamily.
class TemplateAgentView : public QWidget
{
    Q_OBJECT

public:
    static inline const QString kFailurePrefix = QStringLiteral("Failed to generate content: ");
    static constexpr int kCopyResetMs = 3000;

    TemplateAgentView(TemplateFamily family, std::optional<QString> initialTitle,
                      QWidget *parent = nullptr);
    ~TemplateAgentView() override;

    // The Generate button's action.
    void handleGenerate();
    // On failure the check's message becomes the error line; a pass changes nothing.
    bool validateModelSelection();
    // The prompt for the selected agent and the values entered for its fields.
    QString buildPrompt() const;
    // Starts the request for `prompt`, streamed or whole by the selected model.
    void generateContent(const QString &prompt);
    // Reply handlers; the request runner calls them on the GUI thread, in the reply's order.
    void onStreamChunk(const QString &piece);
    void finishStream(const TextResult &result);
    void handleResponse(const TextResult &result);
    // The copy button's action: the output on the clipboard, "Copied!" for three seconds.
    void copyToClipboard();

    // The selected agent's title; empty while none is chosen. Choosing another agent keeps the
    // values entered, by label.
    const QString &selectedTitle() const { return m_selection; }
    void selectAgent(const QString &title);
    const std::optional<QString> &initialTitle() const { return m_initialTitle; }
    const TemplateFamily &family() const { return m_family; }

    // The entered values by field label: an entry exists once a field has been edited.
    const QHash<QString, QString> &inputs() const { return m_inputs; }
    void setInput(const QString &label, const QString &value);

    // The generated text; the output view keeps it, growing while a reply streams in.
    const QString &output() const;
    bool isGenerating() const { return m_isGenerating; }
    bool isStreaming() const { return m_isStreaming; }
    bool isCopied() const;
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }

    APIManager *apiManager() const { return m_apiManager; }
    // None on a screen that redacts silently.
    PiiAlertViewModel *piiAlertVM() const { return m_piiAlertVM; }

    // Parts of the screen, for the tests that drive it.
    QComboBox *picker() const { return m_picker; }
    QWidget *pickerSection() const { return m_pickerSection; }
    QWidget *formSection() const { return m_formSection; }
    CardPanel *formCard() const { return m_formCard; }
    // The control of the selected agent's field with that label, or none.
    QWidget *fieldControl(const QString &label) const;
    QPushButton *generateButton() const { return m_generateButton; }
    QWidget *outputSection() const { return m_outputSection; }
    MarkdownView *outputView() const { return m_outputView; }
    QWidget *streamingIndicator() const { return m_streamingIndicator; }
    QPushButton *copyButton() const { return m_copyButton; }
    QLabel *errorLabel() const { return m_errorLabel; }
    PiiAlertView *privacySheet() const { return m_sheet; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildPicker();
    QWidget *buildForm();
    QWidget *buildOutput();
    void rebuildFields();
    QWidget *buildFieldRow(const InputField &field, QWidget *parent);
    void sendOriginal();
    void sendRedacted();
    void presentPrivacySheet(bool show);
    void setGenerating(bool generating, bool streaming);
    void setOutput(const QString &output);
    void showOutputSection();
    void refreshTabOrder();
    // The keyboard stops of the output's text.
    QList<QWidget *> outputStops() const;
    void setErrorMessage(const std::optional<QString> &message);
    void refreshGenerateButton();
    void refreshCopyButton();

    const TemplateFamily m_family;
    const std::optional<QString> m_initialTitle;
    APIManager *m_apiManager;
    PiiAlertViewModel *m_piiAlertVM = nullptr;

    QString m_selection;
    QHash<QString, QString> m_inputs;
    bool m_isGenerating = false;
    bool m_isStreaming = false;
    std::optional<QString> m_errorMessage;
    bool m_focusGiven = false;
    RequestRunner m_runner;
    CopyFeedback *m_copyFeedback;

    TranscriptColumn *m_scroll = nullptr;
    QWidget *m_pickerSection = nullptr;
    QComboBox *m_picker = nullptr;
    QWidget *m_formSection = nullptr;
    CardPanel *m_formCard = nullptr;
    QVBoxLayout *m_fieldsLayout = nullptr;
    QHash<QString, QWidget *> m_fieldControls;
    QPushButton *m_generateButton = nullptr;
    QTimer *m_spinner = nullptr;
    int m_spinnerAngle = 0;
    QWidget *m_outputSection = nullptr;
    MarkdownView *m_outputView = nullptr;
    QWidget *m_streamingIndicator = nullptr;
    QPushButton *m_copyButton = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPointer<PiiAlertView> m_sheet;
};

#pragma once

#include "askmemessage.h"
#include "requestrunner.h"

#include "platform/result.h"
#include "privacy/piialertview.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class APIManager;
class AskMeMessageView;
class ChipStrip;
class TranscriptColumn;
class PiiAlertViewModel;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

// The general chat, "Ask Me Anything": a question, optionally behind one of nine instructions
// (the suggestion chips), goes to the selected text model through the screen's own gateway once
// the model and key are checked and the privacy guard has had its say; the reply streams into the
// transcript (or arrives whole) and is shown as Markdown. Each request carries the current prompt
// only; nothing is stored.
class AskMeAnythingView : public QWidget
{
    Q_OBJECT

public:
    static inline const QString kConnectionTip =
        QStringLiteral("\n\nTip: Check your internet connection or try restarting the app.");

    explicit AskMeAnythingView(QWidget *parent = nullptr);
    ~AskMeAnythingView() override;

    // The chip titles, in the order they are shown.
    static const QStringList &suggestions();
    // The instruction of `suggestion` directly followed by `text`, or `text` alone when there is
    // no suggestion or it is not one of the nine.
    static QString promptWithSuggestion(const QString &text,
                                        const std::optional<QString> &suggestion);

    // The model-and-key check: on failure its message becomes the error line.
    bool validateModelSelection();

    // The one way to send: no value from the Ask button and Return; true from "Send Original",
    // false from "Send Redacted".
    void send(std::optional<bool> sendOriginal = std::nullopt);
    void sendToAI(const QString &text);

    // The request's callbacks. The request runner brings them to the GUI thread, in order, after
    // the send has returned and only while the screen exists.
    void onStreamChunk(const QString &piece);
    void onStreamComplete(const TextResult &result);
    void handleResponse(const TextResult &result);

    void appendToLastAssistantMessage(const QString &piece);
    void applyResponse(const TextResult &result);
    // Brings the last entry's row to the bottom of the transcript.
    void scrollToLastMessage();

    // The screen's state.
    APIManager *apiManager() const { return m_apiManager; }
    PiiAlertViewModel *piiAlertVM() const { return m_piiAlertVM; }
    // The transcript's messages, with the text their rows show.
    QList<AskMeMessage> messages() const;
    const QString &newMessage() const { return m_newMessage; }
    void setNewMessage(const QString &text);
    const std::optional<QString> &selectedSuggestion() const { return m_selectedSuggestion; }
    // A chip's tap: it stays selected until a request starts.
    void selectSuggestion(const QString &title);
    bool isAIProcessing() const { return m_isAIProcessing; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }

    // Parts of the screen, for the tests that drive it.
    QPlainTextEdit *editor() const { return m_editor; }
    QPushButton *askButton() const { return m_askButton; }
    QWidget *progressIndicator() const;
    QLabel *errorLabel() const { return m_errorLabel; }
    const QList<QPushButton *> &chips() const;
    QScrollArea *transcript() const;
    const QList<AskMeMessageView *> &rows() const { return m_rows; }
    PiiAlertView *privacySheet() const { return m_sheet; }

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *buildHeader();
    QWidget *buildTranscript();
    QWidget *buildChips();
    QWidget *buildInputBar();
    void presentPrivacySheet(bool show);
    void setProcessing(bool processing);
    void setErrorMessage(const std::optional<QString> &message);
    void appendMessage(const AskMeMessage &message);
    void messageChanged(qsizetype index);
    void refreshAskButton();

    APIManager *m_apiManager;
    RequestRunner m_runner;
    // A streamed reply's text is kept by its row alone (see messages()).
    QList<AskMeMessage> m_messages;
    QString m_newMessage;
    std::optional<QString> m_selectedSuggestion;
    bool m_isAIProcessing = false;
    std::optional<QString> m_errorMessage;
    PiiAlertViewModel *m_piiAlertVM;

    TranscriptColumn *m_transcript = nullptr;
    QList<AskMeMessageView *> m_rows;
    QLabel *m_errorLabel = nullptr;
    ChipStrip *m_chipStrip = nullptr;
    QPlainTextEdit *m_editor = nullptr;
    bool m_editorHadFocus = false;
    QStackedWidget *m_askStack = nullptr;
    QPushButton *m_askButton = nullptr;
    QPointer<PiiAlertView> m_sheet;
};

#pragma once

#include "instructionchatmessage.h"
#include "requestrunner.h"

#include "platform/result.h"
#include "platform/theme.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class APIManager;
class BusyIndicator;
class ChipStrip;
class CopyFeedback;
class InstructionChatRow;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class TranscriptColumn;

// What tells one instruction chat from another: its chips with their instructions, its accent
// colour and its texts.
struct InstructionChatConfig
{
    // Chip label and the instruction it puts in front of the input, in the order shown.
    QList<QPair<QString, QString>> suggestions;
    theme::Tint accent = theme::Tint::blue;
    QString idleSymbol;
    QString idleText;
    QString processingText;
    QString streamingText;
    // Under the bubble of a reply still arriving.
    QString streamingIndicatorText;
};

// A chat that puts a chosen instruction in front of what the user wrote, redacts the whole prompt
// without asking, and shows the reply (streamed into a temporary bubble, or whole) as Markdown.
// The code debugger and the sample-data chat are this screen with their own table and texts.
// Each request carries the current prompt only; nothing is stored.
class InstructionChatView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kCopiedResetMs = 2000;

    explicit InstructionChatView(InstructionChatConfig config, QWidget *parent = nullptr);
    ~InstructionChatView() override;

    // The instruction, two line feeds and the input as typed; the input alone without one.
    static QString buildPrompt(const std::optional<QString> &instruction, const QString &input);

    // The send button's action.
    void sendMessage();
    // The request's callbacks. The request runner brings them to the GUI thread, in order, after
    // the send has returned and only while the screen exists.
    void onStreamChunk(const QString &piece);
    void finishStream(const TextResult &result);
    void handleResponse(const TextResult &result);
    // A copy button's action for `message`.
    void copyMessage(const InstructionChatMessage &message);

    // The screen's state.
    APIManager *apiManager() const { return m_apiManager; }
    const QList<InstructionChatMessage> &messages() const { return m_messages; }
    const QString &input() const { return m_input; }
    void setInput(const QString &text);
    bool isProcessing() const { return m_isProcessing; }
    const std::optional<QString> &selectedSuggestion() const { return m_selectedSuggestion; }
    // A chip's tap: the label stays selected until the next send.
    void selectSuggestion(const QString &label);
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    bool isStreaming() const { return m_isStreaming; }
    const QString &streamedContent() const { return m_streamedContent; }
    const std::optional<QString> &copiedMessageId() const;
    QStringList suggestionLabels() const;

    // Parts of the screen, for the tests that drive it.
    QPlainTextEdit *editor() const { return m_editor; }
    QPushButton *sendButton() const { return m_sendButton; }
    QString sendButtonText() const;
    const QList<QPushButton *> &chips() const;
    QLabel *errorLabel() const { return m_errorLabel; }
    QScrollArea *transcript() const;
    const QList<InstructionChatRow *> &rows() const { return m_rows; }
    InstructionChatRow *streamingRow() const { return m_streamingRow; }
    QWidget *streamingIndicator() const { return m_streamingIndicator; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildTranscript();
    QWidget *buildChips();
    QWidget *buildEditor();
    QWidget *buildSendButton();
    void appendMessage(const InstructionChatMessage &message);
    void setErrorMessage(const std::optional<QString> &message);
    void setBusy(bool processing, bool streaming);
    void refreshSendButton();
    void refreshCopiedMarks();

    const InstructionChatConfig m_config;
    APIManager *m_apiManager;
    RequestRunner m_runner;
    QList<InstructionChatMessage> m_messages;
    QString m_input;
    bool m_isProcessing = false;
    std::optional<QString> m_selectedSuggestion;
    std::optional<QString> m_errorMessage;
    bool m_isStreaming = false;
    QString m_streamedContent;
    CopyFeedback *m_copy;

    TranscriptColumn *m_transcript = nullptr;
    QList<InstructionChatRow *> m_rows;
    InstructionChatRow *m_streamingRow = nullptr;
    QWidget *m_streamingIndicator = nullptr;
    ChipStrip *m_chipStrip = nullptr;
    QPlainTextEdit *m_editor = nullptr;
    QPushButton *m_sendButton = nullptr;
    QWidget *m_sendSymbol = nullptr;
    BusyIndicator *m_sendProgress = nullptr;
    QLabel *m_sendText = nullptr;
    QLabel *m_errorLabel = nullptr;
};

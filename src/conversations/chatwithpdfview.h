#pragma once

#include "askmemessage.h"
#include "pdfreadersupervisor.h"
#include "pdfsummaryview.h"
#include "requestrunner.h"

#include "platform/result.h"

#include <QFutureWatcher>
#include <QList>
#include <QPdfDocument>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class APIManager;
class ChatPDFMessageView;
class PDFKitView;
class PdfFile;
class PdfOpenPanel;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class SendButton;
class TranscriptColumn;

// "Chat With Your PDFs": the user opens one PDF, pages through it, gets a summary from the
// selected text model and asks questions about it. Every request carries the whole text of the
// document and the current question only; nothing is redacted, checked or kept.
class ChatWithPDFView : public QWidget
{
    Q_OBJECT

public:
    explicit ChatWithPDFView(QWidget *parent = nullptr);
    ~ChatWithPDFView() override;

    static QString summaryPrompt(const QString &pdfContent);
    static QString questionPrompt(const QString &pdfContent, const QString &question);

    // Replaces the file dialog ("Upload PDF" asks this panel for the file).
    void setOpenPanel(std::unique_ptr<PdfOpenPanel> panel);

    // "Upload PDF": asks for a file and opens it.
    void openPDF();
    // The text of every page of `document`.
    static QString extractText(QPdfDocument &document);
    void generateSummary();
    void applySummary(const TextResult &result);
    void sendMessage();
    // Return in the question field.
    void submitQuestion();
    void appendStreamChunk(const QString &piece);
    void finishStream(const TextResult &result);
    void applyResponse(const TextResult &result);
    void previousPage();
    void nextPage();
    void scrollToLastMessage();

    // The screen's state.
    APIManager *apiManager() const { return m_apiManager; }
    const PdfFile *pdfDocument() const { return m_pdfDocument.get(); }
    int currentPage() const { return m_currentPage; }
    int totalPages() const { return m_totalPages; }
    // The transcript's messages, with the text their rows show.
    QList<AskMeMessage> chatMessages() const;
    const QString &newMessage() const { return m_newMessage; }
    void setNewMessage(const QString &text);
    bool isAIProcessing() const { return m_isAIProcessing; }
    const std::optional<PDFSummary> &pdfSummary() const { return m_pdfSummary; }
    const QString &pdfContent() const { return m_pdfContent; }
    bool showSummary() const { return m_showSummary; }
    void setShowSummary(bool show);
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    bool isStreaming() const { return m_isStreaming; }
    const std::optional<AskMeMessage> &currentStreamingMessage() const
    {
        return m_currentStreamingMessage;
    }
    // A chosen file is being loaded and read; nothing of it is shown yet.
    bool isOpening() const { return m_reader.isRunning() || m_preparing; }
    // Reads the chosen file (tests stop its helpers from outside).
    PdfReaderSupervisor &reader() { return m_reader; }

    // Parts of the screen, for the tests that drive it.
    QPushButton *uploadButton() const { return m_uploadButton; }
    QPushButton *viewSummaryButton() const { return m_viewSummaryButton; }
    PDFKitView *pageView() const { return m_pageView; }
    QPushButton *previousPageButton() const { return m_previousButton; }
    QPushButton *nextPageButton() const { return m_nextButton; }
    QLabel *pageLabel() const { return m_pageLabel; }
    QLabel *errorLabel() const { return m_errorLabel; }
    QLineEdit *questionField() const { return m_questionField; }
    QPushButton *sendButton() const;
    bool sendButtonShowsProgress() const;
    TranscriptColumn *transcript() const { return m_transcript; }
    // The rounded panel the transcript is drawn on.
    QWidget *transcriptPanel() const { return m_transcriptPanel; }
    const QList<ChatPDFMessageView *> &rows() const { return m_rows; }
    PDFSummaryView *summarySheet() const { return m_summarySheet; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    // What a worker prepares for the screen once the file is read: the summary prompt for the
    // document's text, with the text.
    struct PreparedDocument
    {
        QString text;
        QString summaryPrompt;
    };

    QWidget *buildHeader();
    QWidget *buildPdfPanel();
    QWidget *buildChatPanel();
    void openFile(const QString &path);
    void extractionFinished(const PdfExtraction &extraction);
    void documentPrepared();
    void showDocument(std::shared_ptr<const PdfFile> document, const QString &text);
    void setCurrentPage(int page);
    void setProcessing(bool processing);
    void setErrorMessage(const std::optional<QString> &message);
    void appendMessage(const AskMeMessage &message);
    void refreshControls();

    APIManager *m_apiManager;
    RequestRunner m_runner;
    std::shared_ptr<const PdfFile> m_pdfDocument;
    int m_currentPage = 1;
    int m_totalPages = 1;
    // A streamed answer's text is kept by its row alone (see chatMessages()).
    QList<AskMeMessage> m_chatMessages;
    QString m_newMessage;
    bool m_isAIProcessing = false;
    std::optional<PDFSummary> m_pdfSummary;
    QString m_pdfContent;
    bool m_showSummary = false;
    std::optional<QString> m_errorMessage;
    bool m_isStreaming = false;
    std::optional<AskMeMessage> m_currentStreamingMessage;

    std::unique_ptr<PdfOpenPanel> m_openPanel;
    PdfReaderSupervisor m_reader;
    // A document read through, waiting for its summary prompt, which is built off the GUI
    // thread: a few megabytes of fresh memory take long to touch for the first time.
    bool m_preparing = false;
    std::shared_ptr<const PdfFile> m_preparedDocument;
    QFutureWatcher<PreparedDocument> m_preparation;
    std::optional<QString> m_preparedSummaryPrompt;

    QPushButton *m_viewSummaryButton = nullptr;
    QStackedWidget *m_pdfStack = nullptr;
    QPushButton *m_uploadButton = nullptr;
    QVBoxLayout *m_documentLayout = nullptr;
    PDFKitView *m_pageView = nullptr;
    QPushButton *m_previousButton = nullptr;
    QPushButton *m_nextButton = nullptr;
    QLabel *m_pageLabel = nullptr;
    QWidget *m_transcriptPanel = nullptr;
    TranscriptColumn *m_transcript = nullptr;
    QList<ChatPDFMessageView *> m_rows;
    QLabel *m_errorLabel = nullptr;
    QLineEdit *m_questionField = nullptr;
    SendButton *m_sendButton = nullptr;
    QWidget *m_chatPanel = nullptr;
    QPointer<PDFSummaryView> m_summarySheet;
};

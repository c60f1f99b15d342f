#include "chatwithpdfview.h"

#include "busyindicator.h"
#include "chatpdfmessageview.h"
#include "keyboardfocus.h"
#include "pdfkitview.h"
#include "pdfopenpanel.h"
#include "requestrunner.h"
#include "transcriptcolumn.h"

#include "gateway/apierror.h"
#include "gateway/apimanager.h"
#include "platform/allocator.h"
#include "platform/background.h"
#include "platform/console.h"
#include "platform/iconprovider.h"
#include "platform/theme.h"
#include "platform/themepanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPdfDocument>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>
#include <utility>

namespace {

constexpr int kPanelRadius = 12;

QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

// A rounded card with a soft shadow of radius 5 all round (black at a third at its edge, no
// offset). The shadow is painted in the card's own margin rather than by a graphics effect, which
// would draw the whole card again through a pixmap on every streamed piece.
class ShadowCard final : public QWidget
{
public:
    static constexpr int kShadow = 5;

    ShadowCard(std::function<QColor()> fill, QWidget *parent)
        : QWidget(parent), m_fill(std::move(fill))
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const QRectF box = QRectF(rect()).adjusted(kShadow, kShadow, -kShadow, -kShadow);
        for (int ring = kShadow; ring >= 1; --ring) {
            const qreal fade = 1.0 - qreal(ring) / (kShadow + 1);
            painter.setBrush(QColor(0, 0, 0, qRound(255 * 0.33 * fade * fade / 3)));
            painter.drawRoundedRect(box.adjusted(-ring, -ring, ring, ring), kPanelRadius + ring,
                                    kPanelRadius + ring);
        }
        painter.setBrush(m_fill());
        painter.drawRoundedRect(box, kPanelRadius, kPanelRadius);
    }

private:
    std::function<QColor()> m_fill;
};

// Fills `panel` with the text background of the appearance in force, and gives it and what it
// holds that appearance's colours rather than those of the white chat panel around it, so the
// texts on it read.
void onTextBackground(ThemePanel *panel)
{
    panel->setFill([panel] { return panel->palette().color(QPalette::Base); });
    theme::followAppearance(panel, [panel] {
        QPalette palette = theme::isDarkMode() ? theme::darkPalette() : theme::lightPalette();
        // The rows' blue copy labels read on the text background, not on a dark button face.
        palette.setColor(QPalette::Button, palette.color(QPalette::Base));
        panel->setPalette(palette);
    });
}

} // namespace

// The round send button: a paper plane on blue, gray while it cannot send, and a turning ring in
// place of the plane while a request is outstanding.
class SendButton final : public QPushButton
{
public:
    explicit SendButton(QWidget *parent)
        : QPushButton(parent),
          m_progress(new BusyIndicator([] { return QColor(Qt::white); }, kGlyphSize, this))
    {
        setFixedSize(40, 40);
        setAccessibleName(QStringLiteral("Send"));
        setToolTip(QStringLiteral("Send"));
        setCursor(Qt::PointingHandCursor);
        m_progress->move((width() - kGlyphSize) / 2, (height() - kGlyphSize) / 2);
        m_progress->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_progress->hide();
    }

    void setBusy(bool busy)
    {
        m_progress->setVisible(busy);
        setAccessibleDescription(busy ? QStringLiteral("Waiting for the reply") : QString());
        update();
    }
    bool isBusy() const { return !m_progress->isHidden(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF circle = QRectF(rect()).adjusted(1, 1, -1, -1);
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme::tint(isEnabled() ? theme::Tint::blue : theme::Tint::gray));
        painter.drawEllipse(circle);
        if (hasFocus()) {
            // The button sits on the white chat panel in either appearance.
            painter.setPen(QPen(QColor(Qt::black), 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(circle.adjusted(1, 1, -1, -1));
        }
        if (!isBusy()) {
            const int inset = (width() - kGlyphSize) / 2;
            painter.drawPixmap(
                inset, inset,
                IconProvider::pixmap(QStringLiteral("paperplane.fill"), Qt::white, kGlyphSize));
        }
    }

private:
    static constexpr int kGlyphSize = 20;
    BusyIndicator *m_progress;
};

ChatWithPDFView::ChatWithPDFView(QWidget *parent)
    : QWidget(parent), m_apiManager(new APIManager(this)), m_runner(*m_apiManager, *this),
      m_openPanel(std::make_unique<PdfFileDialog>())
{
    setMinimumSize(800, 600);
    setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(20);
    layout->addWidget(buildHeader());
    auto *panels = new QHBoxLayout;
    panels->setSpacing(20);
    panels->addWidget(buildPdfPanel(), 1);
    panels->addWidget(buildChatPanel(), 1);
    layout->addLayout(panels, 1);

    connect(&m_reader, &PdfReaderSupervisor::finished, this, &ChatWithPDFView::extractionFinished);
    connect(&m_preparation, &QFutureWatcherBase::finished, this,
            &ChatWithPDFView::documentPrepared);
    theme::followAppearance(this, [this] {
        QPalette palette = m_errorLabel->palette();
        palette.setColor(QPalette::WindowText, theme::tint(theme::Tint::red));
        m_errorLabel->setPalette(palette);
    });
    refreshControls();
}

ChatWithPDFView::~ChatWithPDFView()
{
    // The gateway goes first, while the screen is whole: a request still under way is dropped
    // with it.
    delete m_apiManager;
    // A document's pages, its text and its rendering leave holes in the heap.
    returnFreedMemorySoon();
}

QString ChatWithPDFView::summaryPrompt(const QString &pdfContent)
{
    return QStringLiteral("Please provide a summary of the following PDF content. Include a "
                          "title, a brief summary, and 3-5 key points: \n\n") +
           pdfContent;
}

QString ChatWithPDFView::questionPrompt(const QString &pdfContent, const QString &question)
{
    return QStringLiteral("Based on the following PDF content:\n\n") + pdfContent +
           QStringLiteral("\n\nPlease answer the following question: ") + question;
}

void ChatWithPDFView::setOpenPanel(std::unique_ptr<PdfOpenPanel> panel)
{
    m_openPanel = std::move(panel);
}

void ChatWithPDFView::openPDF()
{
    // One document per screen, and one file at a time.
    if (m_pdfDocument || isOpening())
        return;
    m_openPanel->open(this, [self = QPointer<ChatWithPDFView>(this)](const QString &path) {
        if (self && !path.isEmpty())
            self->openFile(path);
    });
}

QString ChatWithPDFView::extractText(QPdfDocument &document)
{
    return pdftext::extractText(document);
}

void ChatWithPDFView::openFile(const QString &path)
{
    if (m_pdfDocument || isOpening())
        return;
    // Helpers read the file, and the screen shows the document only once its text is there:
    // a file that hangs or crashes the PDF engine does so out there, and the window loads only a
    // file the engine has read through.
    // The upload button is disabled meanwhile; the focus waits on the chat panel rather than
    // wander to the next control.
    if (!window()->focusWidget() || holdsWindowFocus(m_uploadButton))
        m_chatPanel->setFocus();
    m_reader.start(path);
    refreshControls();
}

void ChatWithPDFView::extractionFinished(const PdfExtraction &extraction)
{
    if (!extraction.loaded()) {
        console::print(extraction.readerMissing
                           ? pdftext::readerMissingLine(extraction.path, extraction.readerProgram)
                           : pdftext::loadFailureLine(extraction.path, extraction.error));
        refreshControls();
        return;
    }
    // The page view shows the bytes the helpers have just read through: whatever happened to the
    // file since, the pages and the text agree.
    m_preparedDocument = std::make_shared<const PdfFile>(extraction.snapshot, extraction.pageCount);
    m_preparing = true;
    m_preparation.setFuture(startInBackground([text = extraction.text] {
        PreparedDocument prepared;
        prepared.text = text;
        prepared.summaryPrompt = summaryPrompt(text);
        return prepared;
    }));
}

void ChatWithPDFView::documentPrepared()
{
    if (!m_preparing || m_preparation.future().resultCount() == 0)
        return;
    PreparedDocument prepared = m_preparation.future().takeResult();
    m_preparing = false;
    m_preparedSummaryPrompt = std::move(prepared.summaryPrompt);
    showDocument(std::exchange(m_preparedDocument, {}), prepared.text);
}

void ChatWithPDFView::showDocument(std::shared_ptr<const PdfFile> document, const QString &text)
{
    m_pdfDocument = std::move(document);
    auto *card = new ShadowCard([] { return theme::controlBackground(); }, nullptr);
    auto *cardLayout = new QVBoxLayout(card);
    const int inset = ShadowCard::kShadow + 4;
    cardLayout->setContentsMargins(inset, inset, inset, inset);
    m_pageView = new PDFKitView(m_pdfDocument, card);
    // Its pages are drawn by a helper like those that read the text, with the same limits.
    PdfPageRenderer &renderer = m_pageView->renderer();
    renderer.setProgram(m_reader.program());
    renderer.setStallTimeout(m_reader.stallTimeout());
    renderer.setPageTimeout(m_reader.pageTimeout());
    cardLayout->addWidget(m_pageView);
    m_documentLayout->insertWidget(0, card, 1);
    m_pdfStack->setCurrentIndex(1);
    m_totalPages = m_pdfDocument->pageCount();
    setCurrentPage(1);
    m_pdfContent = text;
    generateSummary();
    // The upload button is gone and the field waits for the summary: unless the user is
    // elsewhere, the keyboard continues in the field once it is usable.
    QWidget *focus = window()->focusWidget();
    if (!focus || focus == this || focus == m_chatPanel || m_pdfStack->isAncestorOf(focus))
        m_chatPanel->setFocus();
}

void ChatWithPDFView::generateSummary()
{
    setProcessing(true);
    // The summary always arrives whole, whatever the model.
    // The open action has the prompt ready for the text it has just read.
    const QString prompt =
        m_preparedSummaryPrompt ? std::move(*m_preparedSummaryPrompt) : summaryPrompt(m_pdfContent);
    m_preparedSummaryPrompt.reset();
    m_runner.sendWhole(prompt, [this](const TextResult &result) { applySummary(result); });
}

void ChatWithPDFView::applySummary(const TextResult &result)
{
    setProcessing(false);
    if (result.isSuccess())
        m_pdfSummary = PDFSummary{result.value()};
    else
        setErrorMessage(QStringLiteral("Failed to generate summary: ") +
                        result.error().localizedDescription);
    refreshControls();
}

void ChatWithPDFView::sendMessage()
{
    const QString question = m_newMessage.trimmed();
    if (question.isEmpty())
        return;
    appendMessage(AskMeMessage::make(AskMeRole::user, question));
    setNewMessage(QString());
    setProcessing(true);
    setErrorMessage(std::nullopt);

    const bool streams = m_runner.streams();
    if (streams) {
        m_isStreaming = true;
        const AskMeMessage reply = AskMeMessage::make(AskMeRole::assistant, QString());
        appendMessage(reply);
        m_currentStreamingMessage = reply;
    }
    // The prompt carries the whole document, which may be tens of megabytes: it is put together
    // off the GUI thread, and the request leaves when it is ready.
    runInBackground(
        this, [content = m_pdfContent, question] { return questionPrompt(content, question); },
        [this, streams](const QString &prompt) {
            if (streams) {
                m_runner.stream(
                    prompt, [this](const QString &piece) { appendStreamChunk(piece); },
                    [this](const TextResult &result) { finishStream(result); });
            } else {
                m_runner.sendWhole(prompt,
                                   [this](const TextResult &result) { applyResponse(result); });
            }
        });
}

QList<AskMeMessage> ChatWithPDFView::chatMessages() const
{
    return messagesOf(m_rows);
}

void ChatWithPDFView::submitQuestion()
{
    if (m_isAIProcessing)
        return;
    if (!m_newMessage.trimmed().isEmpty() && m_pdfDocument)
        sendMessage();
}

void ChatWithPDFView::appendStreamChunk(const QString &piece)
{
    if (!m_currentStreamingMessage)
        return;
    for (qsizetype i = 0; i < m_chatMessages.size(); ++i) {
        if (m_chatMessages[i].id == m_currentStreamingMessage->id) {
            // The row keeps the answer's text (the entry would be a second copy), and adds the
            // piece to what it shows rather than taking the whole text again.
            m_rows[i]->appendContent(piece);
            scrollToLastMessage();
            return;
        }
    }
}

void ChatWithPDFView::finishStream(const TextResult &result)
{
    m_isStreaming = false;
    m_currentStreamingMessage.reset();
    setProcessing(false);
    // On success the row already holds every piece.
    if (!result.isSuccess())
        setErrorMessage(result.error().localizedDescription);
}

void ChatWithPDFView::applyResponse(const TextResult &result)
{
    setProcessing(false);
    if (result.isSuccess())
        appendMessage(AskMeMessage::make(AskMeRole::assistant, result.value()));
    else
        setErrorMessage(result.error().localizedDescription);
}

void ChatWithPDFView::previousPage()
{
    setCurrentPage(qMax(1, m_currentPage - 1));
}

void ChatWithPDFView::nextPage()
{
    setCurrentPage(qMin(m_totalPages, m_currentPage + 1));
}

void ChatWithPDFView::scrollToLastMessage()
{
    if (!m_rows.isEmpty())
        m_transcript->followRow(m_rows.last());
}

void ChatWithPDFView::setNewMessage(const QString &text)
{
    m_newMessage = text;
    if (m_questionField->text() != text)
        m_questionField->setText(text);
    refreshControls();
}

void ChatWithPDFView::setShowSummary(bool show)
{
    m_showSummary = show;
    if (show && m_pdfSummary && !m_summarySheet) {
        m_summarySheet = new PDFSummaryView(*m_pdfSummary, this);
        m_summarySheet->setAttribute(Qt::WA_DeleteOnClose);
        // The button and Escape both end here.
        connect(m_summarySheet, &QDialog::finished, this, [this] {
            m_showSummary = false;
            if (m_viewSummaryButton->isVisible())
                m_viewSummaryButton->setFocus();
        });
        m_summarySheet->open();
    } else if (!show && m_summarySheet) {
        m_summarySheet->reject();
    }
}

QPushButton *ChatWithPDFView::sendButton() const
{
    return m_sendButton;
}

bool ChatWithPDFView::sendButtonShowsProgress() const
{
    return m_sendButton->isBusy();
}

void ChatWithPDFView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Keys and model choices saved in the settings screen take effect each time the screen
    // appears.
    if (!event->spontaneous())
        m_apiManager->loadAPIKeys();
}

QWidget *ChatWithPDFView::buildHeader()
{
    auto *header = new QWidget(this);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 10);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(4);
    auto *title = new QLabel(QStringLiteral("Chat with PDF"), header);
    title->setFont(theme::systemFont(28, QFont::Bold));
    auto *subtitle = new QLabel(QStringLiteral("Supercharge your workflow today. Chat with your "
                                               "files to gain insights quickly."),
                                header);
    subtitle->setFont(theme::subheadlineFont());
    subtitle->setWordWrap(true);
    theme::followAppearance(subtitle, [subtitle] {
        QPalette palette = subtitle->palette();
        palette.setColor(QPalette::WindowText, theme::secondaryText());
        subtitle->setPalette(palette);
    });
    titles->addWidget(title);
    titles->addWidget(subtitle);
    row->addLayout(titles, 1);

    m_viewSummaryButton = new QPushButton(QStringLiteral("View Summary"), header);
    m_viewSummaryButton->setDefault(false);
    m_viewSummaryButton->setAutoDefault(false);
    theme::followAppearance(m_viewSummaryButton, [this] {
        m_viewSummaryButton->setIcon(
            IconProvider::icon(QStringLiteral("doc.text.magnifyingglass"), Qt::white));
        m_viewSummaryButton->setStyleSheet(
            QStringLiteral("QPushButton { padding: 6px 12px; border: 2px solid transparent; "
                           "border-radius: 6px; background: %1; color: white; } "
                           "QPushButton:focus { border-color: %2; }")
                .arg(theme::tintName(theme::Tint::blue),
                     theme::primaryText().name(QColor::HexArgb)));
    });
    connect(m_viewSummaryButton, &QPushButton::clicked, this, [this] { setShowSummary(true); });
    m_viewSummaryButton->hide();
    row->addWidget(m_viewSummaryButton, 0, Qt::AlignVCenter);
    return header;
}

QWidget *ChatWithPDFView::buildPdfPanel()
{
    m_pdfStack = new QStackedWidget(this);

    // Without a document: the upload placeholder.
    auto *placeholder = new ThemePanel(
        [] { return withAlpha(theme::tint(theme::Tint::blue), 0.05); }, kPanelRadius);
    auto *placeholderLayout = new QVBoxLayout(placeholder);
    placeholderLayout->addStretch(1);
    auto *icon = new QLabel(placeholder);
    icon->setFixedSize(60, 60);
    theme::followAppearance(icon, [icon] {
        icon->setPixmap(
            IconProvider::pixmap(QStringLiteral("doc.fill"), theme::tint(theme::Tint::blue), 60));
    });
    placeholderLayout->addWidget(icon, 0, Qt::AlignHCenter);
    placeholderLayout->addSpacing(16);
    m_uploadButton = new QPushButton(QStringLiteral("Upload PDF"), placeholder);
    m_uploadButton->setStyleSheet(
        QStringLiteral("QPushButton { padding: 6px 14px; border: 2px solid transparent; "
                       "border-radius: 6px; background: %1; color: white; } "
                       "QPushButton:focus { border-color: white; } "
                       "QPushButton:disabled { background: %2; }")
            .arg(theme::tintName(theme::Tint::blue), theme::tintName(theme::Tint::gray)));
    connect(m_uploadButton, &QPushButton::clicked, this, &ChatWithPDFView::openPDF);
    placeholderLayout->addWidget(m_uploadButton, 0, Qt::AlignHCenter);
    placeholderLayout->addStretch(1);
    m_pdfStack->addWidget(placeholder);

    // With a document: the page (added when the document opens) and the page row.
    auto *documentPanel = new QWidget;
    m_documentLayout = new QVBoxLayout(documentPanel);
    m_documentLayout->setContentsMargins(0, 0, 0, 0);
    m_documentLayout->setSpacing(8);
    auto *pageRow = new QHBoxLayout;
    pageRow->addStretch(1);
    m_previousButton = new QPushButton(documentPanel);
    m_previousButton->setAccessibleName(QStringLiteral("Previous page"));
    m_previousButton->setToolTip(QStringLiteral("Previous page"));
    m_previousButton->setFlat(true);
    connect(m_previousButton, &QPushButton::clicked, this, &ChatWithPDFView::previousPage);
    m_pageLabel = new QLabel(documentPanel);
    m_pageLabel->setFont(theme::captionFont());
    m_pageLabel->setContentsMargins(8, 4, 8, 4);
    m_nextButton = new QPushButton(documentPanel);
    m_nextButton->setAccessibleName(QStringLiteral("Next page"));
    m_nextButton->setToolTip(QStringLiteral("Next page"));
    m_nextButton->setFlat(true);
    connect(m_nextButton, &QPushButton::clicked, this, &ChatWithPDFView::nextPage);
    theme::followAppearance(documentPanel, [this] {
        const QColor blue = theme::tint(theme::Tint::blue);
        m_previousButton->setIcon(IconProvider::icon(QStringLiteral("chevron.left"), blue));
        m_nextButton->setIcon(IconProvider::icon(QStringLiteral("chevron.right"), blue));
        m_pageLabel->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 8px; }")
                                       .arg(withAlpha(blue, 0.1).name(QColor::HexArgb)));
    });
    pageRow->addWidget(m_previousButton);
    pageRow->addWidget(m_pageLabel);
    pageRow->addWidget(m_nextButton);
    pageRow->addStretch(1);
    m_documentLayout->addLayout(pageRow);
    m_pdfStack->addWidget(documentPanel);
    return m_pdfStack;
}

QWidget *ChatWithPDFView::buildChatPanel()
{
    auto *panel = new ShadowCard([] { return QColor(Qt::white); }, this);
    m_chatPanel = panel;
    // The keyboard focus waits here while a document opens or an answer comes: named, so that
    // assistive technology says where it is.
    panel->setAccessibleName(QStringLiteral("Chat"));
    // The chat panel is white in either appearance, so what sits on it directly (the error line,
    // the send button's ring) keeps the light colours; the transcript and the field have a
    // background of their own.
    QPalette light = theme::lightPalette();
    light.setColor(QPalette::WindowText, Qt::black);
    light.setColor(QPalette::Text, Qt::black);
    panel->setPalette(light);
    auto *layout = new QVBoxLayout(panel);
    const int margin = 16 + ShadowCard::kShadow;
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(0);

    // The transcript is on the text background of the appearance in force, dark in the dark
    // appearance, inside the white panel.
    auto *transcriptPanel = new ThemePanel({}, kPanelRadius, panel);
    onTextBackground(transcriptPanel);
    m_transcriptPanel = transcriptPanel;
    auto *transcriptLayout = new QVBoxLayout(transcriptPanel);
    transcriptLayout->setContentsMargins(0, 0, 0, 0);
    m_transcript = new TranscriptColumn(16, transcriptPanel);
    m_transcript->rowsLayout()->setContentsMargins(8, 8, 8, 8);
    transcriptLayout->addWidget(m_transcript);
    layout->addWidget(transcriptPanel, 1);

    m_errorLabel = new QLabel(panel);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setAlignment(Qt::AlignCenter);
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_errorLabel->setContentsMargins(16, 16, 16, 16);
    m_errorLabel->hide();
    layout->addWidget(m_errorLabel);

    auto *inputRow = new QHBoxLayout;
    inputRow->setContentsMargins(0, 12, 0, 0);
    inputRow->setSpacing(12);
    auto *fieldPanel = new ThemePanel({}, 20, panel);
    onTextBackground(fieldPanel);
    fieldPanel->setOutline([] { return withAlpha(theme::tint(theme::Tint::blue), 0.3); }, 1);
    auto *fieldLayout = new QHBoxLayout(fieldPanel);
    fieldLayout->setContentsMargins(12, 12, 12, 12);
    m_questionField = new QLineEdit(fieldPanel);
    m_questionField->setFrame(false);
    m_questionField->setPlaceholderText(QStringLiteral("Ask a question about the PDF..."));
    m_questionField->setAccessibleName(m_questionField->placeholderText());
    m_questionField->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette fieldPalette = m_questionField->palette();
    fieldPalette.setColor(QPalette::Base, Qt::transparent);
    m_questionField->setPalette(fieldPalette);
    connect(m_questionField, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_newMessage = text;
        refreshControls();
    });
    connect(m_questionField, &QLineEdit::returnPressed, this, &ChatWithPDFView::submitQuestion);
    fieldLayout->addWidget(m_questionField);
    inputRow->addWidget(fieldPanel, 1);
    m_sendButton = new SendButton(panel);
    connect(m_sendButton, &QPushButton::clicked, this, &ChatWithPDFView::sendMessage);
    inputRow->addWidget(m_sendButton, 0, Qt::AlignVCenter);
    layout->addLayout(inputRow);
    return panel;
}

void ChatWithPDFView::setCurrentPage(int page)
{
    m_currentPage = page;
    if (m_pageView)
        m_pageView->setCurrentPage(page);
    refreshControls();
}

void ChatWithPDFView::setProcessing(bool processing)
{
    // Disabling the field under the user's hands would send the focus on to whatever control
    // comes next; it waits on the chat panel instead and returns to the field with the reply.
    if (processing && holdsWindowFocus(m_questionField))
        m_chatPanel->setFocus();
    m_isAIProcessing = processing;
    refreshControls();
    if (!processing && holdsWindowFocus(m_chatPanel))
        m_questionField->setFocus();
}

void ChatWithPDFView::setErrorMessage(const std::optional<QString> &message)
{
    m_errorMessage = message;
    m_errorLabel->setText(message.value_or(QString()));
    m_errorLabel->setVisible(message.has_value());
}

void ChatWithPDFView::appendMessage(const AskMeMessage &message)
{
    m_chatMessages.append(message);
    auto *row = new ChatPDFMessageView(message, m_transcript->widget());
    m_transcript->appendRow(row);
    m_rows.append(row);
    scrollToLastMessage();
}

void ChatWithPDFView::refreshControls()
{
    m_uploadButton->setEnabled(!isOpening());
    m_viewSummaryButton->setVisible(m_pdfSummary.has_value());
    m_pageLabel->setText(QStringLiteral("Page %1 of %2").arg(m_currentPage).arg(m_totalPages));
    m_previousButton->setEnabled(m_currentPage >= 2);
    m_nextButton->setEnabled(m_currentPage < m_totalPages);
    m_questionField->setEnabled(!m_isAIProcessing);
    m_sendButton->setEnabled(!m_newMessage.trimmed().isEmpty() && !m_isAIProcessing &&
                             m_pdfDocument);
    if (m_sendButton->isBusy() != m_isAIProcessing)
        m_sendButton->setBusy(m_isAIProcessing);
}

/*
 * Implements the shared instruction chat screen: it builds the transcript, the chip strip, the
 * editor, the send button and the error label, and runs one request at a time. sendMessage joins
 * the selected chip's instruction and the input into a prompt. It appends the user entry, clears
 * the input and the chip, redacts the prompt, and hands it to the RequestRunner. A streamed reply
 * arrives as pieces in onStreamChunk and ends in finishStream; a whole reply ends in
 * handleResponse. m_isProcessing blocks any further send until a callback clears it through
 * setBusy. Every copy button routes to one CopyFeedback, whose change signal redraws the copied
 * mark of every row.
 */
#include "instructionchatview.h"

#include "busyindicator.h"
#include "chipstrip.h"
#include "copyfeedback.h"
#include "instructionchatrow.h"
#include "transcriptcolumn.h"

#include "gateway/apimanager.h"
#include "platform/iconprovider.h"
#include "platform/themepanel.h"
#include "privacy/piimanager.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {

// Takes the colour by value, so the caller's colour is left unchanged.
QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

constexpr int kSymbolSize = 16;

// The button's symbol, white whether the button is enabled or not (a label would grey it).
class WhiteSymbol final : public QWidget
{
public:
    WhiteSymbol(const QString &symbol, QWidget *parent)
        : QWidget(parent), m_pixmap(IconProvider::pixmap(symbol, Qt::white, kSymbolSize))
    {
        setFixedSize(kSymbolSize, kSymbolSize);
    }

protected:
    // Paints the pixmap directly at the top-left, so the button's disabled state does not grey the
    // symbol.
    void paintEvent(QPaintEvent *) override { QPainter(this).drawPixmap(0, 0, m_pixmap); }

private:
    QPixmap m_pixmap;
};

} // namespace

// m_apiManager must exist before m_runner takes a reference to it; the header declares the members
// in that order, so this initialisation order holds.
InstructionChatView::InstructionChatView(InstructionChatConfig config, QWidget *parent)
    : QWidget(parent), m_config(std::move(config)), m_apiManager(new APIManager(this)),
      m_runner(*m_apiManager, *this), m_copy(new CopyFeedback(kCopiedResetMs, this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(20);
    // Stretch factor 1 gives all extra height to the transcript, while the chips, editor and
    // button keep their natural heights.
    layout->addWidget(buildTranscript(), 1);
    layout->addWidget(buildChips());

    auto *input = new QVBoxLayout;
    input->setSpacing(12);
    input->addWidget(buildEditor());
    input->addWidget(buildSendButton());
    layout->addLayout(input);

    m_errorLabel = new QLabel(this);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_errorLabel->setContentsMargins(11, 11, 11, 11);
    m_errorLabel->hide();
    layout->addWidget(m_errorLabel);

    // Any change of the copied id, including the timed reset, redraws the marks.
    connect(m_copy, &CopyFeedback::copiedIdChanged, this, &InstructionChatView::refreshCopiedMarks);
    theme::followAppearance(this, [this] {
        QPalette palette = m_errorLabel->palette();
        palette.setColor(QPalette::WindowText, theme::tint(theme::Tint::red));
        m_errorLabel->setPalette(palette);
        refreshSendButton();
    });
}

InstructionChatView::~InstructionChatView()
{
    // The gateway goes first, while the screen is whole: a request still under way is dropped
    // with it.
    delete m_apiManager;
}

QString InstructionChatView::buildPrompt(const std::optional<QString> &instruction,
                                         const QString &input)
{
    // Example: instruction "Fix it" and input "x = 1" give "Fix it\n\nx = 1"; with no instruction
    // the result is "x = 1" unchanged.
    return instruction ? *instruction + QStringLiteral("\n\n") + input : input;
}

void InstructionChatView::sendMessage()
{
    // Ignored while a request runs or when the input is only whitespace; refreshSendButton enables
    // the button by this same test.
    if (m_isProcessing || m_input.trimmed().isEmpty())
        return;
    std::optional<QString> instruction;
    // No selection, or a label that matches no row, leaves the instruction empty and sends the
    // input alone; with duplicate labels the last matching row wins.
    for (const auto &[label, text] : m_config.suggestions) {
        if (m_selectedSuggestion == label)
            instruction = text;
    }
    const QString prompt = buildPrompt(instruction, m_input);
    // The transcript entry keeps the input as typed, not the prompt; it must be built before
    // setInput clears m_input.
    appendMessage(InstructionChatMessage::make(InstructionChatRole::user, m_input));

    // Read before setBusy disables the button, because disabling the button takes its focus away.
    const bool keyboardSend = m_sendButton->hasFocus();
    setInput(QString());
    m_selectedSuggestion.reset();
    m_chipStrip->setSelected(std::nullopt);
    // The screen enters processing without streaming first, so the button shows the processing
    // text; the streaming branch below switches it to the streaming text.
    setBusy(true, false);
    // Any error from an earlier send is cleared.
    setErrorMessage(std::nullopt);
    // A send from the keyboard goes on in the editor: the disabled button cannot keep the focus.
    if (keyboardSend)
        m_editor->setFocus(Qt::OtherFocusReason);

    // Redacted silently: the transcript shows the input as typed.
    const QString redacted = PIIManager::redactPII(prompt);
    if (m_runner.streams()) {
        setBusy(true, true);
        // Both the text buffer and the bubble are reset here, which also discards the partial text
        // left by an earlier failed stream.
        m_streamedContent.clear();
        m_streamingRow->clearContent();
        m_runner.stream(
            redacted, [this](const QString &piece) { onStreamChunk(piece); },
            [this](const TextResult &result) { finishStream(result); });
    } else {
        m_runner.sendWhole(redacted, [this](const TextResult &result) { handleResponse(result); });
    }
}

void InstructionChatView::onStreamChunk(const QString &piece)
{
    // The piece goes where the text is kept; nothing copies what the reply already holds.
    m_streamedContent += piece;
    m_streamingRow->appendContent(piece);
}

void InstructionChatView::finishStream(const TextResult &result)
{
    // The busy flags clear first, so the bubble hides and the button is re-enabled before the
    // reply entry is added.
    setBusy(false, false);
    if (result.isSuccess()) {
        // The pieces make the reply; the whole text the end carries is not used.
        appendMessage(InstructionChatMessage::make(InstructionChatRole::assistant,
                                                   std::exchange(m_streamedContent, QString())));
        // The hidden bubble is emptied, so it does not keep a second copy of the reply that is now
        // in the transcript.
        m_streamingRow->clearContent();
    } else {
        // The partial text goes with the bubble; it is cleared by the next streamed send.
        setErrorMessage(QStringLiteral("Error: ") + result.error().localizedDescription);
    }
}

void InstructionChatView::handleResponse(const TextResult &result)
{
    // Passes m_isStreaming through unchanged, so the bubble keeps its visibility; a whole-reply
    // send has already set it to false.
    setBusy(false, m_isStreaming);
    if (result.isSuccess())
        appendMessage(InstructionChatMessage::make(InstructionChatRole::assistant, result.value()));
    else
        setErrorMessage(QStringLiteral("Error: ") + result.error().localizedDescription);
}

void InstructionChatView::copyMessage(const InstructionChatMessage &message)
{
    // Rows send message(), whose content is read from their MarkdownView, so the copied text
    // matches what the bubble shows.
    m_copy->copy(message.id, message.content);
}

void InstructionChatView::setInput(const QString &text)
{
    // The editor is written only when its text differs, which avoids a redundant textChanged and a
    // reset cursor; m_input and the button are refreshed either way.
    if (m_editor->toPlainText() != text)
        m_editor->setPlainText(text);
    m_input = text;
    refreshSendButton();
}

void InstructionChatView::selectSuggestion(const QString &label)
{
    m_selectedSuggestion = label;
    // The strip highlights the label; sendMessage clears both the selection and the highlight.
    m_chipStrip->setSelected(label);
}

const std::optional<QString> &InstructionChatView::copiedMessageId() const
{
    return m_copy->copiedId();
}

QStringList InstructionChatView::suggestionLabels() const
{
    QStringList labels;
    for (const auto &row : m_config.suggestions)
        labels.append(row.first);
    return labels;
}

QString InstructionChatView::sendButtonText() const
{
    return m_sendText->text();
}

const QList<QPushButton *> &InstructionChatView::chips() const
{
    return m_chipStrip->chips();
}

QScrollArea *InstructionChatView::transcript() const
{
    return m_transcript;
}

void InstructionChatView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Keys and model choices saved in the settings screen take effect each time it appears.
    if (!event->spontaneous())
        m_apiManager->loadAPIKeys();
}

QWidget *InstructionChatView::buildTranscript()
{
    auto *card = new ThemePanel([] { return theme::windowBackground(); }, 12, this);
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    m_transcript = new TranscriptColumn(16, card);
    cardLayout->addWidget(m_transcript);

    // A single streaming row with the fixed streaming id sits in the trailing area; it is reused
    // for every stream and visible only while one runs.
    m_streamingRow = new InstructionChatRow(
        {InstructionChatMessage::kStreamingId, InstructionChatRole::assistant, QString()});
    connect(m_streamingRow, &InstructionChatRow::copyRequested, this,
            &InstructionChatView::copyMessage);
    m_streamingRow->hide();
    m_transcript->addTrailing(m_streamingRow);

    m_streamingIndicator = new QWidget;
    auto *indicator = new QHBoxLayout(m_streamingIndicator);
    indicator->setContentsMargins(11, 11, 11, 11);
    indicator->addStretch(1);
    auto *label = new QLabel(m_config.streamingIndicatorText, m_streamingIndicator);
    theme::followAppearance(label, [label] {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, theme::secondaryText());
        label->setPalette(palette);
    });
    indicator->addWidget(label);
    indicator->addWidget(
        new BusyIndicator([] { return theme::secondaryText(); }, 20, m_streamingIndicator));
    indicator->addStretch(1);
    m_streamingIndicator->hide();
    m_transcript->addTrailing(m_streamingIndicator);
    return card;
}

QWidget *InstructionChatView::buildChips()
{
    auto *panel = new ThemePanel([] { return theme::controlBackground(); }, 12, this);
    auto *panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    ChipStrip::Style style;
    const theme::Tint accent = m_config.accent;
    style.selectedBackground = [accent] {
        return theme::tint(accent);
    };
    style.unselectedGreyOpacity = 0.2;
    style.spacing = 10;
    style.verticalPadding = 8;
    style.radius = 20;
    style.margins = QMargins(0, 8, 0, 8);
    // Stands out from the accent of the selected chip and from the grey of the others.
    style.focusRing = [] {
        return theme::primaryText();
    };
    m_chipStrip = new ChipStrip(suggestionLabels(), style, panel);
    connect(m_chipStrip, &ChipStrip::chipClicked, this, &InstructionChatView::selectSuggestion);
    panelLayout->addWidget(m_chipStrip);
    return panel;
}

QWidget *InstructionChatView::buildEditor()
{
    auto *panel = new ThemePanel([] { return theme::textBackground(); }, 12, this);
    // A 1 px outline of grey at 30% opacity around the editor panel.
    panel->setOutline([] { return withAlpha(theme::tint(theme::Tint::gray), 0.3); }, 1);
    panel->setFixedHeight(100);
    auto *panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(8, 8, 8, 8);
    m_editor = new QPlainTextEdit(panel);
    m_editor->setFrameShape(QFrame::NoFrame);
    // The viewport paints no background of its own, so the panel's rounded fill shows through.
    m_editor->viewport()->setAutoFillBackground(false);
    m_editor->setAccessibleName(QStringLiteral("Message"));
    // Tab moves on to the button (Shift+Tab back), as in any form.
    m_editor->setTabChangesFocus(true);
    // Every change of the text counts, typed, pasted or set by assistive technology.
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] {
        m_input = m_editor->toPlainText();
        refreshSendButton();
    });
    panelLayout->addWidget(m_editor);
    return panel;
}

QWidget *InstructionChatView::buildSendButton()
{
    m_sendButton = new QPushButton(this);
    // Reached by Tab only; a mouse click does not take the focus away from the editor.
    m_sendButton->setFocusPolicy(Qt::TabFocus);
    // Return presses it while it has the focus, as Space does (the editor keeps Return for lines).
    m_sendButton->setAutoDefault(true);
    m_sendButton->setCursor(Qt::PointingHandCursor);
    connect(m_sendButton, &QPushButton::clicked, this, [this] { sendMessage(); });
    auto *label = new QHBoxLayout(m_sendButton);
    label->setContentsMargins(11, 11, 11, 11);
    label->addStretch(1);
    m_sendSymbol = new WhiteSymbol(m_config.idleSymbol, m_sendButton);
    m_sendProgress =
        new BusyIndicator([] { return QColor(Qt::white); }, kSymbolSize + 4, m_sendButton);
    m_sendProgress->hide();
    m_sendText = new QLabel(m_config.idleText, m_sendButton);
    QPalette palette = m_sendText->palette();
    palette.setColor(QPalette::Active, QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Inactive, QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, Qt::white);
    m_sendText->setPalette(palette);
    for (QWidget *part :
         {static_cast<QWidget *>(m_sendSymbol), static_cast<QWidget *>(m_sendProgress),
          static_cast<QWidget *>(m_sendText)}) {
        // The inner parts ignore the mouse, so a click anywhere on the button reaches the button
        // itself.
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->addWidget(part, 0, Qt::AlignVCenter);
    }
    label->addStretch(1);
    // Text height plus 22 for the 11 px top and bottom margins, plus 4 for the 2 px stylesheet
    // border on each side.
    m_sendButton->setMinimumHeight(m_sendText->sizeHint().height() + 22 + 4);
    return m_sendButton;
}

void InstructionChatView::appendMessage(const InstructionChatMessage &message)
{
    // The entry list and the row list grow together, so m_rows[i] always shows m_messages[i].
    m_messages.append(message);
    auto *row = new InstructionChatRow(message);
    connect(row, &InstructionChatRow::copyRequested, this, &InstructionChatView::copyMessage);
    m_transcript->appendRow(row);
    m_rows.append(row);
    // Appended entries bring the transcript to them; the growing bubble does not.
    m_transcript->followRow(row);
}

void InstructionChatView::setErrorMessage(const std::optional<QString> &message)
{
    m_errorMessage = message;
    m_errorLabel->setText(message.value_or(QString()));
    // With no error the label is hidden, so it takes no space in the layout.
    m_errorLabel->setVisible(message.has_value());
}

void InstructionChatView::setBusy(bool processing, bool streaming)
{
    m_isProcessing = processing;
    m_isStreaming = streaming;
    // The bubble and its indicator are visible exactly while a reply is streaming.
    m_streamingRow->setVisible(streaming);
    m_streamingIndicator->setVisible(streaming);
    refreshSendButton();
}

void InstructionChatView::refreshSendButton()
{
    // Example: an input of "  " keeps the button disabled even when the screen is idle.
    const bool enabled = !m_isProcessing && !m_input.trimmed().isEmpty();
    m_sendButton->setEnabled(enabled);
    m_sendSymbol->setVisible(!m_isProcessing);
    m_sendProgress->setVisible(m_isProcessing);
    // Idle shows the idle text; while processing, streaming shows the streaming text and a
    // whole-reply request shows the processing text.
    m_sendText->setText(!m_isProcessing ? m_config.idleText
                        : m_isStreaming ? m_config.streamingText
                                        : m_config.processingText);
    // The button has no text of its own, so its accessible name follows the label inside it.
    m_sendButton->setAccessibleName(m_sendText->text());
    // A disabled button is grey instead of the accent colour.
    const QColor background = theme::tint(enabled ? m_config.accent : theme::Tint::gray);
    // The transparent 2 px border reserves space, so the focus ring in the primary text colour
    // appears without shifting the layout.
    m_sendButton->setStyleSheet(
        QStringLiteral("QPushButton { border: 2px solid transparent; border-radius: 12px; "
                       "background: %1; } QPushButton:focus { border-color: %2; }")
            .arg(background.name(QColor::HexArgb), theme::primaryText().name(QColor::HexArgb)));
}

void InstructionChatView::refreshCopiedMarks()
{
    // Every row is updated, but setCopied redraws only the rows whose mark actually changes.
    for (InstructionChatRow *row : std::as_const(m_rows))
        row->setCopied(m_copy->isCopied(row->message().id));
    // The streaming row has its own copy button, so its mark is checked against the fixed
    // streaming id too.
    m_streamingRow->setCopied(m_copy->isCopied(m_streamingRow->message().id));
}

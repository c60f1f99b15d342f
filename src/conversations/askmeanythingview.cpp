#include "askmeanythingview.h"

#include "askmemessageview.h"
#include "busyindicator.h"
#include "chipstrip.h"
#include "keyboardfocus.h"
#include "modelvalidation.h"
#include "transcriptcolumn.h"

#include "gateway/apierror.h"
#include "gateway/apimanager.h"
#include "platform/theme.h"
#include "platform/themepanel.h"
#include "privacy/piialertview.h"
#include "privacy/piialertviewmodel.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A chip title and the instruction that goes before the user's text when that chip is selected.
struct Suggestion
{
    QString title;
    QString instruction;
};

const QList<Suggestion> &suggestionTable()
{
    // Built once on first use; its order is the order of the chips, since suggestions() lists the
    // titles in this order.
    static const QList<Suggestion> table{
        {QStringLiteral("Ask Me Anything"),
         QStringLiteral("Please provide a detailed and informative answer to the following "
                        "question: ")},
        {QStringLiteral("Summarize your text"),
         QStringLiteral("Please summarize the following text in a concise manner, highlighting "
                        "the key points: ")},
        {QStringLiteral("Grammar Checker"),
         QStringLiteral("Please check the following text for grammatical errors and provide "
                        "corrections: ")},
        {QStringLiteral("Resume Reviewer"),
         QStringLiteral("Please review the following resume content and provide feedback on how "
                        "to improve it: ")},
        {QStringLiteral("Improve Essay"),
         QStringLiteral("Please review the following essay and suggest improvements in terms of "
                        "structure, content, and style: ")},
        {QStringLiteral("Writing Assistant"),
         QStringLiteral("I need assistance with the following writing task. Please provide "
                        "guidance and suggestions: ")},
        {QStringLiteral("Explain in simple words"),
         QStringLiteral("Please explain the following concept in simple, easy-to-understand "
                        "terms: ")},
        {QStringLiteral("Passive to Active"),
         QStringLiteral("Please convert the following passive voice sentences to active voice: ")},
        {QStringLiteral("Translate to English"),
         QStringLiteral("Please translate the following text to English: ")},
    };
    return table;
}

QColor withAlpha(QColor color, qreal alpha)
{
    // The color is a copy, so the caller's value stays unchanged.
    color.setAlphaF(float(alpha));
    return color;
}

// Style sheets drop a corner radius larger than half the height (square corners), so the Ask
// button asks for at most half its height.
int cornerRadius(const QWidget *button, int verticalPadding, int wanted)
{
    // Example: a 16-pixel line with 8 pixels of padding gives (16 + 16) / 2 = 16, so 16 is kept; a
    // 12-pixel line gives 14.
    return qMin(wanted, (button->fontMetrics().height() + 2 * verticalPadding) / 2);
}

// The transcript's card: white, rounded, with a faint shadow one pixel below.
class TranscriptCard final : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset puts the antialiased edges on pixel boundaries; the extra pixel at
        // the bottom leaves room for the shadow.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -1.5);
        QPainterPath shadow;
        // The shadow is painted first and the card over it, so only the one-pixel sliver below the
        // card shows.
        shadow.addRoundedRect(box.translated(0, 1), kRadius, kRadius);
        painter.fillPath(shadow, withAlpha(Qt::black, 0.1));
        QPainterPath card;
        card.addRoundedRect(box, kRadius, kRadius);
        painter.fillPath(card, Qt::white);
    }

private:
    static constexpr qreal kRadius = 10;
};

} // namespace

// Receives questions, prefixes the selected suggestion's instruction, passes the text through a
// PII check that may defer the send behind a sheet, and sends it through the runner, either
// streamed or whole. m_messages and m_rows are parallel lists indexed alike: each append adds one
// entry and one row view. An empty assistant row is added before each request, and replies fill
// it. While a request runs, the editor is disabled and the Ask button gives way to a busy
// indicator.
AskMeAnythingView::AskMeAnythingView(QWidget *parent)
    : QWidget(parent), m_apiManager(new APIManager(this)), m_runner(*m_apiManager, *this),
      m_piiAlertVM(new PiiAlertViewModel(this))
{
    setMinimumSize(600, 400);
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(20);
    layout->addWidget(buildHeader());
    layout->addWidget(buildTranscript(), 1);
    m_errorLabel = new QLabel(this);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setAlignment(Qt::AlignCenter);
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setContentsMargins(11, 11, 11, 11);
    m_errorLabel->hide();
    layout->addWidget(m_errorLabel);
    layout->addWidget(buildChips());
    layout->addWidget(buildInputBar());

    // The alert model reports the sheet's visibility; presentPrivacySheet acts only on a request
    // to show.
    connect(m_piiAlertVM, &PiiAlertViewModel::showAlertChanged, this,
            &AskMeAnythingView::presentPrivacySheet);
    // Also runs when the appearance changes: the error line goes red and the Ask button's style
    // sheet is rebuilt from the current theme colors.
    theme::followAppearance(this, [this] {
        QPalette palette = m_errorLabel->palette();
        palette.setColor(QPalette::WindowText, theme::tint(theme::Tint::red));
        m_errorLabel->setPalette(palette);
        refreshAskButton();
    });
}

AskMeAnythingView::~AskMeAnythingView()
{
    // The gateway goes first, while the screen is whole: a request still under way is dropped
    // with it, and no callback can reach a screen half taken apart.
    delete m_apiManager;
}

const QStringList &AskMeAnythingView::suggestions()
{
    // Built once from the suggestion table and then shared.
    static const QStringList titles = [] {
        QStringList list;
        for (const Suggestion &s : suggestionTable())
            list.append(s.title);
        return list;
    }();
    return titles;
}

// Example: suggestion "Grammar Checker" with text "hi" gives that chip's instruction followed by
// "hi"; no suggestion or an unknown title returns the text unchanged.
QString AskMeAnythingView::promptWithSuggestion(const QString &text,
                                                const std::optional<QString> &suggestion)
{
    if (!suggestion)
        return text;
    for (const Suggestion &s : suggestionTable()) {
        if (s.title == *suggestion)
            return s.instruction + text;
    }
    return text;
}

bool AskMeAnythingView::validateModelSelection()
{
    // Any failure text is shown on the error line, and the send stops.
    const std::optional<QString> failure = ::validateModelSelection(*m_apiManager);
    if (failure)
        setErrorMessage(failure);
    return !failure;
}

// With no value this is the first pass, through the PII check; true sends the typed text as it is,
// and false sends the alert model's redacted version, the two answers the privacy sheet gives.
void AskMeAnythingView::send(std::optional<bool> sendOriginal)
{
    // Whitespace-only input sends nothing, and the text sent has its outer whitespace removed.
    const QString text = m_newMessage.trimmed();
    if (text.isEmpty())
        return;
    if (!validateModelSelection())
        return;
    if (!sendOriginal) {
        // When redaction changes the text, the alert model raises the sheet and the send waits
        // for the user's choice.
        if (m_piiAlertVM->checkForPII(text))
            return;
        sendToAI(text);
    } else if (*sendOriginal) {
        sendToAI(text);
    } else {
        sendToAI(m_piiAlertVM->redactedMessage());
    }
}

// The order matters: the prompt is built before the suggestion is cleared; the user row shows the
// text without the instruction; and the empty assistant row exists before any piece of the reply
// can arrive.
void AskMeAnythingView::sendToAI(const QString &text)
{
    setProcessing(true);
    setErrorMessage(std::nullopt);
    const QString prompt = promptWithSuggestion(text, m_selectedSuggestion);
    appendMessage(AskMeMessage::make(AskMeRole::user, text));
    setNewMessage(QString());
    m_selectedSuggestion.reset();
    m_chipStrip->setSelected(m_selectedSuggestion);
    appendMessage(AskMeMessage::make(AskMeRole::assistant, QString()));

    // The runner decides whether to stream: pieces go to the last assistant row as they arrive,
    // and the full result follows at the end.
    if (m_runner.streams()) {
        m_runner.stream(
            prompt, [this](const QString &piece) { onStreamChunk(piece); },
            [this](const TextResult &result) { onStreamComplete(result); });
    } else {
        m_runner.sendWhole(prompt, [this](const TextResult &result) { handleResponse(result); });
    }
}

void AskMeAnythingView::onStreamChunk(const QString &piece)
{
    appendToLastAssistantMessage(piece);
}

void AskMeAnythingView::onStreamComplete(const TextResult &result)
{
    applyResponse(result);
}

void AskMeAnythingView::handleResponse(const TextResult &result)
{
    applyResponse(result);
}

void AskMeAnythingView::appendToLastAssistantMessage(const QString &piece)
{
    // Walks back to the newest assistant entry; its entry in m_messages stays empty while
    // streaming, and only the row grows.
    for (qsizetype i = m_messages.size() - 1; i >= 0; --i) {
        if (m_messages[i].role == AskMeRole::assistant) {
            // The row keeps the reply's text (the entry would be a second copy): the piece is
            // added there, and nothing copies what the reply already holds.
            if (i < m_rows.size())
                m_rows[i]->appendContent(piece);
            scrollToLastMessage();
            return;
        }
    }
}

void AskMeAnythingView::applyResponse(const TextResult &result)
{
    setProcessing(false);
    if (result.isSuccess()) {
        for (qsizetype i = m_messages.size() - 1; i >= 0; --i) {
            if (m_messages[i].role == AskMeRole::assistant) {
                // After a stream the whole text is what the pieces built: nothing to redo.
                if (i >= m_rows.size() || m_rows[i]->message().content != result.value()) {
                    m_messages[i].content = result.value();
                    messageChanged(i);
                }
                break;
            }
        }
        return;
    }
    // The transcript keeps what it has; the error line tells what went wrong.
    QString message = result.error().localizedDescription;
    // On failure the empty assistant row stays in the transcript; a DNS failure gets the
    // connection tip added to its description.
    if (APIError::is(result.error(), APIError::dnsResolutionFailed))
        message += kConnectionTip;
    setErrorMessage(message);
}

void AskMeAnythingView::scrollToLastMessage()
{
    if (!m_rows.isEmpty())
        m_transcript->followRow(m_rows.last());
}

void AskMeAnythingView::setNewMessage(const QString &text)
{
    // Only different text is written back; otherwise writing it would fire textChanged again and
    // reset the cursor.
    if (m_editor->toPlainText() != text)
        m_editor->setPlainText(text);
    m_newMessage = text;
    refreshAskButton();
}

void AskMeAnythingView::selectSuggestion(const QString &title)
{
    m_selectedSuggestion = title;
    m_chipStrip->setSelected(m_selectedSuggestion);
}

QScrollArea *AskMeAnythingView::transcript() const
{
    return m_transcript;
}

const QList<QPushButton *> &AskMeAnythingView::chips() const
{
    return m_chipStrip->chips();
}

QWidget *AskMeAnythingView::progressIndicator() const
{
    // Page 1 of the stack is the holder with the busy indicator; page 0 is the Ask button.
    return m_askStack->widget(1);
}

void AskMeAnythingView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Keys and model choices saved in the settings screen since the gateway was made take
    // effect each time the screen appears.
    if (!event->spontaneous())
        m_apiManager->loadAPIKeys();
}

bool AskMeAnythingView::eventFilter(QObject *watched, QEvent *event)
{
    // Return in the editor is the Ask button's shortcut; Shift+Return makes a new line.
    if (watched == m_editor && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const bool returnKey = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // The keypad flag is masked out, so the keypad Enter key counts as a plain Return.
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if (returnKey && modifiers == Qt::NoModifier) {
            // The key is consumed even when the button cannot act, so a busy or empty state never
            // adds a new line.
            if (m_askButton->isEnabled() && m_askStack->currentWidget() == m_askButton)
                m_askButton->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QWidget *AskMeAnythingView::buildHeader()
{
    auto *header = new QWidget(this);
    auto *layout = new QVBoxLayout(header);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto *title = new QLabel(QStringLiteral("Ask Me Anything"), header);
    title->setFont(theme::systemFont(22, QFont::Bold));
    title->setAlignment(Qt::AlignCenter);
    auto *subtitle = new QLabel(QStringLiteral("Supercharge your workflow today. You can choose "
                                               "from the suggestions below."),
                                header);
    subtitle->setFont(theme::subheadlineFont());
    subtitle->setAlignment(Qt::AlignCenter);
    subtitle->setWordWrap(true);
    theme::followAppearance(subtitle, [subtitle] {
        QPalette palette = subtitle->palette();
        palette.setColor(QPalette::WindowText, theme::secondaryText());
        subtitle->setPalette(palette);
    });
    layout->addWidget(title);
    layout->addWidget(subtitle);
    return header;
}

QWidget *AskMeAnythingView::buildTranscript()
{
    // Everything below this card gets a fixed light palette whatever the appearance.
    auto *card = new TranscriptCard(this);
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(0, 0, 0, 2);
    m_transcript = new TranscriptColumn(15, card);

    // The card is white in either appearance, so everything on it (text, the rows' buttons, the
    // scroll bar) keeps the light colours.
    QPalette palette = theme::lightPalette();
    palette.setColor(QPalette::WindowText, Qt::black);
    palette.setColor(QPalette::Text, Qt::black);
    m_transcript->setPalette(palette);
    cardLayout->addWidget(m_transcript);

    return card;
}

QWidget *AskMeAnythingView::buildChips()
{
    ChipStrip::Style style;
    style.selectedBackground = [] {
        return QColor(Qt::black);
    };
    style.unselectedGreyOpacity = 0.1;
    style.spacing = 8;
    style.verticalPadding = 6;
    style.radius = 16;
    style.margins = QMargins(11, 0, 11, 0);
    style.focusRing = [] {
        return theme::tint(theme::Tint::blue);
    };
    // The chips are built from suggestions(), in table order; a click stores that title for the
    // next send.
    m_chipStrip = new ChipStrip(suggestions(), style, this);
    connect(m_chipStrip, &ChipStrip::chipClicked, this, &AskMeAnythingView::selectSuggestion);
    return m_chipStrip;
}

QWidget *AskMeAnythingView::buildInputBar()
{
    auto *bar = new QWidget(this);
    auto *layout = new QVBoxLayout(bar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *divider = new QFrame(bar);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    theme::followAppearance(divider, [divider] {
        QPalette palette = divider->palette();
        palette.setColor(QPalette::WindowText, withAlpha(theme::tint(theme::Tint::gray), 0.3));
        divider->setPalette(palette);
    });
    layout->addWidget(divider);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(12);
    layout->addLayout(row);

    // The panel reads the text background color through a callback and draws a one-pixel grey
    // outline.
    auto *editorPanel = new ThemePanel([] { return theme::textBackground(); }, 20, bar);
    editorPanel->setOutline([] { return withAlpha(theme::tint(theme::Tint::gray), 0.3); }, 1);
    editorPanel->setMinimumHeight(20);
    editorPanel->setMaximumHeight(100);
    auto *editorLayout = new QVBoxLayout(editorPanel);
    editorLayout->setContentsMargins(12, 4, 12, 4);
    m_editor = new QPlainTextEdit(editorPanel);
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->setPlaceholderText(QStringLiteral("Type your message here..."));
    m_editor->setAccessibleName(m_editor->placeholderText());
    m_editor->viewport()->setAutoFillBackground(false);
    // Black over the text background; the dark appearance makes that background dark, where
    // black could not be read: there a light grey that reads at 5.8:1.
    theme::followAppearance(m_editor, [editor = m_editor] {
        QPalette editorPalette = editor->palette();
        editorPalette.setColor(QPalette::PlaceholderText,
                               theme::isDarkMode() ? theme::secondaryText() : QColor(Qt::black));
        editor->setPalette(editorPalette);
    });
    m_editor->installEventFilter(this);
    // Tab moves on to the Ask button (Shift+Tab back), as in any form: a question needs no tabs.
    m_editor->setTabChangesFocus(true);
    // Keeps m_newMessage in step with what is typed, so the button's enabled state follows every
    // edit.
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] {
        m_newMessage = m_editor->toPlainText();
        refreshAskButton();
    });
    editorLayout->addWidget(m_editor);
    row->addWidget(editorPanel, 1);

    m_askStack = new QStackedWidget(bar);
    m_askButton = new QPushButton(QStringLiteral("Ask"), m_askStack);
    m_askButton->setMinimumWidth(100);
    // Tab focus only: a mouse click on the button leaves the focus in the editor.
    m_askButton->setFocusPolicy(Qt::TabFocus);
    m_askButton->setShortcut(QKeySequence(Qt::Key_Return));
    connect(m_askButton, &QPushButton::clicked, this, [this] { send(); });
    m_askStack->addWidget(m_askButton);
    auto *progressHolder = new QWidget(m_askStack);
    auto *progressLayout = new QHBoxLayout(progressHolder);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->addWidget(
        new BusyIndicator([] { return theme::tint(theme::Tint::blue); }, 32, progressHolder), 0,
        Qt::AlignCenter);
    m_askStack->addWidget(progressHolder);
    m_askStack->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(m_askStack, 0, Qt::AlignVCenter);
    return bar;
}

void AskMeAnythingView::presentPrivacySheet(bool show)
{
    // Ignores requests to hide, and ignores a second request while m_sheet still holds a sheet.
    if (!show || m_sheet)
        return;
    // Accepting sends the typed text; the other answer sends the redacted text. Either one
    // re-enters send past the PII check.
    m_sheet = PiiAlertView::present(
        m_piiAlertVM, this, [this] { send(true); }, [this] { send(false); });
    if (m_sheet)
        m_sheet->setMinimumSize(600, 400);
}

void AskMeAnythingView::setProcessing(bool processing)
{
    m_isAIProcessing = processing;
    // Disabling the editor sends the keyboard focus elsewhere (the sidebar, often): it comes back
    // with the editor, so the next question can be typed at once.
    // (While the privacy sheet is up the sheet has the focus; the editor is still the one this
    // window gives it back to.)
    if (processing)
        m_editorHadFocus = holdsWindowFocus(m_editor);
    m_editor->setEnabled(!processing);
    if (!processing && m_editorHadFocus) {
        m_editorHadFocus = false;
        m_editor->setFocus(Qt::OtherFocusReason);
    }
    // Swaps the Ask button for the busy indicator while a request runs.
    m_askStack->setCurrentIndex(processing ? 1 : 0);
    refreshAskButton();
}

void AskMeAnythingView::setErrorMessage(const std::optional<QString> &message)
{
    m_errorMessage = message;
    // A missing message clears the text and hides the line.
    m_errorLabel->setText(message.value_or(QString()));
    m_errorLabel->setVisible(message.has_value());
}

void AskMeAnythingView::appendMessage(const AskMeMessage &message)
{
    m_messages.append(message);
    auto *row = new AskMeMessageView(message, m_transcript->widget());
    m_transcript->appendRow(row);
    m_rows.append(row);
    scrollToLastMessage();
}

QList<AskMeMessage> AskMeAnythingView::messages() const
{
    // Read from the rows, because during a stream only they hold the reply's text.
    return messagesOf(m_rows);
}

void AskMeAnythingView::messageChanged(qsizetype index)
{
    // Updates only a row that exists for this index.
    if (index < m_rows.size())
        m_rows[index]->setMessage(m_messages[index]);
    scrollToLastMessage();
}

void AskMeAnythingView::refreshAskButton()
{
    // Empty means only whitespace; the button is then grey and disabled, and it is also disabled
    // while a reply is pending.
    const bool empty = m_newMessage.trimmed().isEmpty();
    m_askButton->setEnabled(!empty && !m_isAIProcessing);
    const QColor background = theme::tint(empty ? theme::Tint::gray : theme::Tint::blue);
    // Keyboard focus shows as a ring in the text colour, which stands out from the blue.
    m_askButton->setStyleSheet(
        QStringLiteral("QPushButton { padding: 6px 14px; border: 2px solid transparent; "
                       "border-radius: %2px; background: %1; color: white; } "
                       "QPushButton:focus { border-color: %3; }")
            .arg(background.name(QColor::HexArgb))
            .arg(cornerRadius(m_askButton, 8, 16))
            .arg(theme::primaryText().name(QColor::HexArgb)));
}

#include "templateagentview.h"

#include "cardpanel.h"

#include "agents/tables/templateprompt.h"
#include "conversations/busyindicator.h"
#include "conversations/copyfeedback.h"
#include "conversations/keyboardfocus.h"
#include "conversations/modelvalidation.h"
#include "conversations/transcriptcolumn.h"
#include "gateway/apimanager.h"
#include "markdown/markdownview.h"
#include "platform/iconprovider.h"
#include "platform/theme.h"
#include "privacy/piialertview.h"
#include "privacy/piialertviewmodel.h"
#include "privacy/piimanager.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int kPadding = 12; // the standard padding around a section or control

QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

QColor outlineColor()
{
    return withAlpha(theme::tint(theme::Tint::blue), 0.5);
}

// A ring that turns, in `color`, `size` pixels square: one frame of a circular progress
// indicator.
QPixmap spinnerFrame(const QColor &color, int size, int angle, qreal ratio)
{
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap));
    painter.drawArc(QRectF(2, 2, size - 4, size - 4), -angle * 16, 270 * 16);
    return pixmap;
}

// Puts `control` at `row` of `grid` on `card`, which is drawn behind it rather than holding it:
// the control stays beside the label above it, which names it to assistive technology (a label
// labels only the widgets beside it).
void placeOnCard(QWidget *control, CardPanel *card, QGridLayout *grid, int row)
{
    auto *inside = new QVBoxLayout;
    inside->setContentsMargins(card->contentsMargins() +
                               QMargins(kPadding, kPadding, kPadding, kPadding));
    control->setParent(grid->parentWidget());
    control->raise();
    inside->addWidget(control);
    grid->addWidget(card, row, 0);
    grid->addLayout(inside, row, 0);
}

// A control on its rounded text-background card with the blue outline and a faint shadow.
void placeOnControlCard(QWidget *control, QGridLayout *grid, int row)
{
    auto *card = new CardPanel([] { return theme::textBackground(); }, 10, grid->parentWidget());
    card->setOutline(outlineColor, 1);
    card->setShadow(0.05);
    placeOnCard(control, card, grid, row);
}

} // namespace

TemplateAgentView::TemplateAgentView(TemplateFamily family, std::optional<QString> initialTitle,
                                     QWidget *parent)
    : QWidget(parent), m_family(std::move(family)), m_initialTitle(std::move(initialTitle)),
      m_apiManager(new APIManager(this)), m_selection(m_initialTitle.value_or(QString())),
      m_runner(*m_apiManager, *this), m_copyFeedback(new CopyFeedback(kCopyResetMs, this))
{
    connect(m_copyFeedback, &CopyFeedback::copiedIdChanged, this,
            &TemplateAgentView::refreshCopyButton);
    if (m_family.validates) {
        m_piiAlertVM = new PiiAlertViewModel(this);
        connect(m_piiAlertVM, &PiiAlertViewModel::showAlertChanged, this,
                &TemplateAgentView::presentPrivacySheet);
    }

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The sections stack like a transcript's rows, so the output can be followed as it grows.
    m_scroll = new TranscriptColumn(24, this);
    // The page is no stop of its own: Tab goes through its controls, which it scrolls to.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setAccessibleName(QString());
    m_scroll->rowsLayout()->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    outer->addWidget(m_scroll);

    QWidget *content = m_scroll->widget();
    if (!m_initialTitle)
        m_scroll->appendRow(buildPicker());
    m_scroll->appendRow(buildForm());
    m_scroll->appendRow(buildOutput());
    m_errorLabel = new QLabel(content);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_errorLabel->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    m_errorLabel->hide();
    m_scroll->appendRow(m_errorLabel);

    m_spinner = new QTimer(this);
    m_spinner->setInterval(50);
    connect(m_spinner, &QTimer::timeout, this, [this] {
        m_spinnerAngle = (m_spinnerAngle + 30) % 360;
        m_generateButton->setIcon(
            QIcon(spinnerFrame(Qt::white, 16, m_spinnerAngle, devicePixelRatioF())));
    });

    rebuildFields();
    theme::followAppearance(this, [this] {
        QPalette palette = m_errorLabel->palette();
        palette.setColor(QPalette::WindowText, theme::tint(theme::Tint::red));
        m_errorLabel->setPalette(palette);
        refreshGenerateButton();
        refreshCopyButton();
    });
}

TemplateAgentView::~TemplateAgentView()
{
    // The gateway goes first, while the screen is whole: a request still under way is dropped
    // with it and cannot call back into a screen half taken apart.
    delete m_apiManager;
}

void TemplateAgentView::handleGenerate()
{
    if (!m_family.validates) {
        // Nothing is checked and nobody is asked: the redacted prompt is what leaves.
        generateContent(PIIManager::redactPII(buildPrompt()));
        return;
    }
    if (!validateModelSelection())
        return;
    const QString prompt = buildPrompt();
    // When redaction changes the prompt the alert model raises the sheet, whose buttons send.
    if (m_piiAlertVM->checkForPII(prompt))
        return;
    generateContent(prompt);
}

bool TemplateAgentView::validateModelSelection()
{
    const std::optional<QString> failure = ::validateModelSelection(*m_apiManager);
    if (failure)
        setErrorMessage(failure);
    return !failure;
}

QString TemplateAgentView::buildPrompt() const
{
    return templateprompt::buildPrompt(m_family.find(m_selection), m_family.titleLabel, m_selection,
                                       m_inputs);
}

void TemplateAgentView::generateContent(const QString &prompt)
{
    const bool streams = m_runner.streams();
    setGenerating(true, streams);
    setOutput(QString());
    setErrorMessage(std::nullopt);
    // The button, now telling what goes on, comes into view; the output follows it.
    m_scroll->followRow(m_formSection);
    if (streams) {
        m_runner.stream(
            prompt, [this](const QString &piece) { onStreamChunk(piece); },
            [this](const TextResult &result) { finishStream(result); });
    } else {
        m_runner.sendWhole(prompt, [this](const TextResult &result) { handleResponse(result); });
    }
}

void TemplateAgentView::onStreamChunk(const QString &piece)
{
    if (piece.isEmpty())
        return;
    // The piece goes where the text is kept: nothing copies what the output already holds.
    m_outputView->appendText(piece);
    showOutputSection();
}

void TemplateAgentView::finishStream(const TextResult &result)
{
    setGenerating(false, false);
    // The pieces are the text; a failure keeps those that arrived.
    if (!result.isSuccess())
        setErrorMessage(kFailurePrefix + result.error().localizedDescription);
}

void TemplateAgentView::handleResponse(const TextResult &result)
{
    setGenerating(false, false);
    if (result.isSuccess())
        setOutput(result.value());
    else
        setErrorMessage(kFailurePrefix + result.error().localizedDescription);
}

void TemplateAgentView::copyToClipboard()
{
    // One output, one mark: a second press within the delay leaves the first press's reset.
    m_copyFeedback->copy(QStringLiteral("output"), output());
}

bool TemplateAgentView::isCopied() const
{
    return m_copyFeedback->copiedId().has_value();
}

void TemplateAgentView::selectAgent(const QString &title)
{
    if (m_picker)
        m_picker->setCurrentIndex(
            m_picker->findText(title, Qt::MatchExactly | Qt::MatchCaseSensitive));
    if (title == m_selection)
        return;
    m_selection = title;
    rebuildFields();
}

void TemplateAgentView::setInput(const QString &label, const QString &value)
{
    m_inputs.insert(label, value);
}

QWidget *TemplateAgentView::fieldControl(const QString &label) const
{
    return m_fieldControls.value(label);
}

void TemplateAgentView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    // The agent given at creation is applied, and the keys and model choices saved in the
    // settings screen take effect, each time the screen appears.
    if (m_initialTitle)
        selectAgent(*m_initialTitle);
    m_apiManager->loadAPIKeys();
    // Only now is the screen in its window: an order set while it was built elsewhere would not
    // hold once it was moved there.
    refreshTabOrder();
    // Opened on a form, the keyboard starts in its first field.
    if (m_initialTitle && !m_focusGiven) {
        m_focusGiven = true;
        if (const TemplateAgent *agent = m_family.find(m_selection);
            agent && !agent->inputs.isEmpty())
            if (QWidget *first = fieldControl(agent->inputs.first().label))
                first->setFocus();
    }
}

QWidget *TemplateAgentView::buildPicker()
{
    m_pickerSection = new QWidget(this);
    auto *layout = new QGridLayout(m_pickerSection);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto *heading = new QLabel(m_family.pickerHeading, m_pickerSection);
    heading->setFont(theme::headlineFont());
    layout->addWidget(heading, 0, 0);

    // Named as Qt names a menu on Linux, which screen readers there expect: by its chosen option,
    // and labelled by its heading.
    m_picker = new QComboBox;
    m_picker->setFrame(false);
    m_picker->setAccessibleName(m_family.pickerHeading);
    m_picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_picker->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    heading->setBuddy(m_picker);
    auto *card = new CardPanel([] { return theme::controlBackground(); }, 10, m_pickerSection);
    card->setOutline(outlineColor, 1);
    card->setShadow(0.05);
    placeOnCard(m_picker, card, layout, 1);

    const auto fillRows = [this] {
        const QColor color = theme::primaryText();
        const int current = m_picker->currentIndex();
        m_picker->clear();
        for (const QString &title : m_family.titles())
            m_picker->addItem(IconProvider::icon(m_family.iconName(title), color), title);
        // No choice is shown until the user makes one.
        m_picker->setCurrentIndex(current);
    };
    fillRows();
    m_picker->setCurrentIndex(-1);
    theme::followAppearance(m_picker, fillRows);
    connect(m_picker, &QComboBox::activated, this,
            [this](int index) { selectAgent(m_picker->itemText(index)); });
    return m_pickerSection;
}

QWidget *TemplateAgentView::buildForm()
{
    m_formSection = new QWidget(this);
    auto *layout = new QVBoxLayout(m_formSection);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    m_formCard = m_family.elevated
                     ? new CardPanel([] { return theme::windowBackground(); }, 15, m_formSection)
                     : new CardPanel(nullptr, 15, m_formSection);
    if (m_family.elevated)
        m_formCard->setShadow(0.1);
    m_fieldsLayout = new QVBoxLayout(m_formCard);
    m_fieldsLayout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    m_fieldsLayout->setSpacing(16);
    layout->addWidget(m_formCard);

    m_generateButton = new QPushButton(m_formSection);
    m_generateButton->setAutoDefault(true); // Return presses it while it has the focus
    m_generateButton->setCursor(Qt::PointingHandCursor);
    connect(m_generateButton, &QPushButton::clicked, this, &TemplateAgentView::handleGenerate);
    auto *buttonCard = new CardPanel(nullptr, 10, m_formSection);
    if (m_family.elevated)
        buttonCard->setShadow(0.1);
    auto *buttonLayout = new QVBoxLayout(buttonCard);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    m_generateButton->setParent(buttonCard);
    buttonLayout->addWidget(m_generateButton);
    layout->addWidget(buttonCard);
    return m_formSection;
}

QWidget *TemplateAgentView::buildOutput()
{
    m_outputSection = new QWidget(this);
    auto *layout = new QVBoxLayout(m_outputSection);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto *card = new CardPanel([] { return theme::controlBackground(); }, 15, m_outputSection);
    if (m_family.elevated)
        card->setShadow(0.1);
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    cardLayout->setSpacing(12);
    auto *heading = new QLabel(QStringLiteral("Generated Content:"), card);
    heading->setFont(m_family.elevated ? theme::headlineFont()
                                       : theme::systemFont(17, QFont::Bold));
    cardLayout->addWidget(heading);

    m_outputView = new MarkdownView;
    m_outputView->setAccessibleName(QStringLiteral("Generated Content"));
    // A page of a long reply may be made anywhere in the window's chain: it is put in its place.
    connect(&m_outputView->content(), &MarkdownContent::pageAdded, this,
            &TemplateAgentView::refreshTabOrder);
    auto *textCard = new CardPanel([] { return theme::textBackground(); }, 10, card);
    if (m_family.elevated)
        textCard->setShadow(0.05);
    auto *textLayout = new QVBoxLayout(textCard);
    textLayout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    m_outputView->setParent(textCard);
    // A ring where the keyboard is, as round a chat message.
    connect(m_outputView, &MarkdownView::keyboardFocusChanged, textCard, [textCard](bool shown) {
        textCard->setOutline(shown ? CardPanel::ColorFn([] { return theme::primaryText(); })
                                   : CardPanel::ColorFn(),
                             2);
    });
    textLayout->addWidget(m_outputView);
    cardLayout->addWidget(textCard);

    m_streamingIndicator = new QWidget(card);
    auto *indicatorLayout = new QHBoxLayout(m_streamingIndicator);
    indicatorLayout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    auto *busy =
        new BusyIndicator([] { return theme::tint(theme::Tint::gray); }, 20, m_streamingIndicator);
    busy->setAccessibleName(QStringLiteral("Progress"));
    indicatorLayout->addWidget(busy);
    indicatorLayout->addStretch(1);
    m_streamingIndicator->hide();
    cardLayout->addWidget(m_streamingIndicator);
    layout->addWidget(card);

    m_copyButton = new QPushButton(m_outputSection);
    m_copyButton->setAutoDefault(true);
    m_copyButton->setCursor(Qt::PointingHandCursor);
    connect(m_copyButton, &QPushButton::clicked, this, &TemplateAgentView::copyToClipboard);
    layout->addWidget(m_copyButton, 0, Qt::AlignLeft);
    m_outputSection->hide();
    return m_outputSection;
}

void TemplateAgentView::rebuildFields()
{
    while (QLayoutItem *item = m_fieldsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_fieldControls.clear();
    if (const TemplateAgent *agent = m_family.find(m_selection)) {
        for (const InputField &field : agent->inputs)
            m_fieldsLayout->addWidget(buildFieldRow(field, m_formCard));
    }
    m_formSection->setVisible(!m_selection.isEmpty());
    refreshGenerateButton();
    refreshTabOrder();
}

void TemplateAgentView::refreshTabOrder()
{
    // The fields are built after the buttons, and again for each agent: without an order of
    // its own, Tab would leave the last field for whatever follows the screen.
    QList<QWidget *> order;
    if (m_picker)
        order.append(m_picker);
    if (const TemplateAgent *agent = m_family.find(m_selection)) {
        for (const InputField &field : agent->inputs) {
            if (QWidget *control = fieldControl(field.label))
                order.append(control);
        }
    }
    // The output's text (one area per page of a long reply) is a stop like a chat message's,
    // between the button that made it and the one that copies it.
    order << m_generateButton << outputStops() << m_copyButton;
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order.at(i - 1), order.at(i));
}

QList<QWidget *> TemplateAgentView::outputStops() const
{
    // In the order of the focus chain, which the view keeps for its pages.
    const QList<QWidget *> areas = m_outputView->findChildren<QWidget *>();
    QSet<QWidget *> unseen(areas.cbegin(), areas.cend());
    QList<QWidget *> stops;
    for (QWidget *step = m_outputView->nextInFocusChain();
         step != m_outputView && !unseen.isEmpty(); step = step->nextInFocusChain()) {
        if (unseen.remove(step) && (step->focusPolicy() & Qt::TabFocus))
            stops.append(step);
    }
    return stops;
}

QWidget *TemplateAgentView::buildFieldRow(const InputField &field, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QGridLayout(row);
    layout->setContentsMargins(0, 0, 0, 16);
    layout->setSpacing(8);
    auto *label = new QLabel(field.label, row);
    label->setFont(theme::headlineFont());
    layout->addWidget(label, 0, 0);

    const QString key = field.label;
    QWidget *control = nullptr;
    if (field.type == QLatin1String("text")) {
        auto *edit = new QLineEdit;
        edit->setFrame(false);
        edit->setPlaceholderText(field.placeholder.value_or(QString()));
        edit->setText(m_inputs.value(key));
        connect(edit, &QLineEdit::textEdited, this,
                [this, key](const QString &text) { setInput(key, text); });
        control = edit;
    } else if (field.type == QLatin1String("textarea")) {
        auto *editor = new QPlainTextEdit;
        editor->setFrameShape(QFrame::NoFrame);
        editor->setTabChangesFocus(true);
        editor->setPlainText(m_inputs.value(key));
        // A fixed height: a page taller than the window would squeeze a stretchable editor to
        // its least, one line under a pair of scroll arrows.
        editor->setFixedHeight(m_family.textareaHeight);
        // Set after the text is in, so only the user's edits make an entry.
        connect(editor, &QPlainTextEdit::textChanged, this,
                [this, key, editor] { setInput(key, editor->toPlainText()); });
        control = editor;
    } else if (field.type == QLatin1String("select")) {
        // Named by its chosen option and labelled by the label above it, as Qt names a menu on
        // Linux: a reader then says both.
        auto *menu = new QComboBox;
        menu->setFrame(false);
        menu->addItems(field.options.value_or(QStringList()));
        // Shows the first option until one is chosen; an entry made for another agent's field
        // of this label shows only if it is one of these options.
        const auto it = m_inputs.constFind(key);
        menu->setCurrentIndex(it == m_inputs.constEnd()
                                  ? 0
                                  : menu->findText(*it, Qt::MatchExactly | Qt::MatchCaseSensitive));
        connect(menu, &QComboBox::activated, this,
                [this, key, menu](int index) { setInput(key, menu->itemText(index)); });
        control = menu;
    }
    if (control) {
        control->setAccessibleName(field.label);
        label->setBuddy(control);
        placeOnControlCard(control, layout, 1);
        m_fieldControls.insert(key, control);
    }
    return row;
}

void TemplateAgentView::sendOriginal()
{
    // The prompt is built again from the form, not taken from the sheet.
    if (validateModelSelection())
        generateContent(buildPrompt());
}

void TemplateAgentView::sendRedacted()
{
    if (validateModelSelection())
        generateContent(m_piiAlertVM->redactedMessage());
}

void TemplateAgentView::presentPrivacySheet(bool show)
{
    if (!show || m_sheet)
        return;
    m_sheet = PiiAlertView::present(
        m_piiAlertVM, this, [this] { sendOriginal(); }, [this] { sendRedacted(); });
    if (m_sheet)
        m_sheet->setMinimumSize(600, 400);
}

void TemplateAgentView::setGenerating(bool generating, bool streaming)
{
    // The privacy sheet may hold the focus for now: what counts is where it goes back to.
    const bool hadFocus = holdsWindowFocus(m_generateButton);
    m_isGenerating = generating;
    m_isStreaming = generating && streaming;
    m_streamingIndicator->setVisible(m_isStreaming);
    if (generating)
        m_spinner->start();
    else
        m_spinner->stop();
    refreshGenerateButton();
    // A disabled button cannot keep the focus; it gets it back when the request ends. It waits
    // on the screen itself: the output is emptied and hidden as the request starts, and a hidden
    // widget passes the focus on to the next stop.
    if (hadFocus && generating)
        setFocus();
    if (!generating && (holdsWindowFocus(m_outputView) || holdsWindowFocus(this)))
        m_generateButton->setFocus();
}

const QString &TemplateAgentView::output() const
{
    return m_outputView->markdown();
}

void TemplateAgentView::setOutput(const QString &output)
{
    m_outputView->setMarkdown(output);
    if (output.isEmpty())
        m_outputSection->hide();
    else
        showOutputSection();
}

void TemplateAgentView::showOutputSection()
{
    if (m_outputSection->isVisibleTo(this))
        return;
    m_outputSection->show();
    // The output appears below the form: the page follows it while it grows, until the user
    // scrolls.
    m_scroll->followRow(m_outputSection);
}

void TemplateAgentView::setErrorMessage(const std::optional<QString> &message)
{
    m_errorMessage = message;
    m_errorLabel->setText(message.value_or(QString()));
    m_errorLabel->setVisible(message.has_value());
    // The line sits below the form and the output: the page follows it instead.
    if (message)
        m_scroll->followRow(m_errorLabel);
}

void TemplateAgentView::refreshGenerateButton()
{
    QString text = QStringLiteral("Generate ") + m_selection;
    if (m_isGenerating)
        text = m_isStreaming ? QStringLiteral("Streaming...") : QStringLiteral("Generating...");
    m_generateButton->setText(text);
    m_generateButton->setEnabled(!m_isGenerating);
    m_generateButton->setIcon(
        m_isGenerating ? QIcon(spinnerFrame(Qt::white, 16, m_spinnerAngle, devicePixelRatioF()))
                       : IconProvider::icon(QStringLiteral("wand.and.stars"), Qt::white));
    const QColor background = theme::tint(m_isGenerating ? theme::Tint::gray : theme::Tint::blue);
    // Keyboard focus shows as a ring in the text colour, which stands out from the blue.
    m_generateButton->setStyleSheet(
        QStringLiteral("QPushButton { padding: %3px; border: 2px solid transparent; "
                       "border-radius: 10px; background: %1; color: white; } "
                       "QPushButton:focus { border-color: %2; }")
            .arg(background.name(QColor::HexArgb), theme::primaryText().name(QColor::HexArgb))
            .arg(kPadding));
}

void TemplateAgentView::refreshCopyButton()
{
    const bool copied = isCopied();
    m_copyButton->setText(copied ? QStringLiteral("Copied!") : QStringLiteral("Copy to Clipboard"));
    m_copyButton->setIcon(IconProvider::icon(
        copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"), Qt::white));
    const QColor background = theme::tint(copied ? theme::Tint::green : theme::Tint::blue);
    m_copyButton->setStyleSheet(
        QStringLiteral("QPushButton { padding: 4px 10px; border: 2px solid transparent; "
                       "border-radius: 6px; background: %1; color: white; } "
                       "QPushButton:focus { border-color: %2; }")
            .arg(background.name(QColor::HexArgb), theme::primaryText().name(QColor::HexArgb)));
}

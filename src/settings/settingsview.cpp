/*
 * Builds a scrolling settings page: a collapsible explanation panel, a text and an image model
 * picker each with a detail card, three masked key fields, and a save button. The view keeps no
 * settings of its own. User actions call SettingsViewModel setters, and the view model's change
 * signals call the refresh methods, which read its state back into the widgets. Saving also goes
 * through the view model: savingChanged disables the button while writes run, and saveEnded opens
 * a window-modal message box with the outcome. m_viewModel must exist before the build methods
 * run, because they fill the pickers from its api manager.
 */
#include "settingsview.h"

#include "platform/focusmark.h"
#include "platform/iconprovider.h"
#include "platform/linkbutton.h"
#include "platform/serviceconfig.h"
#include "platform/theme.h"
#include "platform/themepanel.h"
#include "settingsviewmodel.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {

// Used for the page margins and the inside of each panel; the save button takes two less, so its
// padding plus its 2px border add up to the same width.
constexpr int kPadding = 16; // the platform's default padding

// Each label made here is plain text and wraps, so model names or provider strings with markup
// characters show literally; secondary labels take the placeholder colour and read as captions.
QLabel *text(const QString &content, const QFont &font, QWidget *parent, bool secondary = false)
{
    auto *label = new QLabel(content, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setWordWrap(true);
    if (secondary)
        label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// Passed to ThemePanel as a function, like theme::controlBackground, so the model cards get a
// half-transparent version of the field panels' fill.
QColor halfControlBackground()
{
    QColor color = theme::controlBackground();
    color.setAlphaF(0.5);
    return color;
}

// A whole row that toggles on a click anywhere in it, or Space/Return when focused.
class RowButton : public QAbstractButton
{
public:
    // StrongFocus makes the row a Tab stop and lets a click focus it.
    explicit RowButton(QWidget *parent) : QAbstractButton(parent)
    {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // Paints only the focus outline; the row's look comes from the labels laid out on it. The
    // half-pixel inset keeps the 1-pixel pen inside the widget instead of straddling its edge.
    void paintEvent(QPaintEvent *) override
    {
        if (!hasFocus())
            return;
        QPainter painter(this);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }
    // Any point inside the widget's rectangle counts as a hit, not only the area QAbstractButton
    // would draw as a button.
    bool hitButton(const QPoint &pos) const override { return rect().contains(pos); }
    void keyPressEvent(QKeyEvent *event) override
    {
        // Return and Enter click at once; every other key, Space included, goes to
        // QAbstractButton, which toggles on Space press and release.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            click();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }
};

// The rounded control-background panel the pickers and the key fields sit on, with the default
// padding. The control inside has no frame of its own, so the panel shows its keyboard focus.
class FieldPanel : public ThemePanel
{
public:
    // The panel paints its background from theme::controlBackground with a 10-point corner and
    // draws a highlight outline while its control has focus.
    FieldPanel(QWidget *control, QWidget *parent)
        : ThemePanel(&theme::controlBackground, 10, parent), m_control(control)
    {
        // The outline is worked out from the control's focus at paint time, so the panel must
        // repaint whenever that focus changes; the event filter below triggers that.
        setOutline([this] {
            return m_control && m_control->hasFocus() ? palette().color(QPalette::Highlight)
                                                      : QColor(Qt::transparent);
        });
        // The panel filters the control's events only to see focus changes.
        control->installEventFilter(this);
        // The panel is what the user sees as the field: the focus ring goes around it.
        focusmark::markAround(control, this);
    }

protected:
    // Focus events are passed on to ThemePanel unchanged; the filter only asks for a repaint and
    // never consumes anything.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_control &&
            (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
            update();
        return ThemePanel::eventFilter(watched, event);
    }

private:
    // A QPointer, so the outline lambda finds null rather than a dangling pointer if the control
    // goes away before the panel.
    QPointer<QWidget> m_control;
};

// A menu picker that a wheel turned over it while scrolling the page leaves alone: the wheel
// scrolls the page, and the model choice changes only when the user means it.
class MenuPicker : public QComboBox
{
public:
    // A plain QComboBox takes focus from the wheel; StrongFocus drops that, so a wheel over an
    // unfocused picker cannot first focus it and then change it.
    MenuPicker() { setFocusPolicy(Qt::StrongFocus); }

protected:
    // An ignored wheel event goes on to the parent widgets, so the scroll area moves the page
    // instead.
    void wheelEvent(QWheelEvent *event) override
    {
        if (hasFocus())
            QComboBox::wheelEvent(event);
        else
            event->ignore();
    }
};

// A menu picker labelled `label`, full width on its panel; the label names it to assistive
// technology too.
QComboBox *addPicker(QVBoxLayout *column, QWidget *section, const QString &label,
                     const QString &objectName)
{
    // The picker starts without a parent and is reparented into the panel further down, because
    // FieldPanel needs the control first to install its filter and its focus mark.
    auto *picker = new MenuPicker;
    picker->setObjectName(objectName);
    picker->setFrame(false);
    picker->setAccessibleName(label);
    auto *panel = new FieldPanel(picker, section);
    auto *row = new QHBoxLayout(panel);
    row->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    auto *title = new QLabel(label, panel);
    title->setTextFormat(Qt::PlainText);
    title->setFont(theme::bodyFont());
    // With the buddy set, the title's mnemonic, if any, moves focus to the picker.
    title->setBuddy(picker);
    row->addWidget(title);
    picker->setParent(panel);
    // Stretch factor 1 gives the picker all the row width the title does not use.
    row->addWidget(picker, 1);
    column->addWidget(panel);
    return picker;
}

// UTF-8 literals, turned into QString only when the rows are built.
struct Benefit
{
    const char *title;
    const char *description;
};

// One bullet row per entry in the How It Works body, in this order.
const Benefit kBenefits[] = {
    {"Full Control", "You have complete control over your AI interactions and data."},
    {"Privacy", "Your conversations and generated content remain private to you."},
    {"Customization", "Ability to fine-tune models and use custom datasets (where supported)."},
    {"Cost Management", "Direct oversight of usage and associated costs."},
};

// The link's label: "Get it from " and the host, or the whole address when it has none.
QString linkLabel(const QString &address)
{
    // An address with a host part gives only the host in the label; a relative path or an
    // unparsable string has an empty host, so the whole text is shown.
    const QString host = QUrl(address).host();
    return QStringLiteral("Get it from ") + (host.isEmpty() ? address : host);
}

} // namespace

// Builds every section, wires the view model's signals, then runs each refresh once, because the
// signals only fire on later changes.
SettingsView::SettingsView(QWidget *parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Settings"));
    setMinimumSize(500, 600);
    setBackgroundRole(QPalette::Window);
    setAutoFillBackground(true);
    // Parented to the view so it lives exactly as long; it must be created before the build calls
    // below.
    m_viewModel = new SettingsViewModel(this);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // With the bar always shown, the content width does not jump when the How It Works body opens
    // or closes and the page height changes.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // No unnamed keyboard stop of its own: Tab goes through the fields, and the area scrolls to
    // each.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->viewport()->setBackgroundRole(QPalette::Window);
    outer->addWidget(scroll);

    // Parentless until setWidget at the end; setWidgetResizable then makes it follow the
    // viewport's width.
    auto *content = new QWidget;
    content->setBackgroundRole(QPalette::Window);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(30);
    // The order of these calls is the top-to-bottom order of the page.
    column->addWidget(buildHowItWorks());
    column->addWidget(buildTextSection());
    column->addWidget(buildImageSection());
    column->addWidget(buildKeySection());

    m_saveButton = new QPushButton(QStringLiteral("Save Settings"), content);
    m_saveButton->setObjectName(QStringLiteral("saveSettings"));
    m_saveButton->setCursor(Qt::PointingHandCursor);
    // A white ring inside the button shows keyboard focus, which the style sheet's look drops.
    m_saveButton->setStyleSheet(
        QStringLiteral("QPushButton { color: white; background: %1; border: 2px solid transparent;"
                       " border-radius: 10px; padding: %2px; }"
                       "QPushButton:focus { border-color: rgba(255, 255, 255, 200); }"
                       "QPushButton:pressed { background: %3; }")
            .arg(theme::tintName(theme::Tint::blue))
            .arg(kPadding - 2)
            .arg(theme::tint(theme::Tint::blue).darker(120).name()));
    // The click goes through save, which ignores it while a save is running.
    connect(m_saveButton, &QPushButton::clicked, this, &SettingsView::save);
    column->addWidget(m_saveButton);
    // Keeps the sections at the top when the window is taller than the content.
    column->addStretch(1);
    scroll->setWidget(content);

    connect(m_viewModel, &SettingsViewModel::savingChanged, this, &SettingsView::refreshSaving);
    // The view model reports success as an empty failure string; it is mapped to nullopt here.
    connect(m_viewModel, &SettingsViewModel::saveEnded, this, [this](const QString &failure) {
        showSaveOutcome(failure.isEmpty() ? std::nullopt : std::optional<QString>(failure));
    });
    connect(m_viewModel, &SettingsViewModel::showHowItWorksChanged, this,
            &SettingsView::refreshHowItWorks);
    connect(m_viewModel, &SettingsViewModel::selectedTextModelChanged, this,
            &SettingsView::refreshTextSection);
    connect(m_viewModel, &SettingsViewModel::selectedImageModelChanged, this,
            &SettingsView::refreshImageSection);
    // The three key signals share one slot, which reads all three keys back each time.
    for (const auto signal :
         {&SettingsViewModel::openAIKeyChanged, &SettingsViewModel::falAIKeyChanged,
          &SettingsViewModel::claudeKeyChanged})
        connect(m_viewModel, signal, this, &SettingsView::refreshKeys);
    refreshHowItWorks();
    refreshTextSection();
    refreshImageSection();
    refreshKeys();
}

SettingsView::~SettingsView() = default;

// The header toggles the view model's flag; refreshHowItWorks then shows or hides the body and
// flips the chevron.
QWidget *SettingsView::buildHowItWorks()
{
    auto *panel = new ThemePanel(&theme::controlBackground, 10);
    panel->setObjectName(QStringLiteral("howItWorks"));
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(15);

    m_howHeader = new RowButton(panel);
    m_howHeader->setObjectName(QStringLiteral("howItWorksHeader"));
    m_howHeader->setText(QStringLiteral("How It Works"));
    // RowButton paints no text of its own, so the accessible name is what names it to assistive
    // technology.
    m_howHeader->setAccessibleName(QStringLiteral("How It Works"));
    auto *headerRow = new QHBoxLayout(m_howHeader);
    headerRow->setContentsMargins(0, 0, 0, 0);
    auto *info = new QLabel(m_howHeader);
    info->setPixmap(IconProvider::pixmap(QStringLiteral("info.circle.fill"),
                                         theme::tint(theme::Tint::blue), 16));
    headerRow->addWidget(info);
    headerRow->addWidget(text(QStringLiteral("How It Works"), theme::headlineFont(), m_howHeader));
    headerRow->addStretch(1);
    m_howChevron = new QLabel(m_howHeader);
    headerRow->addWidget(m_howChevron);
    // Only the flag changes here; the body's visibility follows through showHowItWorksChanged, so
    // other callers of setShowHowItWorks get the same result.
    connect(m_howHeader, &QAbstractButton::clicked, this,
            [this] { m_viewModel->setShowHowItWorks(!m_viewModel->showHowItWorks()); });
    column->addWidget(m_howHeader);

    m_howBody = new QWidget(panel);
    m_howBody->setObjectName(QStringLiteral("howItWorksBody"));
    auto *body = new QVBoxLayout(m_howBody);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(15);
    const QFont emphasis = theme::subheadlineFont(QFont::Medium);
    body->addWidget(text(QStringLiteral("Using your own API keys provides several benefits:"),
                         emphasis, m_howBody));
    for (const Benefit &benefit : kBenefits) {
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        auto *bullet = new QLabel(m_howBody);
        bullet->setPixmap(
            IconProvider::pixmap(QStringLiteral("circle.fill"), theme::tint(theme::Tint::blue), 6));
        // The 6-point top margin lines the small bullet up with the first line of its title, since
        // the row aligns it to the top.
        bullet->setContentsMargins(0, 6, 0, 0);
        row->addWidget(bullet, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(text(QString::fromUtf8(benefit.title), emphasis, m_howBody));
        texts->addWidget(
            text(QString::fromUtf8(benefit.description), theme::captionFont(), m_howBody, true));
        row->addLayout(texts, 1);
        body->addLayout(row);
    }
    auto *obtain = text(QStringLiteral("How to obtain API keys:"), emphasis, m_howBody);
    obtain->setContentsMargins(0, 5, 0, 0);
    body->addWidget(obtain);

    // The provider addresses are read once while the page is built; a later change in
    // ServiceConfig does not reach these links.
    const ServiceConfig &config = ServiceConfig::current();
    struct Provider
    {
        const char *title;
        const char *description;
        QString address;
    };
    const Provider providers[] = {
        {"OpenAI API Key", "Required for GPT models and DALL-E", config.openAIHomePage},
        {"Fal AI API Key", "Needed for FLUX and other image models", config.falHomePage},
        {"Claude API Key", "Used for Claude models", config.anthropicHomePage},
    };
    auto *providerColumn = new QVBoxLayout;
    providerColumn->setSpacing(10);
    for (const Provider &provider : providers) {
        auto *entry = new QVBoxLayout;
        entry->setSpacing(2);
        entry->addWidget(text(QString::fromUtf8(provider.title), emphasis, m_howBody));
        entry->addWidget(
            text(QString::fromUtf8(provider.description), theme::captionFont(), m_howBody, true));
        auto *link = new LinkButton(linkLabel(provider.address), QUrl(provider.address), m_howBody);
        link->setObjectName(QStringLiteral("providerLink"));
        link->setFont(theme::captionFont());
        entry->addWidget(link);
        // The links are kept in m_links as well as in the layout.
        m_links.append(link);
        providerColumn->addLayout(entry);
    }
    body->addLayout(providerColumn);
    auto *closing =
        text(QStringLiteral("Your API keys are securely stored on your device using the system's "
                            "keychain and are never shared with any third parties."),
             theme::captionFont(), m_howBody, true);
    closing->setContentsMargins(0, 5, 0, 0);
    body->addWidget(closing);
    column->addWidget(m_howBody);
    return panel;
}

QWidget *SettingsView::buildTextSection()
{
    auto *section = new QWidget;
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(text(QStringLiteral("Text Model Selection"), theme::headlineFont(), section));

    m_textPicker = addPicker(column, section, QStringLiteral("Select Text Model"),
                             QStringLiteral("textModelPicker"));
    // Each item shows the model name and stores its id as item data; the refresh methods look
    // entries up by that id.
    for (const AIModel &row : m_viewModel->apiManager().textModels())
        m_textPicker->addItem(row.name, row.id);
    // activated fires only for user picks, not for setCurrentIndex, so the refresh methods can
    // select an entry without sending it back into the view model.
    connect(m_textPicker, &QComboBox::activated, this, [this](int index) {
        m_viewModel->setSelectedTextModel(m_textPicker->itemData(index).toString());
    });

    m_textCard = new ThemePanel(&halfControlBackground, 10, section);
    m_textCard->setObjectName(QStringLiteral("textModelCard"));
    auto *row = new QHBoxLayout(m_textCard);
    row->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    // The icon label does not wrap, so it keeps its natural width next to the name and usage
    // column.
    m_textCardIcon = text(QString(), theme::bodyFont(), m_textCard);
    m_textCardIcon->setWordWrap(false);
    row->addWidget(m_textCardIcon);
    auto *texts = new QVBoxLayout;
    m_textCardName = text(QString(), theme::subheadlineFont(), m_textCard);
    m_textCardUsage = text(QString(), theme::captionFont(), m_textCard, true);
    texts->addWidget(m_textCardName);
    texts->addWidget(m_textCardUsage);
    row->addLayout(texts, 1);
    column->addWidget(m_textCard);

    auto *caption = text(QStringLiteral("🆓 Free models do not require an API key."),
                         theme::captionFont(), section, true);
    caption->setContentsMargins(0, 5, 0, 0);
    column->addWidget(caption);
    return section;
}

QWidget *SettingsView::buildImageSection()
{
    auto *section = new QWidget;
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(
        text(QStringLiteral("Image Model Selection"), theme::headlineFont(), section));

    m_imagePicker = addPicker(column, section, QStringLiteral("Select Image Model"),
                              QStringLiteral("imageModelPicker"));
    // Filled in the same way as the text picker: name shown, id as data.
    for (const ImageModel &row : m_viewModel->apiManager().imageModels())
        m_imagePicker->addItem(row.name, row.id);
    connect(m_imagePicker, &QComboBox::activated, this, [this](int index) {
        m_viewModel->setSelectedImageModel(m_imagePicker->itemData(index).toString());
    });

    m_imageCard = new ThemePanel(&halfControlBackground, 10, section);
    m_imageCard->setObjectName(QStringLiteral("imageModelCard"));
    auto *cardColumn = new QVBoxLayout(m_imageCard);
    cardColumn->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    m_imageCardName = text(QString(), theme::subheadlineFont(), m_imageCard);
    cardColumn->addWidget(m_imageCardName);
    // The chip row holds a trailing stretch; refreshImageSection inserts chips before it, so they
    // stay left-aligned.
    m_chipRow = new QWidget(m_imageCard);
    auto *chips = new QHBoxLayout(m_chipRow);
    chips->setContentsMargins(0, 0, 0, 0);
    chips->addStretch(1);
    cardColumn->addWidget(m_chipRow);
    column->addWidget(m_imageCard);

    auto *caption = text(QStringLiteral("🆓 Free models do not require an API key."),
                         theme::captionFont(), section, true);
    caption->setContentsMargins(0, 5, 0, 0);
    column->addWidget(caption);
    return section;
}

QWidget *SettingsView::buildKeySection()
{
    auto *section = new QWidget;
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(text(QStringLiteral("API Keys"), theme::headlineFont(), section));
    auto *fields = new QWidget(section);
    auto *fieldColumn = new QVBoxLayout(fields);
    fieldColumn->setContentsMargins(0, 0, 0, 0);
    fieldColumn->setSpacing(15);
    m_openAIField = addKeyField(fields, QStringLiteral("OpenAI API Key"),
                                QStringLiteral("Enter OpenAI API Key"));
    m_falField = addKeyField(fields, QStringLiteral("Fal AI API Key"),
                             QStringLiteral("Enter Fal AI API Key"));
    m_claudeField = addKeyField(fields, QStringLiteral("Claude API Key"),
                                QStringLiteral("Enter Claude API Key"));
    column->addWidget(fields);

    // Every change of the text counts, also one made by assistive technology or a paste.
    // Every change of the text counts, also one made by assistive technology.
    connect(m_openAIField, &QLineEdit::textChanged, m_viewModel, &SettingsViewModel::setOpenAIKey);
    // textChanged also fires for setText, so refreshKeys writing a value from the view model would
    // echo it straight back into the setter; refreshKeys avoids that by writing only differing
    // text.
    connect(m_falField, &QLineEdit::textChanged, m_viewModel, &SettingsViewModel::setFalAIKey);
    connect(m_claudeField, &QLineEdit::textChanged, m_viewModel, &SettingsViewModel::setClaudeKey);
    return section;
}

// `parent` must already have a QVBoxLayout; the qobject_cast gives null otherwise, and the entry
// is appended to that layout.
QLineEdit *SettingsView::addKeyField(QWidget *parent, const QString &title,
                                     const QString &placeholder)
{
    auto *layout = qobject_cast<QVBoxLayout *>(parent->layout());
    auto *entry = new QVBoxLayout;
    entry->setSpacing(4);
    QLabel *label = text(title, theme::captionFont(), parent, true);
    entry->addWidget(label);
    // A plain field on a 50-point rounded panel, which carries the background and the padding.
    auto *field = new QLineEdit;
    field->setFrame(false);
    // Password echo masks the key on screen while its text stays readable through text().
    field->setEchoMode(QLineEdit::Password);
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(title);
    label->setBuddy(field);
    auto *panel = new FieldPanel(field, parent);
    // The panel's height is fixed, and with zero vertical margins the layout centres the field
    // vertically inside it.
    panel->setFixedHeight(50);
    auto *row = new QHBoxLayout(panel);
    row->setContentsMargins(kPadding, 0, kPadding, 0);
    field->setParent(panel);
    row->addWidget(field);
    entry->addWidget(panel);
    layout->addLayout(entry);
    return field;
}

QWidget *SettingsView::textCard() const
{
    // Returns null while the card is hidden, which is the case when the selection names no text
    // model row.
    return m_textCard->isHidden() ? nullptr : m_textCard;
}

QWidget *SettingsView::imageCard() const
{
    return m_imageCard->isHidden() ? nullptr : m_imageCard;
}

QList<QLabel *> SettingsView::imageChips() const
{
    // Only direct QLabel children of the chip row count; the image card's name label belongs to
    // the card, so it is never taken for a chip.
    return m_chipRow->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly);
}

void SettingsView::refreshHowItWorks()
{
    const bool open = m_viewModel->showHowItWorks();
    m_howBody->setVisible(open);
    m_howChevron->setPixmap(
        IconProvider::pixmap(open ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down"),
                             theme::tint(theme::Tint::gray), 14));
}

void SettingsView::refreshTextSection()
{
    const QString &id = m_viewModel->selectedTextModel();
    // An identifier that names no row selects no entry; it is kept as it is until the user picks.
    m_textPicker->setCurrentIndex(m_textPicker->findData(id));
    const auto row = m_viewModel->selectedTextModelRow();
    m_textCard->setVisible(row.has_value());
    if (row) {
        m_textCardIcon->setText(row->icon);
        m_textCardName->setText(row->name);
        m_textCardUsage->setText(row->usage);
    }
}

void SettingsView::refreshImageSection()
{
    const QString &id = m_viewModel->selectedImageModel();
    m_imagePicker->setCurrentIndex(m_imagePicker->findData(id));
    const auto row = m_viewModel->selectedImageModelRow();
    m_imageCard->setVisible(row.has_value());
    // Old chips are deleted first; deleting a widget also removes it from the layout, while the
    // stretch item stays at the end.
    for (QLabel *chip : imageChips())
        delete chip;
    if (!row)
        return;
    m_imageCardName->setText(row->name);
    auto *chips = qobject_cast<QHBoxLayout *>(m_chipRow->layout());
    QColor chipFill = theme::tint(theme::Tint::blue);
    chipFill.setAlphaF(0.1);
    int position = 0;
    for (const QString &feature : row->features) {
        auto *chip = new QLabel(feature, m_chipRow);
        chip->setTextFormat(Qt::PlainText);
        chip->setFont(theme::captionFont());
        // HexArgb keeps the 0.1 alpha in the colour string; the default name() would drop it and
        // give a solid fill.
        chip->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 4px;"
                                           " padding: 4px; }")
                                .arg(chipFill.name(QColor::HexArgb)));
        // Chips take positions 0, 1, 2 … ahead of the stretch: three features end up at 0, 1 and 2
        // with the stretch at 3.
        chips->insertWidget(position++, chip);
    }
}

void SettingsView::refreshKeys()
{
    const std::pair<QLineEdit *, QString> fields[] = {
        {m_openAIField, m_viewModel->openAIKey()},
        {m_falField, m_viewModel->falAIKey()},
        {m_claudeField, m_viewModel->claudeKey()},
    };
    for (const auto &[field, value] : fields) {
        // setText moves the cursor and emits textChanged, so a field is written only when its text
        // differs from the view model's value; typing therefore round-trips without disturbing the
        // cursor.
        if (field->text() != value)
            field->setText(value);
    }
}

void SettingsView::save()
{
    // A click during a running save does nothing, so writes are never started twice.
    if (m_viewModel->isSaving())
        return;
    m_viewModel->saveSettings();
}

void SettingsView::refreshSaving()
{
    // Focus is recorded before the button is disabled, because afterwards hasFocus would already
    // be false.
    const bool saving = m_viewModel->isSaving();
    // A disabled button loses the focus; it gets it back when the writes have ended.
    if (saving)
        m_saveButtonHadFocus = m_saveButton->hasFocus();
    m_saveButton->setEnabled(!saving);
    if (!saving && m_saveButtonHadFocus) {
        m_saveButton->setFocus();
        m_saveButtonHadFocus = false;
    }
}

void SettingsView::showSaveOutcome(const std::optional<QString> &failure)
{
    // An earlier message box still around is scheduled for deletion, so at most one outcome box
    // remains after this call.
    if (m_confirmation)
        m_confirmation->deleteLater();
    auto *box = new QMessageBox(this);
    // Window-modal and shown with open(), so it blocks only this window and returns at once
    // instead of running a nested event loop like exec().
    box->setWindowModality(Qt::WindowModal);
    // The box deletes itself once closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (failure) {
        // The model choices are in; the keys are not, and saying so beats a false "saved".
        box->setIcon(QMessageBox::Warning);
        box->setWindowTitle(QStringLiteral("API Keys Not Saved"));
        box->setText(QStringLiteral("API Keys Not Saved"));
        box->setInformativeText(QStringLiteral("The model choices were saved, but the API keys "
                                               "could not be saved to the system keychain: %1")
                                    .arg(*failure));
    } else {
        box->setWindowTitle(QStringLiteral("Settings Saved"));
        box->setText(QStringLiteral("Settings Saved"));
        box->setInformativeText(QStringLiteral("Your changes have been saved successfully."));
    }
    box->setStandardButtons(QMessageBox::Ok);
    box->setDefaultButton(QMessageBox::Ok);
    // The flag stays true from here until the box reports finished.
    m_showingSaveConfirmation = true;
    connect(box, &QDialog::finished, this, [this] { m_showingSaveConfirmation = false; });
    m_confirmation = box;
    box->open();
}

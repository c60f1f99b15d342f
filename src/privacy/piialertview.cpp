#include "piialertview.h"

#include "piialertviewmodel.h"
#include "platform/iconprovider.h"
#include "platform/theme.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The card is white in both appearances, so its texts get dark colours of their own instead of
// the palette's (white on white in the dark appearance).
const QColor kPrimaryText(0x1d, 0x1d, 0x1f);
const QColor kSecondaryText(0x6e, 0x6e, 0x73);

constexpr int kCardRadius = 20;
constexpr int kCardPadding = 24;
constexpr int kCardWidth = 600;
constexpr int kPaneHeight = 150;
constexpr int kPaneRadius = 12;

QFont pixelFont(int pixels, QFont::Weight weight = QFont::Normal)
{
    QFont font;
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(alpha);
    return color;
}

QPainterPath cardShape(const QRectF &rect)
{
    QPainterPath path;
    path.addRoundedRect(rect, kCardRadius, kCardRadius);
    return path;
}

// The white card, filling the sheet's window. Without a compositor a window cannot show a shadow
// or see-through corners (they come out opaque or black), so the window is the card: a mask cuts
// its corners and a faint outline gives it the edge the shadow would.
class Card : public QWidget
{
public:
    explicit Card(QWidget *parent) : QWidget(parent)
    {
        setFixedWidth(kCardWidth);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    // As tall as its content at its width (the subtitle wraps).
    QSize sizeHint() const override
    {
        return {kCardWidth,
                hasHeightForWidth() ? heightForWidth(kCardWidth) : QWidget::sizeHint().height()};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(withAlpha(Qt::black, 0.12), 1));
        p.setBrush(Qt::white);
        p.drawPath(cardShape(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5)));
    }

    void resizeEvent(QResizeEvent *) override
    {
        // Only the rounded card belongs to the window; the mask follows its size.
        parentWidget()->setMask(QRegion(cardShape(geometry()).toFillPolygon().toPolygon()));
    }
};

// A rounded, tinted box behind a message pane.
class TintedBox : public QWidget
{
public:
    TintedBox(const QColor &tint, QWidget *parent) : QWidget(parent), m_tint(tint) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_tint);
        p.drawRoundedRect(QRectF(rect()), kPaneRadius, kPaneRadius);
    }

private:
    QColor m_tint;
};

// A light palette for everything on the card (scroll bars included), whatever the appearance.
QPalette cardPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, kPrimaryText);
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::AlternateBase, QColor(0xf2, 0xf2, 0xf7));
    palette.setColor(QPalette::Text, kPrimaryText);
    palette.setColor(QPalette::Button, QColor(0xf2, 0xf2, 0xf7));
    palette.setColor(QPalette::ButtonText, kPrimaryText);
    palette.setColor(QPalette::Light, Qt::white);
    palette.setColor(QPalette::Midlight, QColor(0xe5, 0xe5, 0xea));
    palette.setColor(QPalette::Mid, QColor(0xc7, 0xc7, 0xcc));
    palette.setColor(QPalette::Dark, QColor(0xae, 0xae, 0xb2));
    palette.setColor(QPalette::Shadow, QColor(0x8e, 0x8e, 0x93));
    palette.setColor(QPalette::Highlight, QColor(0x00, 0x7a, 0xff));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    return palette;
}

void setTextColor(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

QLabel *label(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setFont(font);
    setTextColor(l, color);
    return l;
}

QWidget *pane(const QString &title, const QString &message, const QColor &tint, QWidget *parent)
{
    auto *container = new QWidget(parent);
    auto *layout = new QVBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(label(title, pixelFont(13, QFont::Bold), kSecondaryText, container));

    auto *box = new TintedBox(withAlpha(tint, 0.1), container);
    box->setFixedHeight(kPaneHeight);
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(0, 0, 0, 0);

    // A read-only text view rather than a label: it wraps anywhere (pasted data often has no
    // spaces), scrolls inside its fixed height and copes with very long texts.
    auto *text = new QPlainTextEdit(message, box);
    text->setReadOnly(true);
    text->setFrameShape(QFrame::NoFrame);
    text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    text->setFont(pixelFont(13));
    text->document()->setDocumentMargin(16);
    text->viewport()->setAutoFillBackground(false);
    QPalette palette = text->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, kPrimaryText);
    text->setPalette(palette);
    text->setAccessibleName(title);
    boxLayout->addWidget(text);
    layout->addWidget(box);
    return container;
}

QPushButton *button(const QString &title, const QColor &color, QWidget *parent)
{
    auto *b = new QPushButton(title, parent);
    b->setAccessibleName(title);
    b->setFont(pixelFont(13, QFont::DemiBold));
    // Return must not pick a side for the user: no default button, so Return presses the one
    // with the keyboard focus, as Space does.
    b->setAutoDefault(false);
    b->setDefault(false);
    b->setCursor(Qt::PointingHandCursor);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    b->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; color: white;"
                       " border-radius: %3px; padding: 14px; border: 2px solid transparent; }"
                       " QPushButton:pressed { background-color: %2; }"
                       " QPushButton:focus { border-color: rgba(255, 255, 255, 200); }")
            .arg(color.name(), color.darker(120).name())
            .arg(kPaneRadius));
    return b;
}

} // namespace

PiiAlertView::PiiAlertView(const QString &originalMessage, const QString &redactedMessage,
                           std::function<void()> onSendOriginal,
                           std::function<void()> onSendRedacted, QWidget *parent)
    : QDialog(parent), m_originalMessage(originalMessage), m_redactedMessage(redactedMessage),
      m_onSendOriginal(std::move(onSendOriginal)), m_onSendRedacted(std::move(onSendRedacted))
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(tr("Personal Information Detected"));
    // A sheet has no title bar: all it shows is the card.
    setWindowFlags((windowFlags() | Qt::FramelessWindowHint) & ~Qt::WindowCloseButtonHint &
                   ~Qt::WindowContextHelpButtonHint);
    setPalette(cardPalette());

    // The window is the card and keeps the card's size, whatever size a presenter asks for.
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSizeConstraint(QLayout::SetFixedSize);
    auto *card = new Card(this);
    outer->addWidget(card);

    auto *stack = new QVBoxLayout(card);
    stack->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
    stack->setSpacing(24);

    auto *header = new QVBoxLayout;
    header->setSpacing(8);
    auto *symbol = new QLabel(card);
    symbol->setPixmap(IconProvider::pixmap(QStringLiteral("exclamationmark.shield.fill"),
                                           theme::tint(theme::Tint::yellow), 40));
    symbol->setAlignment(Qt::AlignCenter);
    symbol->setAccessibleName(tr("Warning"));
    header->addWidget(symbol);
    auto *title =
        label(tr("Personal Information Detected"), pixelFont(17, QFont::Bold), kPrimaryText, card);
    title->setAlignment(Qt::AlignCenter);
    header->addWidget(title);
    auto *subtitle = label(tr("We've detected and redacted some potentially sensitive information "
                              "in your message."),
                           pixelFont(11), kSecondaryText, card);
    subtitle->setAlignment(Qt::AlignCenter);
    subtitle->setWordWrap(true);
    subtitle->setContentsMargins(16, 0, 16, 0);
    header->addWidget(subtitle);
    stack->addLayout(header);

    auto *panes = new QVBoxLayout;
    panes->setSpacing(16);
    panes->addWidget(pane(QStringLiteral("Original Message"), m_originalMessage,
                          theme::tint(theme::Tint::red), card));
    panes->addWidget(pane(QStringLiteral("Redacted Message"), m_redactedMessage,
                          theme::tint(theme::Tint::green), card));
    stack->addLayout(panes);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(20);
    m_sendOriginal = button(QStringLiteral("Send Original"), theme::tint(theme::Tint::red), card);
    m_sendRedacted = button(QStringLiteral("Send Redacted"), theme::tint(theme::Tint::green), card);
    buttons->addWidget(m_sendOriginal, 1);
    buttons->addWidget(m_sendRedacted, 1);
    stack->addLayout(buttons);

    connect(m_sendOriginal, &QPushButton::clicked, this, [this] { choose(m_onSendOriginal); });
    connect(m_sendRedacted, &QPushButton::clicked, this, [this] { choose(m_onSendRedacted); });
}

PiiAlertView *PiiAlertView::present(PiiAlertViewModel *model, QWidget *parent,
                                    std::function<void()> onSendOriginal,
                                    std::function<void()> onSendRedacted)
{
    auto *view = new PiiAlertView(model->originalMessage(), model->redactedMessage(),
                                  std::move(onSendOriginal), std::move(onSendRedacted), parent);
    const QPointer<PiiAlertViewModel> bound(model);
    view->m_isPresented = [bound](bool presented) {
        if (bound)
            bound->setShowAlert(presented);
    };
    connect(model, &PiiAlertViewModel::showAlertChanged, view, [view](bool shown) {
        if (!shown)
            view->dismiss();
    });
    view->open();
    return view;
}

void PiiAlertView::reject() {}

void PiiAlertView::closeEvent(QCloseEvent *event)
{
    if (m_dismissed)
        event->accept();
    else
        event->ignore();
}

void PiiAlertView::choose(const std::function<void()> &callback)
{
    if (m_dismissed)
        return;
    // The callback may discard the screen and this sheet with it; the presenter's flag and
    // the callback itself must not live in the sheet while it runs.
    const std::function<void()> run = callback;
    const std::function<void(bool)> isPresented = m_isPresented;
    const QPointer<PiiAlertView> self(this);
    if (run)
        run();
    if (isPresented)
        isPresented(false);
    if (self)
        dismiss();
}

void PiiAlertView::dismiss()
{
    if (m_dismissed)
        return;
    m_dismissed = true;
    // Without a window manager nothing hands the keyboard back to the window underneath.
    const QPointer<QWidget> owner = parentWidget() ? parentWidget()->window() : nullptr;
    const bool wasActive = isActiveWindow();
    done(QDialog::Accepted);
    deleteLater();
    if (wasActive && owner && owner->isVisible())
        owner->activateWindow();
}

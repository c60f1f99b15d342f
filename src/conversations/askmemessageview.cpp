/*
 * Builds one transcript row from an entry and keeps the entry's text in one place only. A reply's
 * text is handed to the Markdown view and the row's own copy is cleared, so content() reads it
 * back from that view. A user's text stays in m_message and is shown by MessageText. message()
 * puts the stored id and role together with content(). The copy button copies content() as it is;
 * the context menu copies it with the Markdown marks stripped.
 */
#include "askmemessageview.h"

#include "copyfeedback.h"
#include "transcriptcolumn.h"

#include "markdown/markdownstrip.h"

#include "markdown/markdownview.h"
#include "platform/iconprovider.h"
#include "platform/theme.h"
#include "platform/themepanel.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QtMath>

namespace {

// Side of the square avatar label, also the size the icon pixmap is asked for in.
constexpr int kAvatarSize = 24;

// The user's text, read-only and selectable, at its full height. It asks for the width of its
// longest line and wraps only when the row is narrower, so a short message keeps a short bubble;
// a word longer than the row (a pasted address or hash) breaks anywhere rather than widening
// the whole transcript.
class MessageText final : public QTextEdit
{
public:
    MessageText(const QString &text, QWidget *parent) : QTextEdit(parent)
    {
        setReadOnly(true);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setLineWrapMode(QTextEdit::WidgetWidth);
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        // The row's own menu serves the whole row.
        setContextMenuPolicy(Qt::NoContextMenu);
        viewport()->setContextMenuPolicy(Qt::NoContextMenu);
        viewport()->setAutoFillBackground(false);
        document()->setDocumentMargin(0);
        // Rewrapping at a new width changes the document's height, so the fixed-height hint is
        // asked for again.
        connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged,
                this, [this] { updateGeometry(); });
        connect(this, &QTextEdit::textChanged, this, [this] {
            // New text can have a different longest line, so the cached width is dropped and
            // worked out again at the next sizeHint().
            m_lineWidth = -1;
            updateGeometry();
        });
        setPlainText(text);
    }

    QSize sizeHint() const override
    {
        // The width is the widest line, rounded up, plus 2 pixels to spare. For example, lines of
        // 100.3 and 40 pixels give 103, before the margins are added.
        if (m_lineWidth < 0) {
            const QFontMetricsF metrics(font());
            qreal width = 0;
            for (const QString &line : toPlainText().split(QLatin1Char('\n')))
                width = qMax(width, metrics.horizontalAdvance(line));
            m_lineWidth = qCeil(width) + 2;
        }
        const QMargins margins = contentsMargins() + viewportMargins();
        // The height is the laid-out document at the current width, so a narrower row gives a
        // taller hint.
        return {m_lineWidth + margins.left() + margins.right(), contentHeight()};
    }

    QSize minimumSizeHint() const override
    {
        // The minimum height is the content height, so the layout cannot squash the text below its
        // wrapped height, while the width can still shrink and wrap.
        return {QTextEdit::minimumSizeHint().width(), contentHeight()};
    }

    // Told when the keyboard comes to the text, or the focus goes elsewhere.
    void setOnKeyboardFocus(std::function<void(bool)> onKeyboardFocus)
    {
        m_onKeyboardFocus = std::move(onKeyboardFocus);
    }

protected:
    void focusInEvent(QFocusEvent *event) override
    {
        QTextEdit::focusInEvent(event);
        // isKeyboardFocus gives no value for reasons it does not count; only a reason with a value
        // reaches the callback.
        if (const std::optional<bool> keyboard = MarkdownView::isKeyboardFocus(event->reason()))
            m_onKeyboardFocus(*keyboard);
    }

    void focusOutEvent(QFocusEvent *event) override
    {
        QTextEdit::focusOutEvent(event);
        // This tests only that the optional has a value, not what the value is: any counted reason
        // reports the loss of focus.
        if (MarkdownView::isKeyboardFocus(event->reason()))
            m_onKeyboardFocus(false);
    }

    void changeEvent(QEvent *event) override
    {
        // Other font metrics give other line widths, so the cached width is cleared.
        if (event->type() == QEvent::FontChange)
            m_lineWidth = -1;
        QTextEdit::changeEvent(event);
    }

private:
    int contentHeight() const
    {
        const QMargins margins = contentsMargins() + viewportMargins();
        return qCeil(document()->documentLayout()->documentSize().height()) + margins.top() +
               margins.bottom();
    }

    // The longest line's width, worked out when first asked for after a change.
    mutable int m_lineWidth = -1;
    // A no-op default, so that focus events before setOnKeyboardFocus is called have something to
    // call.
    std::function<void(bool)> m_onKeyboardFocus = [](bool) {
    };
};

QColor roleColor(AskMeRole role)
{
    // Assistant rows are green and user rows are blue, for both the avatar and the bubble.
    return theme::tint(role == AskMeRole::assistant ? theme::Tint::green : theme::Tint::blue);
}

} // namespace

AskMeMessageView::AskMeMessageView(const AskMeMessage &message, QWidget *parent)
    : QWidget(parent), m_message(message)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);

    auto *avatar = new QLabel(this);
    avatar->setFixedSize(kAvatarSize, kAvatarSize);
    const bool assistant = message.role == AskMeRole::assistant;
    avatar->setPixmap(IconProvider::pixmap(assistant ? QStringLiteral("brain.head.profile")
                                                     : QStringLiteral("person.circle.fill"),
                                           roleColor(message.role), kAvatarSize));
    const QString who = assistant ? tr("Assistant") : tr("You");
    avatar->setAccessibleName(who);
    row->addWidget(avatar, 0, Qt::AlignTop);

    auto *column = new QVBoxLayout;
    column->setSpacing(4);
    row->addLayout(column, 1);

    const AskMeRole role = message.role;
    // The lambda captures the role by value, because `message` is a reference whose referent may
    // not outlive the constructor. The fill is asked for anew each time, at 10% alpha.
    auto *bubble = new ThemePanel(
        [role] {
            QColor fill = roleColor(role);
            fill.setAlphaF(0.1f);
            return fill;
        },
        8, this);
    auto *bubbleLayout = new QVBoxLayout(bubble);
    bubbleLayout->setContentsMargins(10, 10, 10, 10);
    if (assistant) {
        m_markdown = new MarkdownView(message.content, bubble);
        // From here on the Markdown view holds the reply; content() and message() read it from
        // there.
        m_message.content.clear();
        // The row's own menu serves the whole row.
        m_markdown->setContextMenuPolicy(Qt::NoContextMenu);
        connect(m_markdown, &MarkdownView::keyboardFocusChanged, bubble,
                [bubble](bool focused) { showKeyboardFocus(bubble, focused); });
        bubbleLayout->addWidget(m_markdown);
    } else {
        auto *text = new MessageText(message.content, bubble);
        text->setOnKeyboardFocus([bubble](bool focused) { showKeyboardFocus(bubble, focused); });
        m_text = text;
        bubbleLayout->addWidget(m_text);
    }
    // The text is read out with who wrote it.
    (m_markdown ? static_cast<QWidget *>(m_markdown) : m_text)->setAccessibleName(who);
    if (assistant) {
        column->addWidget(bubble);
    } else {
        // The bubble takes the width its text asks for, the rest of the row stays empty.
        auto *line = new QHBoxLayout;
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(bubble);
        line->addStretch(1);
        column->addLayout(line);
    }

    m_copyButton = new QPushButton(tr("Copy"), this);
    m_copyButton->setFont(theme::captionFont());
    QPalette palette = m_copyButton->palette();
    palette.setColor(QPalette::ButtonText, theme::tint(theme::Tint::blue));
    m_copyButton->setPalette(palette);
    connect(m_copyButton, &QPushButton::clicked, this, &AskMeMessageView::copyToPasteboard);
    column->addWidget(m_copyButton, 0, Qt::AlignLeft);
}

AskMeMessage AskMeMessageView::message() const
{
    AskMeMessage message = m_message;
    // For an assistant row, m_message.content is empty, so the shown text is put in.
    message.content = content();
    return message;
}

QString AskMeMessageView::content() const
{
    return m_markdown ? m_markdown->markdown() : m_message.content;
}

void AskMeMessageView::setMessage(const AskMeMessage &message)
{
    m_message = message;
    if (m_markdown) {
        // The whole reply is rendered again and the row's copy is cleared once more, so the text
        // stays in the view alone.
        m_markdown->setMarkdown(message.content);
        m_message.content.clear();
    } else if (m_text) {
        // setPlainText emits textChanged, which clears the cached width and updates the geometry.
        m_text->setPlainText(message.content);
    }
}

void AskMeMessageView::appendContent(const QString &piece)
{
    if (m_markdown) {
        // A reply grows by the piece only; a user row rebuilds its whole text from the stored
        // content.
        m_markdown->appendText(piece);
    } else if (m_text) {
        m_message.content += piece;
        m_text->setPlainText(m_message.content);
    }
}

void AskMeMessageView::copyToPasteboard()
{
    CopyFeedback::putOnClipboard(content());
    // The label shows "Copied!" until a timer scheduled here resets it after kCopiedResetMs.
    setCopied(true);
    // Every click schedules its own reset; the first one due clears the label.
    QTimer::singleShot(kCopiedResetMs, Qt::PreciseTimer, this, [this] { setCopied(false); });
}

void AskMeMessageView::copyFromContextMenu()
{
    // Unlike the button, this copies the text with its Markdown marks removed by stripMarkdown.
    CopyFeedback::putOnClipboard(plainText(content()));
}

QString AskMeMessageView::plainText(const QString &markdown)
{
    return stripMarkdown(markdown);
}

void AskMeMessageView::contextMenuEvent(QContextMenuEvent *event)
{
    // The menu is deleted when it closes, and popup() does not block, so the handler returns at
    // once.
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(IconProvider::icon(QStringLiteral("doc.on.doc"), palette().text().color()),
                    tr("Copy"), this, &AskMeMessageView::copyFromContextMenu);
    menu->popup(event->globalPos());
}

void AskMeMessageView::setCopied(bool copied)
{
    m_isCopied = copied;
    m_copyButton->setText(copied ? tr("Copied!") : tr("Copy"));
}

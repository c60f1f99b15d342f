/*
 * Builds one transcript entry as a widget: an avatar, the author's name, a tinted bubble holding a
 * MarkdownView, and a copy button. After construction the MarkdownView holds the text. The row's
 * stored message keeps only the id and role, and message() rebuilds the full entry on demand; this
 * rebuilt entry is what a copy request carries. The streaming bubble grows through appendContent
 * and is reset through clearContent. The screen sets the copied mark through setCopied, which
 * redraws the button only when the mark changes.
 */
#include "instructionchatrow.h"

#include "transcriptcolumn.h"

#include "markdown/markdownview.h"
#include "platform/iconprovider.h"
#include "platform/theme.h"
#include "platform/themepanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kAvatarSize = 30;

theme::Tint roleTint(InstructionChatRole role)
{
    // Assistant entries are green and user entries blue; the same tint colours the avatar, the
    // name and the bubble.
    return role == InstructionChatRole::assistant ? theme::Tint::green : theme::Tint::blue;
}

} // namespace

InstructionChatRow::InstructionChatRow(const InstructionChatMessage &message, QWidget *parent)
    : QWidget(parent), m_message(message)
{
    const bool assistant = message.role == InstructionChatRole::assistant;
    const theme::Tint tint = roleTint(message.role);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);

    auto *avatar = new QLabel(this);
    avatar->setFixedSize(kAvatarSize, kAvatarSize);
    avatar->setPixmap(IconProvider::pixmap(assistant ? QStringLiteral("cpu.circle.fill")
                                                     : QStringLiteral("person.circle.fill"),
                                           theme::tint(tint), kAvatarSize));
    row->addWidget(avatar, 0, Qt::AlignTop);

    auto *column = new QVBoxLayout;
    column->setSpacing(4);
    row->addLayout(column, 1);
    auto *who = new QLabel(assistant ? QStringLiteral("AI") : QStringLiteral("You"), this);
    who->setFont(theme::headlineFont());
    theme::followAppearance(who, [who, tint] {
        QPalette palette = who->palette();
        palette.setColor(QPalette::WindowText, theme::tint(tint));
        who->setPalette(palette);
    });
    column->addWidget(who);
    auto *bubble = new ThemePanel(
        [tint] {
            QColor fill = theme::tint(tint);
            // The bubble fill is the role tint at 10% opacity; the panel receives a function
            // rather than a fixed colour.
            fill.setAlphaF(0.1f);
            return fill;
        },
        12, this);
    auto *bubbleLayout = new QVBoxLayout(bubble);
    bubbleLayout->setContentsMargins(12, 12, 12, 12);
    m_markdown = new MarkdownView(message.content, bubble);
    // The text is read out with who wrote it.
    m_markdown->setAccessibleName(who->text());
    connect(m_markdown, &MarkdownView::keyboardFocusChanged, bubble,
            [bubble](bool focused) { showKeyboardFocus(bubble, focused); });
    // The text now lives only in the MarkdownView, and message() reads it back from there, so the
    // two copies can never disagree.
    m_message.content.clear();
    bubbleLayout->addWidget(m_markdown);
    column->addWidget(bubble);

    m_copyButton = new QPushButton(this);
    m_copyButton->setFlat(true);
    m_copyButton->setCursor(Qt::PointingHandCursor);
    m_copyButton->setAccessibleName(QStringLiteral("Copy"));
    m_copyButton->setToolTip(QStringLiteral("Copy"));
    m_copyButton->setIconSize(QSize(18, 18));
    m_copyButton->setAutoDefault(true); // Return presses it while it has the focus
    connect(m_copyButton, &QPushButton::clicked, this,
            [this] { emit copyRequested(this->message()); });
    row->addWidget(m_copyButton, 0, Qt::AlignTop);
    theme::followAppearance(m_copyButton, [this] { refreshCopyButton(); });
}

InstructionChatMessage InstructionChatRow::message() const
{
    InstructionChatMessage message = m_message;
    // For the streaming row this is the partial reply received so far.
    message.content = m_markdown->markdown();
    return message;
}

void InstructionChatRow::appendContent(const QString &piece)
{
    m_markdown->appendText(piece);
}

void InstructionChatRow::clearContent()
{
    m_markdown->setMarkdown(QString());
}

void InstructionChatRow::setCopied(bool copied)
{
    // Returns early when the mark is unchanged, because refreshCopiedMarks calls this for every
    // row on each change.
    if (m_copied == copied)
        return;
    m_copied = copied;
    refreshCopyButton();
}

void InstructionChatRow::refreshCopyButton()
{
    // Copied shows a green checkmark, otherwise a blue document icon, both 18 px to match the icon
    // size set in the constructor.
    m_copyButton->setIcon(
        m_copied
            ? IconProvider::icon(QStringLiteral("checkmark"), theme::tint(theme::Tint::green), 18)
            : IconProvider::icon(QStringLiteral("doc.on.doc"), theme::tint(theme::Tint::blue), 18));
    // Screen readers hear "Copied" while the mark is set and no description otherwise.
    m_copyButton->setAccessibleDescription(m_copied ? QStringLiteral("Copied") : QString());
}

#include "askmemessageview.h"

#include "markdownstrip.h"

#include "platform/iconprovider.h"
#include "platform/markdownview.h"
#include "platform/theme.h"
#include "platform/themepanel.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int kAvatarSize = 24;

QColor roleColor(AskMeRole role)
{
    return theme::tint(role == AskMeRole::assistant ? theme::Tint::green : theme::Tint::blue);
}

void putOnClipboard(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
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
    avatar->setAccessibleName(assistant ? tr("Assistant") : tr("You"));
    row->addWidget(avatar, 0, Qt::AlignTop);

    auto *column = new QVBoxLayout;
    column->setSpacing(4);
    row->addLayout(column, 1);

    const AskMeRole role = message.role;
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
        // The row's own menu serves the whole row.
        m_markdown->setContextMenuPolicy(Qt::NoContextMenu);
        bubbleLayout->addWidget(m_markdown);
    } else {
        m_text = new QLabel(message.content, bubble);
        m_text->setTextFormat(Qt::PlainText);
        m_text->setWordWrap(true);
        m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        m_text->setContextMenuPolicy(Qt::NoContextMenu);
        bubbleLayout->addWidget(m_text);
    }
    column->addWidget(bubble, 0, assistant ? Qt::Alignment() : Qt::AlignLeft);

    m_copyButton = new QPushButton(tr("Copy"), this);
    m_copyButton->setFont(theme::captionFont());
    QPalette palette = m_copyButton->palette();
    palette.setColor(QPalette::ButtonText, theme::tint(theme::Tint::blue));
    m_copyButton->setPalette(palette);
    connect(m_copyButton, &QPushButton::clicked, this, &AskMeMessageView::copyToPasteboard);
    column->addWidget(m_copyButton, 0, Qt::AlignLeft);
}

void AskMeMessageView::setMessage(const AskMeMessage &message)
{
    m_message = message;
    if (m_markdown)
        m_markdown->setMarkdown(message.content);
    else if (m_text)
        m_text->setText(message.content);
}

void AskMeMessageView::copyToPasteboard()
{
    putOnClipboard(m_message.content);
    setCopied(true);
    // Every click schedules its own reset; the first one due clears the label.
    QTimer::singleShot(kCopiedResetMs, Qt::PreciseTimer, this, [this] { setCopied(false); });
}

void AskMeMessageView::copyFromContextMenu()
{
    putOnClipboard(plainText(m_message.content));
}

QString AskMeMessageView::plainText(const QString &markdown)
{
    return stripMarkdown(markdown);
}

void AskMeMessageView::contextMenuEvent(QContextMenuEvent *event)
{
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

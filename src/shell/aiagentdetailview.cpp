/*
 * Builds an agent's page once, in the constructor. A themed rounded panel holds a header row (icon
 * tile, title, wrapped description) above the agent's working screen, which takes the remaining
 * height. makeAgentScreen picks that screen by the agent's title and otherwise builds a
 * placeholder panel.
 */
#include "aiagentdetailview.h"

#include "platform/iconprovider.h"
#include "platform/themepanel.h"
#include "routing.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

AIAgentDetailView::AIAgentDetailView(const AIAgent &agent, QWidget *parent)
    : QWidget(parent), m_agent(agent)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *box = new ThemePanel(&theme::windowBackground, 12, this);
    box->setObjectName(QStringLiteral("agentPage"));
    box->setShadow(0.05, 2, QPointF(0, 1));
    outer->addWidget(box);

    auto *stack = new QVBoxLayout(box);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(16);

    auto *header = new QHBoxLayout;
    // These margins add to the panel's 16-point margins, so the header sits 48 points in from the
    // panel edge while the screen below keeps 16.
    header->setContentsMargins(32, 0, 32, 0);
    header->setSpacing(16);
    QColor tileColor = theme::tint(agent.color);
    tileColor.setAlphaF(0.2);
    auto *icon = new QLabel(box);
    icon->setPixmap(
        IconProvider::tile(agent.icon, tileColor, 48, 12, 28, theme::tint(agent.color)));
    icon->setFixedSize(48, 48);
    header->addWidget(icon, 0, Qt::AlignVCenter);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto *title = new QLabel(agent.title, box);
    title->setObjectName(QStringLiteral("agentTitle"));
    title->setFont(theme::systemFont(22, QFont::Bold));
    // Plain text, so a title or description is never read as rich text.
    title->setTextFormat(Qt::PlainText);
    auto *description = new QLabel(agent.description, box);
    description->setObjectName(QStringLiteral("agentDescription"));
    description->setFont(theme::systemFont(14));
    description->setTextFormat(Qt::PlainText);
    description->setForegroundRole(QPalette::PlaceholderText);
    description->setWordWrap(true);
    texts->addWidget(title);
    texts->addWidget(description);
    header->addLayout(texts, 1);
    stack->addLayout(header);

    // The screen is created with this view as parent and then moved into the panel, where the
    // stack layout manages it.
    m_screen = makeAgentScreen();
    m_screen->setParent(box);
    stack->addWidget(m_screen, 1);
}

QWidget *AIAgentDetailView::makeAgentScreen()
{
    // A title with a route gets the screen of its kind; every other title gets the fallback panel
    // below.
    if (const auto route = routing::agentRoute(m_agent.title))
        return screens::make(route->kind, route->initialTitle, this);

    auto *panel = new ThemePanel(&theme::controlBackground, 12, this);
    panel->setObjectName(QStringLiteral("agentFallback"));
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(16, 16, 16, 16);
    auto *text = new QLabel(QStringLiteral("Agent-specific interface goes here"), panel);
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text);
    return panel;
}

#include "categoryview.h"

#include "adaptivegridlayout.h"
#include "aiagentcardview.h"
#include "aiagentdetailview.h"
#include "platform/iconprovider.h"
#include "platform/keyboardnavigation.h"
#include "platform/theme.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

CategoryView::CategoryView(const Category &category, Binding<std::optional<AIAgent>> selectedAgent,
                           QWidget *parent)
    : QWidget(parent), m_category(category), m_selectedAgent(std::move(selectedAgent))
{
    setWindowTitle(category.name);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // No keyboard stop of its own (it would be an unnamed one before the page): Tab goes through
    // the cards and the agent page, and the area scrolls to each.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    // The gradient behind the page shows through the scroll view. (Not by a style sheet: that
    // would fix the palette of everything on the page, which then missed a switch of appearance.)
    m_scroll->viewport()->setAutoFillBackground(false);
    layout->addWidget(m_scroll);
    refresh();
}

void CategoryView::refresh()
{
    const std::optional<AIAgent> agent = m_selectedAgent.get();
    if (m_content && agent == m_shownAgent)
        return;
    // The keyboard goes along to the page shown, when it was on the one that goes: into the
    // agent's page, or back to the card of the agent that was open.
    QWidget *focused = window()->focusWidget();
    const bool focusInContent = m_content && focused && m_content->isAncestorOf(focused);
    // (Hiding the focused control would pass the focus on to the sidebar for a moment.)
    if (focusInContent)
        focused->clearFocus();
    const std::optional<AIAgent> left = m_shownAgent;
    m_shownAgent = agent;
    replaceContent(agent ? buildAgentContainer(*agent) : buildGrid());
    if (!focusInContent)
        return;
    if (m_agentPage) {
        keyboardnavigation::focusFirstControl(m_agentPage);
        return;
    }
    for (AIAgentCardView *card : m_grid->findChildren<AIAgentCardView *>()) {
        if (left && card->agent().title == left->title) {
            card->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    keyboardnavigation::focusFirstControl(m_grid);
}

void CategoryView::replaceContent(QWidget *content)
{
    // The old content may hold the button whose click brought us here: let it finish first.
    if (QWidget *old = m_scroll->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    m_scroll->setWidget(content);
    // The scroll area paints its widget's background by default; the gradient must show through.
    content->setAutoFillBackground(false);
    m_content = content;
}

QWidget *CategoryView::buildGrid()
{
    auto *holder = new QWidget;
    holder->setObjectName(QStringLiteral("agentGrid"));
    // Up to four columns of at most 300 points; a column is never narrower than the card in it,
    // so a narrow window shows fewer columns instead of overlapping cards.
    auto *grid = new AdaptiveGridLayout(300, 300, 4, 16, 24, holder);
    grid->setContentsMargins(16, 16, 16, 0);
    for (const AIAgent &agent : m_category.agents) {
        auto *card = new AIAgentCardView(agent, holder);
        // The grid casts a slightly deeper shadow than the card's own.
        if (auto *shadow = qobject_cast<QGraphicsDropShadowEffect *>(card->graphicsEffect()))
            shadow->setBlurRadius(10);
        connect(card, &QAbstractButton::clicked, this, [this, agent] { selectAgent(agent); });
        grid->addWidget(card);
    }
    m_grid = holder;
    m_agentPage = nullptr;
    m_backButton = nullptr;
    return holder;
}

QWidget *CategoryView::buildAgentContainer(const AIAgent &agent)
{
    auto *container = new QWidget;
    container->setObjectName(QStringLiteral("agentContainer"));
    auto *stack = new QVBoxLayout(container);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(20);

    auto *backRow = new QHBoxLayout;
    backRow->setContentsMargins(16, 0, 16, 0);
    auto *back = new QPushButton(QStringLiteral("Back to all agents"), container);
    back->setObjectName(QStringLiteral("backToAllAgents"));
    back->setCursor(Qt::PointingHandCursor);
    back->setFlat(true);
    // The style sheet drops the style's focus frame: a ring in the tint shows keyboard focus
    // instead, inside the same 8 x 16 points of padding. On the dark page the tint is lightened
    // until the text reads (the standard blue there reads at under 2:1).
    theme::followAppearance(back, [back] {
        const QColor blue = theme::tint(theme::Tint::blue);
        const QColor foreground = theme::isDarkMode() ? QColor(0xBC, 0xDC, 0xFF) : blue;
        QColor fill = blue;
        fill.setAlphaF(0.1);
        back->setIcon(IconProvider::icon(QStringLiteral("chevron.left"), foreground));
        back->setStyleSheet(
            QStringLiteral("QPushButton { color: %1; background: %2; border: 2px solid transparent;"
                           " border-radius: 16px; padding: 6px 14px; }"
                           "QPushButton:focus { border-color: %1; }")
                .arg(foreground.name(), fill.name(QColor::HexArgb)));
    });
    connect(back, &QPushButton::clicked, this, [this] {
        m_selectedAgent.set(std::nullopt);
        refresh();
    });
    backRow->addWidget(back);
    backRow->addStretch(1);
    stack->addLayout(backRow);

    auto *page = new AIAgentDetailView(agent, container);
    stack->addWidget(page, 1);

    // The agent page fades in.
    auto *fade = new QGraphicsOpacityEffect(page);
    fade->setOpacity(0.0);
    page->setGraphicsEffect(fade);
    auto *animation = new QPropertyAnimation(fade, "opacity", page);
    animation->setDuration(200);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    // Drop the effect when done: the screen underneath then paints directly.
    connect(animation, &QPropertyAnimation::finished, page,
            [page] { page->setGraphicsEffect(nullptr); });
    animation->start(QAbstractAnimation::DeleteWhenStopped);

    m_grid = nullptr;
    m_agentPage = page;
    m_backButton = back;
    return container;
}

void CategoryView::selectAgent(const AIAgent &agent)
{
    m_selectedAgent.set(agent);
    refresh();
}

void CategoryView::paintEvent(QPaintEvent *)
{
    const bool dark = theme::isDarkMode();
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, dark ? QColor(0x55, 0x55, 0x55) : QColor(Qt::white));
    QColor bottom = dark ? QColor(Qt::black) : QColor(0x80, 0x80, 0x80);
    bottom.setAlphaF(0.1);
    gradient.setColorAt(1, bottom);
    QPainter painter(this);
    painter.fillRect(rect(), gradient);
}

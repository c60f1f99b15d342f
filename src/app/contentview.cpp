#include "contentview.h"

#include "platform/keyboardnavigation.h"
#include "settings/settingsview.h"
#include "shell/aiagentdetailview.h"
#include "shell/categoryview.h"
#include "shell/homeview.h"
#include "shell/routing.h"
#include "shell/sidebarview.h"

#include <QEvent>
#include <QLabel>
#include <QSplitter>
#include <QStackedLayout>
#include <QVBoxLayout>

ContentView::ContentView(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setChildrenCollapsible(false);
    layout->addWidget(m_splitter);

    m_sidebar = new SidebarView(
        Binding<Selection>([this] { return m_selectedItem; },
                           [this](const Selection &item) { setSelectedItem(item); }),
        routing::toolTitles(), m_splitter);
    m_detailHolder = new QWidget(m_splitter);
    m_detailHolder->setObjectName(QStringLiteral("detailColumn"));
    m_detailLayout = new QStackedLayout(m_detailHolder);
    m_splitter->addWidget(m_sidebar);
    m_splitter->addWidget(m_detailHolder);
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setSizes({m_sidebar->minimumWidth(), 950});
    showDetail();
}

void ContentView::setSelectedItem(const Selection &item)
{
    const bool changed = item != m_selectedItem;
    m_selectedItem = item;
    // The sidebar first: its list reports a new current row as focused even while the focus is
    // elsewhere, and what a screen reader hears last must be where the focus is.
    m_sidebar->syncSelection();
    if (changed) {
        m_selectedAgent.reset();
        showDetail();
    }
}

void ContentView::setSelectedAgent(const std::optional<AIAgent> &agent)
{
    m_selectedAgent = agent;
    if (auto *page = qobject_cast<CategoryView *>(m_detail.data()))
        page->refresh();
}

std::optional<AIAgent> ContentView::findAgent(const QString &title)
{
    return ::findAgent(title);
}

QString ContentView::navigationTitle() const
{
    return m_detail ? m_detail->windowTitle() : QString();
}

void ContentView::showDetail()
{
    // A screen opened from the one shown (a tile, a card) takes the keyboard along; one chosen
    // in the sidebar leaves it there, for the next row.
    QWidget *focused = window()->focusWidget();
    const bool focusInDetail = m_detail && focused && m_detail->isAncestorOf(focused);
    // Hiding the focused control would pass the focus on to the sidebar for a moment, which a
    // screen reader would announce.
    if (focusInDetail)
        focused->clearFocus();
    // The old screen may be running the click that changed the selection: it goes once that
    // returns, and hears nothing more in the meantime.
    if (m_detail) {
        m_detail->removeEventFilter(this);
        m_detailLayout->removeWidget(m_detail);
        m_detail->hide();
        m_detail->deleteLater();
    }
    m_detail = makeDetailView();
    m_detail->installEventFilter(this);
    m_detailLayout->addWidget(m_detail);
    m_detailLayout->setCurrentWidget(m_detail);
    if (focusInDetail)
        keyboardnavigation::focusFirstControl(m_detail);
    emit navigationTitleChanged(navigationTitle());
}

bool ContentView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_detail && event->type() == QEvent::WindowTitleChange)
        emit navigationTitleChanged(navigationTitle());
    return QWidget::eventFilter(watched, event);
}

QWidget *ContentView::makeDetailView()
{
    if (!m_selectedItem || m_selectedItem->kind() == NavigationItem::Kind::home) {
        return new HomeView(
            Binding<Selection>([this] { return m_selectedItem; },
                               [this](const Selection &item) { setSelectedItem(item); }),
            m_detailHolder);
    }
    switch (m_selectedItem->kind()) {
    case NavigationItem::Kind::tool:
        return toolView(m_selectedItem->title());
    case NavigationItem::Kind::category:
        return new CategoryView(
            *m_selectedItem->categoryValue(),
            Binding<std::optional<AIAgent>>(
                [this] { return m_selectedAgent; },
                [this](const std::optional<AIAgent> &agent) { m_selectedAgent = agent; }),
            m_detailHolder);
    case NavigationItem::Kind::settings:
        return new SettingsView(m_detailHolder);
    case NavigationItem::Kind::home:
        break;
    }
    return new QWidget(m_detailHolder);
}

QWidget *ContentView::toolView(const QString &title)
{
    const routing::ToolRoute route = routing::toolRoute(title);
    if (route.agent)
        return new AIAgentDetailView(*route.agent, m_detailHolder);
    if (route.screen)
        return screens::make(*route.screen, QString(), m_detailHolder);
    auto *text = new QLabel(QStringLiteral("Tool not implemented"), m_detailHolder);
    text->setObjectName(QStringLiteral("toolNotImplemented"));
    text->setAlignment(Qt::AlignCenter);
    return text;
}

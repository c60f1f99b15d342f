#pragma once

#include "shell/catalogue.h"
#include "shell/navigationitem.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QSplitter;
class QStackedLayout;
class SidebarView;

// The root of a window: the sidebar on the left and, on the right, the screen for the current
// selection. Owns the window's navigation state; every screen is built when shown and discarded
// when the selection moves away.
class ContentView : public QWidget
{
    Q_OBJECT

public:
    explicit ContentView(QWidget *parent = nullptr);

    const Selection &selectedItem() const { return m_selectedItem; }
    // A value equal to the current one (NavigationItem equality) keeps the chosen agent and the
    // screen; any other value clears the agent and builds the new screen.
    void setSelectedItem(const Selection &item);

    const std::optional<AIAgent> &selectedAgent() const { return m_selectedAgent; }
    void setSelectedAgent(const std::optional<AIAgent> &agent);

    // The catalogue agent titled exactly `title`, or nothing.
    static std::optional<AIAgent> findAgent(const QString &title);

    SidebarView *sidebar() const { return m_sidebar; }
    // The screen the detail column shows now.
    QWidget *detailView() const { return m_detail; }
    // The navigation title of the shown screen (empty when it sets none).
    QString navigationTitle() const;

signals:
    void navigationTitleChanged(const QString &title);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *makeDetailView();
    QWidget *toolView(const QString &title);
    void showDetail();

    Selection m_selectedItem;
    std::optional<AIAgent> m_selectedAgent;
    SidebarView *m_sidebar = nullptr;
    QSplitter *m_splitter = nullptr;
    QWidget *m_detailHolder = nullptr;
    QStackedLayout *m_detailLayout = nullptr;
    QPointer<QWidget> m_detail;
};

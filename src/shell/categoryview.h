#pragma once

#include "aiagentdetailview.h"
#include "binding.h"
#include "catalogue.h"

#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <optional>

class QScrollArea;

// The page of one category: a grid of agent cards, or, while an agent is selected, a "Back to all
// agents" button above that agent's page. The selected agent belongs to the window and is reached
// through `selectedAgent`.
class CategoryView : public QWidget
{
    Q_OBJECT

public:
    CategoryView(const Category &category, Binding<std::optional<AIAgent>> selectedAgent,
                 QWidget *parent = nullptr);

    const Category &category() const { return m_category; }

    // Shows the grid or the agent page, as the bound selection says.
    void refresh();

    // The open agent page and its back button; null while the grid is shown.
    AIAgentDetailView *agentPage() const { return m_agentPage; }
    QPushButton *backButton() const { return m_backButton; }
    // The card grid; null while an agent is open.
    QWidget *grid() const { return m_grid; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *buildGrid();
    QWidget *buildAgentContainer(const AIAgent &agent);
    void selectAgent(const AIAgent &agent);
    void replaceContent(QWidget *content);

    Category m_category;
    Binding<std::optional<AIAgent>> m_selectedAgent;
    QScrollArea *m_scroll = nullptr;
    QPointer<QWidget> m_content;
    QPointer<QWidget> m_grid;
    QPointer<AIAgentDetailView> m_agentPage;
    QPointer<QPushButton> m_backButton;
    std::optional<AIAgent> m_shownAgent;
};

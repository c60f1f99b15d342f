#pragma once

#include "catalogue.h"

#include <QWidget>

// The page of one agent: a header with its icon, title and description, and below it the working
// screen that its title routes to (or the fallback panel). The screen is built with the page and
// discarded with it.
class AIAgentDetailView : public QWidget
{
    Q_OBJECT

public:
    explicit AIAgentDetailView(const AIAgent &agent, QWidget *parent = nullptr);

    const AIAgent &agent() const { return m_agent; }
    // The routed screen, or the fallback panel for a title with no screen.
    QWidget *agentScreen() const { return m_screen; }

private:
    QWidget *makeAgentScreen();

    AIAgent m_agent;
    QWidget *m_screen = nullptr;
};

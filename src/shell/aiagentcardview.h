#pragma once

#include "catalogue.h"

#include <QAbstractButton>

// The card of one agent: its coloured icon tile and title, then up to two lines of description,
// on a 300 x 120 rounded card outlined in the agent's tint. Clicking it emits clicked(); the page
// that shows it decides what that does.
class AIAgentCardView : public QAbstractButton
{
    Q_OBJECT

public:
    explicit AIAgentCardView(const AIAgent &agent, QWidget *parent = nullptr);

    const AIAgent &agent() const { return m_agent; }

    QSize sizeHint() const override { return QSize(300, 120); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    AIAgent m_agent;
};

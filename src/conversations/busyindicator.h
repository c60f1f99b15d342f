#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

#include <functional>

// A circular, indeterminate progress indicator: a turning arc in the given colour, asked for at
// paint time so it follows the appearance. It turns only while shown.
class BusyIndicator final : public QWidget
{
public:
    BusyIndicator(std::function<QColor()> color, int size, QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;
    void paintEvent(QPaintEvent *) override;

private:
    std::function<QColor()> m_color;
    QTimer m_timer;
    int m_angle = 0;
};

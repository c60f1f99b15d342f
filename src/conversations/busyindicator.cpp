/*
 * Draws an indeterminate spinner. A 50 ms timer moves a 270° arc by 30° per tick and repaints. The
 * timer starts in showEvent and stops in hideEvent, and the colour function is called at every
 * paint.
 */
#include "busyindicator.h"

#include <QPainter>

BusyIndicator::BusyIndicator(std::function<QColor()> color, int size, QWidget *parent)
    : QWidget(parent), m_color(std::move(color))
{
    setFixedSize(size, size);
    setAccessibleName(QStringLiteral("Progress"));
    // 30° every 50 ms makes a full turn in 12 ticks, that is 600 ms.
    m_timer.setInterval(50);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

void BusyIndicator::showEvent(QShowEvent *)
{
    m_timer.start();
}

void BusyIndicator::hideEvent(QHideEvent *)
{
    m_timer.stop();
}

void BusyIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A quarter-width inset on each side leaves a ring half the widget's size. The pen is a
    // twelfth of the width, but never under 2 pixels.
    const qreal inset = width() / 4.0;
    const QRectF ring = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    painter.setPen(QPen(m_color(), qMax(2.0, width() / 12.0), Qt::SolidLine, Qt::RoundCap));
    // Qt angles are in sixteenths of a degree. The start moves clockwise as m_angle grows, and a
    // 90° gap stays open.
    painter.drawArc(ring, -m_angle * 16, 270 * 16);
}

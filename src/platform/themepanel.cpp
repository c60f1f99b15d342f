/*
 * Paints a rounded rectangle whose fill and outline colours come from callbacks invoked on every
 * paint, so a repaint is all an appearance switch needs. Each setter stores its value and
 * schedules that repaint with update().
 */
#include "themepanel.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>

ThemePanel::ThemePanel(ColorFn fill, qreal radius, QWidget *parent)
    : QWidget(parent), m_fill(std::move(fill)), m_radius(radius)
{
}

void ThemePanel::setFill(ColorFn fill)
{
    m_fill = std::move(fill);
    update();
}

void ThemePanel::setOutline(ColorFn outline, qreal width)
{
    m_outline = std::move(outline);
    m_outlineWidth = width;
    update();
}

void ThemePanel::setRadius(qreal radius)
{
    m_radius = radius;
    update();
}

void ThemePanel::setShadow(qreal opacity, qreal blurRadius, QPointF offset)
{
    // Each call makes a new effect; setGraphicsEffect deletes whichever effect was installed
    // before.
    auto *shadow = new QGraphicsDropShadowEffect(this);
    // Opacity from 0 to 1 becomes alpha, e.g. 0.25 gives 64.
    shadow->setColor(QColor(0, 0, 0, qRound(255 * opacity)));
    // Qt's blur radius spreads about half as far as the radius the layout speaks of.
    shadow->setBlurRadius(blurRadius * 2);
    shadow->setOffset(offset);
    setGraphicsEffect(shadow);
}

void ThemePanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by half a pixel so an antialiased one-pixel outline lands on whole pixels inside the
    // widget instead of being clipped at its edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(box, m_radius, m_radius);
    // Either callback may be empty; with no fill, nothing is painted under the outline.
    if (m_fill)
        painter.fillPath(path, m_fill());
    if (m_outline) {
        painter.setPen(QPen(m_outline(), m_outlineWidth));
        painter.drawPath(path);
    }
}

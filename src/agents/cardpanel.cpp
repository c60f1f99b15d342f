#include "cardpanel.h"

#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int kShadowBlur = 5;
constexpr int kShadowDrop = 2;
} // namespace

CardPanel::CardPanel(ColorFn fill, qreal radius, QWidget *parent)
    : QWidget(parent), m_fill(std::move(fill)), m_radius(radius)
{
}

void CardPanel::setOutline(ColorFn outline, qreal width)
{
    m_outline = std::move(outline);
    m_outlineWidth = width;
    update();
}

void CardPanel::setShadow(qreal opacity)
{
    // The shadow's room comes on top of whatever margins the contents have.
    const QMargins room(kShadowBlur, kShadowBlur - kShadowDrop, kShadowBlur,
                        kShadowBlur + kShadowDrop);
    if (m_shadowOpacity <= 0 && opacity > 0)
        setContentsMargins(contentsMargins() + room);
    else if (m_shadowOpacity > 0 && opacity <= 0)
        setContentsMargins(contentsMargins() - room);
    m_shadowOpacity = opacity;
    update();
}

QRectF CardPanel::cardRect() const
{
    QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (m_shadowOpacity > 0)
        box.adjust(kShadowBlur, kShadowBlur - kShadowDrop, -kShadowBlur,
                   -(kShadowBlur + kShadowDrop));
    return box;
}

void CardPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = cardRect();
    if (m_shadowOpacity > 0) {
        // A blur drawn as stacked rounded rectangles, each a little smaller: the shadow is at
        // full opacity under the card and fades out over the blur's width.
        const QColor layer(0, 0, 0, qMax(1, qRound(255 * m_shadowOpacity / kShadowBlur)));
        for (int ring = kShadowBlur; ring >= 1; --ring) {
            QPainterPath shadow;
            const QRectF r = box.translated(0, kShadowDrop).adjusted(-ring, -ring, ring, ring);
            shadow.addRoundedRect(r, m_radius + ring, m_radius + ring);
            painter.fillPath(shadow, layer);
        }
    }
    QPainterPath card;
    card.addRoundedRect(box, m_radius, m_radius);
    if (m_fill)
        painter.fillPath(card, m_fill());
    if (m_outline) {
        painter.setPen(QPen(m_outline(), m_outlineWidth));
        painter.drawPath(card);
    }
}

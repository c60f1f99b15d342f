#pragma once

#include <QColor>
#include <QWidget>

#include <functional>

// A rounded card that paints its own soft shadow (black, below it) inside its bounds, so the
// shadow costs one paint of the card and nothing of its children, even while a reply streams
// into them.
class CardPanel : public QWidget
{
    Q_OBJECT

public:
    using ColorFn = std::function<QColor()>;

    CardPanel(ColorFn fill, qreal radius, QWidget *parent = nullptr);

    void setOutline(ColorFn outline, qreal width = 1.0);
    // A shadow of black at `opacity`, about 5 logical pixels of blur, 2 below. Reserves room for
    // it around the contents.
    void setShadow(qreal opacity);
    qreal shadowOpacity() const { return m_shadowOpacity; }

    // The card's own rectangle inside the room kept for the shadow.
    QRectF cardRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ColorFn m_fill;
    ColorFn m_outline;
    qreal m_outlineWidth = 1.0;
    qreal m_radius;
    qreal m_shadowOpacity = 0;
};

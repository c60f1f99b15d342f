#pragma once

#include <QColor>
#include <QWidget>

#include <functional>

// A rounded panel whose fill (and optional outline) is asked for at paint time, so it follows an
// appearance switch without being rebuilt. Children are laid out on it as on any widget.
class ThemePanel : public QWidget
{
    Q_OBJECT

public:
    using ColorFn = std::function<QColor()>;

    explicit ThemePanel(ColorFn fill, qreal radius, QWidget *parent = nullptr);

    void setFill(ColorFn fill);
    void setOutline(ColorFn outline, qreal width = 1.0);
    void setRadius(qreal radius);
    qreal radius() const { return m_radius; }

    // Adds a soft drop shadow under the panel.
    void setShadow(qreal opacity, qreal blurRadius, QPointF offset);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ColorFn m_fill;
    ColorFn m_outline;
    qreal m_outlineWidth = 1.0;
    qreal m_radius;
};

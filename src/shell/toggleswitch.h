#pragma once

#include <QAbstractButton>
#include <QVariantAnimation>

// The sliding pill of the appearance switch: blue with the knob right while on, faint gray with
// the knob left while off. A click on the pill flips it, and so do Space and Return when it has the
// keyboard focus.
class ToggleSwitch : public QAbstractButton
{
    Q_OBJECT

public:
    explicit ToggleSwitch(QWidget *parent = nullptr);

    QSize sizeHint() const override { return QSize(40, 22); }
    QSize minimumSizeHint() const override { return sizeHint(); }

    // Where the knob is drawn: -1 fully left, +1 fully right (moves while animating).
    qreal knobPosition() const { return m_knob; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    QVariantAnimation m_animation;
    qreal m_knob = -1.0;
};

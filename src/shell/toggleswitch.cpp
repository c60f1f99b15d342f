/*
 * Draws and drives a checkable 40 by 22 pill whose knob position m_knob runs from -1 (left) to +1
 * (right). Each toggle moves the knob, over a 200 ms animation while shown, and every change
 * repaints.
 */
#include "toggleswitch.h"

#include "platform/theme.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

ToggleSwitch::ToggleSwitch(QWidget *parent) : QAbstractButton(parent)
{
    setCheckable(true);
    // Fixing the size at the hint makes the track's fixed coordinates fill the widget exactly.
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    m_animation.setDuration(200);
    m_animation.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_knob = value.toReal();
        update();
    });
    connect(this, &QAbstractButton::toggled, this, [this](bool on) {
        m_animation.stop();
        // Starting from the current knob, a toggle made mid-slide reverses from where the knob is.
        m_animation.setStartValue(m_knob);
        m_animation.setEndValue(on ? 1.0 : -1.0);
        if (isVisible()) {
            m_animation.start();
        } else {
            // Hidden, the knob jumps to its end so it shows at rest.
            m_knob = on ? 1.0 : -1.0;
            update();
        }
    });
}

void ToggleSwitch::keyPressEvent(QKeyEvent *event)
{
    // Space is the button's own; Return flips it too, as it does a check box in a form.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // click() emits clicked as a mouse press would, not just toggled.
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

bool ToggleSwitch::hitButton(const QPoint &pos) const
{
    return rect().contains(pos);
}

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track(0, 0, 40, 22);
    QPainterPath trackPath;
    trackPath.addRoundedRect(track, 11, 11);
    QColor fill = theme::tint(theme::Tint::gray);
    fill.setAlphaF(0.3);
    painter.fillPath(trackPath, isChecked() ? theme::tint(theme::Tint::blue) : fill);
    // The track's centre is (20, 11): -1 puts the knob at x 11, +1 at x 29, 2 pixels inside each
    // end.
    const QPointF centre = track.center() + QPointF(9 * m_knob, 0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(centre, 9, 9);
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
        // Inset by half the 1.5 pen, the focus ring stays inside the widget.
        painter.drawRoundedRect(track.adjusted(0.75, 0.75, -0.75, -0.75), 10, 10);
    }
}

/*
 * A scroll area that paints a blue rounded ring over its own frame, but only while the focus came
 * by Tab, Backtab or a shortcut. The viewport margins keep the ring outside the content that
 * scrolls.
 */
#include "focusringarea.h"

#include "theme.h"

#include <QFocusEvent>
#include <QPainter>

FocusRingArea::FocusRingArea(QWidget *parent) : QScrollArea(parent)
{
    // Room for the ring, outside what scrolls.
    setViewportMargins(kFocusRingWidth, kFocusRingWidth, kFocusRingWidth, kFocusRingWidth);
}

bool FocusRingArea::event(QEvent *event)
{
    // The base class paints first, so the ring drawn afterwards lies on top of its frame.
    const bool handled = QScrollArea::event(event);
    if (event->type() == QEvent::Paint && m_focusRing) {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Blue reads on the light and the dark panels the area is put on.
        painter.setPen(QPen(theme::tint(theme::Tint::blue), kFocusRingWidth));
        const qreal inset = kFocusRingWidth / 2.0;
        painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 10, 10);
    }
    return handled;
}

void FocusRingArea::focusInEvent(QFocusEvent *event)
{
    QScrollArea::focusInEvent(event);
    m_focusRing = event->reason() == Qt::TabFocusReason ||
                  event->reason() == Qt::BacktabFocusReason ||
                  event->reason() == Qt::ShortcutFocusReason;
    update();
}

void FocusRingArea::focusOutEvent(QFocusEvent *event)
{
    QScrollArea::focusOutEvent(event);
    // Any loss of focus clears the ring, whatever the reason.
    m_focusRing = false;
    update();
}

#pragma once

#include <QWidget>

// Whether `widget` holds its window's keyboard focus: it has the focus now, or it is the one the
// window gives the focus back to while a sheet or another window has it for a moment.
inline bool holdsWindowFocus(const QWidget *widget)
{
    return widget->hasFocus() || widget->window()->focusWidget() == widget;
}

#pragma once

#include <Qt>

class QWidget;

// What keeps keyboard use of the whole application consistent, whatever screen is shown: the
// focused control is scrolled into sight, Return presses a focused button, and a screen opened
// from another one starts on its first control.
namespace keyboardnavigation {

// Installs the application-wide handling once (later calls do nothing): a control that gets the
// keyboard focus by the keyboard (Tab, Shift+Tab, an arrow in a group, a control disabled under
// the focus) or from the program (a screen change, a call) is scrolled fully into sight within
// each scroll area around it; one the mouse focused is not, as the pointer is on it already. A
// call leaves an area the user has scrolled since the keyboard or a call last moved the focus
// where the user put it.
// Return or Enter presses a focused button wherever Space does. In a dialog Return stays with
// its default button when it has one. Install it before the windows are shown: scroll bars
// shown earlier do not tell the user's scrolling apart.
void install();

// Scrolls every scroll area around `widget` so that it is fully in sight, with some room around
// it where there is room; of one taller than the area, its top.
void scrollIntoView(QWidget *widget);

// The first control of `screen` that Tab stops at and that can take the focus now, or null.
QWidget *firstControl(QWidget *screen);

// Gives the focus to `screen`'s first control unless a control inside it has it already (a form
// may start in a field of its own choice). Returns whether a control inside has it afterwards.
bool focusFirstControl(QWidget *screen, Qt::FocusReason reason = Qt::OtherFocusReason);

} // namespace keyboardnavigation

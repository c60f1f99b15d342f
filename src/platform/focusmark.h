#pragma once

#include <QRect>

class QWidget;

// The mark of the keyboard focus, the same on every control: a ring just outside the focused
// control (or the panel it sits on), in a colour that stands at 3:1 or more from every surface
// of either appearance. Controls keep their own look; the ring is drawn beside it, so a fixed
// face colour (a blue button, a tinted chip) needs no ring colour of its own.
namespace focusmark {

// Space between the control and the ring, and the ring's width.
constexpr int kGap = 1;
constexpr int kWidth = 2;

// Installs the mark for the whole application once (later calls do nothing). It shows while a
// control has the focus that the keyboard or the program gave it; a click shows it only on a
// text field, where typing goes.
void install();

// Draws the ring of `control` around `outline` (an ancestor: the panel that looks like the
// field to the user) instead of around the control itself.
void markAround(QWidget *control, QWidget *outline);

// The control the ring is drawn for now, and where, in that control's window; null and empty
// while no ring shows.
QWidget *markedControl();
QRect markedRect();

} // namespace focusmark

#pragma once

#include <QAccessible>
#include <QList>
#include <QPair>
#include <QStringList>

class QWidget;

// Walks a window's keyboard stops as a keyboard user does, and checks what assistive technology
// hears at each.
namespace tabwalk {

// The widgets that Tab gives the focus to, starting from the one that has it, until the focus
// comes back to it (or after `limit` presses). A stop that keeps the focus for a press (a text
// moving through its links) counts once.
QList<QWidget *> tabStops(int limit = 100);

// Those of `stops` that a screen reader announces as nothing: without a name, or with a role that
// says nothing of what the stop is. One line each: the class, the role and the name.
QStringList silentStops(const QList<QWidget *> &stops);

// One line per stop: the class, the role and the name, for a failure's message.
QString describe(const QList<QWidget *> &stops);

// What is wrong with the message texts among `stops`, for each name in `texts` (who wrote it)
// and the text it must read: exactly one stop reads as read-only text of that name, holding that
// text. Empty when nothing is.
QString messageTextProblems(const QList<QWidget *> &stops,
                            const QList<QPair<QString, QString>> &texts);

} // namespace tabwalk

#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QUuid>

#include <utility>

// A new random UUID in its canonical upper-case text form, without braces.
inline QString uuidString()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Runs `fn` on the GUI thread through the event queue; dropped when `context` is gone by then.
template <typename Fn>
void postToMain(QObject *context, Fn &&fn)
{
    QMetaObject::invokeMethod(context, std::forward<Fn>(fn), Qt::QueuedConnection);
}

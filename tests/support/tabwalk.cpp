/*
 * Moves the focus with simulated Tab presses to collect the keyboard stops, then asks Qt's
 * accessibility layer for each stop's role and name. silentStops and describe format a stop the
 * same way, through describeStop. messageTextProblems matches each expected text to editable-text
 * stops by accessible name and reads that stop's whole text. tabStops returns an empty list when
 * no widget has the focus to start from.
 */
#include "tabwalk.h"

#include <QAccessibleInterface>
#include <QApplication>
#include <QTest>
#include <QWidget>

namespace tabwalk {

QList<QWidget *> tabStops(int limit)
{
    QWidget *start = QApplication::focusWidget();
    QList<QWidget *> stops;
    if (!start)
        return stops;
    stops.append(start);
    for (int press = 0; press < limit; ++press) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *now = QApplication::focusWidget();
        // The walk ends when the focus is lost or comes back to the first stop. Reaching `limit`
        // presses also ends it, so a cycle that never returns to the start cannot loop forever.
        if (!now || now == start)
            break;
        // Only a stop repeated right after itself is merged. A widget reached again after other
        // stops is appended a second time.
        if (now != stops.last())
            stops.append(now);
    }
    return stops;
}

namespace {

QString describeStop(QWidget *stop, QAccessible::Role role, const QString &name)
{
    return QStringLiteral("%1 (role %2) %3")
        .arg(QLatin1String(stop->metaObject()->className()))
        .arg(int(role))
        .arg(name);
}

} // namespace

QStringList silentStops(const QList<QWidget *> &stops)
{
    QStringList silent;
    for (QWidget *stop : stops) {
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(stop);
        const QAccessible::Role role = accessible ? accessible->role() : QAccessible::NoRole;
        const QString name = accessible ? accessible->text(QAccessible::Name) : QString();
        // A widget without an accessible interface gets NoRole and an empty name, so it is always
        // listed as silent.
        if (name.trimmed().isEmpty() || role == QAccessible::NoRole ||
            role == QAccessible::Client || role == QAccessible::Whitespace)
            silent.append(describeStop(stop, role, name));
    }
    return silent;
}

QString describe(const QList<QWidget *> &stops)
{
    QStringList lines;
    for (QWidget *stop : stops) {
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(stop);
        lines.append(describeStop(stop, accessible ? accessible->role() : QAccessible::NoRole,
                                  accessible ? accessible->text(QAccessible::Name) : QString()));
    }
    return lines.join(QLatin1Char('\n'));
}

QString messageTextProblems(const QList<QWidget *> &stops,
                            const QList<QPair<QString, QString>> &texts)
{
    QStringList problems;
    for (const auto &[who, expected] : texts) {
        QList<QAccessibleInterface *> named;
        for (QWidget *stop : stops) {
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(stop);
            if (accessible && accessible->role() == QAccessible::EditableText &&
                accessible->text(QAccessible::Name) == who)
                named.append(accessible);
        }
        // No match or several matches are reported as a count, for example "2 stops read as text
        // named Ann". That name's text and read-only checks are then skipped.
        if (named.size() != 1) {
            problems.append(
                QStringLiteral("%1 stops read as text named %2").arg(named.size()).arg(who));
            continue;
        }
        QAccessibleTextInterface *text = named.first()->textInterface();
        // Reads from character 0 up to characterCount, that is, the whole text. A stop without a
        // text interface reads as empty, so it fails unless the expected text is empty too.
        const QString read = text ? text->text(0, text->characterCount()) : QString();
        if (read != expected)
            problems.append(QStringLiteral("%1 reads \"%2\"").arg(who, read));
        if (!named.first()->state().readOnly)
            problems.append(QStringLiteral("%1 is not read-only").arg(who));
    }
    return problems.join(QLatin1Char('\n'));
}

} // namespace tabwalk

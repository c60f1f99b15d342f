#pragma once

#include "platform/focusringarea.h"

#include <QPointer>

class QVBoxLayout;
class ThemePanel;

// The scrolling column of a chat transcript. The screen appends one row per entry, may keep
// widgets after the rows (a streaming bubble), and after a change asks followRow() to bring a
// row's bottom edge to the bottom of the view:
//
//     m_transcript = new TranscriptColumn(16, this);
//     m_transcript->appendRow(row);
//     m_transcript->followRow(row);
//
// Rows settle their heights over the next turns of the event loop (a reply lays itself out); the
// view keeps to the row while they do, until the user takes the scroll bar or the wheel. The
// keyboard stops of the rows follow the column's own, in the order shown. The column is a stop
// itself (its keys scroll it), with a ring around it while the keyboard has come to it.
class TranscriptColumn final : public FocusRingArea
{
    Q_OBJECT

public:
    explicit TranscriptColumn(int spacing, QWidget *parent = nullptr);

    // Adds `row` after the last row, before the trailing widgets.
    void appendRow(QWidget *row);
    // Adds `widget` after everything; rows appended later go before it.
    void addTrailing(QWidget *widget);

    void followRow(QWidget *row);

    QVBoxLayout *rowsLayout() const { return m_layout; }

private:
    void keepToRow();
    void placeTrailingStops();
    // The keyboard stops among `widget` and its children, in the order Tab takes them.
    static QList<QWidget *> stopsIn(QWidget *widget);
    // Puts `stops` after `previous` in that order; returns the last.
    static QWidget *placeStops(QWidget *previous, const QList<QWidget *> &stops);

    QVBoxLayout *m_layout;
    int m_rowCount = 0;
    QPointer<QWidget> m_followed;
    // The last keyboard stop of the rows, and what follows the rows.
    QPointer<QWidget> m_lastRowStop;
    QList<QWidget *> m_trailing;
    bool m_pending = false;
};

// Outlines a message's bubble while the keyboard is on its text, as the column shows its own.
void showKeyboardFocus(ThemePanel *bubble, bool shown);

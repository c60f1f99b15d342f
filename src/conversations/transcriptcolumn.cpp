#include "transcriptcolumn.h"

#include "platform/theme.h"
#include "platform/themepanel.h"

#include <QAccessibleWidget>
#include <QScrollBar>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// A keyboard stop (its keys scroll the transcript) that assistive technology announces as the
// region holding the messages, not as a bare client area.
class AccessibleTranscript final : public QAccessibleWidget
{
public:
    explicit AccessibleTranscript(QWidget *column) : QAccessibleWidget(column, QAccessible::Pane) {}
};

QAccessibleInterface *accessibleTranscript(const QString &className, QObject *object)
{
    if (object && object->metaObject() == &TranscriptColumn::staticMetaObject &&
        className == QLatin1String(TranscriptColumn::staticMetaObject.className()))
        return new AccessibleTranscript(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace

TranscriptColumn::TranscriptColumn(int spacing, QWidget *parent) : FocusRingArea(parent)
{
    // Before anything asks for this column's accessible interface (and keeps the one it got).
    static const bool accessible = [] {
        QAccessible::installFactory(accessibleTranscript);
        return true;
    }();
    Q_UNUSED(accessible);
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    setAccessibleName(QStringLiteral("Transcript"));
    auto *content = new QWidget;
    m_layout = new QVBoxLayout(content);
    m_layout->setSpacing(spacing);
    m_layout->addStretch(1);
    setWidget(content);
    content->setAutoFillBackground(false); // (setWidget turns it on; the screen paints behind)

    QScrollBar *bar = verticalScrollBar();
    connect(bar, &QScrollBar::rangeChanged, this, [this] {
        if (m_followed)
            keepToRow();
    });
    // The user taking the scroll bar (or the wheel) ends the following until the next change.
    connect(bar, &QScrollBar::actionTriggered, this, [this] { m_followed = nullptr; });
}

void TranscriptColumn::appendRow(QWidget *row)
{
    m_layout->insertWidget(m_rowCount, row);
    ++m_rowCount;
    // A widget made after the screen's controls would come after them; Tab goes from the
    // transcript through what it shows, top to bottom, and then on to what follows it. Only the
    // new row and what trails the rows move: a long transcript costs nothing more per row.
    const QList<QWidget *> stops = stopsIn(row);
    placeStops(m_lastRowStop ? m_lastRowStop.data() : this, stops);
    if (!stops.isEmpty())
        m_lastRowStop = stops.last();
    placeTrailingStops();
}

void TranscriptColumn::addTrailing(QWidget *widget)
{
    m_layout->insertWidget(m_layout->count() - 1, widget);
    m_trailing.append(widget);
    placeTrailingStops();
}

void TranscriptColumn::placeTrailingStops()
{
    QWidget *previous = m_lastRowStop ? m_lastRowStop.data() : this;
    for (QWidget *widget : std::as_const(m_trailing))
        previous = placeStops(previous, stopsIn(widget));
}

QList<QWidget *> TranscriptColumn::stopsIn(QWidget *widget)
{
    // In the order Tab takes them: a widget's own are in one run of the chain, but for any made
    // elsewhere, which follow.
    const QList<QWidget *> inside = widget->findChildren<QWidget *>();
    QSet<QWidget *> left(inside.cbegin(), inside.cend());
    left.insert(widget);
    QList<QWidget *> stops;
    for (QWidget *step = widget; left.remove(step); step = step->nextInFocusChain()) {
        if (step->focusPolicy() & Qt::TabFocus)
            stops.append(step);
    }
    for (QWidget *other : inside) {
        if (left.contains(other) && (other->focusPolicy() & Qt::TabFocus))
            stops.append(other);
    }
    return stops;
}

QWidget *TranscriptColumn::placeStops(QWidget *previous, const QList<QWidget *> &stops)
{
    for (QWidget *stop : stops) {
        QWidget::setTabOrder(previous, stop);
        previous = stop;
    }
    return previous;
}

void TranscriptColumn::followRow(QWidget *row)
{
    m_followed = row;
    // One look after the pending layout has run, however many changes come before it.
    if (m_pending)
        return;
    m_pending = true;
    QTimer::singleShot(0, this, [this] {
        m_pending = false;
        if (m_followed)
            keepToRow();
    });
}

void TranscriptColumn::keepToRow()
{
    QScrollBar *bar = verticalScrollBar();
    const int bottom = m_followed->geometry().bottom() + 1 + m_layout->contentsMargins().bottom();
    bar->setValue(qBound(0, bottom - viewport()->height(), bar->maximum()));
}

void showKeyboardFocus(ThemePanel *bubble, bool shown)
{
    bubble->setOutline(shown ? ThemePanel::ColorFn([] { return theme::tint(theme::Tint::blue); })
                             : ThemePanel::ColorFn(),
                       FocusRingArea::kFocusRingWidth);
}

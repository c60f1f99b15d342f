#include "notegridview.h"

#include "notecardview.h"

#include <QApplication>
#include <QEvent>
#include <QScrollBar>
#include <QToolButton>

#include <algorithm>

NoteGridView::NoteGridView(QWidget *parent) : FocusRingArea(parent), m_host(new QWidget(this))
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setAutoFillBackground(false);
    setAccessibleName(QStringLiteral("Notes"));
    m_host->setAutoFillBackground(false);
    m_host->setMinimumWidth(kMinColumnWidth);
    m_host->installEventFilter(this);
    setWidget(m_host);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &NoteGridView::realize);
}

void NoteGridView::setNotes(const QList<VoiceNote> &notes)
{
    m_notes = notes;
    // Cards in sight show the notes now at their places.
    for (auto it = m_shown.begin(); it != m_shown.end();) {
        if (it.key() < m_notes.size()) {
            it.value()->setNote(m_notes.at(it.key()));
            ++it;
        } else {
            it.value()->hide();
            m_pool.append(it.value());
            it = m_shown.erase(it);
        }
    }
    const int height = contentHeight();
    m_host->setMinimumHeight(height);
    // The scroll area would follow on its next layout pass; the cards in sight are known now.
    const int hostHeight = std::max(height, viewport()->height());
    if (m_host->height() != hostHeight)
        m_host->resize(m_host->width(), hostHeight);
    realize();
}

QList<NoteCardView *> NoteGridView::cards() const
{
    return m_shown.values();
}

QRect NoteGridView::cardRect(int index) const
{
    const Columns c = columns();
    const int row = index / c.count;
    const int column = index % c.count;
    return QRect(c.left + column * (c.width + kSpacing), row * (kCardHeight + kSpacing), c.width,
                 kCardHeight);
}

bool NoteGridView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_host && event->type() == QEvent::Resize) {
        // A new width may change the columns, and so the height.
        m_host->setMinimumHeight(contentHeight());
        realize();
    }
    return QScrollArea::eventFilter(watched, event);
}

NoteGridView::Columns NoteGridView::columns() const
{
    const int width = m_host->width();
    Columns c;
    c.count = std::max(1, (width + kSpacing) / (kMinColumnWidth + kSpacing));
    c.width = std::max(1, (width - (c.count - 1) * kSpacing) / c.count);
    c.left = std::max(0, (width - (c.count * c.width + (c.count - 1) * kSpacing)) / 2);
    return c;
}

int NoteGridView::contentHeight() const
{
    const int count = columns().count;
    const int rows = int((m_notes.size() + count - 1) / count);
    return rows > 0 ? rows * (kCardHeight + kSpacing) - kSpacing : 0;
}

void NoteGridView::realize()
{
    const int count = columns().count;
    const int rowHeight = kCardHeight + kSpacing;
    const int top = verticalScrollBar()->value();
    // A row beyond each edge: Tab reaches it, and scrolling it into sight brings the next.
    const int firstRow = std::max(0, top / rowHeight - 1);
    const int lastRow = (top + viewport()->height()) / rowHeight + 1;
    const int first = firstRow * count;
    const int end = std::min(int(m_notes.size()), (lastRow + 1) * count);
    QList<int> indexes;
    for (int index = first; index < end; ++index)
        indexes.append(index);
    // The card holding the focus stays with its note, and its neighbours are built too, so Tab
    // and Shift+Tab go on from it.
    if (const int focused = focusedIndex(); focused >= 0) {
        for (const int index : {focused - 1, focused, focused + 1}) {
            if (index >= 0 && index < m_notes.size() && (index < first || index >= end))
                indexes.append(index);
        }
    }

    QList<NoteCardView *> spare;
    for (auto it = m_shown.begin(); it != m_shown.end();) {
        if (indexes.contains(it.key())) {
            ++it;
        } else {
            spare.append(it.value());
            it = m_shown.erase(it);
        }
    }
    bool added = false;
    for (const int index : std::as_const(indexes)) {
        if (m_shown.contains(index))
            continue;
        NoteCardView *card = takeCard(spare);
        card->setNote(m_notes.at(index));
        m_shown.insert(index, card);
        added = true;
    }
    for (auto it = m_shown.cbegin(); it != m_shown.cend(); ++it) {
        it.value()->setGeometry(cardRect(it.key()));
        it.value()->show();
    }
    for (NoteCardView *card : std::as_const(spare)) {
        card->hide();
        m_pool.append(card);
    }
    if (added)
        orderFocusChain();
}

NoteCardView *NoteGridView::takeCard(QList<NoteCardView *> &spare)
{
    if (!spare.isEmpty())
        return spare.takeLast();
    if (!m_pool.isEmpty())
        return m_pool.takeLast();
    auto *card = new NoteCardView(VoiceNote{}, m_host);
    connect(card, &NoteCardView::editRequested, this,
            [this, card] { emit editRequested(card->note()); });
    connect(card, &NoteCardView::deleteRequested, this, [this, card] { deleteFrom(card); });
    return card;
}

void NoteGridView::deleteFrom(NoteCardView *card)
{
    const int index = m_shown.key(card, -1);
    const QWidget *focus = QApplication::focusWidget();
    const bool hadFocus = focus && (focus == card || card->isAncestorOf(focus));
    // The buttons are no click stops: a click on one gave the card the focus, without a ring.
    const bool byClick = focus == card && !card->showsFocusRing();
    // The screen removes the note and gives the grid its notes anew, at once.
    emit deleteRequested(card->note());
    if (!hadFocus || index < 0)
        return;
    // The card is shown with the next note now: the focus goes to that card, never to its delete
    // button, so a repeated key deletes nothing more.
    if (m_notes.isEmpty()) {
        emit emptiedWithFocus();
        return;
    }
    const int next = std::min(index, int(m_notes.size()) - 1);
    realize();
    if (NoteCardView *target = m_shown.value(next)) {
        // The next note takes the deleted one's place under the pointer: after a click the view
        // stays, so a second click lands where the first did.
        if (byClick) {
            target->setFocus(Qt::MouseFocusReason);
            return;
        }
        ensureWidgetVisible(target, 0, 0);
        target->setFocus(Qt::OtherFocusReason);
    }
}

void NoteGridView::orderFocusChain()
{
    // Cards are reused out of order: Tab must still go from note to note as they are shown.
    QWidget *previous = m_host;
    for (NoteCardView *card : std::as_const(m_shown)) {
        QWidget::setTabOrder(previous, card);
        QWidget::setTabOrder(card, card->editButton());
        QWidget::setTabOrder(card->editButton(), card->deleteButton());
        previous = card->deleteButton();
    }
}

int NoteGridView::focusedIndex() const
{
    const QWidget *focus = QApplication::focusWidget();
    if (!focus || !m_host->isAncestorOf(focus))
        return -1;
    for (auto it = m_shown.cbegin(); it != m_shown.cend(); ++it) {
        if (it.value()->isAncestorOf(focus))
            return it.key();
    }
    return -1;
}

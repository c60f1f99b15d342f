#pragma once

#include "voicenote.h"

#include "platform/focusringarea.h"

#include <QList>
#include <QMap>

class NoteCardView;

// The scrolling grid of note cards: as many columns of at least 250 points as the width holds,
// cards 150 high, 20 apart. Only the cards in sight (and a row either side, so Tab and Shift+Tab
// walk on into the next row) exist; a card scrolled out of sight shows the note that scrolled in.
// A card holding the keyboard focus stays with its note while it is out of sight.
class NoteGridView final : public FocusRingArea
{
    Q_OBJECT

public:
    explicit NoteGridView(QWidget *parent = nullptr);

    // The notes to show, in order.
    void setNotes(const QList<VoiceNote> &notes);
    const QList<VoiceNote> &notes() const { return m_notes; }

    // The cards that exist now, in the order of their notes.
    QList<NoteCardView *> cards() const;
    // The place of the note at `index` in the grid's content.
    QRect cardRect(int index) const;

    static constexpr int kMinColumnWidth = 250;
    static constexpr int kCardHeight = 150;
    static constexpr int kSpacing = 20;

signals:
    void editRequested(const VoiceNote &note);
    void deleteRequested(const VoiceNote &note);
    // The last note was deleted from the keyboard: the focus should go elsewhere.
    void emptiedWithFocus();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Columns
    {
        int count = 1;
        int width = kMinColumnWidth;
        int left = 0;
    };
    Columns columns() const;
    int contentHeight() const;
    // Makes the cards in sight and lets the others go.
    void realize();
    NoteCardView *takeCard(QList<NoteCardView *> &spare);
    void deleteFrom(NoteCardView *card);
    void orderFocusChain();
    int focusedIndex() const;

    QList<VoiceNote> m_notes;
    QWidget *m_host;
    // Index of the note shown → its card.
    QMap<int, NoteCardView *> m_shown;
    // Cards out of use, hidden, for the next notes to come into sight.
    QList<NoteCardView *> m_pool;
};

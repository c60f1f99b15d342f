#pragma once

#include "voicenote.h"

#include "platform/themepanel.h"

#include <QString>

class QLabel;
class QToolButton;

// The first 100 characters of `transcription` (as the user sees them), with "..." only when
// there is more.
QString notePreview(const QString &transcription);

// The date of a note as the card shows it: the date alone, in the user's locale.
QString noteDateText(const QDateTime &date);

// One note in the grid: title, preview, date, and the edit and delete buttons. The grid shows
// another note in a card that scrolled out of sight instead of making a new one.
class NoteCardView final : public ThemePanel
{
    Q_OBJECT

public:
    NoteCardView(const VoiceNote &note, QWidget *parent = nullptr);

    const VoiceNote &note() const { return m_note; }
    void setNote(const VoiceNote &note);
    QToolButton *editButton() const { return m_edit; }
    QToolButton *deleteButton() const { return m_delete; }
    QLabel *previewLabel() const { return m_preview; }
    // Whether the card shows that it holds the keyboard focus.
    bool showsFocusRing() const { return m_focusRing; }

    // As wide as the grid's column allows.
    QSize sizeHint() const override { return {QWIDGETSIZE_MAX, 150}; }

signals:
    void editRequested();
    void deleteRequested();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void elideTitle();
    void showFocusRing(bool shown);

    VoiceNote m_note;
    QLabel *m_title;
    QLabel *m_preview;
    QLabel *m_date;
    QToolButton *m_edit;
    QToolButton *m_delete;
    bool m_focusRing = false;
};

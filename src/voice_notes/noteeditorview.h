#pragma once

#include "voicenote.h"

#include <QDialog>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The editor sheet of one note: its title and transcription, with Cancel (Escape) and Save
// (Return). Save hands on the note with its own id and date and the texts exactly as typed.
class NoteEditorView final : public QDialog
{
    Q_OBJECT

public:
    NoteEditorView(const VoiceNote &note, QWidget *parent);

    const VoiceNote &note() const { return m_note; }
    QString editedTitle() const;
    QString editedTranscription() const;

    QLineEdit *titleField() const { return m_title; }
    QPlainTextEdit *transcriptionEditor() const { return m_transcription; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *cancelButton() const { return m_cancel; }

signals:
    void saved(const VoiceNote &note);
    // Cancel, Escape or the window closed.
    void cancelled();

private:
    VoiceNote m_note;
    QLineEdit *m_title;
    QPlainTextEdit *m_transcription;
    QPushButton *m_cancel;
    QPushButton *m_save;
};

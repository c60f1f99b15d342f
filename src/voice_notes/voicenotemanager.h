#pragma once

#include "voicenote.h"

#include <QList>
#include <QObject>
#include <QString>

// The voice notes of the user defaults store, kept as one JSON value under "voiceNotes". Every
// voice-notes screen owns one; they share nothing but the stored value. Each change reads the
// stored list again, applies itself by id and saves, so screens in two windows keep each other's
// notes.
class VoiceNoteManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<VoiceNote> notes READ notes NOTIFY notesChanged)

public:
    static inline const QString storageKey = QStringLiteral("voiceNotes");
    // Where a stored value that cannot be read is kept, as it was, before anything replaces it;
    // a later one goes under the same key numbered from 2 on, so none replaces another.
    static inline const QString unreadableKey = QStringLiteral("voiceNotesUnreadable");

    // Loads the stored notes.
    explicit VoiceNoteManager(QObject *parent = nullptr);

    // All notes, oldest first.
    const QList<VoiceNote> &notes() const { return m_notes; }

    // Replaces `notes` with the stored list when it can be read; otherwise leaves it as it is.
    void loadNotes();
    // Writes the whole of `notes` under `storageKey`.
    void saveNotes();

    // Appends `note` to the stored list and saves.
    void addNote(const VoiceNote &note);
    // Replaces the first note with the same id, in place, and saves; nothing is saved when no
    // note has that id.
    void updateNote(const VoiceNote &note);
    // Removes every note with the same id and saves.
    void deleteNote(const VoiceNote &note);

signals:
    void notesChanged();

private:
    enum class Stored
    {
        Read,
        Missing,
        Unreadable
    };

    // Reads the stored list into `notes`; a value that does not decode is set aside first.
    Stored readStored(QList<VoiceNote> &notes);
    // Copies the undecodable stored value, of whatever type, under a key of its own, once.
    void setAsideUnreadable(const QVariant &value);
    // The stored list as it is now, or the notes in memory when there is none to read.
    QList<VoiceNote> currentNotes();
    void setNotes(const QList<VoiceNote> &notes);
    // Adopts `notes` as the list when it differs from the one held (one change announcement).
    void adopt(const QList<VoiceNote> &notes);

    QList<VoiceNote> m_notes;
    // The stored value failed to decode at load and has not been set aside yet.
    bool m_unreadablePending = false;
};

#include "voicenotemanager.h"

#include "platform/console.h"
#include "platform/defaultsstore.h"

#include <algorithm>

namespace {

bool sameNotes(const QList<VoiceNote> &a, const QList<VoiceNote> &b)
{
    return std::equal(a.cbegin(), a.cend(), b.cbegin(), b.cend(),
                      [](const VoiceNote &x, const VoiceNote &y) {
                          return x.id == y.id && x.title == y.title &&
                                 x.transcription == y.transcription && x.date == y.date;
                      });
}

// The notes a stored value holds: bytes (or text) of the stored JSON. A value of any other type
// (a list the settings layer split at the commas, a number, a type it does not know) holds none.
std::optional<QList<VoiceNote>> decodeStored(const QVariant &value)
{
    if (value.typeId() != QMetaType::QByteArray && value.typeId() != QMetaType::QString)
        return std::nullopt;
    return voicenotes::decode(value.toByteArray());
}

bool sameValue(const QVariant &a, const QVariant &b)
{
    return a.typeId() == b.typeId() && a == b;
}

} // namespace

VoiceNoteManager::VoiceNoteManager(QObject *parent) : QObject(parent)
{
    loadNotes();
}

void VoiceNoteManager::loadNotes()
{
    QList<VoiceNote> stored;
    if (readStored(stored) == Stored::Read)
        setNotes(stored);
}

void VoiceNoteManager::saveNotes()
{
    // What could not be read is never lost to a save: it goes aside first.
    if (m_unreadablePending) {
        if (const auto value = defaults::value(storageKey); value && !decodeStored(*value))
            setAsideUnreadable(*value);
        m_unreadablePending = false;
    }
    defaults::setData(storageKey, voicenotes::encode(m_notes));
}

void VoiceNoteManager::addNote(const VoiceNote &note)
{
    QList<VoiceNote> notes = currentNotes();
    notes.append(note);
    setNotes(notes);
    saveNotes();
}

void VoiceNoteManager::updateNote(const VoiceNote &note)
{
    QList<VoiceNote> notes = currentNotes();
    const auto it = std::find_if(notes.begin(), notes.end(),
                                 [&](const VoiceNote &n) { return n.id == note.id; });
    if (it == notes.end()) {
        // Another window may have deleted it; show the list as it is stored now.
        adopt(notes);
        return;
    }
    *it = note;
    setNotes(notes);
    saveNotes();
}

void VoiceNoteManager::deleteNote(const VoiceNote &note)
{
    QList<VoiceNote> notes = currentNotes();
    notes.removeIf([&](const VoiceNote &n) { return n.id == note.id; });
    adopt(notes);
    saveNotes();
}

VoiceNoteManager::Stored VoiceNoteManager::readStored(QList<VoiceNote> &notes)
{
    const std::optional<QVariant> value = defaults::value(storageKey);
    if (!value)
        return Stored::Missing;
    std::optional<QList<VoiceNote>> decoded = decodeStored(*value);
    if (!decoded) {
        m_unreadablePending = true;
        return Stored::Unreadable;
    }
    notes = std::move(*decoded);
    return Stored::Read;
}

void VoiceNoteManager::setAsideUnreadable(const QVariant &value)
{
    // A value set aside earlier is kept as well: the next free key takes this one, unless the
    // same value is kept already.
    QString key = unreadableKey;
    std::optional<QVariant> kept = defaults::value(key);
    for (int n = 2; kept && !sameValue(*kept, value); ++n) {
        key = unreadableKey + QString::number(n);
        kept = defaults::value(key);
    }
    if (!kept)
        defaults::setValue(key, value);
    console::print(
        QStringLiteral("Stored voice notes could not be read; they were kept under \"%1\"")
            .arg(key));
}

QList<VoiceNote> VoiceNoteManager::currentNotes()
{
    QList<VoiceNote> stored;
    if (readStored(stored) == Stored::Read)
        return stored;
    return m_notes;
}

void VoiceNoteManager::setNotes(const QList<VoiceNote> &notes)
{
    m_notes = notes;
    emit notesChanged();
}

void VoiceNoteManager::adopt(const QList<VoiceNote> &notes)
{
    if (!sameNotes(notes, m_notes))
        setNotes(notes);
}

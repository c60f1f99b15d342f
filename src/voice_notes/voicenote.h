#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// One stored voice note. Notes are told apart by `id` alone; there is no equality on purpose.
struct VoiceNote
{
    QString id;            // upper-case UUID text, fixed when the note is made
    QString title;         // may be empty
    QString transcription; // may be empty
    QDateTime date;        // when the note was made; editing keeps it

    // A new note with a fresh id, dated now.
    static VoiceNote make(const QString &title, const QString &transcription);
};

namespace voicenotes {

// Stored dates count seconds from 1 January 2001 00:00:00 UTC, not from 1970.
double secondsSinceReferenceDate(const QDateTime &date);
QDateTime dateFromReferenceSeconds(double seconds);

// The stored form: a compact UTF-8 JSON array, one object per note with the members "id",
// "title", "transcription" and "date" written in that order.
QByteArray encode(const QList<VoiceNote> &notes);

// Reads the stored form, accepting any member order and whitespace and ignoring other members.
// Nothing when the bytes are not such an array or any one element lacks a member or has a member
// of the wrong type: a list is read whole or not at all.
std::optional<QList<VoiceNote>> decode(const QByteArray &bytes);

} // namespace voicenotes

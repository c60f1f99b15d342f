/*
 * Turns voice notes into the stored JSON bytes and back, and converts their dates to and from
 * seconds counted from 1 January 2001. encode writes the text by hand, so member order, escaping
 * and number form are fixed; decode parses with QJsonDocument and accepts any layout that holds
 * the four members. Dates go through secondsSinceReferenceDate on the way out and
 * dateFromReferenceSeconds on the way in, which holds out-of-range values at the clamp bound. make
 * gives a new note an id from uuidString and the current UTC time.
 */
#include "voicenote.h"

#include "platform/util.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLocale>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace {

// 2001-01-01T00:00:00Z in seconds since 1970.
constexpr double kReferenceDateOffset = 978307200.0;

// A JSON string as the platform's encoder writes it: UTF-8, the short escapes, "\/" for a
// slash and \u00XX for the other control characters.
void appendString(QByteArray &out, const QString &text)
{
    out += '"';
    // The escapes work byte by byte on the UTF-8 form; bytes of multi-byte characters are 0x80 or
    // above and pass through unchanged.
    const QByteArray utf8 = text.toUtf8();
    for (const char c : utf8) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '/':
            out += "\\/";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            // The uchar cast matters: char may be signed, and bytes of 0x80 and above read as
            // negative and would otherwise be taken for control characters.
            if (uchar(c) < 0x20) {
                out += "\\u00";
                out += QByteArray::number(uchar(c), 16).rightJustified(2, '0');
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

// The shortest decimal text that reads back as the same double, never with an exponent.
QByteArray numberText(double value)
{
    // With 'f' no exponent is written: a date 1.5 seconds after the reference date gives "1.5",
    // one a whole day later gives "86400".
    return QByteArray::number(value, 'f', QLocale::FloatingPointShortest);
}

} // namespace

VoiceNote VoiceNote::make(const QString &title, const QString &transcription)
{
    return VoiceNote{uuidString(), title, transcription, QDateTime::currentDateTimeUtc()};
}

namespace voicenotes {

double secondsSinceReferenceDate(const QDateTime &date)
{
    // Keeps millisecond precision: 2001-01-02T00:00:00Z gives 86400, and the 1970 epoch gives
    // -978307200.
    return double(date.toMSecsSinceEpoch()) / 1000.0 - kReferenceDateOffset;
}

QDateTime dateFromReferenceSeconds(double seconds)
{
    // Any number is a date; ones past what a clock can show are held at the edge of the range
    // instead of overflowing.
    constexpr double kLimitMs = 8.64e15;
    const double msecs =
        std::clamp(std::round((seconds + kReferenceDateOffset) * 1000.0), -kLimitMs, kLimitMs);
    return QDateTime::fromMSecsSinceEpoch(qint64(msecs), QTimeZone::utc());
}

QByteArray encode(const QList<VoiceNote> &notes)
{
    // An empty list encodes as "[]"; no whitespace is written anywhere.
    QByteArray out = "[";
    for (qsizetype i = 0; i < notes.size(); ++i) {
        const VoiceNote &note = notes[i];
        if (i > 0)
            out += ',';
        out += "{\"id\":";
        appendString(out, note.id);
        out += ",\"title\":";
        appendString(out, note.title);
        out += ",\"transcription\":";
        appendString(out, note.transcription);
        out += ",\"date\":";
        // The date goes out as a bare JSON number, the only type decode accepts for it.
        out += numberText(secondsSinceReferenceDate(note.date));
        out += '}';
    }
    out += ']';
    return out;
}

std::optional<QList<VoiceNote>> decode(const QByteArray &bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // A parse error or a top level that is not an array, such as an object, yields no list.
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    const QJsonArray array = document.array();
    QList<VoiceNote> notes;
    notes.reserve(array.size());
    for (const QJsonValue &element : array) {
        // One bad element discards the whole list; no partial result is returned.
        if (!element.isObject())
            return std::nullopt;
        const QJsonObject object = element.toObject();
        const QJsonValue id = object.value(QLatin1String("id"));
        const QJsonValue title = object.value(QLatin1String("title"));
        const QJsonValue transcription = object.value(QLatin1String("transcription"));
        const QJsonValue date = object.value(QLatin1String("date"));
        // A missing member reads as undefined and fails these checks; isDouble holds for any JSON
        // number, so a whole-number date such as 0 is accepted.
        if (!id.isString() || !title.isString() || !transcription.isString() || !date.isDouble())
            return std::nullopt;
        notes.append(VoiceNote{id.toString(), title.toString(), transcription.toString(),
                               dateFromReferenceSeconds(date.toDouble())});
    }
    return notes;
}

} // namespace voicenotes

#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

// One dispatched Server-Sent Event.
struct SseEvent
{
    QString type = QStringLiteral("message");
    QString data;
    QString id;

    friend bool operator==(const SseEvent &, const SseEvent &) = default;
};

// Incremental reader of a text/event-stream body, following the HTML event-stream rules: lines end
// in CRLF, LF or CR; ":" starts a comment; "data" lines of one event are joined with LF; a blank
// line dispatches the event. Bytes may be fed in pieces cut anywhere, also inside a line or a UTF-8
// sequence: a line is decoded only once it is complete. Each byte is looked at once, so the cost of
// a piece does not grow with what came before it.
class SseReader
{
public:
    // A line or an event longer than `maxEventBytes` stops the reader: see overflowed().
    explicit SseReader(qsizetype maxEventBytes = kDefaultMaxEventBytes)
        : m_maxEventBytes(maxEventBytes)
    {
    }

    static constexpr qsizetype kDefaultMaxEventBytes = qsizetype(16) << 20;

    // True once a line or an event grew past the limit. Nothing is read or kept after that, so a
    // stream without line ends cannot fill memory.
    bool overflowed() const { return m_overflowed; }

    // Consumes the next bytes of the body and appends the events they complete to `out`.
    void feed(QByteArrayView bytes, QList<SseEvent> &out);

    // The body ended: a last line without its line end still counts, and an event that lacks only
    // its blank line is dispatched.
    void finish(QList<SseEvent> &out);

private:
    void processLine(QByteArrayView line, QList<SseEvent> &out);
    void dispatch(QList<SseEvent> &out);

    void overflow();

    qsizetype m_maxEventBytes;
    bool m_overflowed = false;
    QByteArray m_partialLine;    // bytes of a line whose end has not arrived yet
    bool m_skipLineFeed = false; // the last piece ended in CR: an LF right after it belongs to it
    bool m_atStart = true;       // a UTF-8 byte-order mark may open the stream
    QString m_data;
    bool m_hasData = false;
    QString m_type;
    QString m_lastEventId;
};

/*
 * Cuts the fed bytes into lines, keeping an unfinished line and a trailing CR between calls to
 * feed(), and hands each whole line to processLine(), which gathers the event's data, type and id.
 * A blank line or finish() calls dispatch(), which emits the event and clears what belongs to one
 * event only. Once overflow() has run, feed() and finish() return at once and nothing is kept.
 */
#include "ssereader.h"

void SseReader::feed(QByteArrayView bytes, QList<SseEvent> &out)
{
    if (m_overflowed)
        return;
    const char *p = bytes.data();
    const qsizetype size = bytes.size();
    qsizetype pos = 0;
    // The previous piece ended in CR, which already ended its line: an LF opening this piece is
    // its pair and must not count as a blank line, which would dispatch.
    if (m_skipLineFeed && size > 0) {
        m_skipLineFeed = false;
        if (p[0] == '\n')
            pos = 1;
    }
    while (pos < size) {
        qsizetype end = pos;
        while (end < size && p[end] != '\n' && p[end] != '\r')
            ++end;
        // Checked before anything is appended: with a limit of 10, 8 kept bytes and 3 new ones
        // overflow.
        if (m_partialLine.size() + (end - pos) > m_maxEventBytes) {
            overflow();
            return;
        }
        // No line end in this piece: the bytes wait for the next feed().
        if (end == size) {
            m_partialLine.append(p + pos, size - pos);
            return;
        }
        // A line that lies wholly in this piece is read in place, without a copy.
        if (m_partialLine.isEmpty()) {
            processLine(bytes.sliced(pos, end - pos), out);
        } else {
            m_partialLine.append(p + pos, end - pos);
            processLine(m_partialLine, out);
            m_partialLine.resize(0);
        }
        // A data line can overflow the event inside processLine().
        if (m_overflowed)
            return;
        if (p[end] == '\r') {
            // A CR as the last byte may still be followed by an LF in the next piece.
            if (end + 1 == size) {
                m_skipLineFeed = true;
                return;
            }
            pos = p[end + 1] == '\n' ? end + 2 : end + 1;
        } else {
            pos = end + 1;
        }
    }
}

void SseReader::finish(QList<SseEvent> &out)
{
    if (m_overflowed)
        return;
    if (!m_partialLine.isEmpty()) {
        processLine(m_partialLine, out);
        m_partialLine.resize(0);
    }
    dispatch(out);
    m_skipLineFeed = false;
}

void SseReader::processLine(QByteArrayView line, QList<SseEvent> &out)
{
    if (m_atStart) {
        m_atStart = false;
        if (line.startsWith("\xEF\xBB\xBF"))
            line = line.sliced(3);
    }
    if (line.isEmpty()) {
        dispatch(out);
        return;
    }
    if (line.front() == ':')
        return; // comment, e.g. ": OPENROUTER PROCESSING"

    const qsizetype colon = line.indexOf(':');
    const QByteArrayView field = colon < 0 ? line : line.first(colon);
    // A field without a colon has an empty value, so a bare "data" line adds an empty line to the
    // event.
    QByteArrayView value = colon < 0 ? QByteArrayView() : line.sliced(colon + 1);
    if (value.startsWith(' '))
        value = value.sliced(1);

    if (field == "data") {
        // Many short data lines make one long event: the limit holds for the event too.
        if (m_data.size() + value.size() > m_maxEventBytes) {
            overflow();
            return;
        }
        // "data: a" then "data: b" give "a\nb".
        if (m_hasData)
            m_data += QLatin1Char('\n');
        m_data += QString::fromUtf8(value);
        m_hasData = true;
    } else if (field == "event") {
        m_type = QString::fromUtf8(value);
    } else if (field == "id") {
        // An id with a NUL is dropped and the previous id stays.
        if (!value.contains('\0'))
            m_lastEventId = QString::fromUtf8(value);
    }
    // "retry" and unknown fields are ignored: nothing here reconnects.
}

void SseReader::overflow()
{
    m_overflowed = true;
    m_partialLine = QByteArray();
    m_data = QString();
    m_hasData = false;
}

void SseReader::dispatch(QList<SseEvent> &out)
{
    // The id outlives the event and goes with each later one; the type is cleared, so the next
    // event is "message" unless it names one.
    if (m_hasData) {
        SseEvent event;
        if (!m_type.isEmpty())
            event.type = m_type;
        event.data = std::move(m_data);
        event.id = m_lastEventId;
        out.append(std::move(event));
    }
    m_data = QString();
    m_hasData = false;
    m_type.clear();
}

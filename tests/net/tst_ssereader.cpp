/*
 * Tests the incremental event-stream parser by feeding it byte pieces and comparing the events it
 * appends with expected lists. readAll pushes each piece through feed into one shared list and
 * then calls finish to flush an event still pending. sse builds an expected event whose type
 * defaults to "message" and whose id defaults to empty. The tests cover whole streams, the same
 * streams cut at every position, when each event is handed out, size limits, and malformed UTF-8.
 */
#include "net/ssereader.h"

#include <QtTest>

namespace {
// With finish false, a trailing event that has no blank line after it stays pending and is not
// returned.
QList<SseEvent> readAll(const QList<QByteArray> &pieces, bool finish = true)
{
    SseReader reader;
    QList<SseEvent> events;
    for (const QByteArray &piece : pieces)
        reader.feed(piece, events);
    if (finish)
        reader.finish(events);
    return events;
}

SseEvent sse(const QString &data, const QString &type = QStringLiteral("message"),
             const QString &id = {})
{
    SseEvent e;
    e.type = type;
    e.data = data;
    e.id = id;
    return e;
}
} // namespace

// Needed so QList<SseEvent> can be a data column for addColumn and QFETCH.
Q_DECLARE_METATYPE(QList<SseEvent>)

// The event-stream reader on its own: line ends, fields, and bodies cut at any byte.
class SseReaderTest final : public QObject
{
    Q_OBJECT

private slots:
    void parsesWholeStreams_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QList<SseEvent>>("expected");

        QTest::newRow("lf") << QByteArray("data: a\n\ndata: b\n\n")
                            << QList<SseEvent>{sse("a"), sse("b")};
        QTest::newRow("crlf") << QByteArray("data: a\r\n\r\ndata: b\r\n\r\n")
                              << QList<SseEvent>{sse("a"), sse("b")};
        QTest::newRow("cr") << QByteArray("data: a\r\rdata: b\r\r")
                            << QList<SseEvent>{sse("a"), sse("b")};
        // In the first half, a CRLF followed by an LF forms a blank line. In the second, a CR ends
        // the data line and the CRLF after it is the blank line.
        QTest::newRow("mixed") << QByteArray("data: a\r\n\ndata: b\r\r\n")
                               << QList<SseEvent>{sse("a"), sse("b")};
        QTest::newRow("comments") << QByteArray(": OPENROUTER PROCESSING\n\n:\n\ndata: a\n\n")
                                  << QList<SseEvent>{sse("a")};
        QTest::newRow("comment inside event")
            << QByteArray("data: a\n: ping\ndata: b\n\n") << QList<SseEvent>{sse("a\nb")};
        QTest::newRow("multi-line data")
            << QByteArray("data: a\ndata:\ndata: c\n\n") << QList<SseEvent>{sse("a\n\nc")};
        QTest::newRow("empty data keep-alive")
            << QByteArray("data:\n\n") << QList<SseEvent>{sse("")};
        QTest::newRow("blank lines alone") << QByteArray("\n\n\r\n") << QList<SseEvent>{};
        QTest::newRow("no space after colon")
            << QByteArray("data:x\n\n") << QList<SseEvent>{sse("x")};
        QTest::newRow("only one space is stripped")
            << QByteArray("data:  x \n\n") << QList<SseEvent>{sse(" x ")};
        QTest::newRow("colon in value")
            << QByteArray("data: {\"a\":\"b:c\"}\n\n") << QList<SseEvent>{sse("{\"a\":\"b:c\"}")};
        QTest::newRow("field without colon") << QByteArray("data\n\n") << QList<SseEvent>{sse("")};
        // The id carries over to the next event while the type goes back to "message", as the
        // second expected event shows.
        QTest::newRow("event type and id")
            << QByteArray("event: error\nid: 7\ndata: x\n\ndata: y\n\n")
            << QList<SseEvent>{sse("x", "error", "7"), sse("y", "message", "7")};
        QTest::newRow("type without data is dropped")
            << QByteArray("event: ping\n\ndata: y\n\n") << QList<SseEvent>{sse("y")};
        QTest::newRow("unknown fields and retry")
            << QByteArray("retry: 10\nfoo: bar\ndata: z\n\n") << QList<SseEvent>{sse("z")};
        // The three leading bytes are dropped, so the first field still reads as "data".
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF"
                                                       "data: a\n\n")
                                         << QList<SseEvent>{sse("a")};
        QTest::newRow("utf-8") << QByteArray("data: h\xC3\xA9llo \xF0\x9F\x9F\xA2\n\n")
                               << QList<SseEvent>{sse(QStringLiteral("héllo 🟢"))};
        // These two rows only pass because readAll calls finish, which hands out the last
        // unfinished event or line.
        QTest::newRow("last event without blank line")
            << QByteArray("data: a\n\ndata: [DONE]\n") << QList<SseEvent>{sse("a"), sse("[DONE]")};
        QTest::newRow("last line without line end")
            << QByteArray("data: [DONE]") << QList<SseEvent>{sse("[DONE]")};
    }

    void parsesWholeStreams()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QList<SseEvent>, expected);
        QCOMPARE(readAll({stream}), expected);
    }

    // Every cut of the stream into two or three pieces gives the same events: lines, CRLF pairs
    // and UTF-8 sequences split between reads are joined again.
    void cutsAnywhereGiveTheSameEvents_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::newRow("lf") << QByteArray(
            ": c\n\ndata: {\"x\":\"h\xC3\xA9\"}\n\ndata:\n\ndata: [DONE]\n\n");
        QTest::newRow("crlf") << QByteArray(
            ": c\r\n\r\ndata: \xF0\x9F\x9F\xA2\r\n\r\ndata: b\r\n\r\n");
        QTest::newRow("cr") << QByteArray("data: \xE2\x82\xAC\r\rdata: b\r\r");
    }

    void cutsAnywhereGiveTheSameEvents()
    {
        QFETCH(QByteArray, stream);
        const QList<SseEvent> whole = readAll({stream});
        // Guards against an empty parse, which would make every later comparison pass trivially.
        QVERIFY(!whole.isEmpty());
        // j starts at i and both run up to size, so pieces may be empty. Empty feeds must leave
        // the parser's state unchanged.
        for (qsizetype i = 0; i <= stream.size(); ++i) {
            for (qsizetype j = i; j <= stream.size(); ++j) {
                // There are (n+1)(n+2)/2 cut pairs per stream, each parsed from scratch.
                const auto events = readAll({stream.left(i), stream.mid(i, j - i), stream.mid(j)});
                if (events != whole)
                    QFAIL(qPrintable(QStringLiteral("cut at %1 and %2").arg(i).arg(j)));
            }
        }
        // One byte at a time.
        QList<QByteArray> bytes;
        for (const char c : stream)
            bytes.append(QByteArray(1, c));
        QCOMPARE(readAll(bytes), whole);
    }

    void eventsComeAsSoonAsTheirBlankLineArrives()
    {
        SseReader reader;
        QList<SseEvent> events;
        reader.feed("data: a\n", events);
        QVERIFY(events.isEmpty());
        // The LF completes the blank line for "a". "data: b" has no line end yet, so only "a" is
        // out.
        reader.feed("\ndata: b", events);
        QCOMPARE(events, QList<SseEvent>{sse("a")});
        reader.feed("\n", events);
        // This LF only ends the "data: b" line. The event waits for the blank line that follows.
        QCOMPARE(events.size(), 1);
        // A CR at the end of a read already ends the line; the LF that follows is not a second one.
        reader.feed("\r", events);
        QCOMPARE(events.size(), 2);
        reader.feed("\ndata: c\n\n", events);
        QCOMPARE(events, (QList<SseEvent>{sse("a"), sse("b"), sse("c")}));
    }

    // A line or an event past the limit stops the reader: what came before stays, nothing after
    // is read or kept.
    void oversizedLineOrEventStopsTheReader_data()
    {
        QTest::addColumn<QList<QByteArray>>("reads");
        QTest::addColumn<bool>("overflowed");
        const QByteArray first = "data: a\n\n";
        QTest::newRow("line within the limit")
            << QList<QByteArray>{first, "data: " + QByteArray(90, 'x') + "\n\n"} << false;
        QTest::newRow("line in one read")
            << QList<QByteArray>{first + "data: " + QByteArray(200, 'x') + "\n\n"} << true;
        QList<QByteArray> pieces{first + "data: "};
        // No line end ever comes: 20 reads of 30 bytes each grow a single line to 606 bytes across
        // reads.
        pieces.append(QList<QByteArray>(20, QByteArray(30, 'x')));
        QTest::newRow("line over many reads") << pieces << true;
        QByteArray manyLines = first;
        // Each line is 27 bytes, well under 100, but the event joins 20 of them, so only the event
        // as a whole passes the limit.
        for (int i = 0; i < 20; ++i)
            manyLines += "data: " + QByteArray(20, 'x') + "\n";
        QTest::newRow("event of many lines") << QList<QByteArray>{manyLines + "\n"} << true;
    }

    void oversizedLineOrEventStopsTheReader()
    {
        QFETCH(QList<QByteArray>, reads);
        QFETCH(bool, overflowed);
        SseReader reader(100);
        QList<SseEvent> events;
        for (const QByteArray &read : reads)
            reader.feed(read, events);
        // After an overflow, this later well-formed event must not appear, so the count stays at
        // 1.
        reader.feed("data: after\n\n", events);
        reader.finish(events);
        QCOMPARE(reader.overflowed(), overflowed);
        QCOMPARE(events.first(), sse("a"));
        QCOMPARE(events.size(), overflowed ? 1 : 3);
    }

    void invalidUtf8IsReplacedNotDropped()
    {
        const auto events = readAll({"data: a\xFF"
                                     "b\n\n"});
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.first().data, QStringLiteral("a\uFFFDb"));
    }
};

// Runs without any QApplication instance, since the reader needs no event loop.
QTEST_APPLESS_MAIN(SseReaderTest)
#include "tst_ssereader.moc"

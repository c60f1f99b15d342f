// The stream path, in two parts.
//
// Reader cost: feeds a recorded-style stream of 20,000 chunk events to the event-stream reader,
// decodes each event as the chat client does and appends the content to the reply text as the
// gateway does; each event arrives in two reads cut inside its line. Prints the time per chunk
// over the first and the last thousand chunks and their ratio, which must stay under 1.5 (no
// re-scan of what already arrived).
//
// Transport: the chat client against a loopback server that writes as fast as it is read. The
// receiver keeps the reply and hops through the event queue once per call, as a screen does.
// Prints, per reply: the time from request to end, the receiver's calls, and the growth of the
// peak resident memory. Hostile replies (a line that never ends, a one-shot body of 1 GiB) must
// stop at their limit with memory bounded. Peak memory is only comparable in a fresh process: name
// one part to run it alone (reader, 300k, 20m, line, oneshot).
#include "net/chatcompletionclient.h"
#include "net/http.h"
#include "net/ssereader.h"
#include "support/processmemory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>

#include <algorithm>
#include <functional>
#include <limits>

namespace {

constexpr int kChunks = 20000;
constexpr int kWindow = 1000;
constexpr int kRounds = 15;

QByteArray chunkEvent(const QString &content)
{
    const QJsonObject chunk{
        {"id", "gen-1718000000-abcdef"},
        {"object", "chat.completion.chunk"},
        {"created", 1718000000},
        {"model", "gpt-4o-mini"},
        {"choices", QJsonArray{QJsonObject{{"index", 0},
                                           {"delta", QJsonObject{{"content", content}}},
                                           {"finish_reason", QJsonValue::Null}}}},
    };
    return "data: " + QJsonDocument(chunk).toJson(QJsonDocument::Compact) + "\n\n";
}

QList<QByteArray> recordedEvents()
{
    QList<QByteArray> events;
    events.reserve(kChunks);
    for (int i = 0; i < kChunks; ++i) {
        QByteArray event = chunkEvent(QStringLiteral(" wörd%1").arg(i % 97));
        if (i % 50 == 0)
            event.prepend(": OPENROUTER PROCESSING\n\n");
        events.append(event);
    }
    return events;
}

struct Timing
{
    qint64 firstNs = 0;
    qint64 lastNs = 0;
};

Timing runOnce(const QList<QByteArray> &events, qsizetype &replyLength)
{
    SseReader reader;
    QList<SseEvent> out;
    QString reply;
    QElapsedTimer timer;
    timer.start();
    qint64 firstEnd = 0, lastStart = 0;
    for (int i = 0; i < kChunks; ++i) {
        if (i == kWindow)
            firstEnd = timer.nsecsElapsed();
        if (i == kChunks - kWindow)
            lastStart = timer.nsecsElapsed();
        const QByteArray &event = events[i];
        const qsizetype cut = event.size() / 2;
        out.clear();
        reader.feed(QByteArrayView(event).first(cut), out);
        reader.feed(QByteArrayView(event).sliced(cut), out);
        for (const SseEvent &e : std::as_const(out)) {
            const auto decoded = ChatCompletionClient::decodeEvent(e);
            if (!decoded.chunk.choices.isEmpty() && decoded.chunk.choices.first().content)
                reply += *decoded.chunk.choices.first().content;
        }
    }
    const qint64 end = timer.nsecsElapsed();
    replyLength = reply.size();
    return {firstEnd, end - lastStart};
}

// Answers every request with a body made piece by piece, writing only while less than 1 MiB
// waits in the socket, so the server itself holds little.
class GeneratingServer
{
public:
    using Next = std::function<QByteArray()>; // an empty piece ends the body

    GeneratingServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(&m_server);
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                 [this, socket] { onRequest(socket); });
                QObject::connect(socket, &QTcpSocket::bytesWritten, socket,
                                 [this, socket] { pump(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    QUrl url() const
    {
        return QUrl(
            QStringLiteral("http://127.0.0.1:%1/v1/chat/completions").arg(m_server.serverPort()));
    }

    void serve(const QByteArray &contentType, Next next)
    {
        m_contentType = contentType;
        m_next = std::move(next);
    }

private:
    void onRequest(QTcpSocket *socket)
    {
        m_request += socket->readAll();
        const qsizetype end = m_request.indexOf("\r\n\r\n");
        if (end < 0 || socket->property("answered").toBool())
            return;
        const qsizetype at = m_request.toLower().indexOf("content-length:");
        const qsizetype length = at < 0
                                     ? 0
                                     : m_request.mid(at + 15, m_request.indexOf('\r', at) - at - 15)
                                           .trimmed()
                                           .toLongLong();
        if (m_request.size() < end + 4 + length)
            return;
        m_request.clear();
        socket->setProperty("answered", true);
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: " + m_contentType +
                      "\r\nConnection: close\r\n\r\n");
        pump(socket);
    }

    void pump(QTcpSocket *socket)
    {
        if (!socket->property("answered").toBool() || socket->property("ended").toBool())
            return;
        while (socket->bytesToWrite() < (1 << 20)) {
            const QByteArray piece = m_next();
            if (piece.isEmpty()) {
                socket->setProperty("ended", true);
                socket->disconnectFromHost();
                return;
            }
            socket->write(piece);
        }
    }

    QTcpServer m_server;
    QByteArray m_request;
    QByteArray m_contentType;
    Next m_next;
};

struct Run
{
    double seconds = 0;
    qint64 calls = 0;
    qint64 replyChars = 0;
    qint64 peakGrowthKiB = 0;
    QString end;
};

// The stream, as the gateway and a screen take it: one queued hop per call.
Run streamThrough(GeneratingServer &server)
{
    QNetworkAccessManager network;
    const ChatCompletionClient client(QStringLiteral("sk-bench"), server.url(), server.url());
    QObject screen;
    QString reply;
    Run run;
    bool done = false;
    processmemory::resetPeak();
    const qint64 before = processmemory::peakResidentBytes() / 1024;
    QElapsedTimer timer;
    timer.start();
    client.streamChat(
        network, QStringLiteral("gpt-4o-mini"),
        {{ChatCompletionClient::Message::Role::user, QStringLiteral("Hi")}}, &screen,
        [&](const QList<ChatCompletionClient::Chunk> &chunks) {
            QString piece;
            for (const auto &chunk : chunks)
                if (!chunk.choices.isEmpty() && chunk.choices.first().content)
                    piece += *chunk.choices.first().content;
            ++run.calls;
            QMetaObject::invokeMethod(
                &screen, [&reply, piece] { reply += piece; }, Qt::QueuedConnection);
        },
        [&](const std::optional<Error> &error) {
            run.end = error ? error->localizedDescription : QStringLiteral("success");
            QMetaObject::invokeMethod(
                &screen, [&done] { done = true; }, Qt::QueuedConnection);
        });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    run.seconds = timer.nsecsElapsed() / 1e9;
    run.replyChars = reply.size();
    run.peakGrowthKiB = processmemory::peakResidentBytes() / 1024 - before;
    return run;
}

// Events of `pieceChars` characters up to `totalChars`, then a finish reason and "[DONE]".
GeneratingServer::Next replyOf(qint64 totalChars, int pieceChars)
{
    auto sent = std::make_shared<qint64>(0);
    auto finished = std::make_shared<bool>(false);
    const QByteArray event = chunkEvent(QString(pieceChars, QLatin1Char('w')));
    return [=]() -> QByteArray {
        if (*finished)
            return {};
        QByteArray piece;
        while (*sent < totalChars && piece.size() < (64 << 10)) {
            piece += event;
            *sent += pieceChars;
        }
        if (*sent >= totalChars) {
            *finished = true;
            piece += R"(data: {"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})"
                     "\n\ndata: [DONE]\n\n";
        }
        return piece;
    };
}

// `total` bytes of `fill`, in 64 KiB pieces.
GeneratingServer::Next bytesOf(qint64 total, char fill)
{
    auto sent = std::make_shared<qint64>(0);
    const QByteArray block(64 << 10, fill);
    return [=]() -> QByteArray {
        if (*sent >= total)
            return {};
        *sent += block.size();
        return block;
    };
}

void print(QTextStream &console, const char *name, const Run &run)
{
    console << name << ": " << Qt::fixed << qSetRealNumberPrecision(2) << run.seconds << " s, "
            << run.calls << " receiver calls, " << run.replyChars << " characters, peak memory +"
            << run.peakGrowthKiB / 1024 << " MiB, end: " << run.end << "\n";
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream console(stdout);
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const auto runs = [&only](const char *part) {
        return only.isEmpty() || only == QLatin1String(part);
    };
    double ratio = 1;
    if (runs("reader")) {
        const QList<QByteArray> events = recordedEvents();

        qint64 bestFirst = std::numeric_limits<qint64>::max();
        qint64 bestLast = std::numeric_limits<qint64>::max();
        qsizetype replyLength = 0;
        for (int round = 0; round < kRounds; ++round) {
            const Timing t = runOnce(events, replyLength);
            bestFirst = std::min(bestFirst, t.firstNs);
            bestLast = std::min(bestLast, t.lastNs);
        }

        const double first = double(bestFirst) / kWindow;
        const double last = double(bestLast) / kWindow;
        ratio = last / first;
        console << "chunks: " << kChunks << ", reply length: " << replyLength << " characters\n"
                << "time per chunk, first " << kWindow << ": " << Qt::fixed
                << qSetRealNumberPrecision(1) << first << " ns\n"
                << "time per chunk, last " << kWindow << ": " << last << " ns\n"
                << "ratio last/first: " << qSetRealNumberPrecision(2) << ratio
                << (ratio < 1.5 ? " (ok, < 1.5)\n" : " (too slow, >= 1.5)\n");
        console.flush();
    }

    GeneratingServer server;
    if (runs("300k")) {
        server.serve("text/event-stream", replyOf(300 * 1000, 15));
        print(console, "300 KB in 15-character events", streamThrough(server));
        console.flush();
    }
    if (runs("20m")) {
        server.serve("text/event-stream", replyOf(qint64(20) << 20, 64));
        print(console, "20 MiB in 64-character events", streamThrough(server));
        console.flush();
    }
    if (runs("line")) {
        server.serve("text/event-stream", bytesOf(qint64(1) << 30, 'x'));
        print(console, "1 GiB line that never ends", streamThrough(server));
        console.flush();
    }
    if (!runs("oneshot"))
        return ratio < 1.5 ? 0 : 1;

    // A one-shot body of 1 GiB.
    server.serve("application/json", bytesOf(qint64(1) << 30, ' '));
    QNetworkAccessManager network;
    QObject context;
    Run oneShot;
    bool done = false;
    processmemory::resetPeak();
    const qint64 before = processmemory::peakResidentBytes() / 1024;
    QElapsedTimer timer;
    timer.start();
    http::send(
        network, QNetworkRequest(server.url()), "POST", "{}", &context,
        [&](const http::Response &response) {
            oneShot.end =
                response.error
                    ? response.error->localizedDescription
                    : QStringLiteral("%1 bytes").arg(response.data ? response.data->size() : 0);
            done = true;
        });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    oneShot.seconds = timer.nsecsElapsed() / 1e9;
    oneShot.peakGrowthKiB = processmemory::peakResidentBytes() / 1024 - before;
    print(console, "1 GiB one-shot body", oneShot);
    return ratio < 1.5 ? 0 : 1;
}

#include "fakeproviderserver.h"

#include "platform/serviceconfig.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTcpSocket>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Routes are looked up by this text, e.g. "POST /v1/messages".
QByteArray routeKey(const QByteArray &method, const QByteArray &path)
{
    return method + ' ' + path;
}

QByteArray reasonPhrase(int status)
{
    // A status not listed still goes out with its own code; only the phrase is generic.
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}
// Writes a reply's pieces with their delays, then ends the connection as the reply says.
class PieceWriter : public QObject
{
public:
    // The socket is the parent, so a writer whose socket goes first is deleted with it.
    PieceWriter(QTcpSocket *socket, QList<FakeProviderServer::Piece> pieces,
                FakeProviderServer::Reply::End end)
        : QObject(socket), m_socket(socket), m_pieces(std::move(pieces)), m_end(end)
    {
    }

    void next()
    {
        // All pieces are out: flush, then end as the reply says; Hang and other endings leave the
        // connection open.
        if (m_pieces.isEmpty()) {
            m_socket->flush();
            if (m_end == FakeProviderServer::Reply::End::Close)
                m_socket->disconnectFromHost();
            else if (m_end == FakeProviderServer::Reply::End::Drop)
                m_socket->abort();
            // Deleting the writer emits destroyed, which answer turns into replyWritten.
            deleteLater();
            return;
        }
        // Even a zero delay goes through the event loop; the timer has this as its context, so it
        // does not fire once the writer is gone.
        QTimer::singleShot(m_pieces.first().delayMs, this, [this] {
            m_socket->write(m_pieces.takeFirst().bytes);
            m_socket->flush();
            next();
        });
    }

private:
    QTcpSocket *m_socket;
    QList<FakeProviderServer::Piece> m_pieces;
    FakeProviderServer::Reply::End m_end;
};

// An endless reply stops by itself after this long, should its client never go away.
constexpr int kEndlessLimitMs = 60000;
// How long a trickle goes on.
constexpr int kTrickleMs = 60000;

} // namespace

// The threads that write endless replies. Each writes on its own duplicate of the connection's
// descriptor, so the server's event loop (often the test's own thread) never slows the sender.
struct FakeProviderServer::EndlessSenders
{
    // stop asks every sender to finish, bytesSent totals what all of them wrote, and sending
    // counts senders still running.
    std::atomic<bool> stop = false;
    std::atomic<qint64> bytesSent = 0;
    std::atomic<int> sending = 0;
    std::mutex mutex;
    std::vector<std::thread> threads;

    // Blocks until every sender returns; each polls at most 50 ms between checks of stop.
    ~EndlessSenders()
    {
        stop = true;
        for (std::thread &thread : threads)
            thread.join();
    }

    void start(int fd)
    {
        // Counted before the thread exists, so endlessRepliesSending includes it at once; the
        // mutex guards the thread list.
        ++sending;
        const std::lock_guard lock(mutex);
        threads.emplace_back([this, fd] {
            send(fd);
            ::close(fd);
            --sending;
        });
    }

    void send(int fd)
    {
        // Chunks of 64 KiB; the block repeats them, so writing it round and round from any
        // offset keeps the chunked framing whole.
        const QByteArray data(64 * 1024, 'x');
        // Each chunk is "10000\r\n", 65536 bytes and "\r\n".
        const QByteArray chunk = QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n";
        const QByteArray block = chunk.repeated(4);
        QDeadlineTimer deadline(kEndlessLimitMs);
        qsizetype offset = 0;
        while (!stop && !deadline.hasExpired()) {
            pollfd waiting{fd, POLLOUT, 0};
            // The 50 ms timeout lets the loop see stop or the deadline even while the client reads
            // nothing.
            const int ready = ::poll(&waiting, 1, 50);
            if (ready == 0 || (ready < 0 && errno == EINTR))
                continue;
            if (ready < 0 || (waiting.revents & (POLLERR | POLLHUP | POLLNVAL)))
                return;
            const ssize_t written = ::send(fd, block.constData() + offset, block.size() - offset,
                                           MSG_NOSIGNAL | MSG_DONTWAIT);
            if (written < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                    continue;
                return; // the client closed the connection
            }
            bytesSent += written;
            // A partial write resumes where it stopped and wraps round the block: 100 bytes
            // written from 40 before the end leaves the offset at 60.
            offset = (offset + written) % block.size();
        }
    }
};

QByteArray FakeProviderServer::Request::header(const QByteArray &name) const
{
    // The first header whose name matches in any case; empty when none does.
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

FakeProviderServer::Reply
FakeProviderServer::Reply::bytes(const QByteArray &body, const QByteArray &contentType, int status)
{
    Reply r;
    r.status = status;
    // An empty content type sends no Content-Type header at all.
    if (!contentType.isEmpty())
        r.headers = {{"Content-Type", contentType}};
    r.pieces = {{body, 0}};
    return r;
}

FakeProviderServer::Reply FakeProviderServer::Reply::undecodable(const QByteArray &contentType)
{
    // A gzip header followed by a broken deflate block.
    Reply r =
        bytes(QByteArray("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + QByteArray(64, '\xff'),
              contentType);
    // The client is told to inflate the body, which then fails to decode.
    r.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
    return r;
}

FakeProviderServer::Reply FakeProviderServer::Reply::json(const QByteArray &body, int status)
{
    return bytes(body, "application/json", status);
}

FakeProviderServer::Reply FakeProviderServer::Reply::text(const QByteArray &body, int status,
                                                          const QByteArray &contentType)
{
    return bytes(body, contentType, status);
}

FakeProviderServer::Reply FakeProviderServer::Reply::sse(const QList<QByteArray> &pieces,
                                                         int delayMs)
{
    Reply r;
    r.headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
    // No Content-Length, so the body's end is only where the connection's end puts it.
    r.sendLength = false;
    for (const QByteArray &p : pieces)
        r.pieces.append({p, delayMs});
    return r;
}

FakeProviderServer::Reply FakeProviderServer::Reply::sseInPieces(const QByteArray &stream,
                                                                 int pieceSize, int delayMs)
{
    QList<QByteArray> pieces;
    // The last piece may be shorter: a 10-byte stream in pieces of 4 gives 4, 4 and 2.
    for (qsizetype i = 0; i < stream.size(); i += pieceSize)
        pieces.append(stream.mid(i, pieceSize));
    return sse(pieces, delayMs);
}

FakeProviderServer::Reply FakeProviderServer::Reply::silence()
{
    Reply r;
    // answer returns before writing anything, and Hang leaves the connection open.
    r.silent = true;
    r.end = End::Hang;
    return r;
}

FakeProviderServer::Reply FakeProviderServer::Reply::drop(const QByteArray &partialBody, int status)
{
    Reply r;
    r.status = status;
    // The announced length is 1000 bytes more than is sent, and sendLength false keeps answer from
    // adding a true one; Drop then aborts, so the client sees a short body.
    r.headers = {{"Content-Type", "application/json"},
                 {"Content-Length", QByteArray::number(partialBody.size() + 1000)}};
    r.sendLength = false;
    r.pieces = {{partialBody, 0}};
    r.end = End::Drop;
    return r;
}

FakeProviderServer::Reply FakeProviderServer::Reply::trickle(const QByteArray &contentType,
                                                             int intervalMs)
{
    Reply r;
    // With a 100 ms interval, 600 one-byte pieces fill about a minute, while the announced length
    // is 600000, so the body never completes.
    const int bytes = qMax(1, kTrickleMs / qMax(1, intervalMs));
    r.headers = {{"Content-Type", contentType},
                 {"Content-Length", QByteArray::number(qint64(bytes) * 1000)}};
    r.sendLength = false;
    for (int i = 0; i < bytes; ++i)
        r.pieces.append({QByteArray(1, 'x'), intervalMs});
    r.end = End::Hang;
    return r;
}

FakeProviderServer::Reply FakeProviderServer::Reply::endless(const QByteArray &contentType)
{
    Reply r;
    r.headers = {{"Content-Type", contentType}, {"Transfer-Encoding", "chunked"}};
    r.sendLength = false;
    // No pieces: answer gives this reply to a sender thread instead of a PieceWriter.
    r.end = End::Endless;
    return r;
}

FakeProviderServer::FakeProviderServer(QObject *parent)
    : QObject(parent), m_endless(std::make_unique<EndlessSenders>())
{
    connect(&m_server, &QTcpServer::newConnection, this, &FakeProviderServer::onNewConnection);
    // Port 0 lets the system pick a free port; a server that cannot listen stops the test run.
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        qFatal("FakeProviderServer: cannot listen on 127.0.0.1");
}

FakeProviderServer::~FakeProviderServer() = default;

qint64 FakeProviderServer::endlessBytesSent() const
{
    return m_endless->bytesSent;
}

int FakeProviderServer::endlessRepliesSending() const
{
    return m_endless->sending;
}

quint16 FakeProviderServer::port() const
{
    return m_server.serverPort();
}

QString FakeProviderServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

QUrl FakeProviderServer::url(const QString &path) const
{
    return QUrl(baseUrl() + path);
}

void FakeProviderServer::on(const QByteArray &method, const QByteArray &path, const Reply &reply)
{
    // The same reply is copied out for every matching request.
    on(method, path, [reply](const Request &) { return reply; });
}

void FakeProviderServer::on(const QByteArray &method, const QByteArray &path, Handler handler)
{
    m_routes.insert(routeKey(method, path), std::move(handler));
}

QList<FakeProviderServer::Request> FakeProviderServer::requestsTo(const QByteArray &path) const
{
    QList<Request> out;
    for (const Request &r : m_requests)
        if (r.path == path)
            out.append(r);
    return out;
}

bool FakeProviderServer::waitForRequests(int count, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // Events are processed here so the server's sockets, on this thread, keep being served; every
    // request counts, whatever its path.
    while (m_requests.size() < count && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return m_requests.size() >= count;
}

void FakeProviderServer::onNewConnection()
{
    // Takes every pending connection; parenting to the server frees any socket left open when the
    // server goes.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        m_buffers.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            // deleteLater because the socket is still emitting this signal.
            socket->deleteLater();
        });
    }
}

void FakeProviderServer::onReadyRead(QTcpSocket *socket)
{
    // The buffer outlives each read, so a request split over several reads is put together here.
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    for (;;) {
        // The loop answers each complete request in the buffer, so two requests arriving in one
        // read both get replies.
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        Request request;
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        // The query is cut from the path but kept in target: "/v1/x?a=1" gives path "/v1/x".
        request.path = request.target.left(
            request.target.indexOf('?') < 0 ? request.target.size() : request.target.indexOf('?'));
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            // Lines without a name before a colon are skipped.
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
                length = value.toLongLong();
        }
        // Waits for the whole body; a request with no Content-Length has an empty body.
        if (buffer.size() < headerEnd + 4 + length)
            return;
        request.body = buffer.mid(headerEnd + 4, length);
        buffer.remove(0, headerEnd + 4 + length);
        m_requests.append(request);
        emit requestReceived(request);
        answer(socket, request);
    }
}

void FakeProviderServer::answer(QTcpSocket *socket, const Request &request)
{
    const auto route = m_routes.constFind(routeKey(request.method, request.path));
    const Reply reply = route != m_routes.constEnd()
                            ? (*route)(request)
                            : Reply::json(R"({"error":{"message":"no route"}})", 404);
    if (reply.silent)
        return;

    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    for (const auto &h : reply.headers)
        head += h.first + ": " + h.second + "\r\n";
    // The length is the sum of every piece's bytes.
    if (reply.sendLength) {
        qsizetype total = 0;
        for (const Piece &p : reply.pieces)
            total += p.bytes.size();
        head += "Content-Length: " + QByteArray::number(total) + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    socket->write(head);
    socket->flush();

    if (reply.end == Reply::End::Endless) {
        // The duplicate keeps the connection open until its sender is done, whatever becomes of
        // the socket here.
        const int fd = ::dup(int(socket->socketDescriptor()));
        // A head still waiting in the socket's buffer would interleave with the thread's direct
        // writes.
        if (fd < 0 || socket->bytesToWrite() > 0)
            qFatal("FakeProviderServer: cannot start an endless reply");
        m_endless->start(fd);
        return;
    }

    // Pieces go out one after another, each after its delay; the writer dies with the socket.
    auto *writer = new PieceWriter(socket, reply.pieces, reply.end);
    // replyWritten fires when the writer dies: after its last piece, or with its socket.
    connect(writer, &QObject::destroyed, this, &FakeProviderServer::replyWritten);
    writer->next();
}

void pointServicesAt(const FakeProviderServer &server)
{
    // All five hosts get the same base; every other setting is kept from the current config.
    ServiceConfig config = ServiceConfig::current();
    const QString base = server.baseUrl();
    config.openAIHost = base;
    config.openRouterHost = base;
    config.anthropicHost = base;
    config.togetherHost = base;
    config.falQueueHost = base;
    ServiceConfig::setCurrent(config);
}

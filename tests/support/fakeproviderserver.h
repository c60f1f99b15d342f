#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QTcpServer>
#include <QUrl>

#include <functional>
#include <memory>

class QTcpSocket;

// A scriptable HTTP/1.1 server on 127.0.0.1 that stands in for every provider in tests.
// Each request is recorded; the answer comes from the route registered for its method and path
// (the path without the query), else 404.
class FakeProviderServer : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QByteArray method;
        QByteArray target;                            // path with query
        QByteArray path;                              // path alone
        QList<QPair<QByteArray, QByteArray>> headers; // in the order received
        QByteArray body;

        // The first header of that name (case-insensitive), or an empty array.
        QByteArray header(const QByteArray &name) const;
    };

    // One piece of the answer, written after `delayMs`.
    struct Piece
    {
        QByteArray bytes;
        int delayMs = 0;
    };

    struct Reply
    {
        enum class End
        {
            Close,   // all pieces sent, then the connection closes
            Hang,    // nothing more is sent and the connection stays open (silence)
            Drop,    // the connection is cut after the pieces, before the declared length
            Endless, // a chunked body that never ends (see endless())
        };

        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers;
        QList<Piece> pieces;
        End end = End::Close;
        // Whether a Content-Length header is sent (not for streams, which end with the connection).
        bool sendLength = true;
        // Answering nothing at all, not even a status line.
        bool silent = false;

        static Reply json(const QByteArray &body, int status = 200);
        static Reply text(const QByteArray &body, int status = 200,
                          const QByteArray &contentType = "text/plain");
        // An empty `contentType` sends no Content-Type header at all.
        static Reply bytes(const QByteArray &body, const QByteArray &contentType, int status = 200);
        // A success labelled as gzip-compressed whose body does not decompress.
        static Reply undecodable(const QByteArray &contentType);
        // Server-Sent Events: each element is written as its own piece, exactly as given (include
        // the "data: " prefix and the blank lines); `delayMs` between pieces.
        static Reply sse(const QList<QByteArray> &pieces, int delayMs = 0);
        // Splits `stream` into pieces of `pieceSize` bytes (cutting lines and characters apart).
        static Reply sseInPieces(const QByteArray &stream, int pieceSize, int delayMs = 0);
        static Reply silence();
        // Headers and part of a body with a longer declared length, then the connection is cut.
        static Reply drop(const QByteArray &partialBody = {}, int status = 200);
        // A 200 whose chunked body never ends, written from a thread of its own without pause,
        // as fast as the connection takes it, until the client closes the connection (or a
        // minute has passed, or the server goes).
        static Reply endless(const QByteArray &contentType);
        // A 200 declaring a body far longer than it sends: one byte every `intervalMs`, for about
        // a minute, then silence on the open connection. It never completes, yet never falls
        // silent for longer than the interval while it trickles.
        static Reply trickle(const QByteArray &contentType, int intervalMs = 100);
    };

    using Handler = std::function<Reply(const Request &)>;

    explicit FakeProviderServer(QObject *parent = nullptr);
    ~FakeProviderServer() override;

    // "http://127.0.0.1:<port>"
    QString baseUrl() const;
    QUrl url(const QString &path) const;
    quint16 port() const;

    void on(const QByteArray &method, const QByteArray &path, const Reply &reply);
    void on(const QByteArray &method, const QByteArray &path, Handler handler);

    const QList<Request> &requests() const { return m_requests; }
    QList<Request> requestsTo(const QByteArray &path) const;
    void clearRequests() { m_requests.clear(); }

    // Connections the server holds open now (a client that closed or aborted has none).
    int openConnections() const { return int(m_buffers.size()); }

    // Body bytes the endless replies have handed to the connection so far, and how many of them
    // are still sending (a client that aborts ends its reply).
    qint64 endlessBytesSent() const;
    int endlessRepliesSending() const;

    // Spins the event loop until `count` requests arrived or `timeoutMs` passed.
    bool waitForRequests(int count, int timeoutMs = 5000);

signals:
    void requestReceived(const FakeProviderServer::Request &request);
    // A reply's last piece was written (or its connection went away first).
    void replyWritten();

private:
    struct Connection;
    struct EndlessSenders;
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const Request &request);

    QTcpServer m_server;
    QHash<QByteArray, Handler> m_routes;
    QList<Request> m_requests;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    std::unique_ptr<EndlessSenders> m_endless;
};

// Points every service host of the app's configuration at `server` (keeping the other settings).
void pointServicesAt(const FakeProviderServer &server);

#pragma once

#include <QCache>
#include <QImage>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QNetworkReply;

// Loads remote images for the Markdown view, one loader per process. Only http and https are
// fetched (nothing is read from local files); a download is capped in size and decoded off the GUI
// thread at the size it is shown (see decodeForShowing()), a few at a time; simultaneous requests
// for one address share one download; results, good and bad, are kept in memory so a re-rendered
// reply does not fetch again. The cache is the only holder of a decoded image: the documents that
// show it look it up when they draw (see MarkdownTextDocument), so its budget bounds what images
// take however many a reply holds or how many views show them.
class ImageLoader : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 kMaxBytes = 10 * 1024 * 1024;
    static constexpr qint64 kMaxPixels = 25'000'000;
    // A download is given up when nothing arrives for kTimeoutMs, and in any case kDeadlineMs
    // after its request went out: a host that trickles a byte now and then would otherwise hold
    // one of the few connections the network manager opens to it for good.
    static constexpr int kTimeoutMs = 30000;
    static constexpr int kDeadlineMs = 60000;
    // How much of a body Qt may hold before it is read.
    static constexpr qint64 kReadBufferBytes = 1024 * 1024;
    // The most pixels an image is held with once decoded (16 MB); a taller one is held at a lower
    // resolution, shown at the same size.
    static constexpr qint64 kMaxShownPixels = 4'000'000;
    // Decodes running at once: an image in a format that cannot be read scaled is read at full
    // size first.
    static constexpr int kDecodesAtOnce = 2;
    // What decoded images may hold in all.
    static constexpr qint64 kCacheBytes = 160 * 1024 * 1024;

    // The process-wide loader, created on first use and owned by the application object.
    static ImageLoader *shared();

    // Whether an address may be fetched at all: absolute http or https with a host.
    static bool isLoadable(const QUrl &url);

    // The decoded image, when it has been loaded before. Its device pixel ratio makes its size in
    // device-independent pixels the size it is shown at (at most markdown::kMaxImageWidth wide).
    QPixmap cached(const QUrl &url) const;
    bool hasFailed(const QUrl &url) const;
    bool isLoading(const QUrl &url) const;

    // Starts loading unless the image is cached, failed before, already loading or not loadable.
    // The outcome is announced by `finished`.
    void request(const QUrl &url);

    // Forgets cached images and failures (tests).
    void clear();
    // The limits of the downloads started from now on (tests shorten them).
    void setTimeouts(int idleMs, int deadlineMs);

    // Aborts `reply` unless it has finished within `deadlineMs` from now; pastDeadline() then
    // answers true for it.
    static void armDeadline(QNetworkReply *reply, int deadlineMs);
    static bool pastDeadline(const QNetworkReply *reply);

    // The caps above, for every download of an image in the app (the image studio's too).
    // Collects the body of `reply` into the returned buffer through a read buffer of
    // kReadBufferBytes, and aborts the reply once it declares or delivers more than kMaxBytes,
    // however fast it is sent; the buffer then stays empty.
    static std::shared_ptr<QByteArray> collectCappedBody(QNetworkReply *reply);
    // Decodes `bytes` on a worker thread, refusing images of more than kMaxPixels, and hands the
    // image (null when it is none or too large) to `done` on `context`'s thread; nothing is called
    // once `context` is gone.
    static void decodeCapped(QObject *context, const QByteArray &bytes,
                             std::function<void(const QImage &)> done);
    // Decodes `bytes` for showing at most `maxWidth` device-independent pixels wide on a screen of
    // `pixelRatio`: scaled while it is read where the format allows, never larger than it is
    // drawn, nor than kMaxShownPixels; the image's device pixel ratio is set so that its
    // device-independent size is the size it is shown at. Null when it is none or has more than
    // kMaxPixels. Any thread.
    static QImage decodeForShowing(const QByteArray &bytes, int maxWidth, qreal pixelRatio);

signals:
    // The image at `url` is now cached (`ok`) or has failed to load.
    void finished(const QUrl &url, bool ok);

private:
    explicit ImageLoader(QObject *parent);
    void onReplyFinished(QNetworkReply *reply, QByteArray &body);
    void armLimits(QNetworkReply *reply) const;
    void decode(const QUrl &url, const QByteArray &bytes);
    void startDecodes();
    void complete(const QUrl &url, QImage image);

    QNetworkAccessManager m_network;
    // Costs in kilobytes.
    QCache<QUrl, QPixmap> m_images;
    QList<std::pair<QUrl, QByteArray>> m_toDecode;
    int m_decoding = 0;
    QSet<QUrl> m_failed;
    QSet<QUrl> m_loading;
    int m_idleMs = kTimeoutMs;
    int m_deadlineMs = kDeadlineMs;
};

#include "imageloader.h"

#include "markdownrenderer.h"
#include "platform/background.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImageReader>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <cmath>
#include <memory>

namespace {
// Failures remembered before the list starts over.
constexpr int kMaxRememberedFailures = 512;
const char *const kPastDeadlineProperty = "orvellaPastDeadline";

bool tooLarge(const QSize &size)
{
    return qint64(size.width()) * size.height() > ImageLoader::kMaxPixels;
}

// Reads an image of at most kMaxPixels (refused before any pixel is allocated when its header
// tells its size) at the size `heldSize` gives for its own: scaled while it is read where the
// format can (JPEG never makes the full-size image then), afterwards otherwise. `natural` receives
// its own size.
QImage readCapped(const QByteArray &bytes, const std::function<QSize(const QSize &)> &heldSize,
                  QSize *natural)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.size();
    const bool told = size.isValid() && !size.isEmpty();
    if (told && tooLarge(size))
        return {};
    if (told && heldSize(size) != size)
        reader.setScaledSize(heldSize(size));
    QImage image = reader.read();
    if (image.isNull())
        return {};
    *natural = told ? size : image.size();
    if (tooLarge(*natural))
        return {};
    if (image.size() != heldSize(*natural))
        image = image.scaled(heldSize(*natural), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

QImage decodeImage(const QByteArray &bytes)
{
    QSize natural;
    return readCapped(
        bytes, [](const QSize &size) { return size; }, &natural);
}

qsizetype kilobytesOf(const QPixmap &pixmap)
{
    return qMax<qsizetype>(1,
                           qsizetype(pixmap.width()) * pixmap.height() * pixmap.depth() / 8 / 1024);
}
} // namespace

ImageLoader *ImageLoader::shared()
{
    static QPointer<ImageLoader> instance;
    if (!instance)
        instance = new ImageLoader(QCoreApplication::instance());
    return instance;
}

ImageLoader::ImageLoader(QObject *parent) : QObject(parent), m_images(kCacheBytes / 1024) {}

bool ImageLoader::isLoadable(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

QPixmap ImageLoader::cached(const QUrl &url) const
{
    const QPixmap *image = m_images.object(url);
    return image ? *image : QPixmap();
}

bool ImageLoader::hasFailed(const QUrl &url) const
{
    return m_failed.contains(url);
}

bool ImageLoader::isLoading(const QUrl &url) const
{
    return m_loading.contains(url);
}

void ImageLoader::clear()
{
    m_images.clear();
    m_failed.clear();
}

void ImageLoader::setTimeouts(int idleMs, int deadlineMs)
{
    m_idleMs = idleMs;
    m_deadlineMs = deadlineMs;
}

void ImageLoader::armDeadline(QNetworkReply *reply, int deadlineMs)
{
    // Owned by the reply: it goes with it, and it cannot fire once the reply has finished.
    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, [reply] {
        reply->setProperty(kPastDeadlineProperty, true);
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, timer, &QTimer::stop);
    timer->start(deadlineMs);
}

bool ImageLoader::pastDeadline(const QNetworkReply *reply)
{
    return reply->property(kPastDeadlineProperty).toBool();
}

void ImageLoader::armLimits(QNetworkReply *reply) const
{
    // Both limits count from when the request goes out: until then it waits for one of the few
    // connections the manager opens to its host, and a wait behind slow images is not this one's
    // slowness. The images holding the connections meanwhile are bound by their own limits.
    auto *idle = new QTimer(reply);
    idle->setSingleShot(true);
    idle->setInterval(m_idleMs);
    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    deadline->setInterval(m_deadlineMs);
    connect(idle, &QTimer::timeout, reply, &QNetworkReply::abort);
    connect(deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
    auto started = std::make_shared<bool>(false);
    const auto goingOut = [idle, deadline, started] {
        if (*started)
            return;
        *started = true;
        idle->start();
        deadline->start();
    };
    connect(reply, &QNetworkReply::socketStartedConnecting, deadline, goingOut);
    connect(reply, &QNetworkReply::requestSent, deadline, goingOut);
    const auto progress = [idle, started] {
        if (*started)
            idle->start();
    };
    connect(reply, &QNetworkReply::metaDataChanged, idle, progress);
    connect(reply, &QNetworkReply::readyRead, idle, progress);
    connect(reply, &QNetworkReply::finished, idle, [idle, deadline] {
        idle->stop();
        deadline->stop();
    });
}

void ImageLoader::request(const QUrl &url)
{
    if (!isLoadable(url) || m_images.contains(url) || m_failed.contains(url) ||
        m_loading.contains(url))
        return;
    m_loading.insert(url);

    QNetworkRequest request(url);
    request.setMaximumRedirectsAllowed(5);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = m_network.get(request);
    armLimits(reply);
    const std::shared_ptr<QByteArray> body = collectCappedBody(reply);
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, body] { onReplyFinished(reply, *body); });
}

std::shared_ptr<QByteArray> ImageLoader::collectCappedBody(QNetworkReply *reply)
{
    // Qt holds no more than this of the body until it is read, and the transfer waits meanwhile:
    // a sender faster than the GUI thread reads can then neither fill memory past the cap nor keep
    // the network thread, which every download of the manager shares, busy with its reply alone.
    reply->setReadBufferSize(kReadBufferBytes);
    auto body = std::make_shared<QByteArray>();
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > kMaxBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::readyRead, reply, [reply, body] {
        if (!reply->isOpen())
            return;
        // Checked before reading, so the body never holds more than the cap.
        if (body->size() + reply->bytesAvailable() > kMaxBytes) {
            body->clear();
            reply->abort();
            return;
        }
        // Room for the whole cap at once: a body that grows step by step leaves the blocks it
        // outgrew behind in the heap, and the peak would be well above the cap. Pages not
        // written are never touched.
        if (body->capacity() < kMaxBytes)
            body->reserve(kMaxBytes);
        body->append(reply->readAll());
    });
    return body;
}

void ImageLoader::onReplyFinished(QNetworkReply *reply, QByteArray &body)
{
    reply->deleteLater();
    const QUrl url = reply->request().url();
    if (reply->error() != QNetworkReply::NoError) {
        complete(url, {});
        return;
    }
    body += reply->readAll();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status >= 300 || body.isEmpty() || body.size() > kMaxBytes) {
        complete(url, {});
        return;
    }
    decode(url, body);
}

void ImageLoader::decode(const QUrl &url, const QByteArray &bytes)
{
    m_toDecode.append({url, bytes});
    startDecodes();
}

void ImageLoader::startDecodes()
{
    // The highest ratio of the screens: an image stays sharp on any of them.
    const qreal pixelRatio = qApp ? qApp->devicePixelRatio() : 1.0;
    while (m_decoding < kDecodesAtOnce && !m_toDecode.isEmpty()) {
        std::pair<QUrl, QByteArray> next = m_toDecode.takeFirst();
        ++m_decoding;
        runInBackground(
            this,
            [bytes = std::move(next.second), pixelRatio] {
                return decodeForShowing(bytes, markdown::kMaxImageWidth, pixelRatio);
            },
            [this, url = std::move(next.first)](const QImage &image) {
                --m_decoding;
                complete(url, image);
                startDecodes();
            });
    }
}

QImage ImageLoader::decodeForShowing(const QByteArray &bytes, int maxWidth, qreal pixelRatio)
{
    // Shown no wider than maxWidth, held with as many pixels as that covers on the screen, and
    // no more than kMaxShownPixels.
    const auto heldSize = [maxWidth, pixelRatio](const QSize &size) {
        const qreal shownWidth = qMin<qreal>(size.width(), maxWidth);
        qreal scale = qMin<qreal>(1.0, shownWidth * qMax<qreal>(1.0, pixelRatio) / size.width());
        const qreal pixels = scale * scale * size.width() * size.height();
        if (pixels > kMaxShownPixels)
            scale *= std::sqrt(kMaxShownPixels / pixels);
        return QSize(qMax(1, qRound(size.width() * scale)), qMax(1, qRound(size.height() * scale)));
    };

    QSize natural;
    QImage image = readCapped(bytes, heldSize, &natural);
    if (image.isNull())
        return {};
    image.setDevicePixelRatio(image.width() / qMin<qreal>(natural.width(), maxWidth));
    return image;
}

void ImageLoader::decodeCapped(QObject *context, const QByteArray &bytes,
                               std::function<void(const QImage &)> done)
{
    runInBackground(
        context, [bytes] { return decodeImage(bytes); }, std::move(done));
}

void ImageLoader::complete(const QUrl &url, QImage image)
{
    m_loading.remove(url);
    bool ok = !image.isNull();
    if (ok) {
        // Made once, here: the documents draw this pixmap as it is, where an image would be
        // turned into a pixmap each time it is drawn.
        auto *pixmap = new QPixmap(QPixmap::fromImage(std::move(image)));
        ok = !pixmap->isNull() && m_images.insert(url, pixmap, kilobytesOf(*pixmap));
    }
    if (!ok) {
        if (m_failed.size() >= kMaxRememberedFailures)
            m_failed.clear();
        m_failed.insert(url);
    }
    emit finished(url, ok);
}

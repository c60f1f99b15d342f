/*
 * Builds encoded test images, a PNG whose header lies about its size, and a scripted fal queue on
 * a FakeProviderServer. pngClaiming starts from a real one-pixel PNG made by image(), overwrites
 * the width and height in its header chunk, and recomputes that chunk's CRC so the header stays
 * well-formed. serveFalJob registers three routes (submit, status and result) on paths derived
 * from the app id and request id. Its status handler shares a poll counter with the FalJob it
 * returns.
 */
#include "imagefixtures.h"

#include <QBuffer>
#include <QImage>
#include <QtEndian>

namespace imagefixtures {

QByteArray encoded(const QImage &picture, const char *format)
{
    // The bytes are whatever save() wrote into `bytes` through the buffer.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, format);
    return bytes;
}

QByteArray image(int width, int height, const QColor &color, const char *format)
{
    // Format_RGB32 stores no alpha, so the colour is drawn opaque whatever its alpha.
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(color);
    return encoded(picture, format);
}

QByteArray pngClaiming(quint32 width, quint32 height)
{
    QByteArray png = image(1, 1);
    // The header chunk follows the 8-byte signature: length, "IHDR", width, height, ..., CRC.
    constexpr int kType = 12;
    constexpr int kData = 16;
    constexpr int kDataLength = 13;
    qToBigEndian(width, png.data() + kData);
    qToBigEndian(height, png.data() + kData + 4);
    // CRC-32 computed bit by bit over the type and data bytes (12 to 28). `0u - (crc & 1u)` is all
    // ones when the low bit is set, which selects the polynomial without a branch.
    quint32 crc = 0xFFFFFFFFu;
    for (int i = kType; i < kData + kDataLength; ++i) {
        crc ^= quint8(png[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    qToBigEndian(crc ^ 0xFFFFFFFFu, png.data() + kData + kDataLength);
    return png;
}

FakeProviderServer::Reply falStatus(const QByteArray &status, const QByteArray &logs)
{
    // Status and logs are spliced in as raw text, so `logs` must already be valid JSON.
    QByteArray body = "{\"status\":\"" + status + "\"";
    if (status == "IN_QUEUE")
        body += ",\"queue_position\":0";
    if (!logs.isEmpty())
        body += ",\"logs\":" + logs;
    return FakeProviderServer::Reply::json(body + '}');
}

FalJob serveFalJob(FakeProviderServer &server, const QString &appId,
                   const QList<FakeProviderServer::Reply> &statuses,
                   const FakeProviderServer::Reply &result, const QByteArray &requestId)
{
    FalJob job;
    // The app is the first two segments of the id. For example, "o/a/v" gives submitPath "/o/a/v"
    // and resultPath "/o/a/requests/<id>".
    const QStringList segments = appId.split(QLatin1Char('/'));
    const QByteArray app = segments.mid(0, 2).join(QLatin1Char('/')).toUtf8();
    job.submitPath = '/' + appId.toUtf8();
    job.resultPath = '/' + app + "/requests/" + requestId;
    job.statusPath = job.resultPath + "/status";

    const QByteArray base = server.baseUrl().toUtf8();
    // Absolute addresses built from baseUrl() send the client back to this server. No route is
    // registered for cancel_url, so it answers 404.
    server.on("POST", job.submitPath,
              FakeProviderServer::Reply::json("{\"request_id\":\"" + requestId +
                                              "\",\"response_url\":\"" + base + job.resultPath +
                                              "\",\"status_url\":\"" + base + job.statusPath +
                                              "\",\"cancel_url\":\"" + base + job.resultPath +
                                              "/cancel\",\"queue_position\":0}"));
    // The lambda holds its own copy of the shared_ptr, so job.polls counts the polls. The index is
    // clamped to the last reply: with two statuses, polls 0, 1, 2 and 3 get replies 0, 1, 1 and 1.
    // With no statuses, value(-1) yields a default Reply.
    server.on("GET", job.statusPath,
              [statuses, polls = job.polls](const FakeProviderServer::Request &) {
                  const int index = qMin(*polls, int(statuses.size()) - 1);
                  ++*polls;
                  return statuses.value(index);
              });
    server.on("GET", job.resultPath, result);
    return job;
}

} // namespace imagefixtures

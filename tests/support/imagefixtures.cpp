#include "imagefixtures.h"

#include <QBuffer>
#include <QImage>

namespace imagefixtures {

QByteArray image(int width, int height, const QColor &color, const char *format)
{
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, format);
    return bytes;
}

FakeProviderServer::Reply falStatus(const QByteArray &status, const QByteArray &logs)
{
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
    const QStringList segments = appId.split(QLatin1Char('/'));
    const QByteArray app = segments.mid(0, 2).join(QLatin1Char('/')).toUtf8();
    job.submitPath = '/' + appId.toUtf8();
    job.resultPath = '/' + app + "/requests/" + requestId;
    job.statusPath = job.resultPath + "/status";

    const QByteArray base = server.baseUrl().toUtf8();
    server.on("POST", job.submitPath,
              FakeProviderServer::Reply::json("{\"request_id\":\"" + requestId +
                                              "\",\"response_url\":\"" + base + job.resultPath +
                                              "\",\"status_url\":\"" + base + job.statusPath +
                                              "\",\"cancel_url\":\"" + base + job.resultPath +
                                              "/cancel\",\"queue_position\":0}"));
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

#pragma once

#include "support/fakeproviderserver.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QString>

#include <memory>

// Images and a scripted fal queue for the image tests.
namespace imagefixtures {

// `picture` encoded in `format` ("PNG", "JPG", "BMP", ...).
QByteArray encoded(const QImage &picture, const char *format = "PNG");

// A small image of one colour, encoded in `format`.
QByteArray image(int width, int height, const QColor &color = Qt::red, const char *format = "PNG");

// A PNG of one pixel whose header claims `width` x `height` (a decompression bomb's header).
QByteArray pngClaiming(quint32 width, quint32 height);

// A status reply of the queue: {"status": status, ...}, with "logs" when given (JSON text).
FakeProviderServer::Reply falStatus(const QByteArray &status, const QByteArray &logs = {});

// A job served on a fake server the way the fal queue does it: the submission answers with the
// request id and the status and result addresses; each status poll takes the next of `statuses`
// (the last one repeats); the result address answers `result`.
struct FalJob
{
    QByteArray submitPath; // "/<appId>"
    QByteArray statusPath; // "/<owner>/<alias>/requests/<id>/status"
    QByteArray resultPath; // "/<owner>/<alias>/requests/<id>"
    std::shared_ptr<int> polls = std::make_shared<int>(0);
};

FalJob serveFalJob(FakeProviderServer &server, const QString &appId,
                   const QList<FakeProviderServer::Reply> &statuses,
                   const FakeProviderServer::Reply &result,
                   const QByteArray &requestId = "764cabcf-b745-4b3e-ae38-1200304cf45b");

} // namespace imagefixtures

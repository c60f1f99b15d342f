#include "pngsaving.h"

#include <QBuffer>
#include <QSaveFile>

namespace pngsaving {

QString pngPath(const QString &chosen)
{
    static const QString suffix = QStringLiteral(".png");
    return chosen.endsWith(suffix, Qt::CaseInsensitive) ? chosen : chosen + suffix;
}

Report write(const QImage &image, const QString &path)
{
    QByteArray png;
    QBuffer buffer(&png);
    if (image.isNull() || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG") ||
        png.isEmpty())
        return {Outcome::nothingToWrite, {}};

    // Unbuffered, so that a short write (a full disk) shows here: a buffered flush that writes
    // only part of the data does not count as failed, and the cut file would be committed.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return {Outcome::failed, file.errorString()};
    qint64 written = 0;
    while (written < png.size()) {
        const qint64 n = file.write(png.constData() + written, png.size() - written);
        if (n <= 0) {
            const QString reason = file.errorString();
            file.cancelWriting();
            return {Outcome::failed, reason};
        }
        written += n;
    }
    if (!file.commit())
        return {Outcome::failed, file.errorString()};
    return {Outcome::saved, {}};
}

} // namespace pngsaving

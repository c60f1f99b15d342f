#include "tempimages.h"

#include "util.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace tempimages {

namespace {

Error failure(const QString &reason)
{
    return Error{kErrorDomain,
                 1,
                 QStringLiteral("The generated image could not be stored: %1").arg(reason),
                 {}};
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

Result<QString> folder()
{
    // One folder per user, so users sharing the temporary folder never see each other's images.
    const QString path =
        QDir(QDir::tempPath()).filePath(QStringLiteral("orvella-images-%1").arg(::geteuid()));
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return Result<QString>::failure(failure(systemReason(errno)));

    // Whatever is there now must be our own real directory: a link or someone else's folder
    // planted at the expected name would hand them our images.
    struct stat info = {};
    if (::lstat(native.constData(), &info) != 0)
        return Result<QString>::failure(failure(systemReason(errno)));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return Result<QString>::failure(
            failure(QStringLiteral("%1 is not a private folder of this user.").arg(path)));
    if ((info.st_mode & 0777) != 0700 && ::chmod(native.constData(), 0700) != 0)
        return Result<QString>::failure(failure(systemReason(errno)));
    return Result<QString>::success(path);
}

Result<QString> writePng(const QByteArray &png)
{
    const Result<QString> dir = folder();
    if (!dir.isSuccess())
        return dir;

    // A fresh UUID practically never exists already; should it, take another rather than
    // overwrite.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const QString path = QDir(dir.value()).filePath(uuidString() + QStringLiteral(".png"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                       QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            if (file.error() == QFileDevice::OpenError && QFile::exists(path))
                continue;
            return Result<QString>::failure(failure(file.errorString()));
        }
        if (file.write(png) != png.size() || !file.flush()) {
            const QString reason = file.errorString();
            file.close();
            file.remove();
            return Result<QString>::failure(failure(reason));
        }
        file.close();
        return Result<QString>::success(path);
    }
    return Result<QString>::failure(failure(QStringLiteral("no unused file name was found.")));
}

} // namespace tempimages

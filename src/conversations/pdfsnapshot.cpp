#include "pdfsnapshot.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An unnamed file in the temporary folder; where the file system cannot make one, a named file
// removed at once.
int unnamedFile()
{
    const QByteArray folder = QFile::encodeName(QDir::tempPath());
    int fd = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    QByteArray name = folder + "/orvella-pdf-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0)
        ::unlink(name.constData());
    return fd;
}

bool copyAll(int from, int to)
{
    for (;;) {
        const ssize_t sent = ::sendfile(to, from, nullptr, 1 << 30);
        if (sent == 0)
            return true;
        if (sent < 0 && errno != EINTR)
            break;
    }
    // Some sources (pipes, some file systems) do not send; read them through a buffer.
    if (::lseek(from, 0, SEEK_SET) < 0 || ::ftruncate(to, 0) != 0 || ::lseek(to, 0, SEEK_SET) < 0)
        return false;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got == 0)
            return true;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(to, buffer + done, size_t(got - done));
            if (put < 0 && errno != EINTR)
                return false;
            done += std::max<ssize_t>(put, 0);
        }
    }
}

} // namespace

PdfSnapshot::Taken PdfSnapshot::take(const QString &path)
{
    const int source = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (source < 0)
        return {nullptr, QPdfDocument::Error::FileNotFound};
    struct stat info
    {
    };
    int copy = -1;
    bool copied = false;
    if (::fstat(source, &info) == 0 && S_ISREG(info.st_mode)) {
        copy = unnamedFile();
        // Below 3 it would stand where a child's standard channels go.
        if (copy >= 0 && copy < 3) {
            const int moved = ::fcntl(copy, F_DUPFD_CLOEXEC, 3);
            ::close(copy);
            copy = moved;
        }
        copied = copy >= 0 && copyAll(source, copy);
    }
    ::close(source);
    struct stat copyInfo
    {
    };
    if (!copied || ::fstat(copy, &copyInfo) != 0) {
        if (copy >= 0)
            ::close(copy);
        // A folder or a device is no PDF; a copy that failed leaves nothing to read.
        return {nullptr, S_ISREG(info.st_mode) ? QPdfDocument::Error::Unknown
                                               : QPdfDocument::Error::InvalidFileFormat};
    }
    return {std::shared_ptr<const PdfSnapshot>(new PdfSnapshot(copy, copyInfo.st_size)),
            QPdfDocument::Error::None};
}

PdfSnapshot::~PdfSnapshot()
{
    ::close(m_fd);
}

QString PdfSnapshot::path() const
{
    return QStringLiteral("/proc/self/fd/%1").arg(m_fd);
}

QString PdfSnapshot::inheritedPath() const
{
    return QStringLiteral("/dev/fd/%1").arg(m_fd);
}

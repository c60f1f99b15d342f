#include "pdfsnapshot.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// Moves `fd` to 3 or above, where no child's standard channel stands.
int aboveStandardChannels(int fd)
{
    if (fd < 0 || fd >= 3)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

// The folder of the file open at `fd`, as the file system has it now (links resolved); empty when
// it cannot be told.
QByteArray folderOf(int fd)
{
    char target[PATH_MAX];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t length = ::readlink(link.constData(), target, sizeof target);
    if (length <= 0 || size_t(length) >= sizeof target || target[0] != '/')
        return {};
    const QByteArray path(target, length);
    return path.left(std::max<qsizetype>(path.lastIndexOf('/'), 1));
}

// Whether `fd` is on a file system held in memory, where a copy takes as much of it.
bool inMemory(int fd)
{
    struct statfs info
    {
    };
    return ::fstatfs(fd, &info) == 0 && (info.f_type == TMPFS_MAGIC || info.f_type == RAMFS_MAGIC);
}

// An unnamed file in `folder`, which no other program can reach and which goes with its last
// descriptor; -1 where the folder cannot have one, or where it would be held in memory.
int unnamedFileIn(const QByteArray &folder)
{
    const int fd =
        aboveStandardChannels(::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd >= 0 && inMemory(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The same in the temporary folder; where its file system cannot make one, a named file removed
// at once (the folder is the app's own, mode 0700).
int unnamedTemporaryFile()
{
    const QByteArray folder = QFile::encodeName(QDir::tempPath());
    int fd = unnamedFileIn(folder);
    if (fd >= 0)
        return fd;
    QByteArray name = folder + "/orvella-pdf-XXXXXX";
    fd = aboveStandardChannels(::mkostemp(name.data(), O_CLOEXEC));
    if (fd < 0)
        return -1;
    ::unlink(name.constData());
    if (inMemory(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the file system of `fd` has room for `bytes` more and some to spare: a copy never
// fills it up for the other programs that write there, even for the moment before it fails.
bool hasRoomFor(int fd, qint64 bytes)
{
    constexpr qint64 kSpare = qint64(256) << 20;
    struct statfs info
    {
    };
    return ::fstatfs(fd, &info) == 0 &&
           qint64(info.f_bavail) >= (bytes + kSpare) / qint64(std::max<long>(info.f_bsize, 1));
}

bool copyAll(int from, int to, qint64 size)
{
    // A reflink shares the blocks until either file changes: no time, no space.
    if (::ioctl(to, FICLONE, from) == 0)
        return true;
    if (!hasRoomFor(to, size))
        return false;
    for (;;) {
        const ssize_t sent = ::sendfile(to, from, nullptr, 1 << 30);
        if (sent == 0)
            return true;
        if (sent < 0 && errno != EINTR)
            break;
    }
    // Some sources (some file systems) do not send; read them through a buffer. Out of space
    // fails here as well.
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

// A copy of `source`, `size` bytes long, in `copy` (taken over); -1, and `copy` closed, when it
// cannot be made.
int copied(int source, qint64 size, int copy)
{
    if (copy < 0)
        return -1;
    if (::lseek(source, 0, SEEK_SET) == 0 && copyAll(source, copy, size))
        return copy;
    ::close(copy);
    return -1;
}

} // namespace

PdfSnapshot::Taken PdfSnapshot::take(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info
    {
    };
    // Looked at before it is opened: opening a FIFO waits for a writer, and opening a device
    // does whatever that device does. A folder or a device is no PDF.
    if (::stat(name.constData(), &info) != 0)
        return {nullptr, QPdfDocument::Error::FileNotFound};
    if (!S_ISREG(info.st_mode))
        return {nullptr, QPdfDocument::Error::InvalidFileFormat};
    // Without waiting, should the path have become a FIFO since.
    const int source = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (source < 0)
        return {nullptr, QPdfDocument::Error::FileNotFound};
    if (::fstat(source, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(source);
        return {nullptr, QPdfDocument::Error::InvalidFileFormat};
    }
    // The copy goes on the file's own file system first: a reflink where it can share the
    // blocks, else space where the file already is, rather than in a temporary folder that may
    // be small or held in memory. A file that itself lives in memory, or that no copy can be made
    // of, is held open as it is: changed in place, it would change under the readers, but
    // replaced or deleted it still reads as chosen.
    const QByteArray folder = folderOf(source);
    int fd = folder.isEmpty() ? -1 : copied(source, info.st_size, unnamedFileIn(folder));
    if (fd < 0)
        fd = copied(source, info.st_size, unnamedTemporaryFile());
    if (fd < 0)
        fd = ::fcntl(source, F_DUPFD_CLOEXEC, 3);
    ::close(source);
    struct stat copyInfo
    {
    };
    if (fd < 0 || ::fstat(fd, &copyInfo) != 0) {
        if (fd >= 0)
            ::close(fd);
        return {nullptr, QPdfDocument::Error::Unknown};
    }
    return {std::shared_ptr<const PdfSnapshot>(new PdfSnapshot(fd, copyInfo.st_size)),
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

#pragma once

#include <QPdfDocument>
#include <QString>

#include <memory>

// The bytes of a chosen file as they were when it was chosen: a copy in an unnamed file, which no
// other program can reach and which goes with its last descriptor, also when the app is killed.
// The readers and the window all load this copy, so a file changed, replaced or deleted
// afterwards changes nothing the user sees or sends. The copy is made on the file's own file
// system (a reflink where it can be), else in the temporary folder; where neither can take it
// without holding it in memory, or has no room, the file itself is held open instead, which
// replacing or deleting it does not change either.
class PdfSnapshot final
{
public:
    struct Taken
    {
        std::shared_ptr<const PdfSnapshot> snapshot;
        QPdfDocument::Error error = QPdfDocument::Error::None;
    };

    // Copies the file at `path` (blocking: run it as a file job). Anything but a regular file is
    // refused before it is opened.
    static Taken take(const QString &path);

    ~PdfSnapshot();
    PdfSnapshot(const PdfSnapshot &) = delete;
    PdfSnapshot &operator=(const PdfSnapshot &) = delete;

    // The descriptor of the copy, or of the file itself (close-on-exec; a helper is handed it
    // explicitly).
    int descriptor() const { return m_fd; }
    qint64 size() const { return m_size; }
    // A path that opens the copy afresh, with a file position of its own, in this process.
    QString path() const;
    // The same for a child process that inherited the descriptor.
    QString inheritedPath() const;

private:
    PdfSnapshot(int fd, qint64 size) : m_fd(fd), m_size(size) {}

    int m_fd;
    qint64 m_size;
};

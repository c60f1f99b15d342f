#pragma once

#include "pdfsnapshot.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QList>
#include <QObject>
#include <QPdfDocument>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <vector>

#include <sys/types.h>

class QProcess;

// What the reader found in a PDF file: whether it loads, how many pages it has and its text.
struct PdfExtraction
{
    QString path;
    QPdfDocument::Error error = QPdfDocument::Error::None;
    // The reader program could not be started (error is Unknown); readerProgram names it.
    bool readerMissing = false;
    QString readerProgram;
    int pageCount = 0;
    QString text;
    // The bytes the text was read from, for the window to show.
    std::shared_ptr<const PdfSnapshot> snapshot;

    bool loaded() const { return error == QPdfDocument::Error::None; }
};

namespace pdftext {

// The texts of the pages in page order, one line break between the texts of two pages (so the
// last word of a page never runs into the first word of the next); a page without text adds
// nothing.
QString joinPages(const QStringList &pageTexts);

// The text of every page of `document`, joined as joinPages() does.
QString extractText(QPdfDocument &document);

// The console line for a file that could not be opened as a PDF.
QString loadFailureLine(const QString &path, QPdfDocument::Error error);
// The console line for a file that could not be read because the reader program is not there.
QString readerMissingLine(const QString &path, const QString &program);

// orvella-pdf-reader beside the application's own executable.
QString defaultReaderProgram();

// The address space a reader process may take. Reading a real document's text, or drawing one of
// its pages, stays far below it; a file whose pages would take more (a few kilobytes can unpack
// into gigabytes of page content) makes its reader fail an allocation and end, and counts as
// unreadable, within seconds instead of taking the machine's memory.
inline constexpr qint64 kReaderMemoryCeiling = qint64(2) << 30;

// Sets up a reader process between its fork and its exec (for QProcess::setChildProcessModifier):
// it is killed with the app that started it (`app`, that app's process id) and runs under the
// memory ceiling; `inheritedFd`, when not negative, is the one descriptor it inherits. Only
// async-signal-safe calls: the app may have other threads.
void setUpReaderProcess(pid_t app, int inheritedFd);

} // namespace pdftext

// Reads a PDF file in helper processes, several over page ranges when the machine has the cores,
// from one private copy of the file taken when reading starts. The PDF engine can hang for good
// on a hostile file and serialises everything behind one lock; out here it can only be stopped:
// a helper that, once it has spoken, says nothing for stallTimeout() (not even its heartbeat),
// spends pageTimeout() on starting and loading the file or on one page, crashes or cannot be
// started makes the file unreadable. Helpers end with the app however it ends. Everything runs on
// the owner's thread, driven by the processes' signals; nothing waits.
class PdfReaderSupervisor final : public QObject
{
    Q_OBJECT

public:
    explicit PdfReaderSupervisor(QObject *parent = nullptr);
    // Stops the helpers still running; nothing is reported.
    ~PdfReaderSupervisor() override;

    // The helper program (tests and benchmarks run from elsewhere).
    void setProgram(const QString &program) { m_program = program; }
    const QString &program() const { return m_program; }
    // How long a helper may go without writing anything, its heartbeat included, from its first
    // record on.
    void setStallTimeout(std::chrono::milliseconds timeout) { m_stallTimeout = timeout; }
    std::chrono::milliseconds stallTimeout() const { return m_stallTimeout; }
    // How long a helper may take over starting and loading the file, or over one page.
    void setPageTimeout(std::chrono::milliseconds timeout) { m_pageTimeout = timeout; }
    std::chrono::milliseconds pageTimeout() const { return m_pageTimeout; }

    // Starts reading `path`; finished() follows once, unless the reader is destroyed first.
    void start(const QString &path);
    bool isRunning() const;
    // The helpers still running (tests stop them from outside).
    QList<QProcess *> helpers() const;

    // How many helpers read a file of `bytes` bytes on a machine with `cores` cores.
    static int helperCount(qint64 bytes, int cores);

    // Sets `process` up as a helper, also one that draws pages: it ends with the app and
    // inherits the descriptor `fd` of the file's copy and nothing else, under the limits that
    // every helper runs under.
    static void setUpHelper(QProcess &process, int fd);
    // Ends a helper without waiting for it; `process` goes once it has.
    static void stopHelper(QProcess *process);

signals:
    // A helper reported something: the page count or a page's text.
    void progressed();
    void finished(const PdfExtraction &extraction);

private:
    struct Helper;

    void snapshotTaken();
    void startHelpers();
    void readOutput(Helper &helper);
    void helperFinished(Helper &helper);
    // Gives up on the file; `readerMissing` when the helper program could not be started.
    void fail(QPdfDocument::Error error, bool readerMissing = false);
    void askForMore(Helper &helper);
    void succeedIfComplete();
    void stopHelpers();
    void joined();

    QString m_program;
    std::chrono::milliseconds m_stallTimeout{5000};
    std::chrono::milliseconds m_pageTimeout{60000};

    QString m_path;
    bool m_running = false;
    QFutureWatcher<PdfSnapshot::Taken> m_snapshotWatcher;
    std::shared_ptr<const PdfSnapshot> m_snapshot;
    int m_pageCount = -1;
    // The first page not yet asked for, and the texts of the pages as they arrive.
    int m_nextRequest = 0;
    QStringList m_pageTexts;
    std::vector<std::unique_ptr<Helper>> m_helpers;
    // The helpers' shares joined into the document's text, off the GUI thread.
    QFutureWatcher<QString> m_join;
};

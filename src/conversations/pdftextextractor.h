#pragma once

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

class QProcess;

// What the reader found in a PDF file: whether it loads, how many pages it has and its text.
struct PdfExtraction
{
    QString path;
    QPdfDocument::Error error = QPdfDocument::Error::None;
    int pageCount = 0;
    QString text;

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

// The helper program that reads PDF files: orvella-pdf-reader beside the application's own
// executable unless set otherwise (tests and benchmarks run from elsewhere).
QString readerProgram();
void setReaderProgram(const QString &program);

// How long a helper may go without reporting anything before it is given up on.
std::chrono::milliseconds stallTimeout();
void setStallTimeout(std::chrono::milliseconds timeout);

} // namespace pdftext

// Reads a PDF file in helper processes, several over page ranges when the machine has the cores.
// The PDF engine can hang for good on a hostile file and serialises everything behind one lock;
// out here it can only be stopped: a helper that reports nothing for stallTimeout(), crashes or
// cannot be started makes the file unreadable. Everything runs on the owner's thread, driven by
// the processes' signals; nothing waits.
class PdfReader final : public QObject
{
    Q_OBJECT

public:
    explicit PdfReader(QObject *parent = nullptr);
    // Stops the helpers still running; nothing is reported.
    ~PdfReader() override;

    // Starts reading `path`; finished() follows once, unless the reader is destroyed first.
    void start(const QString &path);
    bool isRunning() const;
    // The helpers still running (tests stop them from outside).
    QList<QProcess *> helpers() const;

    // How many helpers read a file of `bytes` bytes on a machine with `cores` cores.
    static int helperCount(qint64 bytes, int cores);

signals:
    // A helper reported something: the page count or a page's text.
    void progressed();
    void finished(const PdfExtraction &extraction);

private:
    struct Helper;

    void readOutput(Helper &helper);
    void helperFinished(Helper &helper);
    void fail(QPdfDocument::Error error);
    void askForMore(Helper &helper);
    void succeedIfComplete();
    void stopHelpers();
    void joined();

    QString m_path;
    bool m_running = false;
    int m_pageCount = -1;
    // The first page not yet asked for, and the texts of the pages as they arrive.
    int m_nextRequest = 0;
    QStringList m_pageTexts;
    std::vector<std::unique_ptr<Helper>> m_helpers;
    // The helpers' shares joined into the document's text, off the GUI thread.
    QFutureWatcher<QString> m_join;
};

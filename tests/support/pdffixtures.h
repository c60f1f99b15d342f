#pragma once

#include "conversations/pdfopenpanel.h"

#include <QByteArray>
#include <QSemaphore>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <utility>

class QThread;

// PDF files for the PDF chat's tests, made on the spot.
namespace pdffixtures {

// One page per element, the element's lines drawn as text; an empty element is a page without
// text.
QByteArray textPdf(const QStringList &pages);
// A well-formed document whose page tree has no pages.
QByteArray pdfWithoutPages();
// A one-page document encrypted with the standard security handler and a user password, so it
// cannot be opened without one.
QByteArray protectedPdf(const QByteArray &userPassword = "secret");
// A one-page document whose page tree is `depth` levels of page-tree nodes, each the only kid
// of the one above, over the page. Past about a thousand levels the PDF engine's load never
// returns.
QByteArray deepPageTree(int depth = 1025);
// A document whose page tree names the same node `fanOut` times in each /Kids, `depth` levels
// deep: a few objects that claim fanOut^depth pages (ten million by default).
QByteArray pageCountBomb(int fanOut = 10, int depth = 7);
// A one-page document whose page draws `operators` short strings one at a time: valid, but slow
// for the PDF engine to read (300,000 take it seconds; the time grows faster than the count).
QByteArray slowPage(int operators);
// Writes a dense document of `pages` pages to `path`: about 3,000 words a page (120 lines of 25
// words) in turn in three fonts, as in a long report.
void writeDensePdf(const QString &path, int pages);
// The start of a PDF header followed by bytes that are no PDF at all.
QByteArray corruptPdf();

// Writes `bytes` to `path`; false when that fails.
bool writeFile(const QString &path, const QByteArray &bytes);

// Keeps the PDF engine busy on a thread of its own until release(), as a long document loading
// for another window does. QtPdf lets one thread at a time into the engine: this one loads a
// document whose bytes arrive only once released (or after `giveUpMs`), inside the engine.
class PdfEngineHold final
{
public:
    explicit PdfEngineHold(int giveUpMs = 30000);
    // Releases the engine and waits for the thread.
    ~PdfEngineHold();
    PdfEngineHold(const PdfEngineHold &) = delete;
    PdfEngineHold &operator=(const PdfEngineHold &) = delete;

    // Waits until the thread is inside the engine.
    bool waitUntilHeld(int timeoutMs = 10000);
    // The thread is inside the engine and has not been let go.
    bool isHeld() const { return m_entered && !m_left; }
    void release() { m_gate.release(); }

private:
    class Device;

    int m_giveUpMs;
    QSemaphore m_inside;
    QSemaphore m_gate;
    std::atomic<bool> m_entered = false;
    std::atomic<bool> m_left = false;
    std::unique_ptr<QThread> m_thread;
};

// A document of `pages` pages, each saying "Page <n> text", whose page tree gives its root
// `countEntry` as /Count ("" for none); past eight pages the pages hang from nodes of eight, each
// with its true /Count.
QByteArray pagesWithCount(int pages, const QByteArray &countEntry);
// A one-page document whose page content is `unpackedBytes` of text-drawing operators,
// Flate-compressed twice: a few kilobytes that unpack to as much as asked.
QByteArray flateTextBomb(qint64 unpackedBytes = qint64(1) << 30);

// Answers "Upload PDF" with a path, or with nothing (cancelled); counts the questions in `asked`.
class FakeOpenPanel final : public PdfOpenPanel
{
public:
    explicit FakeOpenPanel(QString path, int *asked = nullptr)
        : m_path(std::move(path)), m_asked(asked)
    {
    }
    void open(QWidget *, Chosen chosen) override
    {
        if (m_asked)
            ++*m_asked;
        chosen(m_path);
    }

private:
    QString m_path;
    int *m_asked;
};

// A one-page document whose page is about `bytes` of "q Q " (the graphics state saved and
// restored over and over, nothing drawn), Flate-compressed twice into some kilobytes. The PDF
// engine takes gigabytes and many seconds to draw the page of the default size.
QByteArray heavyPage(qint64 bytes = qint64(1) << 30);

// Whether process `pid` (a reader helper) still runs; a zombie has ended already.
bool processRunning(qint64 pid);
// The resident memory of process `pid` in bytes; 0 once it has ended.
qint64 residentBytesOf(qint64 pid);

} // namespace pdffixtures

// orvella-pdf-reader: loads one PDF file and writes the text of the pages asked for on its
// standard input to its standard output (see pdfreader/pdfreaderprotocol.h); with --render it
// draws them for the page view instead (renderpages.cpp). The PDF engine can hang or crash on a
// hostile file and holds one lock for the whole process; here it can do neither to the app, which
// stops the helper when it stops making progress.
#include "pdfreader/pdfreaderprotocol.h"
#include "pdfreader/renderpages.h"

#include <QCoreApplication>
#include <QFile>
#include <QPdfDocument>
#include <QPdfSelection>

#include <poppler-document.h>
#include <poppler-global.h>

#include <malloc.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace {

std::mutex g_outputLock;

void write(const QByteArray &bytes)
{
    const std::lock_guard lock(g_outputLock);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    // Each record leaves at once: the app counts it as progress.
    std::fflush(stdout);
}

// Says "alive" every `interval` from a thread of its own, so that the app can tell a page that
// takes long from a helper that no longer runs at all.
class Heartbeat
{
public:
    explicit Heartbeat(std::chrono::milliseconds interval)
        : m_thread([interval](std::stop_token stop) {
              std::mutex mutex;
              std::condition_variable_any wake;
              std::unique_lock lock(mutex);
              const QByteArray record = QByteArray(pdfreaderprotocol::kAlive) + '\n';
              for (;;) {
                  wake.wait_for(lock, stop, interval, [] { return false; });
                  if (stop.stop_requested())
                      return;
                  write(record);
              }
          })
    {
    }

private:
    std::jthread m_thread;
};

// Whether poppler, the library behind pdftotext, finds fewer pages in the file than `pageCount`.
// It refuses a page tree that claims more pages than the file has objects (a few objects named
// over and over can claim millions of pages, each of which the engine would walk to); a file it
// cannot open at all is left to the engine.
bool claimsMorePagesThanItHas(const QString &path, int pageCount)
{
    poppler::set_debug_error_function([](const std::string &, void *) {}, nullptr);
    const std::unique_ptr<poppler::document> document(
        poppler::document::load_from_file(path.toStdString()));
    if (!document || document->is_locked())
        return false;
    return document->pages() < pageCount;
}

} // namespace

int main(int argc, char *argv[])
{
    // The engine allocates and frees a page's worth of memory for every page; giving it back to
    // the system each time costs more than the text extraction itself.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_TOP_PAD, 64 << 20);
    mallopt(M_MMAP_THRESHOLD, 256 << 20);

    // The heartbeat starts first, before the application object, which can take a while to set
    // up on a busy machine.
    using namespace pdfreaderprotocol;
    int heartbeatMs = kDefaultHeartbeatMs;
    int first = 1;
    // The page view's helper draws pages instead of reading their text.
    const bool render = argc > 1 && std::strcmp(argv[1], kRenderOption) == 0;
    if (render)
        first = 2;
    if (argc == first + 3 && std::strcmp(argv[first], kHeartbeatOption) == 0) {
        heartbeatMs = std::atoi(argv[first + 1]);
        first += 2;
    }
    if (argc - first != 1 || heartbeatMs <= 0) {
        std::fputs("usage: orvella-pdf-reader [--render] [--heartbeat <ms>] <file>\n", stderr);
        return 2;
    }
    const Heartbeat heartbeat{std::chrono::milliseconds(heartbeatMs)};

    QCoreApplication app(argc, argv);
    const QString path = QFile::decodeName(argv[first]);

    QPdfDocument document;
    QPdfDocument::Error error = document.load(path);
    const int count = document.pageCount();
    if (error == QPdfDocument::Error::None && claimsMorePagesThanItHas(path, count))
        error = QPdfDocument::Error::InvalidFileFormat;
    if (error != QPdfDocument::Error::None) {
        write(QByteArray(kError) + ' ' + QByteArray::number(int(error)) + '\n');
        return 1;
    }
    write(QByteArray(kPages) + ' ' + QByteArray::number(count) + '\n');
    if (render)
        return renderPages(document, write);
    char line[64];
    while (std::fgets(line, sizeof line, stdin)) {
        int first = 0;
        int end = 0;
        char tail = 0;
        if (std::sscanf(line, "read %d %d%c", &first, &end, &tail) != 3 || tail != '\n' ||
            first < 0 || first > end || end > count) {
            std::fputs("orvella-pdf-reader: bad request\n", stderr);
            return 2;
        }
        for (int page = first; page < end; ++page)
            write(pageRecord(page, document.getAllText(page).text().toUtf8()));
        write(QByteArray(kDone) + '\n');
    }
    return 0;
}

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

#include <Error.h>
#include <GlobalParams.h>
#include <Object.h>
#include <PDFDoc.h>
#include <XRef.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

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

// Whether the page tree names its objects over and over. Every page and every node of a real
// document's tree is an object of its own, so a walk of the tree that reaches more of them than
// the file has objects has met some of them more than once: a few objects named ten times at each
// of seven levels make ten million pages, each of which the engine would walk to. The walk stops
// there, so it takes no longer than the file has objects. The tree's /Count plays no part: the
// engine reads files whose /Count is missing, zero or wrong. A file that poppler (the library
// behind pdftotext) cannot open is left to the engine.
bool pageTreeRepeatsItself(const QString &path)
{
    globalParams = std::make_unique<GlobalParams>();
    setErrorCallback([](ErrorCategory, Goffset, const char *) {});
    PDFDoc document(std::make_unique<GooString>(QFile::encodeName(path).toStdString()));
    if (!document.isOk())
        return false;
    XRef *xref = document.getXRef();
    const long long objects = xref->getNumObjects();
    const Object catalog = xref->getCatalog();
    if (!catalog.isDict())
        return false;
    const Object root = catalog.dictLookup("Pages");
    if (!root.isDict())
        return false;
    // The nodes from the root down to the one being walked, with their kids and the next kid to
    // walk; a kid that is one of them is a loop, which the engine skips too.
    struct Node
    {
        Object kids;
        Ref ref;
        int nextKid = 0;
    };
    const Object &rootRef = catalog.dictLookupNF("Pages");
    std::vector<Node> nodes;
    nodes.push_back(
        {root.dictLookup("Kids"), rootRef.isRef() ? rootRef.getRef() : Ref::INVALID(), 0});
    long long reached = 1;
    while (!nodes.empty()) {
        Node &node = nodes.back();
        if (!node.kids.isArray() || node.nextKid >= node.kids.arrayGetLength()) {
            nodes.pop_back();
            continue;
        }
        const int index = node.nextKid++;
        const Object &kids = node.kids;
        const Object &kidRef = kids.arrayGetNF(index);
        const Ref ref = kidRef.isRef() ? kidRef.getRef() : Ref::INVALID();
        if (ref != Ref::INVALID() &&
            std::any_of(nodes.begin(), nodes.end(), [ref](const Node &n) { return n.ref == ref; }))
            continue;
        const Object kid = kids.arrayGet(index);
        if (!kid.isDict())
            continue;
        if (++reached > objects)
            return true;
        Object grandKids = kid.dictLookup("Kids");
        if (grandKids.isArray())
            nodes.push_back({std::move(grandKids), ref, 0});
    }
    return false;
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
    if (error == QPdfDocument::Error::None && pageTreeRepeatsItself(path))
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

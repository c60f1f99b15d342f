// orvella-pdf-reader: loads one PDF file and writes the text of the pages asked for on its
// standard input to its standard output (see conversations/pdfreaderprotocol.h). The PDF engine can
// hang or crash on a hostile file and holds one lock for the whole process; here it can do neither
// to the app, which stops the helper when it stops making progress.
#include "conversations/pdfreaderprotocol.h"

#include <QCoreApplication>
#include <QPdfDocument>
#include <QPdfSelection>

#include <malloc.h>

#include <cstdio>

namespace {

void write(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    // Each record leaves at once: the app counts it as progress.
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    // The engine allocates and frees a page's worth of memory for every page; giving it back to
    // the system each time costs more than the text extraction itself.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_TOP_PAD, 64 << 20);
    mallopt(M_MMAP_THRESHOLD, 256 << 20);

    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2) {
        std::fputs("usage: orvella-pdf-reader <file>\n", stderr);
        return 2;
    }

    using namespace pdfreaderprotocol;
    QPdfDocument document;
    const QPdfDocument::Error error = document.load(args.at(1));
    if (error != QPdfDocument::Error::None) {
        write(QByteArray(kError) + ' ' + QByteArray::number(int(error)) + '\n');
        return 1;
    }
    const int count = document.pageCount();
    write(QByteArray(kPages) + ' ' + QByteArray::number(count) + '\n');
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

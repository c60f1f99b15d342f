/*
 * Answers render requests read line by line from standard input, each checked against the page
 * count and kMaxImageSide, with one image record per request: the page drawn to fit the box,
 * followed by its raw pixel rows. A malformed request ends the loop with exit code 2.
 */
#include "pdfreader/renderpages.h"

#include "pdfreader/pdfreaderprotocol.h"

#include <QImage>
#include <QPdfDocument>

#include <cstdio>
#include <optional>

namespace {

// Page `index` as large as fits `box` with its proportions kept; a null image when the page has
// no size or the engine draws nothing.
QImage draw(QPdfDocument &document, int index, QSize box)
{
    const QSizeF page = document.pagePointSize(index);
    // Written as a negation so that a NaN size also counts as no size.
    if (!(page.width() > 0 && page.height() > 0))
        return {};
    // A 612 x 792 page in an 800 x 800 box scales to 618.2 x 800, rounded to 618 x 800; a very
    // thin page still gets one pixel, and rounding never passes the box.
    const QSize size = page.scaled(QSizeF(box), Qt::KeepAspectRatio)
                           .toSize()
                           .expandedTo(QSize(1, 1))
                           .boundedTo(box);
    // The record promises premultiplied ARGB32, whatever format the engine draws in.
    return document.render(index, size).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QByteArray imageRecord(int index, const QImage &image)
{
    using namespace pdfreaderprotocol;
    QByteArray record = QByteArray(kImage) + ' ' + QByteArray::number(index) + ' ' +
                        QByteArray::number(image.width()) + ' ' +
                        QByteArray::number(image.height()) + '\n';
    // Four bytes a pixel; copying row by row leaves out any padding at each scan line's end. A
    // null image writes 0 x 0 and no pixels.
    const qsizetype row = qsizetype(image.width()) * 4;
    record.reserve(record.size() + row * image.height());
    for (int y = 0; y < image.height(); ++y)
        record.append(reinterpret_cast<const char *>(image.constScanLine(y)), row);
    return record;
}

struct Request
{
    int index = 0;
    QSize box;
};

// "render <index> <width> <height>\n" for a page of a document of `pageCount` pages.
std::optional<Request> parseRequest(const char *line, int pageCount)
{
    using namespace pdfreaderprotocol;
    Request request;
    int width = 0;
    int height = 0;
    char tail = 0;
    // The %c must be the newline, so trailing text or a line cut short by the 80-byte buffer is
    // refused.
    const bool parsed =
        std::sscanf(line, "render %d %d %d%c", &request.index, &width, &height, &tail) == 4 &&
        tail == '\n';
    request.box = QSize(width, height);
    const bool inRange = request.index >= 0 && request.index < pageCount && width >= 1 &&
                         height >= 1 && width <= kMaxImageSide && height <= kMaxImageSide;
    if (!parsed || !inRange)
        return std::nullopt;
    return request;
}

} // namespace

int renderPages(QPdfDocument &document, void (*write)(const QByteArray &))
{
    char line[80];
    while (std::fgets(line, sizeof line, stdin)) {
        const std::optional<Request> request = parseRequest(line, document.pageCount());
        if (!request) {
            std::fputs("orvella-pdf-reader: bad request\n", stderr);
            return 2;
        }
        write(imageRecord(request->index, draw(document, request->index, request->box)));
    }
    return 0;
}

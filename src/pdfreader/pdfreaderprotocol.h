#pragma once

#include <QByteArray>

// How the app and the PDF reader helper (orvella-pdf-reader [--heartbeat <ms>] <file>) talk. The
// helper writes on its standard output, one record after another:
//   "pages <count>\n"                 the file loaded; it has <count> pages
//   "page <index> <bytes>\n<text>"    the text of one page, <bytes> bytes of UTF-8
//   "done\n"                          every page of the oldest range asked for has been written
//   "error <code>\n"                  the file did not load (a QPdfDocument::Error value)
//   "alive\n"                         written every heartbeat interval, busy or not: a page that
//                                     takes long is being worked on, not stuck in a stopped process
// Once it has written the page count it reads requests on its standard input, one a line:
//   "read <first> <end>\n"            write the pages from <first> up to, but not including, <end>
// and it ends when its input does. The app hands out short ranges as the helpers ask for more,
// so that a helper that gets less of the machine reads fewer pages instead of holding the rest up.
namespace pdfreaderprotocol {

inline constexpr char kPages[] = "pages";
inline constexpr char kPage[] = "page";
inline constexpr char kDone[] = "done";
inline constexpr char kError[] = "error";
inline constexpr char kAlive[] = "alive";
inline constexpr char kRead[] = "read";
inline constexpr char kHeartbeatOption[] = "--heartbeat";
inline constexpr int kDefaultHeartbeatMs = 1000;

inline QByteArray pageRecord(int index, const QByteArray &utf8)
{
    return QByteArray(kPage) + ' ' + QByteArray::number(index) + ' ' +
           QByteArray::number(utf8.size()) + '\n' + utf8;
}

inline QByteArray readRequest(int first, int end)
{
    return QByteArray(kRead) + ' ' + QByteArray::number(first) + ' ' + QByteArray::number(end) +
           '\n';
}

// Started with --render before its other arguments, the helper draws pages for the page view
// instead: it writes "pages <count>\n" or "error <code>\n" as above, the heartbeat, and for each
// request on its standard input
//   "render <index> <width> <height>\n"   draw page <index> as large as fits <width> x <height>
// one record:
//   "image <index> <width> <height>\n<pixels>"  <width> * <height> pixels of 32-bit premultiplied
//                                               ARGB in the machine's byte order, row by row
//                                               (0 x 0 for a page that has no size)
inline constexpr char kRenderOption[] = "--render";
inline constexpr char kRender[] = "render";
inline constexpr char kImage[] = "image";
// The largest side of a drawn page, in pixels, either way.
inline constexpr int kMaxImageSide = 8192;

inline QByteArray renderRequest(int index, int width, int height)
{
    return QByteArray(kRender) + ' ' + QByteArray::number(index) + ' ' + QByteArray::number(width) +
           ' ' + QByteArray::number(height) + '\n';
}

} // namespace pdfreaderprotocol

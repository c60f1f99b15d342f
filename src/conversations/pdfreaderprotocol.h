#pragma once

#include <QByteArray>

// What the PDF reader helper (orvella-pdf-reader) writes on its standard output, one record after
// another:
//   "pages <count>\n"                 the file loaded; it has <count> pages
//   "page <index> <bytes>\n<text>"    the text of one page, <bytes> bytes of UTF-8
//   "done\n"                          every page of its share has been written
//   "error <code>\n"                  the file did not load (a QPdfDocument::Error value)
// A helper started as "orvella-pdf-reader <file> <part> <parts>" reads the pages from
// part * count / parts up to, but not including, (part + 1) * count / parts.
namespace pdfreaderprotocol {

inline constexpr char kPages[] = "pages";
inline constexpr char kPage[] = "page";
inline constexpr char kDone[] = "done";
inline constexpr char kError[] = "error";

// The first page of a part; the part after the last one gives the end.
inline int firstPageOfPart(int pageCount, int part, int parts)
{
    return int(qint64(pageCount) * part / parts);
}

inline QByteArray pageRecord(int index, const QByteArray &utf8)
{
    return QByteArray(kPage) + ' ' + QByteArray::number(index) + ' ' +
           QByteArray::number(utf8.size()) + '\n' + utf8;
}

} // namespace pdfreaderprotocol

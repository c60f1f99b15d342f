#pragma once

#include <QFuture>
#include <QPdfDocument>
#include <QString>

#include <functional>

// What a worker found in a PDF file: whether it loads, how many pages it has and its text.
struct PdfExtraction
{
    QString path;
    QPdfDocument::Error error = QPdfDocument::Error::None;
    int pageCount = 0;
    QString text;

    bool loaded() const { return error == QPdfDocument::Error::None; }
};

namespace pdftext {

// The text of every page of `document` in page order, one line break between the texts of two
// pages (so the last word of a page never runs into the first word of the next); a page without
// text adds nothing. `cancelled` is asked before each page; once it says yes the text so far is
// returned.
QString extractText(QPdfDocument &document, const std::function<bool()> &cancelled = {});

// Loads `path` with a document of its own and extracts its text on the global thread pool, so a
// long document never holds up the GUI thread. Cancelling the future stops the work at the next
// page.
QFuture<PdfExtraction> extractInBackground(const QString &path);

// The console line for a file that could not be opened as a PDF.
QString loadFailureLine(const QString &path, QPdfDocument::Error error);

} // namespace pdftext

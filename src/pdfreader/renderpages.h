#pragma once

#include <QByteArray>

class QPdfDocument;

// The page view's side of the PDF reader (orvella-pdf-reader --render): once `document` has
// loaded and its page count has been written, draws the pages asked for on standard input,
// writing each record through `write` (see pdfreaderprotocol.h). Returns the program's exit code.
int renderPages(QPdfDocument &document, void (*write)(const QByteArray &));

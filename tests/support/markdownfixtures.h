#pragma once

#include "markdown/markdownrenderer.h"

#include <QString>

class MarkdownContent;
class QBrush;
class QTextDocument;

// What the Markdown tests compare: the rendering of a text as lines of text, and the replies whose
// streamed rendering must match the rendering of the text given whole.
namespace markdownfixtures {

// The renderer's long-table sizes: a table this long is drawn in chunks of kChunkRows rows.
inline constexpr int kLongRows = markdown::Renderer::kLongTableRows;
inline constexpr int kChunkRows = markdown::Renderer::kTableChunkRows;

// A brush's colour as "#aarrggbb", empty for no brush.
QString colourOf(const QBrush &brush);

// Every visible block of a document with the formats that matter, one line each: what is
// compared when a streamed text must look the same as the text given whole.
QString dump(QTextDocument *document);
// The same over a content's finished pages and its open document.
QString dump(MarkdownContent &content);

// Replies whose pieces test where finished blocks end: every kind of block, blocks that change
// what they are when a later line arrives, and text that refers back.
extern const QString kStreamCorpus;

// Rows "| n | ... |" for n from `first`, each line after `indent`.
QString tableRows(int first, int count, const QString &indent = {});

// A long table, drawn in chunks, right after a paragraph, more than two chunks long, with a
// paragraph after it; with `more`, also one grown out of a paragraph that ends where a chunk
// does, and long tables in a list item and in a quote.
QString longTableCorpus(bool more);

// The text rendered whole in one go, with no finished and open parts.
QString wholeDump(const QString &text);

// Streams `text` in pieces of `pieceSize` characters (0: of 1 to 40, drawn at random),
// appended or given whole each time, settling now and then: after every piece the rendering
// must be the rendering of that text given whole.
void compareStreamedWithWhole(const QString &text, int pieceSize, bool appended);

} // namespace markdownfixtures

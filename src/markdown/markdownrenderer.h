#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QPixmap>
#include <QString>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextFormat>
#include <QTextLength>
#include <QUrl>

#include <functional>
#include <memory>

struct cmark_node;
struct cmark_iter;
class QPalette;
class QTextDocument;
class QTextTable;

// GitHub-flavoured Markdown (cmark-gfm with the autolink, strikethrough, tagfilter, tasklist and
// table extensions) rendered into a QTextDocument through QTextCursor. Raw HTML in the source is
// kept as literal text and never interpreted; nothing is loaded from files. List markers (bullets,
// numbers counted from the list's own start, task boxes) are text hanging in the margin, since
// the document's own lists always count from one.
namespace markdown {

struct NodeDeleter
{
    void operator()(cmark_node *node) const;
};
using NodePtr = std::unique_ptr<cmark_node, NodeDeleter>;

// Parses `text`; the result is a document node (never null).
NodePtr parse(const QString &text);

// The document's top-level blocks, in order.
QList<cmark_node *> topLevelBlocks(cmark_node *document);

// Properties the renderer puts on what it makes, so the document can be read back.
enum Property
{
    // Block: which Markdown element the block renders (a BlockKind).
    BlockKindProperty = QTextFormat::UserProperty + 1,
    // Block: the list marker at the start of the block's text ("•", "3.", "☐", ...).
    ListMarkerProperty,
    // Character: the address of an image whose alt text stands in the run until it loads.
    ImageSourceProperty,
    // Frame: a chunk of a long table that goes on in the table right after it.
    TableGoesOnProperty,
};

enum class BlockKind
{
    Paragraph = 1,
    Heading,
    CodeBlock,
    Html,
    ThematicBreak,
    ListMarker, // an item's marker on a line of its own (the item starts with a code block, ...)
    TableCell,
};

inline const QString kUncheckedBox = QStringLiteral("\u2610");
inline const QString kCheckedBox = QStringLiteral("\u2611");

// Widest an image is shown, in device-independent pixels; wider images are scaled down.
inline constexpr int kMaxImageWidth = 560;

struct Style
{
    QFont font;
    QFont codeFont;
    QColor mutedText;
    QColor link;
    QColor codeBackground;
    QColor tableBorder;
    // Space below paragraphs and other blocks, in pixels.
    qreal blockSpacing = 8;
    qreal quoteIndent = 16;
    int maxImageWidth = kMaxImageWidth;

    // Fonts and colours that suit a widget with this font and palette.
    static Style forPalette(const QFont &font, const QPalette &palette);
    bool operator==(const Style &) const = default;
};

// Where images come from while rendering: `image` gives a loaded image or a null one (the document
// holds no copy: it looks the image up when it draws it); `request` is told each address that is
// shown as alt text for now.
struct ImageSource
{
    std::function<QPixmap(const QUrl &)> image;
    std::function<void(const QUrl &)> request;
};

// A long table rendered in more than one go, a run of whole chunks at a time (see
// Renderer::kLongTableRows): the table `continued` (parsed again under its header and delimiter
// lines) takes up after rows shown before, without its header row and with the column widths
// those rows fixed; the table `goesOn` has more rows to come after its last.
struct TableSplit
{
    cmark_node *continued = nullptr;
    QList<QTextLength> widths;
    cmark_node *goesOn = nullptr;
};

// Renders top-level blocks one after the other at the end of a document.
class Renderer
{
public:
    // A table with more body rows than kLongTableRows is drawn as a stack of tables ("chunks")
    // of kTableChunkRows rows each (the last may have fewer), the header row on top of the
    // first, that read as one table: a document lays out a table whole after any change inside
    // it, so one long table would cost its whole length to lay out again for every row added
    // while it streams, where a chunk costs its own. The chunks share column widths fixed by the
    // header and the first kLongTableRows rows; shorter tables are sized to their text.
    static constexpr int kLongTableRows = 32;
    static constexpr int kTableChunkRows = 4;
    // (A streamed table's first chunks finish together once it is long: they then hold the rows
    // its widths come from.)
    static_assert(kLongTableRows % kTableChunkRows == 0);

    Renderer(QTextDocument *document, const Style &style, ImageSource images = {},
             TableSplit split = {});
    ~Renderer();

    // Renders from `position`, the start of an empty block inside the document, rather than at
    // its end: what follows that block stays after what is rendered.
    void startAt(int position);

    // Appends one top-level block node and everything in it.
    void append(cmark_node *block);

    // Whether the document ends in an unused empty block that the next block will fill.
    static bool endsInFreshBlock(const QTextDocument *document);

    // The image format for a loaded image: its device-independent size, scaled down to the
    // style's width.
    static QTextImageFormat imageFormat(const QUrl &url, const QPixmap &image, const Style &style);

    // Whether `after` renders as `before` does with `added` at the very end, in the format of the
    // text that ends it: the blocks match node for node, except that the last one's last text has
    // grown. (Tables and images never match: they are not text at the end.)
    static bool extendsAtEnd(const QList<cmark_node *> &before, const QList<cmark_node *> &after,
                             QString *added);

    // The column widths of a chunked table: shares of the width, from the length of the text in
    // its header and first chunk's cells (longer texts capped, short ones given some room).
    static QList<QTextLength> chunkedColumnWidths(cmark_node *table);

    // Text made safe for QTextCursor::insertText: line breaks stay inside the block, and the
    // characters the document reserves for its own structure are replaced.
    static QString sanitized(QString text);

private:
    struct Container;
    struct TableState;

    bool enter(cmark_node *node);
    void exit(cmark_node *node);
    void enterBlock(cmark_node *node);
    void exitBlock(cmark_node *node);
    bool enterInline(cmark_node *node);

    void startBlock(QTextBlockFormat format, BlockKind kind, const QTextCharFormat &charFormat);
    void startTextBlock(BlockKind kind, QTextBlockFormat format, const QTextCharFormat &charFormat);
    void flushMarkers(bool includeInnermost);
    void insertText(const QString &text, const QTextCharFormat &format);
    void insertImage(const QUrl &url, const QPixmap &image);
    QTextTable *beginTable(int rows, int columns, QTextTableFormat format);
    void endTable(QTextTable *table);
    void enterTable(cmark_node *node);
    void enterTableRow(cmark_node *node);
    void beginChunk(TableState &state, bool withHeader);
    bool enterTableCell(cmark_node *node);
    void renderCodeBlock(cmark_node *node);
    void renderLiteralBlock(BlockKind kind, const QString &literal);

    qreal leftIndent() const;
    bool inTightItem() const;
    QTextCharFormat blockCharFormat() const;
    const QTextCharFormat &currentFormat() const;

    QTextCursor m_cursor;
    bool m_fresh = false;
    Style m_style;
    ImageSource m_images;
    TableSplit m_split;
    QList<Container> m_containers;
    QList<QTextCharFormat> m_formats;
    QList<TableState> m_tables;
};

} // namespace markdown

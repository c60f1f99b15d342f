/*
 * Renders cmark-gfm parse trees into a QTextDocument through one QTextCursor. Renderer::append
 * walks one node, usually a top-level block, with a cmark iterator and calls enter or exit for
 * each event; enter sends the node to inline, table-cell or block handling. Three stacks hold the
 * state of the walk: open quotes, lists and items; open tables; and inline character formats. All
 * three are cleared at the start of each append. Lists and quotes become left margins and hanging
 * markers on ordinary blocks, and tables become QTextTables; a long table is split into stacked
 * chunks that share column widths. m_fresh records whether the cursor sits in an empty block the
 * renderer did not make, which the next block reuses instead of inserting one; extendsAtEnd
 * compares two parses to tell whether only the last literal grew.
 */
#include "markdownrenderer.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPalette>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextList>
#include <QTextTable>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <cstring>
#include <string_view>

namespace markdown {

namespace {

// Lets a std::unique_ptr free the cmark parser when parse returns.
struct ParserDeleter
{
    void operator()(cmark_parser *parser) const { cmark_parser_free(parser); }
};

// Lets a std::unique_ptr free each cmark iterator, including on the early returns in extendsAtEnd.
struct IterDeleter
{
    void operator()(cmark_iter *iter) const { cmark_iter_free(iter); }
};

// The extensions every parse uses, looked up once.
const QList<cmark_syntax_extension *> &extensions()
{
    // A function-local static, so the lookup runs once; a name that cmark does not find is
    // skipped, and parses then go on without that extension.
    static const QList<cmark_syntax_extension *> list = [] {
        // The core extensions must be registered before cmark_find_syntax_extension can find them
        // by name.
        cmark_gfm_core_extensions_ensure_registered();
        QList<cmark_syntax_extension *> found;
        for (const char *name : {"autolink", "strikethrough", "tagfilter", "tasklist", "table"}) {
            if (cmark_syntax_extension *extension = cmark_find_syntax_extension(name))
                found.append(extension);
        }
        return found;
    }();
    return list;
}

// Extension nodes such as tables, task items and strikethrough are told apart here by their type
// string.
bool isType(cmark_node *node, const char *name)
{
    return std::strcmp(cmark_node_get_type_string(node), name) == 0;
}

// Gives a null QString for nodes without a literal, such as paragraphs; callers treat it as empty.
QString literalOf(cmark_node *node)
{
    const char *literal = cmark_node_get_literal(node);
    return literal ? QString::fromUtf8(literal) : QString();
}

QString urlOf(cmark_node *node)
{
    const char *url = cmark_node_get_url(node);
    return url ? QString::fromUtf8(url) : QString();
}

// A literal block's text without the line break cmark keeps at its end.
QString blockLiteral(cmark_node *node)
{
    // cmark ends a code or HTML block's literal with a line break; only that one is dropped, so
    // "a\nb\n" becomes "a\nb".
    QString text = literalOf(node);
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

// Counts direct children only: the items of a list or the rows of a table, header included.
int childCount(cmark_node *node)
{
    int count = 0;
    for (cmark_node *child = cmark_node_first_child(node); child; child = cmark_node_next(child))
        ++count;
    return count;
}

// A font sized in points scales its point size; otherwise its pixel size is scaled and rounded, so
// 16 px at factor 1.6 gives 26 px.
void setFontSize(QTextCharFormat &format, const QFont &base, qreal factor)
{
    if (base.pointSizeF() > 0)
        format.setFontPointSize(base.pointSizeF() * factor);
    else
        format.setProperty(QTextFormat::FontPixelSize, qRound(base.pixelSize() * factor));
}

// Null is read as empty, so a missing title equals an empty one.
bool sameString(const char *a, const char *b)
{
    return (a ? a : "") == std::string_view(b ? b : "");
}

// Whether two nodes are of one kind and agree in all the renderer reads from them but literals.
bool sameNode(cmark_node *a, cmark_node *b)
{
    // Both the numeric type and the type string must agree, so extension nodes of different kinds
    // never match.
    if (cmark_node_get_type(a) != cmark_node_get_type(b) ||
        std::strcmp(cmark_node_get_type_string(a), cmark_node_get_type_string(b)) != 0)
        return false;
    switch (cmark_node_get_type(a)) {
    case CMARK_NODE_LIST:
        return cmark_node_get_list_type(a) == cmark_node_get_list_type(b) &&
               cmark_node_get_list_tight(a) == cmark_node_get_list_tight(b) &&
               cmark_node_get_list_start(a) == cmark_node_get_list_start(b) &&
               cmark_node_get_list_delim(a) == cmark_node_get_list_delim(b);
    case CMARK_NODE_ITEM:
        return cmark_gfm_extensions_get_tasklist_item_checked(a) ==
               cmark_gfm_extensions_get_tasklist_item_checked(b);
    case CMARK_NODE_HEADING:
        return cmark_node_get_heading_level(a) == cmark_node_get_heading_level(b);
    case CMARK_NODE_CODE_BLOCK:
        return sameString(cmark_node_get_fence_info(a), cmark_node_get_fence_info(b));
    case CMARK_NODE_LINK:
        return sameString(cmark_node_get_url(a), cmark_node_get_url(b)) &&
               sameString(cmark_node_get_title(a), cmark_node_get_title(b));
    // An image never matches, so a block that holds one is always rendered anew rather than
    // extended.
    case CMARK_NODE_IMAGE:
        return false;
    // Every other kind matches on its type alone, except those whose type string begins with
    // "table" (table, table_header, table_row, table_cell), which never match.
    default:
        // Tables and their parts are frames; nothing in them ends the document.
        return std::strncmp(cmark_node_get_type_string(a), "table", 5) != 0;
    }
}

// The text the renderer inserts for a node that carries a literal, and whether it has one.
bool renderedLiteral(cmark_node *node, QString *text)
{
    // Gives the same sanitized text that enterInline, renderCodeBlock and renderLiteralBlock
    // insert, so it can be compared with what the document holds. Breaks and containers give
    // false.
    switch (cmark_node_get_type(node)) {
    case CMARK_NODE_TEXT:
    case CMARK_NODE_HTML_INLINE:
    case CMARK_NODE_CODE:
        *text = Renderer::sanitized(literalOf(node));
        return true;
    case CMARK_NODE_CODE_BLOCK:
    case CMARK_NODE_HTML_BLOCK:
        *text = Renderer::sanitized(blockLiteral(node));
        return true;
    default:
        return false;
    }
}

// Indexed by bulletDepth modulo 3, so the fourth level of unordered nesting repeats the first.
const QString kBullets[] = {QStringLiteral("\u2022"), QStringLiteral("\u25E6"),
                            QStringLiteral("\u25AA")};

} // namespace

// cmark_node_free also frees the node's children, so a NodePtr owns a whole tree.
void NodeDeleter::operator()(cmark_node *node) const
{
    cmark_node_free(node);
}

// Each call builds a new parser with the extensions attached, feeds the whole text as UTF-8 in one
// go and returns the root of the finished tree.
NodePtr parse(const QString &text)
{
    std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(CMARK_OPT_DEFAULT));
    for (cmark_syntax_extension *extension : extensions())
        cmark_parser_attach_syntax_extension(parser.get(), extension);
    const QByteArray utf8 = text.toUtf8();
    cmark_parser_feed(parser.get(), utf8.constData(), size_t(utf8.size()));
    return NodePtr(cmark_parser_finish(parser.get()));
}

// The pointers remain owned by the document's tree and are only valid while it lives.
QList<cmark_node *> topLevelBlocks(cmark_node *document)
{
    QList<cmark_node *> blocks;
    for (cmark_node *child = cmark_node_first_child(document); child;
         child = cmark_node_next(child))
        blocks.append(child);
    return blocks;
}

// Body font and colours come from the caller; the code font is the system fixed font at 95% of the
// body size. Spacing follows the line height: with a height of 17, blockSpacing is qRound(8.5) = 9
// and quoteIndent is 17.
Style Style::forPalette(const QFont &font, const QPalette &palette)
{
    Style style;
    style.font = font;
    style.codeFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // A font with neither a point size nor a pixel size leaves the code font at its system size.
    if (font.pointSizeF() > 0)
        style.codeFont.setPointSizeF(font.pointSizeF() * 0.95);
    else if (font.pixelSize() > 0)
        style.codeFont.setPixelSize(qRound(font.pixelSize() * 0.95));
    const QColor text = palette.color(QPalette::Text);
    style.mutedText = palette.color(QPalette::PlaceholderText);
    style.link = palette.color(QPalette::Link);
    style.codeBackground = text;
    // Derived from the palette's text colour at low alpha, so the tint follows a light or a dark
    // palette.
    style.codeBackground.setAlphaF(0.07f);
    style.tableBorder = text;
    style.tableBorder.setAlphaF(0.25f);
    const QFontMetricsF metrics(font);
    style.blockSpacing = qRound(metrics.height() * 0.5);
    style.quoteIndent = qRound(metrics.height());
    return style;
}

// One entry per open block quote, list or item, outermost first; it lives only for one append.
struct Renderer::Container
{
    enum Kind
    {
        Quote,
        List,
        Item
    };
    explicit Container(Kind k) : kind(k) {}
    Kind kind;
    // List: how its items are marked and how far their content is indented.
    bool ordered = false;
    bool tight = true;
    int nextNumber = 1;
    QString delimiter;
    int bulletDepth = 0;
    qreal indent = 0;
    // Item: the marker still to be written in front of the item's first line.
    QString marker;
    bool markerPending = false;
};

struct Renderer::TableState
{
    // The table rows go into (the current chunk of a chunked table); null before a continued
    // table's first chunk.
    QTextTable *table = nullptr;
    // Row index within the current chunk, -1 until enterTableRow moves it onto the first row.
    int row = -1;
    int column = 0;
    bool headerRow = false;
    // One alignment byte per column as cmark gives it; enterTableCell centres on 'c', right-aligns
    // on 'r' and left-aligns on anything else.
    QList<uint8_t> alignments;
    // A chunked table: the format its chunks share, and its body rows not yet given a chunk.
    bool chunked = false;
    bool goesOn = false;
    int columns = 0;
    int rowsLeft = 0;
    QTextTableFormat format;
};

// The cursor starts at the document's end, so everything appended follows what the document
// already holds.
Renderer::Renderer(QTextDocument *document, const Style &style, ImageSource images,
                   TableSplit split)
    : m_cursor(document), m_style(style), m_images(std::move(images)), m_split(std::move(split))
{
    m_cursor.movePosition(QTextCursor::End);
    m_fresh = endsInFreshBlock(document);
}

Renderer::~Renderer() = default;

// Rendering resumes at `position`; freshness is tested as in endsInFreshBlock, but on the block at
// that position.
void Renderer::startAt(int position)
{
    m_cursor.setPosition(position);
    const QTextBlock block = m_cursor.block();
    m_fresh = block.length() <= 1 && !block.blockFormat().hasProperty(BlockKindProperty);
}

// A block is fresh when it holds only its end-of-block character (length 1) and carries no
// BlockKindProperty, as the single block of an empty document does.
bool Renderer::endsInFreshBlock(const QTextDocument *document)
{
    const QTextBlock last = document->lastBlock();
    return last.length() <= 1 && !last.blockFormat().hasProperty(BlockKindProperty);
}

// Returns true when `after` differs from `before` only by text added at the end of the last node
// entered, placing that text in `added`. For example, a paragraph "Hello wor" that becomes "Hello
// world" gives "ld", while a newly closed emphasis or a new block changes the tree and gives
// false.
bool Renderer::extendsAtEnd(const QList<cmark_node *> &before, const QList<cmark_node *> &after,
                            QString *added)
{
    // A different block count means a block began or ended.
    if (before.isEmpty() || before.size() != after.size())
        return false;
    // Node for node in document order, as the renderer visits them; a leaf has no exit.
    cmark_node *lastBefore = nullptr;
    cmark_node *lastAfter = nullptr;
    for (qsizetype i = 0; i < before.size(); ++i) {
        std::unique_ptr<cmark_iter, IterDeleter> a(cmark_iter_new(before[i]));
        std::unique_ptr<cmark_iter, IterDeleter> b(cmark_iter_new(after[i]));
        for (;;) {
            // Events must match one for one, so both trees have the same shape.
            const cmark_event_type event = cmark_iter_next(a.get());
            if (event != cmark_iter_next(b.get()))
                return false;
            if (event == CMARK_EVENT_DONE)
                break;
            if (event != CMARK_EVENT_ENTER)
                continue;
            cmark_node *nodeBefore = cmark_iter_get_node(a.get());
            cmark_node *nodeAfter = cmark_iter_get_node(b.get());
            if (!sameNode(nodeBefore, nodeAfter))
                return false;
            // Only the last node may differ in its literal.
            if (lastBefore &&
                !sameString(cmark_node_get_literal(lastBefore), cmark_node_get_literal(lastAfter)))
                return false;
            // Each node's literal is checked only once a later node is entered, so the final node
            // is the only one left unchecked.
            lastBefore = nodeBefore;
            lastAfter = nodeAfter;
        }
    }
    // The last node's text was the last thing inserted, so the new text goes right after it.
    QString textBefore;
    QString textAfter;
    // Both last nodes must carry rendered text and the old text must be a non-empty prefix of the
    // new one. The comparison runs on sanitized text, so a line break matches the line separator
    // the document holds.
    if (!renderedLiteral(lastBefore, &textBefore) || !renderedLiteral(lastAfter, &textAfter) ||
        textBefore.isEmpty() || !textAfter.startsWith(textBefore))
        return false;
    *added = textAfter.mid(textBefore.size());
    return true;
}

// Line breaks become line separators, so a literal never splits its QTextDocument block. The
// object replacement character, the frame markers and NUL become U+FFFD. CRLF is collapsed first,
// so "a\r\nb" becomes "a", one separator, then "b".
QString Renderer::sanitized(QString text)
{
    text.replace(QLatin1String("\r\n"), QStringLiteral("\n"));
    for (QChar &c : text) {
        switch (c.unicode()) {
        case '\n':
        case '\r':
        case QChar::ParagraphSeparator:
            c = QChar::LineSeparator;
            break;
        case QChar::ObjectReplacementCharacter:
        case 0xFDD0: // the document's frame markers
        case 0xFDD1:
        case 0:
            c = QChar::ReplacementCharacter;
            break;
        default:
            break;
        }
    }
    return text;
}

// Sizes are in device-independent pixels; anything wider than maxImageWidth keeps its aspect
// ratio. A 1200×600 pixmap at ratio 2 is 600×300, and with a maximum width of 400 it becomes
// 400×200.
QTextImageFormat Renderer::imageFormat(const QUrl &url, const QPixmap &image, const Style &style)
{
    QTextImageFormat format;
    format.setName(url.toString());
    qreal width = image.width() / image.devicePixelRatio();
    qreal height = image.height() / image.devicePixelRatio();
    if (width > style.maxImageWidth) {
        height = height * style.maxImageWidth / width;
        width = style.maxImageWidth;
    }
    format.setWidth(width);
    format.setHeight(height);
    return format;
}

// The stacks are cleared first, so nothing left open by an earlier call carries into this block.
void Renderer::append(cmark_node *block)
{
    m_containers.clear();
    m_tables.clear();
    m_formats.clear();
    std::unique_ptr<cmark_iter, IterDeleter> iter(cmark_iter_new(block));
    cmark_event_type event;
    while ((event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE) {
        cmark_node *node = cmark_iter_get_node(iter.get());
        if (event == CMARK_EVENT_ENTER) {
            // A node that handled its children itself is left without an exit event.
            if (!enter(node))
                cmark_iter_reset(iter.get(), node, CMARK_EVENT_EXIT);
        } else {
            exit(node);
        }
    }
}

// Returns false when the node's children are not to be visited (nor its exit).
bool Renderer::enter(cmark_node *node)
{
    // Inline nodes are recognised by the type mask. Table cells come before the general block path
    // because a cell may be skipped.
    if ((cmark_node_get_type(node) & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_INLINE)
        return enterInline(node);
    if (isType(node, "table_cell"))
        return enterTableCell(node);
    enterBlock(node);
    return true;
}

// Pushes a container for quotes, lists and items, starts a new QTextBlock for leaf blocks, and
// hands tables and unknown kinds to the code after the switch.
void Renderer::enterBlock(cmark_node *node)
{
    switch (cmark_node_get_type(node)) {
    case CMARK_NODE_DOCUMENT:
        return;
    case CMARK_NODE_BLOCK_QUOTE:
        m_containers.append(Container(Container::Quote));
        return;
    case CMARK_NODE_LIST: {
        Container list(Container::List);
        list.ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
        list.tight = cmark_node_get_list_tight(node) != 0;
        list.nextNumber = cmark_node_get_list_start(node);
        list.delimiter = cmark_node_get_list_delim(node) == CMARK_PAREN_DELIM ? QStringLiteral(")")
                                                                              : QStringLiteral(".");
        // Only unordered lists around this one advance the bullet, so a bullet list inside a
        // numbered list still uses the first bullet.
        for (const Container &outer : std::as_const(m_containers)) {
            if (outer.kind == Container::List && !outer.ordered)
                ++list.bulletDepth;
        }
        const QFontMetricsF metrics(m_style.font);
        // The widest marker is the last item's number, so a list starting at 8 with three items
        // measures "10."; bullet lists measure the checkbox. The indent is the larger of that
        // width plus two spaces and 1.4 line heights, rounded up.
        const QString widest =
            list.ordered
                ? QString::number(list.nextNumber + qMax(0, childCount(node) - 1)) + list.delimiter
                : kUncheckedBox;
        list.indent = qCeil(qMax(metrics.horizontalAdvance(widest) +
                                     metrics.horizontalAdvance(QLatin1Char(' ')) * 2,
                                 metrics.height() * 1.4));
        m_containers.append(list);
        return;
    }
    case CMARK_NODE_ITEM: {
        Container *list = nullptr;
        // Searches for the innermost enclosing list; it stays null for an item with no list around
        // it.
        for (auto it = m_containers.rbegin(); it != m_containers.rend() && !list; ++it) {
            if (it->kind == Container::List)
                list = &*it;
        }
        // The tasklist extension gives task items the type string "tasklist".
        const bool task = isType(node, "tasklist");
        const QString box =
            cmark_gfm_extensions_get_tasklist_item_checked(node) ? kCheckedBox : kUncheckedBox;
        Container item(Container::Item);
        if (list && list->ordered) {
            const QString number = QString::number(list->nextNumber++) + list->delimiter;
            // A task in a numbered list keeps its number; the box follows in the text.
            item.marker = task ? number + QChar::Tabulation + box : number;
        } else {
            item.marker = task ? box : kBullets[(list ? list->bulletDepth : 0) % 3];
        }
        item.markerPending = true;
        m_containers.append(item);
        return;
    }
    case CMARK_NODE_PARAGRAPH: {
        QTextBlockFormat format;
        // Paragraphs in tight lists get a quarter of the usual spacing below them.
        format.setBottomMargin(inTightItem() ? m_style.blockSpacing / 4 : m_style.blockSpacing);
        startTextBlock(BlockKind::Paragraph, format, blockCharFormat());
        return;
    }
    case CMARK_NODE_HEADING: {
        // One factor per heading level; the level is clamped to 1–6 so the index stays in range.
        static const qreal factors[] = {1.6, 1.4, 1.2, 1.1, 1.0, 0.9};
        const int level = qBound(1, cmark_node_get_heading_level(node), 6);
        QTextBlockFormat format;
        format.setHeadingLevel(level);
        format.setTopMargin(m_style.blockSpacing);
        format.setBottomMargin(m_style.blockSpacing);
        QTextCharFormat charFormat = blockCharFormat();
        charFormat.setFontWeight(QFont::Bold);
        setFontSize(charFormat, m_style.font, factors[level - 1]);
        startTextBlock(BlockKind::Heading, format, charFormat);
        return;
    }
    case CMARK_NODE_CODE_BLOCK:
        renderCodeBlock(node);
        return;
    case CMARK_NODE_HTML_BLOCK:
        renderLiteralBlock(BlockKind::Html, blockLiteral(node));
        return;
    case CMARK_NODE_THEMATIC_BREAK: {
        // Waiting item markers get their own lines first, because a rule cannot carry a marker.
        flushMarkers(true);
        QTextBlockFormat format;
        format.setLeftMargin(leftIndent());
        format.setBottomMargin(m_style.blockSpacing);
        format.setProperty(QTextFormat::BlockTrailingHorizontalRulerWidth,
                           QTextLength(QTextLength::PercentageLength, 100));
        startBlock(format, BlockKind::ThematicBreak, blockCharFormat());
        return;
    }
    default:
        break;
    }
    // Extension block kinds, which the switch cannot name.
    if (isType(node, "table")) {
        enterTable(node);
    } else if (isType(node, "table_row") || isType(node, "table_header")) {
        enterTableRow(node);
    } else if (const QString literal = blockLiteral(node); !literal.isEmpty()) {
        // A block kind this renderer does not know: its text, as written.
        renderLiteralBlock(BlockKind::Paragraph, literal);
    }
}

void Renderer::exit(cmark_node *node)
{
    // An inline exit pops what enterInline pushed but never the last entry, so the block's base
    // format remains for the text after it.
    const int type = cmark_node_get_type(node);
    if ((type & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_INLINE) {
        if (m_formats.size() > 1)
            m_formats.removeLast();
        return;
    }
    exitBlock(node);
}

void Renderer::exitBlock(cmark_node *node)
{
    switch (cmark_node_get_type(node)) {
    case CMARK_NODE_BLOCK_QUOTE:
        if (!m_containers.isEmpty())
            m_containers.removeLast();
        return;
    case CMARK_NODE_LIST: {
        // Tightness is read before the pop, while the last container is still this list.
        const bool tight = !m_containers.isEmpty() && m_containers.last().tight;
        if (!m_containers.isEmpty())
            m_containers.removeLast();
        // A tight list keeps its items close but stands apart from what follows.
        if (tight && !inTightItem() && !m_fresh) {
            // Gives the list's last block the full spacing below it.
            QTextBlockFormat format = m_cursor.blockFormat();
            format.setBottomMargin(m_style.blockSpacing);
            m_cursor.setBlockFormat(format);
        }
        return;
    }
    case CMARK_NODE_ITEM:
        // An item that never started a text block, an empty one for instance, still writes its
        // pending marker on its own line before it closes.
        flushMarkers(true);
        if (!m_containers.isEmpty())
            m_containers.removeLast();
        return;
    case CMARK_NODE_PARAGRAPH:
    case CMARK_NODE_HEADING:
        // With the stack empty, inline content after this block would start a new paragraph in
        // enterInline rather than join this one.
        m_formats.clear();
        return;
    default:
        break;
    }
    // Ending the table, or its last chunk, moves the cursor past it. The table is null for a
    // continued table whose first chunk never began.
    if (isType(node, "table") && !m_tables.isEmpty()) {
        if (QTextTable *table = m_tables.last().table)
            endTable(table);
        m_tables.removeLast();
    } else if (isType(node, "table_cell")) {
        m_formats.clear();
    }
}

bool Renderer::enterInline(cmark_node *node)
{
    if (m_formats.isEmpty()) {
        // Inline content outside a text block (not produced by cmark, but cheap to allow).
        startTextBlock(BlockKind::Paragraph, QTextBlockFormat(), blockCharFormat());
    }
    // A copy, because the pushes below may reallocate m_formats and leave a reference dangling.
    const QTextCharFormat top = currentFormat();
    switch (cmark_node_get_type(node)) {
    case CMARK_NODE_TEXT:
    case CMARK_NODE_HTML_INLINE: // raw HTML is shown as the characters it is made of
        // insertText sanitizes, so raw HTML and text line breaks stay inside the block.
        insertText(literalOf(node), top);
        return true;
    case CMARK_NODE_SOFTBREAK:
        // A soft break joins the lines with a space.
        insertText(QStringLiteral(" "), top);
        return true;
    case CMARK_NODE_LINEBREAK:
        // A hard break stays in the same block as a line separator.
        insertText(QString(QChar::LineSeparator), top);
        return true;
    case CMARK_NODE_CODE: {
        QTextCharFormat format = top;
        format.setFontFamilies(m_style.codeFont.families());
        format.setFontFixedPitch(true);
        format.setBackground(m_style.codeBackground);
        insertText(literalOf(node), format);
        return true;
    }
    case CMARK_NODE_EMPH: {
        QTextCharFormat format = top;
        format.setFontItalic(true);
        m_formats.append(format);
        return true;
    }
    case CMARK_NODE_STRONG: {
        QTextCharFormat format = top;
        format.setFontWeight(QFont::Bold);
        m_formats.append(format);
        return true;
    }
    case CMARK_NODE_LINK: {
        QTextCharFormat format = top;
        format.setAnchor(true);
        format.setAnchorHref(urlOf(node));
        format.setForeground(m_style.link);
        format.setFontUnderline(true);
        // Tool tips show text that looks like markup as rich text: the title goes in escaped, so
        // it reads as written and never loads anything.
        const char *title = cmark_node_get_title(node);
        if (title && *title)
            format.setToolTip(Qt::convertFromPlainText(QString::fromUtf8(title)));
        m_formats.append(format);
        return true;
    }
    case CMARK_NODE_IMAGE: {
        const QUrl url(urlOf(node));
        const QPixmap image = m_images.image ? m_images.image(url) : QPixmap();
        // A loaded image is drawn, and returning false skips its alt text, which would otherwise
        // follow it.
        if (!image.isNull()) {
            insertImage(url, image);
            return false;
        }
        // Until the image is loaded, its alt text is shown in muted italics, with
        // ImageSourceProperty holding the URL, and the image is requested.
        QTextCharFormat format = top;
        format.setFontItalic(true);
        format.setForeground(m_style.mutedText);
        format.setProperty(ImageSourceProperty, url.toString());
        m_formats.append(format);
        // An image with no alt text shows "[image]" instead.
        if (!cmark_node_first_child(node))
            insertText(QStringLiteral("[image]"), format);
        if (m_images.request)
            m_images.request(url);
        return true;
    }
    default:
        break;
    }
    if (isType(node, "strikethrough")) {
        QTextCharFormat format = top;
        format.setFontStrikeOut(true);
        m_formats.append(format);
        return true;
    }
    // An inline kind this renderer does not know: its text, if it has any, and its children.
    insertText(literalOf(node), top);
    m_formats.append(top);
    return true;
}

// A fresh block is reused by giving it the new formats; otherwise a new block is inserted after
// the cursor's block. Either way the block is no longer fresh.
void Renderer::startBlock(QTextBlockFormat format, BlockKind kind,
                          const QTextCharFormat &charFormat)
{
    format.setProperty(BlockKindProperty, int(kind));
    if (m_fresh) {
        m_cursor.setBlockFormat(format);
        // (Stored on the line break before the block: setting it lays out the block before.)
        if (m_cursor.blockCharFormat() != charFormat)
            m_cursor.setBlockCharFormat(charFormat);
        QTextBlock block = m_cursor.block();
        // Undoes the hiding that beginTable applies to a fresh block left in front of a table.
        block.setVisible(true);
    } else {
        m_cursor.insertBlock(format, charFormat);
    }
    m_fresh = false;
}

void Renderer::startTextBlock(BlockKind kind, QTextBlockFormat format,
                              const QTextCharFormat &charFormat)
{
    // The innermost item's marker hangs in front of the block's first line; markers of outer items
    // that are still waiting (a list that starts right inside an item) get lines of their own.
    flushMarkers(false);
    // Only an item that is innermost and still owes its marker puts that marker in front of this
    // block.
    Container *item = !m_containers.isEmpty() && m_containers.last().kind == Container::Item &&
                              m_containers.last().markerPending
                          ? &m_containers.last()
                          : nullptr;
    const qreal indent = leftIndent();
    format.setLeftMargin(indent);
    QString marker;
    if (item) {
        // The container just outside the item is taken as its list, and that list's indent is how
        // far the marker hangs.
        const Container *list =
            m_containers.size() >= 2 ? &m_containers[m_containers.size() - 2] : nullptr;
        const qreal hang = list ? list->indent : 0;
        // The negative text indent pulls the first line back by the hang, and the tab at the hang
        // brings the text to the margin. With a margin and hang of 28, the marker starts at 0 and
        // the text lines up at 28 with the wrapped lines.
        format.setTextIndent(-hang);
        format.setTabPositions({QTextOption::Tab(hang, QTextOption::LeftTab)});
        // Holds the marker up to its first tab, so a numbered task stores only "3.".
        format.setProperty(ListMarkerProperty, item->marker.section(QChar::Tabulation, 0, 0));
        marker = item->marker + QChar::Tabulation;
        if (item->marker.contains(QChar::Tabulation))
            marker = item->marker + QLatin1Char(' '); // "3.<tab>☐ "
        item->markerPending = false;
    }
    startBlock(format, kind, charFormat);
    // The stack restarts with the block's own format as its base.
    m_formats = {charFormat};
    if (!marker.isEmpty()) {
        QTextCharFormat markerFormat = charFormat;
        markerFormat.setFontItalic(false);
        m_cursor.insertText(marker, markerFormat);
    }
}

void Renderer::flushMarkers(bool includeInnermost)
{
    // Pending markers are written outermost first, each on its own ListMarker block. An item whose
    // first content is a nested list thus shows its marker on a line above the inner item's.
    const qsizetype count = m_containers.size() - (includeInnermost ? 0 : 1);
    for (qsizetype i = 0; i < count; ++i) {
        Container &item = m_containers[i];
        if (item.kind != Container::Item || !item.markerPending)
            continue;
        item.markerPending = false;
        const Container *list = i > 0 ? &m_containers[i - 1] : nullptr;
        qreal indent = 0;
        // The indent counts every container up to and including this item, so the marker hangs
        // from its own list's margin.
        for (qsizetype j = 0; j <= i; ++j) {
            if (m_containers[j].kind == Container::Quote)
                indent += m_style.quoteIndent;
            else if (m_containers[j].kind == Container::List)
                indent += m_containers[j].indent;
        }
        const qreal hang = list ? list->indent : 0;
        QTextBlockFormat format;
        format.setLeftMargin(indent);
        format.setTextIndent(-hang);
        format.setTabPositions({QTextOption::Tab(hang, QTextOption::LeftTab)});
        format.setProperty(ListMarkerProperty, item.marker.section(QChar::Tabulation, 0, 0));
        format.setBottomMargin(m_style.blockSpacing / 4);
        const QTextCharFormat charFormat = blockCharFormat();
        startBlock(format, BlockKind::ListMarker, charFormat);
        m_cursor.insertText(item.marker, charFormat);
    }
}

// Empty text is skipped rather than inserted.
void Renderer::insertText(const QString &text, const QTextCharFormat &format)
{
    if (!text.isEmpty())
        m_cursor.insertText(sanitized(text), format);
}

// The image carries the surrounding link's anchor, so an image inside a link still links.
void Renderer::insertImage(const QUrl &url, const QPixmap &image)
{
    QTextImageFormat format = imageFormat(url, image, m_style);
    const QTextCharFormat &top = currentFormat();
    if (top.isAnchor()) {
        format.setAnchor(true);
        format.setAnchorHref(top.anchorHref());
    }
    m_cursor.insertImage(format);
}

QTextTable *Renderer::beginTable(int rows, int columns, QTextTableFormat format)
{
    flushMarkers(true);
    format.setLeftMargin(leftIndent());
    // Chunks always set their bottom margin in beginChunk; only an unchunked table gets the
    // default spacing here.
    if (!format.hasProperty(QTextFormat::FrameBottomMargin))
        format.setBottomMargin(m_style.blockSpacing);
    const bool fresh = m_fresh;
    QTextBlock before = m_cursor.block();
    QTextTable *table = m_cursor.insertTable(rows, columns, format);
    if (fresh) {
        // Inserting into the empty block leaves it in front of the table; it shows nothing, so
        // it takes no room either.
        before.setVisible(false);
    }
    return table;
}

void Renderer::endTable(QTextTable *table)
{
    // One past the table's last position is the block that follows the table. It is marked fresh
    // so the next block reuses it.
    m_cursor.setPosition(table->lastPosition() + 1);
    m_fresh = true;
}

void Renderer::enterTable(cmark_node *node)
{
    // At least one column and one row. The rows counted include the header, so a table has rows -
    // 1 body rows.
    const int columns = qMax(1, int(cmark_gfm_extensions_get_table_columns(node)));
    const int rows = qMax(1, childCount(node));
    QTextTableFormat format;
    format.setBorder(1);
    format.setBorderBrush(m_style.tableBorder);
    format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    format.setBorderCollapse(true);
    format.setCellPadding(4);
    format.setCellSpacing(0);
    TableState state;
    const uint8_t *alignments = cmark_gfm_extensions_get_table_alignments(node);
    // The alignment array may be null; then every column aligns left.
    for (int i = 0; i < columns; ++i)
        state.alignments.append(alignments ? alignments[i] : 0);
    const bool continued = node == m_split.continued;
    state.goesOn = node == m_split.goesOn;
    // A table is chunked when it continues or goes on across a split, or when it has more body
    // rows than kLongTableRows.
    state.chunked = continued || state.goesOn || rows - 1 > kLongTableRows;
    if (!state.chunked) {
        format.setHeaderRowCount(1);
        state.table = beginTable(rows, columns, format);
        m_tables.append(state);
        return;
    }
    // A continued table reuses the split's widths, so its chunks line up with the chunks already
    // drawn.
    format.setColumnWidthConstraints(continued ? m_split.widths : chunkedColumnWidths(node));
    state.format = format;
    state.columns = columns;
    state.rowsLeft = rows - 1;
    m_tables.append(state);
    // A continued table's first chunk begins with its first body row.
    if (!continued)
        beginChunk(m_tables.last(), true);
}

void Renderer::enterTableRow(cmark_node *node)
{
    if (m_tables.isEmpty())
        return;
    TableState &state = m_tables.last();
    state.column = 0;
    state.headerRow = isType(node, "table_header");
    // A new chunk begins only for a body row, when there is no chunk yet or the current one is
    // full, and while rows are left to place. A continued table's header row therefore starts
    // nothing, and its cells are refused.
    const bool full = !state.table || state.row + 1 >= state.table->rows();
    if (full && state.chunked && !state.headerRow && state.rowsLeft > 0) {
        if (state.table)
            endTable(state.table);
        beginChunk(state, false);
    }
    // (A continued table's header row has no chunk: its cells are left out.)
    if (state.table)
        ++state.row;
}

void Renderer::beginChunk(TableState &state, bool withHeader)
{
    // A chunk takes at most kTableChunkRows rows; fewer rows left means they all go in this chunk.
    // The header row is added on top of that count.
    const int rows = qMin(kTableChunkRows, state.rowsLeft);
    state.rowsLeft -= rows;
    QTextTableFormat format = state.format;
    format.setHeaderRowCount(withHeader ? 1 : 0);
    // The layout leaves room above a table for borders; a chunk that follows another moves up
    // into it, so its top border lies on the other's bottom one, as a row's would.
    if (!withHeader)
        format.setTopMargin(-2 - 2 * format.border());
    // Chunks stack with no gap; only the table's last one stands apart from what follows.
    const bool last = state.rowsLeft == 0 && !state.goesOn;
    format.setBottomMargin(last ? m_style.blockSpacing : 0);
    // Marks every chunk but the last, so a chunk after it is known to follow.
    if (!last)
        format.setProperty(TableGoesOnProperty, true);
    state.table = beginTable(rows + (withHeader ? 1 : 0), state.columns, format);
    state.row = -1;
}

QList<QTextLength> Renderer::chunkedColumnWidths(cmark_node *table)
{
    // In characters, over the header and the first kLongTableRows rows: a long text wraps rather
    // than squeezing the other columns, and a short one still leaves room for longer texts
    // further down.
    constexpr qreal kLongest = 40;
    constexpr qreal kShortest = 4;
    const int columns = qMax(1, int(cmark_gfm_extensions_get_table_columns(table)));
    // Every column starts at 4 characters, so an empty column still gets some width.
    QList<qreal> lengths(columns, kShortest);
    int row = 0;
    // Row 0 is the header, so the header and the first kLongTableRows body rows are measured.
    for (cmark_node *line = cmark_node_first_child(table); line && row <= kLongTableRows;
         line = cmark_node_next(line), ++row) {
        int column = 0;
        for (cmark_node *cell = cmark_node_first_child(line); cell && column < columns;
             cell = cmark_node_next(cell), ++column) {
            qreal length = 0;
            std::unique_ptr<cmark_iter, IterDeleter> iter(cmark_iter_new(cell));
            // The literals of every node in the cell count, code spans included.
            while (cmark_iter_next(iter.get()) != CMARK_EVENT_DONE) {
                if (const char *literal = cmark_node_get_literal(cmark_iter_get_node(iter.get())))
                    length += QString::fromUtf8(literal).size();
            }
            // A cell is capped at 40 characters and each column keeps its longest one.
            lengths[column] = qMax(lengths[column], qMin(length, kLongest));
        }
    }
    qreal total = 0;
    for (qreal length : std::as_const(lengths))
        total += length;
    QList<QTextLength> widths;
    for (qreal length : std::as_const(lengths))
        widths.append(QTextLength(QTextLength::PercentageLength, 100 * length / total));
    return widths;
}

bool Renderer::enterTableCell(cmark_node *)
{
    // Returns false to skip the cell's content: when there is no table, no chunk, a row out of
    // range, or a cell beyond the chunk's columns.
    if (m_tables.isEmpty())
        return false;
    TableState &state = m_tables.last();
    // The column advances even for a skipped cell, so the cells after it keep their places.
    const int column = state.column++;
    if (!state.table || state.row < 0 || state.row >= state.table->rows() ||
        column >= state.table->columns())
        return false;
    // A new cell holds one empty block, which is marked fresh so startBlock reuses it.
    m_cursor = state.table->cellAt(state.row, column).firstCursorPosition();
    m_fresh = true;
    QTextBlockFormat format;
    // value() gives 0 past the list's end, so such a column aligns left.
    switch (state.alignments.value(column)) {
    case 'c':
        format.setAlignment(Qt::AlignHCenter);
        break;
    case 'r':
        format.setAlignment(Qt::AlignRight);
        break;
    default:
        format.setAlignment(Qt::AlignLeft);
        break;
    }
    QTextCharFormat charFormat;
    if (state.headerRow)
        charFormat.setFontWeight(QFont::Bold);
    startBlock(format, BlockKind::TableCell, charFormat);
    m_formats = {charFormat};
    return true;
}

void Renderer::renderCodeBlock(cmark_node *node)
{
    // A plain block rather than a frame: frames make the document rescan itself on every change,
    // and a code block is often the open block of a streamed reply.
    flushMarkers(true);
    QTextBlockFormat format;
    format.setLeftMargin(leftIndent());
    format.setBottomMargin(m_style.blockSpacing);
    format.setBackground(m_style.codeBackground);
    format.setProperty(QTextFormat::BlockCodeFence, QStringLiteral("`"));
    const char *info = cmark_node_get_fence_info(node);
    // The fence info is trimmed before it is stored, so " cpp " becomes "cpp".
    if (info && *info)
        format.setProperty(QTextFormat::BlockCodeLanguage, QString::fromUtf8(info).trimmed());
    QTextCharFormat charFormat;
    charFormat.setFontFamilies(m_style.codeFont.families());
    charFormat.setFontFixedPitch(true);
    // The code font's size is applied the same way as in Style::forPalette: points when set,
    // otherwise pixels.
    if (m_style.codeFont.pointSizeF() > 0)
        charFormat.setFontPointSize(m_style.codeFont.pointSizeF());
    else if (m_style.codeFont.pixelSize() > 0)
        charFormat.setProperty(QTextFormat::FontPixelSize, m_style.codeFont.pixelSize());
    startBlock(format, BlockKind::CodeBlock, charFormat);
    // The whole literal goes into this one block; its lines are joined by line separators after
    // sanitizing.
    insertText(blockLiteral(node), charFormat);
}

void Renderer::renderLiteralBlock(BlockKind kind, const QString &literal)
{
    QTextBlockFormat format;
    format.setBottomMargin(m_style.blockSpacing);
    const QTextCharFormat charFormat = blockCharFormat();
    startTextBlock(kind, format, charFormat);
    insertText(literal, charFormat);
    // Clearing the stack makes any inline content that follows start a block of its own.
    m_formats.clear();
}

qreal Renderer::leftIndent() const
{
    // Quotes add quoteIndent and lists add their own indent, while items add nothing; a list of
    // indent 28 inside a quote of 17 gives 45.
    qreal indent = 0;
    for (const Container &container : m_containers) {
        if (container.kind == Container::Quote)
            indent += m_style.quoteIndent;
        else if (container.kind == Container::List)
            indent += container.indent;
    }
    return indent;
}

bool Renderer::inTightItem() const
{
    // Uses the innermost list's tightness; outside any list the answer is false.
    for (auto it = m_containers.rbegin(); it != m_containers.rend(); ++it) {
        if (it->kind == Container::List)
            return it->tight;
    }
    return false;
}

QTextCharFormat Renderer::blockCharFormat() const
{
    // Inside any quote, text is muted; otherwise the format is left empty and the document default
    // applies.
    QTextCharFormat format;
    for (const Container &container : m_containers) {
        if (container.kind == Container::Quote) {
            format.setForeground(m_style.mutedText);
            break;
        }
    }
    return format;
}

const QTextCharFormat &Renderer::currentFormat() const
{
    // A static empty format keeps the returned reference valid while the stack is empty.
    static const QTextCharFormat none;
    return m_formats.isEmpty() ? none : m_formats.last();
}

} // namespace markdown

#include "markdowncontent.h"

#include "imageloader.h"

#include <QFont>
#include <QGuiApplication>
#include <QPalette>
#include <QTextCursor>

#include <cmark-gfm.h>

#include <cstring>
#include <utility>

namespace {

// The offset at which 1-based `line` starts, counting line ends as cmark does (LF, CRLF, CR);
// -1 when the text has fewer lines.
qsizetype offsetOfLine(QStringView text, int line)
{
    int current = 1;
    qsizetype i = 0;
    while (current < line) {
        while (i < text.size() && text[i] != QLatin1Char('\n') && text[i] != QLatin1Char('\r'))
            ++i;
        if (i >= text.size())
            return -1;
        if (text[i] == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
            ++i;
        ++i;
        ++current;
    }
    return i;
}

// "[label]:" after at most three spaces, as a link reference definition begins.
bool looksLikeReferenceDefinition(QStringView line)
{
    qsizetype i = 0;
    while (i < line.size() && i < 3 && line[i] == QLatin1Char(' '))
        ++i;
    if (i >= line.size() || line[i] != QLatin1Char('['))
        return false;
    for (++i; i + 1 < line.size(); ++i) {
        if (line[i] == QLatin1Char('\\'))
            ++i;
        else if (line[i] == QLatin1Char(']'))
            return i > 1 && line[i + 1] == QLatin1Char(':');
    }
    return false;
}

// Whether the start of a line, up to its first three spaces, may still grow into a list item's
// marker ("-", "12", "3." may; "-x", "3. " and "a" show what they are).
bool mayBecomeListMarker(QStringView line)
{
    qsizetype i = 0;
    int indent = 0;
    for (; i < line.size() && (line[i] == QLatin1Char(' ') || line[i] == QLatin1Char('\t')); ++i)
        indent = line[i] == QLatin1Char('\t') ? (indent + 4) / 4 * 4 : indent + 1;
    if (indent >= 4)
        return false; // indented code, or the text of an item: the indentation says which
    const QStringView rest = line.mid(i);
    if (rest.size() == 1 && QStringView(u"-+*").contains(rest[0]))
        return true;
    qsizetype digits = 0;
    while (digits < rest.size() && rest[digits].isDigit() && rest[digits].unicode() < 128)
        ++digits;
    if (digits == 0 || digits > 9)
        return false;
    return digits == rest.size() ||
           (digits + 1 == rest.size() &&
            (rest[digits] == QLatin1Char('.') || rest[digits] == QLatin1Char(')')));
}

// Whether the line that begins at `lineStart` has settled whether it begins a block of its own:
// once it is complete; or, after a blank line, once its start shows its indentation and that it
// is no list item (no later character of such a line can make it continue the block before: a
// list goes on after a blank line with an item like its own). Until then the line may still turn
// out to continue the block before it, as "| 1" does a table where "|" alone ends it, "#include"
// a paragraph where "#" alone is a heading, or "1." a list where "1" alone is a paragraph.
bool lineIsSettled(QStringView text, qsizetype lineStart)
{
    bool hasText = false;
    for (qsizetype i = lineStart; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            return true;
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t'))
            hasText = true;
    }
    if (!hasText || lineStart == 0 || mayBecomeListMarker(text.mid(lineStart)))
        return false;
    // The line before: back over its line end, then to its start; blank when only spaces or tabs.
    qsizetype i = lineStart - 1;
    if (text[i] == QLatin1Char('\n') && i > 0 && text[i - 1] == QLatin1Char('\r'))
        --i;
    while (i > 0) {
        const QChar c = text[i - 1];
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            return true;
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t'))
            return false;
        --i;
    }
    return true;
}

// Whether `a` and `b` both begin with the same `length` characters. This runs over the whole
// reply for every piece, so it goes through the C library's memcmp, the fastest at hand.
bool sameStart(QStringView a, QStringView b, qsizetype length)
{
    if (a.size() < length || b.size() < length)
        return false;
    // An empty view may have no data at all, and memcmp must not be given a null pointer.
    return length == 0 || a.data() == b.data() ||
           std::memcmp(a.data(), b.data(), size_t(length) * sizeof(QChar)) == 0;
}

bool isTable(cmark_node *node)
{
    return std::strcmp(cmark_node_get_type_string(node), "table") == 0;
}

} // namespace

MarkdownContent::MarkdownContent(QObject *parent) : QObject(parent)
{
    m_style = markdown::Style::forPalette(QGuiApplication::font(), QGuiApplication::palette());
    m_finished.setDefaultFont(m_style.font);
    m_open.setDefaultFont(m_style.font);
    connect(ImageLoader::shared(), &ImageLoader::finished, this, &MarkdownContent::onImageFinished);
}

void MarkdownContent::setStyle(const markdown::Style &style)
{
    m_style = style;
    m_finished.setDefaultFont(style.font);
    m_open.setDefaultFont(style.font);
    const bool settled = m_settled;
    m_restart = true;
    m_stale = true;
    render();
    if (settled)
        settle();
}

void MarkdownContent::setMarkdown(const QString &markdown)
{
    setText(markdown);
    render();
}

void MarkdownContent::appendMarkdown(QStringView piece)
{
    appendText(piece);
    render();
}

void MarkdownContent::setText(const QString &markdown)
{
    if (markdown == m_source && !markdown.isEmpty() && !m_restart)
        return;
    // What the rendered text had settled (finished blocks, lines scanned for definitions) still
    // holds when the new text begins the same way.
    const qsizetype settledLength = qMax(m_recentLength, m_referenceScanFrom);
    if (!sameStart(markdown, m_source, settledLength))
        m_restart = true;
    m_source = markdown;
    m_renderedLength = m_restart ? 0 : qMin(m_renderedLength, m_source.size());
    m_stale = true;
}

void MarkdownContent::appendText(QStringView piece)
{
    if (piece.isEmpty())
        return;
    m_source.append(piece);
    m_stale = true;
}

void MarkdownContent::render()
{
    renderUpTo(m_source.size());
}

bool MarkdownContent::renderSome(qsizetype budget)
{
    const qsizetype from = m_restart ? 0 : m_renderedLength;
    qsizetype end = m_source.size();
    if (end - from > budget) {
        const QStringView ahead = QStringView(m_source).sliced(from, budget);
        const qsizetype lineEnd =
            qMax(ahead.lastIndexOf(QLatin1Char('\n')), ahead.lastIndexOf(QLatin1Char('\r')));
        end = from + (lineEnd >= 0 ? lineEnd + 1 : budget);
        // A line longer than the budget is cut inside, but never inside a surrogate pair.
        if (lineEnd < 0 && m_source.at(end - 1).isHighSurrogate())
            ++end;
    }
    renderUpTo(end);
    return m_stale;
}

void MarkdownContent::renderUpTo(qsizetype end)
{
    if (!m_stale)
        return;
    m_renderedLength = end;
    m_stale = end < m_source.size();
    const bool extendsSettled = !std::exchange(m_restart, false);
    if (!extendsSettled) {
        m_hasReferenceDefinitions = false;
        m_referenceScanFrom = 0;
    }
    scanForReferenceDefinitions();

    if (!extendsSettled || m_hasReferenceDefinitions) {
        // (Clearing is not an edit that may happen inside an edit block.)
        m_finished.reset();
        m_open.reset();
        m_openTree.reset();
        m_finishedLength = 0;
        m_recentLength = 0;
        m_table = {};
    } else if (m_finished.hasProvisional()) {
        m_finished.removeProvisional();
    }
    m_settled = false;

    // The tail after the finished blocks; `prefix` characters of a continued table's header
    // lines come first.
    QString tail;
    qsizetype prefix = 0;
    markdown::NodePtr document;
    QList<cmark_node *> blocks;
    do {
        tail = textFrom(m_recentLength, m_renderedLength, &prefix);
        document = markdown::parse(tail);
        blocks = markdown::topLevelBlocks(document.get());
    } while (!m_hasReferenceDefinitions && finishTableChunks(tail, prefix, blocks));
    const markdown::TableSplit split = splitFor(m_recentLength, blocks);

    // Every top-level block but the last is finished, once the line that began the last one has
    // settled that it does. The cut goes at the start of that line. A table reports the first
    // line of the paragraph it grew out of, so the cut never goes right before one.
    qsizetype finishedBlocks = 0;
    if (!m_hasReferenceDefinitions && blocks.size() > 1) {
        qsizetype open = blocks.size() - 1;
        while (open > 0 && isTable(blocks[open]))
            --open;
        if (open > 0) {
            const int line = cmark_node_get_start_line(blocks[open]);
            const int previousEnd = cmark_node_get_end_line(blocks[open - 1]);
            const qsizetype offset = line > previousEnd ? offsetOfLine(tail, line) : -1;
            if (offset > prefix && lineIsSettled(tail, offset)) {
                finishedBlocks = open;
                m_recentLength += offset - prefix;
            }
        }
    }

    if (finishedBlocks == 0 && !m_hasReferenceDefinitions && appendToOpenText(blocks)) {
        m_openTree = std::move(document);
        m_openTreeFirst = 0;
        return;
    }

    const markdown::ImageSource images = imageSource();
    const QList<cmark_node *> openBlocks = blocks.mid(finishedBlocks);
    // One edit: the layout hears of the change once.
    QTextCursor edit(&m_open);
    edit.beginEditBlock();
    if (m_recentLength - m_finishedLength > kRecentLimit) {
        moveRecentToFinished();
    } else {
        m_open.removeProvisional();
        m_open.append(blocks.mid(0, finishedBlocks), m_style, images, split);
    }
    m_open.markProvisionalStart();
    m_open.append(openBlocks, m_style, images, split);
    edit.endEditBlock();
    m_openTree = std::move(document);
    m_openTreeFirst = finishedBlocks;
}

bool MarkdownContent::appendToOpenText(const QList<cmark_node *> &blocks)
{
    // Most pieces only lengthen the last text of the open blocks: that text is then added to what
    // is shown, rather than the open blocks being taken back and rendered again.
    if (!m_openTree || !m_open.hasProvisional())
        return false;
    const QList<cmark_node *> rendered =
        markdown::topLevelBlocks(m_openTree.get()).mid(m_openTreeFirst);
    QString added;
    if (!markdown::Renderer::extendsAtEnd(rendered, blocks, &added))
        return false;
    if (!added.isEmpty()) {
        // (Inside an edit block the cursor does not work out where it stands on screen, which
        // would shape its line again.)
        QTextCursor cursor(&m_open);
        cursor.beginEditBlock();
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(added, cursor.charFormat());
        cursor.endEditBlock();
    }
    return true;
}

bool MarkdownContent::finishTableChunks(const QString &text, qsizetype prefix,
                                        const QList<cmark_node *> &blocks)
{
    // The chunks of a table at the end whose rows are all in, each row's line ended and a row
    // after them begun and ended too, are finished: no later text changes a table row once its
    // line has ended. (A row whose line is still open may yet end the table instead.)
    if (blocks.isEmpty() || !isTable(blocks.last()))
        return false;
    cmark_node *table = blocks.last();
    cmark_node *header = cmark_node_first_child(table);
    QList<cmark_node *> rows;
    for (cmark_node *row = header ? cmark_node_next(header) : nullptr; row;
         row = cmark_node_next(row))
        rows.append(row);
    qsizetype complete = rows.size();
    if (complete > 0 && offsetOfLine(text, cmark_node_get_start_line(rows.last()) + 1) < 0)
        --complete;
    constexpr int chunkRows = markdown::Renderer::kTableChunkRows;
    const qsizetype chunks = complete > 0 ? (complete - 1) / chunkRows : 0;
    // A table is drawn in chunks once it has more rows than a long table begins with, and its
    // column widths are known by then.
    const bool continued = prefix > 0 && table == blocks.first();
    if (chunks == 0 || (!continued && complete <= markdown::Renderer::kLongTableRows))
        return false;
    // One row a line, the header and delimiter lines right above the first.
    const int firstLine = cmark_node_get_start_line(rows.first());
    const qsizetype cut = offsetOfLine(text, cmark_node_get_start_line(rows[chunks * chunkRows]));
    if (cut <= prefix)
        return false;
    ContinuedTable next = m_table;
    if (!continued) {
        const qsizetype headerStart = offsetOfLine(text, firstLine - 2);
        const qsizetype bodyStart = offsetOfLine(text, firstLine);
        if (headerStart < 0 || bodyStart <= headerStart)
            return false;
        next.lines = text.mid(headerStart, bodyStart - headerStart);
        next.widths = markdown::Renderer::chunkedColumnWidths(table);
    }
    next.from = m_recentLength + cut - prefix;

    const markdown::NodePtr done = markdown::parse(text.left(cut));
    const QList<cmark_node *> doneBlocks = markdown::topLevelBlocks(done.get());
    markdown::TableSplit split = splitFor(m_recentLength, doneBlocks);
    split.goesOn = doneBlocks.last();
    QTextCursor edit(&m_finished);
    edit.beginEditBlock();
    moveRecentToFinished();
    m_finished.append(doneBlocks, m_style, imageSource(), split);
    edit.endEditBlock();
    m_table = next;
    m_finishedLength = m_recentLength = next.from;
    return true;
}

QString MarkdownContent::textFrom(qsizetype from, qsizetype to, qsizetype *prefix) const
{
    const bool continued = m_table.from >= 0 && from == m_table.from;
    *prefix = continued ? m_table.lines.size() : 0;
    QString text;
    text.reserve(*prefix + to - from);
    if (continued)
        text += m_table.lines;
    text += QStringView(m_source).mid(from, to - from);
    return text;
}

markdown::TableSplit MarkdownContent::splitFor(qsizetype from,
                                               const QList<cmark_node *> &blocks) const
{
    markdown::TableSplit split;
    if (m_table.from >= 0 && from == m_table.from && !blocks.isEmpty() && isTable(blocks.first())) {
        split.continued = blocks.first();
        split.widths = m_table.widths;
    }
    return split;
}

void MarkdownContent::moveRecentToFinished()
{
    // The recent blocks are parsed again on their own: they end where a block began, so they
    // read the same.
    if (m_recentLength > m_finishedLength) {
        qsizetype prefix = 0;
        const markdown::NodePtr recent =
            markdown::parse(textFrom(m_finishedLength, m_recentLength, &prefix));
        const QList<cmark_node *> blocks = markdown::topLevelBlocks(recent.get());
        m_finished.append(blocks, m_style, imageSource(), splitFor(m_finishedLength, blocks));
        m_finishedLength = m_recentLength;
    }
    m_open.removeAll();
    m_openTree.reset();
}

void MarkdownContent::settle()
{
    render();
    if (m_settled)
        return;
    m_settled = true;
    if (!m_open.hasContent())
        return;
    QTextCursor edit(&m_finished);
    edit.beginEditBlock();
    moveRecentToFinished();
    qsizetype prefix = 0;
    const markdown::NodePtr open =
        markdown::parse(textFrom(m_recentLength, m_renderedLength, &prefix));
    const QList<cmark_node *> blocks = markdown::topLevelBlocks(open.get());
    m_finished.markProvisionalStart();
    m_finished.append(blocks, m_style, imageSource(), splitFor(m_recentLength, blocks));
    edit.endEditBlock();
}

void MarkdownContent::scanForReferenceDefinitions()
{
    // Only the lines added since the last scan. The last line may still grow into a definition:
    // it is scanned again next time.
    // (A view: indexing the string itself would copy the whole text away from the caller's.)
    const QStringView source = rendered();
    qsizetype lineStart = qMin(m_referenceScanFrom, source.size());
    const qsizetype size = source.size();
    while (lineStart < size) {
        qsizetype lineEnd = lineStart;
        while (lineEnd < size && source[lineEnd] != QLatin1Char('\n') &&
               source[lineEnd] != QLatin1Char('\r'))
            ++lineEnd;
        if (!m_hasReferenceDefinitions &&
            looksLikeReferenceDefinition(source.mid(lineStart, lineEnd - lineStart)))
            m_hasReferenceDefinitions = true;
        if (lineEnd >= size)
            break;
        lineStart = lineEnd + 1;
    }
    m_referenceScanFrom = lineStart;
}

markdown::ImageSource MarkdownContent::imageSource()
{
    markdown::ImageSource source;
    source.image = [](const QUrl &url) {
        return ImageLoader::isLoadable(url) ? ImageLoader::shared()->cached(url) : QImage();
    };
    source.request = [this](const QUrl &url) {
        ImageLoader *loader = ImageLoader::shared();
        if (!ImageLoader::isLoadable(url) || loader->hasFailed(url))
            return;
        m_waitingImages.insert(url);
        loader->request(url);
    };
    return source;
}

void MarkdownContent::onImageFinished(const QUrl &url, bool ok)
{
    if (!m_waitingImages.remove(url) || !ok)
        return;
    const QImage image = ImageLoader::shared()->cached(url);
    if (image.isNull())
        return;
    m_finished.placeImage(url, image, m_style);
    m_open.placeImage(url, image, m_style);
    // The open document no longer shows just what its tree renders to.
    m_openTree.reset();
}

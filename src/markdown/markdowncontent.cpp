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
    } else if (m_finished.hasProvisional()) {
        m_finished.removeProvisional();
    }
    m_settled = false;

    const QString tail = rendered().sliced(m_recentLength).toString();
    markdown::NodePtr document = markdown::parse(tail);
    const QList<cmark_node *> blocks = markdown::topLevelBlocks(document.get());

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
            if (offset > 0 && lineIsSettled(tail, offset)) {
                finishedBlocks = open;
                m_recentLength += offset;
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
        m_open.append(blocks.mid(0, finishedBlocks), m_style, images);
    }
    m_open.markProvisionalStart();
    m_open.append(openBlocks, m_style, images);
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

void MarkdownContent::moveRecentToFinished()
{
    // The recent blocks are parsed again on their own: they end where a block began, so they
    // read the same.
    if (m_recentLength > m_finishedLength) {
        const markdown::NodePtr recent =
            markdown::parse(m_source.mid(m_finishedLength, m_recentLength - m_finishedLength));
        m_finished.append(markdown::topLevelBlocks(recent.get()), m_style, imageSource());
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
    const markdown::NodePtr open = markdown::parse(m_source.mid(m_recentLength));
    m_finished.markProvisionalStart();
    m_finished.append(markdown::topLevelBlocks(open.get()), m_style, imageSource());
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

#include "markdowncontent.h"

#include "imageloader.h"

#include <QFont>
#include <QGuiApplication>
#include <QPalette>
#include <QTextCursor>
#include <QTextFrame>

#include <cmark-gfm.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

bool isLineEnd(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char('\r');
}

bool isSpaceOrTab(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// Where the line after the one that `i` stands in begins, past its line end as cmark counts them
// (LF, CRLF, CR); -1 when that line has no end.
qsizetype nextLineStart(QStringView text, qsizetype i)
{
    while (i < text.size() && !isLineEnd(text[i]))
        ++i;
    if (i >= text.size())
        return -1;
    if (text[i] == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
        ++i;
    return i + 1;
}

// The number of line ends in `text`, counted as cmark counts lines (CRLF is one).
int countLineEnds(QStringView text)
{
    int lines = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('\n') ||
            (text[i] == QLatin1Char('\r') &&
             (i + 1 == text.size() || text[i + 1] != QLatin1Char('\n'))))
            ++lines;
    }
    return lines;
}

// Between blocks that are parsed together though they were not written together: after a blank
// line, a thematic break in the first column ends every container and leaf that could go on.
constexpr QStringView kSeparator = u"\n***\n";

// Appends `block` (which may end without a line end) and a separator that nothing continues
// across; returns the number of lines added.
int appendSeparated(QString &text, QStringView block)
{
    text += block;
    int lines = countLineEnds(block);
    if (block.isEmpty() || !isLineEnd(block.back())) {
        text += QLatin1Char('\n');
        ++lines;
    } else if (block.back() == QLatin1Char('\r')) {
        text += QLatin1Char('\n'); // (or the separator's first line end would join the CR)
    }
    text += kSeparator;
    return lines + countLineEnds(kSeparator);
}

// Past what may open a line before a definition: indentation, quote markers, list markers, a
// task box after a list marker.
qsizetype skipContainerMarkers(QStringView text, qsizetype i)
{
    const qsizetype size = text.size();
    for (;;) {
        while (i < size && isSpaceOrTab(text[i]))
            ++i;
        if (i < size && text[i] == QLatin1Char('>')) {
            ++i;
            continue;
        }
        qsizetype j = i;
        if (j < size && QStringView(u"-+*").contains(text[j])) {
            ++j;
        } else {
            while (j < size && j - i < 9 && text[j].unicode() >= '0' && text[j].unicode() <= '9')
                ++j;
            if (j == i || j >= size || (text[j] != QLatin1Char('.') && text[j] != QLatin1Char(')')))
                return i;
            ++j;
        }
        if (j < size && !isSpaceOrTab(text[j]) && !isLineEnd(text[j]))
            return i;
        i = j;
        while (i < size && isSpaceOrTab(text[i]))
            ++i;
        if (i + 2 < size && text[i] == QLatin1Char('[') && text[i + 2] == QLatin1Char(']') &&
            (i + 3 == size || isSpaceOrTab(text[i + 3])))
            i += 3;
    }
}

// The label of what looks like a link reference definition beginning at the "[" at `i`: the text
// up to the "]" that a ":" follows (it may go on over lines, not over a blank one); null when
// there is no such "]".
QString definitionLabelAt(QStringView text, qsizetype i)
{
    const qsizetype size = text.size();
    QString label;
    for (++i; i < size && label.size() < 1000;) {
        const QChar c = text[i];
        if (c == QLatin1Char('\\') && i + 1 < size && !isLineEnd(text[i + 1])) {
            label += c;
            label += text[i + 1];
            i += 2;
        } else if (c == QLatin1Char('[')) {
            return {};
        } else if (c == QLatin1Char(']')) {
            const bool defines =
                i + 1 < size && text[i + 1] == QLatin1Char(':') && !label.trimmed().isEmpty();
            return defines ? label : QString();
        } else if (isLineEnd(c)) {
            if (c == QLatin1Char('\r') && i + 1 < size && text[i + 1] == QLatin1Char('\n'))
                ++i;
            ++i;
            while (i < size && (isSpaceOrTab(text[i]) || text[i] == QLatin1Char('>')))
                ++i;
            if (i >= size || isLineEnd(text[i]))
                return {};
            label += QLatin1Char(' ');
        } else {
            label += c;
            ++i;
        }
    }
    return {};
}

// The labels of every line of `text` that looks like the start of a link reference definition,
// also inside quotes and list items. (Some may not define: a line that continues a paragraph, a
// line in code. None that does is missed.)
QStringList definitionLabels(QStringView text)
{
    QStringList labels;
    for (qsizetype lineStart = 0; lineStart < text.size();) {
        const qsizetype i = skipContainerMarkers(text, lineStart);
        if (i < text.size() && text[i] == QLatin1Char('[')) {
            const QString label = definitionLabelAt(text, i);
            if (!label.isNull())
                labels.append(label);
        }
        lineStart = nextLineStart(text, i);
        if (lineStart < 0)
            break;
    }
    return labels;
}

// A label as matched against others. cmark folds case fully (so "ß" matches "SS") and collapses
// whitespace; this folds at least as much, so labels that cmark matches always match here.
QString labelKey(QStringView label)
{
    bool ascii = true;
    for (QChar c : label)
        ascii = ascii && c.unicode() < 128;
    if (ascii)
        return label.toString().toLower().simplified();
    return label.toString()
        .normalized(QString::NormalizationForm_KD)
        .toUpper()
        .toCaseFolded()
        .normalized(QString::NormalizationForm_KD)
        .simplified();
}

// Calls found(key, offset) for the text of every innermost pair of brackets in `text`, where a
// reference names its label (and more).
template <typename Found> void forEachBracketed(QStringView text, Found found)
{
    qsizetype open = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\\')) {
            ++i;
        } else if (c == QLatin1Char('[')) {
            open = i;
        } else if (c == QLatin1Char(']') && open >= 0) {
            if (i - open <= 1000)
                found(labelKey(text.mid(open + 1, i - open - 1)), open);
            open = -1;
        }
    }
}

QSet<QString> bracketedLabels(QStringView text)
{
    QSet<QString> labels;
    forEachBracketed(text, [&](const QString &key, qsizetype) { labels.insert(key); });
    return labels;
}

// What each label resolves to after `definitions` (blocks each followed by a separator): its
// address and title, or an empty string when nothing defines it.
QStringList resolveLabels(const QString &definitions, const QStringList &labels)
{
    QString text = definitions;
    const int firstLine = countLineEnds(definitions) + 1;
    for (const QString &label : labels) {
        QString name = label;
        name.replace(QLatin1Char('\r'), QLatin1Char(' '))
            .replace(QLatin1Char('\n'), QLatin1Char(' '));
        text += QStringLiteral("[x][%1]\n\n").arg(name);
    }
    const markdown::NodePtr document = markdown::parse(text);
    QStringList resolved;
    for (cmark_node *block : markdown::topLevelBlocks(document.get())) {
        if (cmark_node_get_start_line(block) < firstLine)
            continue;
        cmark_node *link = cmark_node_first_child(block);
        if (link && cmark_node_get_type(link) == CMARK_NODE_LINK)
            resolved.append(QLatin1Char('>') + QString::fromUtf8(cmark_node_get_url(link)) +
                            QLatin1Char('\n') + QString::fromUtf8(cmark_node_get_title(link)));
        else
            resolved.append(QString());
    }
    resolved.resize(labels.size());
    return resolved;
}

// The line each block begins on. A paragraph that a table split off (all but the last line of
// the paragraph the table grew out of) has none: it begins on the table's.
QList<int> startLines(const QList<cmark_node *> &blocks)
{
    QList<int> lines(blocks.size());
    int next = 0;
    for (qsizetype i = blocks.size() - 1; i >= 0; --i) {
        const int line = cmark_node_get_start_line(blocks[i]);
        lines[i] = line > 0 ? line : next;
        next = lines[i];
    }
    return lines;
}

// The offset at which 1-based `line` starts, counting line ends as cmark does (LF, CRLF, CR);
// -1 when the text has fewer lines.
qsizetype offsetOfLine(QStringView text, int line)
{
    qsizetype i = 0;
    for (int current = 1; current < line && i >= 0; ++current)
        i = nextLineStart(text, i);
    return i;
}

// Whether a top-level block can hold no definition whatever its lines look like.
bool definesNothing(cmark_node *block)
{
    const cmark_node_type type = cmark_node_get_type(block);
    return type == CMARK_NODE_CODE_BLOCK || type == CMARK_NODE_HTML_BLOCK;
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
    addPage();
    m_open.setDefaultFont(m_style.font);
    connect(ImageLoader::shared(), &ImageLoader::finished, this, &MarkdownContent::onImageFinished);
}

void MarkdownContent::setStyle(const markdown::Style &style)
{
    m_style = style;
    // (A page hears of a new default font as of a change to all its text.)
    for (MarkdownTextDocument *page : std::as_const(m_pages)) {
        if (page->defaultFont() != style.font)
            page->setDefaultFont(style.font);
    }
    m_open.setDefaultFont(style.font);
    const bool settled = m_settled;
    if (m_restart) {
        m_stale = true;
        render();
    } else {
        // Each loaded page is rendered again from its parts; a dropped one takes the new style
        // when it is loaded. Then the blocks after the finished ones, as far as they were shown.
        for (qsizetype i = 0; i < m_pages.size(); ++i) {
            if (!m_pageRecords[i].dropped)
                renderPageAgain(i);
        }
        renderAgainFrom(m_finishedLength);
        m_stale = true;
        renderUpTo(m_renderedLength);
    }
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
    // The finished blocks still hold when the new text begins the same way.
    if (!sameStart(markdown, m_source, m_recentLength))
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

// The parse of the text after the finished blocks, behind the carried ones.
struct MarkdownContent::Tail
{
    QString text;
    markdown::NodePtr document;
    // The tail's own top-level blocks, after the carried part's first `carriedBlocks`.
    QList<cmark_node *> blocks;
    qsizetype carriedBlocks = 0;
    int carriedLines = 0;
    // Where in `text` each block's lines begin (never before the block before), and the end.
    QList<qsizetype> starts;
    // The parts of the text that may define links, in order: each block's lines, but the lines of
    // a code or HTML block, which define nothing. (A paragraph of nothing but definitions leaves
    // no block: its lines are in the block before, or before the first, or make the whole tail.)
    struct Part
    {
        qsizetype block;
        qsizetype from;
        qsizetype to;
    };
    QList<Part> parts;
    // The blocks that may define links, each followed by a separator, and their labels.
    QString definitions;
    QStringList labels;

    QStringView source(const Part &part) const
    {
        return QStringView(text).mid(part.from, part.to - part.from);
    }
};

QString MarkdownContent::carriedFor(const QSet<QString> &labels, int *lines) const
{
    QList<qsizetype> blocks;
    for (const QString &label : labels)
        blocks += m_definers.value(label);
    std::sort(blocks.begin(), blocks.end());
    blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
    QString text;
    *lines = 0;
    for (qsizetype block : blocks) {
        text += m_carried[block].text;
        *lines += m_carried[block].lines;
    }
    return text;
}

MarkdownContent::Tail MarkdownContent::parseTail() const
{
    Tail tail;
    tail.text = rendered().sliced(m_recentLength).toString();
    const QString carried = carriedFor(bracketedLabels(tail.text), &tail.carriedLines);
    // A continued table's rows go on under its header and delimiter lines, which count with the
    // carried lines though they begin the tail's first block.
    const bool continued = m_table.from >= 0 && m_table.from == m_recentLength;
    QString text = carried;
    if (continued)
        text += m_table.lines;
    tail.document = markdown::parse(text.isEmpty() ? tail.text : text + tail.text);
    const QList<cmark_node *> all = markdown::topLevelBlocks(tail.document.get());
    const QList<int> lines = startLines(all);
    while (tail.carriedBlocks < all.size() && lines[tail.carriedBlocks] <= tail.carriedLines)
        ++tail.carriedBlocks;
    if (continued)
        tail.carriedLines += m_table.lineCount;
    tail.blocks = all.mid(tail.carriedBlocks);
    // One walk over the lines finds where every block begins (and where some end).
    tail.starts.reserve(tail.blocks.size() + 1);
    int line = 1;
    qsizetype offset = 0;
    const auto walkTo = [&](int target) {
        while (line < target && offset < tail.text.size()) {
            const qsizetype next = nextLineStart(tail.text, offset);
            offset = next < 0 ? tail.text.size() : next;
            ++line;
        }
        return offset;
    };
    for (qsizetype i = 0; i < tail.blocks.size(); ++i) {
        const qsizetype start = walkTo(lines[tail.carriedBlocks + i] - tail.carriedLines);
        tail.starts.append(i == 0 ? 0 : start);
        if (!definesNothing(tail.blocks[i])) {
            tail.parts.append({i, tail.starts.last(), -1});
            continue;
        }
        if (start > tail.starts.last())
            tail.parts.append({i, tail.starts.last(), start});
        tail.parts.append(
            {i, walkTo(cmark_node_get_end_line(tail.blocks[i]) - tail.carriedLines + 1), -1});
    }
    tail.starts.append(tail.text.size());
    if (tail.blocks.isEmpty())
        tail.parts.append({0, 0, tail.text.size()});
    for (Tail::Part &part : tail.parts) {
        if (part.to < 0)
            part.to = tail.starts[part.block + 1];
    }
    findTailDefinitions(tail);
    return tail;
}

void MarkdownContent::findTailDefinitions(Tail &tail) const
{
    for (const Tail::Part &part : std::as_const(tail.parts)) {
        const QStringList labels = definitionLabels(tail.source(part));
        if (labels.isEmpty())
            continue;
        tail.labels += labels;
        appendSeparated(tail.definitions, tail.source(part));
    }
}

QList<qsizetype> MarkdownContent::changedReferences(const Tail &tail)
{
    // Definitions change only with the blocks that may hold them: the tail's, and those carried.
    if (tail.definitions == m_tailDefinitions && m_carried.size() == m_carriedSeen)
        return {};
    QStringList labels = m_tailLabels + tail.labels;
    labels.removeDuplicates();
    m_tailDefinitions = tail.definitions;
    m_tailLabels = tail.labels;
    m_carriedSeen = m_carried.size();
    if (labels.isEmpty())
        return {};
    QSet<QString> keys;
    for (const QString &label : labels)
        keys.insert(labelKey(label));
    int carriedLines = 0;
    const QStringList resolved =
        resolveLabels(carriedFor(keys, &carriedLines) + tail.definitions, labels);
    QList<qsizetype> references;
    for (qsizetype i = 0; i < labels.size(); ++i) {
        QString &known = m_resolved[labels[i].simplified()];
        if (known == resolved[i])
            continue;
        known = resolved[i];
        references += m_usedLabels.value(labelKey(labels[i]));
    }
    std::sort(references.begin(), references.end());
    references.erase(std::unique(references.begin(), references.end()), references.end());
    return references;
}

bool MarkdownContent::renderAgain(const QList<qsizetype> &references)
{
    // Each part of the finished document that names a label whose definition changed is rendered
    // again in its place; where that cannot be (a table, the last part), everything from there on.
    // Returns whether the open text begins elsewhere now.
    if (references.isEmpty())
        return false;
    QList<qsizetype> parts;
    for (qsizetype offset : references) {
        if (offset >= m_finishedLength)
            break;
        const auto after = std::upper_bound(
            m_marks.cbegin(), m_marks.cend(), offset,
            [](qsizetype offset, const Mark &mark) { return offset < mark.source; });
        const qsizetype part = after - m_marks.cbegin() - 1;
        if (part >= 0 && (parts.isEmpty() || parts.last() != part))
            parts.append(part);
    }
    const markdown::ImageSource images = imageSource();
    // One edit a page: its layout hears of the changes once.
    QTextCursor edit;
    qsizetype editedPage = -1;
    for (qsizetype part : std::as_const(parts)) {
        const Mark &mark = m_marks[part];
        // A dropped page is rendered as the text reads when it is loaded again.
        if (m_pageRecords[mark.page].dropped)
            continue;
        if (mark.page != editedPage) {
            edit.endEditBlock();
            edit = QTextCursor(m_pages[mark.page]);
            edit.beginEditBlock();
            editedPage = mark.page;
        }
        if (part + 1 < m_marks.size() && !mark.table) {
            const qsizetype from = mark.source;
            markdown::NodePtr document;
            const QList<cmark_node *> blocks = parseFinished(
                QStringView(m_source).mid(from, m_marks[part + 1].source - from), &document);
            if (std::none_of(blocks.cbegin(), blocks.cend(), isTable) &&
                m_pages[mark.page]->replacePart(mark.mark, blocks, m_style, images))
                continue;
        }
        edit.endEditBlock();
        renderAgainFrom(mark.source);
        return true;
    }
    edit.endEditBlock();
    if (references.last() >= m_finishedLength) {
        renderAgainFrom(m_finishedLength);
        return true;
    }
    return false;
}

QList<cmark_node *> MarkdownContent::parseFinished(QStringView text, markdown::NodePtr *document,
                                                   bool continuesTable) const
{
    // Finished blocks end where a block began (or a table row), so they read the same on their
    // own; with the definitions before and after them that they may need, and a continued
    // table's header and delimiter lines.
    int carriedLines = 0;
    QString parsed = carriedFor(bracketedLabels(text), &carriedLines);
    const int firstLine = carriedLines + 1;
    if (continuesTable) {
        parsed += m_table.lines;
        carriedLines += m_table.lineCount;
    }
    const int lastLine = carriedLines + countLineEnds(text);
    appendSeparated(parsed, text);
    parsed += m_tailDefinitions;
    *document = markdown::parse(parsed);
    const QList<cmark_node *> all = markdown::topLevelBlocks(document->get());
    const QList<int> lines = startLines(all);
    QList<cmark_node *> blocks;
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (lines[i] >= firstLine && lines[i] <= lastLine)
            blocks.append(all[i]);
    }
    return blocks;
}

void MarkdownContent::renderAgainFrom(qsizetype offset)
{
    if (offset < m_finishedLength) {
        // Back to the last part of the finished document that begins at or before the offset.
        qsizetype i = m_marks.size();
        while (i > 0 && m_marks[i - 1].source > offset)
            --i;
        if (i == 0) {
            clearPages();
            m_finishedLength = 0;
            m_marks.clear();
        } else {
            cutBackTo(m_marks[i - 1]);
            m_finishedLength = m_marks[i - 1].source;
            m_marks.resize(i - 1);
        }
    }
    m_recentLength = m_finishedLength;
    // (No mark is made where a table goes on, so a continued table is cut back whole.)
    if (m_table.from > m_finishedLength)
        m_table = {};
    m_open.removeAll();
    m_openTree.reset();
    // What was kept of the blocks after that point comes again as they finish again.
    qsizetype carried = m_carried.size();
    while (carried > 0 && m_carried[carried - 1].source >= m_recentLength)
        --carried;
    if (carried < m_carried.size()) {
        m_carried.resize(carried);
        m_definers.removeIf([carried](auto definers) {
            QList<qsizetype> &blocks = definers.value();
            while (!blocks.isEmpty() && blocks.last() >= carried)
                blocks.removeLast();
            return blocks.isEmpty();
        });
    }
    m_usedLabels.removeIf([this](auto used) {
        QList<qsizetype> &offsets = used.value();
        while (!offsets.isEmpty() && offsets.last() >= m_recentLength)
            offsets.removeLast();
        return offsets.isEmpty();
    });
}

void MarkdownContent::keepFinished(const Tail &tail, qsizetype finishedBlocks)
{
    // Called before m_recentLength moves past the blocks.
    const QStringView finished = QStringView(tail.text).first(tail.starts[finishedBlocks]);
    forEachBracketed(finished, [&](const QString &key, qsizetype at) {
        m_usedLabels[key].append(m_recentLength + at);
    });
    for (const Tail::Part &part : tail.parts) {
        if (part.block >= finishedBlocks)
            break;
        const QStringList labels = definitionLabels(tail.source(part));
        if (labels.isEmpty())
            continue;
        Carried carried{m_recentLength + part.from, {}, 0};
        carried.lines = appendSeparated(carried.text, tail.source(part));
        for (const QString &label : labels) {
            QList<qsizetype> &definers = m_definers[labelKey(label)];
            if (definers.isEmpty() || definers.last() != m_carried.size())
                definers.append(m_carried.size());
        }
        m_carried.append(std::move(carried));
    }
}

void MarkdownContent::render()
{
    renderUpTo(m_source.size());
}

qsizetype MarkdownContent::sliceEnd(qsizetype budget) const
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
    return end;
}

bool MarkdownContent::renderSome(qsizetype budget)
{
    renderUpTo(sliceEnd(budget));
    return m_stale;
}

bool MarkdownContent::passOver(qsizetype budget)
{
    m_passingOver = true;
    renderUpTo(sliceEnd(budget));
    m_passingOver = false;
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
        // (Clearing is not an edit that may happen inside an edit block.)
        clearPages();
        m_open.reset();
        m_openTree.reset();
        m_finishedLength = 0;
        m_recentLength = 0;
        m_table = {};
        m_marks.clear();
        m_carried.clear();
        m_definers.clear();
        m_usedLabels.clear();
        m_tailDefinitions.clear();
        m_tailLabels.clear();
        m_carriedSeen = 0;
        m_resolved.clear();
    } else if (finished().hasProvisional()) {
        finished().removeProvisional();
    }
    m_settled = false;

    Tail tail = parseTail();
    // A definition that came or changed changes how the finished blocks that name its label read.
    if (renderAgain(changedReferences(tail))) {
        tail = parseTail();
        m_tailDefinitions = tail.definitions;
        m_tailLabels = tail.labels;
    }
    while (finishTableChunks(tail))
        tail = parseTail();
    const QList<cmark_node *> &blocks = tail.blocks;
    const markdown::TableSplit split = splitFor(m_recentLength, blocks);

    // Every top-level block but the last is finished, once the line that began the last one has
    // settled that it does. The cut goes at the start of that line. A table reports the first
    // line of the paragraph it grew out of, so the cut never goes right before one.
    qsizetype finishedBlocks = 0;
    if (blocks.size() > 1) {
        qsizetype open = blocks.size() - 1;
        while (open > 0 && isTable(blocks[open]))
            --open;
        if (open > 0) {
            const int line = cmark_node_get_start_line(blocks[open]);
            const int previousEnd = cmark_node_get_end_line(blocks[open - 1]);
            const qsizetype offset = line > previousEnd ? tail.starts[open] : -1;
            if (offset > 0 && lineIsSettled(tail.text, offset)) {
                finishedBlocks = open;
                keepFinished(tail, finishedBlocks);
                m_recentLength += offset;
            }
        }
    }

    if (finishedBlocks == 0 && appendToOpenText(blocks)) {
        m_openTree = std::move(tail.document);
        m_openTreeFirst = tail.carriedBlocks;
        return;
    }

    const markdown::ImageSource images = imageSource();
    const QList<cmark_node *> openBlocks = blocks.mid(finishedBlocks);
    // One edit: the layout hears of the change once.
    QTextCursor edit(&m_open);
    edit.beginEditBlock();
    // After text passed over, blocks wait longer: the next text passed over takes them along
    // without rendering them a second time.
    const qsizetype recentLimit =
        m_pageRecords.last().dropped ? kRecentLimitAfterPassingOver : kRecentLimit;
    if (m_passingOver || m_recentLength - m_finishedLength > recentLimit) {
        moveRecentToFinished(
            std::count_if(blocks.cbegin(), blocks.cbegin() + finishedBlocks, isTable));
    } else {
        m_open.removeProvisional();
        m_open.append(blocks.mid(0, finishedBlocks), m_style, images, split);
    }
    m_open.markProvisionalStart();
    m_open.append(openBlocks, m_style, images, split);
    edit.endEditBlock();
    m_openTree = std::move(tail.document);
    m_openTreeFirst = tail.carriedBlocks + finishedBlocks;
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

bool MarkdownContent::finishTableChunks(const Tail &tail)
{
    // The chunks of a long table at the end whose rows are all in, each row's line ended and a
    // row after them begun and ended too, are finished: no later text changes a table row once
    // its line has ended. (A row whose line is still open may yet end the table instead.)
    if (tail.blocks.isEmpty() || !isTable(tail.blocks.last()))
        return false;
    cmark_node *table = tail.blocks.last();
    cmark_node *header = cmark_node_first_child(table);
    QList<cmark_node *> rows;
    for (cmark_node *row = header ? cmark_node_next(header) : nullptr; row;
         row = cmark_node_next(row))
        rows.append(row);
    // Lines of the tail's own text.
    const auto lineOf = [&](cmark_node *row) {
        return cmark_node_get_start_line(row) - tail.carriedLines;
    };
    qsizetype complete = rows.size();
    if (complete > 0 && offsetOfLine(tail.text, lineOf(rows.last()) + 1) < 0)
        --complete;
    constexpr int chunkRows = markdown::Renderer::kTableChunkRows;
    const qsizetype chunks = complete > 0 ? (complete - 1) / chunkRows : 0;
    // A table is drawn in chunks once it has more rows than a long table begins with, and its
    // column widths are known by then.
    const bool continued = m_table.from == m_recentLength && table == tail.blocks.first();
    if (chunks == 0 || (!continued && complete <= markdown::Renderer::kLongTableRows))
        return false;
    // One row a line, the header and delimiter lines right above the first.
    const qsizetype cut = offsetOfLine(tail.text, lineOf(rows[chunks * chunkRows]));
    if (cut <= 0)
        return false;
    ContinuedTable next = m_table;
    if (!continued) {
        const qsizetype headerStart = offsetOfLine(tail.text, lineOf(rows.first()) - 2);
        const qsizetype bodyStart = offsetOfLine(tail.text, lineOf(rows.first()));
        if (headerStart < 0 || bodyStart <= headerStart)
            return false;
        next.lines = tail.text.mid(headerStart, bodyStart - headerStart);
        next.lineCount = 2;
        next.widths = markdown::Renderer::chunkedColumnWidths(table);
    }
    next.from = m_recentLength + cut;

    // What the finished part holds is kept as for any finished blocks: the labels it names, the
    // definitions it may hold.
    Tail done;
    done.text = tail.text.first(cut);
    done.starts = {0, cut};
    done.parts = {{0, 0, cut}};
    keepFinished(done, 1);
    QTextCursor edit(&finished());
    edit.beginEditBlock();
    moveRecentToFinished();
    appendFinished(m_finishedLength, next.from, true, chunks);
    edit.endEditBlock();
    m_table = next;
    m_finishedLength = m_recentLength = next.from;
    return true;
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

void MarkdownContent::appendFinished(qsizetype from, qsizetype to, bool tableGoesOn,
                                     qsizetype tables)
{
    const Part part{from, to, tableGoesOn, m_table};
    if (m_passingOver) {
        passOverPart(part, tables);
        return;
    }
    startPageIfFull();
    const Rendered rendered = renderPart(finished(), part);
    if (rendered.mark >= 0)
        m_marks.append({from, m_pages.size() - 1, rendered.mark, rendered.table});
    m_pageRecords.last().parts.append(part);
}

void MarkdownContent::passOverPart(const Part &part, qsizetype tables)
{
    // Onto the last page while it holds only text passed over (or nothing) and has room.
    const PageRecord &last = m_pageRecords.last();
    const qsizetype length = pageLength(m_pages.size() - 1);
    const bool full = length > 0 && (length + part.to - part.from > kPageCharacters ||
                                     last.tables + tables > kPageTables);
    if (!(last.dropped || last.parts.isEmpty()) || full) {
        if (!last.dropped)
            closePage(finished());
        emit pageAdded(addPage());
    }
    PageRecord &record = m_pageRecords.last();
    record.dropped = true;
    // The mark the part will have once rendered: the page makes one for each part but those that
    // go on with a table. Whether a table is among its blocks is told when it is rendered.
    if (!continuesTable(part)) {
        const qsizetype mark =
            std::count_if(record.parts.cbegin(), record.parts.cend(),
                          [](const Part &earlier) { return !continuesTable(earlier); });
        m_marks.append({part.from, m_pages.size() - 1, mark, true});
    }
    record.parts.append(part);
    record.tables += tables;
}

bool MarkdownContent::continuesTable(const Part &part)
{
    return part.table.from >= 0 && part.table.from == part.from;
}

qsizetype MarkdownContent::pageLength(qsizetype page) const
{
    const QList<Part> &parts = m_pageRecords.at(page).parts;
    return parts.isEmpty() ? 0 : parts.last().to - parts.first().from;
}

MarkdownContent::Rendered MarkdownContent::renderPart(MarkdownTextDocument &page, const Part &part)
{
    // Under the table that went on then (its header lines and column widths).
    const ContinuedTable current = std::exchange(m_table, part.table);
    const bool continued = continuesTable(part);
    markdown::NodePtr document;
    const QList<cmark_node *> blocks = parseFinished(
        QStringView(m_source).mid(part.from, part.to - part.from), &document, continued);
    markdown::TableSplit split = splitFor(part.from, blocks);
    m_table = current;
    if (part.tableGoesOn && !blocks.isEmpty())
        split.goesOn = blocks.last();
    // One edit: the layout hears of the change once.
    QTextCursor edit(&page);
    edit.beginEditBlock();
    // Parts are rendered again from a mark; where a table goes on, its part begins with the
    // table's first rows.
    const Rendered rendered{continued ? -1 : page.mark(),
                            std::any_of(blocks.cbegin(), blocks.cend(), isTable)};
    page.append(blocks, m_style, imageSource(), split);
    edit.endEditBlock();
    return rendered;
}

void MarkdownContent::startPageIfFull()
{
    leavePassedOverPage();
    MarkdownTextDocument &last = finished();
    if (last.characterCount() < kPageCharacters &&
        last.rootFrame()->childFrames().size() < kPageTables)
        return;
    closePage(last);
    emit pageAdded(addPage());
}

void MarkdownContent::leavePassedOverPage()
{
    if (m_pageRecords.last().dropped)
        emit pageAdded(addPage());
}

MarkdownTextDocument *MarkdownContent::addPage()
{
    auto *page = new MarkdownTextDocument(this);
    page->setDefaultFont(m_style.font);
    m_pages.append(page);
    m_pageRecords.append(PageRecord());
    return page;
}

void MarkdownContent::closePage(MarkdownTextDocument &page)
{
    // A mark ends the page's last part, so that part can be rendered again in place. (In an edit
    // of its own: the empty block it ends with is hidden, which the layout only hears of with it.)
    QTextCursor edit(&page);
    edit.beginEditBlock();
    page.mark();
    edit.endEditBlock();
}

void MarkdownContent::clearPages()
{
    removePagesFrom(1);
    finished().reset();
    m_pageRecords.first() = {};
}

void MarkdownContent::removePagesFrom(qsizetype first)
{
    if (first >= m_pages.size())
        return;
    emit pagesAboutToBeRemoved(first);
    while (m_pages.size() > first)
        delete m_pages.takeLast();
    m_pageRecords.resize(first);
}

void MarkdownContent::cutBackTo(const Mark &mark)
{
    removePagesFrom(mark.page + 1);
    loadPage(mark.page);
    finished().cutBackTo(mark.mark);
    QList<Part> &parts = m_pageRecords.last().parts;
    while (!parts.isEmpty() && parts.last().from >= mark.source)
        parts.removeLast();
}

void MarkdownContent::dropPage(qsizetype index)
{
    if (index < 0 || index + 1 >= m_pages.size() || m_pageRecords[index].dropped)
        return;
    m_pages[index]->reset();
    m_pageRecords[index].dropped = true;
}

void MarkdownContent::loadPage(qsizetype index)
{
    if (index < 0 || index >= m_pages.size() || !m_pageRecords[index].dropped)
        return;
    m_pageRecords[index].dropped = false;
    renderPageAgain(index);
}

void MarkdownContent::renderPageAgain(qsizetype index)
{
    MarkdownTextDocument &page = *m_pages[index];
    page.reset();
    // The page's marks come again in the order they were made, and now tell whether a table
    // follows them (a part passed over did not know).
    auto mark = std::lower_bound(m_marks.begin(), m_marks.end(), index,
                                 [](const Mark &mark, qsizetype page) { return mark.page < page; });
    for (const Part &part : std::as_const(m_pageRecords[index].parts)) {
        const Rendered rendered = renderPart(page, part);
        if (rendered.mark >= 0 && mark != m_marks.end() && mark->page == index) {
            Q_ASSERT(mark->mark == rendered.mark);
            mark->table = rendered.table;
            ++mark;
        }
    }
    // A page before the last is closed, as when the next one began.
    if (index + 1 < m_pages.size())
        closePage(page);
}

void MarkdownContent::moveRecentToFinished(qsizetype tables)
{
    if (m_recentLength > m_finishedLength) {
        appendFinished(m_finishedLength, m_recentLength, false, tables);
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
    moveRecentToFinished();
    leavePassedOverPage();
    const Tail tail = parseTail();
    QTextCursor edit(&finished());
    edit.beginEditBlock();
    finished().markProvisionalStart();
    finished().append(tail.blocks, m_style, imageSource(), splitFor(m_recentLength, tail.blocks));
    edit.endEditBlock();
}

markdown::ImageSource MarkdownContent::imageSource()
{
    markdown::ImageSource source;
    source.image = [](const QUrl &url) {
        return ImageLoader::isLoadable(url) ? ImageLoader::shared()->cached(url) : QPixmap();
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
    const QPixmap image = ImageLoader::shared()->cached(url);
    if (image.isNull())
        return;
    for (MarkdownTextDocument *page : std::as_const(m_pages))
        page->placeImage(url, image, m_style);
    m_open.placeImage(url, image, m_style);
    // The open document no longer shows just what its tree renders to.
    m_openTree.reset();
}

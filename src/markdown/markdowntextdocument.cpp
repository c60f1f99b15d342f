#include "markdowntextdocument.h"

#include "imageloader.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextTable>

MarkdownTextDocument::MarkdownTextDocument(QObject *parent) : QTextDocument(parent)
{
    setUndoRedoEnabled(false);
    setDocumentMargin(0);
}

QVariant MarkdownTextDocument::loadResource(int type, const QUrl &name)
{
    if (type != QTextDocument::ImageResource || !ImageLoader::isLoadable(name))
        return {};
    ImageLoader *loader = ImageLoader::shared();
    const QPixmap image = loader->cached(name);
    if (!image.isNull())
        return image;
    // Dropped from the cache while shown: loaded again, and blank meanwhile (never nothing, or
    // the text layer would read the address as a file name).
    loader->request(name);
    QPixmap blank(1, 1);
    blank.fill(Qt::transparent);
    return blank;
}

void MarkdownTextDocument::append(const QList<cmark_node *> &blocks, const markdown::Style &style,
                                  const markdown::ImageSource &images,
                                  const markdown::TableSplit &split)
{
    if (blocks.isEmpty())
        return;
    QTextCursor edit(this);
    edit.beginEditBlock();
    markdown::Renderer renderer(this, style, images, split);
    for (cmark_node *block : blocks)
        renderer.append(block);
    hideTrailingEmptyBlock();
    edit.endEditBlock();
}

void MarkdownTextDocument::markProvisionalStart()
{
    m_provisionalStart = startFreshBlock();
}

qsizetype MarkdownTextDocument::mark()
{
    m_marks.append(startFreshBlock());
    return m_marks.size() - 1;
}

void MarkdownTextDocument::cutBackTo(qsizetype mark)
{
    if (mark < 0 || mark >= m_marks.size())
        return;
    const int position = m_marks[mark];
    m_marks.resize(mark);
    m_provisionalStart = -1;
    removeFrom(position);
}

bool MarkdownTextDocument::replacePart(qsizetype mark, const QList<cmark_node *> &blocks,
                                       const markdown::Style &style,
                                       const markdown::ImageSource &images)
{
    if (mark < 0 || mark + 1 >= m_marks.size() || blocks.isEmpty())
        return false;
    // The part ends with the line break before the next mark's block, which stays: the blocks
    // after keep their formats. (A part that ends in a table ends in its frame instead.)
    const int start = m_marks[mark];
    const int end = m_marks[mark + 1] - 1;
    if (end <= start || characterAt(end) != QChar::ParagraphSeparator)
        return false;
    const int before = characterCount();
    QTextCursor cursor(this);
    cursor.beginEditBlock();
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cursor.setBlockFormat(QTextBlockFormat());
    if (cursor.blockCharFormat() != QTextCharFormat())
        cursor.setBlockCharFormat(QTextCharFormat());
    {
        markdown::Renderer renderer(this, style, images);
        renderer.startAt(start);
        for (cmark_node *block : blocks)
            renderer.append(block);
    }
    cursor.endEditBlock();
    const int shift = characterCount() - before;
    for (qsizetype later = mark + 1; later < m_marks.size(); ++later)
        m_marks[later] += shift;
    if (m_provisionalStart > start)
        m_provisionalStart += shift;
    return true;
}

int MarkdownTextDocument::startFreshBlock()
{
    // What follows starts in an empty block of its own, so taking it back never touches the
    // block before (removing that block's line break would give it the format of the block
    // after, and lay it out again).
    if (!markdown::Renderer::endsInFreshBlock(this)) {
        QTextCursor cursor(this);
        cursor.movePosition(QTextCursor::End);
        cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
        hideTrailingEmptyBlock();
    }
    return lastBlock().position();
}

void MarkdownTextDocument::removeProvisional()
{
    if (m_provisionalStart < 0)
        return;
    removeFrom(m_provisionalStart);
    m_provisionalStart = -1;
}

void MarkdownTextDocument::removeFrom(int position)
{
    QTextCursor cursor(this);
    cursor.beginEditBlock();
    cursor.setPosition(position);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cursor.setBlockFormat(QTextBlockFormat());
    // A block's character format lives on the line break before it, in the block before: set it
    // only when it differs, or that block is laid out again.
    if (cursor.blockCharFormat() != QTextCharFormat())
        cursor.setBlockCharFormat(QTextCharFormat());
    hideTrailingEmptyBlock();
    cursor.endEditBlock();
}

bool MarkdownTextDocument::hasContent() const
{
    return blockCount() > 1 || !isEmpty() ||
           firstBlock().blockFormat().hasProperty(markdown::BlockKindProperty);
}

void MarkdownTextDocument::reset()
{
    clear();
    m_provisionalStart = -1;
    m_marks.clear();
}

void MarkdownTextDocument::removeAll()
{
    m_marks.clear();
    m_provisionalStart = -1;
    removeFrom(0);
}

void MarkdownTextDocument::hideTrailingEmptyBlock()
{
    // An empty block at the end (behind a table, or waiting for a provisional part) takes no
    // room. Visibility is not a change the layout notices by itself; it rides on the change of the
    // edit around it, which always reaches the end of the document.
    QTextBlock last = lastBlock();
    last.setVisible(blockCount() == 1 || !markdown::Renderer::endsInFreshBlock(this));
}

void MarkdownTextDocument::placeImage(const QUrl &url, const QPixmap &image,
                                      const markdown::Style &style)
{
    const QString name = url.toString();
    QList<std::pair<int, int>> runs;
    for (QTextBlock block = begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.charFormat().property(markdown::ImageSourceProperty).toString() != name)
                continue;
            const int start = fragment.position();
            const int end = start + fragment.length();
            if (!runs.isEmpty() && runs.last().second == start)
                runs.last().second = end;
            else
                runs.append({start, end});
        }
    }
    if (runs.isEmpty())
        return;

    QTextCursor edit(this);
    edit.beginEditBlock();
    // From the end, so the positions still to come stay valid.
    for (auto run = runs.crbegin(); run != runs.crend(); ++run) {
        QTextCursor cursor(this);
        cursor.setPosition(run->first + 1);
        const QTextCharFormat altFormat = cursor.charFormat();
        cursor.setPosition(run->first);
        cursor.setPosition(run->second, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        QTextImageFormat format = markdown::Renderer::imageFormat(url, image, style);
        if (altFormat.isAnchor()) {
            format.setAnchor(true);
            format.setAnchorHref(altFormat.anchorHref());
        }
        cursor.insertImage(format);
        const int shrunk = run->second - run->first - 1;
        if (run->first < m_provisionalStart)
            m_provisionalStart -= shrunk;
        for (int &mark : m_marks) {
            if (run->first < mark)
                mark -= shrunk;
        }
    }
    edit.endEditBlock();
}

QString MarkdownTextDocument::readableText(int from, int to) const
{
    from = qBound(0, from, characterCount() - 1);
    to = qBound(from, to, characterCount() - 1);
    // Character by character: a cursor's selection would grow to whole table cells.
    QString text(to - from, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        text[i] = characterAt(from + int(i));
        switch (text[i].unicode()) {
        case 0xFDD0: {
            // A table begins, or one of its cells: a cell after the first of its row follows a tab.
            const auto *table = qobject_cast<QTextTable *>(frameAt(from + int(i) + 1));
            const bool nextCell = table && table->cellAt(from + int(i) + 1).column() > 0;
            text[i] = nextCell ? QLatin1Char('\t') : QLatin1Char('\n');
            break;
        }
        case 0xFDD1: {
            // A table ends; between the chunks of a long table, the line break is the next
            // chunk's, and the rows read on.
            const QTextFrame *table = frameAt(from + int(i) - 1);
            const bool goesOn = characterAt(from + int(i) + 1) == QChar(0xFDD0) && table &&
                                table->frameFormat().boolProperty(markdown::TableGoesOnProperty);
            text[i] = goesOn ? QLatin1Char(' ') : QLatin1Char('\n');
            break;
        }
        case QChar::ParagraphSeparator:
        case QChar::LineSeparator:
            text[i] = QLatin1Char('\n');
            break;
        default:
            break;
        }
    }
    return text;
}

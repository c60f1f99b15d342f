#pragma once

#include "markdownrenderer.h"

#include <QList>
#include <QTextDocument>
#include <QUrl>

// A document of rendered Markdown that grows at its end. What is appended after a mark can be
// taken back (the open block of a streamed reply). Nothing is ever loaded from files.
class MarkdownTextDocument : public QTextDocument
{
    Q_OBJECT

public:
    explicit MarkdownTextDocument(QObject *parent = nullptr);

    // Renders the blocks at the end, as one edit (the layout hears of it once); `split` tells
    // of a long table rendered in more than one go.
    void append(const QList<cmark_node *> &blocks, const markdown::Style &style,
                const markdown::ImageSource &images, const markdown::TableSplit &split = {});

    // What is appended from now on is provisional.
    void markProvisionalStart();
    // Marks where what is appended from now on begins, so the document can later be cut back to
    // it; returns the mark. Marks stay valid while images take the place of their alt text.
    qsizetype mark();
    // Removes everything from `mark` on (the provisional part too), with the marks made after it.
    void cutBackTo(qsizetype mark);
    // Renders `blocks` in place of what lies between `mark` and the mark after it. False, and
    // nothing changed, when that part cannot be taken out alone or nothing would take its place.
    bool replacePart(qsizetype mark, const QList<cmark_node *> &blocks,
                     const markdown::Style &style, const markdown::ImageSource &images);
    bool hasProvisional() const { return m_provisionalStart >= 0; }
    // Removes the provisional part, leaving the document as it was at the mark.
    void removeProvisional();

    // Whether anything is rendered (a thematic break or an empty code block count, though their
    // text is empty).
    bool hasContent() const;

    // Empties the document and forgets its resources (not inside an edit block).
    void reset();
    // Removes all text, as an edit (inside an edit block if there is one).
    void removeAll();

    // The text from position `from` to `to` as it reads: one character for each position, with
    // the document's own structure characters made readable (table cells separated by tabs, table
    // rows and blocks by line breaks).
    QString readableText(int from, int to) const;

    // Shows `image` in place of each run of alt text that stands for `url`.
    void placeImage(const QUrl &url, const QPixmap &image, const markdown::Style &style);

    // Images come from the loader's cache each time they are drawn: the document keeps no copy.
    // Nothing else is loaded.
    QVariant loadResource(int type, const QUrl &name) override;

private:
    void hideTrailingEmptyBlock();
    int startFreshBlock();
    void removeFrom(int position);

    int m_provisionalStart = -1;
    QList<int> m_marks;
};

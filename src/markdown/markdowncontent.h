#pragma once

#include "markdownrenderer.h"
#include "markdowntextdocument.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

// The rendering of one Markdown text, kept in two documents so a streamed reply costs the same
// for every piece however long it has grown. A streamed reply grows by appended pieces (or is
// given again whole, which costs a comparison with what was rendered). The
// top-level blocks that are finished (cmark closed them when the next one began) are rendered
// into the finished document once and never parsed or laid out again; only the open block at the
// end is rendered anew for each piece (or, when the piece only lengthens its last text, given that
// text), in a small document of its own whose layout stays cheap.
// Finished blocks that add up to less than about a line wait in the open document for the next
// ones: each move costs a layout pass over the end of the finished document, while a block that
// waits is laid out twice, so longer blocks move at once. Settling moves everything into the
// finished document, so a complete reply is one document (but for a very long one, see below). A
// long table is drawn in chunks (see markdown::Renderer::kLongTableRows): the chunks of an open
// table whose rows are all in finish like blocks, so only its last chunk is rendered per piece. A
// very long reply is kept over several finished documents, its pages: Qt looks over every table of
// a document when one is added, and over all of the document's text for it, so a page ends once it
// holds kPageCharacters or kPageTables, where a part of the text begins (or between the chunks of a
// long table). Link reference definitions reach across blocks: the finished blocks that may hold
// some are kept as text and parsed again before the open ones that name their labels, and when a
// definition comes or changes, the finished blocks that name its label are rendered again.
// A reply that streams in far faster than it renders may be passed over: its finished blocks go on
// pages that are first rendered when loaded (when they come into sight), so the newest text shows
// without waiting for what scrolled past unseen.
class MarkdownContent : public QObject
{
    Q_OBJECT

public:
    explicit MarkdownContent(QObject *parent = nullptr);

    // Replaces the text and renders it.
    void setMarkdown(const QString &markdown);
    // Adds `piece` at the end of the text and renders what changed.
    void appendMarkdown(QStringView piece);
    const QString &markdown() const { return m_source; }

    // The same, without rendering yet: a view takes every piece as it comes and renders once a
    // frame. The text is kept here alone, so an appended piece never copies what came before.
    void setText(const QString &markdown);
    void appendText(QStringView piece);
    // Brings the documents up to date with the text.
    void render();
    // Renders at most about `budget` more characters of the text, cut after a line end where the
    // budget holds one: a reply that arrived faster than it renders is shown over several calls,
    // each as that shorter text would be. Returns whether text is left to render.
    bool renderSome(qsizetype budget);
    // The same, but the finished blocks go on pages that are not rendered until loaded (the open
    // block at the end is rendered as ever). Returns whether text is left to render.
    bool passOver(qsizetype budget);
    // How much of the text the documents show, or their pages will once loaded.
    qsizetype renderedLength() const { return m_renderedLength; }

    // Moves the open block into the finished document (until the text grows again).
    void settle();
    bool isSettled() const { return m_settled; }

    // The last page (the only one but for very long texts), and all of them in order.
    MarkdownTextDocument *finishedDocument() { return m_pages.last(); }
    const QList<MarkdownTextDocument *> &pages() const { return m_pages; }

    // A page but the last may give up its rendered text, which the text it was rendered from
    // still holds: it is empty until loaded again, rendered as the text now reads.
    void dropPage(qsizetype page);
    void loadPage(qsizetype page);
    bool isPageLoaded(qsizetype page) const { return !m_pageRecords.at(page).dropped; }
    // How many characters of the text a page holds (the open part at the end aside).
    qsizetype pageLength(qsizetype page) const;
    MarkdownTextDocument *openDocument() { return &m_open; }

    // How much a page holds before the next part of the text goes on a new one.
    static constexpr int kPageCharacters = 256 * 1024;
    static constexpr int kPageTables = 256;

    // How much of the text is held as finished blocks, in either document.
    qsizetype finishedLength() const { return m_recentLength; }

    // Finished blocks held in the open document before they move, in characters of the text.
    static constexpr qsizetype kRecentLimit = 100;
    static constexpr qsizetype kRecentLimitAfterPassingOver = 32 * 1024;

    // Fonts and colours; changing them renders the loaded pages and the blocks after them again.
    void setStyle(const markdown::Style &style);
    const markdown::Style &style() const { return m_style; }

signals:
    void pageAdded(MarkdownTextDocument *page);
    // The pages from `first` on go (they are deleted when this returns).
    void pagesAboutToBeRemoved(qsizetype first);

private:
    struct Tail;
    struct Mark
    {
        qsizetype source; // where in the text the blocks after the mark begin
        qsizetype page;   // the page that holds them
        qsizetype mark;   // the page's mark
        bool table;       // whether a table is among the blocks after it
    };
    struct Carried
    {
        qsizetype source; // where in the text the block begins
        QString text;     // the block and a separator
        int lines;
    };

    // A long top-level table whose first chunks are finished: the text from `from` on (where the
    // finished part ends) goes on with its rows. It is parsed under the table's header and
    // delimiter lines, `lines`, and rendered with the column widths the first rows fixed.
    struct ContinuedTable
    {
        qsizetype from = -1;
        QString lines;
        int lineCount = 0;
        QList<QTextLength> widths;
    };
    // Finished text rendered onto a page in one go, with what it was rendered under.
    struct Part
    {
        qsizetype from;
        qsizetype to;
        bool tableGoesOn;
        ContinuedTable table;
    };
    struct PageRecord
    {
        QList<Part> parts;
        bool dropped = false;
        // The tables of the parts passed over onto the page (a rendered page counts its own).
        qsizetype tables = 0;
    };
    struct Rendered
    {
        qsizetype mark; // the page's mark before it, or -1 where a table goes on
        bool table;
    };

    // Where a slice of about `budget` characters of the text still to render ends.
    qsizetype sliceEnd(qsizetype budget) const;
    void renderUpTo(qsizetype end);
    QStringView rendered() const { return QStringView(m_source).first(m_renderedLength); }
    QString carriedFor(const QSet<QString> &labels, int *lines) const;
    Tail parseTail() const;
    void findTailDefinitions(Tail &tail) const;
    QList<qsizetype> changedReferences(const Tail &tail);
    bool renderAgain(const QList<qsizetype> &references);
    QList<cmark_node *> parseFinished(QStringView text, markdown::NodePtr *document,
                                      bool continuesTable = false) const;
    void renderAgainFrom(qsizetype offset);
    void keepFinished(const Tail &tail, qsizetype finishedBlocks);
    bool appendToOpenText(const QList<cmark_node *> &blocks);
    bool finishTableChunks(const Tail &tail);
    markdown::TableSplit splitFor(qsizetype from, const QList<cmark_node *> &blocks) const;
    void appendFinished(qsizetype from, qsizetype to, bool tableGoesOn, qsizetype tables);
    // Keeps a finished part on a page that holds only text passed over, without rendering it.
    void passOverPart(const Part &part, qsizetype tables);
    static bool continuesTable(const Part &part);
    Rendered renderPart(MarkdownTextDocument &page, const Part &part);
    // Renders a page again from its parts, in the style and with the definitions of now.
    void renderPageAgain(qsizetype index);
    // Moves the recent blocks onto a page; `tables` counts the tables among them.
    void moveRecentToFinished(qsizetype tables = 0);
    MarkdownTextDocument &finished() { return *m_pages.last(); }
    void startPageIfFull();
    // Starts a new page when the last one holds text passed over: rendered text never goes there.
    void leavePassedOverPage();
    MarkdownTextDocument *addPage();
    void closePage(MarkdownTextDocument &page);
    // Back to one empty page.
    void clearPages();
    void removePagesFrom(qsizetype first);
    void cutBackTo(const Mark &mark);
    void onImageFinished(const QUrl &url, bool ok);
    markdown::ImageSource imageSource();

    QString m_source;
    // The text changed since it was last rendered (or was rendered only in part); and it no
    // longer begins with what had settled.
    bool m_stale = false;
    bool m_restart = true;
    // Finished blocks are passed over rather than rendered.
    bool m_passingOver = false;
    // The documents show the text up to here (all of it unless a render was cut short).
    qsizetype m_renderedLength = 0;
    markdown::Style m_style;
    // The finished documents; never empty. Each page's parts, to render it again once dropped.
    QList<MarkdownTextDocument *> m_pages;
    QList<PageRecord> m_pageRecords;
    MarkdownTextDocument m_open;
    // The text up to m_finishedLength is in the finished documents, up to m_recentLength in one of
    // the two documents; the rest is the open block.
    qsizetype m_finishedLength = 0;
    qsizetype m_recentLength = 0;
    ContinuedTable m_table;
    bool m_settled = true;
    // Where parts of the text begin in the finished document, to render them again from there.
    QList<Mark> m_marks;
    // The finished blocks that may define links, and which of them may define each label (by
    // labelKey). Those that may define the labels a text names are parsed before it, so its
    // references read as in the whole text.
    QList<Carried> m_carried;
    QHash<QString, QList<qsizetype>> m_definers;
    // The labels that brackets in the finished blocks name (by labelKey), each with the offsets
    // where they do.
    QHash<QString, QList<qsizetype>> m_usedLabels;
    // What the definitions looked like when the last text was rendered: the blocks after the
    // finished ones that may define links, the labels they define, and what each label that was
    // defined since the text began resolves to (its address and title).
    QString m_tailDefinitions;
    QStringList m_tailLabels;
    qsizetype m_carriedSeen = 0;
    QHash<QString, QString> m_resolved;
    QSet<QUrl> m_waitingImages;
    // The parse the open document's provisional part was rendered from, its blocks from
    // m_openTreeFirst on; null when the open document shows something else.
    markdown::NodePtr m_openTree;
    qsizetype m_openTreeFirst = 0;
};

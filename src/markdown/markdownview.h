#pragma once

#include "markdowncontent.h"

#include <QString>
#include <QTimer>
#include <QWidget>

#include <optional>

class QTextBrowser;
class QTextDocument;

// Shows a Markdown reply as selectable rich text that grows to the height of its content (it has
// no scroll bars of its own; the screen around it scrolls). Links open in the desktop's browser or
// mail program, and only for http, https and mailto. A streamed reply grows by appended pieces;
// rendering is coalesced to at most once per frame, and a frame renders slices of at most
// kFrameBudget characters for about kSliceTimeMs: text that arrives faster follows on the next
// turns of the event loop, so the window never waits for a long stretch of text to render at once.
// When rendering falls more than kPassOverBehind characters behind the text (about a second's
// work), each frame passes over the text but for what fills twice the height in sight (at least
// kKeptBehind characters), every kPassingOverIntervalMs, for as long as the text outpaces it: the
// newest text shows at once, and what was passed over is rendered once it stays in sight for
// kSeenAfterMs. Until then its pages hold an estimate of their height; when one above what is in
// sight is laid out, the scroll area around the view moves by as much as its height changed, so
// what is in sight stays where it is.
//
// The text is a keyboard stop (to select and copy, and to reach its links) that assistive
// technology reads as read-only text; give the view an accessible name (who wrote it, say): the
// text carries it.
class MarkdownView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kFrameIntervalMs = 16;
    // How long the text must stay unchanged before the open block joins the rest.
    static constexpr int kSettleDelayMs = 300;
    // Characters rendered in one go (a few milliseconds' work).
    static constexpr qsizetype kFrameBudget = 4 * 1024;
    // How long a frame goes on rendering slices while text is left.
    static constexpr int kSliceTimeMs = 8;
    static constexpr qsizetype kPassOverBehind = 1024 * 1024;
    static constexpr qsizetype kKeptBehind = 4 * 1024;
    static constexpr int kPassingOverIntervalMs = 33;
    // How long a page passed over must stay in sight before it is rendered.
    static constexpr int kSeenAfterMs = 3 * kFrameIntervalMs;

    explicit MarkdownView(QWidget *parent = nullptr);
    explicit MarkdownView(const QString &markdown, QWidget *parent = nullptr);
    ~MarkdownView() override;

    // Shows `markdown`. The first text of a frame is rendered at once (up to the budget); texts
    // that follow within the same frame are rendered together when it ends, the last one winning.
    void setMarkdown(const QString &markdown);
    // Adds `piece` at the end of the text, rendered as setMarkdown() renders. The view keeps the
    // only copy of the text it shows: a piece costs its own length, never the whole text's.
    void appendText(QStringView piece);
    // The latest text given.
    const QString &markdown() const { return m_content.markdown(); }

    // Renders all of a text still waiting for the end of its frame now.
    void flush();
    // Renders what is waiting and makes the whole text one document now.
    void settle();

    // The rendered text: all of it once settled; while a reply streams, all but the open block
    // at its end, which is in openDocument(). A very long text is rendered over several pages,
    // each shown by an area of its own: document() is the first.
    QTextDocument *document() const;
    QTextDocument *openDocument() const;
    const MarkdownContent &content() const { return m_content; }

    // Whether a focus change of that reason is the keyboard's (Tab, Shift+Tab, a shortcut), for
    // showing where it is; nothing for one that only leaves and comes back with the window.
    static std::optional<bool> isKeyboardFocus(Qt::FocusReason reason);

    static bool isOpenableLink(const QUrl &url);
    // Opens `url` in the desktop's browser or mail program when it is openable.
    static void openLink(const QUrl &url);

signals:
    // The keyboard came to the text (true) or the focus went elsewhere, or came by a click
    // (false).
    void keyboardFocusChanged(bool focused);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void applyStyle();
    void applyPendingStyle();
    void applyPendingStyleSoon();
    void updateAreas();
    // Frees the layout and the rendered text of finished pages that cannot be seen.
    void parkPagesOutOfSight();
    void addPageArea(MarkdownTextDocument *page);
    // The height a page not laid out yet is taken to have, from the pages that are.
    qreal estimatedHeight(qsizetype page) const;
    qreal heightPerCharacter() const;
    // How much text is left to render when passing over: enough to fill the sight.
    qsizetype keptBehind() const;
    void keepInSight(QWidget *area, int heightChange);
    void scheduleRender();
    void renderFrame();

    MarkdownContent m_content;
    QList<QTextBrowser *> m_pageAreas;
    QTextBrowser *m_openArea;
    bool m_dirty = false;
    bool m_stylePending = false;
    bool m_passingOver = false;
    bool m_keyboardFocus = false;
    // How far the scroll area around the view moves once the view has its new height.
    int m_scrollShift = 0;
    QTimer m_frame;
    QTimer m_settle;
};

#include "markdownview.h"

#include "imageloader.h"

#include <QAbstractScrollArea>
#include <QAbstractTextDocumentLayout>
#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QMenu>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <functional>
#include <utility>

namespace {

QAccessibleInterface *accessibleTextArea(const QString &className, QObject *object);

// The scroll area that `widget` scrolls in, if any.
QAbstractScrollArea *enclosingScrollArea(QWidget *widget)
{
    for (QWidget *inside = widget->parentWidget(); inside; inside = inside->parentWidget()) {
        auto *scroll = qobject_cast<QAbstractScrollArea *>(inside->parentWidget());
        if (scroll && scroll->viewport() == inside)
            return scroll;
    }
    return nullptr;
}

// Stands in for the layout of a page out of sight. Qt keeps the lines of every paragraph it has
// laid out, which for a long reply costs more than its text; this keeps only the page's size (or
// an estimate, for a page not laid out yet). Any change to the page's text asks for a real layout
// again, but for the area's own dropping and loading of the page's text. A new width only changes
// the estimate: a window made narrower must not lay out every page of a long reply.
class ParkedLayout final : public QAbstractTextDocumentLayout
{
    Q_OBJECT

public:
    // `size` is the page's at the text width `width`.
    ParkedLayout(QTextDocument *document, QSizeF size, qreal width)
        : QAbstractTextDocumentLayout(document), m_size(size), m_width(width),
          m_shownWidth(document->textWidth())
    {
    }

    // Whether changes count (the document announces the layout itself as one).
    void setArmed(bool armed) { m_armed = armed; }

    void setSize(QSizeF size, qreal width)
    {
        // (Given again each frame while the page grows; the same size asks for no layout.)
        if (size == m_size && width == m_width)
            return;
        m_size = size;
        m_width = width;
        emit documentSizeChanged(documentSize());
    }

    void draw(QPainter *, const PaintContext &) override {}
    int hitTest(const QPointF &, Qt::HitTestAccuracy) const override { return -1; }
    int pageCount() const override { return 1; }
    QSizeF documentSize() const override
    {
        // Wrapped at another width, text takes about as many more (or fewer) lines.
        const qreal width = document()->textWidth();
        if (width <= 0 || m_width <= 0 || width == m_width)
            return m_size;
        return {width, m_size.height() * m_width / width};
    }
    QRectF frameBoundingRect(QTextFrame *) const override { return {}; }
    QRectF blockBoundingRect(const QTextBlock &) const override { return {}; }

signals:
    void changed();

protected:
    void documentChanged(int, int, int) override
    {
        if (document()->textWidth() != m_shownWidth) {
            m_shownWidth = document()->textWidth();
            emit documentSizeChanged(documentSize());
        } else if (m_armed) {
            emit changed();
        }
    }

private:
    QSizeF m_size;
    qreal m_width;
    qreal m_shownWidth;
    bool m_armed = false;
};

// One document shown at its full height, read-only and selectable. Its context menu events go to
// the MarkdownView, which decides whether to offer one.
class TextArea final : public QTextBrowser
{
    Q_OBJECT

public:
    TextArea(QTextDocument *document, QWidget *parent) : QTextBrowser(parent)
    {
        // Before anything asks for this area's accessible interface (and keeps the one it got).
        static const bool accessible = [] {
            QAccessible::installFactory(accessibleTextArea);
            return true;
        }();
        Q_UNUSED(accessible);
        setDocument(document);
        // Text arriving where the (unseen) cursor stands leaves it there: at the end of a growing
        // document it would move with every piece, and the area would answer each move.
        QTextCursor cursor = textCursor();
        cursor.setKeepPositionOnInsert(true);
        setTextCursor(cursor);
        // Such an insertion still moves the cursor's anchor, which would select the new text:
        // nobody selected it, so the cursor keeps no selection.
        connect(document, &QTextDocument::contentsChange, this, [this](int at, int, int added) {
            QTextCursor current = textCursor();
            if (current.position() == at && current.anchor() > at &&
                current.anchor() <= at + added) {
                current.clearSelection();
                setTextCursor(current);
            }
        });
        setOpenLinks(false);
        setOpenExternalLinks(false);
        setTextInteractionFlags(Qt::TextBrowserInteraction | Qt::TextSelectableByKeyboard);
        setFrameShape(QFrame::NoFrame);
        // The area is as tall as its document: no scroll bars, and no queued relayout of the
        // area each time their range follows the document's height as it grows.
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        disconnect(horizontalScrollBar(), &QScrollBar::rangeChanged, this, nullptr);
        disconnect(verticalScrollBar(), &QScrollBar::rangeChanged, this, nullptr);
        setLineWrapMode(QTextEdit::WidgetWidth);
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setContextMenuPolicy(Qt::NoContextMenu);
        m_sightCheck.setSingleShot(true);
        m_sightCheck.setInterval(MarkdownView::kSeenAfterMs);
        connect(&m_sightCheck, &QTimer::timeout, this, [this] {
            if (isVisible() && !visibleRegion().isEmpty())
                unpark();
        });
        viewport()->setAutoFillBackground(false);
        viewport()->setContextMenuPolicy(Qt::NoContextMenu);
        followLayout();
        connect(this, &QTextBrowser::anchorClicked, this, &MarkdownView::openLink);
    }

    // How the page gives up its rendered text and gets it back (rendered from the Markdown).
    void setTextKeeping(std::function<void()> drop, std::function<void()> load)
    {
        m_dropText = std::move(drop);
        m_loadText = std::move(load);
    }

    // Told each time the area paints.
    void setOnPaint(std::function<void()> onPaint) { m_onPaint = std::move(onPaint); }
    // Told how much taller (or shorter) the area has become when it is laid out again.
    void setOnLaidOut(std::function<void(int)> onLaidOut) { m_onLaidOut = std::move(onLaidOut); }

    // Frees the lines and the rendered text of a page out of sight; the area keeps its height.
    void park()
    {
        if (!m_parked)
            parkAt(document()->documentLayout()->documentSize(), document()->textWidth());
        whileParked(m_dropText);
    }

    // Parks a page that was never laid out at an estimate of its height at the text width
    // `width`, or gives such a page a new estimate.
    void parkEstimated(qreal height, qreal width)
    {
        if (!m_parked) {
            parkAt({width, height}, width);
            m_estimated = true;
            whileParked(m_dropText);
        } else if (m_estimated) {
            static_cast<ParkedLayout *>(document()->documentLayout())
                ->setSize({width, height}, width);
        }
    }
    bool isParked() const { return m_parked; }
    bool isEstimated() const { return m_parked && m_estimated; }

    // Lays the page out again, before it is seen or measured.
    void unpark()
    {
        if (!m_parked)
            return;
        const int shownHeight = height();
        loadText();
        m_parked = false;
        m_estimated = false;
        {
            const QSignalBlocker quiet(document());
            document()->setDocumentLayout(nullptr);
            // Asked for its layout, a document without one makes its standard one.
            document()->documentLayout();
        }
        emit document()->documentLayoutChanged();
        followLayout();
        updateGeometry();
        if (m_onLaidOut && isVisible())
            m_onLaidOut(contentHeight() - shownHeight);
    }

    // The page's text, for those who read it without seeing it (the page may stay parked).
    void loadText() { whileParked(m_loadText); }

    QSize sizeHint() const override { return {QTextBrowser::sizeHint().width(), contentHeight()}; }
    QSize minimumSizeHint() const override
    {
        return {QTextBrowser::minimumSizeHint().width(), contentHeight()};
    }

    // The document never loads anything through its view (a browser would read files).
    QVariant loadResource(int, const QUrl &) override { return {}; }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        if (m_onPaint)
            m_onPaint();
        if (isEstimated()) {
            // A page never laid out is laid out once it stays in sight for a few frames: while a
            // stream is followed, the pages passed over may be in sight for a moment before the
            // screen scrolls on (longer on a busy machine), and laying one out takes a while.
            if (!m_sightCheck.isActive())
                m_sightCheck.start();
        } else {
            unpark();
        }
        QTextBrowser::paintEvent(event);
    }

private:
    void parkAt(QSizeF size, qreal width)
    {
        auto *parked = new ParkedLayout(document(), size, width);
        {
            // What the page reads does not change: the control and assistive technology need
            // not hear of it (they would be told the whole page was inserted again).
            const QSignalBlocker quiet(document());
            document()->setDocumentLayout(parked);
        }
        // Queued: the layout cannot be replaced from inside its own call.
        connect(parked, &ParkedLayout::changed, this, &TextArea::unpark, Qt::QueuedConnection);
        connect(parked, &ParkedLayout::documentSizeChanged, this, [this] { updateGeometry(); });
        m_parked = true;
        updateGeometry();
    }

    void whileParked(const std::function<void()> &change)
    {
        if (!m_parked || !change)
            return;
        auto *parked = static_cast<ParkedLayout *>(document()->documentLayout());
        parked->setArmed(false);
        {
            const QSignalBlocker quiet(document());
            change();
        }
        parked->setArmed(true);
        keepNoSelection();
    }

    // Text rendered again where the (unseen) cursor stands moves its anchor, as text arriving
    // does; a page is only put away without a selection.
    void keepNoSelection()
    {
        QTextCursor cursor = textCursor();
        if (cursor.hasSelection()) {
            cursor.clearSelection();
            setTextCursor(cursor);
        }
    }

    void followLayout()
    {
        connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged,
                this, [this] { updateGeometry(); });
    }

    int contentHeight() const
    {
        const QMargins margins = contentsMargins() + viewportMargins();
        return qCeil(document()->documentLayout()->documentSize().height()) + margins.top() +
               margins.bottom();
    }

    bool m_parked = false;
    bool m_estimated = false;
    QTimer m_sightCheck;
    std::function<void()> m_dropText;
    std::function<void()> m_loadText;
    std::function<void()> m_onPaint;
    std::function<void(int)> m_onLaidOut;
};

// What assistive technology reads of a text area: read-only text to move through and select,
// named by its view (who wrote it, say), and its text as it reads, without the characters the
// document keeps for its own structure (table cells become tabs and line breaks), at the same
// offsets as the document's positions, so the caret, selections and character boxes line up. The
// name is the view's, never built from the text: a streamed reply costs nothing more per piece.
class AccessibleTextArea final : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit AccessibleTextArea(TextArea *area) : QAccessibleWidget(area, QAccessible::EditableText)
    {
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        state.multiLine = true;
        state.selectableText = true;
        return state;
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return document()->readableText(0, characterCount());
        const QString own = QAccessibleWidget::text(t);
        if (!own.isEmpty() || (t != QAccessible::Name && t != QAccessible::Description))
            return own;
        // Every page of a long text carries the name of the one view they make up.
        const QWidget *view = area()->parentWidget();
        return t == QAccessible::Name ? view->accessibleName() : view->accessibleDescription();
    }

    void selection(int selectionIndex, int *startOffset, int *endOffset) const override
    {
        const QTextCursor cursor = area()->textCursor();
        *startOffset = *endOffset = 0;
        if (selectionIndex == 0 && cursor.hasSelection()) {
            *startOffset = cursor.selectionStart();
            *endOffset = cursor.selectionEnd();
        }
    }
    int selectionCount() const override { return area()->textCursor().hasSelection() ? 1 : 0; }
    void addSelection(int startOffset, int endOffset) override
    {
        setSelection(0, startOffset, endOffset);
    }
    void removeSelection(int selectionIndex) override
    {
        if (selectionIndex != 0)
            return;
        QTextCursor cursor = area()->textCursor();
        cursor.clearSelection();
        area()->setTextCursor(cursor);
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override
    {
        if (selectionIndex != 0)
            return;
        QTextCursor cursor = area()->textCursor();
        cursor.setPosition(clamped(startOffset));
        cursor.setPosition(clamped(endOffset), QTextCursor::KeepAnchor);
        area()->setTextCursor(cursor);
    }
    int cursorPosition() const override { return area()->textCursor().position(); }
    void setCursorPosition(int position) override
    {
        QTextCursor cursor = area()->textCursor();
        cursor.setPosition(clamped(position));
        area()->setTextCursor(cursor);
    }
    QString text(int startOffset, int endOffset) const override
    {
        return document()->readableText(startOffset, endOffset);
    }
    int characterCount() const override { return document()->characterCount() - 1; }
    QRect characterRect(int offset) const override
    {
        area()->unpark();
        QTextCursor cursor(document());
        cursor.setPosition(clamped(offset));
        QRect rect = area()->cursorRect(cursor);
        rect.setWidth(qMax(1, area()->fontMetrics().horizontalAdvance(
                                  document()->characterAt(cursor.position()))));
        return QRect(area()->viewport()->mapToGlobal(rect.topLeft()), rect.size());
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        const QPoint local = area()->viewport()->mapFromGlobal(point);
        if (!area()->viewport()->rect().contains(local))
            return -1;
        area()->unpark();
        return area()->cursorForPosition(local).position();
    }
    void scrollToSubstring(int startIndex, int endIndex) override
    {
        // The area has no scroll bars of its own; the screen around it follows its focus.
        Q_UNUSED(startIndex);
        Q_UNUSED(endIndex);
    }
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = offset;
        return {};
    }

private:
    TextArea *area() const { return static_cast<TextArea *>(widget()); }
    MarkdownTextDocument *document() const
    {
        area()->loadText();
        return static_cast<MarkdownTextDocument *>(area()->document());
    }
    int clamped(int offset) const { return qBound(0, offset, characterCount()); }
};

QAccessibleInterface *accessibleTextArea(const QString &className, QObject *object)
{
    if (object && object->metaObject() == &TextArea::staticMetaObject &&
        className == QLatin1String(TextArea::staticMetaObject.className()))
        return new AccessibleTextArea(static_cast<TextArea *>(object));
    return nullptr;
}

} // namespace

MarkdownView::MarkdownView(QWidget *parent) : MarkdownView(QString(), parent) {}

MarkdownView::MarkdownView(const QString &markdown, QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (MarkdownTextDocument *page : m_content.pages())
        addPageArea(page);
    auto *openArea = new TextArea(m_content.openDocument(), this);
    openArea->setOnPaint([this] { applyPendingStyleSoon(); });
    openArea->installEventFilter(this);
    m_openArea = openArea;
    layout->addWidget(m_openArea);
    connect(&m_content, &MarkdownContent::pageAdded, this, &MarkdownView::addPageArea);
    connect(&m_content, &MarkdownContent::pagesAboutToBeRemoved, this, [this](qsizetype first) {
        while (m_pageAreas.size() > first)
            delete m_pageAreas.takeLast();
    });
    // An image dropped from the loader's cache while shown is drawn blank until it is loaded
    // again (see MarkdownTextDocument::loadResource).
    connect(ImageLoader::shared(), &ImageLoader::finished, this, [this](const QUrl &, bool ok) {
        if (!ok || !isVisible())
            return;
        for (QTextBrowser *area : std::as_const(m_pageAreas))
            area->viewport()->update();
        m_openArea->viewport()->update();
    });
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    applyStyle();

    m_frame.setSingleShot(true);
    m_frame.setInterval(kFrameIntervalMs);
    connect(&m_frame, &QTimer::timeout, this, &MarkdownView::renderFrame);
    m_settle.setSingleShot(true);
    m_settle.setInterval(kSettleDelayMs);
    connect(&m_settle, &QTimer::timeout, this, &MarkdownView::settle);
    if (!markdown.isEmpty())
        setMarkdown(markdown);
}

MarkdownView::~MarkdownView()
{
    // The areas show the content's documents: they go first.
    qDeleteAll(m_pageAreas);
    delete m_openArea;
}

void MarkdownView::setMarkdown(const QString &markdown)
{
    m_content.setText(markdown);
    scheduleRender();
}

void MarkdownView::appendText(QStringView piece)
{
    if (piece.isEmpty())
        return;
    m_content.appendText(piece);
    scheduleRender();
}

void MarkdownView::scheduleRender()
{
    m_dirty = true;
    if (!m_frame.isActive())
        renderFrame();
}

void MarkdownView::renderFrame()
{
    if (!m_dirty)
        return;
    // Slices while the turn is young: each turn of a stream that outpaces rendering costs a
    // paint of the window, which is better spread over more text.
    QElapsedTimer spent;
    spent.start();
    // Once far behind, the text keeps being passed over for as long as more comes each frame
    // than fills the sight: a frame renders only the end.
    const auto behind = [this] {
        return m_content.markdown().size() - m_content.renderedLength();
    };
    const bool farBehind = behind() > kPassOverBehind;
    const qsizetype kept = farBehind || m_passingOver ? keptBehind() : 0;
    m_passingOver = farBehind || (m_passingOver && behind() > kept);
    do {
        const qsizetype passable = m_passingOver ? behind() - kept : 0;
        m_dirty =
            passable > 0
                ? m_content.passOver(qMin<qsizetype>(MarkdownContent::kPageCharacters, passable))
                : m_content.renderSome(kFrameBudget);
    } while (m_dirty && spent.elapsed() < kSliceTimeMs);
    updateAreas();
    parkPagesOutOfSight();
    m_settle.start();
    // Text left over goes on at the next turn; otherwise what arrives meanwhile waits for the
    // frame's end.
    m_frame.start(m_dirty ? 0 : m_passingOver ? kPassingOverIntervalMs : kFrameIntervalMs);
}

void MarkdownView::flush()
{
    if (!m_dirty)
        return;
    m_dirty = false;
    m_content.render();
    updateAreas();
    m_settle.start();
}

void MarkdownView::settle()
{
    flush();
    m_settle.stop();
    m_content.settle();
    updateAreas();
    parkPagesOutOfSight();
}

void MarkdownView::parkPagesOutOfSight()
{
    // Not the last page: text still goes there. A page comes back when it is painted or
    // changed; its text when assistive technology reads it. Where the keyboard or a selection
    // is, it stays.
    for (qsizetype i = 0; i + 1 < m_pageAreas.size(); ++i) {
        auto *area = static_cast<TextArea *>(m_pageAreas.at(i));
        if (m_content.isPageLoaded(i) && area->isVisible() && !area->hasFocus() &&
            !area->textCursor().hasSelection() && area->visibleRegion().isEmpty())
            area->park();
    }
}

void MarkdownView::addPageArea(MarkdownTextDocument *page)
{
    auto *area = new TextArea(page, this);
    area->setTextKeeping([this, page] { m_content.dropPage(m_content.pages().indexOf(page)); },
                         [this, page] { m_content.loadPage(m_content.pages().indexOf(page)); });
    area->setOnPaint([this] { applyPendingStyleSoon(); });
    area->setOnLaidOut([this, area](int change) { keepInSight(area, change); });
    area->installEventFilter(this);
    area->setVisible(false);
    static_cast<QVBoxLayout *>(layout())->insertWidget(int(m_pageAreas.size()), area);
    // Tab goes through the pages in order (a new one is made after the open one).
    if (!m_pageAreas.isEmpty())
        QWidget::setTabOrder(m_pageAreas.last(), area);
    m_pageAreas.append(area);
}

void MarkdownView::updateAreas()
{
    for (qsizetype i = 0; i < m_pageAreas.size(); ++i) {
        auto *area = static_cast<TextArea *>(m_pageAreas.at(i));
        const bool loaded = m_content.isPageLoaded(i);
        // A page passed over holds an estimate until it is seen; only the last one still grows.
        if (!loaded && (!area->isParked() || (area->isEstimated() && i + 1 == m_pageAreas.size())))
            area->parkEstimated(estimatedHeight(i), width());
        area->setVisible(!loaded ||
                         static_cast<MarkdownTextDocument *>(area->document())->hasContent());
    }
    const bool openShown = m_content.openDocument()->hasContent();
    // The text the keyboard is on moves from the open area into a page as it is finished: the
    // focus moves with it, instead of passing on to whatever follows the view.
    if (!openShown && m_openArea->hasFocus()) {
        for (auto area = m_pageAreas.crbegin(); area != m_pageAreas.crend(); ++area) {
            if ((*area)->isVisibleTo(this)) {
                (*area)->setFocus(m_keyboardFocus ? Qt::TabFocusReason : Qt::OtherFocusReason);
                break;
            }
        }
    }
    m_openArea->setVisible(openShown);
}

qreal MarkdownView::estimatedHeight(qsizetype page) const
{
    return heightPerCharacter() * m_content.pageLength(page);
}

qsizetype MarkdownView::keptBehind() const
{
    // Twice the height in sight.
    const QAbstractScrollArea *scroll = enclosingScrollArea(const_cast<MarkdownView *>(this));
    const int sight = scroll ? scroll->viewport()->height() : height();
    return qBound(kKeptBehind, qsizetype(2 * sight / heightPerCharacter()), 16 * kKeptBehind);
}

qreal MarkdownView::heightPerCharacter() const
{
    qreal height = 0;
    qsizetype measured = 0;
    for (qsizetype i = 0; i < m_pageAreas.size(); ++i) {
        // Pages laid out, and those put away once laid out (a parked page keeps its height).
        const auto *area = static_cast<const TextArea *>(m_pageAreas.at(i));
        const bool laidOut =
            !area->isEstimated() && (area->isParked() || m_content.isPageLoaded(i));
        if (laidOut && m_content.pageLength(i) > 0) {
            height += area->document()->documentLayout()->documentSize().height();
            measured += m_content.pageLength(i);
        }
    }
    if (measured > 0 && height > 0)
        return height / measured;
    // Nothing laid out to go by: lines of average characters.
    const QFontMetricsF metrics(m_content.style().font);
    return metrics.averageCharWidth() / qMax(1, width()) * metrics.lineSpacing();
}

void MarkdownView::keepInSight(QWidget *area, int heightChange)
{
    // Only a page that begins above the top of what is in sight moves what is in sight.
    const QAbstractScrollArea *scroll = enclosingScrollArea(this);
    if (scroll && area->mapTo(scroll->viewport(), QPoint(0, 0)).y() < 0)
        m_scrollShift += heightChange;
}

void MarkdownView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int shift = std::exchange(m_scrollShift, 0);
    if (shift == 0 || event->size().height() == event->oldSize().height())
        return;
    // By now the scroll area has taken the new height of what it scrolls.
    if (QAbstractScrollArea *scroll = enclosingScrollArea(this)) {
        QScrollBar *bar = scroll->verticalScrollBar();
        bar->setValue(bar->value() + shift);
    }
}

QTextDocument *MarkdownView::document() const
{
    return m_pageAreas.first()->document();
}

QTextDocument *MarkdownView::openDocument() const
{
    return m_openArea->document();
}

std::optional<bool> MarkdownView::isKeyboardFocus(Qt::FocusReason reason)
{
    switch (reason) {
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason:
        return true;
    case Qt::ActiveWindowFocusReason:
    case Qt::PopupFocusReason:
        return std::nullopt;
    default:
        return false;
    }
}

bool MarkdownView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
        const std::optional<bool> keyboard =
            isKeyboardFocus(static_cast<QFocusEvent *>(event)->reason());
        const bool focused = event->type() == QEvent::FocusIn && keyboard.value_or(m_keyboardFocus);
        if (keyboard && focused != m_keyboardFocus) {
            m_keyboardFocus = focused;
            emit keyboardFocusChanged(focused);
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool MarkdownView::isOpenableLink(const QUrl &url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("mailto"))
        return !url.path().isEmpty();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

void MarkdownView::openLink(const QUrl &url)
{
    if (isOpenableLink(url))
        QDesktopServices::openUrl(url);
}

void MarkdownView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::PaletteChange && event->type() != QEvent::FontChange)
        return;
    // (A change of other colours than those of the text leaves it alone.)
    const markdown::Style style = markdown::Style::forPalette(font(), palette());
    m_stylePending = false;
    if (style == m_content.style())
        return;
    // New colours for a text nobody sees wait until it is shown or comes into sight: its size
    // stays the same, and a long conversation changes its appearance for the cost of the replies
    // in sight.
    if (style.font == m_content.style().font && style.codeFont == m_content.style().codeFont &&
        visibleRegion().isEmpty())
        m_stylePending = true;
    else
        applyStyle();
}

void MarkdownView::contextMenuEvent(QContextMenuEvent *event)
{
    // The text's own menu (Copy, Copy Link Location, Select All), for the area under the pointer.
    for (QTextBrowser *area : m_pageAreas + QList<QTextBrowser *>{m_openArea}) {
        if (!area->isVisible() || !area->geometry().contains(event->pos()))
            continue;
        const QPoint viewportPos = area->viewport()->mapFrom(this, event->pos());
        QMenu *menu = area->createStandardContextMenu(viewportPos);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(event->globalPos());
        return;
    }
    event->ignore();
}

void MarkdownView::applyStyle()
{
    m_stylePending = false;
    // Pages out of sight take the style when they are seen again.
    parkPagesOutOfSight();
    m_content.setStyle(markdown::Style::forPalette(font(), palette()));
    updateAreas();
}

void MarkdownView::applyPendingStyle()
{
    if (m_stylePending)
        applyStyle();
}

void MarkdownView::applyPendingStyleSoon()
{
    // Not from inside the paint: rendering again may take page areas away.
    if (m_stylePending)
        QMetaObject::invokeMethod(this, &MarkdownView::applyPendingStyle, Qt::QueuedConnection);
}

void MarkdownView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    applyPendingStyle();
}

#include "markdownview.moc"

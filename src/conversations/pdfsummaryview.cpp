/*
 * Builds the summary sheet out of a close row and a scroll area that holds a MarkdownView, and
 * keeps the keyboard on the sheet as a whole. The MarkdownView draws its text in QTextBrowser
 * areas. takeArea() makes each area links-only, with no context menu, and routes its events
 * through eventFilter(). It reaches the areas that exist right after setMarkdown() by a search,
 * and those added later by the ChildPolished events of the MarkdownView. A key pressed in any area
 * moves the outer scroll area's vertical bar instead of the area, so the sheet scrolls as one
 * page.
 */
#include "pdfsummaryview.h"

#include "markdown/markdownview.h"
#include "platform/iconprovider.h"
#include "platform/theme.h"

#include <QChildEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {
// Used both as the button's icon size and as the size the icon is asked for, so the icon is drawn
// at the size it is shown.
constexpr int kCloseIconSize = 22;
// Marks an area takeArea() has already set up; an area can be reached both by the search in the
// constructor and by a later ChildPolished event.
const char *const kTextAreaProperty = "orvellaSummaryText";
} // namespace

PDFSummaryView::PDFSummaryView(const PDFSummary &summary, QWidget *parent)
    : QDialog(parent), m_summary(summary)
{
    setWindowModality(Qt::WindowModal);
    setFixedSize(600, 400);
    setAccessibleName(QStringLiteral("Summary"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *closeRow = new QHBoxLayout;
    closeRow->setContentsMargins(16, 16, 16, 16);
    closeRow->addStretch(1);
    m_closeButton = new QPushButton(this);
    m_closeButton->setAccessibleName(QStringLiteral("Close"));
    m_closeButton->setToolTip(QStringLiteral("Close"));
    m_closeButton->setIconSize(QSize(kCloseIconSize, kCloseIconSize));
    // The icon is set from the callback handed to theme::followAppearance, with the gray tint,
    // rather than once here.
    theme::followAppearance(m_closeButton, [this] {
        m_closeButton->setIcon(IconProvider::icon(QStringLiteral("xmark.circle.fill"),
                                                  theme::tint(theme::Tint::gray), kCloseIconSize));
    });
    // The button rejects, just as Escape does in a QDialog, so finished() reports Rejected either
    // way.
    connect(m_closeButton, &QPushButton::clicked, this, &QDialog::reject);
    closeRow->addWidget(m_closeButton);
    layout->addLayout(closeRow);

    auto *scroll = new QScrollArea(this);
    m_scroll = scroll;
    // No stop of its own: the text is the sheet's one stop, and scrolls it (eventFilter()).
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // With the horizontal bar off, only the vertical bar moves the content, and eventFilter()
    // drives it from the keyboard.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget;
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(16, 0, 16, 16);
    m_markdown = new MarkdownView(content);
    m_markdown->setAccessibleName(QStringLiteral("Summary"));
    // Every area of the text, also one made for a later page, as it is polished.
    m_markdown->installEventFilter(this);
    m_markdown->setContextMenuPolicy(Qt::NoContextMenu);
    m_markdown->setMarkdown(summary.content);
    // findChildren searches every descendant, while ChildPolished reaches eventFilter() only for
    // direct children of m_markdown, so the areas already made are taken here.
    for (QTextBrowser *area : m_markdown->findChildren<QTextBrowser *>())
        takeArea(area);
    contentLayout->addWidget(m_markdown);
    contentLayout->addStretch(1);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);

    // The sheet opens with focus on the button; Tab then reaches the text.
    m_closeButton->setFocus();
}

void PDFSummaryView::takeArea(QTextBrowser *area)
{
    // Stops a second setup of an area that was found here and then polished again.
    if (area->property(kTextAreaProperty).toBool())
        return;
    area->setProperty(kTextAreaProperty, true);
    // Read, not selected: links still open, text is not selectable.
    area->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // With no context menu there is also no copy entry.
    area->setContextMenuPolicy(Qt::NoContextMenu);
    area->installEventFilter(this);
}

bool PDFSummaryView::eventFilter(QObject *watched, QEvent *event)
{
    // ChildPolished carries the new child in a QChildEvent; only text areas are taken, and the
    // other children pass through.
    if (watched == m_markdown && event->type() == QEvent::ChildPolished) {
        if (auto *area = qobject_cast<QTextBrowser *>(static_cast<QChildEvent *>(event)->child()))
            takeArea(area);
    } else if (event->type() == QEvent::KeyPress && qobject_cast<QTextBrowser *>(watched)) {
        // The keys that move through a text scroll the sheet: the text has no scroll bars.
        const auto *key = static_cast<QKeyEvent *>(event);
        // Only unmodified keys, and Shift+Space, scroll the sheet; Ctrl+End, for example, goes on
        // to the area untouched.
        const bool shift = key->modifiers() == Qt::ShiftModifier;
        if (key->modifiers() != Qt::NoModifier && !(shift && key->key() == Qt::Key_Space))
            return QDialog::eventFilter(watched, event);
        // Each handled key is consumed by returning true, so the area itself never acts on it.
        QScrollBar *bar = m_scroll->verticalScrollBar();
        switch (key->key()) {
        case Qt::Key_Up:
            bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
            return true;
        case Qt::Key_Down:
            bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
            return true;
        case Qt::Key_PageUp:
            bar->triggerAction(QAbstractSlider::SliderPageStepSub);
            return true;
        case Qt::Key_PageDown:
            bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
            return true;
        case Qt::Key_Space:
            // Shift+Space pages up and Space pages down, as in a browser.
            bar->triggerAction(shift ? QAbstractSlider::SliderPageStepSub
                                     : QAbstractSlider::SliderPageStepAdd);
            return true;
        case Qt::Key_Home:
            bar->triggerAction(QAbstractSlider::SliderToMinimum);
            return true;
        case Qt::Key_End:
            bar->triggerAction(QAbstractSlider::SliderToMaximum);
            return true;
        default:
            // Other keys, such as Tab or Return on a link, fall through to the area.
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

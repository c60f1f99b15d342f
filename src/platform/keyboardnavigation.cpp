#include "keyboardnavigation.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

namespace keyboardnavigation {

namespace {

// Room left between a focused control and the edge of the area it was scrolled into, so that its
// focus ring and a little of its neighbourhood show too.
constexpr int kMargin = 24;

// The new value of `bar` that shows [start, end] within a view of `length` that starts at `shown`,
// moving as little as it can; the same value where it is in sight already.
int scrolledTo(int start, int end, int shown, int length)
{
    if (start >= shown && end < shown + length)
        return shown;
    const int size = end - start + 1;
    if (size > length) // taller than the view: its top, which is where it starts to read
        return start;
    const int margin = std::min(kMargin, (length - size) / 2);
    if (start < shown)
        return start - margin;
    return end + margin - length + 1;
}

bool isReturn(const QKeyEvent *key)
{
    return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
           (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// The button that Return presses: the focused one, unless a dialog around it has a default
// button of its own, which Return presses instead.
QAbstractButton *returnTarget(QObject *receiver, const QKeyEvent *key)
{
    auto *button = qobject_cast<QAbstractButton *>(receiver);
    if (!button || button != QApplication::focusWidget() || !isReturn(key) || !button->isEnabled())
        return nullptr;
    if (auto *dialog = qobject_cast<QDialog *>(button->window())) {
        const QList<QPushButton *> buttons = dialog->findChildren<QPushButton *>();
        for (const QPushButton *candidate : buttons) {
            if (candidate->isDefault() && candidate->isVisible())
                return nullptr;
        }
    }
    return button;
}

bool isArrow(const QKeyEvent *key)
{
    return key->key() == Qt::Key_Left || key->key() == Qt::Key_Right || key->key() == Qt::Key_Up ||
           key->key() == Qt::Key_Down;
}

// The scroll area that `bar` scrolls, or null.
QAbstractScrollArea *areaOf(const QScrollBar *bar)
{
    for (QWidget *step = bar->parentWidget(); step; step = step->parentWidget()) {
        if (auto *area = qobject_cast<QAbstractScrollArea *>(step))
            return area->verticalScrollBar() == bar || area->horizontalScrollBar() == bar ? area
                                                                                          : nullptr;
    }
    return nullptr;
}

class Handler final : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Polish:
            // A scroll bar's actions are the user's own (the wheel, its keys, the bar itself);
            // a program setting its value triggers none.
            if (auto *bar = qobject_cast<QScrollBar *>(watched))
                connect(bar, &QScrollBar::actionTriggered, this, &Handler::userScrolled,
                        Qt::UniqueConnection);
            break;
        case QEvent::FocusIn:
            followFocus(watched, static_cast<QFocusEvent *>(event)->reason());
            break;
        case QEvent::ShortcutOverride:
            // A window-wide Return shortcut (a screen's send button) must not take the key from
            // the focused button.
            if (returnTarget(watched, static_cast<QKeyEvent *>(event)))
                event->accept();
            break;
        case QEvent::KeyPress: {
            auto *key = static_cast<QKeyEvent *>(event);
            // An arrow the user presses on the focused control may move the focus on within its
            // group, however the control does it: that move follows, wherever the view was put
            // before. An arrow that scrolls instead marks its area again as it is handled.
            if (watched == QApplication::focusWidget() && isArrow(key))
                m_scrolled.clear();
            if (QAbstractButton *button = returnTarget(watched, key)) {
                if (!key->isAutoRepeat())
                    button->click();
                return true;
            }
            break;
        }
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void userScrolled()
    {
        auto *bar = qobject_cast<QScrollBar *>(sender());
        QAbstractScrollArea *area = bar ? areaOf(bar) : nullptr;
        if (area && !m_scrolled.contains(area))
            m_scrolled.append(area);
    }

    // Whether the user has scrolled an area around `widget` since the keyboard or the program
    // last moved the focus.
    bool scrolledAround(const QWidget *widget) const
    {
        for (const QPointer<QAbstractScrollArea> &area : m_scrolled) {
            if (area && area->isAncestorOf(widget))
                return true;
        }
        return false;
    }

    void followFocus(QObject *watched, Qt::FocusReason reason)
    {
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!widget || widget->isWindow())
            return;
        bool follow = false;
        switch (reason) {
        case Qt::TabFocusReason: // Tab, Shift+Tab, and a control disabled under the focus
        case Qt::BacktabFocusReason:
        case Qt::ShortcutFocusReason:
        case Qt::MenuBarFocusReason:
            follow = true;
            break;
        case Qt::OtherFocusReason:
            // The program moving the focus (a screen that opens, a run that ends) leaves a view
            // the user has scrolled since where the user put it.
            follow = !scrolledAround(widget);
            break;
        case Qt::MouseFocusReason:
            // The control is where the pointer is: scrolling now would move it from under a
            // press before its release, and the click would land elsewhere. The click leaves the
            // view where it was, and so where the user put it.
        case Qt::ActiveWindowFocusReason: // back to the window or from a menu, the view stays
        case Qt::PopupFocusReason:
        case Qt::NoFocusReason:
            return;
        }
        m_scrolled.clear();
        if (!follow)
            return;
        // Once the layouts pending now have run: a screen just shown has no geometry yet.
        QMetaObject::invokeMethod(
            widget,
            [target = QPointer<QWidget>(widget)] {
                if (target && target->hasFocus())
                    scrollIntoView(target);
            },
            Qt::QueuedConnection);
    }

    // The areas the user has scrolled since the keyboard or the program last moved the focus.
    QList<QPointer<QAbstractScrollArea>> m_scrolled;
};

} // namespace

void install()
{
    static QPointer<Handler> handler;
    if (handler || !qApp)
        return;
    handler = new Handler(qApp);
    qApp->installEventFilter(handler);
}

void scrollIntoView(QWidget *widget)
{
    // Innermost area first; an outer one then shows what of the control the inner one shows.
    QWidget *target = widget;
    QRect wanted = widget->rect();
    for (QWidget *step = widget->parentWidget(); step; step = step->parentWidget()) {
        auto *area = qobject_cast<QScrollArea *>(step);
        if (!area || !area->widget() || !area->widget()->isAncestorOf(target))
            continue;
        QWidget *content = area->widget();
        QWidget *viewport = area->viewport();
        const QRect inContent(target->mapTo(content, wanted.topLeft()), wanted.size());
        const QPoint shown = -content->pos();
        QScrollBar *vertical = area->verticalScrollBar();
        QScrollBar *horizontal = area->horizontalScrollBar();
        vertical->setValue(
            scrolledTo(inContent.top(), inContent.bottom(), shown.y(), viewport->height()));
        horizontal->setValue(
            scrolledTo(inContent.left(), inContent.right(), shown.x(), viewport->width()));
        const QRect inViewport(content->mapTo(viewport, inContent.topLeft()), inContent.size());
        target = viewport;
        wanted = inViewport.intersected(viewport->rect());
        if (wanted.isEmpty())
            return;
    }
}

QWidget *firstControl(QWidget *screen)
{
    for (QWidget *step = screen->nextInFocusChain(); step && step != screen;
         step = step->nextInFocusChain()) {
        if (screen->isAncestorOf(step) && (step->focusPolicy() & Qt::TabFocus) &&
            step->isEnabled() && step->isVisibleTo(screen->window()) && !step->focusProxy())
            return step;
    }
    return nullptr;
}

bool focusFirstControl(QWidget *screen, Qt::FocusReason reason)
{
    const QWidget *focused = screen->window()->focusWidget();
    if (focused && screen->isAncestorOf(focused) && focused->isVisible())
        return true;
    QWidget *first = firstControl(screen);
    if (!first)
        return false;
    first->setFocus(reason);
    return true;
}

} // namespace keyboardnavigation

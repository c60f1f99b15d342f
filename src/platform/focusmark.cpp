#include "focusmark.h"

#include "theme.h"
#include "themepanel.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QFocusEvent>
#include <QFocusFrame>
#include <QHash>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <QTimer>

namespace focusmark {
namespace {

const char kOutlineProperty[] = "orvellaFocusOutline";
constexpr int kOutset = kGap + kWidth;

// A focus frame, so that it is no child to assistive technology; it draws only the ring and lets
// the mouse through to what is under it.
class Ring final : public QFocusFrame
{
public:
    explicit Ring(QWidget *parent) : QFocusFrame(parent) {}

    void setRing(const QRect &ring, qreal radius, const QColor &color)
    {
        m_ring = ring;
        m_radius = radius;
        m_color = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(m_color, kWidth));
        painter.setBrush(Qt::NoBrush);
        const qreal half = kWidth / 2.0;
        painter.drawRoundedRect(QRectF(m_ring).adjusted(half, half, -half, -half), m_radius,
                                m_radius);
    }

private:
    QRect m_ring;
    qreal m_radius = 0;
    QColor m_color;
};

bool takesText(const QWidget *widget)
{
    if (const auto *line = qobject_cast<const QLineEdit *>(widget))
        return !line->isReadOnly();
    if (const auto *edit = qobject_cast<const QPlainTextEdit *>(widget))
        return !edit->isReadOnly();
    if (const auto *edit = qobject_cast<const QTextEdit *>(widget))
        return !edit->isReadOnly();
    return false;
}

bool isViewport(const QWidget *widget)
{
    const auto *area = qobject_cast<const QAbstractScrollArea *>(widget->parentWidget());
    return area && area->viewport() == widget;
}

QWidget *outlineOf(QWidget *control)
{
    auto *outline = qobject_cast<QWidget *>(control->property(kOutlineProperty).value<QObject *>());
    return outline && outline->isAncestorOf(control) ? outline : control;
}

// What the window shows where the ring goes (`ring` in `container`), the ring itself hidden: the
// colour most of its pixels have.
QColor colorBeside(QWidget *container, const QRect &ring)
{
    QWidget *window = container->window();
    const QImage grabbed =
        window->grab(QRect(container->mapTo(window, ring.topLeft()), ring.size())).toImage();
    // What no widget paints there shows the window's background.
    QImage image(grabbed.size(), QImage::Format_RGB32);
    image.setDevicePixelRatio(grabbed.devicePixelRatio());
    image.fill(window->palette().color(QPalette::Window));
    QPainter(&image).drawImage(QPointF(0, 0), grabbed);
    const int band = qRound(kOutset * image.devicePixelRatio());
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        const bool edgeRow = y < band || y >= image.height() - band;
        for (int x = 0; x < image.width(); ++x)
            if (edgeRow || x < band || x >= image.width() - band)
                ++counts[image.pixel(x, y)];
    }
    QRgb common = theme::windowBackground().rgb();
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            common = it.key();
        }
    return QColor(common);
}

class FocusMark final : public QObject
{
public:
    static FocusMark &instance()
    {
        static auto *mark = new FocusMark; // lives as long as the process
        return *mark;
    }

    QWidget *markedControl() const
    {
        return m_ring && m_ring->isVisible() ? m_control.data() : nullptr;
    }

    QRect markedRect() const
    {
        if (!markedControl())
            return {};
        return QRect(m_ring->mapTo(m_ring->window(), QPoint(0, 0)), m_ring->size());
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::FocusIn:
            if (watched->isWidgetType())
                focusIn(static_cast<QWidget *>(watched),
                        static_cast<QFocusEvent *>(event)->reason());
            break;
        case QEvent::FocusOut:
            if (watched == m_control)
                hide();
            break;
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ParentChange:
            if (m_watched.contains(watched))
                schedule();
            break;
        default:
            break;
        }
        return false;
    }

private:
    FocusMark()
    {
        qApp->installEventFilter(this);
        connect(&theme::Appearance::instance(), &theme::Appearance::darkModeChanged, this, [this] {
            m_colorFor = {};
            schedule();
        });
    }

    void focusIn(QWidget *control, Qt::FocusReason reason)
    {
        // A menu's open list marks its current row itself.
        if (control->window()->windowType() == Qt::Popup) {
            hide();
            return;
        }
        bool shown = false;
        switch (reason) {
        case Qt::TabFocusReason:
        case Qt::BacktabFocusReason:
        case Qt::ShortcutFocusReason:
            m_keyboard = true;
            shown = true;
            break;
        case Qt::MouseFocusReason:
            m_keyboard = false;
            shown = takesText(control);
            break;
        case Qt::ActiveWindowFocusReason:
        case Qt::PopupFocusReason:
            // Back from another window or a menu's list: as it was.
            shown = control == m_control ? m_shown : m_keyboard || takesText(control);
            break;
        default:
            // Moved by the program (a screen opened, a control disabled under the focus): as the
            // last move by the user.
            shown = m_keyboard || takesText(control);
            break;
        }
        m_control = control;
        m_shown = shown;
        place();
    }

    void hide()
    {
        unwatch();
        if (m_ring)
            m_ring->hide();
    }

    void schedule()
    {
        if (m_scheduled)
            return;
        m_scheduled = true;
        QTimer::singleShot(0, this, [this] {
            m_scheduled = false;
            place();
        });
    }

    // The application's filter sees their events; these are the ones that move the ring.
    void unwatch() { m_watched.clear(); }
    void watch(QObject *object) { m_watched.append(object); }

    void place()
    {
        QWidget *control = m_control;
        if (!control || !m_shown || control != QApplication::focusWidget() ||
            !control->isVisible()) {
            hide();
            return;
        }
        unwatch();
        QWidget *target = outlineOf(control);
        for (QWidget *widget = control; widget != target; widget = widget->parentWidget())
            watch(widget);
        // The ring goes on the first ancestor with room for it. A scroll area's viewport cuts
        // off what lies beyond it, the ring too, but for the ring's own width: a control at the
        // viewport's edge keeps its whole ring.
        QRect ring = target->rect().adjusted(-kOutset, -kOutset, kOutset, kOutset);
        QRect clip = ring;
        QWidget *container = target;
        watch(target);
        while (container->parentWidget() && !container->isWindow()) {
            ring.translate(container->pos());
            clip.translate(container->pos());
            container = container->parentWidget();
            watch(container);
            if (isViewport(container))
                clip &= container->rect().adjusted(-kOutset, -kOutset, kOutset, kOutset);
            if (container->rect().contains(ring & clip))
                break;
        }
        const QRect shown = ring & clip & container->rect();
        if (shown.isEmpty()) {
            hide();
            return;
        }
        // Its colour stands out from what is beside the control, found once for each control.
        if (m_colorFor != control || m_colorIn != container) {
            if (m_ring)
                m_ring->hide();
            m_color = theme::focusMarkOn(colorBeside(container, shown));
            m_colorFor = control;
            m_colorIn = container;
        }
        if (!m_ring) {
            m_ring = new Ring(container);
        } else if (m_ring->parentWidget() != container) {
            m_ring->setParent(container);
        }
        const auto *panel = qobject_cast<const ThemePanel *>(target);
        const qreal radius =
            (panel ? panel->radius() : qMin<qreal>(6, target->height() / 2.0)) + kGap;
        m_ring->setGeometry(shown);
        m_ring->setRing(ring.translated(-shown.topLeft()), radius, m_color);
        m_ring->raise();
        m_ring->show();
    }

    QPointer<QWidget> m_control;
    QPointer<Ring> m_ring;
    QPointer<QWidget> m_colorFor;
    QPointer<QWidget> m_colorIn;
    QColor m_color;
    QList<const QObject *> m_watched;
    bool m_shown = false;
    bool m_keyboard = false;
    bool m_scheduled = false;
};

} // namespace

void install()
{
    FocusMark::instance();
}

void markAround(QWidget *control, QWidget *outline)
{
    control->setProperty(kOutlineProperty, QVariant::fromValue(static_cast<QObject *>(outline)));
}

QWidget *markedControl()
{
    return FocusMark::instance().markedControl();
}

QRect markedRect()
{
    return FocusMark::instance().markedRect();
}

} // namespace focusmark

/*
 * Gives LinkButton its painting and its accessible interface. On the first construction a factory
 * is installed that answers with AccessibleLink for objects whose class is LinkButton. That
 * interface names the link by its accessible name or text, gives its address as the value, and
 * maps the press action to click(). The clicked signal opens the address through QDesktopServices.
 * sizeHint and paintEvent share the padding that leaves room for the focus ring.
 */
#include "linkbutton.h"

#include <QAccessibleWidget>
#include <QDesktopServices>
#include <QPainter>

namespace {

constexpr int kPadding = 2; // room for the focus ring around the text

class AccessibleLink final : public QAccessibleWidget
{
public:
    explicit AccessibleLink(QWidget *link) : QAccessibleWidget(link, QAccessible::Link) {}

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name) {
            const QString name = widget()->accessibleName();
            // Without an accessible name set, the visible text becomes the name.
            return name.isEmpty() ? static_cast<const QAbstractButton *>(widget())->text() : name;
        }
        if (kind == QAccessible::Value)
            return static_cast<const LinkButton *>(widget())->url().toString();
        return QAccessibleWidget::text(kind);
    }

    QStringList actionNames() const override
    {
        // The press action is listed ahead of the base widget's own actions.
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString &action) override
    {
        if (action == pressAction())
            static_cast<QAbstractButton *>(widget())->click();
        else
            QAccessibleWidget::doAction(action);
    }
};

QAccessibleInterface *accessibleLink(const QString &className, QObject *object)
{
    // Any other object gets null, so other factories and the default interfaces still handle it.
    if (object && className == QLatin1String(LinkButton::staticMetaObject.className()))
        return new AccessibleLink(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace

LinkButton::LinkButton(const QString &text, const QUrl &url, QWidget *parent)
    : QAbstractButton(parent), m_url(url)
{
    // Before anything asks for a link's accessible interface (and keeps the one it got).
    static const bool accessible = [] {
        // The function-local static makes the installation run only once per process, however many
        // links are built.
        QAccessible::installFactory(accessibleLink);
        return true;
    }();
    Q_UNUSED(accessible);
    setText(text);
    // StrongFocus makes the link a Tab stop and also lets a click focus it.
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setToolTip(url.toString());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] { QDesktopServices::openUrl(m_url); });
}

QSize LinkButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // For example, text 60 px wide in a font 16 px high gives 64 by 20.
    return QSize(metrics.horizontalAdvance(text()) + 2 * kPadding, metrics.height() + 2 * kPadding);
}

void LinkButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::Link));
    painter.drawText(rect().adjusted(kPadding, kPadding, -kPadding, -kPadding),
                     Qt::AlignLeft | Qt::AlignVCenter, text());
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
        // The 1.5 px pen is centred on a rectangle inset by 0.75 px, so the whole stroke stays
        // within the widget's bounds.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 3, 3);
    }
}

/*
 * Fusion behind a proxy style: each control is drawn as Fusion draws it, and a flat push button
 * with the keyboard focus then gets a rounded outline in the highlight colour, inset by a pixel.
 */
#include "appstyle.h"

#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionButton>

namespace {

class AppStyle final : public QProxyStyle
{
public:
    AppStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override
    {
        // Drawn first, so the ring lies on top of the button.
        QProxyStyle::drawControl(element, option, painter, widget);
        const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
        // Only where the keyboard moved the focus, as Fusion does for its other controls.
        if (element != CE_PushButton || !button || !(button->features & QStyleOptionButton::Flat) ||
            !(option->state & State_HasFocus) || !(option->state & State_KeyboardFocusChange))
            return;
        // Saved and restored so the pen, brush and antialiasing do not leak into later painting.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(option->palette.color(QPalette::Highlight), 1.5));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(option->rect).adjusted(1, 1, -1, -1), 4, 4);
        painter->restore();
    }
};

} // namespace

QStyle *makeAppStyle()
{
    return new AppStyle;
}

#include "chipstrip.h"

#include "platform/theme.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QWheelEvent>

ChipStrip::ChipStrip(const QStringList &labels, Style style, QWidget *parent)
    : QScrollArea(parent), m_style(std::move(style))
{
    // Only the chips take the keyboard; the strip itself never holds the focus.
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    viewport()->setAutoFillBackground(false);
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setSpacing(m_style.spacing);
    layout->setContentsMargins(m_style.margins);
    for (const QString &label : labels) {
        auto *chip = new QPushButton(label, row);
        chip->setFlat(true);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setFocusPolicy(Qt::TabFocus);
        connect(chip, &QPushButton::clicked, this, [this, label] { emit chipClicked(label); });
        layout->addWidget(chip);
        m_chips.append(chip);
    }
    layout->addStretch(1);
    setWidget(row);
    row->setAutoFillBackground(false); // (setWidget turns it on)
    theme::followAppearance(this, [this] { restyle(); });
    // As high as the styled chips, so none is cut off at the bottom.
    setFixedHeight(row->sizeHint().height());
}

void ChipStrip::setSelected(const std::optional<QString> &label)
{
    m_selected = label;
    restyle();
}

void ChipStrip::wheelEvent(QWheelEvent *event)
{
    // A mouse wheel turns vertically: it scrolls the strip sideways, as a touchpad's swipe does.
    const QPoint delta = event->angleDelta();
    if (qAbs(delta.y()) > qAbs(delta.x()))
        QCoreApplication::sendEvent(horizontalScrollBar(), event);
    else
        QScrollArea::wheelEvent(event);
}

void ChipStrip::restyle()
{
    QColor grey = theme::tint(theme::Tint::gray);
    grey.setAlphaF(float(m_style.unselectedGreyOpacity));
    for (QPushButton *chip : std::as_const(m_chips)) {
        const bool selected = m_selected == chip->text();
        const QColor background = selected ? m_style.selectedBackground() : grey;
        const QColor text = selected ? QColor(Qt::white) : theme::primaryText();
        // A style sheet squares corners whose radius is more than half the height.
        const int radius =
            qMin(m_style.radius, (chip->fontMetrics().height() + 2 * m_style.verticalPadding) / 2);
        // The style sheet drops the style's focus frame: a ring shows keyboard focus instead,
        // inside the chip's padding.
        chip->setStyleSheet(
            QStringLiteral("QPushButton { padding: %1px 10px; border: 2px solid transparent; "
                           "border-radius: %2px; background: %3; color: %4; } "
                           "QPushButton:focus { border-color: %5; }")
                .arg(m_style.verticalPadding - 2)
                .arg(radius)
                .arg(background.name(QColor::HexArgb), text.name(QColor::HexArgb),
                     m_style.focusRing().name(QColor::HexArgb)));
    }
}

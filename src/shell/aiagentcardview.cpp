/*
 * Paints one agent as a fixed-size clickable card. The constructor sizes it from sizeHint, names
 * it for accessibility from the title and description, and adds a soft drop shadow. paintEvent
 * draws the rounded outlined card, the tinted icon tile with the title beside it, and the
 * description through drawLines. Theme colours are read again on every paint, so a change of
 * appearance shows at the next repaint.
 */
#include "aiagentcardview.h"

#include "platform/iconprovider.h"
#include "platform/theme.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

namespace {

// Draws `text` in up to `maxLines` lines of `width`, the last one cut with an ellipsis.
void drawLines(QPainter &painter, const QString &text, const QFont &font, QPointF origin,
               qreal width, int maxLines)
{
    // QTextLayout only breaks the text at the given width; each line is placed by these metrics'
    // line spacing, not by the layout's own positions.
    QFontMetricsF metrics(font);
    QTextLayout layout(text, font);
    layout.beginLayout();
    qreal y = 0;
    for (int line = 0; line < maxLines; ++line) {
        QTextLine textLine = layout.createLine();
        if (!textLine.isValid())
            break;
        textLine.setLineWidth(width);
        const bool last = line == maxLines - 1;
        // On the last allowed line, if text remains beyond it, the whole rest from this line's
        // start is elided to the width, so the cut ends in an ellipsis rather than a dropped word.
        if (last && textLine.textStart() + textLine.textLength() < text.size()) {
            const QString rest = text.mid(textLine.textStart());
            painter.drawText(QPointF(origin.x(), origin.y() + y + metrics.ascent()),
                             metrics.elidedText(rest, Qt::ElideRight, width));
            break;
        }
        painter.drawText(QPointF(origin.x(), origin.y() + y + metrics.ascent()),
                         text.mid(textLine.textStart(), textLine.textLength()).trimmed());
        y += metrics.lineSpacing();
    }
    layout.endLayout();
}

} // namespace

AIAgentCardView::AIAgentCardView(const AIAgent &agent, QWidget *parent)
    : QAbstractButton(parent), m_agent(agent)
{
    // Fixed at 300 x 120, so every card in a grid is the same size.
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
    setText(agent.title);
    setAccessibleName(agent.title);
    setAccessibleDescription(agent.description);
    setToolTip(agent.description);
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, 26));
    shadow->setBlurRadius(6);
    shadow->setOffset(0, 2);
    setGraphicsEffect(shadow);
}

void AIAgentCardView::paintEvent(QPaintEvent *)
{
    const bool dark = theme::isDarkMode();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by half a point so the 1-point antialiased outline lies on pixel centres and is not
    // clipped at the widget edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath card;
    card.addRoundedRect(box, 12, 12);
    painter.fillPath(card, dark ? theme::windowBackground() : QColor(Qt::white));
    QColor outline = theme::tint(m_agent.color);
    outline.setAlphaF(0.3);
    painter.setPen(QPen(hasFocus() ? palette().color(QPalette::Highlight) : outline, 1));
    painter.drawPath(card);

    // Content: 16 points of padding, the icon row then the description, 12 points apart.
    const qreal inner = width() - 32;
    const QFont titleFont = theme::systemFont(16, QFont::DemiBold);
    const QFont descriptionFont = theme::systemFont(14);
    const QFontMetricsF titleMetrics(titleFont);
    const QFontMetricsF descriptionMetrics(descriptionFont);
    const qreal descriptionHeight = 2 * descriptionMetrics.lineSpacing();
    // The block is the 36-point icon row, a 12-point gap and two description lines. With a line
    // spacing of 17 it is 82 high, so top is (120 - 82) / 2 = 19 and the block is centred
    // vertically.
    const qreal contentHeight = 36 + 12 + descriptionHeight;
    const qreal top = (height() - contentHeight) / 2;

    painter.drawPixmap(QPointF(16, top),
                       IconProvider::tile(m_agent.icon, theme::tint(m_agent.color), 36, 10, 20));
    painter.setFont(titleFont);
    painter.setPen(theme::primaryText());
    const qreal titleX = 16 + 36 + 12;
    // top + 18 is the middle of the 36-point tile, and this baseline centres the title's text on
    // it. On a 300-wide card the title gets 300 - 16 - 64 = 220 points before it is elided.
    painter.drawText(QPointF(titleX, top + 18 - titleMetrics.height() / 2 + titleMetrics.ascent()),
                     titleMetrics.elidedText(m_agent.title, Qt::ElideRight, width() - 16 - titleX));

    QColor descriptionColor = theme::primaryText();
    if (dark)
        descriptionColor = theme::secondaryText();
    else
        descriptionColor.setAlphaF(0.75);
    painter.setPen(descriptionColor);
    painter.setFont(descriptionFont);
    drawLines(painter, m_agent.description, descriptionFont, QPointF(16, top + 36 + 12), inner, 2);
}

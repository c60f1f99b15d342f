/*
 * Lays items out in rows of equal-width columns whose count depends on the available width.
 * layoutItems does both the measuring and the placing. heightForWidth calls it without applying
 * anything, to learn the height. setGeometry calls it with apply, to position each visible item
 * centred in its cell. Empty items take no cell, and the layout deletes its items when destroyed.
 */
#include "adaptivegridlayout.h"

#include <QWidget>

#include <algorithm>

AdaptiveGridLayout::AdaptiveGridLayout(int minColumnWidth, int maxColumnWidth, int maxColumns,
                                       int columnSpacing, int rowSpacing, QWidget *parent)
    : QLayout(parent), m_minColumnWidth(minColumnWidth), m_maxColumnWidth(maxColumnWidth),
      m_maxColumns(maxColumns), m_columnSpacing(columnSpacing), m_rowSpacing(rowSpacing)
{
    // Margins set later are still subtracted in every size computation.
    setContentsMargins(0, 0, 0, 0);
}

AdaptiveGridLayout::~AdaptiveGridLayout()
{
    // takeAt returns null once the list is empty, which ends the loop.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

int AdaptiveGridLayout::columnCount(int width) const
{
    // Adding one spacing to the width counts columns exactly: width 500, minimum 150 and spacing
    // 10 give 510/160 = 3 columns. The result is never fewer than one, even when the width is too
    // small.
    int columns = std::max(1, (width + m_columnSpacing) / (m_minColumnWidth + m_columnSpacing));
    if (m_maxColumns > 0)
        columns = std::min(columns, m_maxColumns);
    return columns;
}

void AdaptiveGridLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

QLayoutItem *AdaptiveGridLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    return m_items.takeAt(index);
}

QSize AdaptiveGridLayout::sizeHint() const
{
    // Without a column cap, the hint assumes two minimum-width columns.
    const int columns = m_maxColumns > 0 ? m_maxColumns : 2;
    const int width = columns * m_minColumnWidth + (columns - 1) * m_columnSpacing;
    const QMargins m = contentsMargins();
    return QSize(width + m.left() + m.right(), heightForWidth(width + m.left() + m.right()));
}

QSize AdaptiveGridLayout::minimumSize() const
{
    const QMargins m = contentsMargins();
    // Only one minimum column must fit; height comes from heightForWidth instead.
    return QSize(m_minColumnWidth + m.left() + m.right(), 0);
}

int AdaptiveGridLayout::heightForWidth(int width) const
{
    // Measures only; the rect's height is unused, so zero serves.
    return layoutItems(QRect(0, 0, width, 0), false);
}

void AdaptiveGridLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    layoutItems(rect, true);
}

int AdaptiveGridLayout::layoutItems(const QRect &rect, bool apply) const
{
    const QMargins m = contentsMargins();
    const QRect area = rect.marginsRemoved(m);
    const int columns = columnCount(area.width());
    // Spacing is removed before dividing: width 500, 3 columns and spacing 10 give (500-20)/3 =
    // 160. The result is then capped and kept at least 1.
    int columnWidth = (area.width() - (columns - 1) * m_columnSpacing) / columns;
    if (m_maxColumnWidth > 0)
        columnWidth = std::min(columnWidth, m_maxColumnWidth);
    columnWidth = std::max(columnWidth, 1);
    const int gridWidth = columns * columnWidth + (columns - 1) * m_columnSpacing;
    // Capped columns leave spare width, split on both sides: a cap of 120 at width 500 gives a
    // grid of 380, shifted right by 60.
    const int left = area.left() + std::max(0, (area.width() - gridWidth) / 2);

    QList<QLayoutItem *> visible;
    for (QLayoutItem *item : m_items) {
        // Empty items, such as hidden widgets, are skipped, so they take no cell.
        if (!item->isEmpty())
            visible.append(item);
    }

    int y = area.top();
    for (int start = 0; start < visible.size(); start += columns) {
        int rowHeight = 0;
        QList<QSize> sizes;
        for (int i = start; i < std::min<int>(start + columns, visible.size()); ++i) {
            QLayoutItem *item = visible.at(i);
            // An item is no wider than its column, and a height-for-width item is measured at that
            // width. The row is as tall as its tallest item.
            const QSize hint = item->sizeHint().boundedTo(item->maximumSize());
            const int w = std::min(hint.width(), columnWidth);
            const int h = item->hasHeightForWidth() ? item->heightForWidth(w) : hint.height();
            sizes.append(QSize(w, h));
            rowHeight = std::max(rowHeight, h);
        }
        if (apply) {
            for (int i = 0; i < sizes.size(); ++i) {
                const int cellX = left + i * (columnWidth + m_columnSpacing);
                const QSize size = sizes.at(i);
                // Centres each item horizontally in its column and vertically in its row.
                const QPoint topLeft(cellX + (columnWidth - size.width()) / 2,
                                     y + (rowHeight - size.height()) / 2);
                visible.at(start + i)->setGeometry(QRect(topLeft, size));
            }
        }
        y += rowHeight + m_rowSpacing;
    }
    // Removes the spacing added after the last row; with no items, the height is just the top and
    // bottom margins.
    if (!visible.isEmpty())
        y -= m_rowSpacing;
    return y - area.top() + m.top() + m.bottom();
}

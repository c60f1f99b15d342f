#pragma once

#include <QLayout>
#include <QList>

// A grid that fits as many columns as the width allows, each at least `minColumnWidth` wide (and
// at most `maxColumnWidth`, when given), up to `maxColumns` (0: no limit). Items keep their own
// size, capped at the column width, and sit centred in their cell; the grid is centred when its
// columns cannot grow any wider.
class AdaptiveGridLayout : public QLayout
{
public:
    AdaptiveGridLayout(int minColumnWidth, int maxColumnWidth, int maxColumns, int columnSpacing,
                       int rowSpacing, QWidget *parent = nullptr);
    ~AdaptiveGridLayout() override;

    int columnCount(int width) const;

    void addItem(QLayoutItem *item) override;
    int count() const override { return m_items.size(); }
    QLayoutItem *itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem *takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect &rect) override;
    Qt::Orientations expandingDirections() const override { return {}; }

private:
    int layoutItems(const QRect &rect, bool apply) const;

    QList<QLayoutItem *> m_items;
    int m_minColumnWidth;
    int m_maxColumnWidth;
    int m_maxColumns;
    int m_columnSpacing;
    int m_rowSpacing;
};

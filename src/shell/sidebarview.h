#pragma once

#include "binding.h"
#include "navigationitem.h"
#include "platform/theme.h"

#include <QPixmap>
#include <QStringList>
#include <QWidget>

#include <vector>

class QLabel;
class QListWidget;
class QListWidgetItem;
class ToggleSwitch;

// How every sidebar row draws its label: the symbol in white on a small tile of `color`, then the
// title at 14 pixels, 12 pixels after the tile.
struct CustomLabelStyle
{
    QColor color;

    QPixmap icon(const QString &symbol) const;
    static QFont titleFont();
};

// The left column of a window: Home, the tools, the catalogue's categories, Settings, and the
// appearance switch at the foot. Holds no state of its own: it writes the window's selection
// through `selection` and the appearance setting through the application's appearance.
class SidebarView : public QWidget
{
    Q_OBJECT

public:
    SidebarView(Binding<Selection> selection, const QStringList &tools, QWidget *parent = nullptr);

    static QString toolIcon(const QString &title);
    static theme::Tint toolColor(const QString &title);

    // Marks the row whose value equals the bound selection (none when nothing matches).
    void syncSelection();

    // What each list row selects; nothing for headers, the divider and the switch row.
    const Selection &rowValue(int row) const { return m_rowValues.at(row); }
    // The row whose value equals `item`, or -1.
    int rowOf(const NavigationItem &item) const;
    QListWidget *list() const { return m_list; }
    ToggleSwitch *appearanceSwitch() const { return m_switch; }
    QString appearanceTitle() const;
    // Where a navigation row's highlight and title go within the row's rectangle.
    static QRect highlightRect(const QRect &row);
    static QRect titleRect(const QRect &row);
    // The one colour behind the selected row.
    static QColor selectionColor();
    QString appearanceIcon() const;
    theme::Tint appearanceTint() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The narrowest width at which every row shows whole.
    int fittingWidth() const;
    void addHeader(const QString &text);
    void addRow(const NavigationItem &value, const QString &title, const QString &icon,
                theme::Tint tint);
    void addDivider();
    void addAppearanceRow();
    void refreshAppearanceRow();
    void onListSelectionChanged();

    Binding<Selection> m_selection;
    QStringList m_tools;
    QListWidget *m_list = nullptr;
    std::vector<Selection> m_rowValues;
    QList<int> m_headerRows;
    ToggleSwitch *m_switch = nullptr;
    QListWidgetItem *m_switchItem = nullptr;
    QLabel *m_switchIcon = nullptr;
    QLabel *m_switchTitle = nullptr;
    bool m_syncing = false;
};

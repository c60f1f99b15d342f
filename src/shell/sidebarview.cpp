#include "sidebarview.h"

#include "platform/iconprovider.h"
#include "toggleswitch.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {
constexpr int kTile = 28;
constexpr int kRowHeight = kTile + 8; // 4 points above and below
constexpr int kInset = 8;             // rows and their highlight sit inside the column

class SidebarDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        QStyleOptionViewItem inset(option);
        inset.rect.adjust(kInset, 0, -kInset, 0);
        QStyledItemDelegate::paint(painter, inset, index);
    }
};
} // namespace

QPixmap CustomLabelStyle::icon(const QString &symbol) const
{
    // The tile plus 12 points of room before the title, drawn into one decoration.
    const QPixmap tile = IconProvider::tile(symbol, color, kTile, 8, 14);
    QPixmap padded(QSize(kTile + 12, kTile) * tile.devicePixelRatio());
    padded.setDevicePixelRatio(tile.devicePixelRatio());
    padded.fill(Qt::transparent);
    QPainter painter(&padded);
    painter.drawPixmap(0, 0, tile);
    return padded;
}

QFont CustomLabelStyle::titleFont()
{
    return theme::systemFont(14);
}

SidebarView::SidebarView(Binding<Selection> selection, const QStringList &tools, QWidget *parent)
    : QWidget(parent), m_selection(std::move(selection)), m_tools(tools)
{
    setMinimumWidth(220);
    setMaximumWidth(300);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("sidebarList"));
    m_list->setAccessibleName(QStringLiteral("Sidebar"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setIconSize(QSize(kTile + 12, kTile));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setItemDelegate(new SidebarDelegate(m_list));
    layout->addWidget(m_list);

    addRow(NavigationItem::home(), QStringLiteral("Home"), QStringLiteral("house"),
           theme::Tint::gray);
    addHeader(QStringLiteral("AI Tools"));
    for (const QString &title : m_tools)
        addRow(NavigationItem::tool(title), title, toolIcon(title), toolColor(title));
    addHeader(QStringLiteral("Categories"));
    for (const Category &category : agentCategories()) {
        const theme::Tint tint =
            category.agents.isEmpty() ? theme::Tint::gray : category.agents.first().color;
        addRow(NavigationItem::category(category), category.name, category.icon, tint);
    }
    addDivider();
    addRow(NavigationItem::settings(), QStringLiteral("Settings"), QStringLiteral("gear"),
           theme::Tint::gray);
    addAppearanceRow();

    // Selection, not the current row: focusing the list moves its current row to the first entry,
    // which must not navigate.
    connect(m_list, &QListWidget::itemSelectionChanged, this, &SidebarView::onListSelectionChanged);
    theme::followAppearance(this, [this] {
        for (int row : std::as_const(m_headerRows))
            m_list->item(row)->setForeground(theme::secondaryText());
        refreshAppearanceRow();
    });
    syncSelection();
}

QString SidebarView::toolIcon(const QString &title)
{
    if (title == QLatin1String("Ask Me Anything"))
        return QStringLiteral("person");
    if (title == QLatin1String("Chat With Your PDFs"))
        return QStringLiteral("doc.text");
    if (title == QLatin1String("Voice Notes"))
        return QStringLiteral("waveform");
    if (title == QLatin1String("Image Creation Studio"))
        return QStringLiteral("photo.artframe");
    return QStringLiteral("questionmark");
}

theme::Tint SidebarView::toolColor(const QString &title)
{
    if (title == QLatin1String("Ask Me Anything"))
        return theme::Tint::blue;
    if (title == QLatin1String("Chat With Your PDFs"))
        return theme::Tint::green;
    if (title == QLatin1String("Voice Notes"))
        return theme::Tint::orange;
    if (title == QLatin1String("Image Creation Studio"))
        return theme::Tint::purple;
    return theme::Tint::gray;
}

void SidebarView::addHeader(const QString &text)
{
    auto *item = new QListWidgetItem(text, m_list);
    item->setFlags(Qt::NoItemFlags);
    item->setFont(theme::headlineFont());
    item->setSizeHint(QSize(0, 30));
    m_headerRows.append(m_list->row(item));
    m_rowValues.emplace_back(std::nullopt);
}

void SidebarView::addRow(const NavigationItem &value, const QString &title, const QString &icon,
                         theme::Tint tint)
{
    // The tile keeps its colours on the selected row too.
    const QPixmap tile = CustomLabelStyle{theme::tint(tint)}.icon(icon);
    QIcon rowIcon(tile);
    rowIcon.addPixmap(tile, QIcon::Selected);
    auto *item = new QListWidgetItem(rowIcon, title, m_list);
    item->setFont(CustomLabelStyle::titleFont());
    item->setSizeHint(QSize(0, kRowHeight));
    item->setData(Qt::AccessibleTextRole, title);
    m_rowValues.emplace_back(value);
}

void SidebarView::addDivider()
{
    auto *item = new QListWidgetItem(m_list);
    item->setFlags(Qt::NoItemFlags);
    item->setSizeHint(QSize(0, 17));
    auto *holder = new QWidget;
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(kInset, 8, kInset, 8);
    auto *line = new QFrame(holder);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    layout->addWidget(line);
    m_list->setItemWidget(item, holder);
    m_rowValues.emplace_back(std::nullopt);
}

void SidebarView::addAppearanceRow()
{
    auto *item = new QListWidgetItem(m_list);
    item->setFlags(Qt::NoItemFlags);
    item->setSizeHint(QSize(0, kRowHeight));
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("appearanceRow"));
    auto *layout = new QHBoxLayout(row);
    // Line the tile and the title up with those of the rows drawn by the delegate.
    const int textMargin = m_list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1;
    layout->setContentsMargins(kInset + textMargin, 4, kInset, 4);
    layout->setSpacing(12 + 2 * textMargin);
    m_switchIcon = new QLabel(row);
    m_switchTitle = new QLabel(row);
    m_switchTitle->setFont(CustomLabelStyle::titleFont());
    m_switch = new ToggleSwitch(row);
    m_switch->setChecked(theme::isDarkMode());
    layout->addWidget(m_switchIcon);
    layout->addWidget(m_switchTitle);
    layout->addStretch(1);
    layout->addWidget(m_switch);
    m_list->setItemWidget(item, row);
    m_rowValues.emplace_back(std::nullopt);

    connect(m_switch, &QAbstractButton::clicked, this,
            [](bool on) { theme::Appearance::instance().setDarkMode(on); });
}

void SidebarView::refreshAppearanceRow()
{
    const bool dark = theme::isDarkMode();
    if (m_switch->isChecked() != dark)
        m_switch->setChecked(dark);
    m_switchTitle->setText(appearanceTitle());
    m_switchIcon->setPixmap(
        IconProvider::tile(appearanceIcon(), theme::tint(appearanceTint()), kTile, 8, 14));
    m_switch->setAccessibleName(appearanceTitle());
}

QString SidebarView::appearanceTitle() const
{
    return theme::isDarkMode() ? QStringLiteral("Dark Mode") : QStringLiteral("Light Mode");
}

QString SidebarView::appearanceIcon() const
{
    return theme::isDarkMode() ? QStringLiteral("moon.fill") : QStringLiteral("sun.max.fill");
}

theme::Tint SidebarView::appearanceTint() const
{
    return theme::isDarkMode() ? theme::Tint::yellow : theme::Tint::orange;
}

int SidebarView::rowOf(const NavigationItem &item) const
{
    for (size_t row = 0; row < m_rowValues.size(); ++row) {
        if (m_rowValues[row] && *m_rowValues[row] == item)
            return int(row);
    }
    return -1;
}

void SidebarView::syncSelection()
{
    const Selection selection = m_selection.get();
    const int row = selection ? rowOf(*selection) : -1;
    m_syncing = true;
    if (row < 0) {
        m_list->clearSelection();
    } else {
        m_list->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
    }
    m_syncing = false;
}

void SidebarView::onListSelectionChanged()
{
    if (m_syncing)
        return;
    const QList<QListWidgetItem *> chosen = m_list->selectedItems();
    if (chosen.size() != 1) {
        // Only a deselection (Ctrl+click or Ctrl+Space on the marked row): the window still shows
        // that item, so its row stays marked.
        syncSelection();
        return;
    }
    const int row = m_list->row(chosen.first());
    if (row < 0 || row >= int(m_rowValues.size()) || !m_rowValues[row])
        return;
    m_selection.set(m_rowValues[row]);
}

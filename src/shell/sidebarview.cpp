#include "sidebarview.h"

#include "platform/iconprovider.h"
#include "sidebaraccessibility.h"
#include "toggleswitch.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {
constexpr int kTile = 28;
constexpr int kRowHeight = kTile + 8; // 4 points above and below
constexpr int kInset = 8;             // rows and their highlight sit inside the column
constexpr int kPad = 6;               // from the highlight's edge to the tile and the title
constexpr int kGap = 12;              // between the tile and the title
constexpr int kIdealWidth = 250;

// Draws the navigation rows itself: one rounded highlight of one colour behind the selected row,
// the tile in its own colours on top (a blue tile on a full-strength blue highlight would vanish),
// and the title in the text colour. Headers and the divider keep the default drawing.
class SidebarDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
        if (icon.isNull()) {
            QStyleOptionViewItem inset(option);
            inset.rect.adjust(kInset, 0, -kInset, 0);
            QStyledItemDelegate::paint(painter, inset, index);
            return;
        }
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRect highlight = SidebarView::highlightRect(option.rect);
        if (option.state & QStyle::State_Selected) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(SidebarView::selectionColor());
            painter->drawRoundedRect(QRectF(highlight), 6, 6);
        }
        if (option.state & QStyle::State_HasFocus) {
            painter->setBrush(Qt::NoBrush);
            painter->setPen(QPen(option.palette.color(QPalette::Highlight), 1));
            painter->drawRoundedRect(QRectF(highlight).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        }
        const QRect tile(highlight.left() + kPad,
                         option.rect.top() + (option.rect.height() - kTile) / 2, kTile, kTile);
        icon.paint(painter, tile);
        const QFont font = index.data(Qt::FontRole).value<QFont>();
        painter->setFont(font);
        painter->setPen(option.palette.color(QPalette::Text));
        const QRect title = SidebarView::titleRect(option.rect);
        painter->drawText(
            title, Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(font).elidedText(index.data().toString(), Qt::ElideRight, title.width()));
        painter->restore();
    }
};
} // namespace

QPixmap CustomLabelStyle::icon(const QString &symbol) const
{
    return IconProvider::tile(symbol, color, kTile, 8, 14);
}

QFont CustomLabelStyle::titleFont()
{
    return theme::systemFont(14);
}

SidebarView::SidebarView(Binding<Selection> selection, const QStringList &tools, QWidget *parent)
    : QWidget(parent), m_selection(std::move(selection)), m_tools(tools)
{
    installSidebarAccessibility();
    setMaximumWidth(300);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("sidebarList"));
    m_list->setAccessibleName(QStringLiteral("Sidebar"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setIconSize(QSize(kTile, kTile));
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
    m_list->installEventFilter(this);
    m_switch->installEventFilter(this);
    theme::followAppearance(this, [this] {
        for (int row : std::as_const(m_headerRows))
            m_list->item(row)->setForeground(theme::secondaryText());
        refreshAppearanceRow();
    });
    syncSelection();
    // One width on every screen, wide enough for the longest title and the whole switch: the
    // window's minimum width then squeezes the detail column, never the rows.
    setMinimumWidth(std::min(maximumWidth(), std::max(kIdealWidth, fittingWidth())));
}

QRect SidebarView::highlightRect(const QRect &row)
{
    return row.adjusted(kInset, 1, -kInset, -1);
}

QRect SidebarView::titleRect(const QRect &row)
{
    const QRect highlight = highlightRect(row);
    const int left = highlight.left() + kPad + kTile + kGap;
    return QRect(left, row.top(), highlight.right() - kPad - left + 1, row.height());
}

QColor SidebarView::selectionColor()
{
    // Light enough that every tile, blue ones included, and the title stay readable on it.
    QColor fill = theme::tint(theme::Tint::blue);
    fill.setAlphaF(theme::isDarkMode() ? 0.35 : 0.18);
    return fill;
}

int SidebarView::fittingWidth() const
{
    int widest = 0;
    for (int row = 0; row < m_list->count(); ++row) {
        const QListWidgetItem *item = m_list->item(row);
        widest = std::max(widest, QFontMetrics(item->font()).horizontalAdvance(item->text()));
    }
    // The switch row: the longer of its two titles, at least the default gap, and the pill.
    const QFontMetrics titleMetrics(CustomLabelStyle::titleFont());
    const int switchTitle = std::max(titleMetrics.horizontalAdvance(QStringLiteral("Light Mode")),
                                     titleMetrics.horizontalAdvance(QStringLiteral("Dark Mode")));
    widest = std::max(widest, switchTitle + kGap + m_switch->sizeHint().width());
    const int rowWidth = 2 * (kInset + kPad) + kTile + kGap + widest;
    // Room for the scroll bar, which shows when the window is short.
    return rowWidth + 2 * m_list->frameWidth() +
           m_list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_list);
}

bool SidebarView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent *>(event)->key();
    // The arrow keys go on from the last row to the switch and back, as through one list.
    if (watched == m_list && key == Qt::Key_Down &&
        m_list->currentRow() == rowOf(NavigationItem::settings())) {
        m_switch->setFocus(Qt::TabFocusReason);
        m_list->scrollToItem(m_list->item(m_list->count() - 1));
        return true;
    }
    if (watched == m_switch && key == Qt::Key_Up) {
        m_list->setFocus(Qt::BacktabFocusReason);
        return true;
    }
    return QWidget::eventFilter(watched, event);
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
    // The tile and the title line up with those of the rows drawn by the delegate.
    layout->setContentsMargins(kInset + kPad, 4, kInset + kPad, 4);
    layout->setSpacing(kGap);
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
    m_switchItem = item;
    m_rowValues.emplace_back(std::nullopt);

    // Any flip counts: a click, a key, or an accessibility action.
    connect(m_switch, &QAbstractButton::toggled, this, [](bool on) {
        if (on != theme::isDarkMode())
            theme::Appearance::instance().setDarkMode(on);
    });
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
    m_switchItem->setData(Qt::AccessibleTextRole, appearanceTitle());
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

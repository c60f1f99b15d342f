/*
 * Builds the scrolling home page: a welcome panel with prompt tiles, a heading row, and a showcase
 * with a preview of each catalogue category. Every tile, card and View All button reaches the
 * page's Binding<Selection> and, when clicked, sets it to a NavigationItem. The owner of that
 * selection decides what is shown next. PromptOptionView paints itself, and its sizeHint and
 * paintEvent share the tile constants below.
 */
#include "homeview.h"

#include "adaptivegridlayout.h"
#include "aiagentcardview.h"
#include "platform/iconprovider.h"
#include "platform/theme.h"
#include "platform/themepanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
// These are the padding, icon size and icon-to-text gap of a prompt tile. sizeHint and paintEvent
// both use them, so the measured and painted layouts stay in step.
constexpr int kTilePadding = 16;
constexpr int kTileIcon = 24;
constexpr int kTileSpacing = 16;

QLabel *makeText(const QString &text, const QFont &font, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // Plain text, so option and category strings are never read as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}
} // namespace

PromptOptionView::PromptOptionView(const PromptOption &option, Binding<Selection> selectedItem,
                                   QWidget *parent)
    : QAbstractButton(parent), m_option(option), m_selectedItem(std::move(selectedItem))
{
    setText(option.text);
    setAccessibleName(option.text);
    setCursor(Qt::PointingHandCursor);
    // A fixed 80-point height with a Preferred width lets the grid stretch tiles sideways but
    // never make them taller.
    setFixedHeight(80);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, &PromptOptionView::select);
}

void PromptOptionView::select()
{
    // The Marketing option goes to the catalogue category of that name, and the click does nothing
    // if no category has that name. Any other destination is passed on as a tool name.
    if (m_option.destination == QLatin1String("Marketing")) {
        for (const Category &category : agentCategories()) {
            if (category.name == QLatin1String("Marketing")) {
                m_selectedItem.set(NavigationItem::category(category));
                return;
            }
        }
        return;
    }
    m_selectedItem.set(NavigationItem::tool(m_option.destination));
}

QSize PromptOptionView::sizeHint() const
{
    const QFontMetrics metrics(theme::systemFont(14));
    const int textWidth = metrics.horizontalAdvance(m_option.text);
    // The width is the 72 points that paintEvent keeps out of the text box, plus the text on one
    // line. A 200-point text gives 16 + 16 + 24 + 16 + 200 + 2 = 274.
    return QSize(2 * kTilePadding + kTileIcon + kTileSpacing + textWidth + 2, 80);
}

void PromptOptionView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(path, theme::windowBackground());
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
        painter.drawPath(path);
    }
    // Centres the 24-point icon vertically, so on the 80-point tile it is drawn at y = 28.
    const int iconY = (height() - kTileIcon) / 2;
    painter.drawPixmap(
        kTilePadding, iconY,
        IconProvider::pixmap(m_option.icon, palette().color(QPalette::Highlight), kTileIcon));
    // The text box starts 56 points in and is 48 high (80 minus twice the padding), so a long text
    // wraps onto further lines inside it.
    const QRect textBox(kTilePadding + kTileIcon + kTileSpacing, kTilePadding,
                        width() - 2 * kTilePadding - kTileIcon - kTileSpacing,
                        height() - 2 * kTilePadding);
    painter.setFont(theme::systemFont(14));
    painter.setPen(theme::primaryText());
    painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap, m_option.text);
}

CategoryPreviewView::CategoryPreviewView(const Category &category, Binding<Selection> selectedItem,
                                         QWidget *parent)
    : QWidget(parent), m_category(category), m_selectedItem(std::move(selectedItem))
{
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);

    auto *header = new QHBoxLayout;
    header->addWidget(makeText(category.name, theme::systemFont(24, QFont::Bold), this));
    header->addStretch(1);
    auto *viewAll = new QPushButton(QStringLiteral("View All"), this);
    viewAll->setObjectName(QStringLiteral("viewAll"));
    connect(viewAll, &QPushButton::clicked, this,
            [this] { m_selectedItem.set(NavigationItem::category(m_category)); });
    header->addWidget(viewAll);
    stack->addLayout(header);

    auto *cards = new QWidget(this);
    // The default spacing between columns; the card keeps its own shadow and gets nothing more.
    auto *grid = new AdaptiveGridLayout(300, 0, 0, 8, 16, cards);
    // At most the first three agents are shown, and a category with fewer shows all it has. A card
    // opens its agent as a tool by its title, while View All opens the whole category.
    for (const AIAgent &agent : category.agents.mid(0, 3)) {
        auto *card = new AIAgentCardView(agent, cards);
        connect(card, &QAbstractButton::clicked, this,
                [this, title = agent.title] { m_selectedItem.set(NavigationItem::tool(title)); });
        grid->addWidget(card);
    }
    stack->addWidget(cards);
}

HomeView::HomeView(Binding<Selection> selectedItem, QWidget *parent)
    : QWidget(parent), m_selectedItem(std::move(selectedItem))
{
    setWindowTitle(QStringLiteral("Orvella Dashboard"));
    setMinimumSize(600, 400);
    setBackgroundRole(QPalette::Window);
    // The page, viewport and content all fill with the palette's Window colour, so the background
    // follows the palette.
    setAutoFillBackground(true);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // No unnamed keyboard stop of its own: Tab goes through the tiles and cards, and the area
    // scrolls to each.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->viewport()->setBackgroundRole(QPalette::Window);
    outer->addWidget(scroll);

    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("homeContent"));
    content->setBackgroundRole(QPalette::Window);
    auto *stack = new QVBoxLayout(content);
    stack->setContentsMargins(30, 30, 30, 30);
    stack->setSpacing(30);
    stack->addWidget(makeWelcomeView(defaultPromptOptions()));
    stack->addWidget(makeAssistantsView());
    stack->addWidget(makeShowcaseView());
    // The stretch keeps the three sections at the top when the window is taller than they are.
    stack->addStretch(1);
    scroll->setWidget(content);
}

QList<PromptOption> HomeView::defaultPromptOptions()
{
    // Each call creates new ids for the four options.
    return {
        {QUuid::createUuid(), QStringLiteral("lightbulb.fill"),
         QStringLiteral("Get answers or creative ideas on any topic."),
         QStringLiteral("Ask Me Anything")},
        {QUuid::createUuid(), QStringLiteral("doc.text.magnifyingglass"),
         QStringLiteral("Chat with your files to gain insights quickly."),
         QStringLiteral("Chat With Your PDFs")},
        {QUuid::createUuid(), QStringLiteral("mic.fill"),
         QStringLiteral("Create voice notes and get AI-generated summaries."),
         QStringLiteral("Voice Notes")},
        {QUuid::createUuid(), QStringLiteral("bolt.fill"),
         QStringLiteral("Explore marketing strategies and content ideas."),
         QStringLiteral("Marketing")},
    };
}

QWidget *HomeView::makeWelcomeView(const QList<PromptOption> &options)
{
    // Created without a parent; adding it to the page's layout in the constructor reparents it.
    auto *panel = new ThemePanel(&theme::controlBackground, 12);
    panel->setObjectName(QStringLiteral("welcomeView"));
    auto *stack = new QVBoxLayout(panel);
    stack->setContentsMargins(30, 30, 30, 30);
    stack->setSpacing(20);
    stack->addWidget(makeText(QStringLiteral("What do you want to do today?"),
                              theme::systemFont(28, QFont::Bold), panel));
    auto *subtitle =
        makeText(QStringLiteral("Supercharge your workflow today."), theme::systemFont(18), panel);
    subtitle->setForegroundRole(QPalette::PlaceholderText);
    stack->addWidget(subtitle);

    auto *tiles = new QWidget(panel);
    auto *grid = new AdaptiveGridLayout(250, 0, 0, 8, 20, tiles);
    for (const PromptOption &option : options)
        grid->addWidget(new PromptOptionView(option, m_selectedItem, tiles));
    stack->addWidget(tiles);
    return panel;
}

QWidget *HomeView::makeAssistantsView()
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(makeText(QStringLiteral("Your Available AI Assistants (24)"),
                               theme::systemFont(24, QFont::Bold), row));
    layout->addStretch(1);
    return row;
}

QWidget *HomeView::makeShowcaseView()
{
    auto *panel = new ThemePanel(&theme::controlBackground, 12);
    panel->setObjectName(QStringLiteral("agentShowcase"));
    auto *stack = new QVBoxLayout(panel);
    stack->setContentsMargins(30, 30, 30, 30);
    stack->setSpacing(30);
    // One preview for each catalogue category, in catalogue order.
    for (const Category &category : agentCategories())
        stack->addWidget(new CategoryPreviewView(category, m_selectedItem, panel));
    return panel;
}

/*
 * Exercises the shell's widgets. It covers the bundled icons, the sidebar's rows, selection and
 * appearance switch, the home dashboard's tiles and previews, and a category page that swaps its
 * card grid for an agent's detail page and back. Views are wired to a Binding, a value they read
 * and write. Tests create one with Binding::stored and read it back to see where a click
 * navigated. Appearance is one shared instance for the whole process, so init resets it to light
 * before each test, and tests that switch it process events before checking palettes. Pixel,
 * keyboard and accessible-tree checks first wait for the window to be exposed or active.
 */
#include "platform/defaultsstore.h"
#include "platform/iconprovider.h"
#include "platform/theme.h"
#include "shell/aiagentcardview.h"
#include "shell/aiagentdetailview.h"
#include "shell/categoryview.h"
#include "shell/homeview.h"
#include "shell/routing.h"
#include "shell/sidebarview.h"
#include "shell/toggleswitch.h"
#include "support/tabwalk.h"
#include "support/testenv.h"

#include <QAccessible>
#include <QFile>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace {
// Returns a reference into the catalogue. qFatal aborts the run if no category has the name.
const Category &categoryNamed(const QString &name)
{
    for (const Category &category : agentCategories()) {
        if (category.name == name)
            return category;
    }
    qFatal("no category %s", qPrintable(name));
}

// Clicks the centre of the row's rectangle on the viewport, which is the widget that receives a
// list's mouse events.
void clickRow(QListWidget *list, int row)
{
    const QRect box = list->visualItemRect(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, box.center());
}

// The Tech category's page, shown; the agent it opens goes to `selectedAgent`.
std::unique_ptr<CategoryView> shownTechPage(Binding<std::optional<AIAgent>> selectedAgent)
{
    // The page is built on the heap so the helper can return it. The 1000 by 700 size leaves room
    // for the cards and the agent page.
    auto page =
        std::make_unique<CategoryView>(categoryNamed(QStringLiteral("Tech")), selectedAgent);
    page->resize(1000, 700);
    page->show();
    return page;
}

// Returns the single child of type T, or null when there are none or several. A null therefore
// fails both on absence and on a count mismatch.
template <typename T> T *only(QWidget *root)
{
    const QList<T *> found = root->findChildren<T *>();
    return found.size() == 1 ? found.first() : nullptr;
}

// One row per appearance, light first: the column "dark".
void addAppearanceColumn()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

// Depth first from `root`, as assistive technology walks a window: the first node of `role`
// named `name`.
QAccessibleInterface *findAccessible(QAccessibleInterface *root, QAccessible::Role role,
                                     const QString &name)
{
    // The root itself is checked first, then each child subtree in order, so the first match in
    // depth-first order wins.
    if (root->role() == role && root->text(QAccessible::Name) == name)
        return root;
    for (int i = 0; i < root->childCount(); ++i) {
        QAccessibleInterface *child = root->child(i);
        // A child slot may have no interface, so null children are skipped instead of being
        // walked.
        if (QAccessibleInterface *found = child ? findAccessible(child, role, name) : nullptr)
            return found;
    }
    return nullptr;
}
} // namespace

class ShellViewsTest final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        testenv::init();
        QApplication::setStyle(QStringLiteral("Fusion"));
        // Loads the stored appearance once for the run.
        theme::Appearance::instance().applyStored();
    }

    // Every test starts in light mode, whatever an earlier test switched to.
    void init() { theme::Appearance::instance().setDarkMode(false); }

    void everyNamedSymbolHasABundledIcon()
    {
        // Fixed symbols used by the shell, plus every tool, category and agent icon, each of which
        // must ship with the app.
        QStringList symbols{"house",          "gear",
                            "moon.fill",      "sun.max.fill",
                            "chevron.left",   "chevron.up",
                            "chevron.down",   "info.circle.fill",
                            "circle.fill",    "doc.on.doc",
                            "checkmark",      "paperplane.fill",
                            "lightbulb.fill", "doc.text.magnifyingglass",
                            "mic.fill",       "bolt.fill"};
        for (const QString &tool : routing::toolTitles())
            symbols << SidebarView::toolIcon(tool);
        for (const Category &category : agentCategories()) {
            symbols << category.icon;
            for (const AIAgent &agent : category.agents)
                symbols << agent.icon;
        }
        for (const QString &symbol : symbols) {
            QVERIFY2(IconProvider::hasSymbol(symbol), qPrintable(symbol));
            QVERIFY2(QFile::exists(IconProvider::resourcePath(symbol)), qPrintable(symbol));
            // Each symbol is rendered in red at 24 px. Finding any pixel with non-zero alpha shows
            // the glyph actually drew something.
            const QImage image = IconProvider::pixmap(symbol, Qt::red, 24).toImage();
            bool drawn = false;
            for (int y = 0; y < image.height() && !drawn; ++y) {
                for (int x = 0; x < image.width() && !drawn; ++x)
                    drawn = qAlpha(image.pixel(x, y)) > 0;
            }
            QVERIFY2(drawn, qPrintable(symbol));
        }
        QVERIFY(QFile::exists(QStringLiteral(":/icons/LICENSE.txt")));
        QVERIFY(!IconProvider::hasSymbol(QStringLiteral("no.such.symbol")));
        // An unknown symbol is not listed, yet pixmap still returns a non-null image for it.
        QVERIFY(!IconProvider::pixmap(QStringLiteral("no.such.symbol"), Qt::red, 16).isNull());
    }

    void sidebarRowsInOrder()
    {
        auto selection = Binding<Selection>::stored(std::nullopt);
        SidebarView sidebar(selection, routing::toolTitles());
        QListWidget *list = sidebar.list();
        QStringList texts;
        for (int row = 0; row < list->count(); ++row)
            texts << list->item(row)->text();
        // Fifteen rows in all. Header rows, the blank row 12 and the last row, which holds the
        // appearance switch, carry no selection value.
        QCOMPARE(texts, QStringList({"Home", "AI Tools", "Ask Me Anything", "Chat With Your PDFs",
                                     "Voice Notes", "Image Creation Studio", "Categories",
                                     "Marketing", "Sales", "Customer Support", "Tech",
                                     "Human Resources", "", "Settings", ""}));
        // rowValue gives the navigation item a row selects; row 4 is the third tool.
        QCOMPARE(sidebar.rowValue(0), Selection(NavigationItem::home()));
        QVERIFY(!sidebar.rowValue(1).has_value());
        QCOMPARE(sidebar.rowValue(4), Selection(NavigationItem::tool("Voice Notes")));
        QCOMPARE(sidebar.rowValue(13), Selection(NavigationItem::settings()));
        QVERIFY(!sidebar.rowValue(12).has_value());
        QVERIFY(!sidebar.rowValue(14).has_value());
    }

    void sidebarChoosingRowsWritesTheSelection()
    {
        auto selection = Binding<Selection>::stored(std::nullopt);
        SidebarView sidebar(selection, routing::toolTitles());
        sidebar.resize(250, 700);
        sidebar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sidebar));
        QListWidget *list = sidebar.list();
        QVERIFY(list->selectedItems().isEmpty());

        // Focusing the list alone selects nothing.
        list->setFocus(Qt::TabFocusReason);
        QVERIFY(!selection.get().has_value());

        clickRow(list, 0);
        QCOMPARE(selection.get(), Selection(NavigationItem::home()));

        // rowOf finds the row for an item. Clicking it stores the full category, with all 12
        // agents.
        const int marketingRow = sidebar.rowOf(NavigationItem::category(agentCategories().first()));
        clickRow(list, marketingRow);
        QVERIFY(selection.get()->categoryValue().has_value());
        QCOMPARE(selection.get()->categoryValue()->agents.size(), 12);

        // Headers are not choosable.
        clickRow(list, 1);
        QCOMPARE(selection.get()->kind(), NavigationItem::Kind::category);

        // Ctrl+click on the marked row changes nothing, and the row stays marked.
        const Selection before = selection.get();
        // A click with Ctrl held on the row that is already selected must neither clear the
        // selection nor unmark the row.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          list->visualItemRect(list->item(marketingRow)).center());
        QCOMPARE(selection.get(), before);
        QCOMPARE(list->selectedItems(), QList<QListWidgetItem *>{list->item(marketingRow)});

        // A selection holding a category with the same id marks that row.
        Category edited = agentCategories().first();
        edited.agents.clear();
        selection.set(NavigationItem::category(edited));
        sidebar.syncSelection();
        QCOMPARE(list->selectedItems(), QList<QListWidgetItem *>{list->item(marketingRow)});

        // A title no row carries marks nothing.
        selection.set(NavigationItem::tool("Code Debugger"));
        sidebar.syncSelection();
        QVERIFY(list->selectedItems().isEmpty());
    }

    void sidebarAppearanceSwitch()
    {
        auto selection = Binding<Selection>::stored(std::nullopt);
        SidebarView sidebar(selection, routing::toolTitles());
        sidebar.resize(250, 700);
        sidebar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sidebar));
        QCOMPARE(sidebar.appearanceTitle(), QStringLiteral("Light Mode"));
        QCOMPARE(sidebar.appearanceIcon(), QStringLiteral("sun.max.fill"));
        QCOMPARE(sidebar.appearanceTint(), theme::Tint::orange);
        // A knob position of -1.0 is the off end for light mode; 1.0 below is the on end.
        QCOMPARE(sidebar.appearanceSwitch()->knobPosition(), -1.0);

        // The label and the empty middle of the row do nothing.
        QWidget *row = sidebar.findChild<QWidget *>(QStringLiteral("appearanceRow"));
        QVERIFY(row);
        // One click at x = 60, on the label, and one just right of the row's middle. Neither is on
        // the switch, so neither changes the appearance or the selection.
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(60, row->height() / 2));
        QTest::mouseClick(row, Qt::LeftButton, {},
                          QPoint(row->width() / 2 + 20, row->height() / 2));
        QVERIFY(!theme::isDarkMode());
        QVERIFY(!selection.get().has_value());

        QTest::mouseClick(sidebar.appearanceSwitch(), Qt::LeftButton);
        QVERIFY(theme::isDarkMode());
        // The choice is saved under isDarkMode, so applyStored can restore it on the next start.
        QCOMPARE(defaults::boolean(QStringLiteral("isDarkMode")), std::optional<bool>(true));
        QCOMPARE(sidebar.appearanceTitle(), QStringLiteral("Dark Mode"));
        QCOMPARE(sidebar.appearanceIcon(), QStringLiteral("moon.fill"));
        QCOMPARE(sidebar.appearanceTint(), theme::Tint::yellow);
        // The knob animates, so the check polls until it reaches the on end.
        QTRY_COMPARE(sidebar.appearanceSwitch()->knobPosition(), 1.0);
        // The application palette is replaced by the dark palette, not just the sidebar's.
        QCOMPARE(QApplication::palette().color(QPalette::Window),
                 theme::darkPalette().color(QPalette::Window));
        // Flipping the appearance never changes navigation.
        QVERIFY(!selection.get().has_value());
    }

    // The switch is named as it reads, reachable from the keyboard, and flipped by Space, Return
    // and the accessibility "Toggle" action as by a click.
    void sidebarAppearanceSwitchWithoutTheMouse_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("space") << QStringLiteral("space");
        QTest::newRow("return") << QStringLiteral("return");
        // The third row uses Qt's own name for the Toggle action, which the test slot passes to
        // doAction.
        QTest::newRow("toggle action") << QAccessibleActionInterface::toggleAction();
    }

    void sidebarAppearanceSwitchWithoutTheMouse()
    {
        QFETCH(QString, how);
        // Starting on Settings puts the list's current row on the last selectable row, just above
        // the switch.
        auto selection = Binding<Selection>::stored(NavigationItem::settings());
        SidebarView sidebar(selection, routing::toolTitles());
        sidebar.resize(250, 700);
        sidebar.show();
        // An active window is needed for key presses to move focus.
        QVERIFY(QTest::qWaitForWindowActive(&sidebar));
        ToggleSwitch *toggle = sidebar.appearanceSwitch();
        QListWidget *list = sidebar.list();
        // The switch lives in the list's last row, whose accessible text mirrors the switch's
        // title.
        const int switchRow = list->count() - 1;
        QCOMPARE(list->item(switchRow)->data(Qt::AccessibleTextRole).toString(),
                 QStringLiteral("Light Mode"));
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(toggle);
        QVERIFY(accessible);
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Light Mode"));

        // Down from the last row reaches the switch; Up goes back.
        list->setFocus(Qt::TabFocusReason);
        QCOMPARE(list->currentRow(), sidebar.rowOf(NavigationItem::settings()));
        // Down from the Settings row moves focus out of the list onto the switch. Up returns it
        // without changing the selection.
        QTest::keyClick(list, Qt::Key_Down);
        QVERIFY(toggle->hasFocus());
        QTest::keyClick(toggle, Qt::Key_Up);
        QVERIFY(list->hasFocus());
        QCOMPARE(selection.get(), Selection(NavigationItem::settings()));
        QTest::keyClick(list, Qt::Key_Down);
        QVERIFY(toggle->hasFocus());

        // Two presses: the first turns dark on, the second turns it off again. Title, checked
        // state, accessible name and row text must follow each time.
        for (const bool dark : {true, false}) {
            if (how == QLatin1String("space")) {
                QTest::keyClick(toggle, Qt::Key_Space);
            } else if (how == QLatin1String("return")) {
                QTest::keyClick(toggle, Qt::Key_Return);
            } else {
                QVERIFY(accessible->actionInterface());
                QVERIFY(accessible->actionInterface()->actionNames().contains(how));
                accessible->actionInterface()->doAction(how);
            }
            // QTRY polls while events are processed, so the check passes once the switch's change
            // has been applied.
            QTRY_COMPARE(theme::isDarkMode(), dark);
            QCOMPARE(toggle->isChecked(), dark);
            const QString title = dark ? QStringLiteral("Dark Mode") : QStringLiteral("Light Mode");
            QCOMPARE(accessible->text(QAccessible::Name), title);
            QCOMPARE(list->item(switchRow)->data(Qt::AccessibleTextRole).toString(), title);
        }
        QCOMPARE(selection.get(), Selection(NavigationItem::settings()));
    }

    // Walking the window's accessible tree reaches the switch as a check box named as its row
    // reads, its parent lists it, the focus that Tab or the arrow keys move onto it shows there,
    // and its Toggle and Press actions flip the appearance.
    void sidebarAppearanceSwitchInTheAccessibleTree_data() { addAppearanceColumn(); }

    // The sidebar sits in a window beside another button, so its accessible node has a chain of
    // parents up to the window and focus has somewhere else to go.
    void sidebarAppearanceSwitchInTheAccessibleTree()
    {
        QFETCH(bool, dark);
        theme::Appearance::instance().setDarkMode(dark);
        auto selection = Binding<Selection>::stored(NavigationItem::settings());
        QWidget window;
        auto *layout = new QHBoxLayout(&window);
        auto *sidebar = new SidebarView(selection, routing::toolTitles(), &window);
        layout->addWidget(sidebar);
        auto *detail = new QPushButton(QStringLiteral("Detail"), &window);
        layout->addWidget(detail);
        window.resize(600, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        ToggleSwitch *toggle = sidebar->appearanceSwitch();
        QListWidget *list = sidebar->list();
        QAccessibleInterface *root = QAccessible::queryAccessibleInterface(&window);
        const auto title = [](bool on) {
            return on ? QStringLiteral("Dark Mode") : QStringLiteral("Light Mode");
        };

        // The switch must be reachable from the window's root by role and by the name its row
        // shows.
        QAccessibleInterface *found = findAccessible(root, QAccessible::CheckBox, title(dark));
        QVERIFY(found);
        QCOMPARE(found->object(), toggle);
        // Asking for the toggle's interface directly returns the same object the walk found.
        QCOMPARE(QAccessible::queryAccessibleInterface(toggle), found);
        QVERIFY(found->state().checkable);
        QCOMPARE(bool(found->state().checked), dark);
        QVERIFY(found->state().focusable);
        QVERIFY(!found->state().focused);
        // Up from the switch through parents that each list their child, to the window.
        QAccessibleInterface *node = found;
        // Each parent must list the node among its children, and child(index) must return it, all
        // the way up to the root. A broken link would hide the switch from tools that walk
        // downward.
        while (node != root) {
            QAccessibleInterface *parent = node->parent();
            QVERIFY(parent);
            const int index = parent->indexOfChild(node);
            QVERIFY2(index >= 0, qPrintable(parent->text(QAccessible::Name)));
            QCOMPARE(parent->child(index), node);
            node = parent;
        }
        const QPoint middle = toggle->mapToGlobal(toggle->rect().center());
        // Hit-testing the parent at the switch's centre, in global coordinates, must return the
        // switch.
        QCOMPARE(found->parent()->childAt(middle.x(), middle.y()), found);

        // Tab from the list lands on the switch, Shift+Tab goes back, Down reaches it again.
        list->setFocus(Qt::TabFocusReason);
        // Tab from the list lands on the switch. The focused state and the root's focusChild must
        // report it there.
        QTest::keyClick(list, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), toggle);
        QCOMPARE(QAccessible::queryAccessibleInterface(QApplication::focusWidget()), found);
        QVERIFY(found->state().focused);
        QCOMPARE(root->focusChild(), found);
        QTest::keyClick(toggle, Qt::Key_Backtab);
        QVERIFY(list->hasFocus());
        QVERIFY(!found->state().focused);
        QTest::keyClick(list, Qt::Key_Down);
        QVERIFY(toggle->hasFocus());
        QVERIFY(found->state().focused);

        QAccessibleActionInterface *actions = found->actionInterface();
        QVERIFY(actions);
        QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::toggleAction()));
        QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
        // Toggle flips the appearance and Press flips it back, so the test ends in the appearance
        // it started in. After each action the checked state, name, tree lookup and sidebar title
        // follow the new state.
        bool on = dark;
        for (const QString &action : {QAccessibleActionInterface::toggleAction(),
                                      QAccessibleActionInterface::pressAction()}) {
            actions->doAction(action);
            on = !on;
            QCOMPARE(theme::isDarkMode(), on);
            QCOMPARE(bool(found->state().checked), on);
            QCOMPARE(found->text(QAccessible::Name), title(on));
            QCOMPARE(findAccessible(root, QAccessible::CheckBox, title(on)), found);
            QCOMPARE(sidebar->appearanceTitle(), title(on));
        }
        // The actions leave focus on the switch and the navigation selection unchanged.
        QVERIFY(toggle->hasFocus());
        QCOMPARE(selection.get(), Selection(NavigationItem::settings()));
    }

    // The selected row has one highlight colour, and a blue tile stands out from it.
    void sidebarSelectedRowShowsItsTile_data() { addAppearanceColumn(); }

    void sidebarSelectedRowShowsItsTile()
    {
        QFETCH(bool, dark);
        theme::Appearance::instance().setDarkMode(dark);
        // The appearance change is processed before the sidebar is built, so its palette is
        // already right.
        QCoreApplication::processEvents();
        auto selection = Binding<Selection>::stored(NavigationItem::tool("Ask Me Anything"));
        SidebarView sidebar(selection, routing::toolTitles());
        // The narrowest allowed width, so the highlight and the tile are checked where they sit
        // closest together.
        sidebar.resize(sidebar.minimumWidth(), 700);
        sidebar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sidebar));
        QListWidget *list = sidebar.list();
        const QRect row = list->visualItemRect(
            list->item(sidebar.rowOf(NavigationItem::tool("Ask Me Anything"))));
        // The viewport is grabbed as an image; the row rectangle is in the same viewport
        // coordinates.
        const QImage image = list->viewport()->grab().toImage();
        const QRect highlight = SidebarView::highlightRect(row);
        const QRect title = SidebarView::titleRect(row);
        const int middle = row.center().y();
        // Beside the tile, between tile and title, and at the far end: the same colour.
        const QColor fill = image.pixelColor(highlight.left() + 3, middle);
        QCOMPARE(image.pixelColor(title.left() - 4, middle), fill);
        QCOMPARE(image.pixelColor(highlight.right() - 3, middle), fill);
        QCOMPARE(image.pixelColor(highlight.left() + 3, highlight.top() + 8), fill);
        QVERIFY(fill != list->palette().color(QPalette::Base));
        // A tile pixel away from its glyph: blue, and far from the highlight.
        const QColor tile = image.pixelColor(title.left() - 12 - 28 + 3, middle);
        // The sum of absolute channel differences, from 0 to 765. Below 30 means close to the blue
        // tint; above 150 means clearly apart from the highlight.
        const auto distance = [](const QColor &a, const QColor &b) {
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                   std::abs(a.blue() - b.blue());
        };
        QVERIFY2(distance(tile, theme::tint(theme::Tint::blue)) < 30, qPrintable(tile.name()));
        QVERIFY2(distance(tile, fill) > 150, qPrintable(tile.name() + u' ' + fill.name()));
    }

    void homeTilesNavigate_data()
    {
        QTest::addColumn<int>("tile");
        QTest::addColumn<QString>("title");
        QTest::newRow("ask") << 0 << "Ask Me Anything";
        QTest::newRow("pdf") << 1 << "Chat With Your PDFs";
        QTest::newRow("voice") << 2 << "Voice Notes";
    }

    void homeTilesNavigate()
    {
        QFETCH(int, tile);
        QFETCH(QString, title);
        auto selection = Binding<Selection>::stored(NavigationItem::home());
        HomeView home(selection);
        const QList<PromptOptionView *> tiles = home.findChildren<PromptOptionView *>();
        // There are four tiles; the first three pick tools and the fourth picks the Marketing
        // category, as checked in the next test.
        QCOMPARE(tiles.size(), 4);
        tiles.at(tile)->click();
        QCOMPARE(selection.get(), Selection(NavigationItem::tool(title)));
    }

    void homeMarketingTileSelectsTheCategory()
    {
        auto selection = Binding<Selection>::stored(std::nullopt);
        HomeView home(selection);
        home.resize(900, 700);
        home.show();
        QVERIFY(QTest::qWaitForWindowExposed(&home));
        // The fourth tile names Marketing as its destination. Clicking it selects the category
        // with the catalogue's first id.
        PromptOptionView *marketing = home.findChildren<PromptOptionView *>().at(3);
        QCOMPARE(marketing->option().destination, QStringLiteral("Marketing"));
        QTest::mouseClick(marketing, Qt::LeftButton);
        QVERIFY(selection.get().has_value());
        QCOMPARE(selection.get()->kind(), NavigationItem::Kind::category);
        QCOMPARE(selection.get()->categoryValue()->id, agentCategories().first().id);
    }

    // Every stop Tab reaches on the dashboard says what it is; the scroll area is none of them.
    void homeStopsAreNamed()
    {
        auto selection = Binding<Selection>::stored(std::nullopt);
        HomeView home(selection);
        home.resize(900, 700);
        home.show();
        QVERIFY(QTest::qWaitForWindowExposed(&home));
        home.activateWindow();
        home.findChildren<PromptOptionView *>().first()->setFocus(Qt::TabFocusReason);
        const QList<QWidget *> stops = tabwalk::tabStops();
        // More than four stops shows the walk went past the tiles it started on.
        QVERIFY2(stops.size() > 4, qPrintable(tabwalk::describe(stops)));
        QVERIFY2(tabwalk::silentStops(stops).isEmpty(),
                 qPrintable(tabwalk::silentStops(stops).join(u'\n')));
    }

    void homePreviewsAndTheirActions()
    {
        auto selection = Binding<Selection>::stored(std::nullopt);
        HomeView home(selection);
        QCOMPARE(home.windowTitle(), QStringLiteral("Orvella Dashboard"));
        const QList<CategoryPreviewView *> previews = home.findChildren<CategoryPreviewView *>();
        // One preview per category. Each preview shows at most three cards: the counts 12, 6, 2, 2
        // and 3 become 3, 3, 2, 2 and 3.
        QCOMPARE(previews.size(), 5);
        QList<int> cardCounts;
        for (CategoryPreviewView *preview : previews)
            cardCounts << preview->findChildren<AIAgentCardView *>().size();
        QCOMPARE(cardCounts, QList<int>({3, 3, 2, 2, 3}));

        // The dashboard adds nothing to a card, but the card keeps its own shadow.
        for (AIAgentCardView *card : home.findChildren<AIAgentCardView *>())
            QVERIFY(qobject_cast<QGraphicsDropShadowEffect *>(card->graphicsEffect()));

        CategoryPreviewView *sales = previews.at(1);
        // Clicking an agent card selects a tool item carrying the agent's title, not a category.
        QCOMPARE(sales->findChildren<AIAgentCardView *>().at(2)->agent().title,
                 QStringLiteral("Objection Handling Scripts"));
        sales->findChildren<AIAgentCardView *>().at(2)->click();
        QCOMPARE(selection.get(), Selection(NavigationItem::tool("Objection Handling Scripts")));

        // View All selects the whole Sales category.
        sales->findChild<QPushButton *>(QStringLiteral("viewAll"))->click();
        QCOMPARE(selection.get(), Selection(NavigationItem::category(categoryNamed("Sales"))));
    }

    void categoryPageOpensAndLeavesAnAgent()
    {
        auto selectedAgent = Binding<std::optional<AIAgent>>::stored(std::nullopt);
        const Category &tech = categoryNamed(QStringLiteral("Tech"));
        const auto shown = shownTechPage(selectedAgent);
        CategoryView &page = *shown;
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QCOMPARE(page.windowTitle(), QStringLiteral("Tech"));
        QVERIFY(page.grid());
        const QList<AIAgentCardView *> cards = page.grid()->findChildren<AIAgentCardView *>();
        QCOMPARE(cards.size(), 2);

        // Clicking a card writes that agent to the binding. The grid is then replaced by the agent
        // page, so the checks poll, while the window title keeps the category's name.
        QTest::mouseClick(cards.at(0), Qt::LeftButton);
        QCOMPARE(selectedAgent.get(), std::optional<AIAgent>(tech.agents.at(0)));
        QTRY_VERIFY(!page.grid());
        QVERIFY(page.agentPage());
        QCOMPARE(page.agentPage()->agent().title, QStringLiteral("Code Debugger"));
        QCOMPARE(page.backButton()->text(), QStringLiteral("Back to all agents"));
        QCOMPARE(page.windowTitle(), QStringLiteral("Tech"));
        // QPointer becomes null when the screen is deleted, so it shows the screen is discarded
        // without holding on to it.
        QPointer<QWidget> screen = page.agentPage()->agentScreen();

        // Back clears the binding, restores the grid and removes the back button.
        QTest::mouseClick(page.backButton(), Qt::LeftButton);
        QVERIFY(!selectedAgent.get().has_value());
        QVERIFY(page.grid());
        QVERIFY(!page.backButton());
        // The agent's screen is discarded with its page.
        QTRY_VERIFY(screen.isNull());
    }

    // Every keyboard stop of the page carries a name; with an agent open, the first stop is the
    // back button and the page itself is none.
    void categoryPageStopsAreNamed()
    {
        const auto shown = shownTechPage(Binding<std::optional<AIAgent>>::stored(std::nullopt));
        CategoryView &page = *shown;
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // Walks the page's focus chain once round. It keeps widgets that accept Tab focus, are
        // visible within the page and are enabled.
        const auto stops = [&page] {
            QList<QWidget *> found;
            for (QWidget *widget = page.nextInFocusChain(); widget != &page;
                 widget = widget->nextInFocusChain()) {
                if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisibleTo(&page) &&
                    widget->isEnabled())
                    found.append(widget);
            }
            return found;
        };
        // Every stop must have an accessible interface with a non-empty name. A failure message
        // names the widget's class.
        const auto verifyNamed = [](const QList<QWidget *> &widgets) {
            for (QWidget *widget : widgets) {
                QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
                QVERIFY2(accessible && !accessible->text(QAccessible::Name).isEmpty(),
                         widget->metaObject()->className());
            }
        };
        const QList<QWidget *> onGrid = stops();
        QCOMPARE(onGrid.size(), 2); // the two cards
        verifyNamed(onGrid);

        auto *card = qobject_cast<AIAgentCardView *>(onGrid.first());
        QVERIFY(card);
        card->setFocus();
        // Space on a focused card opens the agent, as a click does.
        QTest::keyClick(card, Qt::Key_Space);
        QTRY_VERIFY(page.agentPage());
        const QList<QWidget *> onAgent = stops();
        QVERIFY(!onAgent.isEmpty());
        // With an agent open, the back button is the first stop.
        QCOMPARE(onAgent.first(), page.backButton());
        verifyNamed(onAgent);
    }

    // An open agent page follows a switch of the appearance: its text takes the new colours.
    void agentPageFollowsTheAppearance()
    {
        const auto shown = shownTechPage(Binding<std::optional<AIAgent>>::stored(std::nullopt));
        CategoryView &page = *shown;
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QTest::mouseClick(page.grid()->findChildren<AIAgentCardView *>().at(0), Qt::LeftButton);
        QTRY_VERIFY(page.agentPage());
        auto *title = page.findChild<QLabel *>(QStringLiteral("agentTitle"));
        QVERIFY(title);
        for (const bool dark : {true, false}) {
            // Events are processed after each switch so the new palette reaches the open page.
            // Both the title label and the agent's own screen must take it.
            theme::Appearance::instance().setDarkMode(dark);
            QCoreApplication::processEvents();
            const QPalette expected = dark ? theme::darkPalette() : theme::lightPalette();
            QCOMPARE(title->palette().color(QPalette::WindowText),
                     expected.color(QPalette::WindowText));
            QCOMPARE(page.agentPage()->agentScreen()->palette().color(QPalette::Text),
                     expected.color(QPalette::Text));
        }
    }

    void categoryWithoutAgentsShowsAnEmptyGrid()
    {
        // A category with no agents still gets its name as the title and a grid, which simply
        // holds no cards.
        Category empty{QUuid::createUuid(), QStringLiteral("Empty"), QStringLiteral("gear"), {}};
        CategoryView page(empty, Binding<std::optional<AIAgent>>::stored(std::nullopt));
        QCOMPARE(page.windowTitle(), QStringLiteral("Empty"));
        QVERIFY(page.grid());
        QVERIFY(page.grid()->findChildren<AIAgentCardView *>().isEmpty());
    }

    void agentPageBuildsTheRoutedScreen()
    {
        QString receivedTitle;
        // Replaces the sales maker with one that records the title it is given and returns a named
        // label. Building the detail page must call it with the agent's title.
        screens::registerMaker(
            ScreenKind::SalesGenerator, [&receivedTitle](const QString &title, QWidget *parent) {
                receivedTitle = title;
                auto *screen = new QLabel(QStringLiteral("sales screen"), parent);
                screen->setObjectName(QStringLiteral("salesScreen"));
                return screen;
            });
        const AIAgent pitch = *findAgent(QStringLiteral("Customized Sales Pitch"));
        AIAgentDetailView page(pitch);
        QCOMPARE(receivedTitle, QStringLiteral("Customized Sales Pitch"));
        QCOMPARE(page.agentScreen()->objectName(), QStringLiteral("salesScreen"));
        // The page shows the agent's title and description in its own labels, apart from the
        // screen.
        QCOMPARE(page.findChild<QLabel *>(QStringLiteral("agentTitle"))->text(), pitch.title);
        QCOMPARE(page.findChild<QLabel *>(QStringLiteral("agentDescription"))->text(),
                 pitch.description);

        // Unregistered kinds show a placeholder naming the screen.
        AIAgentDetailView debugger(*findAgent(QStringLiteral("Code Debugger")));
        auto *placeholder = qobject_cast<QLabel *>(debugger.agentScreen());
        QVERIFY(placeholder);
        QCOMPARE(placeholder->text(), QStringLiteral("Code Debugger"));
    }

    void agentPageFallbackPanel()
    {
        // A lower-case title is not in the catalogue, so agentRoute finds nothing. The page then
        // shows its fallback panel, which holds exactly one label.
        AIAgent stranger = *findAgent(QStringLiteral("Code Debugger"));
        stranger.title = QStringLiteral("code debugger");
        AIAgentDetailView page(stranger);
        QCOMPARE(page.agentScreen()->objectName(), QStringLiteral("agentFallback"));
        QVERIFY(only<QLabel>(page.agentScreen()));
        QCOMPARE(only<QLabel>(page.agentScreen())->text(),
                 QStringLiteral("Agent-specific interface goes here"));
    }
};

QTEST_MAIN(ShellViewsTest)
#include "tst_shellviews.moc"

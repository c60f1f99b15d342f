/*
 * Widget tests for ContentView inside MainWindow. The selected navigation item (home, settings, a
 * tool title or a category) decides which widget fills the detail column, the window title and the
 * highlighted sidebar row. Choosing an agent card sets a separate selected agent, which lives
 * inside a category page. Before each test, init clears settings and reapplies the stored
 * appearance, so every test starts in light mode. After each test, cleanup closes every visible
 * MainWindow and delivers pending deferred deletes, so windows from openNewWindow do not carry
 * over.
 */
#include "app/contentview.h"
#include "app/mainwindow.h"
#include "platform/defaultsstore.h"
#include "platform/theme.h"
#include "settings/settingsview.h"
#include "shell/aiagentcardview.h"
#include "shell/aiagentdetailview.h"
#include "shell/categoryview.h"
#include "shell/homeview.h"
#include "shell/routing.h"
#include "shell/sidebarview.h"
#include "shell/toggleswitch.h"
#include "support/testenv.h"

#include <QLabel>
#include <QListWidget>
#include <QtTest>

namespace {
// Matches the exact category name. qFatal ends the whole test run when no category matches, so a
// missing name never returns a dangling reference.
const Category &categoryNamed(const QString &name)
{
    for (const Category &category : agentCategories()) {
        if (category.name == name)
            return category;
    }
    qFatal("no category %s", qPrintable(name));
}

// Screens that ContentView drops are observed through QPointer, which only turns null once the
// deferred deletes are delivered; this delivers them without running an event loop.
void discardDeleted()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Clicks the centre of the item's row in the list viewport, so the selection goes through the
// sidebar as a user click would. A failing QVERIFY here returns from this helper only.
void clickSidebarRow(ContentView &view, const NavigationItem &item)
{
    QListWidget *list = view.sidebar()->list();
    const int row = view.sidebar()->rowOf(item);
    QVERIFY(row >= 0);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(row)).center());
}

// Only visible MainWindows are counted, so closed windows are not counted; newWindowShortcut
// compares these counts before and after Ctrl+N.
QList<MainWindow *> openWindows()
{
    QList<MainWindow *> windows;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<MainWindow *>(widget); window && window->isVisible())
            windows << window;
    }
    return windows;
}
} // namespace

class ContentViewTest final : public QObject
{
    Q_OBJECT

private slots:
    // The Fusion style is set once for the whole run, so every test measures its widgets under the
    // same style.
    void initTestCase()
    {
        testenv::init();
        testenv::useInMemoryKeychain();
        QApplication::setStyle(QStringLiteral("Fusion"));
    }

    // Stored settings are reset before each test, so the dark mode stored by
    // appearanceFollowsAcrossWindows does not leak into the next test.
    // startsAtTheDashboardInLightMode depends on this.
    void init()
    {
        testenv::clearSettings();
        theme::Appearance::instance().applyStored();
    }

    // Windows from MainWindow::openNewWindow are not owned by the test, so they are closed here
    // and their deletion is flushed.
    void cleanup()
    {
        for (MainWindow *window : openWindows())
            window->close();
        discardDeleted();
    }

    // A new window has no selected item or agent, shows HomeView, highlights no sidebar row,
    // carries the dashboard title and uses the light palette.
    void startsAtTheDashboardInLightMode()
    {
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ContentView *view = window.contentView();
        QVERIFY(!view->selectedItem().has_value());
        QVERIFY(!view->selectedAgent().has_value());
        QVERIFY(qobject_cast<HomeView *>(view->detailView()));
        QVERIFY(view->sidebar()->list()->selectedItems().isEmpty());
        QCOMPARE(window.windowTitle(), QStringLiteral("Orvella Dashboard"));
        QVERIFY(!theme::isDarkMode());
        QCOMPARE(window.palette().color(QPalette::Window),
                 theme::lightPalette().color(QPalette::Window));

        // Choosing home explicitly gives the same HomeView as having no selection.
        view->setSelectedItem(NavigationItem::home());
        QVERIFY(qobject_cast<HomeView *>(view->detailView()));
    }

    // Every agent of every category, selected as a tool item by its title, must open a detail page
    // for that same agent. Its screen must not be the one named "agentFallback".
    void everyAgentTitleReachesItsPage()
    {
        ContentView view;
        for (const Category &category : agentCategories()) {
            for (const AIAgent &agent : category.agents) {
                view.setSelectedItem(NavigationItem::tool(agent.title));
                auto *page = qobject_cast<AIAgentDetailView *>(view.detailView());
                QVERIFY2(page, qPrintable(agent.title));
                QCOMPARE(page->agent(), agent);
                QVERIFY2(page->agentScreen()->objectName() != QLatin1String("agentFallback"),
                         qPrintable(agent.title));
            }
        }
        // Detail pages replaced during the loop are deleted here, before the next test starts.
        discardDeleted();
    }

    // Agent titles and the label text of the placeholder screen each one opens; several agents of
    // one category share a category-wide screen name.
    void agentScreensGetTheirNamedScreen_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("screen");
        QTest::newRow("marketing") << "Slogan Generator"
                                   << "Marketing Generator";
        QTest::newRow("sales") << "Persuasive Sales Copy"
                               << "Sales Generator";
        QTest::newRow("support") << "Documentation Explainer"
                                 << "Customer Support Generator";
        QTest::newRow("hr") << "Job Description Generator"
                            << "Human Resources Generator";
        QTest::newRow("debugger") << "Code Debugger"
                                  << "Code Debugger";
        QTest::newRow("sample data") << "Sample Data Generator"
                                     << "Sample Data Generator";
        // The images agent reports the same screen name as the "Image Creation Studio" tool.
        QTest::newRow("images agent") << "Images and Logo Generator"
                                      << "Image Creation Studio";
    }

    void agentScreensGetTheirNamedScreen()
    {
        QFETCH(QString, title);
        QFETCH(QString, screen);
        ContentView view;
        view.setSelectedItem(NavigationItem::tool(title));
        auto *page = qobject_cast<AIAgentDetailView *>(view.detailView());
        QVERIFY(page);
        // Here the agent screen is expected to be a QLabel whose text names the screen.
        auto *placeholder = qobject_cast<QLabel *>(page->agentScreen());
        QVERIFY(placeholder);
        QCOMPARE(placeholder->text(), screen);
    }

    // Tool titles are matched exactly. A change of case, a trailing space, an empty title or a
    // category name used as a tool all end on the "Tool not implemented" label.
    void toolTitlesReachTheirScreens_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("shown");
        QTest::newRow("ask") << "Ask Me Anything"
                             << "Ask Me Anything";
        QTest::newRow("pdf") << "Chat With Your PDFs"
                             << "Chat With Your PDFs";
        QTest::newRow("voice") << "Voice Notes"
                               << "Voice Notes";
        QTest::newRow("image") << "Image Creation Studio"
                               << "Image Creation Studio";
        QTest::newRow("letter case") << "voice notes"
                                     << "Tool not implemented";
        QTest::newRow("trailing space") << "Voice Notes "
                                        << "Tool not implemented";
        QTest::newRow("empty") << ""
                               << "Tool not implemented";
        QTest::newRow("category name") << "Marketing"
                                       << "Tool not implemented";
    }

    void toolTitlesReachTheirScreens()
    {
        QFETCH(QString, title);
        QFETCH(QString, shown);
        ContentView view;
        view.setSelectedItem(NavigationItem::tool(title));
        // For these items the detail view is itself the QLabel, not a page that holds one.
        auto *label = qobject_cast<QLabel *>(view.detailView());
        QVERIFY(label);
        QCOMPARE(label->text(), shown);
    }

    // Clicking sidebar rows sets the selection and swaps the detail column. The window title
    // follows Settings and the category name.
    void sidebarDrivesTheDetailColumn()
    {
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ContentView *view = window.contentView();

        clickSidebarRow(*view, NavigationItem::tool("Voice Notes"));
        QCOMPARE(view->selectedItem(), Selection(NavigationItem::tool("Voice Notes")));
        QCOMPARE(qobject_cast<QLabel *>(view->detailView())->text(), QStringLiteral("Voice Notes"));

        clickSidebarRow(*view, NavigationItem::settings());
        QVERIFY(qobject_cast<SettingsView *>(view->detailView()));
        QCOMPARE(window.windowTitle(), QStringLiteral("Settings"));

        clickSidebarRow(*view, NavigationItem::category(categoryNamed("Sales")));
        auto *page = qobject_cast<CategoryView *>(view->detailView());
        QVERIFY(page);
        QCOMPARE(page->category().name, QStringLiteral("Sales"));
        QCOMPARE(window.windowTitle(), QStringLiteral("Sales"));
    }

    // Moving away deletes the old screen, and coming back builds a new one.
    void screensAreDiscardedWhenTheSelectionMoves()
    {
        ContentView view;
        view.setSelectedItem(NavigationItem::settings());
        QPointer<QWidget> settings = view.detailView();
        view.setSelectedItem(NavigationItem::home());
        discardDeleted();
        QVERIFY(settings.isNull());

        // Coming back builds a fresh screen.
        view.setSelectedItem(NavigationItem::settings());
        QVERIFY(view.detailView() != nullptr);
        QPointer<QWidget> again = view.detailView();
        // An equal selection keeps the screen.
        view.setSelectedItem(NavigationItem::settings());
        // Selecting an item equal to the current one leaves the existing widget in place.
        QCOMPARE(view.detailView(), again.data());
    }

    // Opening a card inside a category sets the selected agent and shows its page with a back
    // button. Only a different navigation item clears the agent.
    void changingTheSelectionClearsTheAgent()
    {
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ContentView *view = window.contentView();
        const Category &marketing = categoryNamed("Marketing");
        view->setSelectedItem(NavigationItem::category(marketing));
        auto *page = qobject_cast<CategoryView *>(view->detailView());
        // The first card in the grid stands for the category's first agent.
        QTest::mouseClick(page->grid()->findChildren<AIAgentCardView *>().at(0), Qt::LeftButton);
        QCOMPARE(view->selectedAgent(), std::optional<AIAgent>(marketing.agents.at(0)));
        QVERIFY(page->agentPage());
        QVERIFY(page->backButton());

        // The same category again (another copy, same id) keeps the agent and the page.
        Category copy = marketing;
        // The copy has no agents, yet it still counts as the same category. Category equality for
        // selection therefore does not rest on the agent list.
        copy.agents.clear();
        view->setSelectedItem(NavigationItem::category(copy));
        QCOMPARE(view->detailView(), page);
        QVERIFY(view->selectedAgent().has_value());

        // Any other item clears it, so the category opens on its grid again.
        clickSidebarRow(*view, NavigationItem::tool("Ask Me Anything"));
        QVERIFY(!view->selectedAgent().has_value());
        // Returning to Marketing builds the category page again, so it opens on the grid with no
        // agent page.
        clickSidebarRow(*view, NavigationItem::category(marketing));
        page = qobject_cast<CategoryView *>(view->detailView());
        QVERIFY(page->grid());
        QVERIFY(!page->agentPage());
    }

    // In Human Resources the second card (index 1) is the Job Description Generator. Its back
    // button clears the selected agent and shows the grid again in the same CategoryView.
    void backToAllAgents()
    {
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ContentView *view = window.contentView();
        view->setSelectedItem(NavigationItem::category(categoryNamed("Human Resources")));
        auto *page = qobject_cast<CategoryView *>(view->detailView());
        QTest::mouseClick(page->grid()->findChildren<AIAgentCardView *>().at(1), Qt::LeftButton);
        QCOMPARE(page->agentPage()->agent().title, QStringLiteral("Job Description Generator"));
        QTest::mouseClick(page->backButton(), Qt::LeftButton);
        QVERIFY(!view->selectedAgent().has_value());
        QVERIFY(page->grid());
        QCOMPARE(view->detailView(), page);
        QCOMPARE(page->category().name, QStringLiteral("Human Resources"));
    }

    // The fourth tile (index 3) on the home screen opens Marketing and highlights exactly
    // Marketing's sidebar row.
    void homeTileSelectsMarketing()
    {
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ContentView *view = window.contentView();
        PromptOptionView *tile = view->detailView()->findChildren<PromptOptionView *>().at(3);
        QTest::mouseClick(tile, Qt::LeftButton);
        auto *page = qobject_cast<CategoryView *>(view->detailView());
        QVERIFY(page);
        QCOMPARE(page->category().name, QStringLiteral("Marketing"));
        const int row =
            view->sidebar()->rowOf(NavigationItem::category(categoryNamed("Marketing")));
        QCOMPARE(view->sidebar()->list()->selectedItems(),
                 QList<QListWidgetItem *>{view->sidebar()->list()->item(row)});
        // The replaced home screen is deleted here, before the window goes out of scope.
        discardDeleted();
    }

    // A home-screen agent card opens as a tool item for that title, not inside a category. So
    // there is no back button and no sidebar row is highlighted, and the home screen is discarded.
    void homeCardOpensTheAgentWithoutBackButton()
    {
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ContentView *view = window.contentView();
        QPointer<QWidget> home = view->detailView();
        AIAgentCardView *card = nullptr;
        for (AIAgentCardView *candidate : home->findChildren<AIAgentCardView *>()) {
            if (candidate->agent().title == QLatin1String("Code Debugger"))
                card = candidate;
        }
        QVERIFY(card);
        QTest::mouseClick(card, Qt::LeftButton);
        QCOMPARE(view->selectedItem(), Selection(NavigationItem::tool("Code Debugger")));
        auto *page = qobject_cast<AIAgentDetailView *>(view->detailView());
        QVERIFY(page);
        QCOMPARE(page->agent().title, QStringLiteral("Code Debugger"));
        QVERIFY(view->findChildren<QPushButton *>(QStringLiteral("backToAllAgents")).isEmpty());
        QVERIFY(view->sidebar()->list()->selectedItems().isEmpty());
        discardDeleted();
        QVERIFY(home.isNull());
    }

    // Dark mode is stored and applied before either window opens, so both windows start dark. One
    // click on the switch in the first window must turn both windows light, update both switches
    // and titles, and leave the second window's settings screen in place.
    void appearanceFollowsAcrossWindows()
    {
        defaults::setBoolean(QStringLiteral("isDarkMode"), true);
        theme::Appearance::instance().applyStored();
        MainWindow *first = MainWindow::openNewWindow();
        MainWindow *second = MainWindow::openNewWindow();
        QVERIFY(QTest::qWaitForWindowExposed(first));
        QVERIFY(QTest::qWaitForWindowExposed(second));
        QCOMPARE(first->palette().color(QPalette::Window),
                 theme::darkPalette().color(QPalette::Window));
        second->contentView()->setSelectedItem(NavigationItem::settings());
        QPointer<QWidget> secondScreen = second->contentView()->detailView();
        QCOMPARE(second->contentView()->sidebar()->appearanceTitle(), QStringLiteral("Dark Mode"));
        QVERIFY(second->contentView()->sidebar()->appearanceSwitch()->isChecked());

        QTest::mouseClick(first->contentView()->sidebar()->appearanceSwitch(), Qt::LeftButton);
        // The stored value is read as an optional; this compares against a stored false, not an
        // absent key.
        QCOMPARE(defaults::boolean(QStringLiteral("isDarkMode")), std::optional<bool>(false));
        // The new palette reaches the widgets through the event queue.
        QCoreApplication::processEvents();
        for (MainWindow *window : {first, second}) {
            QCOMPARE(window->palette().color(QPalette::Window),
                     theme::lightPalette().color(QPalette::Window));
            QVERIFY(!window->contentView()->sidebar()->appearanceSwitch()->isChecked());
            QCOMPARE(window->contentView()->sidebar()->appearanceTitle(),
                     QStringLiteral("Light Mode"));
        }
        // The screen stays as it was, only repainted.
        QCOMPARE(second->contentView()->detailView(), secondScreen.data());
        QVERIFY(secondScreen->palette().color(QPalette::Window) ==
                theme::lightPalette().color(QPalette::Window));
    }

    // At the window's minimum width every screen leaves the sidebar one width, at which each title
    // shows whole and the appearance switch fully.
    void sidebarKeepsOneWidthAtTheMinimum()
    {
        // Every home, settings, tool and category item is visited. After each, resize(1, …) is
        // clamped up to the window's minimum width.
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ContentView *view = window.contentView();
        QList<NavigationItem> items{NavigationItem::home(), NavigationItem::settings()};
        for (const QString &tool : routing::toolTitles())
            items << NavigationItem::tool(tool);
        for (const Category &category : agentCategories())
            items << NavigationItem::category(category);
        // Collects the sidebar width seen on each screen; a single entry at the end means every
        // screen left the same width.
        QSet<int> widths;
        for (const NavigationItem &item : items) {
            view->setSelectedItem(item);
            // The previous screen is deleted and layouts settle before the resize, so the old
            // screen's size limits no longer count.
            discardDeleted();
            QCoreApplication::processEvents();
            window.resize(1, window.height());
            QCoreApplication::processEvents();
            SidebarView *sidebar = view->sidebar();
            widths.insert(sidebar->width());
            QListWidget *list = sidebar->list();
            for (int row = 0; row < list->count(); ++row) {
                QListWidgetItem *entry = list->item(row);
                // Rows without an icon are not checked for title width.
                if (entry->icon().isNull())
                    continue;
                // The title part of the row must be at least as wide as the text's advance in the
                // row's font, so no title is cut.
                const QRect title = SidebarView::titleRect(list->visualItemRect(entry));
                QVERIFY2(QFontMetrics(entry->font()).horizontalAdvance(entry->text()) <=
                             title.width(),
                         qPrintable(entry->text()));
            }
            ToggleSwitch *toggle = sidebar->appearanceSwitch();
            // The switch's rectangle is mapped into the list viewport; both its left and right
            // edges must lie inside the viewport width.
            const QRect pill(toggle->mapTo(list->viewport(), QPoint()), toggle->size());
            QVERIFY2(pill.left() >= 0 && pill.right() < list->viewport()->width(),
                     qPrintable(QStringLiteral("pill at %1..%2 of %3")
                                    .arg(pill.left())
                                    .arg(pill.right())
                                    .arg(list->viewport()->width())));
        }
        // Exactly one width means that no screen pushed the sidebar narrower or wider than the
        // others.
        QCOMPARE(widths.size(), 1);
    }

    // Ctrl+N opens one more visible window, which starts at the dashboard. The original window
    // keeps its Settings selection.
    void newWindowShortcut()
    {
        MainWindow *window = MainWindow::openNewWindow();
        // The window must be active before the key press, so the shortcut in the window receives
        // it.
        QVERIFY(QTest::qWaitForWindowActive(window));
        window->contentView()->setSelectedItem(NavigationItem::settings());
        const int before = openWindows().size();
        QTest::keyClick(window, Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(openWindows().size(), before + 1);
        MainWindow *opened = nullptr;
        // The new window is the visible one that is not the original; cleanup of earlier tests
        // leaves no other window to be picked.
        for (MainWindow *candidate : openWindows()) {
            if (candidate != window)
                opened = candidate;
        }
        // A new window is independent and starts at the dashboard.
        QVERIFY(!opened->contentView()->selectedItem().has_value());
        QVERIFY(qobject_cast<HomeView *>(opened->contentView()->detailView()));
        QCOMPARE(window->contentView()->selectedItem(), Selection(NavigationItem::settings()));
    }
};

QTEST_MAIN(ContentViewTest)
#include "tst_contentview.moc"

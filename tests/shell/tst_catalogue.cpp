/*
 * Checks the fixed agent catalogue returned by agentCategories. It covers category order, agent
 * counts and icons, uniqueness of titles and ids, and that every call returns the same list with
 * the same ids. It also covers exact-title lookup through findAgent, and that agents, categories
 * and navigation items compare and hash by identity rather than by their text. The last test
 * checks the icon and tint the sidebar gives each tool title. No widgets are built, so
 * QTEST_APPLESS_MAIN runs it without an application object.
 */
#include "shell/catalogue.h"
#include "shell/navigationitem.h"
#include "shell/routing.h"
#include "shell/sidebarview.h"

#include <QSet>
#include <QtTest>

// Registers NavigationItem as a metatype so it can be a data column fetched with QFETCH.
Q_DECLARE_METATYPE(NavigationItem)

namespace {
// Returns a reference into the catalogue itself. qFatal aborts the whole run if no category has
// the name, which is why nothing is returned on that path.
const Category &categoryNamed(const QString &name)
{
    for (const Category &category : agentCategories()) {
        if (category.name == name)
            return category;
    }
    qFatal("no category %s", qPrintable(name));
}
} // namespace

class CatalogueTest final : public QObject
{
    Q_OBJECT

private slots:
    void shapeAndOrder()
    {
        const QList<Category> &catalogue = agentCategories();
        QStringList names;
        QList<int> counts;
        QStringList icons;
        for (const Category &category : catalogue) {
            names << category.name;
            counts << category.agents.size();
            icons << category.icon;
        }
        QCOMPARE(names, QStringList(
                            {"Marketing", "Sales", "Customer Support", "Tech", "Human Resources"}));
        // The counts add up to 25 agents (12 + 6 + 2 + 2 + 3), the number the uniqueness test
        // relies on.
        QCOMPARE(counts, QList<int>({12, 6, 2, 2, 3}));
        QCOMPARE(icons,
                 QStringList({"megaphone", "dollarsign.circle", "bubble.left.and.bubble.right",
                              "laptopcomputer", "person.2"}));
        // Spot checks by position pin the order of agents inside categories as well as the order
        // of the categories.
        QCOMPARE(catalogue.at(0).agents.at(1).title, QStringLiteral("Images and Logo Generator"));
        QCOMPARE(catalogue.at(0).agents.at(1).color, theme::Tint::purple);
        QCOMPARE(catalogue.at(3).agents.at(0).icon, QStringLiteral("ladybug"));
        QCOMPARE(catalogue.at(4).agents.last().title, QStringLiteral("Employee Survey Generator"));
    }

    void titlesAreUniqueAndNoToolTitle()
    {
        QSet<QString> titles;
        QSet<QUuid> ids;
        for (const Category &category : agentCategories()) {
            ids.insert(category.id);
            for (const AIAgent &agent : category.agents) {
                titles.insert(agent.title);
                ids.insert(agent.id);
            }
        }
        // 25 distinct titles for 25 agents means no two agents share a title.
        QCOMPARE(titles.size(), 25);
        // 30 distinct ids are the 5 category ids plus the 25 agent ids, so no id repeats, even
        // between a category and an agent.
        QCOMPARE(ids.size(), 30);
        // No agent title equals a tool title. toolRoute tries agents first, so a shared title
        // would never reach the tool.
        for (const QString &tool : routing::toolTitles())
            QVERIFY(!titles.contains(tool));
    }

    void builtOnceWithStableIds()
    {
        // The first list is a copy and the second is a reference.
        const QList<Category> first = agentCategories();
        const QList<Category> &second = agentCategories();
        // The same address on every call shows the catalogue is built once and returned by
        // reference. The equal ids show they are not made anew on each call.
        QCOMPARE(&second, &agentCategories());
        for (int i = 0; i < first.size(); ++i) {
            QCOMPARE(first.at(i).id, second.at(i).id);
            for (int j = 0; j < first.at(i).agents.size(); ++j)
                QCOMPARE(first.at(i).agents.at(j).id, second.at(i).agents.at(j).id);
        }
    }

    void findAgent_data()
    {
        // findAgent matches titles exactly. Case or trailing-space variants, the empty string,
        // category names and tool titles all find nothing.
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("found");
        QTest::newRow("first of Tech") << "Code Debugger" << true;
        QTest::newRow("last of catalogue") << "Employee Survey Generator" << true;
        QTest::newRow("lower case") << "code debugger" << false;
        QTest::newRow("trailing space") << "Code Debugger " << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("category name") << "Marketing" << false;
        QTest::newRow("tool title") << "Voice Notes" << false;
    }

    void findAgent()
    {
        QFETCH(QString, title);
        QFETCH(bool, found);
        // The global function is qualified with :: because this test slot has the same name.
        const auto agent = ::findAgent(title);
        QCOMPARE(agent.has_value(), found);
        // The optional is dereferenced only when the row expects a match.
        if (found)
            QCOMPARE(agent->title, title);
    }

    // The row returned must be the catalogue's own row. Equality goes by id, so this checks
    // identity, not just matching text.
    void findAgentReturnsTheCatalogueRow()
    {
        QCOMPARE(*::findAgent(QStringLiteral("Code Debugger")),
                 categoryNamed(QStringLiteral("Tech")).agents.first());
        QCOMPARE(*::findAgent(QStringLiteral("Employee Survey Generator")),
                 agentCategories().last().agents.last());
    }

    // A copy with a new id is unequal. A copy with another title and colour but the same id is
    // equal and hashes the same, so == and qHash look at the id only.
    void equalityGoesByIdOnly()
    {
        const AIAgent row = agentCategories().first().agents.first();
        AIAgent sameTexts = row;
        sameTexts.id = QUuid::createUuid();
        QVERIFY(!(sameTexts == row));

        AIAgent edited = row;
        edited.title = QStringLiteral("Something else");
        edited.color = theme::Tint::gray;
        QVERIFY(edited == row);
        QCOMPARE(qHash(edited), qHash(row));

        Category category = agentCategories().first();
        // Clearing the agents and renaming still leaves the category equal to the original with
        // the same hash, since categories also compare by id.
        Category trimmed = category;
        trimmed.agents.clear();
        trimmed.name = QStringLiteral("Renamed");
        QVERIFY(trimmed == category);
        QCOMPARE(qHash(trimmed), qHash(category));
    }

    void navigationItemEquality_data()
    {
        // A copy of the first category with one agent fewer and another name, used to show that
        // category items match by id.
        const Category marketing = agentCategories().at(0);
        Category marketingCopy = marketing;
        marketingCopy.agents.removeLast();
        marketingCopy.name = QStringLiteral("Other name");
        const Category sales = agentCategories().at(1);

        QTest::addColumn<NavigationItem>("a");
        QTest::addColumn<NavigationItem>("b");
        QTest::addColumn<bool>("equal");
        // Home and settings items are equal to themselves and to each other only by kind. Tool
        // items compare by exact title. An empty tool title still differs from home and settings,
        // because the kind is compared too.
        QTest::newRow("home") << NavigationItem::home() << NavigationItem::home() << true;
        QTest::newRow("settings") << NavigationItem::settings() << NavigationItem::settings()
                                  << true;
        QTest::newRow("home vs settings")
            << NavigationItem::home() << NavigationItem::settings() << false;
        QTest::newRow("same title")
            << NavigationItem::tool("Voice Notes") << NavigationItem::tool("Voice Notes") << true;
        QTest::newRow("title case")
            << NavigationItem::tool("Voice Notes") << NavigationItem::tool("voice notes") << false;
        QTest::newRow("empty tool vs home")
            << NavigationItem::tool("") << NavigationItem::home() << false;
        QTest::newRow("empty tool vs settings")
            << NavigationItem::tool("") << NavigationItem::settings() << false;
        // A tool titled like a category is unequal to that category, since the kinds differ.
        QTest::newRow("tool vs category name")
            << NavigationItem::tool("Marketing") << NavigationItem::category(marketing) << false;
        QTest::newRow("category same id, other fields")
            << NavigationItem::category(marketing) << NavigationItem::category(marketingCopy)
            << true;
        QTest::newRow("other category")
            << NavigationItem::category(marketing) << NavigationItem::category(sales) << false;
    }

    void navigationItemEquality()
    {
        QFETCH(NavigationItem, a);
        QFETCH(NavigationItem, b);
        QFETCH(bool, equal);
        // Equality is checked both ways round to show it is symmetric.
        QCOMPARE(a == b, equal);
        QCOMPARE(b == a, equal);
        if (equal)
            QCOMPARE(qHash(a, 7), qHash(b, 7));
    }

    void toolRowLook_data()
    {
        // Only the four exact tool titles get their own icon and tint. Any other string, including
        // case or trailing-blank variants, gets the questionmark icon and gray.
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<theme::Tint>("tint");
        QTest::newRow("ask") << "Ask Me Anything"
                             << "person" << theme::Tint::blue;
        QTest::newRow("pdf") << "Chat With Your PDFs"
                             << "doc.text" << theme::Tint::green;
        QTest::newRow("voice") << "Voice Notes"
                               << "waveform" << theme::Tint::orange;
        QTest::newRow("image") << "Image Creation Studio"
                               << "photo.artframe" << theme::Tint::purple;
        QTest::newRow("letter case") << "voice notes"
                                     << "questionmark" << theme::Tint::gray;
        QTest::newRow("trailing blank") << "Voice Notes "
                                        << "questionmark" << theme::Tint::gray;
    }

    void toolRowLook()
    {
        QFETCH(QString, title);
        QFETCH(QString, icon);
        QFETCH(theme::Tint, tint);
        QCOMPARE(SidebarView::toolIcon(title), icon);
        QCOMPARE(SidebarView::toolColor(title), tint);
    }
};

// The test needs no application object.
QTEST_APPLESS_MAIN(CatalogueTest)
#include "tst_catalogue.moc"

/*
 * Checks the routing layer, which turns a card or sidebar title into a screen. agentRoute maps
 * each catalogue agent title to a ScreenKind plus the title the screen should open on, or empty
 * when the screen needs none. toolRoute tries agent titles first and then the four tool titles,
 * and reports not implemented for anything else. Lookups are exact, so case or trailing-space
 * variants fall back. One test builds every template-agent screen through screens::make, after
 * registerScreens has run, and checks it opens on the chosen agent's form.
 */
#include "agents/generatorviews.h"
#include "agents/tables/agenttables.h"
#include "app/screens.h"
#include "shell/catalogue.h"
#include "shell/routing.h"
#include "support/testenv.h"

#include <QtTest>

// Lets ScreenKind be a data column fetched with QFETCH.
Q_DECLARE_METATYPE(ScreenKind)

class RoutingTest final : public QObject
{
    Q_OBJECT

private slots:
    // Runs once. Screens built below use the in-memory keychain, and registerScreens must run
    // before screens::make is used.
    void initTestCase()
    {
        testenv::init();
        testenv::useInMemoryKeychain();
        registerScreens();
    }

    // Every catalogue agent reaches a working screen; none falls to the fallback panel.
    void agentRouteOfEveryCatalogueAgent_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<ScreenKind>("kind");
        QTest::addColumn<bool>("getsTitle");
        // The Tech category is not in the map; its agents are expected to be among the three
        // special titles.
        const QHash<QString, ScreenKind> byCategory{
            {"Marketing", ScreenKind::MarketingGenerator},
            {"Sales", ScreenKind::SalesGenerator},
            {"Customer Support", ScreenKind::CustomerSupportGenerator},
            {"Human Resources", ScreenKind::HumanResourcesGenerator},
        };
        for (const Category &category : agentCategories()) {
            for (const AIAgent &agent : category.agents) {
                ScreenKind kind;
                bool getsTitle = true;
                // Three agents have screens of their own and open without an initial title.
                if (agent.title == QLatin1String("Images and Logo Generator")) {
                    kind = ScreenKind::ImageStudio;
                    getsTitle = false;
                } else if (agent.title == QLatin1String("Code Debugger")) {
                    kind = ScreenKind::CodeDebugger;
                    getsTitle = false;
                } else if (agent.title == QLatin1String("Sample Data Generator")) {
                    kind = ScreenKind::SampleDataGenerator;
                    getsTitle = false;
                } else {
                    // A category missing from the map gives a default ScreenKind, so any other
                    // agent must belong to one of the four mapped categories for its row to pass.
                    kind = byCategory.value(category.name);
                }
                // Rows are named by agent title, so a failure names the agent.
                QTest::newRow(qPrintable(agent.title)) << agent.title << kind << getsTitle;
            }
        }
    }

    void agentRouteOfEveryCatalogueAgent()
    {
        QFETCH(QString, title);
        QFETCH(ScreenKind, kind);
        QFETCH(bool, getsTitle);
        const auto route = routing::agentRoute(title);
        QVERIFY(route.has_value());
        QCOMPARE(route->kind, kind);
        // Every other agent opens its family screen with its own title, so the screen can select
        // it.
        QCOMPARE(route->initialTitle, getsTitle ? title : QString());
    }

    void agentRouteFallsBack_data()
    {
        QTest::addColumn<QString>("title");
        QTest::newRow("lower case") << "code debugger";
        QTest::newRow("trailing space") << "Code Debugger ";
        // The second and fourth rows are catalogue titles changed only in case or by a trailing
        // space, showing that no normalising is done.
        QTest::newRow("marketing title in other case") << "blog post writing";
        QTest::newRow("hr title with space") << "Job Description Generator ";
        // A tool title is not an agent title.
        QTest::newRow("tool title") << "Image Creation Studio";
        QTest::newRow("empty") << "";
    }

    void agentRouteFallsBack()
    {
        QFETCH(QString, title);
        QVERIFY(!routing::agentRoute(title).has_value());
    }

    void titleListsMatchTheCatalogue()
    {
        // 11 is the 12 marketing agents minus the image generator, which routes to ImageStudio
        // rather than to the marketing family.
        QCOMPARE(routing::marketingAgentTitles().size(), 11);
        QVERIFY(!routing::marketingAgentTitles().contains("Images and Logo Generator"));
        QCOMPARE(routing::salesAgentTitles().size(), 6);
        QCOMPARE(routing::customerSupportAgentTitles().size(), 2);
        // The HR family lists its three titles in catalogue order.
        QCOMPARE(hrAgents().titles(),
                 QStringList({"Interactive Employee Training Agent", "Job Description Generator",
                              "Employee Survey Generator"}));
        // Every title in the three lists must be a catalogue agent, so no list carries a title
        // that no card can open.
        for (const QStringList *list :
             {&routing::marketingAgentTitles(), &routing::salesAgentTitles(),
              &routing::customerSupportAgentTitles()}) {
            for (const QString &title : *list)
                QVERIFY2(findAgent(title).has_value(), qPrintable(title));
        }
    }

    // Each of the 22 template-agent cards opens its family's screen on its own form.
    void templateAgentCardsOpenTheirForms()
    {
        // 'opened' counts the screens that pass all checks, for comparison with 22 at the end.
        int opened = 0;
        for (const Category &category : agentCategories()) {
            for (const AIAgent &agent : category.agents) {
                const auto route = routing::agentRoute(agent.title);
                QVERIFY(route.has_value());
                // Each family gets a capture-less lambda, which converts to a plain function
                // pointer. It returns non-null only when the widget is that family's view class.
                QWidget *(*cast)(QWidget *) = nullptr;
                switch (route->kind) {
                case ScreenKind::MarketingGenerator:
                    cast = [](QWidget *w) -> QWidget * {
                        return qobject_cast<MarketingGeneratorView *>(w);
                    };
                    break;
                case ScreenKind::SalesGenerator:
                    cast = [](QWidget *w) -> QWidget * {
                        return qobject_cast<SalesGeneratorView *>(w);
                    };
                    break;
                case ScreenKind::CustomerSupportGenerator:
                    cast = [](QWidget *w) -> QWidget * {
                        return qobject_cast<CustomerSupportGeneratorView *>(w);
                    };
                    break;
                case ScreenKind::HumanResourcesGenerator:
                    cast = [](QWidget *w) -> QWidget * {
                        return qobject_cast<HumanResourcesGeneratorView *>(w);
                    };
                    break;
                default:
                    // The three dedicated screens are skipped; only template-agent families are
                    // built here.
                    continue;
                }
                // The screen has no parent, so the unique_ptr owns it and deletes it at the end of
                // each iteration.
                const std::unique_ptr<QWidget> screen(
                    screens::make(route->kind, route->initialTitle, nullptr));
                // The screen must be of the family's class before the static_cast below. That cast
                // relies on each of the four family views being a TemplateAgentView.
                QVERIFY2(cast(screen.get()), qPrintable(agent.title));
                auto *view = static_cast<TemplateAgentView *>(screen.get());
                // The screen is shown so that isVisible can report the form section's own state.
                view->show();
                QCOMPARE(view->selectedTitle(), agent.title);
                // Opening on a given title shows that agent's form directly, with no picker.
                QVERIFY(!view->picker());
                QVERIFY2(view->formSection()->isVisible(), qPrintable(agent.title));
                const TemplateAgent *row = view->family().find(agent.title);
                QVERIFY2(row, qPrintable(agent.title));
                // Every input that the family's row declares has a control, looked up by the
                // input's label.
                for (const InputField &field : row->inputs)
                    QVERIFY2(view->fieldControl(field.label), qPrintable(field.label));
                ++opened;
            }
        }
        // 22 is the 25 catalogue agents minus the three with dedicated screens.
        QCOMPARE(opened, 22);
    }

    // Agent titles are looked up before the tool titles.
    void toolRouteOfEveryAgentTitle()
    {
        for (const Category &category : agentCategories()) {
            for (const AIAgent &agent : category.agents) {
                const routing::ToolRoute route = routing::toolRoute(agent.title);
                QVERIFY2(route.agent.has_value(), qPrintable(agent.title));
                // Each agent title resolves to that catalogue agent and to no screen.
                QCOMPARE(*route.agent, agent);
                QVERIFY(!route.screen.has_value());
            }
        }
    }

    void toolRouteOfTools_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<ScreenKind>("kind");
        // Image Creation Studio shares ImageStudio with the image agent but comes back as a tool
        // screen, not as an agent.
        QTest::newRow("ask") << "Ask Me Anything" << ScreenKind::AskMeAnything;
        QTest::newRow("pdf") << "Chat With Your PDFs" << ScreenKind::ChatWithPDF;
        QTest::newRow("voice") << "Voice Notes" << ScreenKind::VoiceNotes;
        QTest::newRow("image") << "Image Creation Studio" << ScreenKind::ImageStudio;
    }

    void toolRouteOfTools()
    {
        QFETCH(QString, title);
        QFETCH(ScreenKind, kind);
        const routing::ToolRoute route = routing::toolRoute(title);
        QVERIFY(!route.agent.has_value());
        QCOMPARE(route.screen, std::optional<ScreenKind>(kind));
    }

    void toolNotImplemented_data()
    {
        QTest::addColumn<QString>("title");
        QTest::newRow("letter case") << "voice notes";
        QTest::newRow("trailing space") << "Voice Notes ";
        QTest::newRow("empty") << "";
        QTest::newRow("category name") << "Marketing";
        QTest::newRow("agent in lower case") << "code debugger";
    }

    void toolNotImplemented()
    {
        QFETCH(QString, title);
        // Titles that are neither an exact agent nor an exact tool, including an agent title in
        // the wrong case, are reported as not implemented.
        QVERIFY(routing::toolRoute(title).notImplemented());
    }
};

QTEST_MAIN(RoutingTest)
#include "tst_routing.moc"

/*
 * Checks the four template-agent tables (marketing, sales, customer support and HR) against the
 * rows the screens depend on. Selected agents get a full field-by-field comparison, and others get
 * spot checks of prompt structure, option lists, icons and colours. The remaining slots check
 * title order, exact-match lookup, shape rules for every field of every agent, id uniqueness and
 * stability, and the join between routing titles and the tables. The helpers in the anonymous
 * namespace flatten each family's table into a list of TemplateAgent pointers, so the shape and id
 * checks can walk all 24 agents at once.
 */
#include "agents/tables/agenttables.h"
#include "shell/catalogue.h"
#include "shell/routing.h"

#include <QSet>
#include <QtTest>

namespace {

// A field as the tables should hold it; "none" is an absent placeholder or options list.
struct ExpectedField
{
    QString type;
    QString label;
    // A text or textarea field has a placeholder and no options, and a select has the reverse;
    // fieldShapes holds every table row to this rule.
    std::optional<QString> placeholder;
    std::optional<QStringList> options;
};

// compareAgent never reads `icon`: every row below passes {} for it, and icons are checked with
// separate QCOMPARE calls on the agent itself.
struct ExpectedAgent
{
    QString title;
    QString description;
    QString color;
    QString icon; // empty for the families without one
    QList<ExpectedField> inputs;
    PromptTemplate promptTemplate;
};

// Compares title, description, colour, every input in order, and the four parts of the prompt
// template; ids and icons are left to other slots. The expected value is usually written as one
// braced aggregate in the slot.
void compareAgent(const TemplateAgent &agent, const ExpectedAgent &expected)
{
    QCOMPARE(agent.title, expected.title);
    QCOMPARE(agent.description, expected.description);
    QCOMPARE(agent.color, expected.color);
    // The sizes are compared first because a mismatch makes QCOMPARE leave the helper, so the
    // indexed loop below never calls at(i) past the end of the shorter list.
    QCOMPARE(agent.inputs.size(), expected.inputs.size());
    for (qsizetype i = 0; i < expected.inputs.size(); ++i) {
        const InputField &field = agent.inputs.at(i);
        const ExpectedField &want = expected.inputs.at(i);
        QCOMPARE(field.type, want.type);
        QCOMPARE(field.label, want.label);
        // Both sides are std::optional, so a field with an empty-string placeholder does not equal
        // one with no placeholder.
        QCOMPARE(field.placeholder, want.placeholder);
        QCOMPARE(field.options, want.options);
    }
    QCOMPARE(agent.promptTemplate.introduction, expected.promptTemplate.introduction);
    QCOMPARE(agent.promptTemplate.structure, expected.promptTemplate.structure);
    QCOMPARE(agent.promptTemplate.toneGuidelines, expected.promptTemplate.toneGuidelines);
    QCOMPARE(agent.promptTemplate.closing, expected.promptTemplate.closing);
}

// Templated over the family's agent type; each element's address converts to `const TemplateAgent
// *`, so all families can be mixed in one list. The pointers point into the table's own elements
// and are only used while those tables are alive.
template <typename Agent> QList<const TemplateAgent *> allAgents(const AgentTable<Agent> &table)
{
    QList<const TemplateAgent *> list;
    for (const Agent &agent : table.agents())
        list.append(&agent);
    return list;
}

// Concatenates the families in the order marketing, sales, customer support, HR: 13 + 6 + 2 + 3 =
// 24 agents, the count fieldShapes asserts.
QList<const TemplateAgent *> everyAgent()
{
    return allAgents(marketingCategories()) + allAgents(salesCategories()) +
           allAgents(customerSupportAgents()) + allAgents(hrAgents());
}

} // namespace

class AgentTablesTest final : public QObject
{
    Q_OBJECT

private slots:
    // One marketing row compared in full, a row that routing does not expose, and spot checks on
    // the longest prompt structure.
    void marketingRows()
    {
        // find returns null unless a title matches exactly (see lookupIsExact), so the QVERIFY
        // guards the dereference that follows.
        const MarketingCategory *blog = marketingCategories().find("Blog Post Writing");
        QVERIFY(blog);
        // The braces follow ExpectedAgent's member order: title, description, colour, an empty
        // icon, the inputs as {type, label, placeholder, options}, then the prompt template as
        // introduction, structure steps, tone guidelines, closing.
        compareAgent(
            *blog, {"Blog Post Writing",
                    "Create engaging blog posts with AI-powered assistance",
                    "yellow",
                    {},
                    {{"text", "Blog Title", "Enter your blog title or topic", std::nullopt},
                     {"textarea", "Blog Outline", "Add outline or main points", std::nullopt},
                     {"select", "Tone", std::nullopt,
                      QStringList{"Informative", "Humorous", "Question", "Minimal"}},
                     {"select", "Writing Style", std::nullopt,
                      QStringList{"Expository", "Descriptive", "Narrative"}},
                     {"text", "Target Audience", "Target Audience? e.g., Students, Designers",
                      std::nullopt}},
                    {"Create an engaging and informative blog post on the given topic.",
                     {"Craft an attention-grabbing headline",
                      "Write a compelling introduction that hooks the reader",
                      "Develop 3-5 main points with supporting details",
                      "Include relevant examples or case studies",
                      "Conclude with a summary and call-to-action"},
                     {"Maintain a conversational yet professional tone",
                      "Use clear and concise language", "Incorporate relevant keywords naturally"},
                     "End with a thought-provoking question or statement that encourages reader "
                     "engagement."}});

        // Not in the catalogue, yet in the table.
        const MarketingCategory *legal = marketingCategories().find("Legal Document Generator");
        QVERIFY(legal);
        compareAgent(
            *legal,
            {"Legal Document Generator",
             "Create essential legal documents for your business",
             "purple",
             {},
             {{"text", "Business Name", "Enter your business name", std::nullopt},
              {"select", "Business Structure", std::nullopt,
               QStringList{"Sole Proprietorship", "LLC", "Corporation", "Partnership"}},
              {"select", "Document Type", std::nullopt,
               QStringList{"Terms of Service", "Privacy Policy", "NDA", "Employment Contract"}},
              {"text", "State/Country", "Enter applicable state or country", std::nullopt},
              {"textarea", "Key Provisions", "List any specific provisions you want to include",
               std::nullopt}},
             {"Generate a legal document based on the provided information.",
              {"Create an introduction and purpose statement",
               "Define key terms used in the document", "Outline the main provisions and clauses",
               "Include any specific provisions requested",
               "Add standard legal language and disclaimers",
               "Provide signature lines and date fields"},
              {"Use formal legal language", "Ensure clarity and precision in all statements",
               "Maintain a professional and authoritative tone",
               "Include necessary legal jargon with explanations where possible"},
              "Conclude with a statement advising review by a licensed attorney in the "
              "applicable jurisdiction."}});
        // contains checks only that a row is present, without fixing its content.
        QVERIFY(marketingCategories().contains("Bootstrapped Marketing Plan"));

        const MarketingCategory *plan = marketingCategories().find("Business Plan Generator");
        QVERIFY(plan);
        // Nine structure steps is the upper bound that fieldShapes allows; at(5) is the sixth
        // step.
        QCOMPARE(plan->promptTemplate.structure.size(), 9);
        QCOMPARE(plan->promptTemplate.structure.at(5),
                 "Marketing and Sales Strategies (include 10 specific strategies)");
    }

    void salesRows()
    {
        // One sales row in full, then a spot check, then a total that covers every sales row.
        const SalesCategory *objections = salesCategories().find("Objection Handling Scripts");
        QVERIFY(objections);
        compareAgent(
            *objections,
            {"Objection Handling Scripts",
             "Create effective responses to common sales objections",
             "orange",
             {},
             {{"select", "Objection Type", std::nullopt,
               QStringList{"Price", "Timing", "Competition", "No need", "Decision maker"}},
              {"textarea", "Specific Objection", "Enter the exact objection you're addressing",
               std::nullopt},
              {"text", "Product/Service", "Your product or service name", std::nullopt},
              {"select", "Approach", std::nullopt,
               QStringList{"Feel, Felt, Found", "Probing Questions", "Reframe",
                           "Agree and Redirect"}}},
             {"Develop effective scripts to handle common sales objections and turn them into "
              "opportunities.",
              {"Acknowledge the objection empathetically",
               "Probe deeper to understand the root concern",
               "Present a counter-argument or reframe the objection",
               "Provide evidence or examples to support your position",
               "Gain agreement and move the conversation forward"},
              {"Maintain a calm and confident tone",
               "Use active listening techniques in your responses",
               "Be persuasive without being pushy"},
              "Conclude with a statement that reinforces your solution's value and encourages "
              "moving forward."}});

        const SalesCategory *outline = salesCategories().find("Sales Presentation Outline");
        QVERIFY(outline);
        QCOMPARE(outline->promptTemplate.structure.size(), 7);
        QCOMPARE(outline->promptTemplate.structure.at(5), "Address potential objections");
        // at(2) is the third field of the outline's form, a select whose options are the four
        // durations.
        QCOMPARE(outline->inputs.at(2).options,
                 QStringList({"15 minutes", "30 minutes", "45 minutes", "60 minutes"}));

        // Summing the input counts of all six sales agents to 29 catches a field added to or
        // dropped from any sales row, without listing every row here.
        qsizetype fields = 0;
        for (const SalesCategory &agent : salesCategories().agents())
            fields += agent.inputs.size();
        QCOMPARE(fields, 29);
    }

    void customerSupportRows()
    {
        const CustomerSupportAgent *explainer =
            customerSupportAgents().find("Documentation Explainer");
        QVERIFY(explainer);
        // The icon is checked directly because compareAgent skips it.
        QCOMPARE(explainer->icon, "doc.text");
        compareAgent(
            *explainer,
            {"Documentation Explainer",
             "Simplify complex documentation for easy understanding",
             "pink",
             {},
             {{"textarea", "Technical Documentation", "Paste the complex documentation here",
               std::nullopt},
              {"text", "Target Audience",
               "Describe the intended audience (e.g., beginners, advanced users)", std::nullopt},
              {"select", "Desired Output Format", std::nullopt,
               QStringList{"Simplified Text", "Step-by-Step Guide", "FAQ Format"}}},
             {"Simplify the given technical documentation for easier understanding by the target "
              "audience.",
              {"Summarize the main points of the documentation",
               "Break down complex concepts into simpler terms",
               "Provide examples or analogies where appropriate",
               "Create a logical flow of information",
               "Include any necessary definitions or explanations of technical terms"},
              {"Use clear and concise language",
               "Avoid technical jargon unless absolutely necessary",
               "Maintain an instructive and helpful tone"},
              "Conclude with a brief summary and offer suggestions for further reading or "
              "resources if applicable."}});

        const CustomerSupportAgent *ticket =
            customerSupportAgents().find("Customer Support Ticket Response Agent");
        QVERIFY(ticket);
        QCOMPARE(ticket->icon, "headphones");
        QCOMPARE(ticket->color, "indigo");
        QCOMPARE(ticket->inputs.at(2).options, QStringList({"Low", "Medium", "High", "Urgent"}));
        // Agent ids must be set, and the two customer-support agents must not share one.
        QVERIFY(!ticket->id.isNull());
        QVERIFY(ticket->id != explainer->id);
    }

    void humanResourcesRows()
    {
        // One HR row in full; the other two HR agents get icon, colour and option spot checks.
        const HRAgent *job = hrAgents().find("Job Description Generator");
        QVERIFY(job);
        QCOMPARE(job->icon, "doc.text");
        compareAgent(
            *job,
            {"Job Description Generator",
             "Generate compelling job descriptions and postings",
             "teal",
             {},
             {{"text", "Job Title", "Enter the job title", std::nullopt},
              {"textarea", "Key Responsibilities", "List the main responsibilities of the role",
               std::nullopt},
              {"textarea", "Required Qualifications", "List required qualifications and skills",
               std::nullopt},
              {"text", "Department", "Enter the department name", std::nullopt},
              {"select", "Experience Level", std::nullopt,
               QStringList{"Entry-level", "Mid-level", "Senior", "Executive"}}},
             {"Create a compelling job description and posting based on the provided "
              "information.",
              {"Craft an attention-grabbing job title and summary",
               "Detail key responsibilities and duties", "List required qualifications and skills",
               "Describe the ideal candidate profile",
               "Include information about the company and culture",
               "Specify application instructions and deadline"},
              {"Use clear and professional language",
               "Highlight the unique aspects of the role and company",
               "Maintain an inclusive and welcoming tone"},
              "End with a call-to-action encouraging qualified candidates to apply."}});

        QCOMPARE(hrAgents().find("Interactive Employee Training Agent")->icon, "person.2");
        const HRAgent *survey = hrAgents().find("Employee Survey Generator");
        QCOMPARE(survey->icon, "list.clipboard");
        QCOMPARE(survey->color, "cyan");
        // at(3) is the fourth field of the survey form, its length select.
        QCOMPARE(survey->inputs.at(3).options,
                 QStringList({"Short (5-10 questions)", "Medium (11-20 questions)",
                              "Long (21+ questions)"}));
    }

    // The pickers list the titles in the families' own order.
    void titlesInRowOrder()
    {
        // Marketing lists 13 titles, sales 6, customer support 2 and HR 3. These counts are the
        // ones fieldShapes multiplies out, and the order is the order the screens' pickers show.
        QCOMPARE(
            marketingCategories().titles(),
            QStringList({"Blog Post Writing", "User Persona Generator",
                         "Value Proposition Generator", "Business Ideas Generator",
                         "Marketing Problem Solver", "Slogan Generator", "Business Idea Validator",
                         "Business Plan Generator", "Content Ideas Generator",
                         "Legal Document Generator", "Bootstrapped Marketing Plan",
                         "SWOT Analysis Generator", "Product Description Generator"}));
        QCOMPARE(salesCategories().titles(),
                 QStringList({"Persuasive Sales Copy", "Customized Sales Pitch",
                              "Objection Handling Scripts", "Follow-up Email Sequence",
                              "Value Proposition Builder", "Sales Presentation Outline"}));
        QCOMPARE(
            customerSupportAgents().titles(),
            QStringList({"Customer Support Ticket Response Agent", "Documentation Explainer"}));
        QCOMPARE(hrAgents().titles(),
                 QStringList({"Interactive Employee Training Agent", "Job Description Generator",
                              "Employee Survey Generator"}));
    }

    // Each title differs from a real one only by letter case, a leading or trailing blank, or a
    // hyphen, or it is unknown or empty, so no normalisation in find may make any of them match.
    void lookupIsExact_data()
    {
        QTest::addColumn<QString>("title");
        QTest::newRow("letter case") << "blog post writing";
        QTest::newRow("trailing blank") << "Persuasive Sales Copy ";
        QTest::newRow("leading blank") << " Documentation Explainer";
        QTest::newRow("other punctuation") << "Follow up Email Sequence";
        QTest::newRow("unknown") << "Tech Support";
        QTest::newRow("empty") << "";
    }

    void lookupIsExact()
    {
        QFETCH(QString, title);
        QVERIFY(!marketingCategories().find(title));
        QVERIFY(!salesCategories().find(title));
        QVERIFY(!customerSupportAgents().find(title));
        QVERIFY(!hrAgents().find(title));
        // For HR, contains must agree with find on every one of these near-miss titles.
        QVERIFY(!hrAgents().contains(title));
    }

    // Shape rules that hold for every field of all 24 agents, so that a new row can't break the
    // form builder or the prompt layout.
    void fieldShapes()
    {
        QCOMPARE(everyAgent().size(), 13 + 6 + 2 + 3);
        for (const TemplateAgent *agent : everyAgent()) {
            QVERIFY2(!agent->inputs.isEmpty(), qPrintable(agent->title));
            QSet<QString> labels;
            for (const InputField &field : agent->inputs) {
                const QString where = agent->title + " / " + field.label;
                // Only these three control types exist; the screens build a QLineEdit, a
                // QPlainTextEdit or a QComboBox for them.
                QVERIFY2(QStringList({"text", "textarea", "select"}).contains(field.type),
                         qPrintable(where));
                const bool select = field.type == "select";
                // A select carries options and no placeholder, while text and textarea carry a
                // placeholder and no options: the two checks together forbid both the "both" and
                // the "neither" case.
                QVERIFY2(select == field.options.has_value(), qPrintable(where));
                QVERIFY2(select != field.placeholder.has_value(), qPrintable(where));
                // The `!select ||` guard dereferences options only for selects, where the line
                // above has already proved they are present.
                QVERIFY2(!select || !field.options->isEmpty(), qPrintable(where));
                QVERIFY2(!field.id.isNull(), qPrintable(where));
                labels.insert(field.label);
            }
            // Labels must be unique within an agent because the screens find a field's control and
            // its stored value by label.
            QCOMPARE(labels.size(), agent->inputs.size());
            const PromptTemplate &p = agent->promptTemplate;
            QVERIFY(!p.introduction.isEmpty() && !p.closing.isEmpty());
            // Each prompt has 5 to 9 structure steps and 3 or 4 tone guidelines.
            QVERIFY(p.structure.size() >= 5 && p.structure.size() <= 9);
            QVERIFY(p.toneGuidelines.size() >= 3 && p.toneGuidelines.size() <= 4);
        }
    }

    // Ids are fresh for every InputField made, yet fixed once a table holds them.
    void fieldIdsAreFreshPerValueAndStablePerTable()
    {
        // Two fields built from identical arguments still get different ids.
        const InputField a = InputField::make("text", "Name", QString("hint"));
        const InputField b = InputField::make("text", "Name", QString("hint"));
        QVERIFY(a.id != b.id);

        // If the 24 agents' field ids go into a set and the set is as large as the number of
        // fields, then no two fields share an id, across families as well as within one.
        QSet<QUuid> ids;
        for (const TemplateAgent *agent : everyAgent()) {
            for (const InputField &field : agent->inputs)
                ids.insert(field.id);
        }
        qsizetype fields = 0;
        for (const TemplateAgent *agent : everyAgent())
            fields += agent->inputs.size();
        QCOMPARE(ids.size(), fields);
        // Read again, the table is the same one with the same ids.
        QCOMPARE(&hrAgents(), &hrAgents());
        QCOMPARE(hrAgents().find("Job Description Generator")->inputs.first().id,
                 hrAgents().agents().at(1).inputs.first().id);
    }

    // Every catalogue title the routing sends to a template screen is a title of its table.
    void catalogueJoin()
    {
        // Each routing title must resolve in its table, so no catalogue entry opens a template
        // screen on an unknown agent.
        for (const QString &title : routing::marketingAgentTitles())
            QVERIFY2(marketingCategories().contains(title), qPrintable(title));
        for (const QString &title : routing::salesAgentTitles())
            QVERIFY2(salesCategories().contains(title), qPrintable(title));
        for (const QString &title : routing::customerSupportAgentTitles())
            QVERIFY2(customerSupportAgents().contains(title), qPrintable(title));
        // For HR the direction is reversed: every title in the table must resolve as a catalogue
        // agent through findAgent.
        for (const QString &title : hrAgents().titles())
            QVERIFY2(findAgent(title).has_value(), qPrintable(title));
    }
};

// Runs with no QApplication, which is enough because these tests only read the tables and create
// no widgets.
QTEST_APPLESS_MAIN(AgentTablesTest)
#include "tst_agenttables.moc"

#include "agents/tables/agenttables.h"
#include "agents/tables/templateprompt.h"

#include <QtTest>

using Inputs = QHash<QString, QString>;
Q_DECLARE_METATYPE(Inputs)

namespace {

const QString kJobHead =
    QStringLiteral("Create a compelling job description and posting based on the provided "
                   "information.\n\nAgent: Job Description Generator\n");
const QString kJobTail =
    QStringLiteral("\n\nStructure:\n"
                   "1. Craft an attention-grabbing job title and summary\n"
                   "2. Detail key responsibilities and duties\n"
                   "3. List required qualifications and skills\n"
                   "4. Describe the ideal candidate profile\n"
                   "5. Include information about the company and culture\n"
                   "6. Specify application instructions and deadline\n\n"
                   "Tone guidelines:\n"
                   "- Use clear and professional language\n"
                   "- Highlight the unique aspects of the role and company\n"
                   "- Maintain an inclusive and welcoming tone\n\n"
                   "End with a call-to-action encouraging qualified candidates to apply.");

} // namespace

class TemplatePromptTest final : public QObject
{
    Q_OBJECT

private slots:
    // Value lines for the human-resources "Job Description Generator", between its head and tail.
    void valueLines_data()
    {
        QTest::addColumn<Inputs>("inputs");
        QTest::addColumn<QString>("lines");
        QTest::newRow("no entries: two blank lines before Structure") << Inputs{} << "";
        QTest::newRow("one text") << Inputs{{"Job Title", "Data Engineer"}}
                                  << "Job Title: Data Engineer";
        QTest::newRow("emptied text keeps its line") << Inputs{{"Job Title", ""}} << "Job Title: ";
        QTest::newRow("form order, not entry order")
            << Inputs{{"Experience Level", "Senior"},
                      {"Department", "Data"},
                      {"Job Title", "Data Engineer"},
                      {"Key Responsibilities", "Pipelines\nOn-call"}}
            << "Job Title: Data Engineer\nKey Responsibilities: Pipelines\nOn-call\n"
               "Department: Data\nExperience Level: Senior";
        QTest::newRow("another agent's values left out") << Inputs{{"Training Topic", "Safety"},
                                                                   {"Job Title", "Welder"},
                                                                   {"Survey Type", "Exit"}}
                                                         << "Job Title: Welder";
        QTest::newRow("only another agent's values") << Inputs{{"Training Topic", "Safety"}} << "";
    }

    void valueLines()
    {
        QFETCH(Inputs, inputs);
        QFETCH(QString, lines);
        const QString prompt = templateprompt::buildPrompt(
            hrAgents().find("Job Description Generator"), QStringLiteral("Agent: "),
            QStringLiteral("Job Description Generator"), inputs);
        QCOMPARE(prompt, kJobHead + lines + kJobTail);
    }

    void marketingPromptWithCategoryLine()
    {
        const QString title = QStringLiteral("Slogan Generator");
        const QString prompt = templateprompt::buildPrompt(
            marketingCategories().find(title), QStringLiteral("Category: "), title,
            {{"Desired Tone", "Edgy"}, {"Brand/Product Name", "Orvella"}});
        QCOMPARE(prompt,
                 QStringLiteral(
                     "Generate 30 attention-grabbing taglines for the given brand or product.\n\n"
                     "Category: Slogan Generator\n"
                     "Brand/Product Name: Orvella\n"
                     "Desired Tone: Edgy\n\n"
                     "Structure:\n"
                     "1. List 30 unique and catchy slogans\n"
                     "2. Ensure each slogan is concise (preferably under 10 words)\n"
                     "3. Incorporate brand values or unique selling points where possible\n"
                     "4. Vary the style and tone across the slogans\n"
                     "5. Include a mix of emotional and rational appeals\n\n"
                     "Tone guidelines:\n"
                     "- Be creative and memorable\n"
                     "- Use wordplay, alliteration, or rhyme where appropriate\n"
                     "- Ensure slogans are easy to understand and remember\n\n"
                     "Highlight the top 3 slogans that best represent the brand and explain why."));
    }

    // Numbers go past one digit in the longest structure.
    void nineSteps()
    {
        const QString title = QStringLiteral("Business Plan Generator");
        const QString prompt = templateprompt::buildPrompt(marketingCategories().find(title),
                                                           QStringLiteral("Category: "), title, {});
        QVERIFY(prompt.contains("\n\nStructure:\n1. Executive Summary\n2. Company Description\n"));
        QVERIFY(prompt.contains("\n9. Appendix\n\nTone guidelines:\n"));
        QVERIFY(prompt.contains("Category: Business Plan Generator\n\n\nStructure:"));
    }

    void noAgentGivesEmptyPrompt()
    {
        QCOMPARE(templateprompt::buildPrompt(nullptr, QStringLiteral("Category: "),
                                             QStringLiteral("Nothing"), {{"Tone", "Edgy"}}),
                 QString());
    }
};

QTEST_APPLESS_MAIN(TemplatePromptTest)
#include "tst_templateprompt.moc"

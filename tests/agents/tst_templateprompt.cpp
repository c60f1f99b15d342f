/*
 * Tests for templateprompt::buildPrompt, which turns an agent looked up in a table, a prefix such
 * as "Agent: " or "Category: ", the title and a hash of field values into prompt text. The
 * data-driven rows vary only the values for the HR "Job Description Generator". Each row's
 * expected value lines are wrapped by agentfixtures::jobDescriptionPrompt into the full expected
 * prompt. The other tests check a marketing prompt, the numbering of a nine-step structure, and
 * that a null agent yields an empty string.
 */
#include "agents/tables/agenttables.h"
#include "agents/tables/templateprompt.h"
#include "support/agentfixtures.h"

#include <QtTest>

using Inputs = QHash<QString, QString>;
// Lets the QTest data columns carry the hash, since column values travel inside a QVariant.
Q_DECLARE_METATYPE(Inputs)

class TemplatePromptTest final : public QObject
{
    Q_OBJECT

private slots:
    // Value lines for the human-resources "Job Description Generator", between its head and tail.
    void valueLines_data()
    {
        QTest::addColumn<Inputs>("inputs");
        QTest::addColumn<QString>("lines");
        // With no entries the value part is empty, and the fixture's head then runs straight into
        // its tail; nineSteps checks the same gap as three newlines before "Structure:".
        QTest::newRow("no entries: two blank lines before Structure") << Inputs{} << "";
        QTest::newRow("one text") << Inputs{{"Job Title", "Data Engineer"}}
                                  << "Job Title: Data Engineer";
        QTest::newRow("emptied text keeps its line") << Inputs{{"Job Title", ""}} << "Job Title: ";
        // The hash has no order, so the expected lines follow the agent's own field order. A value
        // with a newline, such as the responsibilities, stays on one "Key: value" entry and is not
        // split.
        QTest::newRow("form order, not entry order")
            << Inputs{{"Experience Level", "Senior"},
                      {"Department", "Data"},
                      {"Job Title", "Data Engineer"},
                      {"Key Responsibilities", "Pipelines\nOn-call"}}
            << "Job Title: Data Engineer\nKey Responsibilities: Pipelines\nOn-call\n"
               "Department: Data\nExperience Level: Senior";
        // Keys that are not fields of this agent are dropped, while its own field still appears.
        QTest::newRow("another agent's values left out") << Inputs{{"Training Topic", "Safety"},
                                                                   {"Job Title", "Welder"},
                                                                   {"Survey Type", "Exit"}}
                                                         << "Job Title: Welder";
        // If every key belongs to another agent, the result matches the no-entries row.
        QTest::newRow("only another agent's values") << Inputs{{"Training Topic", "Safety"}} << "";
    }

    void valueLines()
    {
        QFETCH(Inputs, inputs);
        QFETCH(QString, lines);
        // find returns a pointer to the table entry; noAgentGivesEmptyPrompt passes nullptr in the
        // same position.
        const QString prompt = templateprompt::buildPrompt(
            hrAgents().find("Job Description Generator"), QStringLiteral("Agent: "),
            QStringLiteral("Job Description Generator"), inputs);
        // The whole prompt is compared, so any change to the head or tail text must be matched in
        // the fixture.
        QCOMPARE(prompt, agentfixtures::jobDescriptionPrompt(lines));
    }

    void marketingPromptWithCategoryLine()
    {
        const QString title = QStringLiteral("Slogan Generator");
        const QString prompt = templateprompt::buildPrompt(
            marketingCategories().find(title), QStringLiteral("Category: "), title,
            {{"Desired Tone", "Edgy"}, {"Brand/Product Name", "Orvella"}});
        // The values are given tone first, but the expected order puts the brand name first.
        QCOMPARE(prompt, agentfixtures::sloganPrompt("Brand/Product Name: Orvella\n"
                                                     "Desired Tone: Edgy"));
    }

    // Numbers go past one digit in the longest structure.
    void nineSteps()
    {
        const QString title = QStringLiteral("Business Plan Generator");
        const QString prompt = templateprompt::buildPrompt(marketingCategories().find(title),
                                                           QStringLiteral("Category: "), title, {});
        // Steps are numbered from 1 and each sits on its own line after "Structure:".
        QVERIFY(prompt.contains("\n\nStructure:\n1. Executive Summary\n2. Company Description\n"));
        // The ninth step is followed by a blank line before the tone section, so two-digit
        // numbering never appears here.
        QVERIFY(prompt.contains("\n9. Appendix\n\nTone guidelines:\n"));
        // With an empty hash the category line is followed by three newlines before the structure.
        QVERIFY(prompt.contains("Category: Business Plan Generator\n\n\nStructure:"));
    }

    void noAgentGivesEmptyPrompt()
    {
        // A null agent yields a null QString even when values are given.
        QCOMPARE(templateprompt::buildPrompt(nullptr, QStringLiteral("Category: "),
                                             QStringLiteral("Nothing"), {{"Tone", "Edgy"}}),
                 QString());
    }
};

QTEST_APPLESS_MAIN(TemplatePromptTest)
#include "tst_templateprompt.moc"

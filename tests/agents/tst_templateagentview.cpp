/*
 * Drives the four generator screens (marketing, sales, customer support, HR) against
 * ChatTestCase's fake provider server. The tests fill forms by keyboard and check the exact prompt
 * that arrives, the picker or title-driven form, validation, the privacy sheet, streamed and whole
 * replies, failures, the clipboard, tab order, accessibility and how the page scrolls with the
 * output. Each screen comes from makeScreen and is opened by openScreen, which stores the chosen
 * model and keys before the screen is shown at 800x900. The constructor hands kPieces to
 * ChatTestCase; tests that register no handler expect those pieces joined as the output, and the
 * others install their own reply with m_server->on before pressing Generate.
 */
#include "agents/generatorviews.h"
#include "agents/tables/agenttables.h"
#include "gateway/apimanager.h"
#include "markdown/markdownview.h"
#include "platform/defaultsstore.h"
#include "platform/keyboardnavigation.h"
#include "platform/serviceconfig.h"
#include "privacy/piialertview.h"
#include "privacy/piialertviewmodel.h"
#include "privacy/piimanager.h"
#include "support/agentfixtures.h"
#include "support/chatfixtures.h"
#include "support/chattestcase.h"
#include "support/fakeproviderserver.h"

#include <QAccessible>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

using namespace chatfixtures;
using Reply = FakeProviderServer::Reply;

namespace {

// Three pieces so that a stream arrives in several chunks; the tests compare the finished output
// with their concatenation.
const QStringList kPieces{QStringLiteral("# Draft"), QStringLiteral("\n\nFirst **line**"),
                          QStringLiteral("!")};

enum class Family
{
    marketing,
    sales,
    customerSupport,
    humanResources
};

// A title opens that agent's form directly; nullopt opens the family's picker with nothing chosen,
// as pickerWithoutTitle checks.
std::unique_ptr<TemplateAgentView> makeScreen(Family family, std::optional<QString> title)
{
    switch (family) {
    case Family::marketing:
        return std::make_unique<MarketingGeneratorView>(std::move(title));
    case Family::sales:
        return std::make_unique<SalesGeneratorView>(std::move(title));
    case Family::customerSupport:
        return std::make_unique<CustomerSupportGeneratorView>(std::move(title));
    case Family::humanResources:
        return std::make_unique<HumanResourcesGeneratorView>(std::move(title));
    }
    // Only reached for a value outside the four enumerators.
    return nullptr;
}

// A user's edit of one field, by keyboard: text typed, a text emptied, or a menu option chosen.
struct Edit
{
    QString label;
    QString text;        // typed; empty with `clear` types and deletes it again
    int downPresses = 0; // for a menu: how many times Down is pressed
};

// Edits one field the way a user would: presses Down in a menu, or types text (Return between
// lines) and optionally empties it again.
void apply(TemplateAgentView &screen, const Edit &edit)
{
    // A missing control fails the test and leaves apply before any key is sent.
    QWidget *control = screen.fieldControl(edit.label);
    QVERIFY2(control, qPrintable(edit.label));
    control->setFocus();
    // Down moves from the menu's current option. A fresh select shows its first option, so one
    // press chooses the second one; for example, Tone goes from "Informative" to "Humorous".
    if (auto *menu = qobject_cast<QComboBox *>(control)) {
        for (int i = 0; i < edit.downPresses; ++i)
            QTest::keyClick(menu, Qt::Key_Down);
        return;
    }
    // An empty `text` still types "gone" first, so the field is really edited and then emptied.
    // That is why the HR row with an emptied Department expects a "Department: " line with no
    // value.
    const QString typed = edit.text.isEmpty() ? QStringLiteral("gone") : edit.text;
    // Lines are typed separately with Return between them, so "Fast\nPrivate" puts a real line
    // break into a textarea.
    const QStringList lines = typed.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            QTest::keyClick(control, Qt::Key_Return);
        QTest::keyClicks(control, lines.at(i));
    }
    // Ctrl+A selects everything typed and Backspace deletes it, which leaves the field empty but
    // edited.
    if (edit.text.isEmpty()) {
        QTest::keyClick(control, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(control, Qt::Key_Backspace);
    }
}

// The accessible name and value of `widget`, as a screen reader gets them.
QString accessibleText(QWidget *widget, QAccessible::Text text)
{
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
    return accessible ? accessible->text(text) : QStringLiteral("<none>");
}

// Where `widget`'s top and bottom edges lie in the screen's scrolling page, in the page's
// viewport: both in [0, the viewport's height] when the whole widget is in sight.
std::pair<int, int> edgesInSight(const TemplateAgentView &screen, QWidget *widget)
{
    // Takes the screen's first QScrollArea as the scrolling page. Mapping to its viewport gives
    // positions relative to the visible area, so a negative top means the widget is scrolled above
    // the view.
    auto *scroll = screen.findChild<QScrollArea *>();
    const QPoint top = widget->mapTo(scroll->viewport(), QPoint(0, 0));
    return {top.y(), top.y() + widget->height()};
}

bool wholeInSight(const TemplateAgentView &screen, QWidget *widget)
{
    const auto [top, bottom] = edgesInSight(screen, widget);
    const int height = screen.findChild<QScrollArea *>()->viewport()->height();
    // A hidden widget never counts as in sight, whatever its mapped position.
    return widget->isVisible() && top >= 0 && bottom <= height;
}

bool bottomInSight(const TemplateAgentView &screen, QWidget *widget)
{
    const auto [top, bottom] = edgesInSight(screen, widget);
    const int height = screen.findChild<QScrollArea *>()->viewport()->height();
    // Only the bottom edge must be in view, so an output taller than the viewport still counts
    // when the page follows its end.
    return widget->isVisible() && bottom > 0 && bottom <= height;
}

// A long reply, streamed slowly enough to watch the page follow it.
QStringList longReply(int paragraphs)
{
    // Each paragraph is about a hundred characters plus a blank line. Sixty of them make an output
    // several pages tall at 560 pixels high.
    QStringList pieces;
    for (int i = 0; i < paragraphs; ++i)
        pieces.append(QStringLiteral("Paragraph %1 of the draft, long enough to wrap over a "
                                     "line or two of the output card as it streams in.\n\n")
                          .arg(i + 1));
    return pieces;
}

} // namespace

// Registered so QTest data columns and QFETCH can carry these types.
Q_DECLARE_METATYPE(Family)
Q_DECLARE_METATYPE(QList<Edit>)

class TemplateAgentViewTest final : public ChatTestCase
{
    Q_OBJECT

public:
    TemplateAgentViewTest() : ChatTestCase(kPieces) {}

private:
    // useModel stores the model and keys before the screen exists, so the screen picks them up
    // when it is shown. The Claude key defaults to empty, which matters only for Anthropic models.
    std::unique_ptr<TemplateAgentView> openScreen(Family family, std::optional<QString> title,
                                                  const QString &model,
                                                  const QString &openAIKey = QStringLiteral("sk-o"),
                                                  const QString &claudeKey = {})
    {
        useModel(model, openAIKey, claudeKey);
        return shown(makeScreen(family, std::move(title)), {800, 900});
    }

    static void waitUntilIdle(const TemplateAgentView &screen)
    {
        // Ten seconds leaves room for the slow streams used below.
        QTRY_VERIFY_WITH_TIMEOUT(!screen.isGenerating(), 10000);
    }

    // Nothing reaches the server for a while.
    void verifyNothingSent()
    {
        // Waiting 150 ms gives any stray request time to reach the server before the empty request
        // list is trusted.
        QTest::qWait(150);
        QVERIFY(m_server->requests().isEmpty());
    }

private slots:
    // The exact prompt that reaches the provider for one agent of each family.
    void promptReachesTheServer_data()
    {
        QTest::addColumn<Family>("family");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QList<Edit>>("edits");
        QTest::addColumn<QString>("prompt");

        using agentfixtures::jobDescriptionPrompt;
        // Experience Level shows "Entry-level" but was never touched, so it adds no line; only the
        // typed Job Title does.
        QTest::newRow("hr: untouched select adds no line")
            << Family::humanResources << "Job Description Generator"
            << QList<Edit>{{"Job Title", "Data Engineer"}}
            << jobDescriptionPrompt("Job Title: Data Engineer");
        // With nothing typed, the fixture gets an empty field block.
        QTest::newRow("hr: no entries") << Family::humanResources << "Job Description Generator"
                                        << QList<Edit>{} << jobDescriptionPrompt(QString());
        // Edits are made in the order Experience Level then Department, yet the prompt lists
        // Department first, in form order. Two Down presses take Experience Level from
        // "Entry-level" through "Mid-level" to "Senior", and the emptied Department contributes
        // "Department: " with no value.
        QTest::newRow("hr: emptied text and chosen select, in form order")
            << Family::humanResources << "Job Description Generator"
            << QList<Edit>{{"Experience Level", {}, 2}, {"Department", ""}}
            << jobDescriptionPrompt("Department: \nExperience Level: Senior");

        // Sales prompts read: introduction, a blank line, "Category:" and the title, one "label:
        // value" line per edited field, then numbered structure steps, "- " tone guidelines and
        // the closing, separated by blank lines.
        QTest::newRow("sales: chosen length reaches only its own line")
            << Family::sales << "Follow-up Email Sequence"
            << QList<Edit>{{"Sequence Length", {}, 2}, {"Product/Service", "Orvella"}}
            << QStringLiteral(
                   "Create a strategic sequence of follow-up emails to nurture the prospect and "
                   "move them towards a sale.\n\nCategory: Follow-up Email Sequence\n"
                   "Sequence Length: 7 Emails\nProduct/Service: Orvella\n\nStructure:\n"
                   "1. Email 1: Recap of initial interaction and value proposition\n"
                   "2. Email 2: Share relevant case study or success story\n"
                   "3. Email 3: Provide additional value (e.g., industry insights, tips)\n"
                   "4. Email 4: Gentle reminder and restate benefits\n"
                   "5. Email 5: Final outreach with a strong call-to-action\n\n"
                   "Tone guidelines:\n"
                   "- Maintain a helpful and informative tone\n"
                   "- Gradually increase urgency throughout the sequence\n"
                   "- Personalize each email to the prospect's situation\n\n"
                   "Ensure each email ends with a clear next step or call-to-action, becoming "
                   "more direct in later emails.");

        // One Down press on Desired Tone chooses its second option, and the textarea's line break
        // survives into the prompt.
        QTest::newRow("marketing: textarea and select")
            << Family::marketing << "Slogan Generator"
            << QList<Edit>{{"Key Features/Benefits", "Fast\nPrivate"}, {"Desired Tone", {}, 1}}
            << agentfixtures::sloganPrompt("Key Features/Benefits: Fast\nPrivate\n"
                                           "Desired Tone: Playful");

        // Customer support heads its field block with "Agent:" rather than "Category:". Two
        // presses take Priority from "Low" through "Medium" to "High".
        QTest::newRow("customer support: chosen priority")
            << Family::customerSupport << "Customer Support Ticket Response Agent"
            << QList<Edit>{{"Priority", {}, 2}}
            << QStringLiteral(
                   "Craft a professional and empathetic response to the customer support "
                   "ticket.\n\nAgent: Customer Support Ticket Response Agent\nPriority: High\n\n"
                   "Structure:\n"
                   "1. Start with a personalized greeting\n"
                   "2. Acknowledge the issue and show empathy\n"
                   "3. Provide a clear and concise solution or next steps\n"
                   "4. Offer additional assistance if needed\n"
                   "5. Close with a positive and professional sign-off\n\n"
                   "Tone guidelines:\n"
                   "- Maintain a friendly yet professional tone\n"
                   "- Be empathetic to the customer's situation\n"
                   "- Use clear and simple language, avoiding jargon\n\n"
                   "Ensure the response addresses all aspects of the customer's issue and leaves "
                   "a positive impression.");
    }

    // Checks the prompt twice: buildPrompt before sending, and then the text the server received
    // after Generate is pressed.
    void promptReachesTheServer()
    {
        QFETCH(Family, family);
        QFETCH(QString, title);
        QFETCH(QList<Edit>, edits);
        QFETCH(QString, prompt);
        const auto screen = openScreen(family, title, kFreeModel);
        for (const Edit &edit : edits)
            apply(*screen, edit);
        QCOMPARE(screen->buildPrompt(), prompt);

        screen->generateButton()->setFocus();
        // Return on the focused Generate button starts the run from the keyboard.
        QTest::keyClick(screen->generateButton(), Qt::Key_Return);
        // None of these inputs holds personal data, so no privacy sheet stops the run.
        QVERIFY(!screen->privacySheet());
        QVERIFY(m_server->waitForRequests(1));
        const FakeProviderServer::Request request = m_server->requests().first();
        // The free model goes through the OpenRouter path.
        QCOMPARE(request.path, kOpenRouterPath);
        QCOMPARE(promptOf(request), prompt);
        waitUntilIdle(*screen);
        QCOMPARE(screen->output(), kPieces.join(QString()));
        QVERIFY(!screen->errorMessage());
    }

    // The screen opened with a title: no picker, that agent's form at once, the title on the
    // button; a select shows its first option.
    void openedWithTitle_data()
    {
        QTest::addColumn<Family>("family");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QString>("shown");
        QTest::newRow("marketing") << Family::marketing << "Blog Post Writing"
                                   << "Tone"
                                   << "Informative";
        QTest::newRow("sales") << Family::sales << "Objection Handling Scripts"
                               << "Objection Type"
                               << "Price";
        QTest::newRow("customer support") << Family::customerSupport << "Documentation Explainer"
                                          << "Desired Output Format"
                                          << "Simplified Text";
        QTest::newRow("hr") << Family::humanResources << "Employee Survey Generator"
                            << "Survey Length"
                            << "Short (5-10 questions)";
    }

    // With a title given, the picker is absent, the form and its Generate label are ready, and
    // each select shows its first option.
    void openedWithTitle()
    {
        QFETCH(Family, family);
        QFETCH(QString, title);
        QFETCH(QString, menu);
        QFETCH(QString, shown);
        const auto screen = openScreen(family, title, kFreeModel);
        QVERIFY(!screen->picker());
        QVERIFY(screen->formSection()->isVisible());
        QCOMPARE(screen->generateButton()->text(), "Generate " + title);
        const TemplateAgent *agent = screen->family().find(title);
        QVERIFY(agent);
        for (const InputField &field : agent->inputs)
            QVERIFY2(screen->fieldControl(field.label), qPrintable(field.label));
        auto *combo = qobject_cast<QComboBox *>(screen->fieldControl(menu));
        QVERIFY(combo);
        QCOMPARE(combo->currentText(), shown);
        // The shown first option of a select is not stored as input until the user changes it,
        // which is why untouched selects add no prompt line.
        QVERIFY(screen->inputs().isEmpty());
        // The output and error areas stay hidden until a run produces one of them.
        QVERIFY(!screen->outputSection()->isVisible());
        QVERIFY(!screen->errorLabel()->isVisible());
    }

    // A customer-support textarea is 40 pixels high, against 100 for the marketing one in
    // textareaShowsSeveralLines.
    void customerSupportEditorIsFortyHigh()
    {
        const auto screen = openScreen(Family::customerSupport,
                                       QStringLiteral("Documentation Explainer"), kFreeModel);
        QWidget *editor = screen->fieldControl("Technical Documentation");
        QVERIFY(qobject_cast<QPlainTextEdit *>(editor));
        QCOMPARE(editor->height(), 40);
        auto *line = qobject_cast<QLineEdit *>(screen->fieldControl("Target Audience"));
        QVERIFY(line);
        QCOMPARE(line->placeholderText(),
                 "Describe the intended audience (e.g., beginners, advanced users)");
    }

    // Each showing applies the title again and reloads the settings.
    void titleAppliedEachTimeShown()
    {
        // While the screen is hidden, both the chosen agent and the stored model change; showing
        // it again must bring back the constructor's title and read the new model.
        const auto screen =
            openScreen(Family::sales, QStringLiteral("Customized Sales Pitch"), kFreeModel);
        screen->hide();
        screen->selectAgent(QStringLiteral("Persuasive Sales Copy"));
        defaults::setString(QStringLiteral("selectedTextModel"), kClaudeModel);
        screen->show();
        QCOMPARE(screen->selectedTitle(), "Customized Sales Pitch");
        QCOMPARE(screen->apiManager()->selectedTextModel(), kClaudeModel);
    }

    void pickerWithoutTitle_data()
    {
        QTest::addColumn<Family>("family");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QStringList>("icons");
        QTest::newRow("sales") << Family::sales << "Select a category" << salesCategories().titles()
                               << QStringList{"pencil.and.outline", "person.2.fill",
                                              "hand.raised.fill",   "envelope.fill",
                                              "chart.bar.fill",     "rectangle.3.offgrid"};
        QTest::newRow("customer support")
            << Family::customerSupport << "Select an agent" << customerSupportAgents().titles()
            << QStringList{"headphones", "doc.text"};
        QTest::newRow("hr") << Family::humanResources << "Select an HR agent" << hrAgents().titles()
                            << QStringList{"person.2", "doc.text", "list.clipboard"};
    }

    // Without a title the picker starts with no row chosen (index -1) and the form hidden; one
    // Down press picks the first title and builds its form.
    void pickerWithoutTitle()
    {
        QFETCH(Family, family);
        QFETCH(QString, heading);
        QFETCH(QStringList, titles);
        QFETCH(QStringList, icons);
        const auto screen = openScreen(family, std::nullopt, kFreeModel);
        QComboBox *picker = screen->picker();
        QVERIFY(picker && picker->isVisible());
        QCOMPARE(picker->accessibleName(), heading);
        QVERIFY(screen->pickerSection()->findChildren<QLabel *>().first()->text() == heading);
        QCOMPARE(picker->currentIndex(), -1);
        QStringList rows;
        for (int i = 0; i < picker->count(); ++i) {
            rows.append(picker->itemText(i));
            // Each row's icon comes from the family's iconName lookup, in the same order as the
            // titles.
            QCOMPARE(screen->family().iconName(picker->itemText(i)), icons.at(i));
        }
        QCOMPARE(rows, titles);
        QVERIFY(!screen->formSection()->isVisible());

        picker->setFocus();
        QTest::keyClick(picker, Qt::Key_Down);
        QCOMPARE(screen->selectedTitle(), titles.first());
        QVERIFY(screen->formSection()->isVisible());
        QCOMPARE(screen->generateButton()->text(), "Generate " + titles.first());
    }

    // Lookup is exact: an unknown title or a different letter case gets "questionmark".
    void iconNames()
    {
        QCOMPARE(MarketingGeneratorView::iconName("Bootstrapped Marketing Plan"),
                 "chart.line.uptrend.xyaxis");
        QCOMPARE(MarketingGeneratorView::iconName("Marketing Problem Solver"), "puzzle");
        QCOMPARE(MarketingGeneratorView::iconName("blog post writing"), "questionmark");
        QCOMPARE(SalesGeneratorView::iconName("Persuasive Sales Copy"), "pencil.and.outline");
        QCOMPARE(SalesGeneratorView::iconName("persuasive sales copy"), "questionmark");
        QCOMPARE(CustomerSupportGeneratorView::iconName("Documentation Explainer"), "doc.text");
        QCOMPARE(CustomerSupportGeneratorView::iconName("Tech Support"), "questionmark");
    }

    // After the picker changes agent, a field with the same label shows what was typed before,
    // and only the fields of the agent generated for reach the prompt.
    void switchingAgents()
    {
        const auto screen = openScreen(Family::marketing, std::nullopt, kFreeModel);
        // The marketing picker holds all 13 marketing titles.
        QCOMPARE(screen->picker()->count(), 13);
        screen->picker()->setFocus();
        // From index -1, the first Down picks index 0.
        QTest::keyClick(screen->picker(), Qt::Key_Down); // "Blog Post Writing"
        apply(*screen, {"Blog Title", "Spring launch"});
        apply(*screen, {"Target Audience", "Students"});
        apply(*screen, {"Tone", {}, 1});

        // Five more presses go from index 0 to index 5, which in the marketing title order is
        // "Slogan Generator".
        for (int i = 0; i < 5; ++i) // down to "Slogan Generator"
            QTest::keyClick(screen->picker(), Qt::Key_Down);
        QCOMPARE(screen->selectedTitle(), "Slogan Generator");
        // A field whose label also exists in the new form shows the value typed before. A field
        // the new form lacks disappears, but its value stays in inputs().
        QCOMPARE(qobject_cast<QLineEdit *>(screen->fieldControl("Target Audience"))->text(),
                 "Students");
        QVERIFY(!screen->fieldControl("Blog Title"));
        QCOMPARE(screen->inputs().value("Blog Title"), "Spring launch");

        screen->handleGenerate();
        QVERIFY(m_server->waitForRequests(1));
        const QString prompt = promptOf(m_server->requests().first());
        // Only the Slogan Generator's own fields reach the prompt; the stored Blog Title and Tone
        // values are left out.
        QVERIFY(prompt.contains("\nCategory: Slogan Generator\nTarget Audience: Students\n\n"
                                "Structure:\n"));
        QVERIFY(!prompt.contains("Blog Title"));
        QVERIFY(!prompt.contains("Tone: Humorous"));
        waitUntilIdle(*screen);
    }

    // A select of the same label shows the earlier choice where it is one of its options.
    void sharedSelectLabel()
    {
        const auto screen = openScreen(Family::marketing, std::nullopt, kFreeModel);
        screen->selectAgent("Blog Post Writing");
        apply(*screen, {"Tone", {}, 1}); // "Humorous"
        screen->selectAgent("Product Description Generator");
        auto *tone = qobject_cast<QComboBox *>(screen->fieldControl("Tone"));
        QVERIFY(tone);
        // "Humorous" is not among this Tone menu's options, so the menu shows no choice, yet the
        // stored value still reaches the prompt below.
        QCOMPARE(tone->currentIndex(), -1); // not one of "Professional", "Casual", ...
        QVERIFY(screen->buildPrompt().contains("\nTone: Humorous\n"));
    }

    void validationFailureSendsNothing_data()
    {
        QTest::addColumn<Family>("family");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("openAIKey");
        QTest::addColumn<QString>("claudeKey");
        QTest::addColumn<QString>("error");
        // The four rows cover no model, a model absent from the catalogue, an OpenAI model without
        // an OpenAI key, and an Anthropic model without a Claude key.
        QTest::newRow("marketing, no model") << Family::marketing << ""
                                             << "sk-o"
                                             << "sk-a"
                                             << "Please select a text model in Settings.";
        QTest::newRow("sales, not in the catalogue")
            << Family::sales << "gpt-5-imaginary"
            << "sk-o"
            << "sk-a"
            << "Invalid model selected. Please choose a valid model in Settings.";
        QTest::newRow("hr, OpenAI without key")
            << Family::humanResources << kOpenAIModel << ""
            << "sk-a"
            << "OpenAI API key is missing. Please add it in Settings.";
        QTest::newRow("marketing, Anthropic without key")
            << Family::marketing << kClaudeModel << "sk-o"
            << ""
            << "Claude API key is missing. Please add it in Settings.";
    }

    void validationFailureSendsNothing()
    {
        QFETCH(Family, family);
        QFETCH(QString, model);
        QFETCH(QString, openAIKey);
        QFETCH(QString, claudeKey);
        QFETCH(QString, error);
        // Each family opens its fixed agent from screenTitle, so only the model and the keys vary
        // between rows.
        const QString title = screenTitle(family);
        const auto screen = openScreen(family, title, model, openAIKey, claudeKey);
        screen->generateButton()->click();
        QCOMPARE(screen->errorMessage(), std::optional<QString>(error));
        QVERIFY(screen->errorLabel()->isVisible());
        QCOMPARE(screen->errorLabel()->text(), error);
        // A failed check leaves the screen idle with no sheet, and no request is made.
        QVERIFY(!screen->isGenerating());
        QVERIFY(!screen->privacySheet());
        verifyNothingSent();
    }

    // Customer support checks nothing: the gateway's own failure is what the user sees.
    void customerSupportDoesNotValidate()
    {
        const auto screen =
            openScreen(Family::customerSupport, QStringLiteral("Documentation Explainer"),
                       kClaudeModel, QStringLiteral("sk-o"), QString());
        screen->generateButton()->click();
        waitUntilIdle(*screen);
        // The gateway's error is shown after the "Failed to generate content: " prefix that the
        // screen adds to failures.
        QCOMPARE(screen->errorMessage(),
                 std::optional<QString>(
                     "Failed to generate content: API key is missing. Please add it in Settings."));
        verifyNothingSent();
    }

    // Redaction changed the prompt: the sheet offers both texts; each button checks the model
    // again and sends the rebuilt prompt or the redacted text.
    void privacySheet_data()
    {
        QTest::addColumn<bool>("sendOriginal");
        QTest::newRow("Send Original") << true;
        QTest::newRow("Send Redacted") << false;
    }

    void privacySheet()
    {
        QFETCH(bool, sendOriginal);
        const auto screen = openScreen(Family::humanResources,
                                       QStringLiteral("Job Description Generator"), kFreeModel);
        // An email address in a field makes redaction change the prompt, which is what brings up
        // the sheet; the QVERIFY below makes sure of it.
        apply(*screen, {"Department", "Ask jane.doe@example.com"});
        const QString prompt = screen->buildPrompt();
        const QString redacted = PIIManager::redactPII(prompt);
        QVERIFY(redacted != prompt);

        // From the keyboard: the focus is back on the button once the output is in.
        QApplication::setActiveWindow(screen.get());
        QVERIFY(QTest::qWaitForWindowActive(screen.get()));
        screen->generateButton()->setFocus();
        QTest::keyClick(screen->generateButton(), Qt::Key_Return);
        PiiAlertView *sheet = screen->privacySheet();
        QVERIFY(sheet);
        QCOMPARE(sheet->originalMessage(), prompt);
        QCOMPARE(sheet->redactedMessage(), redacted);
        // While the sheet waits, the run has not started: the screen is not generating, the button
        // keeps its label, and nothing reaches the server.
        QVERIFY(!screen->isGenerating());
        QCOMPARE(screen->generateButton()->text(), "Generate Job Description Generator");
        verifyNothingSent();

        QVERIFY(chooseOnSheet(sheet, sendOriginal));
        QVERIFY(m_server->waitForRequests(1));
        // Send Original delivers the rebuilt prompt unchanged; Send Redacted delivers redactPII's
        // text.
        QCOMPARE(promptOf(m_server->requests().first()), sendOriginal ? prompt : redacted);
        QTRY_VERIFY(!screen->privacySheet());
        waitUntilIdle(*screen);
        QCOMPARE(screen->output(), kPieces.join(QString()));
        // After a keyboard-started run ends, focus returns to Generate.
        QTRY_VERIFY(screen->generateButton()->hasFocus());
    }

    // The sheet closes even when the repeated check fails, and nothing is sent.
    void sheetChoiceChecksTheModelAgain()
    {
        const auto screen =
            openScreen(Family::sales, QStringLiteral("Customized Sales Pitch"), kOpenAIModel);
        apply(*screen, {"Prospect Information", "Write to sam.lee@example.org"});
        screen->handleGenerate();
        QVERIFY(screen->privacySheet());
        // Clearing the key after the sheet opens makes the model check behind the sheet's button
        // fail.
        screen->apiManager()->openAIKey.clear();
        screen->privacySheet()->sendOriginalButton()->click();
        QCOMPARE(screen->errorMessage(),
                 std::optional<QString>("OpenAI API key is missing. Please add it in Settings."));
        QTRY_VERIFY(!screen->privacySheet());
        // The alert view model is reset as well, so no sheet can come back.
        QVERIFY(!screen->piiAlertVM()->showAlert());
        verifyNothingSent();
    }

    // Customer support redacts without asking; the form keeps what was typed.
    void customerSupportRedactsSilently()
    {
        const auto screen =
            openScreen(Family::customerSupport,
                       QStringLiteral("Customer Support Ticket Response Agent"), kOpenAIModel);
        // The customer-support screen has no alert view model at all.
        QVERIFY(!screen->piiAlertVM());
        apply(*screen, {"Ticket Description", "Reply to jane.doe@example.com please"});
        const QString prompt = screen->buildPrompt();
        screen->handleGenerate();
        QVERIFY(!screen->privacySheet());
        QVERIFY(m_server->waitForRequests(1));
        const QString sent = promptOf(m_server->requests().first());
        // The request carries the redacted prompt, while the field on screen keeps the address as
        // typed.
        QCOMPARE(sent, PIIManager::redactPII(prompt));
        QVERIFY(!sent.contains("jane.doe@example.com"));
        QCOMPARE(qobject_cast<QPlainTextEdit *>(screen->fieldControl("Ticket Description"))
                     ->toPlainText(),
                 "Reply to jane.doe@example.com please");
        waitUntilIdle(*screen);
    }

    // A stream grows the output piece by piece under "Streaming..."; a whole reply arrives at
    // once under "Generating...".
    void streamedAndWholeReplies_data()
    {
        QTest::addColumn<Family>("family");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("busyText");
        QTest::newRow("OpenAI streams")
            << Family::marketing << kOpenAIModel << kOpenAIPath << "Streaming...";
        QTest::newRow("free model streams")
            << Family::customerSupport << kFreeModel << kOpenRouterPath << "Streaming...";
        QTest::newRow("Anthropic arrives whole")
            << Family::humanResources << kClaudeModel << kAnthropicPath << "Generating...";
    }

    void streamedAndWholeReplies()
    {
        QFETCH(Family, family);
        QFETCH(QString, model);
        QFETCH(QByteArray, path);
        QFETCH(QString, busyText);
        // Both streaming paths get the same events: a role event, one content event per piece, a
        // usage event and a done event.
        QList<QByteArray> events{roleEvent()};
        for (const QString &piece : kPieces)
            events.append(contentEvent(piece));
        events << usageEvent() << doneEvent();
        m_server->on("POST", kOpenAIPath, Reply::sse(events, 80));
        m_server->on("POST", kOpenRouterPath, Reply::sse(events, 80));
        // Anthropic gets the whole reply as one JSON body held back 200 ms, so the busy state can
        // still be seen right after the click.
        m_server->on("POST", kAnthropicPath, [](const FakeProviderServer::Request &) {
            Reply reply = Reply::json(claudeReply(kPieces.join(QString())));
            reply.pieces.first().delayMs = 200;
            return reply;
        });

        const auto screen = openScreen(family, screenTitle(family), model, "sk-o", "sk-a");
        screen->generateButton()->click();
        // Right after the click the run is busy: the button is disabled and shows the busy text,
        // and the output stays hidden until text arrives.
        QVERIFY(screen->isGenerating());
        QCOMPARE(screen->isStreaming(), busyText == "Streaming...");
        QCOMPARE(screen->generateButton()->text(), busyText);
        QVERIFY(!screen->generateButton()->isEnabled());
        QVERIFY(!screen->outputSection()->isVisible());
        // Only a stream shows its output while generation is still under way, with the streaming
        // indicator visible.
        if (screen->isStreaming()) {
            QTRY_VERIFY(!screen->output().isEmpty());
            QVERIFY(screen->isGenerating());
            QVERIFY(screen->outputSection()->isVisible());
            QVERIFY(screen->streamingIndicator()->isVisible());
        }
        waitUntilIdle(*screen);
        // Exactly one request went to the family's provider path.
        QCOMPARE(m_server->requestsTo(path).size(), 1);
        QVERIFY(!screen->isStreaming());
        QCOMPARE(screen->output(), kPieces.join(QString()));
        QVERIFY(screen->outputSection()->isVisible());
        QVERIFY(!screen->streamingIndicator()->isVisible());
        screen->outputView()->flush();
        QCOMPARE(screen->outputView()->markdown(), kPieces.join(QString()));
        QVERIFY(screen->generateButton()->isEnabled());
        QCOMPARE(screen->generateButton()->text(), "Generate " + screenTitle(family));
    }

    // A stream cut after its first piece keeps that piece above the error line; a whole reply
    // that fails shows no output.
    void failures()
    {
        // The stream stops after one content piece, with no done event.
        m_server->on("POST", kOpenAIPath,
                     chunkedStream({roleEvent(), contentEvent("Partial")}, false));
        const auto streamed =
            openScreen(Family::sales, QStringLiteral("Persuasive Sales Copy"), kOpenAIModel);
        streamed->generateButton()->click();
        waitUntilIdle(*streamed);
        // The piece that arrived is kept and shown. The error carries a detail after the prefix,
        // so it is longer than the prefix alone.
        QCOMPARE(streamed->output(), "Partial");
        QVERIFY(streamed->outputSection()->isVisible());
        QVERIFY(streamed->errorMessage());
        QVERIFY(streamed->errorMessage()->startsWith("Failed to generate content: "));
        QVERIFY(streamed->errorMessage()->size() > QString("Failed to generate content: ").size());

        // An Anthropic body with an empty content array is treated as an invalid response, and no
        // output area appears.
        m_server->on("POST", kAnthropicPath, Reply::json(R"({"content": []})"));
        const auto whole = openScreen(Family::marketing, QStringLiteral("Business Idea Validator"),
                                      kClaudeModel, "sk-o", "sk-a");
        whole->generateButton()->click();
        waitUntilIdle(*whole);
        QCOMPARE(whole->errorMessage(),
                 std::optional<QString>(
                     "Failed to generate content: Invalid response received from the server."));
        QVERIFY(whole->output().isEmpty());
        QVERIFY(!whole->outputSection()->isVisible());

        // A new request clears the error line.
        serveChat(*m_server, kPieces);
        whole->generateButton()->click();
        QVERIFY(!whole->errorMessage());
        waitUntilIdle(*whole);
        QCOMPARE(whole->output(), kPieces.join(QString()));
    }

    void noStreamingClient()
    {
        const auto screen = openScreen(Family::customerSupport,
                                       QStringLiteral("Documentation Explainer"), kOpenAIModel);
        // With no streaming client, the screen reports an unsupported model and sends nothing.
        screen->apiManager()->llmChat.reset();
        screen->generateButton()->click();
        waitUntilIdle(*screen);
        QVERIFY(!screen->isStreaming());
        QCOMPARE(screen->errorMessage(),
                 std::optional<QString>("Failed to generate content: Unsupported model selected. "
                                        "Please choose a valid model in Settings."));
        verifyNothingSent();
    }

    // A screen discarded while its reply streams in hears nothing more.
    void discardedWhileStreaming()
    {
        QList<QByteArray> events{roleEvent()};
        // Twenty pieces keep the stream running long enough to destroy the screen in the middle of
        // it.
        for (int i = 0; i < 20; ++i)
            events.append(contentEvent("piece "));
        events << doneEvent();
        m_server->on("POST", kOpenRouterPath, Reply::sse(events, 20));
        auto screen = openScreen(Family::humanResources,
                                 QStringLiteral("Employee Survey Generator"), kFreeModel);
        screen->generateButton()->click();
        QTRY_VERIFY(!screen->output().isEmpty());
        // After the screen is destroyed, the remaining events still arrive during the 300 ms wait;
        // the test passes only if nothing fails or crashes while they do.
        screen.reset();
        QTest::qWait(300);
    }

    // The output goes to the clipboard; "Copied!" returns to "Copy to Clipboard" three seconds
    // after the first of two presses.
    void copyToClipboard()
    {
        const auto screen =
            openScreen(Family::sales, QStringLiteral("Value Proposition Builder"), kFreeModel);
        screen->generateButton()->click();
        waitUntilIdle(*screen);
        QCOMPARE(screen->copyButton()->text(), "Copy to Clipboard");
        screen->copyButton()->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), kPieces.join(QString()));
        QVERIFY(screen->isCopied());
        QCOMPARE(screen->copyButton()->text(), "Copied!");
        // The second press comes 1000 ms after the first. The label must revert within 2500 ms of
        // it, which is about 3000 ms after the first press; a timer restarted by the second press
        // would revert only at about 4000 ms, too late for this wait.
        QTest::qWait(1000);
        screen->copyButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!screen->isCopied(), 2500);
        QCOMPARE(screen->copyButton()->text(), "Copy to Clipboard");
    }

    // Tab goes from the picker (when there is one) through the fields in form order to Generate,
    // the output's text and its copy button, then leaves the screen; Shift+Tab goes back the
    // same way.
    void keyboardOrder_data()
    {
        QTest::addColumn<Family>("family");
        QTest::addColumn<QString>("title");
        QTest::newRow("marketing") << Family::marketing << "Blog Post Writing";
        QTest::newRow("sales") << Family::sales << "Objection Handling Scripts";
        QTest::newRow("customer support") << Family::customerSupport << "Documentation Explainer";
        QTest::newRow("hr") << Family::humanResources << "Interactive Employee Training Agent";
        QTest::newRow("hr, picked") << Family::humanResources << QString();
    }

    void keyboardOrder()
    {
        QFETCH(Family, family);
        QFETCH(QString, title);
        useModel(kFreeModel, "sk-o", {});
        // The screen sits between two buttons in a host widget, so Tab leaving the screen and
        // Shift+Tab entering it land on something checkable.
        QWidget host;
        auto *layout = new QVBoxLayout(&host);
        auto *before = new QPushButton(QStringLiteral("Before"), &host);
        layout->addWidget(before);
        // The layout reparents the released screen to the host, which then deletes it.
        TemplateAgentView *screen =
            makeScreen(family, title.isEmpty() ? std::nullopt : std::optional(title)).release();
        layout->addWidget(screen);
        auto *after = new QPushButton(QStringLiteral("After"), &host);
        layout->addWidget(after);
        host.resize(900, 560);
        host.show();
        // Without a title, the first agent is chosen so that a form exists to tab through.
        if (title.isEmpty())
            screen->selectAgent(screen->family().titles().first());
        // A reply, so the copy button is there to reach.
        screen->generateButton()->click();
        waitUntilIdle(*screen);
        QVERIFY(screen->copyButton()->isVisible());

        QList<QWidget *> stops;
        // The picker is a tab stop only on a screen opened without a title.
        if (screen->picker())
            stops.append(screen->picker());
        for (const InputField &field : screen->family().find(screen->selectedTitle())->inputs)
            stops.append(screen->fieldControl(field.label));
        // The output is one stop, read as read-only text by its heading, selectable from the
        // keyboard like a chat message.
        QList<QTextBrowser *> text;
        // Exactly one visible QTextBrowser must hold the output, so it is a single tab stop.
        for (QTextBrowser *area : screen->outputView()->findChildren<QTextBrowser *>())
            if (area->isVisible())
                text.append(area);
        QCOMPARE(text.size(), 1);
        QAccessibleInterface *read = QAccessible::queryAccessibleInterface(text.first());
        QCOMPARE(read->text(QAccessible::Name), QStringLiteral("Generated Content"));
        QCOMPARE(read->role(), QAccessible::EditableText);
        QVERIFY(read->state().readOnly);
        QVERIFY(text.first()->textInteractionFlags() & Qt::TextSelectableByKeyboard);
        // The expected order ends on the After button, outside the screen.
        stops << screen->generateButton() << text.first() << screen->copyButton() << after;
        const auto name = [](QWidget *widget) {
            return widget ? QStringLiteral("%1 \"%2\"")
                                .arg(QLatin1String(widget->metaObject()->className()),
                                     accessibleText(widget, QAccessible::Name))
                          : QStringLiteral("nothing");
        };
        QVERIFY(focusForTyping(stops.first()));
        // Each Tab is sent to whatever has focus now, so one wrong stop is reported with the stop
        // before it and the widget actually reached.
        for (qsizetype i = 1; i < stops.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QVERIFY2(QApplication::focusWidget() == stops.at(i),
                     qPrintable(QStringLiteral("Tab from %1 reached %2, not %3")
                                    .arg(name(stops.at(i - 1)), name(QApplication::focusWidget()),
                                         name(stops.at(i)))));
        }
        // Before is put in front so that Shift+Tab from the first stop can be checked. The loop
        // starts at the second-to-last stop because focus is now on After, the last one.
        stops.prepend(before);
        for (qsizetype i = stops.size() - 2; i >= 0; --i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            QVERIFY2(QApplication::focusWidget() == stops.at(i),
                     qPrintable(QStringLiteral("Shift+Tab from %1 reached %2, not %3")
                                    .arg(name(stops.at(i + 1)), name(QApplication::focusWidget()),
                                         name(stops.at(i)))));
        }

        // Generating again from the keyboard hides the old output; the focus waits on the screen
        // and comes back to the button.
        screen->generateButton()->setFocus();
        // Space on the focused button starts a new run from the keyboard.
        QTest::keyClick(screen->generateButton(), Qt::Key_Space);
        QVERIFY(screen->isGenerating());
        waitUntilIdle(*screen);
        QTRY_VERIFY(screen->generateButton()->hasFocus());
    }

    // A menu is known to assistive technology as Qt makes menus known on Linux: labelled by the
    // label above it (a relation) and named by its chosen option; the agent picker by its heading.
    void menusLabelledByTheirLabels()
    {
        // Collects the names of the widgets that label `widget` through accessibility relations.
        const auto labelOf = [](QWidget *widget) {
            QStringList labels;
            const auto relations =
                QAccessible::queryAccessibleInterface(widget)->relations(QAccessible::Label);
            for (const auto &[other, relation] : relations)
                labels << other->text(QAccessible::Name);
            return labels;
        };
        const auto screen = openScreen(Family::marketing, std::nullopt, kFreeModel);
        QComboBox *picker = screen->picker();
        QCOMPARE(labelOf(picker), QStringList{"Select a category"});
        QCOMPARE(QAccessible::queryAccessibleInterface(picker)->role(), QAccessible::ComboBox);
        picker->setFocus();
        QTest::keyClick(picker, Qt::Key_Down);
        QCOMPARE(labelOf(picker), QStringList{"Select a category"});
        // Once a title is chosen, the picker's accessible name is that title, while its label
        // relation stays the heading.
        QCOMPARE(accessibleText(picker, QAccessible::Name), "Blog Post Writing");

        auto *tone = qobject_cast<QComboBox *>(screen->fieldControl("Tone"));
        QVERIFY(tone);
        QCOMPARE(labelOf(tone), QStringList{"Tone"});
        QCOMPARE(accessibleText(tone, QAccessible::Name), "Informative");
        apply(*screen, {"Tone", {}, 1});
        QCOMPARE(labelOf(tone), QStringList{"Tone"});
        QCOMPARE(accessibleText(tone, QAccessible::Name), "Humorous");
        // A field menu's accessible name and value both follow the chosen option.
        QCOMPARE(accessibleText(tone, QAccessible::Value), "Humorous");
    }

    // A "textarea" editor stands at the top of its height range even on a page longer than the
    // window, and shows a few lines before it scrolls.
    void textareaShowsSeveralLines()
    {
        const auto screen =
            openScreen(Family::marketing, QStringLiteral("Blog Post Writing"), kFreeModel);
        // At 480 pixels high the page must scroll, which is the condition under which the textarea
        // must keep its height.
        screen->resize(900, 480);
        auto *editor = qobject_cast<QPlainTextEdit *>(screen->fieldControl("Blog Outline"));
        QVERIFY(editor);
        // The editor reaches 100 pixels, and three typed lines fit in it without an inner scroll
        // range.
        QTRY_COMPARE(editor->height(), 100);
        QVERIFY(screen->findChild<QScrollArea *>()->verticalScrollBar()->maximum() > 0);
        apply(*screen, {"Blog Outline", "Opening\nThree tips\nClosing"});
        QCoreApplication::processEvents();
        QCOMPARE(editor->height(), 100);
        QCOMPARE(editor->verticalScrollBar()->maximum(), 0);
    }

    // At the window's usual size the output opens below the form: the page brings it into view
    // and follows it while it grows, until the user scrolls; the next request follows again.
    void outputComesIntoView()
    {
        const QStringList pieces = longReply(60);
        // Sixty paragraphs make an output far taller than the page.
        m_server->on("POST", kOpenRouterPath, slowStream(pieces, 25));
        const auto screen =
            openScreen(Family::marketing, QStringLiteral("Blog Post Writing"), kFreeModel);
        screen->resize(900, 560);
        QScrollBar *bar = screen->findChild<QScrollArea *>()->verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 0);
        // At 560 pixels high, Generate starts below the visible area.
        QVERIFY(!wholeInSight(*screen, screen->generateButton()));

        screen->generateButton()->click();
        // Pressing Generate scrolls the button into view, and then the page follows the output's
        // bottom edge as it grows.
        QTRY_VERIFY(wholeInSight(*screen, screen->generateButton()));
        QTRY_VERIFY(screen->outputSection()->isVisible());
        QTRY_VERIFY(bottomInSight(*screen, screen->outputSection()));
        // Still following once the output is taller than the page.
        QTRY_VERIFY_WITH_TIMEOUT(screen->outputSection()->height() > bar->pageStep(), 5000);
        QVERIFY(screen->isStreaming());
        QTRY_VERIFY(bottomInSight(*screen, screen->outputSection()));

        // The user scrolls up: the page stays where it was put while more text arrives.
        bar->triggerAction(QAbstractSlider::SliderToMinimum);
        const qsizetype length = screen->output().size();
        waitUntilIdle(*screen);
        QCoreApplication::processEvents();
        QVERIFY(screen->output().size() > length);
        QCOMPARE(bar->value(), 0);

        // A new run follows again, bringing the copy button into sight.
        screen->generateButton()->click();
        waitUntilIdle(*screen);
        QTRY_VERIFY(wholeInSight(*screen, screen->copyButton()));
    }

    // The streamed text is kept once, in the output view, and grows there piece by piece:
    // nothing copies what arrived before at each piece.
    void streamedTextKeptOnce()
    {
        m_server->on("POST", kOpenRouterPath, slowStream(longReply(6), 30));
        const auto screen =
            openScreen(Family::sales, QStringLiteral("Persuasive Sales Copy"), kFreeModel);
        screen->generateButton()->click();
        QTRY_VERIFY(screen->output().size() > 200);
        QVERIFY(screen->isStreaming());
        // output() and the view's markdown() are the same string object, so the text is held in
        // one place only.
        QCOMPARE(&screen->output(), &screen->outputView()->markdown());
        // isDetached means that no other QString shares this string's data, so no second copy of
        // the streamed text is held.
        QVERIFY(screen->outputView()->markdown().isDetached());
        waitUntilIdle(*screen);
        QCOMPARE(screen->output(), longReply(6).join(QString()));
        QVERIFY(screen->outputView()->markdown().isDetached());
    }

    // Generated from the keyboard, the focus goes back to Generate when the run ends; a user who
    // scrolled to read the output meanwhile keeps the place. (The application's focus handling is
    // installed from here on.)
    void runEndKeepsTheReadersPlace()
    {
        // The keyboard-navigation handling is installed here and stays in place for the remaining
        // slots.
        keyboardnavigation::install();
        m_server->on("POST", kOpenRouterPath, slowStream(longReply(60), 25));
        const auto screen =
            openScreen(Family::marketing, QStringLiteral("Blog Post Writing"), kFreeModel);
        screen->resize(900, 560);
        QApplication::setActiveWindow(screen.get());
        QVERIFY(QTest::qWaitForWindowActive(screen.get()));
        QScrollBar *bar = screen->findChild<QScrollArea *>()->verticalScrollBar();
        // TabFocusReason marks the focus as coming from the keyboard, so the run counts as started
        // from the keyboard.
        screen->generateButton()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(screen->generateButton(), Qt::Key_Space);
        // Waits until the output is more than two pages tall, by which time following it has
        // scrolled Generate out of sight.
        QTRY_VERIFY_WITH_TIMEOUT(screen->outputSection()->height() > 2 * bar->pageStep(), 5000);
        QVERIFY(screen->isStreaming());
        QTRY_VERIFY(!wholeInSight(*screen, screen->generateButton()));
        // The user scrolls back one page. When the run ends and focus returns to Generate, the
        // scroll position must not move to reveal the button.
        bar->triggerAction(QAbstractSlider::SliderPageStepSub);
        const int value = bar->value();
        waitUntilIdle(*screen);
        QTRY_VERIFY(screen->generateButton()->hasFocus());
        QCoreApplication::processEvents();
        QCOMPARE(bar->value(), value);
        QVERIFY(!wholeInSight(*screen, screen->generateButton()));
    }

private:
    // One fixed agent per family, for the slots that vary only the family.
    static QString screenTitle(Family family)
    {
        switch (family) {
        case Family::marketing:
            return QStringLiteral("Blog Post Writing");
        case Family::sales:
            return QStringLiteral("Objection Handling Scripts");
        case Family::customerSupport:
            return QStringLiteral("Documentation Explainer");
        case Family::humanResources:
            return QStringLiteral("Interactive Employee Training Agent");
        }
        return {};
    }
};

// QTEST_MAIN creates an application object, which the widgets, the clipboard and the accessibility
// queries need.
QTEST_MAIN(TemplateAgentViewTest)
#include "tst_templateagentview.moc"

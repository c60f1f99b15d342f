#include "app/screens.h"
#include "conversations/askmeanythingview.h"
#include "conversations/askmemessageview.h"
#include "conversations/modelvalidation.h"
#include "gateway/apierror.h"
#include "gateway/apimanager.h"
#include "markdown/markdownview.h"
#include "platform/defaultsstore.h"
#include "platform/serviceconfig.h"
#include "platform/theme.h"
#include "privacy/piialertview.h"
#include "privacy/piialertviewmodel.h"
#include "privacy/piimanager.h"
#include "shell/screenfactory.h"
#include "support/chatfixtures.h"
#include "support/chattestcase.h"
#include "support/fakeproviderserver.h"
#include "support/tabwalk.h"

#include <QAccessible>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextEdit>
#include <QWheelEvent>
#include <QtTest>

#include <memory>

using namespace chatfixtures;
using Reply = FakeProviderServer::Reply;

namespace {

const QStringList kPieces{QStringLiteral("Hello"), QStringLiteral(" **world**"),
                          QStringLiteral("!")};

} // namespace

class AskMeAnythingTest final : public ChatTestCase
{
    Q_OBJECT

public:
    AskMeAnythingTest() : ChatTestCase(kPieces) {}

private:
    // A shown screen for `model`, with the keys given.
    std::unique_ptr<AskMeAnythingView> openScreen(const QString &model,
                                                  const QString &openAIKey = QStringLiteral("sk-o"),
                                                  const QString &claudeKey = {})
    {
        useModel(model, openAIKey, claudeKey);
        return shown(std::make_unique<AskMeAnythingView>(), {800, 700});
    }

    static AskMeMessage lastEntry(const AskMeAnythingView &screen)
    {
        return screen.messages().isEmpty() ? AskMeMessage() : screen.messages().last();
    }

    static void waitUntilIdle(const AskMeAnythingView &screen)
    {
        QTRY_VERIFY_WITH_TIMEOUT(!screen.isAIProcessing(), 10000);
    }

    // The scroll area around the chips.
    static QScrollArea *chipStrip(const AskMeAnythingView &screen)
    {
        for (QWidget *w = screen.chips().first(); w; w = w->parentWidget()) {
            if (auto *area = qobject_cast<QScrollArea *>(w))
                return area;
        }
        return nullptr;
    }

private slots:
    void routingOpensTheScreen()
    {
        registerScreens();
        const std::unique_ptr<QWidget> screen(
            screens::make(ScreenKind::AskMeAnything, {}, nullptr));
        QVERIFY(qobject_cast<AskMeAnythingView *>(screen.get()));
    }

    void promptWithSuggestion_data()
    {
        QTest::addColumn<QString>("suggestion"); // "-" for none
        QTest::addColumn<QString>("prompt");
        const QString text = QStringLiteral("the text");
        QTest::newRow("none") << "-" << text;
        QTest::newRow("unknown") << "Write a Poem" << text;
        QTest::newRow("other case") << "grammar checker" << text;
        QTest::newRow("Ask Me Anything")
            << "Ask Me Anything"
            << "Please provide a detailed and informative answer to the following question: " +
                   text;
        QTest::newRow("Summarize your text")
            << "Summarize your text"
            << "Please summarize the following text in a concise manner, highlighting the key "
               "points: " +
                   text;
        QTest::newRow("Grammar Checker")
            << "Grammar Checker"
            << "Please check the following text for grammatical errors and provide corrections: " +
                   text;
        QTest::newRow("Resume Reviewer")
            << "Resume Reviewer"
            << "Please review the following resume content and provide feedback on how to "
               "improve it: " +
                   text;
        QTest::newRow("Improve Essay")
            << "Improve Essay"
            << "Please review the following essay and suggest improvements in terms of "
               "structure, content, and style: " +
                   text;
        QTest::newRow("Writing Assistant")
            << "Writing Assistant"
            << "I need assistance with the following writing task. Please provide guidance and "
               "suggestions: " +
                   text;
        QTest::newRow("Explain in simple words")
            << "Explain in simple words"
            << "Please explain the following concept in simple, easy-to-understand terms: " + text;
        QTest::newRow("Passive to Active")
            << "Passive to Active"
            << "Please convert the following passive voice sentences to active voice: " + text;
        QTest::newRow("Translate to English")
            << "Translate to English"
            << "Please translate the following text to English: " + text;
    }

    void promptWithSuggestion()
    {
        QFETCH(QString, suggestion);
        QFETCH(QString, prompt);
        const std::optional<QString> chosen =
            suggestion == QLatin1String("-") ? std::nullopt : std::optional<QString>(suggestion);
        QCOMPARE(AskMeAnythingView::promptWithSuggestion(QStringLiteral("the text"), chosen),
                 prompt);
    }

    void chipsInOrder()
    {
        const auto screen = openScreen(kOpenAIModel);
        QStringList titles;
        for (const QPushButton *chip : screen->chips())
            titles.append(chip->text());
        QCOMPARE(titles, AskMeAnythingView::suggestions());
        QCOMPARE(titles.size(), 9);
        QCOMPARE(titles.first(), QStringLiteral("Ask Me Anything"));
        QCOMPARE(titles.last(), QStringLiteral("Translate to English"));
    }

    void validation_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("openAIKey");
        QTest::addColumn<QString>("claudeKey");
        QTest::addColumn<QString>("error"); // empty: the send goes ahead
        QTest::newRow("no model") << ""
                                  << "sk-o"
                                  << "sk-a"
                                  << "Please select a text model in Settings.";
        QTest::newRow("not in the catalogue")
            << "gpt-5-imaginary"
            << "sk-o"
            << "sk-a"
            << "Invalid model selected. Please choose a valid model in Settings.";
        QTest::newRow("OpenAI without key")
            << kOpenAIModel << ""
            << "sk-a"
            << "OpenAI API key is missing. Please add it in Settings.";
        QTest::newRow("OpenAI with key") << kOpenAIModel << "sk-o"
                                         << ""
                                         << "";
        QTest::newRow("key of one space") << kOpenAIModel << " "
                                          << ""
                                          << "";
        QTest::newRow("Anthropic without key")
            << kClaudeModel << "sk-o"
            << ""
            << "Claude API key is missing. Please add it in Settings.";
        QTest::newRow("Anthropic with key") << kClaudeModel << ""
                                            << "sk-a"
                                            << "";
        QTest::newRow("free model, no keys") << kFreeModel << ""
                                             << ""
                                             << "";
    }

    void validation()
    {
        QFETCH(QString, model);
        QFETCH(QString, openAIKey);
        QFETCH(QString, claudeKey);
        QFETCH(QString, error);
        const auto screen = openScreen(model, openAIKey, claudeKey);
        QCOMPARE(validateModelSelection(*screen->apiManager()).value_or(QString()), error);

        screen->selectSuggestion(QStringLiteral("Grammar Checker"));
        screen->setNewMessage(QStringLiteral("  Is this right?  "));
        screen->send();
        if (error.isEmpty()) {
            QCOMPARE(screen->messages().size(), 2);
            waitUntilIdle(*screen);
            return;
        }
        // Nothing leaves and nothing else changes: input and chip stay.
        QCOMPARE(screen->errorMessage().value_or(QString()), error);
        QVERIFY(screen->errorLabel()->isVisible());
        QCOMPARE(screen->errorLabel()->text(), error);
        QVERIFY(screen->messages().isEmpty());
        QCOMPARE(screen->newMessage(), QStringLiteral("  Is this right?  "));
        QCOMPARE(screen->selectedSuggestion(), std::optional<QString>("Grammar Checker"));
        QTest::qWait(50);
        QVERIFY(m_server->requests().isEmpty());
    }

    void errorStaysAfterASuccessfulCheck()
    {
        const auto screen = openScreen(QString());
        screen->setNewMessage(QStringLiteral("hello"));
        screen->send();
        QVERIFY(screen->errorMessage());
        defaults::setString(QStringLiteral("selectedTextModel"), kOpenAIModel);
        screen->apiManager()->loadAPIKeys();
        QVERIFY(screen->validateModelSelection());
        QCOMPARE(screen->errorMessage(),
                 std::optional<QString>("Please select a text model in Settings."));
        // The request clears it.
        screen->send();
        QVERIFY(!screen->errorMessage());
        QVERIFY(!screen->errorLabel()->isVisible());
        waitUntilIdle(*screen);
    }

    void streamsTheReply_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("OpenAI") << kOpenAIModel << kOpenAIPath;
        QTest::newRow("free model") << kFreeModel << kOpenRouterPath;
    }

    void streamsTheReply()
    {
        QFETCH(QString, model);
        QFETCH(QByteArray, path);
        m_server->on("POST", path, slowStream(kPieces, 150));
        const auto screen = openScreen(model);
        screen->setNewMessage(QStringLiteral("  What is up?  \n"));
        QVERIFY(screen->askButton()->isEnabled());
        screen->send();

        // The user's words as typed (trimmed), then the reply's placeholder; input cleared.
        QCOMPARE(screen->messages().size(), 2);
        QCOMPARE(screen->messages().first().role, AskMeRole::user);
        QCOMPARE(screen->messages().first().content, QStringLiteral("What is up?"));
        QCOMPARE(lastEntry(*screen).role, AskMeRole::assistant);
        QCOMPARE(lastEntry(*screen).content, QString());
        QCOMPARE(screen->newMessage(), QString());
        QVERIFY(screen->isAIProcessing());
        QVERIFY(!screen->editor()->isEnabled());
        QVERIFY(screen->progressIndicator()->isVisible());
        QVERIFY(!screen->askButton()->isVisible());

        // Piece by piece into the last entry, each state a prefix of the next.
        QStringList seen;
        QElapsedTimer clock;
        clock.start();
        while (screen->isAIProcessing() && clock.elapsed() < 10000) {
            QTest::qWait(10);
            const QString content = lastEntry(*screen).content;
            if (!content.isEmpty() && (seen.isEmpty() || seen.last() != content))
                seen.append(content);
        }
        QVERIFY(!screen->isAIProcessing());
        QVERIFY2(seen.size() >= 2, qPrintable(seen.join(QLatin1Char('|'))));
        for (qsizetype i = 1; i < seen.size(); ++i)
            QVERIFY(seen[i].startsWith(seen[i - 1]));
        QCOMPARE(lastEntry(*screen).content, QStringLiteral("Hello **world**!"));
        QVERIFY(!screen->errorMessage());
        QVERIFY(screen->editor()->isEnabled());
        QVERIFY(screen->askButton()->isVisible());

        AskMeMessageView *row = screen->rows().last();
        row->markdownView()->settle();
        QCOMPARE(row->markdownView()->document()->toPlainText(), QStringLiteral("Hello world!"));
        QScrollBar *bar = screen->transcript()->verticalScrollBar();
        QTRY_COMPARE(bar->value(), bar->maximum());

        const QList<FakeProviderServer::Request> requests = m_server->requestsTo(path);
        QCOMPARE(requests.size(), 1);
        const QJsonObject body = QJsonDocument::fromJson(requests.first().body).object();
        QCOMPARE(body.value("model").toString(), model);
        QVERIFY(body.value("stream").toBool());
        // One message: the prompt alone, never the transcript.
        QCOMPARE(body.value("messages").toArray().size(), 1);
        QCOMPARE(promptOf(requests.first()), QStringLiteral("What is up?"));
    }

    void wholeReplyFromAnthropic()
    {
        const auto screen = openScreen(kClaudeModel, QString(), QStringLiteral("sk-ant"));
        screen->setNewMessage(QStringLiteral("Hi Claude"));
        screen->send();
        waitUntilIdle(*screen);
        QCOMPARE(screen->messages().size(), 2);
        QCOMPARE(lastEntry(*screen).content, QStringLiteral("Hello **world**!"));
        const auto requests = m_server->requestsTo(kAnthropicPath);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().header("x-api-key"), QByteArray("sk-ant"));
        QCOMPARE(promptOf(requests.first()), QStringLiteral("Hi Claude"));

        // A second question is a request of its own, the first one not sent again.
        screen->setNewMessage(QStringLiteral("And again"));
        screen->send();
        waitUntilIdle(*screen);
        QCOMPARE(screen->messages().size(), 4);
        QCOMPARE(promptOf(m_server->requestsTo(kAnthropicPath).last()),
                 QStringLiteral("And again"));
    }

    void chipInstructionIsSentButNotShown()
    {
        const auto screen = openScreen(kOpenAIModel);
        screen->chips().at(2)->click(); // "Grammar Checker"
        QCOMPARE(screen->selectedSuggestion(), std::optional<QString>("Grammar Checker"));
        screen->chips().at(2)->click(); // tapping it again keeps it
        QCOMPARE(screen->selectedSuggestion(), std::optional<QString>("Grammar Checker"));
        screen->setNewMessage(QStringLiteral("She go to school."));
        screen->send();
        QCOMPARE(screen->messages().first().content, QStringLiteral("She go to school."));
        QVERIFY(!screen->selectedSuggestion());
        waitUntilIdle(*screen);
        QCOMPARE(promptOf(m_server->requestsTo(kOpenAIPath).first()),
                 QStringLiteral("Please check the following text for grammatical errors and "
                                "provide corrections: She go to school."));
    }

    void emptyInputSendsNothing()
    {
        const auto screen = openScreen(kOpenAIModel);
        QTest::keyClicks(screen->editor(), QStringLiteral("   "));
        QTest::keyClick(screen->editor(), Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(screen->editor(), QStringLiteral("  "));
        QCOMPARE(screen->newMessage(), QStringLiteral("   \n  "));
        QVERIFY(!screen->askButton()->isEnabled());
        QTest::keyClick(screen->editor(), Qt::Key_Return);
        screen->send();
        QVERIFY(screen->messages().isEmpty());
        QVERIFY(!screen->errorMessage());
        QCOMPARE(screen->newMessage(), QStringLiteral("   \n  "));
    }

    void returnSends()
    {
        const auto screen = openScreen(kOpenAIModel);
        screen->editor()->setFocus();
        QTest::keyClicks(screen->editor(), QStringLiteral("first line"));
        QTest::keyClick(screen->editor(), Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(screen->editor(), QStringLiteral("second line"));
        QVERIFY(screen->askButton()->isEnabled());
        QTest::keyClick(screen->editor(), Qt::Key_Return);
        QCOMPARE(screen->messages().size(), 2);
        QCOMPARE(screen->messages().first().content, QStringLiteral("first line\nsecond line"));
        waitUntilIdle(*screen);
    }

    void privacySheet_data()
    {
        QTest::addColumn<bool>("sendOriginal");
        QTest::addColumn<QString>("chip"); // empty: none
        QTest::newRow("send redacted") << false << "";
        QTest::newRow("send redacted with an instruction") << false << "Summarize your text";
        QTest::newRow("send original") << true << "";
    }

    void privacySheet()
    {
        QFETCH(bool, sendOriginal);
        QFETCH(QString, chip);
        const QString input = QStringLiteral("  Please write to jane.doe@example.com today. ");
        const QString trimmed = input.trimmed();
        const QString redacted = PIIManager::redactPII(trimmed);
        QVERIFY(redacted != trimmed);

        const auto screen = openScreen(kOpenAIModel);
        if (!chip.isEmpty())
            screen->selectSuggestion(chip);
        screen->setNewMessage(input);
        screen->send();

        // Waiting for the choice: nothing sent, nothing added, the input and chip as they were.
        QVERIFY(screen->piiAlertVM()->showAlert());
        QVERIFY(screen->messages().isEmpty());
        QVERIFY(!screen->isAIProcessing());
        QCOMPARE(screen->newMessage(), input);
        PiiAlertView *sheet = screen->privacySheet();
        QVERIFY(sheet);
        QCOMPARE(sheet->originalMessage(), trimmed);
        QCOMPARE(sheet->redactedMessage(), redacted);
        QVERIFY(sheet->minimumWidth() >= 600);
        QTest::qWait(50);
        QVERIFY(m_server->requests().isEmpty());

        (sendOriginal ? sheet->sendOriginalButton() : sheet->sendRedactedButton())->click();
        const QString shown = sendOriginal ? trimmed : redacted;
        QCOMPARE(screen->messages().size(), 2);
        QCOMPARE(screen->messages().first().content, shown);
        QVERIFY(!screen->piiAlertVM()->showAlert());
        QTRY_VERIFY(!screen->privacySheet());
        waitUntilIdle(*screen);
        const QString prompt = AskMeAnythingView::promptWithSuggestion(
            shown, chip.isEmpty() ? std::nullopt : std::optional<QString>(chip));
        QCOMPARE(promptOf(m_server->requestsTo(kOpenAIPath).first()), prompt);
    }

    // The sheet's choice goes through the same send: the model and key are checked again.
    void sheetChoiceChecksTheModelAgain()
    {
        const auto screen = openScreen(kOpenAIModel);
        screen->setNewMessage(QStringLiteral("Mail jane.doe@example.com"));
        screen->send();
        QVERIFY(screen->privacySheet());
        m_keychain->set(QStringLiteral("openAIKey"), QString());
        screen->apiManager()->loadAPIKeys();
        screen->privacySheet()->sendOriginalButton()->click();
        QCOMPARE(screen->errorMessage(),
                 std::optional<QString>("OpenAI API key is missing. Please add it in Settings."));
        QVERIFY(screen->messages().isEmpty());
        QCOMPARE(screen->newMessage(), QStringLiteral("Mail jane.doe@example.com"));
        QTest::qWait(50);
        QVERIFY(m_server->requests().isEmpty());
    }

    void textWithNothingToRedactGoesAtOnce()
    {
        const auto screen = openScreen(kOpenAIModel);
        screen->setNewMessage(QStringLiteral("What is the capital of France?"));
        screen->send();
        QVERIFY(!screen->piiAlertVM()->showAlert());
        QVERIFY(!screen->privacySheet());
        QCOMPARE(screen->messages().size(), 2);
        waitUntilIdle(*screen);
    }

    void errorMidStreamKeepsThePartialReply()
    {
        m_server->on("POST", kOpenAIPath,
                     chunkedStream({roleEvent(), contentEvent(QStringLiteral("Partial ")),
                                    contentEvent(QStringLiteral("answer"))},
                                   false));
        const auto screen = openScreen(kOpenAIModel);
        screen->setNewMessage(QStringLiteral("Tell me"));
        screen->send();
        waitUntilIdle(*screen);
        QCOMPARE(lastEntry(*screen).content, QStringLiteral("Partial answer"));
        QVERIFY(screen->errorMessage());
        QVERIFY(!screen->errorMessage()->isEmpty());
        QVERIFY(!screen->errorMessage()->contains(QStringLiteral("Tip:")));
        QCOMPARE(screen->errorLabel()->text(), *screen->errorMessage());
        QCOMPARE(screen->messages().size(), 2);
    }

    void streamingModelWithoutClient()
    {
        const auto screen = openScreen(kOpenAIModel);
        screen->apiManager()->llmChat.reset();
        screen->setNewMessage(QStringLiteral("Anyone there?"));
        screen->send();
        // The failure comes back at once but is handled on the event loop.
        QVERIFY(screen->isAIProcessing());
        waitUntilIdle(*screen);
        QCOMPARE(screen->messages().size(), 2);
        QCOMPARE(lastEntry(*screen).content, QString());
        QCOMPARE(screen->errorMessage(),
                 std::optional<QString>(
                     "Unsupported model selected. Please choose a valid model in Settings."));
    }

    void connectionTipOnlyForUnresolvedServers_data()
    {
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("shown");
        QTest::newRow("server name not resolved")
            << int(APIError::dnsResolutionFailed)
            << "Unable to find the server. Please check your internet connection or try again "
               "later.\n\nTip: Check your internet connection or try restarting the app.";
        QTest::newRow("connection lost")
            << int(APIError::connectionLost)
            << "The network connection was lost. Please check your internet connection and try "
               "again.";
        QTest::newRow("missing key")
            << int(APIError::missingAPIKey) << "API key is missing. Please add it in Settings.";
    }

    void connectionTipOnlyForUnresolvedServers()
    {
        QFETCH(int, failure);
        QFETCH(QString, shown);
        const auto screen = openScreen(kClaudeModel, QString(), QStringLiteral("sk-ant"));
        m_server->on("POST", kAnthropicPath, Reply::silence());
        screen->setNewMessage(QStringLiteral("Hello"));
        screen->send();
        screen->applyResponse(TextResult::failure(APIError(APIError::Case(failure))));
        QCOMPARE(screen->errorMessage(), std::optional<QString>(shown));
        QVERIFY(!screen->isAIProcessing());
        QCOMPARE(lastEntry(*screen).content, QString());
    }

    void transferErrorOfAWholeReply()
    {
        m_server->on("POST", kAnthropicPath, Reply::drop());
        const auto screen = openScreen(kClaudeModel, QString(), QStringLiteral("sk-ant"));
        screen->setNewMessage(QStringLiteral("Hello"));
        screen->send();
        waitUntilIdle(*screen);
        QCOMPARE(screen->errorMessage(),
                 std::optional<QString>("The network connection was lost. Please check your "
                                        "internet connection and try again."));
    }

    // The strip scrolls sideways only: a mouse wheel, which turns vertically, scrolls it too, so
    // every chip can be reached without a touchpad.
    void mouseWheelScrollsTheChips()
    {
        const auto screen = openScreen(kOpenAIModel);
        QScrollArea *strip = chipStrip(*screen);
        QVERIFY(strip);
        QScrollBar *sideways = strip->horizontalScrollBar();
        QVERIFY(sideways->maximum() > 0); // nine chips are wider than the screen
        QCOMPARE(sideways->value(), 0);
        const auto turn = [strip](int degrees) {
            const QPointF at(40, strip->viewport()->height() / 2.0);
            QWheelEvent wheel(at, strip->viewport()->mapToGlobal(at), QPoint(),
                              QPoint(0, degrees * 8), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(strip->viewport(), &wheel);
        };
        turn(-15); // one notch down: towards the last chip
        QVERIFY(sideways->value() > 0);
        for (int i = 0; i < 100 && sideways->value() < sideways->maximum(); ++i)
            turn(-15);
        QCOMPARE(sideways->value(), sideways->maximum());
        turn(15);
        QVERIFY(sideways->value() < sideways->maximum());
    }

    // Chips are rounded (a style sheet squares corners whose radius is more than half the height)
    // and the strip is as high as they are.
    void chipsAreRoundedAndWhole()
    {
        const auto screen = openScreen(kOpenAIModel);
        screen->selectSuggestion(QStringLiteral("Ask Me Anything"));
        QPushButton *chip = screen->chips().first();
        QVERIFY(chipStrip(*screen)->viewport()->height() >= chip->height());
        // As the strip shows it (the chip's own grab fills its corners with its background).
        const QImage image = chip->parentWidget()->grab(chip->geometry()).toImage();
        const QColor black(Qt::black);
        QCOMPARE(image.pixelColor(4, image.height() / 2), black);
        QCOMPARE(image.pixelColor(image.width() - 5, image.height() / 2), black);
        QVERIFY(image.pixelColor(0, 0) != black);
        QVERIFY(image.pixelColor(image.width() - 1, image.height() - 1) != black);
    }

    // A chip taken with the mouse leaves the keyboard in the editor.
    void choosingAChipKeepsTypingInTheEditor()
    {
        const auto screen = openScreen(kOpenAIModel);
        QVERIFY(focusForTyping(screen->editor()));
        QTest::mouseClick(screen->chips().at(1), Qt::LeftButton);
        QCOMPARE(screen->selectedSuggestion(), std::optional<QString>("Summarize your text"));
        QVERIFY(screen->editor()->hasFocus());
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("more"));
        QCOMPARE(screen->newMessage(), QStringLiteral("more"));
    }

    // The transcript's card is white in either appearance: its rows keep the light colours, so
    // their text and "Copy" buttons stay readable in the dark appearance.
    void transcriptStaysLightInTheDarkAppearance()
    {
        theme::Appearance::instance().setDarkMode(true);
        const auto restore = qScopeGuard([] { theme::Appearance::instance().setDarkMode(false); });
        const auto screen = openScreen(kOpenAIModel);
        screen->setNewMessage(QStringLiteral("Hello"));
        screen->send();
        waitUntilIdle(*screen);
        const QPalette light = theme::lightPalette();
        QVERIFY(QApplication::palette().color(QPalette::Button) != light.color(QPalette::Button));
        for (AskMeMessageView *row : screen->rows()) {
            QCOMPARE(row->copyButton()->palette().color(QPalette::Button),
                     light.color(QPalette::Button));
            QCOMPARE(row->copyButton()->palette().color(QPalette::ButtonText),
                     theme::tint(theme::Tint::blue));
            QCOMPARE(row->palette().color(QPalette::Text), QColor(Qt::black));
        }
        QCOMPARE(screen->transcript()->verticalScrollBar()->palette().color(QPalette::Button),
                 light.color(QPalette::Button));
    }

    void chipsStayUsableWhileAReplyIsPending()
    {
        m_server->on("POST", kOpenAIPath, stalledStream({roleEvent(), contentEvent("Thinking")}));
        const auto screen = openScreen(kOpenAIModel);
        screen->setNewMessage(QStringLiteral("First"));
        screen->send();
        QTRY_COMPARE(lastEntry(*screen).content, QStringLiteral("Thinking"));
        QVERIFY(!screen->editor()->isEnabled());
        QVERIFY(!screen->askButton()->isEnabled());
        QVERIFY(screen->chips().first()->isEnabled());
        screen->chips().at(8)->click();
        QCOMPARE(screen->selectedSuggestion(), std::optional<QString>("Translate to English"));
    }

    // Tab leaves the editor for the Ask button (Shift+Tab comes back) instead of typing a tab.
    void tabMovesTheFocus()
    {
        const auto screen = openScreen(kOpenAIModel);
        QVERIFY(focusForTyping(screen->editor()));
        QTest::keyClicks(screen->editor(), QStringLiteral("Why"));
        QTest::keyClick(screen->editor(), Qt::Key_Tab);
        QCOMPARE(screen->newMessage(), QStringLiteral("Why"));
        QVERIFY(screen->askButton()->hasFocus());
        QTest::keyClick(screen->askButton(), Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY(screen->editor()->hasFocus());
    }

    // Tab from the Ask button goes round every stop of the screen, and each is announced with a
    // name and a role that says what it is; a message's text reads as read-only text, named by
    // who wrote it.
    void everyTabStopIsNamed()
    {
        const auto screen = openScreen(kOpenAIModel);
        screen->setNewMessage(QStringLiteral("Hi"));
        screen->send();
        waitUntilIdle(*screen);
        for (AskMeMessageView *row : screen->rows()) {
            if (row->markdownView())
                row->markdownView()->settle();
        }
        screen->setNewMessage(QStringLiteral("more"));
        QVERIFY(focusForTyping(screen->askButton()));

        const QList<QWidget *> stops = tabwalk::tabStops();
        const QStringList silent = tabwalk::silentStops(stops);
        QVERIFY2(silent.isEmpty(), qPrintable(silent.join(QLatin1Char('\n'))));
        QVERIFY(stops.contains(screen->editor()));
        QVERIFY(stops.contains(screen->rows().last()->copyButton()));
        const QString problems = tabwalk::messageTextProblems(
            stops, {{QStringLiteral("You"), QStringLiteral("Hi")},
                    {QStringLiteral("Assistant"), QStringLiteral("Hello world!")}});
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    }

    // The editor gives up the focus while a reply is pending and takes it back afterwards, and
    // a finished reply shows no selection (streamed or whole).
    void afterAReplyTypingGoesOn_data()
    {
        QTest::addColumn<QString>("model");
        QTest::newRow("stream") << kOpenAIModel;
        QTest::newRow("whole reply") << kClaudeModel;
    }

    void afterAReplyTypingGoesOn()
    {
        QFETCH(QString, model);
        const auto screen = openScreen(model, QStringLiteral("sk-o"), QStringLiteral("sk-ant"));
        for (const QString &question : {QStringLiteral("First"), QStringLiteral("Second")}) {
            QVERIFY(focusForTyping(screen->editor()));
            QTest::keyClicks(screen->editor(), question);
            QTest::keyClick(screen->editor(), Qt::Key_Return);
            QVERIFY(screen->isAIProcessing());
            QVERIFY(!screen->editor()->hasFocus());
            waitUntilIdle(*screen);
            QVERIFY(screen->editor()->hasFocus());
        }
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Third"));
        QCOMPARE(screen->newMessage(), QStringLiteral("Third"));
        QTest::qWait(MarkdownView::kSettleDelayMs + 100);
        for (AskMeMessageView *row : screen->rows()) {
            for (const QTextEdit *area : row->findChildren<QTextEdit *>())
                QVERIFY2(!area->textCursor().hasSelection(), qPrintable(area->toPlainText()));
        }
    }

    // A question that goes through the privacy sheet, answered from the keyboard, leaves the
    // keyboard in the editor once the reply is in.
    void afterThePrivacySheetTypingGoesOn_data()
    {
        QTest::addColumn<bool>("sendOriginal");
        QTest::newRow("send original") << true;
        QTest::newRow("send redacted") << false;
    }

    void afterThePrivacySheetTypingGoesOn()
    {
        QFETCH(bool, sendOriginal);
        const auto screen = openScreen(kOpenAIModel);
        QVERIFY(focusForTyping(screen->editor()));
        QTest::keyClicks(screen->editor(), QStringLiteral("Write to jane.doe@example.com"));
        QTest::keyClick(screen->editor(), Qt::Key_Return);
        PiiAlertView *sheet = screen->privacySheet();
        QVERIFY(sheet);
        QVERIFY(chooseOnSheet(sheet, sendOriginal));
        QTRY_VERIFY(!screen->privacySheet());
        waitUntilIdle(*screen);
        QTRY_VERIFY(screen->editor()->hasFocus());
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Next"));
        QCOMPARE(screen->newMessage(), QStringLiteral("Next"));
    }

    // Text placed by assistive technology (the accessible set-text of screen readers and
    // dictation) counts as typed.
    void accessibleTextIsTaken()
    {
        const auto screen = openScreen(kOpenAIModel);
        QAccessibleInterface *editor = QAccessible::queryAccessibleInterface(screen->editor());
        QVERIFY(editor);
        editor->setText(QAccessible::Value, QStringLiteral("Dictated question"));
        QCOMPARE(screen->newMessage(), QStringLiteral("Dictated question"));
        QVERIFY(screen->askButton()->isEnabled());
        QAccessibleEditableTextInterface *editable = editor->editableTextInterface();
        QVERIFY(editable);
        editable->insertText(0, QStringLiteral("A "));
        QCOMPARE(screen->newMessage(), QStringLiteral("A Dictated question"));
        editable->deleteText(0, screen->newMessage().size());
        QCOMPARE(screen->newMessage(), QString());
        QVERIFY(!screen->askButton()->isEnabled());
    }

    void keysAreReadAgainWhenShown()
    {
        defaults::setString(QStringLiteral("selectedTextModel"), kOpenAIModel);
        m_keychain->set(QStringLiteral("openAIKey"), QString());
        AskMeAnythingView screen;
        QCOMPARE(screen.apiManager()->openAIKey, QString());
        m_keychain->set(QStringLiteral("openAIKey"), QStringLiteral("sk-saved-later"));
        defaults::setString(QStringLiteral("selectedTextModel"), kFreeModel);
        screen.show();
        QCOMPARE(screen.apiManager()->openAIKey, QStringLiteral("sk-saved-later"));
        QCOMPARE(screen.apiManager()->selectedTextModel(), kFreeModel);
        QVERIFY(screen.apiManager()->llmChat);
    }

    // The screen goes away while its reply streams in or before a whole reply arrives: what
    // arrives afterwards is dropped without effect.
    void switchingAwayDuringARequest_data()
    {
        QTest::addColumn<QString>("model");
        QTest::newRow("stream") << kOpenAIModel;
        QTest::newRow("whole reply") << kClaudeModel;
    }

    void switchingAwayDuringARequest()
    {
        QFETCH(QString, model);
        m_server->on("POST", kOpenAIPath, slowStream(kPieces, 60));
        m_server->on("POST", kAnthropicPath, [](const FakeProviderServer::Request &) {
            Reply reply = Reply::json(claudeReply(QStringLiteral("late")));
            reply.pieces.first().delayMs = 150;
            return reply;
        });
        auto screen = openScreen(model, QStringLiteral("sk-o"), QStringLiteral("sk-ant"));
        screen->setNewMessage(QStringLiteral("Go"));
        screen->send();
        QVERIFY(m_server->waitForRequests(1));
        if (model == kOpenAIModel)
            QTRY_VERIFY(lastEntry(*screen).content.startsWith(QStringLiteral("Hello")));
        // Work already queued for the screen is dropped with it too.
        screen->onStreamChunk(QStringLiteral(" queued"));
        screen->handleResponse(TextResult::success(QStringLiteral("queued")));
        screen.reset();
        QTest::qWait(400);

        // A new screen starts empty and works.
        const auto next = openScreen(model, QStringLiteral("sk-o"), QStringLiteral("sk-ant"));
        QVERIFY(next->messages().isEmpty());
        next->setNewMessage(QStringLiteral("Again"));
        next->send();
        waitUntilIdle(*next);
        QVERIFY(!lastEntry(*next).content.isEmpty());
    }
};

QTEST_MAIN(AskMeAnythingTest)
#include "tst_askmeanything.moc"

/*
 * Tests the two instruction chat screens, CodeDebuggerView and SampleDataGeneratorView, mostly
 * through their shared InstructionChatView interface, and runs many tests once per screen via the
 * Kind data column. The ChatTestCase base supplies m_server (a fake provider server) and
 * m_keychain, and openScreen selects a model and keys before building and showing a screen. The
 * default reply is kPieces, which joins to "Fixed `code`!" and renders as "Fixed code!". The tests
 * cover routing, the chip tables, the outgoing prompt (chip instruction, a blank line, then the
 * redacted input), streamed versus whole replies, error reporting, copy-mark timing, replies that
 * arrive after the screen is gone, keyboard-only use, the focus ring and the accessible naming of
 * every tab stop.
 */
#include "app/screens.h"
#include "conversations/codedebuggerview.h"
#include "conversations/instructionchatrow.h"
#include "conversations/sampledatageneratorview.h"
#include "conversations/transcriptcolumn.h"
#include "gateway/apimanager.h"
#include "markdown/markdownview.h"
#include "platform/serviceconfig.h"
#include "platform/theme.h"
#include "shell/screenfactory.h"
#include "support/chatfixtures.h"
#include "support/chattestcase.h"
#include "support/fakeproviderserver.h"
#include "support/tabwalk.h"

#include <QAccessible>
#include <QClipboard>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QtTest>

#include <memory>

using namespace chatfixtures;
using Reply = FakeProviderServer::Reply;

namespace {

// Selects which concrete screen makeScreen builds. It is declared as a metatype below so it can
// serve as a QTest data column.
enum class Kind
{
    debugger,
    generator
};

// Returns a new, unowned screen; openScreen immediately wraps it in a unique_ptr.
InstructionChatView *makeScreen(Kind kind)
{
    if (kind == Kind::debugger)
        return new CodeDebuggerView;
    return new SampleDataGeneratorView;
}

// The three pieces join to "Fixed `code`!". Markdown turns the backticked word into code, so the
// rendered plain text reads "Fixed code!", as checked in chipInstructionGoesOutRedacted and
// everyTabStopIsNamed.
const QStringList kPieces{QStringLiteral("Fixed"), QStringLiteral(" `code`"), QStringLiteral("!")};

} // namespace

Q_DECLARE_METATYPE(Kind)

class InstructionChatTest final : public ChatTestCase
{
    Q_OBJECT

public:
    InstructionChatTest() : ChatTestCase(kPieces) {}

private:
    // Uses OpenAI key "sk-o" and the given Claude key, which is empty by default. The "empty
    // Claude key" failure row relies on that default. The screen is then shown at 800×700.
    std::unique_ptr<InstructionChatView> openScreen(Kind kind, const QString &model,
                                                    const QString &claudeKey = {})
    {
        useModel(model, QStringLiteral("sk-o"), claudeKey);
        return shown(std::unique_ptr<InstructionChatView>(makeScreen(kind)), {800, 700});
    }

    // The 10 s ceiling covers the slowest served reply plus the failure paths, which finish only
    // after a turn of the event loop.
    static void waitUntilIdle(const InstructionChatView &screen)
    {
        QTRY_VERIFY_WITH_TIMEOUT(!screen.isProcessing(), 10000);
    }

    // Shared data rows, so a test taking them runs once for each screen kind.
    static void addKinds()
    {
        QTest::addColumn<Kind>("kind");
        QTest::newRow("code debugger") << Kind::debugger;
        QTest::newRow("sample data") << Kind::generator;
    }

private slots:
    // The screen factory must be registered before screens::make can build either kind.
    void routingOpensTheScreens()
    {
        registerScreens();
        const std::unique_ptr<QWidget> debugger(
            screens::make(ScreenKind::CodeDebugger, {}, nullptr));
        QVERIFY(qobject_cast<CodeDebuggerView *>(debugger.get()));
        const std::unique_ptr<QWidget> generator(
            screens::make(ScreenKind::SampleDataGenerator, {}, nullptr));
        QVERIFY(qobject_cast<SampleDataGeneratorView *>(generator.get()));
    }

    // Chips in the table's order, each once, labelled with the raw value or the format name.
    void newScreens()
    {
        // The chips follow the order of the suggestion table. The lookup from label to key is
        // case-sensitive, which is why "logic error" finds nothing.
        CodeDebuggerView debugger;
        const QList<DebuggerSuggestionKey> keys{
            DebuggerSuggestionKey::syntaxError, DebuggerSuggestionKey::logicError,
            DebuggerSuggestionKey::runtimeError, DebuggerSuggestionKey::performanceIssue,
            DebuggerSuggestionKey::securityVulnerability};
        QCOMPARE(debugger.debuggerSuggestions(), keys);
        QStringList labels;
        for (QPushButton *chip : debugger.chips())
            labels.append(chip->text());
        QCOMPARE(labels, (QStringList{"Syntax Error", "Logic Error", "Runtime Error",
                                      "Performance Issue", "Security Vulnerability"}));
        QCOMPARE(debuggerSuggestionKey(QStringLiteral("Logic Error")),
                 std::optional(DebuggerSuggestionKey::logicError));
        QVERIFY(!debuggerSuggestionKey(QStringLiteral("logic error")));
        QCOMPARE(debugger.sendButtonText(), QStringLiteral("Send"));

        // A fresh generator holds no messages, error, selection or copy mark. Its send button
        // starts disabled because the input is empty.
        SampleDataGeneratorView generator;
        const QStringList formats{"JSON", "CSV", "SQL", "XML", "YAML", "HTML", "Markdown"};
        QCOMPARE(generator.generatorSuggestions(), formats);
        labels.clear();
        for (QPushButton *chip : generator.chips())
            labels.append(chip->text());
        QCOMPARE(labels, formats);
        QVERIFY(generator.generatorMessages().isEmpty());
        QVERIFY(generator.generatorInput().isEmpty());
        QVERIFY(!generator.isGeneratorProcessing());
        QVERIFY(!generator.selectedGeneratorSuggestion());
        QVERIFY(!generator.generatorErrorMessage());
        QVERIFY(!generator.isStreaming());
        QVERIFY(generator.streamedContent().isEmpty());
        QVERIFY(!generator.copiedMessageId());
        QCOMPARE(generator.sendButtonText(), QStringLiteral("Generate"));
        QVERIFY(!generator.sendButton()->isEnabled());
    }

    // Equality looks only at the id: changing content and role keeps the messages equal. A message
    // made separately with the same text gets a new id, so it differs.
    void messagesCompareById()
    {
        const DebuggerMessage a = DebuggerMessage::make(DebuggerMessageRole::user, "a");
        DebuggerMessage sameId = a;
        sameId.content = QStringLiteral("b");
        sameId.role = DebuggerMessageRole::assistant;
        QVERIFY(a == sameId);
        QVERIFY(!(a == GeneratorMessage::make(GeneratorMessageRole::user, "a")));
        // Upper-case UUID text, 36 characters.
        QCOMPARE(a.id.size(), 36);
        QCOMPARE(a.id, a.id.toUpper());
        QVERIFY(!QUuid::fromString(a.id).isNull());
    }

    // Input made only of spaces, a newline and a tab counts as blank. Any visible character
    // enables sending, even with surrounding spaces.
    void blankInputCannotBeSent()
    {
        const auto screen = openScreen(Kind::debugger, kOpenAIModel);
        screen->setInput(QStringLiteral("  \n\t "));
        QVERIFY(!screen->sendButton()->isEnabled());
        screen->setInput(QStringLiteral(" x "));
        QVERIFY(screen->sendButton()->isEnabled());
    }

    // Text placed by assistive technology counts as typed.
    void accessibleTextIsTaken()
    {
        const auto screen = openScreen(Kind::generator, kOpenAIModel);
        QAccessibleInterface *editor = QAccessible::queryAccessibleInterface(screen->editor());
        QVERIFY(editor);
        editor->setText(QAccessible::Value, QStringLiteral("ten rows"));
        QCOMPARE(screen->input(), QStringLiteral("ten rows"));
        QVERIFY(screen->sendButton()->isEnabled());
    }

    // A chip's instruction, two line feeds and the input as typed go out redacted; the transcript
    // shows the input alone, unredacted; the reply streams into the bubble and then becomes an
    // entry.
    void chipInstructionGoesOutRedacted_data() { addKinds(); }

    // Runs for each kind. Index 1 of the chips is "Logic Error" for the debugger and "CSV" for the
    // generator, following the tables checked in newScreens.
    void chipInstructionGoesOutRedacted()
    {
        QFETCH(Kind, kind);
        // The stream is slowed so the in-flight state (streaming row, indicator, disabled button)
        // can be checked before the reply finishes.
        m_server->on("POST", kOpenAIPath, slowStream(kPieces, 120));
        const auto screen = openScreen(kind, kOpenAIModel);
        const QString label =
            kind == Kind::debugger ? QStringLiteral("Logic Error") : QStringLiteral("CSV");
        const QString instruction =
            kind == Kind::debugger
                ? QStringLiteral("There seems to be a logic error in my program. Can you assist "
                                 "in finding the issue?")
                : QStringLiteral("Create sample data in CSV format with the following "
                                 "information:");
        // The leading spaces, the address and the trailing newline show what is kept. The
        // transcript keeps the text exactly; the prompt keeps the spacing but replaces the address
        // with [EMAIL_ADDRESS].
        const QString input = QStringLiteral("  mail ann@example.com\nsecond line \n");
        screen->chips().at(1)->click();
        QCOMPARE(screen->selectedSuggestion(), std::optional(label));
        screen->setInput(input);
        screen->sendButton()->click();

        // Straight after the click only the user entry exists. The assistant entry is appended
        // when the stream ends, which is checked below.
        QCOMPARE(screen->messages().size(), 1);
        QCOMPARE(screen->messages().first().role, InstructionChatRole::user);
        QCOMPARE(screen->messages().first().content, input);
        QVERIFY(screen->input().isEmpty());
        QVERIFY(!screen->selectedSuggestion());
        QVERIFY(screen->isProcessing());
        QVERIFY(screen->isStreaming());
        QCOMPARE(screen->sendButtonText(), QStringLiteral("Streaming..."));
        QVERIFY(!screen->sendButton()->isEnabled());
        QVERIFY(screen->streamingRow()->isVisible());
        const QString indicator = kind == Kind::debugger ? QStringLiteral("streaming...")
                                                         : QStringLiteral("Generating...");
        QVERIFY(screen->streamingIndicator()->findChild<QLabel *>());
        QCOMPARE(screen->streamingIndicator()->findChild<QLabel *>()->text(), indicator);
        // The editor stays usable while the reply comes.
        QVERIFY(screen->editor()->isEnabled());

        QTRY_VERIFY(screen->streamedContent().startsWith(QStringLiteral("Fixed")));
        // Partial text lives only in streamedContent while streaming; the transcript gains nothing
        // until the end.
        QCOMPARE(screen->messages().size(), 1);
        waitUntilIdle(*screen);
        QVERIFY(!screen->isStreaming());
        QVERIFY(!screen->streamingRow()->isVisible());
        QCOMPARE(screen->messages().size(), 2);
        QCOMPARE(screen->messages().last().role, InstructionChatRole::assistant);
        QCOMPARE(screen->messages().last().content, kPieces.join(QString()));
        // Once the reply becomes an entry, the streamed buffer is emptied and the button label
        // goes back to the kind's own word.
        QVERIFY(screen->streamedContent().isEmpty());
        QCOMPARE(screen->sendButtonText(),
                 kind == Kind::debugger ? QStringLiteral("Send") : QStringLiteral("Generate"));
        // Both roles are rendered as Markdown.
        MarkdownView *reply = screen->rows().last()->markdownView();
        // The view is settled before its document is read, so the rendered text is final.
        reply->settle();
        QCOMPARE(reply->document()->toPlainText(), QStringLiteral("Fixed code!"));
        QVERIFY(screen->rows().first()->markdownView());

        const auto requests = m_server->requestsTo(kOpenAIPath);
        QCOMPARE(requests.size(), 1);
        // The expected prompt is built as instruction + "\n\n" + the typed input with only the
        // address redacted.
        QCOMPARE(promptOf(requests.first()),
                 instruction + QStringLiteral("\n\n  mail [EMAIL_ADDRESS]\nsecond line \n"));
    }

    void withoutChipThePromptIsTheInput()
    {
        // A free model is routed to the OpenRouter path rather than the OpenAI one. With no chip
        // selected, the prompt is the input unchanged, spaces included.
        const auto screen = openScreen(Kind::generator, kFreeModel);
        screen->setInput(QStringLiteral(" three users "));
        screen->sendMessage();
        waitUntilIdle(*screen);
        const auto requests = m_server->requestsTo(kOpenRouterPath);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(promptOf(requests.first()), QStringLiteral(" three users "));
        QCOMPARE(screen->messages().last().content, kPieces.join(QString()));
    }

    void wholeReply_data() { addKinds(); }

    void wholeReply()
    {
        QFETCH(Kind, kind);
        // The whole JSON reply is held back 100 ms so the processing state of the non-streaming
        // path can be seen.
        m_server->on("POST", kAnthropicPath, [](const FakeProviderServer::Request &) {
            Reply reply = Reply::json(claudeReply(QStringLiteral("**Whole** reply")));
            reply.pieces.first().delayMs = 100;
            return reply;
        });
        const auto screen = openScreen(kind, kClaudeModel, QStringLiteral("sk-ant"));
        // The first chip's instruction ends in "?" for the debugger and ":" for the generator,
        // hence the two accepted endings below.
        screen->selectSuggestion(screen->suggestionLabels().first());
        screen->setInput(QStringLiteral("help"));
        screen->sendMessage();
        QVERIFY(screen->isProcessing());
        QVERIFY(!screen->isStreaming());
        QVERIFY(!screen->streamingRow()->isVisible());
        // The busy label differs between kinds when not streaming: "Processing..." for the
        // debugger, "Generating..." for the generator.
        QCOMPARE(screen->sendButtonText(), kind == Kind::debugger
                                               ? QStringLiteral("Processing...")
                                               : QStringLiteral("Generating..."));
        waitUntilIdle(*screen);
        QCOMPARE(screen->messages().size(), 2);
        QCOMPARE(screen->messages().last().content, QStringLiteral("**Whole** reply"));
        QVERIFY(!screen->errorMessage());
        const auto requests = m_server->requestsTo(kAnthropicPath);
        QCOMPARE(requests.size(), 1);
        QVERIFY(promptOf(requests.first()).endsWith(QStringLiteral(":\n\nhelp")) ||
                promptOf(requests.first()).endsWith(QStringLiteral("?\n\nhelp")));
    }

    // No check before sending: request failures come back as "Error: " and the description,
    // and add nothing to the transcript.
    void failures_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("dropClient");
        QTest::addColumn<QString>("shown");
        // The Claude model with openScreen's empty default Claude key yields the missing-key
        // error.
        QTest::newRow("empty Claude key")
            << Kind::debugger << kClaudeModel << false
            << QStringLiteral("Error: API key is missing. Please add it in Settings.");
        // Dropping the streaming client makes an OpenAI model report as unsupported.
        QTest::newRow("no streaming client")
            << Kind::generator << kOpenAIModel << true
            << QStringLiteral("Error: Unsupported model selected. Please choose a valid model "
                              "in Settings.");
    }

    void failures()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, model);
        QFETCH(bool, dropClient);
        QFETCH(QString, shown);
        const auto screen = openScreen(kind, model);
        // The screen's own APIManager loses its chat client after the screen is built, just before
        // sending.
        if (dropClient)
            screen->apiManager()->llmChat.reset();
        screen->setInput(QStringLiteral("hello"));
        screen->sendMessage();
        // Reported at once, handled after the send.
        QVERIFY(screen->isProcessing());
        waitUntilIdle(*screen);
        QVERIFY(!screen->isStreaming());
        QCOMPARE(screen->errorMessage(), std::optional(shown));
        QCOMPARE(screen->errorLabel()->text(), shown);
        QVERIFY(screen->errorLabel()->isVisible());
        // The user entry stays, no assistant entry is added, and in both rows no request reaches
        // the server.
        QCOMPARE(screen->messages().size(), 1);
        QVERIFY(m_server->requests().isEmpty());

        // The next send clears the error line before its reply comes.
        m_keychain->set(QStringLiteral("claudeKey"), QStringLiteral("sk-ant"));
        screen->hide();
        screen->show();
        screen->setInput(QStringLiteral("again"));
        screen->sendMessage();
        QVERIFY(!screen->errorMessage());
        QVERIFY(!screen->errorLabel()->isVisible());
        waitUntilIdle(*screen);
    }

    // A stream that breaks off: the bubble and its partial text go, the error line tells why.
    void failedStreamDropsThePartialBubble()
    {
        // The stream delivers a role and "Partial " and then ends without completing, which the
        // screen must treat as a failure.
        m_server->on("POST", kOpenAIPath,
                     chunkedStream({roleEvent(), contentEvent(QStringLiteral("Partial "))}, false));
        const auto screen = openScreen(Kind::debugger, kOpenAIModel);
        screen->setInput(QStringLiteral("why"));
        screen->sendMessage();
        waitUntilIdle(*screen);
        QVERIFY(!screen->isStreaming());
        QVERIFY(!screen->streamingRow()->isVisible());
        QCOMPARE(screen->messages().size(), 1);
        QVERIFY(screen->errorMessage());
        QVERIFY(screen->errorMessage()->startsWith(QStringLiteral("Error: ")));
        // The message must be longer than the 7 characters of "Error: ", so a description follows
        // the prefix.
        QVERIFY(screen->errorMessage()->size() > 7);

        // The next stream starts from nothing.
        serveChat(*m_server, kPieces);
        screen->setInput(QStringLiteral("again"));
        screen->sendMessage();
        // Straight after the new send, both the buffer and the live bubble are empty, so no text
        // is left over from the broken stream.
        QVERIFY(screen->streamedContent().isEmpty());
        QVERIFY(screen->streamingRow()->message().content.isEmpty());
        waitUntilIdle(*screen);
        QCOMPARE(screen->messages().last().content, kPieces.join(QString()));
    }

    // Copy A, then B within the delay: B shows the mark; A's reset leaves it, B's clears it.
    void twoCopiesInARow()
    {
        const auto screen = openScreen(Kind::generator, kOpenAIModel);
        screen->setInput(QStringLiteral("rows **bold**"));
        screen->sendMessage();
        waitUntilIdle(*screen);
        InstructionChatRow *a = screen->rows().at(0);
        InstructionChatRow *b = screen->rows().at(1);

        // A is copied at about 0 ms and B at about 1000 ms. At 2300 ms the mark is still B, and it
        // clears no sooner than 3000 ms. So A's pending reset did not clear B's mark, and B's own
        // delay ran from B's click.
        QElapsedTimer clock;
        clock.start();
        a->copyButton()->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("rows **bold**"));
        QCOMPARE(screen->copiedMessageId(), std::optional(a->message().id));
        QVERIFY(a->isCopied());
        QTest::qWait(1000);
        b->copyButton()->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), kPieces.join(QString()));
        QCOMPARE(screen->copiedMessageId(), std::optional(b->message().id));
        QVERIFY(!a->isCopied());
        QVERIFY(b->isCopied());
        QTest::qWait(int(2300 - clock.elapsed()));
        QCOMPARE(screen->copiedMessageId(), std::optional(b->message().id));
        QTRY_VERIFY_WITH_TIMEOUT(!screen->copiedMessageId(), 2000);
        QVERIFY(clock.elapsed() >= 3000);
        QVERIFY(!b->isCopied());
    }

    void copyingTheBubbleCopiesWhatArrived()
    {
        // The stream stays open after "So far", keeping the bubble live. Copying it copies the
        // partial text under the fixed id "streaming".
        m_server->on("POST", kOpenAIPath, stalledStream({roleEvent(), contentEvent("So far")}));
        const auto screen = openScreen(Kind::debugger, kOpenAIModel);
        screen->setInput(QStringLiteral("go"));
        screen->sendMessage();
        QTRY_COMPARE(screen->streamedContent(), QStringLiteral("So far"));
        screen->streamingRow()->copyButton()->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("So far"));
        QCOMPARE(screen->copiedMessageId(), std::optional<QString>("streaming"));
    }

    // The screen is discarded while its reply is on the way: what comes later is dropped.
    void lateRepliesAreDropped_data()
    {
        QTest::addColumn<QString>("model");
        QTest::newRow("stream") << kOpenAIModel;
        QTest::newRow("whole reply") << kClaudeModel;
    }

    void lateRepliesAreDropped()
    {
        QFETCH(QString, model);
        // Both routes are served so either data row gets its reply, and each is delayed so the
        // reply is still on its way when the screen goes.
        m_server->on("POST", kOpenAIPath, slowStream(kPieces, 80));
        m_server->on("POST", kAnthropicPath, [](const FakeProviderServer::Request &) {
            Reply reply = Reply::json(claudeReply(QStringLiteral("late")));
            reply.pieces.first().delayMs = 150;
            return reply;
        });
        auto screen = openScreen(Kind::debugger, model, QStringLiteral("sk-ant"));
        screen->setInput(QStringLiteral("Go"));
        screen->sendMessage();
        QVERIFY(m_server->waitForRequests(1));
        // The copy also leaves a pending reset behind. That reset and the late reply both come due
        // during the 2500 ms wait, after the screen is destroyed.
        screen->copyMessage(screen->messages().first());
        screen.reset();
        QTest::qWait(2500);

        // A fresh screen starts with an empty transcript, and a full exchange on it still
        // completes with two entries.
        const auto next = openScreen(Kind::debugger, model, QStringLiteral("sk-ant"));
        QVERIFY(next->messages().isEmpty());
        next->setInput(QStringLiteral("Again"));
        next->sendMessage();
        waitUntilIdle(*next);
        QCOMPARE(next->messages().size(), 2);
    }

    // Typing, Tab to the button, Space or Return: the message goes, and typing goes on in the
    // editor.
    void keyboardAlone_data()
    {
        QTest::addColumn<int>("pressKey");
        QTest::newRow("space") << int(Qt::Key_Space);
        QTest::newRow("return") << int(Qt::Key_Return);
    }

    void keyboardAlone()
    {
        QFETCH(int, pressKey);
        const auto screen = openScreen(Kind::debugger, kOpenAIModel);
        QVERIFY(focusForTyping(screen->editor()));
        QTest::keyClicks(screen->editor(), QStringLiteral("line one"));
        // Return in the editor inserts a newline instead of sending, as the combined input "line
        // one\ntwo" below confirms.
        QTest::keyClick(screen->editor(), Qt::Key_Return);
        QTest::keyClicks(screen->editor(), QStringLiteral("two"));
        QCOMPARE(screen->input(), QStringLiteral("line one\ntwo"));
        // Tab moves focus to the send button and adds no tab character to the input.
        QTest::keyClick(screen->editor(), Qt::Key_Tab);
        QVERIFY(screen->sendButton()->hasFocus());
        QVERIFY(!screen->input().contains(QLatin1Char('\t')));
        QTest::keyClick(screen->sendButton(), Qt::Key(pressKey));
        QCOMPARE(screen->messages().size(), 1);
        QCOMPARE(screen->messages().first().content, QStringLiteral("line one\ntwo"));
        // After sending, focus goes back to the editor so typing can continue.
        QVERIFY(screen->editor()->hasFocus());
        waitUntilIdle(*screen);
        // The same key on a copy button copies.
        QPushButton *copy = screen->rows().last()->copyButton();
        copy->setFocus();
        QTest::keyClick(copy, Qt::Key(pressKey));
        QCOMPARE(screen->copiedMessageId(), std::optional(screen->messages().last().id));
    }

    // Come to by the keyboard, the transcript (whose keys scroll it) shows a ring; come to by a
    // click, it does not.
    void transcriptShowsTheKeyboardIsThere()
    {
        const auto screen = openScreen(Kind::debugger, kOpenAIModel);
        // The cast relies on the transcript being a TranscriptColumn, which is needed for
        // showsFocusRing.
        auto *column = static_cast<TranscriptColumn *>(screen->transcript());
        // Grabs the column and treats a pixel as ring if the summed per-channel difference from
        // the theme's blue is under 60.
        const auto ringAt = [column](QPoint at) {
            const QColor seen = column->grab().toImage().pixelColor(at);
            const QColor ring = theme::tint(theme::Tint::blue);
            return qAbs(seen.red() - ring.red()) + qAbs(seen.green() - ring.green()) +
                       qAbs(seen.blue() - ring.blue()) <
                   60;
        };
        // The middle of the left edge, and the middle of the top edge at the second check, are
        // where a ring would be drawn.
        const QPoint edge(1, column->height() / 2);
        QVERIFY(focusForTyping(screen->chips().first()));
        QVERIFY(!ringAt(edge));
        // Shift+Backtab from the first chip moves focus back to the transcript, and arriving by
        // keyboard shows the ring.
        QTest::keyClick(screen->chips().first(), Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY(column->hasFocus());
        QVERIFY(column->showsFocusRing());
        QVERIFY(ringAt(edge));
        QVERIFY(ringAt(QPoint(column->width() / 2, 1)));

        // Leaving by Tab hides the ring. Focus regained by a mouse click, checked next, keeps it
        // hidden.
        QTest::keyClick(column, Qt::Key_Tab);
        QVERIFY(!column->showsFocusRing());
        QVERIFY(!ringAt(edge));
        QTest::mouseClick(column->viewport(), Qt::LeftButton, {},
                          column->viewport()->rect().center());
        QVERIFY(column->hasFocus());
        QVERIFY(!column->showsFocusRing());
    }

    // Tab from the send button goes round every stop of the screen, and each is announced with a
    // name and a role that says what it is; a message's text reads as read-only text, named by
    // who wrote it.
    void everyTabStopIsNamed_data() { addKinds(); }

    void everyTabStopIsNamed()
    {
        QFETCH(Kind, kind);
        const auto screen = openScreen(kind, kOpenAIModel);
        screen->setInput(QStringLiteral("help"));
        screen->sendMessage();
        waitUntilIdle(*screen);
        // A row put in a shown layout shows on the next turn of the event loop, before any key
        // can reach it.
        QTRY_VERIFY(screen->rows().last()->isVisible());
        // Markdown views are settled first so the walk sees their final content.
        for (InstructionChatRow *row : screen->rows())
            row->markdownView()->settle();
        screen->setInput(QStringLiteral("more"));
        QVERIFY(focusForTyping(screen->sendButton()));

        const QList<QWidget *> stops = tabwalk::tabStops();
        const QStringList silent = tabwalk::silentStops(stops);
        QVERIFY2(silent.isEmpty(), qPrintable(silent.join(QLatin1Char('\n'))));
        // In the order shown: the transcript, its messages oldest first (text, then copy), the
        // chips, the editor.
        QList<QWidget *> inOrder{screen->transcript()};
        for (InstructionChatRow *row : screen->rows()) {
            for (QWidget *stop : stops) {
                if (row->markdownView()->isAncestorOf(stop))
                    inOrder.append(stop);
            }
            inOrder.append(row->copyButton());
        }
        inOrder << screen->chips().first() << screen->editor();
        QList<qsizetype> positions;
        for (QWidget *stop : inOrder)
            positions.append(stops.indexOf(stop));
        QVERIFY2(positions.size() == 7, qPrintable(tabwalk::describe(stops)));
        // An index of -1 means a widget is not a tab stop; sorted indices mean the walk meets them
        // in the listed order.
        QVERIFY2(!positions.contains(-1) && std::is_sorted(positions.begin(), positions.end()),
                 qPrintable(tabwalk::describe(stops)));
        // The user's message is expected to be named "You" and the reply "AI", each with its
        // rendered text.
        const QString problems = tabwalk::messageTextProblems(
            stops, {{QStringLiteral("You"), QStringLiteral("help")},
                    {QStringLiteral("AI"), QStringLiteral("Fixed code!")}});
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    }
};

QTEST_MAIN(InstructionChatTest)
#include "tst_instructionchat.moc"

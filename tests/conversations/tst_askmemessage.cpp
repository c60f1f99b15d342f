/*
 * Qt Test suite for chat transcript entries (AskMeMessage), the row widget that shows one
 * (AskMeMessageView), its PDF-chat and instruction-chat relatives, and the Markdown stripping used
 * when copying. Each test builds an entry with AskMeMessage::make, wraps it in a row, often shows
 * it, and then inspects the row's children: the Markdown view or plain text view, the copy button
 * and the context menu. Several tests read the shared system clipboard, so a test compares it only
 * right after it has written to it itself. Slots ending in _data supply rows for the slot of the
 * same name, and initTestCase runs before every other slot.
 */
#include "conversations/askmemessage.h"
#include "conversations/askmemessageview.h"
#include "conversations/chatpdfmessageview.h"
#include "conversations/instructionchatrow.h"
#include "markdown/markdownstrip.h"
#include "markdown/markdownview.h"
#include "platform/theme.h"
#include "support/tabwalk.h"
#include "support/testenv.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMenu>
#include <QPushButton>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QtMath>
#include <QtTest>

// Registers AskMeRole with the meta-type system so it can be a QTest column (addColumn<AskMeRole>)
// and be read back with QFETCH in keyboardStopsAreNamed.
Q_DECLARE_METATYPE(AskMeRole)

// The transcript entry, its row, and the Markdown stripping of the context-menu copy.
class AskMeMessageTest final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { testenv::init(); }

    // Equality covers content, role and id; copies keep the id, while each make call gives a new
    // one, so two entries with the same role and text still differ.
    void entriesCompareByAllThreeFields()
    {
        const AskMeMessage entry = AskMeMessage::make(AskMeRole::assistant, QStringLiteral("Hi"));
        AskMeMessage grown = entry;
        grown.content += QStringLiteral(" there");
        QVERIFY(entry == entry);
        QVERIFY(!(entry == grown));
        AskMeMessage otherRole = entry;
        otherRole.role = AskMeRole::user;
        QVERIFY(!(entry == otherRole));
        const AskMeMessage twin = AskMeMessage::make(AskMeRole::assistant, QStringLiteral("Hi"));
        // The id must be non-null, so the inequality below comes from two distinct ids and not
        // from comparing two empty ones.
        QVERIFY(!twin.id.isNull());
        QVERIFY(!(entry == twin));
    }

    // The expected outputs show that only the first line's heading, quotation, bullet or number
    // marker is removed, while later lines keep theirs; underscores inside a word are dropped, and
    // those in a link address vanish with the address.
    void stripsMarkdown_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("plain");
        QTest::newRow("first heading only") << "## Overview\n## Details\nText"
                                            << "Overview\n## Details\nText";
        QTest::newRow("bold and italic") << "**bold** and _italic_ and ***both***"
                                         << "bold and italic and both";
        QTest::newRow("underscores inside a word") << "call my_long_name now"
                                                   << "call mylongname now";
        QTest::newRow("link keeps its label") << "see [the docs](https://example.com/a) here"
                                              << "see the docs here";
        // The fence lines and everything between them disappear, which leaves an empty line
        // between "then:" and "Done"; inline code keeps its word and loses only the backticks.
        QTest::newRow("fenced code goes whole, inline code stays")
            << "Run `make` then:\n```sh\nmake install\n```\nDone"
            << "Run make then:\n\nDone";
        QTest::newRow("first quotation marker") << "> quoted\n> again"
                                                << "quoted\n> again";
        QTest::newRow("rule at the start") << "---\nafter"
                                           << "after";
        QTest::newRow("first bullet only") << "- one\n- two"
                                           << "one\n- two";
        QTest::newRow("first number only") << "1. one\n2. two"
                                           << "one\n2. two";
        // Blank lines at both ends and the spaces around "text" are trimmed away.
        QTest::newRow("leading and trailing blank lines") << "\n\n  text  \n\n"
                                                          << "text";
        QTest::newRow("nothing to strip") << "plain words"
                                          << "plain words";
        QTest::newRow("underscores in a link address") << "[label](https://x.test/a_b_c)"
                                                       << "label";
        QTest::newRow("empty") << ""
                               << "";
    }

    // The free function and the view's static plainText must agree on every row, so the
    // context-menu copy and stripMarkdown cannot drift apart.
    void stripsMarkdown()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, plain);
        QCOMPARE(stripMarkdown(markdown), plain);
        QCOMPARE(AskMeMessageView::plainText(markdown), plain);
    }

    // Replies render Markdown in a MarkdownView and have no text view; questions show their raw
    // text in a read-only QTextEdit that can still be selected with the mouse. The document is
    // read only after settle() is called.
    void rowsShowTheirRole()
    {
        AskMeMessageView reply(AskMeMessage::make(AskMeRole::assistant, QStringLiteral("**Hi**")));
        QVERIFY(reply.markdownView());
        QVERIFY(!reply.textView());
        reply.markdownView()->settle();
        QCOMPARE(reply.markdownView()->document()->toPlainText(), QStringLiteral("Hi"));

        AskMeMessageView question(AskMeMessage::make(AskMeRole::user, QStringLiteral("**Hi**")));
        QVERIFY(!question.markdownView());
        QCOMPARE(question.textView()->toPlainText(), QStringLiteral("**Hi**"));
        QVERIFY(question.textView()->isReadOnly());
        QVERIFY(question.textView()->textInteractionFlags() & Qt::TextSelectableByMouse);
    }

    // The user's text wraps within the row: a short message keeps a short bubble, and a word
    // longer than the row breaks instead of widening the transcript.
    void userTextWrapsWithinTheRow_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("wraps");
        QTest::newRow("short") << "Hi there" << false;
        // 60 repetitions make 660 characters, far more than one line of a 400 px row.
        QTest::newRow("long sentence") << QString("many words ").repeated(60) << true;
        // The 400 letters form one word with no break point, so the view has to break it inside
        // the word.
        QTest::newRow("long word") << "See https://example.test/" + QString(400, 'a') << true;
    }

    // The holder is 400 px wide and the stretch keeps the row at the top. The test checks that the
    // holder's minimum width stays within 400, then waits until the view is tall enough for its
    // whole document. Two line heights separate wrapped text from a single line, and unwrapped
    // text must also stay narrower than half the holder.
    void userTextWrapsWithinTheRow()
    {
        QFETCH(QString, text);
        QFETCH(bool, wraps);
        QWidget holder;
        auto *layout = new QVBoxLayout(&holder);
        auto *row = new AskMeMessageView(AskMeMessage::make(AskMeRole::user, text), &holder);
        layout->addWidget(row);
        layout->addStretch(1);
        holder.resize(400, 800);
        holder.show();
        QVERIFY(QTest::qWaitForWindowExposed(&holder));
        QVERIFY(holder.minimumSizeHint().width() <= 400);

        QTextEdit *view = row->textView();
        const int lineHeight = view->fontMetrics().lineSpacing();
        // QTRY retries while the event loop runs, because the view's height can lag behind the
        // document's layout.
        QTRY_VERIFY(view->height() >= qCeil(view->document()->size().height()));
        QVERIFY(view->mapTo(&holder, QPoint(view->width(), 0)).x() <= holder.width());
        if (wraps) {
            QVERIFY(view->height() > 2 * lineHeight);
        } else {
            QVERIFY(view->height() < 2 * lineHeight);
            QVERIFY(view->width() < 200);
        }
    }

    // The button copies the reply as written; the context menu copies it stripped.
    void copiesWithAndWithoutMarks()
    {
        const QString reply = QStringLiteral("# Title\n**bold** text");
        AskMeMessageView row(AskMeMessage::make(AskMeRole::assistant, reply));
        // The label starts as "Copy"; a click puts the unstripped Markdown on the clipboard and
        // switches the label to "Copied!".
        QCOMPARE(row.copyButton()->text(), QStringLiteral("Copy"));
        row.copyButton()->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), reply);
        QVERIFY(row.isCopied());
        QCOMPARE(row.copyButton()->text(), QStringLiteral("Copied!"));

        // "# Title\n**bold** text" becomes "Title\nbold text" here, while the copied state set by
        // the button click stays on.
        row.copyFromContextMenu();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Title\nbold text"));
        QVERIFY(row.isCopied()); // the menu leaves the label alone

        // The row's menu has one command, "Copy", wherever it is asked for, the reply included.
        row.resize(400, 200);
        row.show();
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(60, 20),
                                row.mapToGlobal(QPoint(60, 20)));
        // The event goes to whatever child is under the point, so the menu is checked as it
        // appears over the reply's own content; findChild on the row then requires the menu to be
        // created as one of the row's descendants.
        QWidget *target = row.childAt(60, 20);
        QVERIFY(target);
        QApplication::sendEvent(target, &event);
        QMenu *menu = row.findChild<QMenu *>();
        QVERIFY(menu);
        QCOMPARE(menu->actions().size(), 1);
        QCOMPARE(menu->actions().first()->text(), QStringLiteral("Copy"));
        // Clearing first matters because the clipboard already holds the same stripped text from
        // copyFromContextMenu, so the comparison below proves that the action itself copied it.
        QGuiApplication::clipboard()->clear();
        menu->actions().first()->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Title\nbold text"));
        menu->close();

        // The user's rows offer it too, over their text.
        AskMeMessageView question(AskMeMessage::make(AskMeRole::user, QStringLiteral("*Why?*")));
        question.resize(400, 200);
        question.show();
        // A QTextEdit receives mouse and context-menu events on its viewport, so the event is sent
        // there and not to the edit.
        QWidget *text = question.textView()->viewport();
        const QPoint inText = text->rect().center();
        QContextMenuEvent overText(QContextMenuEvent::Mouse, inText, text->mapToGlobal(inText));
        QApplication::sendEvent(text, &overText);
        QMenu *questionMenu = question.findChild<QMenu *>();
        QVERIFY(questionMenu);
        QCOMPARE(questionMenu->actions().size(), 1);
        questionMenu->actions().first()->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Why?"));
        questionMenu->close();
    }

    // Two clicks 1.5 s apart: "Copied!" from the first until 2 s after it.
    void copiedResetsTwoSecondsAfterTheFirstClick()
    {
        AskMeMessageView row(AskMeMessage::make(AskMeRole::user, QStringLiteral("text")));
        QElapsedTimer clock;
        clock.start();
        // First copy at roughly 0 ms and second at roughly 1500 ms. With the 2 s of the comment
        // above, a reset timed from the first click comes at about 2000 ms, and one timed from the
        // second would come at about 3500 ms, which is secondResetDue. The 1500 ms wait from the
        // second click covers the first case but ends before the second.
        row.copyToPasteboard();
        QTest::qWait(1500);
        row.copyToPasteboard();
        // A reset timed from this click could not come before this.
        const qint64 secondResetDue = clock.elapsed() + AskMeMessageView::kCopiedResetMs;
        QVERIFY(row.isCopied());
        QTRY_VERIFY_WITH_TIMEOUT(!row.isCopied(), 1500);
        // Both bounds must hold: the reset is no earlier than the delay after the first click, and
        // earlier than any reset timed from the second.
        QVERIFY(clock.elapsed() >= AskMeMessageView::kCopiedResetMs);
        QVERIFY(clock.elapsed() < secondResetDue);
        QCOMPARE(row.copyButton()->text(), QStringLiteral("Copy"));
    }

    // The row starts with an empty reply and is then given the same entry, same id, with new
    // content; message() must return it unchanged, and the view must show the new text rendered.
    void growingReplyUpdatesTheRow()
    {
        AskMeMessage entry = AskMeMessage::make(AskMeRole::assistant, QString());
        AskMeMessageView row(entry);
        entry.content = QStringLiteral("Hello *world*");
        row.setMessage(entry);
        QCOMPARE(row.message(), entry);
        row.markdownView()->settle();
        QCOMPARE(row.markdownView()->document()->toPlainText(), QStringLiteral("Hello world"));
    }

    // Each keyboard stop of a row (the general chat's and the PDF chat's) is announced with a
    // name; the text reads as read-only text named by who wrote it.
    void keyboardStopsAreNamed_data()
    {
        QTest::addColumn<bool>("pdfRow");
        QTest::addColumn<AskMeRole>("role");
        QTest::addColumn<QString>("who");
        QTest::newRow("reply") << false << AskMeRole::assistant << QStringLiteral("Assistant");
        QTest::newRow("question") << false << AskMeRole::user << QStringLiteral("You");
        QTest::newRow("PDF chat reply")
            << true << AskMeRole::assistant << QStringLiteral("Assistant");
        QTest::newRow("PDF chat question") << true << AskMeRole::user << QStringLiteral("You");
    }

    // Both row kinds are held through an AskMeMessageView pointer, so ChatPDFMessageView has to
    // derive from it. A stop is any visible child that accepts Tab focus, and each row must have
    // exactly two. silentStops lists the stops with no announced name, and messageTextProblems
    // checks the text against the expected author and words; any failure text is shown by
    // QVERIFY2.
    void keyboardStopsAreNamed()
    {
        QFETCH(bool, pdfRow);
        QFETCH(AskMeRole, role);
        QFETCH(QString, who);
        const AskMeMessage entry = AskMeMessage::make(role, QStringLiteral("Some words"));
        const std::unique_ptr<AskMeMessageView> row(pdfRow ? new ChatPDFMessageView(entry)
                                                           : new AskMeMessageView(entry));
        if (row->markdownView())
            row->markdownView()->settle();
        row->resize(400, 200);
        row->show();
        QList<QWidget *> stops;
        for (QWidget *child : row->findChildren<QWidget *>()) {
            if (child->isVisible() && (child->focusPolicy() & Qt::TabFocus))
                stops.append(child);
        }
        QCOMPARE(stops.size(), 2);
        const QStringList silent = tabwalk::silentStops(stops);
        QVERIFY2(silent.isEmpty(), qPrintable(silent.join(QLatin1Char('\n'))));
        const QString problems =
            tabwalk::messageTextProblems(stops, {{who, QStringLiteral("Some words")}});
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    }

    // The bubble of a message's text is outlined while the keyboard is on the text, in every
    // chat's rows; not after a click.
    void textShowsTheKeyboardIsThere_data()
    {
        // Kind selects the row: 0 and 1 are the general chat's reply and question, 2 the PDF
        // chat's reply, and 3 and 4 the instruction chat's reply and question.
        QTest::addColumn<int>("kind");
        QTest::newRow("reply") << 0;
        QTest::newRow("question") << 1;
        QTest::newRow("PDF chat reply") << 2;
        QTest::newRow("instruction chat reply") << 3;
        QTest::newRow("instruction chat question") << 4;
    }

    void textShowsTheKeyboardIsThere()
    {
        QFETCH(int, kind);
        const QString words = QStringLiteral("Some words");
        // A QWidget pointer holds the row because InstructionChatRow is built from a different
        // message type and is not used through AskMeMessageView.
        std::unique_ptr<QWidget> row;
        if (kind == 0 || kind == 1)
            row.reset(new AskMeMessageView(
                AskMeMessage::make(kind == 0 ? AskMeRole::assistant : AskMeRole::user, words)));
        else if (kind == 2)
            row.reset(new ChatPDFMessageView(AskMeMessage::make(AskMeRole::assistant, words)));
        else
            row.reset(new InstructionChatRow(InstructionChatMessage::make(
                kind == 3 ? InstructionChatRole::assistant : InstructionChatRole::user, words)));
        for (MarkdownView *view : row->findChildren<MarkdownView *>())
            view->settle();
        row->resize(400, 200);
        row->show();
        // The window is made active first; without that, setFocus does not give focus and hasFocus
        // below would fail.
        QApplication::setActiveWindow(row.get());
        QVERIFY(QTest::qWaitForWindowActive(row.get()));
        QWidget *text = nullptr;
        // The last visible QTextEdit is taken as the message text, and its nearest ThemePanel
        // ancestor is the bubble whose border is sampled.
        for (QTextEdit *area : row->findChildren<QTextEdit *>()) {
            if (area->isVisible())
                text = area;
        }
        QVERIFY(text);
        QWidget *bubble = text->parentWidget();
        while (!bubble->inherits("ThemePanel"))
            bubble = bubble->parentWidget();
        // Samples the bubble's left edge halfway down and treats it as outlined when the channel
        // differences from the blue tint add up to less than 60; for example, differences of 20,
        // 22 and 15 give 57, which counts as outlined.
        const auto outlined = [bubble] {
            const QColor seen = bubble->grab().toImage().pixelColor(0, bubble->height() / 2);
            const QColor ring = theme::tint(theme::Tint::blue);
            return qAbs(seen.red() - ring.red()) + qAbs(seen.green() - ring.green()) +
                       qAbs(seen.blue() - ring.blue()) <
                   60;
        };
        // The order tests the focus reason as well as the focused widget: the text is outlined
        // only while it holds focus that came from Tab, and a mouse focus on the same text does
        // not outline it.
        QWidget *copy = row->findChild<QPushButton *>();
        copy->setFocus(Qt::MouseFocusReason);
        QVERIFY(!outlined());
        text->setFocus(Qt::TabFocusReason);
        QVERIFY(text->hasFocus());
        QVERIFY(outlined());
        copy->setFocus(Qt::TabFocusReason);
        QVERIFY(!outlined());
        text->setFocus(Qt::MouseFocusReason);
        QVERIFY(!outlined());
    }
};

// QTEST_MAIN supplies main() and runs the private slots in declaration order; the .moc include is
// needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(AskMeMessageTest)
#include "tst_askmemessage.moc"

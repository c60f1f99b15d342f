/*
 * Drives VoiceNotesView end to end: search and newest-first order, a note grid that builds only
 * the cards in sight, keyboard focus and deletion, the editor sheet, and the path from a recording
 * file through a FakeProviderServer transcription endpoint to a stored note. initTestCase points
 * services at the fake server, installs an in-memory keychain and captures console lines. init
 * then clears settings, stores the key under openAIKey, sets the default transcription reply and
 * installs a fresh FakeMicrophone as the current MicrophoneAccess. makeView gives each test a
 * shown 900 by 700 view whose recorder writes into the temporary folder, and storeNotes plants
 * notes before the view loads them. Tests that need real audio skip when audiofixtures reports
 * none, drop the fake microphone and wait up to 20 seconds for access.
 */
#include "app/contentview.h"
#include "app/mainwindow.h"
#include "app/screens.h"
#include "gateway/apierror.h"
#include "gateway/apimanager.h"
#include "platform/console.h"
#include "platform/defaultsstore.h"
#include "shell/navigationitem.h"
#include "support/audiofixtures.h"
#include "support/fakeproviderserver.h"
#include "support/testenv.h"
#include "voice_notes/audiocapture.h"
#include "voice_notes/audiorecorder.h"
#include "voice_notes/notecardview.h"
#include "voice_notes/noteeditorview.h"
#include "voice_notes/notegridview.h"
#include "voice_notes/recordbutton.h"
#include "voice_notes/voicenotemanager.h"
#include "voice_notes/voicenotesview.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QToolButton>
#include <QtTest>

#include <memory>

using Reply = FakeProviderServer::Reply;
// Lets Reply be a QTest data column in failuresGoToTheConsoleOnly_data.
Q_DECLARE_METATYPE(FakeProviderServer::Reply)
using Look = RecordButton::Look;

namespace {

// The endpoint the fake server answers and whose requests the tests count.
const QByteArray kPath = "/v1/audio/transcriptions";

QDateTime day(int d)
{
    // Noon UTC on day d of a fixed month, so notes sort by d.
    return QDateTime(QDate(2026, 3, d), QTime(12, 0), QTimeZone::utc());
}

// "Note 0" is the newest.
QList<VoiceNote> manyNotes(int count)
{
    QList<VoiceNote> notes;
    // Built oldest first: Note i is i minutes before Note 0, so the stored list runs from Note
    // count-1 down to Note 0, and the newest-first view puts Note 0 at the top. For count 3 the
    // list is Note 2, Note 1, Note 0.
    for (int i = count - 1; i >= 0; --i)
        notes.append({QStringLiteral("ID-%1").arg(i), QStringLiteral("Note %1").arg(i),
                      QStringLiteral("Spoken words of note %1").arg(i), day(1).addSecs(-60 * i)});
    return notes;
}

QStringList cardTitles(const QList<NoteCardView *> &cards)
{
    QStringList list;
    for (const NoteCardView *card : cards)
        list.append(card->note().title);
    return list;
}

// Titles from "Note from" up to but not including "Note to", in the order the view shows them.
QStringList noteTitles(int from, int to)
{
    QStringList list;
    for (int i = from; i < to; ++i)
        list.append(QStringLiteral("Note %1").arg(i));
    return list;
}

QStringList titles(const QList<VoiceNote> &notes)
{
    QStringList list;
    for (const VoiceNote &n : notes)
        list.append(n.title);
    return list;
}

} // namespace

// The voice-notes screen: search and order, the cards, the editor sheet, and the way from a
// finished recording through the fake transcription endpoint to a new note.
class VoiceNotesViewTest final : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeProviderServer> m_server;
    std::shared_ptr<InMemorySecureStore> m_keychain;
    std::shared_ptr<audiofixtures::FakeMicrophone> m_microphone;
    QTemporaryDir m_dir;
    QStringList m_console;
    console::Sink m_previousSink;

    // The default bytes are only a short placeholder recording; callers that check the upload pass
    // their own.
    QUrl writeRecording(const QByteArray &bytes = "\x00\x00\x00\x20"
                                                  "ftypM4A audio")
    {
        // Named after the number of console lines so far, inside the temporary folder.
        QFile file(m_dir.filePath(QStringLiteral("%1.m4a").arg(m_console.size())));
        // An empty QUrl tells the caller the file could not be written in full.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return {};
        return QUrl::fromLocalFile(file.fileName());
    }

    void storeNotes(const QList<VoiceNote> &notes)
    {
        // Goes through voicenotes::encode so the view's manager loads exactly these notes.
        defaults::setData(VoiceNoteManager::storageKey, voicenotes::encode(notes));
    }

    std::unique_ptr<VoiceNotesView> makeView()
    {
        auto view = std::make_unique<VoiceNotesView>();
        // Recordings land in the test's temporary folder.
        view->audioRecorder()->recordingsFolder = m_dir.path();
        // A fixed size makes the number of columns and of cards in sight repeatable.
        view->resize(900, 700);
        view->show();
        return view;
    }

private slots:
    void initTestCase()
    {
        testenv::init();
        QVERIFY(m_dir.isValid());
        // Kept so that init and single tests can set or clear the key.
        m_keychain = testenv::useInMemoryKeychain();
        m_server = std::make_unique<FakeProviderServer>();
        // All service requests go to the fake server.
        pointServicesAt(*m_server);
        m_previousSink = console::setSink([this](const QString &line) { m_console.append(line); });
    }
    void cleanupTestCase()
    {
        console::setSink(m_previousSink);
        // Clears the fake microphone so it does not outlive the test run.
        MicrophoneAccess::setCurrent(nullptr);
    }
    void init()
    {
        testenv::clearSettings();
        // Default key; failuresGoToTheConsoleOnly overrides it, and there an empty key counts as
        // missing.
        m_keychain->set(QStringLiteral("openAIKey"), QStringLiteral("sk-voice"));
        m_server->clearRequests();
        // Default answer for every test; tests that need another reply register over it.
        m_server->on("POST", kPath, Reply::json(R"({"text":"Hello from the fake"})"));
        // A new fake per test, so its request count starts at zero.
        m_microphone = std::make_shared<audiofixtures::FakeMicrophone>();
        MicrophoneAccess::setCurrent(m_microphone);
        m_console.clear();
    }

    void startsEmptyAndIdle()
    {
        const auto view = makeView();
        QVERIFY(!view->isProcessing());
        QVERIFY(!view->editingNote());
        QVERIFY(view->searchText().isEmpty());
        QVERIFY(view->cards().isEmpty());
        // Nothing is recording or transcribing, so the button shows idle.
        QCOMPARE(view->recordButton()->look(), Look::idle);
        QCOMPARE(view->searchField()->placeholderText(), QStringLiteral("Search notes"));
        QStringList texts;
        // Collects every label so the title and the hint are found wherever the layout puts them.
        for (const QLabel *label : view->findChildren<QLabel *>())
            texts.append(label->text());
        QVERIFY(texts.contains(QStringLiteral("Voice Notes")));
        QVERIFY(texts.contains(QStringLiteral("Click the microphone to start recording")));
        QVERIFY(m_console.isEmpty());
    }

    void filtersAndSortsNewestFirst_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("empty shows all")
            << QString() << QStringList{"Groceries", "Team meeting", "Été", "Spaces"};
        // Matching ignores case and looks at both title and transcription: "Team meeting" matches
        // by title, "Groceries" by its transcription.
        QTest::newRow("upper-case search, title or transcription")
            << "MEET" << QStringList{"Groceries", "Team meeting"};
        // Case folding goes beyond ASCII: upper-case É matches lower-case é.
        QTest::newRow("beyond ASCII") << "ÉTÉ" << QStringList{"Été"};
        // Two blanks are searched as text, not trimmed away; only "two  blanks" holds them.
        QTest::newRow("blanks are text too") << "  " << QStringList{"Spaces"};
        QTest::newRow("no match") << "zebra" << QStringList();
    }
    void filtersAndSortsNewestFirst()
    {
        QFETCH(QString, search);
        QFETCH(QStringList, expected);
        const QList<VoiceNote> notes{
            {QStringLiteral("1"), QStringLiteral("Spaces"), QStringLiteral("two  blanks"), day(1)},
            {QStringLiteral("2"), QStringLiteral("Team meeting"), QStringLiteral("agenda"), day(3)},
            {QStringLiteral("3"), QStringLiteral("Été"), QStringLiteral("summer"), day(2)},
            {QStringLiteral("4"), QStringLiteral("Groceries"),
             QStringLiteral("before the Meeting, buy milk"), day(4)},
        };
        // The static filter is checked apart from the widget first.
        QCOMPARE(titles(VoiceNotesView::filteredNotes(notes, search)), expected);

        // The grid shows the same cards in the same order.
        storeNotes(notes);
        const auto view = makeView();
        // Setting the text is enough; the grid follows with no further call.
        view->searchField()->setText(search);
        QCOMPARE(view->searchText(), search);
        QStringList shown;
        for (const NoteCardView *card : view->cards())
            shown.append(card->note().title);
        QCOMPARE(shown, expected);
    }

    void previewsTheFirstHundredCharacters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("preview");
        const QString hundred(100, QLatin1Char('a'));
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("exactly 100") << hundred << hundred;
        // Over 100 characters, the first 100 are kept and "..." is appended; exactly 100 stays
        // whole.
        QTest::newRow("101") << hundred + "b" << hundred + "...";
        // A family emoji is one character to the user but several code units.
        const QString family = QStringLiteral("👨‍👩‍👧");
        QString hundredFamilies;
        for (int i = 0; i < 100; ++i)
            hundredFamilies += family;
        // Counts characters as the user sees them, so 100 families fit and only the 101st
        // character forces the cut.
        QTest::newRow("characters as seen") << hundredFamilies + "x" << hundredFamilies + "...";
    }
    void previewsTheFirstHundredCharacters()
    {
        QFETCH(QString, text);
        QFETCH(QString, preview);
        QCOMPARE(notePreview(text), preview);
    }

    void cardsEditAndDelete()
    {
        const VoiceNote older{QStringLiteral("A"), QStringLiteral("Older"), QStringLiteral("x"),
                              day(1)};
        const VoiceNote newer{QStringLiteral("B"), QStringLiteral("Newer"), QStringLiteral("y"),
                              day(2)};
        storeNotes({older, newer});
        const auto view = makeView();
        QCOMPARE(view->cards().size(), 2);
        // B is newer (day 2), so its card comes first.
        QCOMPARE(view->cards()[0]->note().id, QStringLiteral("B"));
        QCOMPARE(view->cards()[1]->previewLabel()->text(), QStringLiteral("x"));

        // Index 1 is the card of the older note, A.
        view->cards()[1]->editButton()->click();
        QVERIFY(view->editingNote());
        QCOMPARE(view->editingNote()->id, QStringLiteral("A"));
        QVERIFY(view->editor() && view->editor()->isVisible());
        QCOMPARE(view->editor()->titleField()->text(), QStringLiteral("Older"));

        // Saving keeps the id and date (so the card keeps its place) and takes the texts as
        // typed, blanks and all.
        view->editor()->titleField()->setText(QStringLiteral("  Renamed "));
        view->editor()->transcriptionEditor()->setPlainText(QString());
        view->editor()->saveButton()->click();
        QVERIFY(!view->editingNote());
        // The editor goes away after the click rather than during it, hence QTRY.
        QTRY_VERIFY(!view->editor());
        const QList<VoiceNote> notes = view->noteManager()->notes();
        QCOMPARE(notes[0].id, QStringLiteral("A"));
        QCOMPARE(notes[0].title, QStringLiteral("  Renamed "));
        QCOMPARE(notes[0].transcription, QString());
        QCOMPARE(notes[0].date, day(1));
        // A keeps index 1 because its date did not change.
        QCOMPARE(view->cards()[1]->note().title, QStringLiteral("  Renamed "));

        // Delete asks nothing; the card goes and the store follows.
        view->cards()[0]->deleteButton()->click();
        QCOMPARE(view->noteManager()->notes().size(), 1);
        QCOMPARE(view->cards().size(), 1);
        QCOMPARE(view->cards()[0]->note().id, QStringLiteral("A"));
        // The deletion is already in the stored value.
        QCOMPARE(voicenotes::decode(*defaults::data(VoiceNoteManager::storageKey))->size(), 1);
    }

    // Only the cards in sight are built, with a row either side; scrolling shows the other notes
    // in the same cards, where they are drawn, and the search still looks through every note.
    void largeStoresBuildOnlyTheCardsInSight()
    {
        // 3000 notes, far more than fit on screen.
        storeNotes(manyNotes(3000));
        const auto view = makeView();
        // Counts every card widget under the view, not only those cards() reports.
        const auto built = [&] {
            return view->findChildren<NoteCardView *>().size();
        };
        // Fewer than 60 cards are built for 3000 notes; on failure the message shows the count.
        QVERIFY2(built() < 60, qPrintable(QString::number(built())));
        const QStringList first = cardTitles(view->cards());
        QVERIFY(first.size() >= 6);
        // The top of the grid shows Note 0 onward, in order.
        QCOMPARE(first, noteTitles(0, first.size()));

        auto *scroll = view->findChild<QScrollArea *>();
        QScrollBar *bar = scroll->verticalScrollBar();
        // Scrolling to the bottom must not build more cards, only show other notes in them.
        bar->setValue(bar->maximum());
        QVERIFY2(built() < 60, qPrintable(QString::number(built())));
        const QStringList last = cardTitles(view->cards());
        // The last cards show the oldest notes, ending at Note 2999.
        QCOMPARE(last, noteTitles(3000 - last.size(), 3000));
        const NoteCardView *bottom = view->cards().last();
        QVERIFY(bottom->isVisible());
        // The bottom card lies wholly inside the viewport, so it is drawn where its note belongs.
        QVERIFY(scroll->viewport()->rect().contains(
            QRect(bottom->mapTo(scroll->viewport(), QPoint()), bottom->size())));
        // The accessible name and the preview follow the note now shown in the card.
        QCOMPARE(bottom->accessibleName(), QStringLiteral("Note 2999"));
        QCOMPARE(bottom->previewLabel()->text(), QStringLiteral("Spoken words of note 2999"));

        // A narrower window has fewer columns; the cards follow.
        bar->setValue(0);
        view->resize(640, 700);
        // Lets the resize and relayout run before positions are read.
        QCoreApplication::processEvents();
        const QStringList narrow = cardTitles(view->cards());
        QCOMPARE(narrow, noteTitles(0, narrow.size()));
        // Cards 0 and 1 share a row, so at 640 wide there are still at least two columns.
        QCOMPARE(view->cards()[1]->geometry().top(), view->cards()[0]->geometry().top());
        // Card 2 starts the next row: QRect::bottom() is top + height - 1, so + 21 means a
        // 20-pixel gap between rows.
        QCOMPARE(view->cards()[2]->geometry().top(), view->cards()[0]->geometry().bottom() + 21);

        // Text found only in note 1234's transcription finds it among all 3000 notes, not only
        // among built cards.
        view->searchField()->setText(QStringLiteral("of note 1234"));
        QCOMPARE(cardTitles(view->cards()), QStringList{QStringLiteral("Note 1234")});
        view->searchField()->clear();
        // Clearing the search brings back all 3000 notes without building their cards.
        QCOMPARE(view->filteredNotes().size(), 3000);
        QVERIFY(built() < 60);
    }

    // Tab and Shift+Tab go from note to note through cards that are built as they come into
    // sight, scrolling each into sight; a card holding the focus stays with its note out of sight.
    void theKeyboardReachesEveryCard()
    {
        storeNotes(manyNotes(40));
        const auto view = makeView();
        // Key clicks need an active window to move the focus.
        QApplication::setActiveWindow(view.get());
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        auto *scroll = view->findChild<QScrollArea *>();
        // Finds the card holding a widget, since the focus may sit on one of a card's buttons.
        const auto cardOf = [&](QWidget *focus) -> NoteCardView * {
            for (NoteCardView *card : view->cards()) {
                if (card->isAncestorOf(focus))
                    return card;
            }
            return nullptr;
        };
        // True when the widget lies wholly within the viewport.
        const auto inSight = [&](QWidget *widget) {
            return scroll->viewport()->rect().contains(
                QRect(widget->mapTo(scroll->viewport(), QPoint()), widget->size()));
        };

        // Each note is three stops: its card (read out as its title, and ringed), edit, delete.
        view->cards().first()->setFocus(Qt::TabFocusReason);
        // Each pass starts on Note i's card and goes card, edit, delete; the last note stops on
        // delete, as no card follows it.
        for (int i = 0; i < 40; ++i) {
            NoteCardView *card = qobject_cast<NoteCardView *>(QApplication::focusWidget());
            QVERIFY2(card, qPrintable(QString::number(i)));
            QCOMPARE(card->note().title, QStringLiteral("Note %1").arg(i));
            // Only the card itself shows the ring, not its buttons.
            QVERIFY(card->showsFocusRing());
            QVERIFY(inSight(card));
            QTest::keyClick(card, Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), card->editButton());
            QVERIFY(!card->showsFocusRing());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), card->deleteButton());
            // From delete, Tab moves to the next note's card, which may first have to be built and
            // scrolled into sight.
            if (i < 39)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        // Three Backtabs go from Note i's delete through its edit and card to Note i-1's delete;
        // nine passes end on Note 30's delete.
        for (int i = 39; i > 30; --i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
            NoteCardView *card = cardOf(QApplication::focusWidget());
            QVERIFY(card);
            QCOMPARE(card->note().title, QStringLiteral("Note %1").arg(i - 1));
            QVERIFY(inSight(QApplication::focusWidget()));
        }

        // Scrolled away from, the focused card keeps its note; Tab brings the next one back.
        QWidget *focus = QApplication::focusWidget();
        const QString focusedTitle = cardOf(focus)->note().title;
        // Scrolls Note 30's card out of sight; the focus must not move.
        scroll->verticalScrollBar()->setValue(0);
        QCOMPARE(QApplication::focusWidget(), focus);
        QCOMPARE(cardOf(focus)->note().title, focusedTitle);
        // Tab from Note 30's delete goes to Note 31's card, then its edit, then its delete.
        QTest::keyClick(focus, Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        NoteCardView *next = cardOf(QApplication::focusWidget());
        QVERIFY(next);
        QCOMPARE(next->note().title, QStringLiteral("Note 31"));
        QCOMPARE(QApplication::focusWidget(), next->deleteButton());
        QVERIFY(inSight(QApplication::focusWidget()));

        // Space on the focused delete button deletes the note of that card, and no other; the
        // focus goes to the next note's card, so a second Space deletes nothing.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        // One note is gone, and it is Note 31.
        QCOMPARE(view->noteManager()->notes().size(), 39);
        QVERIFY(!titles(view->noteManager()->notes()).contains(QStringLiteral("Note 31")));
        // The focus moves to the card now showing the next note, Note 32, with its ring.
        auto *after = qobject_cast<NoteCardView *>(QApplication::focusWidget());
        QVERIFY(after);
        QCOMPARE(after->note().title, QStringLiteral("Note 32"));
        QVERIFY(after->showsFocusRing());
        // Space on a card deletes nothing; only the delete button does.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(view->noteManager()->notes().size(), 39);
    }

    // Deleting from the keyboard never leaves the focus on a delete button: it goes to the card
    // now showing the next note (the one before, for the last), and to the search field once no
    // note is left. The buttons say which note they are for.
    void deletingFromTheKeyboardMovesTheFocusOn()
    {
        // A (day 2) is newer and shows first, B last.
        storeNotes(
            {{QStringLiteral("A"), QStringLiteral("Team meeting"), QStringLiteral("x"), day(2)},
             {QStringLiteral("B"), QStringLiteral("Groceries"), QStringLiteral("y"), day(1)}});
        const auto view = makeView();
        QApplication::setActiveWindow(view.get());
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        QCOMPARE(view->cards()[0]->editButton()->accessibleName(),
                 QStringLiteral("Edit Team meeting"));
        QCOMPARE(view->cards()[0]->deleteButton()->accessibleName(),
                 QStringLiteral("Delete Team meeting"));
        QCOMPARE(view->cards()[1]->deleteButton()->accessibleName(),
                 QStringLiteral("Delete Groceries"));

        // The grid itself can hold the focus and shows a ring when it does.
        view->grid()->setFocus(Qt::TabFocusReason);
        QVERIFY(view->grid()->showsFocusRing());

        // Deleting the last note moves the focus to the note before it.
        view->cards()[1]->deleteButton()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(titles(view->noteManager()->notes()), QStringList{"Team meeting"});
        auto *card = qobject_cast<NoteCardView *>(QApplication::focusWidget());
        QVERIFY(card);
        QCOMPARE(card->note().title, QStringLiteral("Team meeting"));
        QCOMPARE(card->deleteButton()->accessibleName(), QStringLiteral("Delete Team meeting"));
        // Space on the card itself deletes nothing.
        QTest::keyClick(card, Qt::Key_Space);
        QCOMPARE(view->noteManager()->notes().size(), 1);

        card->deleteButton()->setFocus(Qt::TabFocusReason);
        // Deleting the only note left sends the focus to the search field.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QVERIFY(view->noteManager()->notes().isEmpty());
        QCOMPARE(QApplication::focusWidget(), view->searchField());
    }

    // A click on the Delete of a card whose top is out of sight deletes that note; the next note
    // takes its place and the view stays, so the pointer is on the next note's Delete.
    void deletingWithTheMouseKeepsTheView()
    {
        storeNotes(manyNotes(40));
        const auto view = makeView();
        NoteGridView *grid = view->grid();
        QScrollBar *bar = grid->verticalScrollBar();
        const auto cardOf = [&](const QString &title) -> NoteCardView * {
            for (NoteCardView *card : view->cards()) {
                if (card->note().title == title)
                    return card;
            }
            return nullptr;
        };
        // Note 6 must already be built before any scrolling.
        NoteCardView *card = cardOf(QStringLiteral("Note 6"));
        QVERIFY(card);
        // Scrolls so that Note 6's top sits 60 pixels above the viewport, cut off but with its
        // Delete still in sight.
        bar->setValue(card->mapTo(grid->widget(), QPoint()).y() + 60);
        // Looked up again because after scrolling the card may be showing a different note.
        card = cardOf(QStringLiteral("Note 6"));
        QVERIFY(card);
        QCOMPARE(card->mapTo(grid->viewport(), QPoint()).y(), -60);
        QApplication::setActiveWindow(view.get());
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        // Scroll position and card geometry from before the click, to show that the view does not
        // move.
        const int value = bar->value();
        const QRect place = card->geometry();

        QTest::mouseClick(card->deleteButton(), Qt::LeftButton);
        QVERIFY(!titles(view->noteManager()->notes()).contains(QStringLiteral("Note 6")));
        QCOMPARE(bar->value(), value);
        auto *next = qobject_cast<NoteCardView *>(QApplication::focusWidget());
        QVERIFY(next);
        QCOMPARE(next->note().title, QStringLiteral("Note 7"));
        // Note 7 now fills Note 6's old place exactly, so the pointer rests on its Delete.
        QCOMPARE(next->geometry(), place);
        // Focus gained by the mouse shows no ring.
        QVERIFY(!next->showsFocusRing());
    }

    void escapeCancelsTheEditor()
    {
        storeNotes({{QStringLiteral("A"), QStringLiteral("Kept"), QStringLiteral("x"), day(1)}});
        const auto view = makeView();
        view->cards()[0]->editButton()->click();
        view->editor()->titleField()->setText(QStringLiteral("Not saved"));
        // Escape is sent to the editor itself, and the typed title is dropped.
        QTest::keyClick(view->editor(), Qt::Key_Escape);
        QVERIFY(!view->editingNote());
        QCOMPARE(view->noteManager()->notes()[0].title, QStringLiteral("Kept"));
    }

    void transcriptionMakesANoteAndOpensIt()
    {
        const auto view = makeView();
        // Built from a char array with an explicit length because the bytes start with zeros,
        // where a plain C-string constructor would stop.
        static const char bytes[] = "\x00\x00\x00\x20"
                                    "ftypM4A recorded bytes";
        const QByteArray audio(bytes, sizeof(bytes) - 1);
        const QUrl file = writeRecording(audio);
        // The call returns at once; processing runs until the fake reply arrives.
        view->transcribeRecording(file);
        QVERIFY(view->isProcessing());
        // While transcribing, the record button shows the processing look.
        QCOMPARE(view->recordButton()->look(), Look::processing);
        QTRY_VERIFY(!view->isProcessing());
        QCOMPARE(view->recordButton()->look(), Look::idle);

        QCOMPARE(view->noteManager()->notes().size(), 1);
        const VoiceNote note = view->noteManager()->notes().first();
        QCOMPARE(note.title, QStringLiteral("New Voice Note"));
        QCOMPARE(note.transcription, QStringLiteral("Hello from the fake"));
        // The note is dated now, within ten seconds of the check.
        QVERIFY(qAbs(note.date.secsTo(QDateTime::currentDateTimeUtc())) < 10);
        // The new note opens in the editor at once.
        QVERIFY(view->editingNote());
        QCOMPARE(view->editingNote()->id, note.id);
        QVERIFY(view->editor()->isVisible());
        QCOMPARE(view->cards().size(), 1);

        // The four console lines in order, with the path logged fully encoded.
        QCOMPARE(
            m_console,
            (QStringList{QStringLiteral("Processing audio file at: ") +
                             file.toString(QUrl::FullyEncoded),
                         QStringLiteral("Sending request to OpenAI API"),
                         QStringLiteral("Transcription received from API: Hello from the fake"),
                         QStringLiteral("Transcription received: Hello from the fake")}));
        const QList<FakeProviderServer::Request> requests = m_server->requestsTo(kPath);
        QCOMPARE(requests.size(), 1);
        // The key from the keychain goes as a bearer token.
        QCOMPARE(requests[0].header("Authorization"), QByteArray("Bearer sk-voice"));
        // The file's bytes appear inside the upload body.
        QVERIFY(requests[0].body.contains(audio));

        // Cancel leaves the note as it arrived.
        view->editor()->cancelButton()->click();
        QVERIFY(!view->editingNote());
        QCOMPARE(view->noteManager()->notes().first().title, QStringLiteral("New Voice Note"));
    }

    void aNewTranscriptTakesOverTheEditor()
    {
        storeNotes(
            {{QStringLiteral("A"), QStringLiteral("Being edited"), QStringLiteral("x"), day(1)}});
        const auto view = makeView();
        view->cards()[0]->editButton()->click();
        // Unsaved title typed into the editor open on note A.
        view->editor()->titleField()->setText(QStringLiteral("unsaved edit"));
        view->transcribeRecording(writeRecording());
        QTRY_VERIFY(!view->isProcessing());
        // The new note replaces the open one in the editor; the typed title is dropped, and A
        // stays as stored.
        QCOMPARE(view->editingNote()->title, QStringLiteral("New Voice Note"));
        QCOMPARE(view->editor()->titleField()->text(), QStringLiteral("New Voice Note"));
        QCOMPARE(view->noteManager()->notes()[0].title, QStringLiteral("Being edited"));
    }

    void failuresGoToTheConsoleOnly_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("requests");
        // With no key nothing is sent, so 0 requests are expected.
        QTest::newRow("no OpenAI key")
            << QString() << Reply::json("{}")
            << "Transcription failed: API key is missing. Please add it in Settings." << 0;
        // A 400 answer is sent once and reported with the invalidResponse description rather than
        // the server's own message.
        QTest::newRow("service error")
            << "sk-voice" << Reply::json(R"({"error":{"message":"Invalid file format."}})", 400)
            << "Transcription failed: " + APIError(APIError::invalidResponse).errorDescription()
            << 1;
    }
    void failuresGoToTheConsoleOnly()
    {
        QFETCH(QString, key);
        QFETCH(Reply, reply);
        QFETCH(QString, line);
        QFETCH(int, requests);
        // An empty key removes the default set in init.
        m_keychain->set(QStringLiteral("openAIKey"), key);
        m_server->on("POST", kPath, reply);
        const auto view = makeView();
        const QUrl file = writeRecording();
        view->transcribeRecording(file);
        // Even an answer given at once reaches the screen through the event loop.
        QVERIFY(view->isProcessing());
        QTRY_VERIFY(!view->isProcessing());
        QVERIFY(m_console.contains(line));
        QVERIFY(view->noteManager()->notes().isEmpty());
        QVERIFY(!view->editingNote());
        // A failed transcription is not shown as a recording error; it goes to the console only.
        QVERIFY(!view->recordingError());
        // The recording file stays on disk after the failure.
        QVERIFY(QFile::exists(file.toLocalFile()));
        QCOMPARE(m_server->requestsTo(kPath).size(), requests);
    }

    void theButtonRecordsEvenWhileProcessing()
    {
        const auto view = makeView();
        // A transcription that takes a while keeps the spinner up.
        m_server->on("POST", kPath, [](const FakeProviderServer::Request &) {
            Reply reply = Reply::json(R"({"text":"late"})");
            // Delays the first piece by 300 ms, so processing is still running when the button is
            // clicked.
            reply.pieces.first().delayMs = 300;
            return reply;
        });
        view->transcribeRecording(writeRecording());
        QCOMPARE(view->recordButton()->look(), Look::processing);
        // Without a microphone the tap is refused, and the screen says so.
        QTest::mouseClick(view->recordButton(), Qt::LeftButton);
        QVERIFY(m_console.contains(QStringLiteral("Microphone access not granted")));
        QCOMPARE(m_microphone->requests, 1);
        QCOMPARE(view->recordingError(),
                 std::optional<QString>(QStringLiteral("Microphone access not granted")));
        QVERIFY(view->recordingErrorLabel()->isVisible());
        QCOMPARE(view->recordingErrorLabel()->text(),
                 QStringLiteral("Recording failed: Microphone access not granted"));
        // The refusal leaves the processing look in place.
        QCOMPARE(view->recordButton()->look(), Look::processing);
        QTRY_VERIFY(!view->isProcessing());
        // The earlier transcription still completes into a note.
        QCOMPARE(view->noteManager()->notes().size(), 1);
    }

    void recordsTranscribesAndStores()
    {
        // Removes the fake microphone, so access is sought without it.
        MicrophoneAccess::setCurrent(nullptr);
        const auto view = makeView();
        if (const auto why = audiofixtures::whyNoAudio())
            QSKIP(qPrintable(*why));
        // Access can take a while to be granted, hence the 20-second timeout.
        QTRY_VERIFY_WITH_TIMEOUT(view->audioRecorder()->microphoneAccessGranted(), 20000);
        QTest::mouseClick(view->recordButton(), Qt::LeftButton);
        QVERIFY(view->audioRecorder()->isRecording());
        QCOMPARE(view->recordButton()->look(), Look::recording);
        QVERIFY(view->recordButton()->timeLabel()->isVisible());
        // Records for at least one second, so the file has content and the time label has moved.
        QTRY_VERIFY_WITH_TIMEOUT(view->audioRecorder()->recordingTime() >= 1.0, 20000);
        // The label shows the recorder's time through formatTime.
        QCOMPARE(view->recordButton()->timeLabel()->text(),
                 formatTime(view->audioRecorder()->recordingTime()));

        // The second click stops: the button turns to processing and the time label hides.
        QTest::mouseClick(view->recordButton(), Qt::LeftButton);
        QVERIFY(!view->audioRecorder()->isRecording());
        QCOMPARE(view->recordButton()->look(), Look::processing);
        QVERIFY(!view->recordButton()->timeLabel()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(view->noteManager()->notes().size() == 1, 20000);
        QTRY_VERIFY(!view->isProcessing());
        QVERIFY(view->editingNote());

        // The whole finished file went up.
        const QList<FakeProviderServer::Request> requests = m_server->requestsTo(kPath);
        QCOMPARE(requests.size(), 1);
        // The console line names the file that was sent.
        const QStringList processing =
            m_console.filter(QRegularExpression(QStringLiteral("^Processing audio file at: ")));
        QCOMPARE(processing.size(), 1);
        // 26 is the length of "Processing audio file at: ", so the rest is the URL.
        QFile file(QUrl(processing.first().mid(26)).toLocalFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray audio = file.readAll();
        // More than 1000 bytes shows a real recording, not an empty file.
        QVERIFY(audio.size() > 1000);
        // The finished file appears whole inside the upload.
        QVERIFY(requests[0].body.contains(audio));
    }

    // A microphone lost during a take (here its sound server dies) ends the take as a stop: the
    // recording is transcribed into a note, and the screen says the microphone was lost. A server
    // of the test's own, so that the session's stays up for the other suites.
    void aLostMicrophoneEndsTheTakeWithANote()
    {
        if (const auto why = audiofixtures::whyNoAudio())
            QSKIP(qPrintable(*why));
        // A sound server of the test's own, so killing it leaves the session's server running.
        audiofixtures::PrivateSoundServer server;
        QVERIFY2(server.start(), qPrintable(server.error()));
        MicrophoneAccess::setCurrent(nullptr);
        const auto view = makeView();
        QTRY_VERIFY_WITH_TIMEOUT(view->audioRecorder()->microphoneAccessGranted(), 20000);
        QTest::mouseClick(view->recordButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(view->audioRecorder()->recordingTime() >= 1.0, 20000);
        // Kills the server in the middle of the take.
        server.kill();
        QTRY_VERIFY_WITH_TIMEOUT(!view->audioRecorder()->isRecording(), 20000);
        // Losing the microphone ends the take, and it is reported with kMicrophoneLost.
        QCOMPARE(view->recordingError(), std::optional<QString>(AudioCapture::kMicrophoneLost));
        QVERIFY(view->recordingErrorLabel()->isVisible());
        QCOMPARE(view->recordingErrorLabel()->text(), AudioCapture::kMicrophoneLost);
        // The recording made so far is still transcribed into a note.
        QTRY_VERIFY_WITH_TIMEOUT(view->noteManager()->notes().size() == 1, 20000);
        QTRY_VERIFY(!view->isProcessing());
        QCOMPARE(m_server->requestsTo(kPath).size(), 1);
        // The loss is not logged as a recording failure; on failure the whole console is printed.
        QVERIFY2(m_console.filter(QStringLiteral("Recording failed")).isEmpty(),
                 qPrintable(m_console.join(QLatin1Char('\n'))));
    }

    // While the screen is shown the next recording is connected to the sound server, once; when
    // another screen is chosen or the window is closed the connection goes, and it comes back
    // with the screen. Two windows showing it hold one each.
    void onlyAShownScreenIsConnected()
    {
        if (const auto why = audiofixtures::whyNoAudio())
            QSKIP(qPrintable(*why));
        MicrophoneAccess::setCurrent(nullptr);
        // Registers the screens so that MainWindow can show the Voice Notes screen.
        registerScreens();
        // Counts this process's clients at the sound server.
        const auto connections = [] {
            return audiofixtures::ownAtSoundServer(QStringLiteral("clients"));
        };
        // Starts from no connections, waiting for any left by earlier tests to close.
        QTRY_COMPARE_WITH_TIMEOUT(connections(), 0, 10000);
        // Selects an item and returns the shown detail view as a VoiceNotesView, or null when
        // another screen is shown.
        const auto show = [](MainWindow *window, const NavigationItem &item) {
            window->contentView()->setSelectedItem(item);
            return qobject_cast<VoiceNotesView *>(window->contentView()->detailView());
        };
        const NavigationItem voiceNotes = NavigationItem::tool(QStringLiteral("Voice Notes"));
        QPointer<MainWindow> first = MainWindow::openNewWindow();
        QPointer<MainWindow> second = MainWindow::openNewWindow();
        // Deletes the windows if a check fails early; deleting a null QPointer does nothing.
        const auto closing = qScopeGuard([&] {
            delete first;
            delete second;
        });
        for (MainWindow *window : {first.data(), second.data()}) {
            VoiceNotesView *view = show(window, voiceNotes);
            QVERIFY(view);
            QTRY_VERIFY_WITH_TIMEOUT(view->audioRecorder()->microphoneAccessGranted(), 20000);
        }
        QTRY_COMPARE_WITH_TIMEOUT(connections(), 2, 10000);
        // Waits a second to show that the count stays at 2 rather than growing.
        QTest::qWait(1000);
        QCOMPARE(connections(), 2);

        // Choosing Home drops this window's connection.
        QVERIFY(!show(first, NavigationItem::home()));
        QTRY_COMPARE_WITH_TIMEOUT(connections(), 1, 10000);
        QVERIFY(show(first, voiceNotes));
        QTRY_COMPARE_WITH_TIMEOUT(connections(), 2, 10000);

        second->close();
        // Closing destroys the window, so the QPointer becomes null.
        QTRY_VERIFY(!second);
        QTRY_COMPARE_WITH_TIMEOUT(connections(), 1, 10000);
        first->close();
        QTRY_VERIFY(!first);
        QTRY_COMPARE_WITH_TIMEOUT(connections(), 0, 10000);
    }

    void leavingWhileRecordingFinishesTheFile()
    {
        MicrophoneAccess::setCurrent(nullptr);
        auto view = makeView();
        if (const auto why = audiofixtures::whyNoAudio())
            QSKIP(qPrintable(*why));
        QTRY_VERIFY_WITH_TIMEOUT(view->audioRecorder()->microphoneAccessGranted(), 20000);
        view->tapRecordButton();
        // Records for half a second.
        QTRY_VERIFY_WITH_TIMEOUT(view->audioRecorder()->recordingTime() >= 0.5, 20000);
        const QStringList started =
            m_console.filter(QRegularExpression(QStringLiteral("^Recording started at: ")));
        // 22 is the length of "Recording started at: ", leaving the file URL.
        const QUrl fileURL(started.last().mid(22));
        // Cleared so that the stop line found next comes from destroying the view.
        m_console.clear();
        // Destroys the view while it is recording.
        view.reset();
        QTRY_VERIFY_WITH_TIMEOUT(
            !m_console.filter(QRegularExpression(QStringLiteral("^Recording stopped"))).isEmpty(),
            20000);
        // The probe must read the file as a finished recording longer than 0.2 seconds.
        const audiofixtures::Probe probe = audiofixtures::probe(fileURL);
        QVERIFY2(probe.ok, qPrintable(probe.output));
        QVERIFY2(probe.seconds > 0.2, qPrintable(QString::number(probe.seconds)));
        // No note is made from it, and nothing was sent.
        QVERIFY(m_server->requestsTo(kPath).isEmpty());
        // Nothing is stored under the notes key at all.
        QVERIFY(!defaults::data(VoiceNoteManager::storageKey));
    }

    // A tap while the last recording is still being finished starts the next one; the first is
    // transcribed all the same.
    void aTapWhileTheLastRecordingIsFinishedKeepsBoth()
    {
        MicrophoneAccess::setCurrent(nullptr);
        const auto view = makeView();
        if (const auto why = audiofixtures::whyNoAudio())
            QSKIP(qPrintable(*why));
        QTRY_VERIFY_WITH_TIMEOUT(view->audioRecorder()->microphoneAccessGranted(), 20000);
        // Two takes back to back: the second click of each pass stops the take, and the next
        // pass's first click starts a new one while the last may still be finishing.
        for (int i = 0; i < 2; ++i) {
            QTest::mouseClick(view->recordButton(), Qt::LeftButton);
            QVERIFY(view->audioRecorder()->isRecording());
            QTRY_VERIFY_WITH_TIMEOUT(view->audioRecorder()->recordingTime() >= 0.5, 20000);
            QTest::mouseClick(view->recordButton(), Qt::LeftButton);
            QVERIFY(!view->audioRecorder()->isRecording());
        }
        QTRY_VERIFY_WITH_TIMEOUT(view->noteManager()->notes().size() == 2, 20000);
        QTRY_VERIFY(!view->isProcessing());
        QCOMPARE(m_server->requestsTo(kPath).size(), 2);
        const QStringList processing =
            m_console.filter(QRegularExpression(QStringLiteral("^Processing audio file at: ")));
        QCOMPARE(processing.size(), 2);
        // Each take went up from its own file.
        QVERIFY(processing[0] != processing[1]);
    }
};

// QTEST_MAIN makes a QApplication, which the widgets here need.
QTEST_MAIN(VoiceNotesViewTest)
#include "tst_voicenotesview.moc"

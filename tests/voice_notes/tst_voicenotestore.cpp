/*
 * Tests how VoiceNoteManager keeps notes under its storage key in the platform defaults store. It
 * checks the exact JSON bytes written, dates counted in seconds from the start of 2001 UTC, and
 * loading that accepts a whole list or none of it. It also checks that unreadable stored values
 * are set aside under unreadableKey and numbered keys rather than overwritten. The helpers read
 * and write the raw stored bytes, open the same native settings file directly and read permission
 * bits, so tests can compare exact bytes, types and rights. Each test starts from cleared settings
 * and an empty captured console; console lines go to m_console from initTestCase until
 * cleanupTestCase restores the earlier sink.
 */
#include "platform/console.h"
#include "platform/defaultsstore.h"
#include "support/testenv.h"
#include "voice_notes/voicenotemanager.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QTimeZone>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Builds a UTC instant so expected dates never depend on the machine's time zone; the time parts
// default to midnight.
QDateTime utc(int year, int month, int day, int h = 0, int m = 0, int s = 0, int ms = 0)
{
    return QDateTime(QDate(year, month, day), QTime(h, m, s, ms), QTimeZone::utc());
}

// Aggregate initialisation: the VoiceNote members must be in the order id, title, transcription,
// date.
VoiceNote note(const QString &id, const QString &title, const QString &text, const QDateTime &date)
{
    return VoiceNote{id, title, text, date};
}

// Reduces notes to their ids in list order, so a comparison catches wrong order and duplicates as
// well as missing notes.
QStringList ids(const QList<VoiceNote> &notes)
{
    QStringList list;
    for (const VoiceNote &n : notes)
        list.append(n.id);
    return list;
}

QByteArray stored()
{
    // Raw bytes under the manager's storage key, or an empty array when nothing is stored, so here
    // an absent value and an empty one compare equal.
    return defaults::data(VoiceNoteManager::storageKey).value_or(QByteArray());
}

void store(const QByteArray &bytes)
{
    // Writes under the storage key without going through VoiceNoteManager, so tests can plant
    // malformed or hand-spaced values before a manager loads them.
    defaults::setData(VoiceNoteManager::storageKey, bytes);
}

QSettings settings()
{
    // Same format, scope and names the store must use, so fileName() points at the very file the
    // manager writes.
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Orvella"),
                     QStringLiteral("Orvella"));
}

QString settingsFile()
{
    return settings().fileName();
}

// Puts `text` in the settings file as it is, as a user's editor or another version might.
bool writeSettingsFile(const QByteArray &text)
{
    QFile file(settingsFile());
    // Truncate drops earlier contents; false when the file cannot be opened or the write comes up
    // short.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

int rights(const QString &path)
{
    struct stat info = {};
    // Keeps only the nine rwx bits, so owner read and write reads as 0600; -1 when stat fails, as
    // for a missing path.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

} // namespace

// The voice-note store: its stored JSON, the 2001 reference date, whole-or-nothing loading, and
// that neither an unreadable value nor another window's notes are ever written over.
class VoiceNoteStoreTest final : public QObject
{
    Q_OBJECT

    QStringList m_console;
    // Sink active before initTestCase, put back in cleanupTestCase so later output goes where it
    // went before.
    console::Sink m_previousSink;

private slots:
    void initTestCase()
    {
        testenv::init();
        // Captures every console line so tests can assert both silence and the exact text of a
        // message.
        m_previousSink = console::setSink([this](const QString &line) { m_console.append(line); });
    }
    void cleanupTestCase() { console::setSink(m_previousSink); }
    void init()
    {
        // Each test starts with no stored notes and no values kept aside.
        testenv::clearSettings();
        m_console.clear();
    }

    void newNotesHaveUpperCaseIdsAndTheCurrentTime()
    {
        const QDateTime before = QDateTime::currentDateTimeUtc();
        // b has an empty title and text, showing make() accepts them and still gives a distinct
        // id.
        const VoiceNote a = VoiceNote::make(QStringLiteral("New Voice Note"), QStringLiteral("x"));
        const VoiceNote b = VoiceNote::make(QString(), QString());
        // The id must be upper-case hex in 8-4-4-4-12 groups; a lower-case UUID string would fail.
        QVERIFY(
            QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-"
                                              "[0-9A-F]{12}$"))
                .match(a.id)
                .hasMatch());
        QVERIFY(a.id != b.id);
        // The date must lie between clock readings taken before and after make().
        QVERIFY(a.date >= before && a.date <= QDateTime::currentDateTimeUtc());
    }

    void writesMembersInOrderWithReferenceDates()
    {
        VoiceNoteManager manager;
        // The title holds a quote and a slash, the text a newline, a tab, non-ASCII characters and
        // a control character, so that each escaping rule is pinned down.
        manager.addNote(note(QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"),
                             QStringLiteral("Team \"sync\" / plan"),
                             QStringLiteral("Line one\nLine two\t\u00e9\u2603\u0001"),
                             utc(2001, 1, 1, 0, 0, 1, 500)));
        manager.addNote(note(QStringLiteral("7C9E6679-7425-40DE-944B-E07FC1F90AE7"), QString(),
                             QString(), utc(2024, 5, 17, 9, 30)));
        QCOMPARE(
            stored(),
            QByteArray("[{\"id\":\"0F8FAD5B-D9CB-469F-A165-70867728950E\","
                       "\"title\":\"Team \\\"sync\\\" \\/ plan\","
                       "\"transcription\":\"Line one\\nLine two\\t\xc3\xa9\xe2\x98\x83\\u0001\","
                       "\"date\":1.5},"
                       "{\"id\":\"7C9E6679-7425-40DE-944B-E07FC1F90AE7\",\"title\":\"\","
                       "\"transcription\":\"\",\"date\":737631000}]"));

        // A new screen's manager reads them back, in insertion order, field for field.
        VoiceNoteManager again;
        // A second manager built after the saves reads the stored value, not the first manager's
        // memory.
        QCOMPARE(ids(again.notes()), ids(manager.notes()));
        for (qsizetype i = 0; i < again.notes().size(); ++i) {
            QCOMPARE(again.notes()[i].title, manager.notes()[i].title);
            QCOMPARE(again.notes()[i].transcription, manager.notes()[i].transcription);
            QCOMPARE(again.notes()[i].date, manager.notes()[i].date);
        }
    }

    void readsDatesFromTheReferenceDate_data()
    {
        QTest::addColumn<QByteArray>("date");
        QTest::addColumn<QDateTime>("expected");
        // 0 must map to the 2001 reference, not to the Unix epoch.
        QTest::newRow("zero is 2001, not 1970") << QByteArray("0") << utc(2001, 1, 1);
        // 86400.25 is one day plus 250 milliseconds.
        QTest::newRow("fraction") << QByteArray("86400.25") << utc(2001, 1, 2, 0, 0, 0, 250);
        // Negative values go back before the reference: 31622400 seconds is 366 days, the length
        // of the leap year 2000.
        QTest::newRow("before 2001") << QByteArray("-31622400") << utc(2000, 1, 1);
        // Exponent notation is read too: 7.37631E8 is 737631000, the value written in
        // writesMembersInOrderWithReferenceDates.
        QTest::newRow("exponent") << QByteArray("7.37631E8") << utc(2024, 5, 17, 9, 30);
    }
    void readsDatesFromTheReferenceDate()
    {
        QFETCH(QByteArray, date);
        QFETCH(QDateTime, expected);
        // The date bytes are spliced in unquoted, so each row tests how a JSON number is read.
        store("[{\"id\":\"A\",\"title\":\"t\",\"transcription\":\"x\",\"date\":" + date + "}]");
        VoiceNoteManager manager;
        QCOMPARE(manager.notes().size(), 1);
        QCOMPARE(manager.notes().first().date, expected);
    }

    void loadsWholeListsOrNothing_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("expected");
        const QByteArray a = "{\"id\":\"A\",\"title\":\"t\",\"transcription\":\"x\",\"date\":1}";
        QTest::newRow("empty array") << QByteArray(" [ ] ") << QStringList();
        // Member order, whitespace and unknown members do not matter, and the list keeps its
        // stored order, B before A.
        QTest::newRow("any order, whitespace, extra members")
            << QByteArray("[\n { \"date\" : 2, \"extra\": [1], \"transcription\":\"y\", "
                          "\"title\":\"u\", \"id\":\"B\" },\n" +
                          a + "]")
            << QStringList{QStringLiteral("B"), QStringLiteral("A")};
        // One bad element empties the whole result, even though the element before it is valid.
        QTest::newRow("one element without a date")
            << QByteArray("[" + a + ",{\"id\":\"B\",\"title\":\"t\",\"transcription\":\"x\"}]")
            << QStringList();
        QTest::newRow("a date as a string")
            << QByteArray("[" + a +
                          ",{\"id\":\"B\",\"title\":\"t\",\"transcription\":\"x\",\"date\":\"1\"}]")
            << QStringList();
        // null is refused where a string is required.
        QTest::newRow("a null title")
            << QByteArray("[{\"id\":\"B\",\"title\":null,\"transcription\":\"x\",\"date\":1}]")
            << QStringList();
        QTest::newRow("an element that is no object")
            << QByteArray("[" + a + ",3]") << QStringList();
        // A top-level object is refused; only an array counts as a list.
        QTest::newRow("an object, not an array") << a << QStringList();
        QTest::newRow("not JSON") << QByteArray("[{\"id\":") << QStringList();
    }
    void loadsWholeListsOrNothing()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, expected);
        store(bytes);
        VoiceNoteManager manager;
        QCOMPARE(ids(manager.notes()), expected);
        // Loading never writes.
        QCOMPARE(stored(), bytes);
        QVERIFY(m_console.isEmpty());
    }

    void updatesInPlaceAndDeletesEveryCopy()
    {
        const QDateTime d = utc(2024, 1, 1);
        // Stored with id A twice, to show how update and delete treat repeated ids.
        store(voicenotes::encode(
            {note("A", "first", "1", d), note("B", "second", "2", d), note("A", "twin", "3", d)}));
        VoiceNoteManager manager;
        QSignalSpy changes(&manager, &VoiceNoteManager::notesChanged);

        manager.updateNote(note("A", "edited", "new text", d.addDays(5)));
        // One notesChanged per update.
        QCOMPARE(changes.count(), 1);
        // Only the first note with the id is replaced; the later A, "twin", keeps its fields, and
        // no note moves.
        QCOMPARE(ids(manager.notes()), (QStringList{"A", "B", "A"}));
        QCOMPARE(manager.notes()[0].title, QStringLiteral("edited"));
        QCOMPARE(manager.notes()[0].transcription, QStringLiteral("new text"));
        QCOMPARE(manager.notes()[0].date, d.addDays(5));
        QCOMPARE(manager.notes()[2].title, QStringLiteral("twin"));
        // The update saves at once, in the encoder's exact format.
        QCOMPARE(stored(), voicenotes::encode(manager.notes()));

        // Delete matches by id alone: the argument's title, text and date differ from both stored
        // A notes, yet both go.
        manager.deleteNote(note("A", "", "", d));
        QCOMPARE(ids(manager.notes()), QStringList{"B"});
        QCOMPARE(ids(*voicenotes::decode(stored())), QStringList{"B"});
    }

    void unknownIdsLeaveTheListAlone()
    {
        // Stored by hand with spaces, so a rewrite shows in the bytes.
        const QByteArray bytes =
            "[ {\"id\":\"A\",\"title\":\"t\",\"transcription\":\"x\",\"date\":1} ]";
        store(bytes);
        VoiceNoteManager manager;
        QSignalSpy changes(&manager, &VoiceNoteManager::notesChanged);
        // An update whose id matches nothing changes nothing: there is no save, so the hand-spaced
        // bytes survive, and no signal.
        manager.updateNote(note("Z", "t", "x", utc(2024, 1, 1)));
        QCOMPARE(stored(), bytes);
        QCOMPARE(changes.count(), 0);

        // A delete of an unknown id saves the same list again.
        manager.deleteNote(note("Z", "t", "x", utc(2024, 1, 1)));
        QCOMPARE(ids(manager.notes()), QStringList{"A"});
        // Unlike update, delete saves even when it removes nothing, so the spaced bytes give way
        // to the encoder's form.
        QCOMPARE(stored(), voicenotes::encode(manager.notes()));
    }

    void unreadableValuesAreKeptAside()
    {
        // Lacks the required date, so the whole value is unreadable.
        const QByteArray broken = "[{\"id\":\"A\",\"title\":\"t\",\"transcription\":\"x\"}]";
        store(broken);
        VoiceNoteManager manager;
        QVERIFY(manager.notes().isEmpty());
        // Reading alone neither moves the value nor logs anything.
        QVERIFY(m_console.isEmpty());

        manager.addNote(VoiceNote::make(QStringLiteral("New Voice Note"), QStringLiteral("hi")));
        // The first save sets the unreadable bytes aside under unreadableKey before writing the
        // new list.
        QCOMPARE(defaults::data(VoiceNoteManager::unreadableKey).value_or(QByteArray()), broken);
        QCOMPARE(manager.notes().size(), 1);
        QCOMPARE(ids(*voicenotes::decode(stored())), ids(manager.notes()));
        // The console line names the key the value was kept under.
        QCOMPARE(m_console, QStringList{QStringLiteral(
                                "Stored voice notes could not be read; they were kept under "
                                "\"voiceNotesUnreadable\"")});

        // A second unreadable value written later (by some other writer) does not replace the
        // first one that was set aside.
        store("not json");
        // This delete's save finds another unreadable value; with unreadableKey taken, it goes
        // under unreadableKey plus "2".
        manager.deleteNote(manager.notes().first());
        QCOMPARE(defaults::data(VoiceNoteManager::unreadableKey).value_or(QByteArray()), broken);
        QCOMPARE(defaults::data(VoiceNoteManager::unreadableKey + "2").value_or(QByteArray()),
                 QByteArray("not json"));
    }

    // Whatever shape the stored value has, the next save keeps it as it was read, and never in
    // place of one kept earlier.
    void unreadableValuesOfAnyTypeAreKeptAsTheyWere_data()
    {
        // file is raw settings-file text; kept is the value expected under key after one save; key
        // is the first free name in the sequence unreadableKey, then suffix 2, then 3.
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QVariant>("kept");
        QTest::addColumn<QString>("key");
        // Quoted, the value reads back as a string: the truncated JSON with its escaped quotes
        // unescaped.
        QTest::newRow("corrupt JSON text")
            << QByteArray("[General]\nvoiceNotes=\"[{\\\"id\\\":\\\"A\\\",\"\n")
            << QVariant(QStringLiteral("[{\"id\":\"A\","))
            << QStringLiteral("voiceNotesUnreadable");
        // Unquoted, the settings layer splits it at the commas (and drops the quotes).
        QTest::newRow("a list") << QByteArray(
                                       "[General]\nvoiceNotes=[{\"id\":\"A\",\"title\":\"t\","
                                       "\"transcription\":\"x\",\"date\":1}]\n")
                                << QVariant(QStringList{"[{id:A", "title:t", "transcription:x",
                                                        "date:1}]"})
                                << QStringLiteral("voiceNotesUnreadable");
        // An unquoted number reads back as a string.
        QTest::newRow("a number") << QByteArray("[General]\nvoiceNotes=42\n")
                                  << QVariant(QStringLiteral("42"))
                                  << QStringLiteral("voiceNotesUnreadable");
        QTest::newRow("a list of numbers")
            << QByteArray(
                   "[General]\nvoiceNotes=@Variant(\\0\\0\\0\\t\\0\\0\\0\\x1\\0\\0\\0\\x2\\0\\0"
                   "\\0\\x1)\n")
            << QVariant(QVariantList{1}) << QStringLiteral("voiceNotesUnreadable");
        // A type the settings layer cannot read: its text is what there is to keep.
        QTest::newRow("an unknown type")
            << QByteArray("[General]\nvoiceNotes=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x5Zzz\\0\\0)\n")
            << QVariant(QStringLiteral("@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x5Zzz\\0\\0)"))
            << QStringLiteral("voiceNotesUnreadable");
        // unreadableKey already holds a value, so the new one takes suffix 2.
        QTest::newRow("a list kept earlier stays")
            << QByteArray("[General]\nvoiceNotes=a, b\nvoiceNotesUnreadable=c, d\n")
            << QVariant(QStringList{"a", "b"}) << QStringLiteral("voiceNotesUnreadable2");
        // With the base key and suffix 2 both taken, the bytes land under suffix 3 and keep their
        // byte-array type.
        QTest::newRow("bytes kept earlier stay")
            << QByteArray("[General]\nvoiceNotes=@ByteArray(new)\n"
                          "voiceNotesUnreadable=@ByteArray(old)\nvoiceNotesUnreadable2=x, y\n")
            << QVariant(QByteArray("new")) << QStringLiteral("voiceNotesUnreadable3");
    }
    void unreadableValuesOfAnyTypeAreKeptAsTheyWere()
    {
        QFETCH(QByteArray, file);
        QFETCH(QVariant, kept);
        QFETCH(QString, key);
        QVERIFY(writeSettingsFile(file));
        // Snapshot of every key as the settings layer reads it before the manager runs, used to
        // check afterwards the values kept earlier.
        QMap<QString, QVariant> before;
        {
            const QSettings s = settings();
            for (const QString &k : s.allKeys())
                before.insert(k, s.value(k));
        }

        VoiceNoteManager manager;
        QVERIFY(manager.notes().isEmpty());
        const VoiceNote added =
            VoiceNote::make(QStringLiteral("New Voice Note"), QStringLiteral("hi"));
        manager.addNote(added);

        const QSettings s = settings();
        QCOMPARE(ids(*voicenotes::decode(s.value(VoiceNoteManager::storageKey).toByteArray())),
                 QStringList{added.id});
        const QVariant keptNow = s.value(key);
        // The type is compared on its own because QVariant equality can hold across types, such as
        // a string and a byte array with the same text.
        QCOMPARE(keptNow.typeId(), kept.typeId());
        QCOMPARE(keptNow, kept);
        // Values kept earlier are as they were.
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            // Only values kept earlier are checked; the notes key itself is meant to change.
            if (it.key().startsWith(VoiceNoteManager::unreadableKey))
                QCOMPARE(s.value(it.key()), it.value());
        }
        QCOMPARE(m_console,
                 QStringList{QStringLiteral("Stored voice notes could not be read; they were "
                                            "kept under \"%1\"")
                                 .arg(key)});
    }

    void anUnknownTypeOutlivesOtherSettingsWrites()
    {
        const QByteArray entry = "@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x5Zzz\\0\\0)";
        // The unknown variant type is written as raw text, which the settings layer hands back as
        // a string.
        QVERIFY(writeSettingsFile("[General]\nvoiceNotes=" + entry + "\n"));
        // Another screen saves a setting of its own before the notes are opened.
        defaults::setBoolean(QStringLiteral("isDarkMode"), true);
        VoiceNoteManager manager;
        manager.addNote(VoiceNote::make(QStringLiteral("New Voice Note"), QString()));
        // Kept as the Latin-1 text of the entry.
        QCOMPARE(settings().value(VoiceNoteManager::unreadableKey),
                 QVariant(QString::fromLatin1(entry)));
    }

    void theSettingsFileIsTheOwnersAlone()
    {
        // With umask 022 a new file would get 0644 and a folder 0755, so 0600 and 0700 can only
        // come from the store setting them.
        const mode_t umaskBefore = ::umask(022);
        const QString folder = QFileInfo(settingsFile()).absolutePath();

        // Made afresh by a save.
        QFile::remove(settingsFile());
        VoiceNoteManager manager;
        manager.addNote(VoiceNote::make(QStringLiteral("private"), QStringLiteral("words")));
        QCOMPARE(rights(settingsFile()), 0600);
        QCOMPARE(rights(folder), 0700);

        // Made earlier with wider rights: narrowed, and they stay so across saves.
        QVERIFY(QFile::setPermissions(settingsFile(), QFile::ReadOwner | QFile::WriteOwner |
                                                          QFile::ReadGroup | QFile::ReadOther));
        QVERIFY(QFile::setPermissions(
            folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                        QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
        manager.addNote(VoiceNote::make(QStringLiteral("private"), QStringLiteral("words")));
        QCOMPARE(rights(settingsFile()), 0600);
        QCOMPARE(rights(folder), 0700);
        // A delete's save must also leave the file at 0600.
        manager.deleteNote(manager.notes().first());
        QCOMPARE(rights(settingsFile()), 0600);
        ::umask(umaskBefore);
    }

    void twoWindowsKeepEachOthersNotes()
    {
        // Both managers load before either saves, so each starts with an empty list in memory.
        VoiceNoteManager first;
        VoiceNoteManager second;
        const VoiceNote a = VoiceNote::make(QStringLiteral("from the first window"), QString());
        const VoiceNote b = VoiceNote::make(QStringLiteral("from the second window"), QString());
        first.addNote(a);
        // second's save folds in a's note from storage, so its list reads a then b.
        second.addNote(b);
        QCOMPARE(ids(second.notes()), (QStringList{a.id, b.id}));
        QCOMPARE(ids(*voicenotes::decode(stored())), (QStringList{a.id, b.id}));

        // The first window still shows only its own note; its next change brings in the other's.
        VoiceNote edited = a;
        edited.title = QStringLiteral("edited");
        // The update's save brings b from storage into first's list.
        first.updateNote(edited);
        QCOMPARE(ids(first.notes()), (QStringList{a.id, b.id}));

        // A note deleted in one window stays deleted when the other saves an edit of it.
        second.deleteNote(a);
        // first still holds a in memory; its update must not bring back the note second deleted.
        first.updateNote(a);
        QCOMPARE(ids(first.notes()), QStringList{b.id});
        QCOMPARE(ids(*voicenotes::decode(stored())), QStringList{b.id});
    }
};

// Runs under QCoreApplication, since these tests use no widgets.
QTEST_GUILESS_MAIN(VoiceNoteStoreTest)
#include "tst_voicenotestore.moc"

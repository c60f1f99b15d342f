// Opening Voice Notes, in the app's window (up and drawn before). Each run first opens the screen
// as the first time after launch, with a few notes, and prints the longest stall of the GUI
// thread's event loop in the 1.5 s after (target under 50 ms), in which GStreamer comes up and the
// recorder readies itself for a tap. Then, for 1,000 and for 5,000 stored notes (about 400 bytes
// each: a title and a few sentences) it opens the screen again and prints:
// the time from the tool's selection to the first frame drawn; the longest stall of the GUI
// thread's event loop from then until the screen settled (target under 100 ms); the growth of
// the resident memory, at its peak and after the open (target: a few tens of MiB); the time the
// settings file takes to read and the stored JSON to decode. Then the stalls of typing a search
// word letter by letter and clearing it again, of scrolling the whole grid page by page, and of
// deleting a note.
//
// The open with many notes reads the settings file afresh, as after another process wrote it
// (QSettings parses its escaped form of the stored value); a second open finds the settings as
// the process last read or wrote them, as when the app read them at start.
//
// Each count runs in a fresh process of its own, so one run's heap does not lend memory to the
// next: run it without arguments (or with a count to run that one alone). `--runs N` repeats the
// whole N times and ends with the worst opening stalls over the runs: a stall under load shows
// in some runs only. Widgets are drawn on Qt's offscreen platform unless QT_QPA_PLATFORM says
// otherwise. The recorder readies itself only when there is a microphone: run it inside the
// session scripts/test-session.sh sets up (copy its start_audio step), as the app would run.
#include "platform/defaultsstore.h"
#include "platform/securestore.h"
#include "support/processmemory.h"
#include "voice_notes/notecardview.h"
#include "voice_notes/voicenote.h"
#include "voice_notes/voicenotemanager.h"
#include "voice_notes/voicenotesview.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>

namespace {

constexpr int kCounts[] = {1000, 5000};
// Starts the line a run ends with: its opening stalls, for the summary over runs.
constexpr const char *kStallsTag = "opening-stalls:";
// The notes on screen at the first open after launch.
constexpr int kFirstNotes = 3;

double mib(qint64 kib)
{
    return kib / 1024.0;
}

// Notes like spoken ones: a title, a few sentences, one a day going back from 2026.
QList<VoiceNote> makeNotes(int count)
{
    static const char *const kWords[] = {"meeting", "budget",   "client", "draft",  "review",
                                         "launch",  "schedule", "idea",   "follow", "project",
                                         "quarter", "team",     "design", "call",   "notes",
                                         "plan",    "deadline", "report", "email",  "agenda"};
    const QDateTime start(QDate(2026, 12, 1), QTime(9, 0), QTimeZone::utc());
    QList<VoiceNote> notes;
    notes.reserve(count);
    for (int i = 0; i < count; ++i) {
        QString text;
        for (int w = 0; text.size() < 280; ++w)
            text += QString::fromLatin1(kWords[(i * 7 + w * 3) % std::size(kWords)]) +
                    (w % 9 == 8 ? QStringLiteral(". ") : QStringLiteral(" "));
        notes.append(
            VoiceNote{QStringLiteral("%1").arg(i, 8, 16, QLatin1Char('0')).toUpper() +
                          QStringLiteral("-0000-4000-8000-000000000000"),
                      QStringLiteral("Voice note %1 about the %2").arg(i).arg(kWords[i % 20]), text,
                      start.addSecs(-qint64(i) * 86400)});
    }
    return notes;
}

// The event loop's pulse: a tick every millisecond; the longest gap between two is the longest
// stall.
class Pulse
{
public:
    Pulse()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { tick(); });
    }
    void start()
    {
        m_longest = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    // Counts the time since the last tick as a stall too (work done outside the event loop).
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        m_longest = std::max(m_longest, now - m_last);
        m_last = now;
    }
    double longestMs() const { return m_longest / 1e6; }
    double elapsedMs() const { return m_clock.nsecsElapsed() / 1e6; }
    void stop() { m_timer.stop(); }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

void spin(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Waits for the first paint of `widget` after this call.
class FirstPaint : public QObject
{
public:
    explicit FirstPaint(QWidget *widget) { widget->installEventFilter(this); }
    bool painted = false;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

// Gives the settings file a modification time `seconds` from now.
void touchSettingsFile(int seconds)
{
    QFile file(defaults::fileName());
    if (!file.open(QIODevice::ReadWrite) ||
        !file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(seconds),
                          QFileDevice::FileModificationTime))
        qFatal("the settings file cannot be touched");
}

// Opens the screen in the app's window as the tool's selection does; `openMs` is the time to its
// first frame. The pulse runs on for `settleMs` after.
std::unique_ptr<VoiceNotesView> open(QWidget &window, Pulse &pulse, double &openMs,
                                     int settleMs = 300)
{
    pulse.start();
    auto view = std::make_unique<VoiceNotesView>(&window);
    view->setGeometry(window.rect());
    FirstPaint firstPaint(view.get());
    view->show();
    pulse.tick();
    while (!firstPaint.painted && pulse.elapsedMs() < 120000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    openMs = pulse.elapsedMs();
    spin(settleMs);
    return view;
}

const char *verdict(bool met)
{
    return met ? "met" : "MISSED";
}

int run(int count)
{
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir settingsDir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    SecureStore::setBackend(std::make_shared<InMemorySecureStore>());

    // The first open after launch, with a few notes: everything the screen loads once per process
    // (its icons, GStreamer, the microphone's check) is loaded by it.
    defaults::setData(VoiceNoteManager::storageKey, voicenotes::encode(makeNotes(kFirstNotes)));
    // The app's window is up before the tool is chosen, with its text and fields drawn: the first
    // drawing of either is not the screen's.
    QWidget window;
    auto *windowLayout = new QVBoxLayout(&window);
    windowLayout->addWidget(new QLabel(QStringLiteral("Orvella"), &window));
    windowLayout->addWidget(new QLineEdit(&window));
    window.resize(1100, 750);
    window.show();
    spin(300);
    Pulse pulse;
    double firstOpenMs = 0;
    double firstOpenStallMs = 0;
    {
        auto first = open(window, pulse, firstOpenMs, 1500);
        firstOpenStallMs = pulse.longestMs();
    }
    spin(100);

    const QByteArray stored = voicenotes::encode(makeNotes(count));
    defaults::setData(VoiceNoteManager::storageKey, stored);
    double decodeMs = std::numeric_limits<double>::max();
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer clock;
        clock.start();
        const auto notes = voicenotes::decode(stored);
        decodeMs = std::min(decodeMs, clock.nsecsElapsed() / 1e6);
        if (!notes || notes->size() != count)
            qFatal("the stored notes do not decode");
    }

    // As if another process had written the file since: the screen reads and parses it afresh
    // rather than finding this process's copy of the settings.
    touchSettingsFile(5);
    QElapsedTimer readClock;
    readClock.start();
    if (defaults::value(VoiceNoteManager::storageKey)->toByteArray().size() != stored.size())
        qFatal("the stored notes do not read back");
    const double readMs = readClock.nsecsElapsed() / 1e6;
    touchSettingsFile(10);

    const qint64 residentBefore = processmemory::residentBytes() / 1024;
    processmemory::resetPeak();
    double openMs = 0;
    auto view = open(window, pulse, openMs);
    const double openStallMs = pulse.longestMs();
    const qint64 peakGrowth = processmemory::peakResidentBytes() / 1024 - residentBefore;
    const qint64 retainedGrowth = processmemory::residentBytes() / 1024 - residentBefore;

    // A search word typed letter by letter, then taken back letter by letter.
    const QString word = QStringLiteral("meeting 12");
    pulse.start();
    for (const QChar c : word) {
        QTest::keyClick(view->searchField(), c.toLatin1());
        pulse.tick();
        spin(20);
    }
    const double typingStallMs = pulse.longestMs();
    pulse.start();
    for (int i = 0; i < word.size(); ++i) {
        QTest::keyClick(view->searchField(), Qt::Key_Backspace);
        pulse.tick();
        spin(20);
    }
    const double clearingStallMs = pulse.longestMs();

    // The whole grid, a page at a time.
    QScrollArea *scroll = view->findChild<QScrollArea *>();
    QScrollBar *bar = scroll ? scroll->verticalScrollBar() : nullptr;
    double scrollStallMs = 0;
    int pages = 0;
    if (bar) {
        pulse.start();
        while (bar->value() < bar->maximum() && pages < 100000) {
            bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
            pulse.tick();
            QApplication::processEvents();
            ++pages;
        }
        spin(50);
        scrollStallMs = pulse.longestMs();
    }
    // A note deleted from its card: the whole list is written again.
    if (bar)
        bar->setValue(0);
    spin(50);
    pulse.start();
    view->cards().first()->deleteButton()->click();
    pulse.tick();
    spin(50);
    const double deleteStallMs = pulse.longestMs();

    // Opened again, with the settings file as this process last read or wrote it.
    view.reset();
    spin(100);
    double warmOpenMs = 0;
    view = open(window, pulse, warmOpenMs);
    const double warmOpenStallMs = pulse.longestMs();
    pulse.stop();

    std::printf("first open after launch, %d notes: first frame %.1f ms, longest stall %.1f ms "
                "(target < 50), %s\n",
                kFirstNotes, firstOpenMs, firstOpenStallMs, verdict(firstOpenStallMs < 50));
    std::printf("%d notes (%.1f MB stored)\n", count, stored.size() / 1e6);
    std::printf("  reading the stored value from the settings file afresh (QSettings): %.1f ms; "
                "decoding the JSON: %.1f ms\n",
                readMs, decodeMs);
    std::printf("  open to first frame, the settings file changed on disk since the app read "
                "it: %.1f ms\n",
                openMs);
    std::printf("  longest stall while opening: %.1f ms (target < 100), %s\n", openStallMs,
                verdict(openStallMs < 100));
    std::printf("  opened again, the settings as the app last read or wrote them: first frame "
                "%.1f ms, longest stall %.1f ms, %s\n",
                warmOpenMs, warmOpenStallMs, verdict(warmOpenStallMs < 100));
    std::printf("  memory growth: peak %.1f MiB, after the open %.1f MiB (target: a few tens of "
                "MiB), %s\n",
                mib(peakGrowth), mib(retainedGrowth), verdict(mib(peakGrowth) < 50));
    std::printf("  longest stall typing \"%s\": %.1f ms; clearing it: %.1f ms (target < 100), %s\n",
                qPrintable(word), typingStallMs, clearingStallMs,
                verdict(std::max(typingStallMs, clearingStallMs) < 100));
    std::printf("  longest stall scrolling %d pages: %.1f ms (target < 100), %s\n", pages,
                scrollStallMs, verdict(scrollStallMs < 100));
    std::printf("  longest stall deleting a note: %.1f ms (target < 100), %s\n", deleteStallMs,
                verdict(deleteStallMs < 100));
    // For the parent's summary over runs.
    std::printf("%s %d %.1f %.1f %.1f\n", kStallsTag, count, firstOpenStallMs, openStallMs,
                warmOpenStallMs);
    return 0;
}

} // namespace

// The worst of one opening stall over the runs, with the run it came from.
struct Worst
{
    double ms = 0;
    int run = 0;
    void add(double value, int at)
    {
        if (value > ms) {
            ms = value;
            run = at;
        }
    }
};

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const bool runsGiven = argc > 2 && QByteArray(argv[1]) == "--runs";
    if (argc > 1 && !runsGiven) {
        QApplication app(argc, argv);
        return run(qMax(1, QByteArray(argv[1]).toInt()));
    }
    // One fresh process per count and run; the first run's figures are printed whole, the
    // opening stalls of every run are summed up at the end.
    QCoreApplication app(argc, argv);
    const int runs = runsGiven ? qMax(1, QByteArray(argv[2]).toInt()) : 1;
    int status = 0;
    Worst firstOpen;
    std::map<int, std::pair<Worst, Worst>> laterOpens;
    for (int round = 1; round <= runs; ++round) {
        for (const int count : kCounts) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(QCoreApplication::applicationFilePath(), {QString::number(count)});
            if (!child.waitForFinished(-1) || child.exitCode() != 0)
                status = 1;
            const QList<QByteArray> lines = child.readAllStandardOutput().split('\n');
            for (const QByteArray &line : lines) {
                if (!line.startsWith(kStallsTag)) {
                    if (round == 1 && !line.isEmpty())
                        std::printf("%s\n", line.constData());
                    continue;
                }
                const QList<QByteArray> fields = line.split(' ');
                if (fields.size() != 5)
                    continue;
                firstOpen.add(fields[2].toDouble(), round);
                laterOpens[count].first.add(fields[3].toDouble(), round);
                laterOpens[count].second.add(fields[4].toDouble(), round);
                if (runs > 1)
                    std::printf("run %d, %d notes: opening stalls %s (first after launch), %s, "
                                "%s ms\n",
                                round, count, fields[2].constData(), fields[3].constData(),
                                fields[4].constData());
            }
        }
    }
    std::printf("worst of %d runs:\n", runs);
    std::printf("  first open after launch, %d notes: longest stall %.1f ms (run %d), %s\n",
                kFirstNotes, firstOpen.ms, firstOpen.run, verdict(firstOpen.ms < 50));
    for (const auto &[count, worst] : laterOpens)
        std::printf("  later opens, %d notes: longest stall %.1f ms (run %d), opened again "
                    "%.1f ms (run %d)\n",
                    count, worst.first.ms, worst.first.run, worst.second.ms, worst.second.run);
    return status;
}

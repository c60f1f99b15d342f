// How soon after the tap the voice-notes recorder records, and how much of the sound up to the
// stop reaches the file. It opens the Voice Notes screen (and prints the longest stall of the
// window's event loop while it opens), then, once on an idle machine and once with 8 busy
// processes, makes 100 recordings of 0.5 s with the screen's recorder, and 20 cold ones: each the
// first tap of a recorder made just before it. It prints for each run, warm and cold apart:
// - the delay from the tap to the first sample in the file, as the recorder measures it: median,
//   worst, and how many passed 100 ms;
// - what the file lacks of the time between the taps (the time between the taps less the decoded
//   length of the file): median, worst, and how many lacked more than 100 ms;
// - what the file lacks at its end: the time from the first sample to the stop less the decoded
//   length; median, worst, and how many lacked more than 50 ms (two AAC frames);
// - how many files did not hold the microphone's tone from their first 30 ms to their last 30 ms
//   without a gap (the test session's microphone hears a 440 Hz tone);
// - how many taps left no file.
//
// It records from the default PulseAudio source: run it inside the session scripts/test-session.sh
// sets up (a microphone that hears a tone), e.g. by copying its start_audio step. Give a number of
// takes to run fewer or more than 100.
#include "support/audiofixtures.h"
#include "support/testenv.h"
#include "voice_notes/audiorecorder.h"
#include "voice_notes/microphoneaccess.h"
#include "voice_notes/voicenotesview.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kTakeMs = 500;
constexpr int kBusyProcesses = 8;
constexpr int kColdTakes = 20;

struct Figures
{
    std::vector<double> values;

    void add(double value) { values.push_back(value); }
    double median() const
    {
        if (values.empty())
            return 0;
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
    double worst() const
    {
        return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
    }
    long over(double limit) const
    {
        return std::count_if(values.begin(), values.end(), [&](double v) { return v > limit; });
    }
};

// The longest gap between the ticks of a 1 ms timer while `work` runs and the loop settles for
// `settleMs` after it.
template <typename Work> double longestStall(Work work, int settleMs)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    double longest = 0;
    QTimer pulse;
    pulse.setTimerType(Qt::PreciseTimer);
    pulse.setInterval(1);
    QObject::connect(&pulse, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, (now - last) / 1e6);
        last = now;
    });
    pulse.start();
    QTest::qWait(20);
    longest = 0;
    last = clock.nsecsElapsed();
    work();
    const qint64 now = clock.nsecsElapsed();
    longest = std::max(longest, (now - last) / 1e6);
    last = now;
    QTest::qWait(settleMs);
    return longest;
}

struct Run
{
    Figures delays;
    Figures lacking;
    Figures lackingAtEnd;
    int noDelay = 0;
    int noFile = 0;
    int withoutTone = 0;
};

void recordTake(AudioRecorder &recorder, int number, Run &run)
{
    QElapsedTimer sinceTap;
    sinceTap.start();
    recorder.startRecording();
    QTest::qWait(kTakeMs);
    const double between = sinceTap.nsecsElapsed() / 1e6;
    std::optional<QUrl> file;
    bool done = false;
    recorder.stopRecording([&](const std::optional<QUrl> &url) {
        file = url;
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, 20000))
        std::printf("  take %d did not finish\n", number);
    const std::optional<qint64> delay = recorder.soundDelay();
    if (delay)
        run.delays.add(double(*delay));
    else
        ++run.noDelay;
    if (file) {
        const audiofixtures::Probe probe = audiofixtures::probe(*file);
        const double decoded = probe.ok ? probe.seconds * 1000 : 0;
        run.lacking.add(between - decoded);
        if (delay)
            run.lackingAtEnd.add(between - double(*delay) - decoded);
        const std::optional<std::vector<float>> samples =
            audiofixtures::decodeSamples(file->toLocalFile());
        const audiofixtures::ToneSpan tone =
            samples ? audiofixtures::findTone(*samples) : audiofixtures::ToneSpan();
        if (tone.firstTone < 0 || tone.firstTone > 0.03 || tone.lastTone < tone.seconds - 0.03 ||
            tone.gaps > 0) {
            ++run.withoutTone;
            std::printf("  take %d: %s\n", number, qPrintable(tone.describe()));
        }
        QFile::remove(file->toLocalFile());
    } else {
        ++run.noFile;
        run.lacking.add(between);
    }
}

void print(const Run &run, const QString &title, int takes)
{
    std::printf("%s, %d takes of %d ms:\n", qPrintable(title), takes, kTakeMs);
    std::printf("  tap to first sample (recorder): median %.0f ms, worst %.0f ms, %ld over 100 ms"
                "%s\n",
                run.delays.median(), run.delays.worst(), run.delays.over(100),
                run.noDelay ? qPrintable(QStringLiteral(" (%1 takes without one)").arg(run.noDelay))
                            : "");
    std::printf("  lacking from the file: median %.0f ms, worst %.0f ms, %ld over 100 ms; %d takes "
                "left no file\n",
                run.lacking.median(), run.lacking.worst(), run.lacking.over(100), run.noFile);
    std::printf("  lacking at the end: median %.0f ms, worst %.0f ms, %ld over 50 ms\n",
                run.lackingAtEnd.median(), run.lackingAtEnd.worst(), run.lackingAtEnd.over(50));
    std::printf("  files without the tone throughout: %d\n", run.withoutTone);
    std::fflush(stdout);
}

void runTakes(AudioRecorder &recorder, const QString &folder, int takes, const char *title)
{
    Run cold;
    for (int take = 0; take < kColdTakes; ++take) {
        AudioRecorder fresh;
        fresh.recordingsFolder = folder;
        if (!QTest::qWaitFor([&] { return fresh.microphoneAccessGranted(); }, 20000))
            std::printf("  take %d had no microphone\n", take + 1);
        recordTake(fresh, take + 1, cold);
        QTest::qWait(100);
    }
    print(cold, QStringLiteral("%1, cold (a recorder's first tap)").arg(QLatin1String(title)),
          kColdTakes);
    Run warm;
    for (int take = 0; take < takes; ++take) {
        recordTake(recorder, take + 1, warm);
        QTest::qWait(100);
    }
    print(warm, QLatin1String(title), takes);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    testenv::init();
    if (const auto why = audiofixtures::whyNoAudio()) {
        std::fprintf(stderr, "%s\n", qPrintable(*why));
        return 1;
    }
    const int takes = argc > 1 ? std::max(1, atoi(argv[1])) : 100;
    QTemporaryDir dir;

    // The app's window is up before Voice Notes is chosen: its first drawing is not the screen's.
    QWidget window;
    window.resize(900, 700);
    window.show();
    QTest::qWait(500);

    std::unique_ptr<VoiceNotesView> view;
    const double openStall = longestStall(
        [&] {
            view = std::make_unique<VoiceNotesView>(&window);
            view->audioRecorder()->recordingsFolder = dir.path();
            view->resize(900, 700);
            view->show();
            QCoreApplication::processEvents();
        },
        1500);
    std::printf("opening Voice Notes: longest stall %.1f ms (target < 50)\n", openStall);
    std::fflush(stdout);

    AudioRecorder &recorder = *view->audioRecorder();
    runTakes(recorder, dir.path(), takes, "idle");

    std::vector<std::unique_ptr<QProcess>> busy;
    for (int i = 0; i < kBusyProcesses; ++i) {
        auto process = std::make_unique<QProcess>();
        process->setStandardOutputFile(QProcess::nullDevice());
        process->start(QStringLiteral("yes"), {});
        busy.push_back(std::move(process));
    }
    for (const auto &process : busy)
        process->waitForStarted();
    runTakes(recorder, dir.path(), takes, "8 busy processes");
    for (const auto &process : busy) {
        process->kill();
        process->waitForFinished();
    }
    return 0;
}

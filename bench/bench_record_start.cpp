// How much of what the user says after tapping the record button reaches the file. The voice-notes
// recorder is created as the screen creates it; the user taps 1.5 s later, speaks for 2 s, taps
// again, and taps for the next recording 1 s after the previous one finished. Prints, for each of
// five recordings, the time from the tap to the first sample the recorder took in, and the
// recording's length in the file against the time between the taps.
//
// It records from the default PulseAudio source: run it inside the session scripts/test-session.sh
// sets up (a microphone that hears a tone), e.g. by copying its start_audio step.
#include "support/audiofixtures.h"
#include "support/testenv.h"
#include "voice_notes/audiorecorder.h"
#include "voice_notes/microphoneaccess.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    testenv::init();
    if (const auto why = audiofixtures::whyNoAudio()) {
        std::fprintf(stderr, "%s\n", qPrintable(*why));
        return 1;
    }
    QTemporaryDir dir;
    AudioRecorder recorder;
    recorder.recordingsFolder = dir.path();
    QTest::qWait(1500);

    constexpr int kRounds = 5;
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer sinceTap;
        sinceTap.start();
        recorder.startRecording();
        qint64 firstSample = -1;
        while (sinceTap.elapsed() < 2000) {
            QTest::qWait(1);
            if (firstSample < 0 && recorder.recordedDuration() > 0)
                firstSample = sinceTap.elapsed();
        }
        const qint64 between = sinceTap.elapsed();
        std::optional<QUrl> file;
        bool done = false;
        recorder.stopRecording([&](const std::optional<QUrl> &url) {
            file = url;
            done = true;
        });
        if (!QTest::qWaitFor([&] { return done; }, 20000))
            std::printf("recording %d did not finish\n", round + 1);
        const double seconds = file ? audiofixtures::probe(*file).seconds : 0;
        std::printf(
            "recording %d: first sample %lld ms after the tap; %.3f s in the file of %.3f s "
            "between the taps\n",
            round + 1, firstSample, seconds, between / 1000.0);
        std::fflush(stdout);
        QTest::qWait(1000);
    }
    return 0;
}

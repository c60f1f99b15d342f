#pragma once

#include "voice_notes/microphoneaccess.h"

#include <gst/gst.h>

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Helpers for the tests that record: a microphone permission the test answers, a probe of a
// recorded file, what its sound holds, and a sound server of the test's own.
namespace audiofixtures {

// A microphone permission whose status the test sets and whose requests it answers by hand.
class FakeMicrophone final : public MicrophoneAccess
{
public:
    MicrophoneAuthorization state = MicrophoneAuthorization::denied;
    int requests = 0;
    std::function<void(bool)> pendingAnswer;

    MicrophoneAuthorization status() const override { return state; }
    void requestAccess(std::function<void(bool granted)> answer) override
    {
        ++requests;
        pendingAnswer = std::move(answer);
    }
};

// The entries of `pactl list <list>` ("clients", "source-outputs") that this process made at the
// sound server PULSE_SERVER names; -1 when pactl did not answer.
int ownAtSoundServer(const QString &list);

// The reason recording tests cannot run, or nothing when an audio input is there to record from.
std::optional<QString> whyNoAudio();

// What GStreamer's discoverer makes of a media file.
struct Probe
{
    bool ok = false;
    QString container; // "ISO MP4/M4A" for an MPEG-4 audio file
    QString audioCaps; // the stream's caps, e.g. "audio/mpeg, mpegversion=(int)4, ..."
    int sampleRate = 0;
    int channels = 0;
    double seconds = 0;
    QString output; // everything it printed, for failure messages
};

Probe probe(const QUrl &file);

// The four-character major brand of an ISO media file's "ftyp" box, or empty.
QByteArray majorBrand(const QString &path);

// Plays a GStreamer pipeline (taking its reference) until its end, at most `limitSeconds`; whether
// it ended without an error.
bool playToEnd(GstElement *pipeline, int limitSeconds);

// The sound of a media file decoded whole, mono at 44.1 kHz, samples in -1..1; nothing when it
// does not decode.
std::optional<std::vector<float>> decodeSamples(const QString &path);

// Where in some sound the test microphone's 440 Hz tone is heard, in windows of 10 ms: a window
// holds the tone when it is loud enough and most of its energy is at 440 Hz; one that is not loud
// is silent.
struct ToneSpan
{
    double seconds = 0;    // the length of the sound
    double firstTone = -1; // the start of the first window with the tone; -1 when none has it
    double lastTone = -1;  // the end of the last window with the tone
    int gaps = 0;          // silent windows between the first and the last with the tone
    QString describe() const;
};
ToneSpan findTone(const std::vector<float> &samples);

// A PulseAudio server of the test's own, made like the one scripts/test-session.sh starts: its
// default microphone hears a 440 Hz tone. For the tests that kill or restart a server, so that the
// session's server, which other suites record from at the same time, stays as it is. While it
// lives, PULSE_SERVER points at it; the previous value comes back when it is destroyed. The
// recorder's spare microphone, connected to the server that was there before, goes at each start
// and at the end.
class PrivateSoundServer
{
public:
    PrivateSoundServer();
    ~PrivateSoundServer();
    PrivateSoundServer(const PrivateSoundServer &) = delete;
    PrivateSoundServer &operator=(const PrivateSoundServer &) = delete;

    // Starts the server and waits until its microphone is listed; false (with `error()`) when it
    // did not come up.
    bool start();
    // Kills it (SIGKILL, as a crash would) and waits until it has gone.
    void kill();
    bool isRunning() const;
    QString error() const { return m_error; }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    QByteArray m_previousServer;
    bool m_hadServer = false;
    QString m_error;
};

} // namespace audiofixtures

#pragma once

#include "voice_notes/microphoneaccess.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// Helpers for the tests that record: a microphone permission the test answers, and a probe of a
// recorded file.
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

} // namespace audiofixtures

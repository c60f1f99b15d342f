#pragma once

#include <QString>

#include <chrono>
#include <optional>

// Recordings that earlier versions of the app left under hidden `.recording-<id>.m4a` names in the
// documents folder. None is ever lost: those that play get the visible name a recording has, those
// that hold sound but do not play keep it under a visible name too, and only a file with no sound
// data at all (what an earlier version left when it was closed before recording) goes. A file that
// could not be looked at (GStreamer or one of its plugins missing, decoding too slow) stays as it
// is, to be looked at again at the next start.
namespace legacyrecordings {

// How long decoding one file may take before it counts as not looked at.
constexpr std::chrono::milliseconds kDecodeLimit{30000};

enum class Verdict
{
    plays,
    doesNotPlay,
    couldNotLook,
};

struct Look
{
    Verdict verdict = Verdict::couldNotLook;
    // How long the sound plays, when it does.
    double seconds = 0;
    // Why it could not be looked at, for the console.
    QString why;
};

// Decodes the file at `path` whole, within `limit`. Blocks: never on the GUI thread.
Look look(const QString &path, std::chrono::milliseconds limit = kDecodeLimit);

// How long the sound in the file at `path` plays, decoding it whole; nothing when it does not
// decode, holds no sound or could not be decoded. Blocks: never on the GUI thread.
std::optional<double> decodedSeconds(const QString &path);

// Whether an MPEG-4 file may hold sound: false only for one whose boxes all read cleanly and whose
// media data boxes are all empty.
bool mayHoldSound(const QString &path);

// Gives each hidden recording in `folder` that plays the name of its start time (its last change
// less its length), and each one that holds sound but does not play the name of its last change
// with " (incomplete)"; never over an existing file. Removes only those with no sound data, and
// leaves those it could not look at. Blocks.
void adopt(const QString &folder, std::chrono::milliseconds limit = kDecodeLimit);

// `adopt` on a thread of the pool, once per folder and process.
void adoptInBackground(const QString &folder);

} // namespace legacyrecordings

#pragma once

#include <QString>

#include <optional>

// Recordings that earlier versions of the app left under hidden `.recording-<id>.m4a` names in the
// documents folder: the ones that still play get the visible name a recording has, the rest go.
namespace legacyrecordings {

// How long the sound in the file at `path` plays, decoding it whole; nothing when it does not
// decode or holds no sound. Blocks: never on the GUI thread.
std::optional<double> decodedSeconds(const QString &path);

// Gives each hidden recording in `folder` that decodes the name of its start time (its last change
// less its length), never over an existing file, and removes those that do not decode. Blocks.
void adopt(const QString &folder);

// `adopt` on a thread of the pool, once per folder and process.
void adoptInBackground(const QString &folder);

} // namespace legacyrecordings

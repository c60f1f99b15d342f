#pragma once

#include "result.h"

#include <QByteArray>
#include <QString>

// Generated images that arrive as data are kept as PNG files in a folder of the temporary folder
// that only this user can enter (mode 0700), named "<UUID>.png". Files are never removed and an
// existing file is never overwritten.
namespace tempimages {

inline const QString kErrorDomain = QStringLiteral("TemporaryImage");

// The private folder, created when missing. Fails when it cannot be made, or when what stands at
// its place is not a directory of this user (a symbolic link, another owner's folder).
Result<QString> folder();

// Writes `png` to a new file in the private folder and returns the file's absolute path.
Result<QString> writePng(const QByteArray &png);

} // namespace tempimages

#pragma once

#include <QImage>
#include <QString>

#include <optional>

// Writing a shown image to the file the user chose, as PNG.
namespace pngsaving {

enum class Outcome
{
    saved,
    nothingToWrite, // the image gave no PNG data: nothing was written, nothing is reported
    failed,
};

struct Report
{
    Outcome outcome = Outcome::failed;
    QString description; // why writing failed
};

// The path a PNG is saved under: the one typed, with ".png" added unless it ends in it already
// (in any case), so a name typed with another extension never holds PNG bytes under it.
QString pngPath(const QString &chosen);

// Encodes `image` as PNG and writes it through a temporary file renamed into place, so a failed
// write never leaves a truncated file where a good one was. Runs on any thread.
Report write(const QImage &image, const QString &path);

} // namespace pngsaving

#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

// Asks the user where to save a PNG image. The screen reaches the dialog only through this, so
// tests can answer it with a path of their own.
class SavePanel
{
public:
    // The path to write, or none when the user cancelled.
    using Completion = std::function<void(const std::optional<QString> &path)>;

    virtual ~SavePanel() = default;

    // Opens the panel over `parent` without blocking, offering `defaultName`; `completion` is
    // called once, later, unless `parent` is gone by then.
    virtual void begin(QWidget *parent, const QString &defaultName, Completion completion) = 0;

    // A file dialog: PNG files only, folders may be created. The path it gives ends in ".png"
    // (added to a name typed without it) and is the one its question about replacing a file
    // was about.
    static std::unique_ptr<SavePanel> fileDialog();
};

#pragma once

#include <QString>

#include <functional>

class QWidget;

// Asks the user for one PDF file to open. The screen reaches the file dialog only through this,
// so tests can answer it with a path of their own.
class PdfOpenPanel
{
public:
    // Receives the chosen file, or an empty path when the user cancelled.
    using Chosen = std::function<void(const QString &path)>;

    virtual ~PdfOpenPanel() = default;
    // Shows the panel over `parent` and returns at once; `chosen` runs once, later, unless
    // `parent` is gone by then.
    virtual void open(QWidget *parent, Chosen chosen) = 0;
};

// The desktop's file dialog: PDF documents only, one existing file, window-modal.
class PdfFileDialog final : public PdfOpenPanel
{
public:
    void open(QWidget *parent, Chosen chosen) override;
};

#include "savepanel.h"

#include "pngsaving.h"

#include <QFileDialog>
#include <QFileInfo>

namespace {

// The dialog names the file that will be written: a name that does not end in ".png" gets it
// before the dialog checks for a file of that name, so its question about replacing one covers
// the file written ("x.jpg" asks about "x.jpg.png", which is what gets saved).
class PngSaveDialog final : public QFileDialog
{
public:
    explicit PngSaveDialog(QWidget *parent) : QFileDialog(parent) {}

    void accept() override
    {
        const QStringList files = selectedFiles();
        if (files.size() == 1 && !QFileInfo(files.first()).isDir()) {
            const QString png = pngsaving::pngPath(files.first());
            if (png != files.first())
                selectFile(png);
        }
        QFileDialog::accept();
    }
};

class FileDialogSavePanel final : public SavePanel
{
public:
    void begin(QWidget *parent, const QString &defaultName, Completion completion) override
    {
        auto *dialog = new PngSaveDialog(parent);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowModality(Qt::WindowModal);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->setNameFilter(QStringLiteral("PNG image (*.png)"));
        dialog->setDefaultSuffix(QStringLiteral("png"));
        // Qt's own dialog: a desktop's dialog asks about the name as typed, and gives no say
        // before it does.
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        dialog->selectFile(defaultName);
        QObject::connect(dialog, &QDialog::finished, dialog,
                         [dialog, completion = std::move(completion)](int result) {
                             const QStringList files = dialog->selectedFiles();
                             if (result == QDialog::Accepted && !files.isEmpty())
                                 completion(files.first());
                             else
                                 completion(std::nullopt);
                         });
        dialog->open();
    }
};

} // namespace

std::unique_ptr<SavePanel> SavePanel::fileDialog()
{
    return std::make_unique<FileDialogSavePanel>();
}

#include "savepanel.h"

#include "pngsaving.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>

namespace {

// The dialog names the file that will be written: a name that does not end in ".png" gets it
// before the dialog checks for a file of that name, so its question about replacing one covers
// the file written ("x.jpg" asks about "x.jpg.png", which is what gets saved), however the name
// was confirmed. The name also goes into the name field itself: the dialog reads it from there,
// and selectFile() leaves the field alone while it has the focus (Return pressed in it).
class PngSaveDialog final : public QFileDialog
{
public:
    explicit PngSaveDialog(QWidget *parent) : QFileDialog(parent) {}

    void accept() override
    {
        const QStringList files = selectedFiles();
        QLineEdit *name = nameField();
        if (name && files.size() == 1 && !QFileInfo(files.first()).isDir()) {
            const QString png = pngsaving::pngPath(files.first());
            if (png != files.first()) {
                // Drops the files the list had selected for the name as typed.
                selectFile(png);
                const QFileInfo file(png);
                const bool here = file.absolutePath() == directory().absolutePath();
                name->setText(here ? file.fileName() : png);
            }
        }
        QFileDialog::accept();
    }

protected:
    void showEvent(QShowEvent *event) override
    {
        // Qt's own widgets exist once the dialog is told not to be the desktop's.
        if (QLineEdit *name = nameField())
            name->installEventFilter(this);
        QFileDialog::showEvent(event);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Return in the name field confirms once: the field would also pass the key on to the
        // dialog's default button, which confirms a second time (and asks about replacing the
        // file again after a "No").
        if (watched == nameField() && event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                accept();
                return true;
            }
        }
        return QFileDialog::eventFilter(watched, event);
    }

private:
    QLineEdit *nameField() const { return findChild<QLineEdit *>(QStringLiteral("fileNameEdit")); }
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

#include "savepanel.h"

#include <QFileDialog>

namespace {

class FileDialogSavePanel final : public SavePanel
{
public:
    void begin(QWidget *parent, const QString &defaultName, Completion completion) override
    {
        auto *dialog = new QFileDialog(parent);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowModality(Qt::WindowModal);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->setNameFilter(QStringLiteral("PNG image (*.png)"));
        dialog->setDefaultSuffix(QStringLiteral("png"));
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

/*
 * Opens a self-deleting, window-modal dialog for one existing PDF and returns at once; on
 * finishing, `chosen` receives the first selected path.
 */
#include "pdfopenpanel.h"

#include <QFileDialog>

void PdfFileDialog::open(QWidget *parent, Chosen chosen)
{
    auto *dialog = new QFileDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setMimeTypeFilters({QStringLiteral("application/pdf")});
    // The dialog is the parent's child: its answers die with the parent.
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, chosen](int result) {
        const QStringList files = dialog->selectedFiles();
        // A rejected dialog gives an empty path even when files were selected.
        chosen(result == QDialog::Accepted && !files.isEmpty() ? files.first() : QString());
    });
    dialog->open();
}

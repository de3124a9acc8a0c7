/*
 * Opens a self-deleting, window-modal chooser of a single folder and reports the confirmed choice
 * through a callback.
 */
#include "folder_chooser.h"

#include <QFileDialog>

void openFolderChooser(QWidget* window, const QString& objectName, const QString& title,
                       const QString& startIn, QObject* context,
                       std::function<void(const QString&)> selected) {
    auto* dialog = new QFileDialog(window);
    dialog->setObjectName(objectName);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
    if (!startIn.isEmpty()) dialog->setDirectory(startIn);
    // With CONTEXT as the receiver, the callback is dropped if CONTEXT is destroyed first. An
    // empty selection never reaches it.
    QObject::connect(dialog, &QFileDialog::fileSelected, context,
                     [selected = std::move(selected)](const QString& folder) {
                         if (!folder.isEmpty()) selected(folder);
                     });
    dialog->open();
}

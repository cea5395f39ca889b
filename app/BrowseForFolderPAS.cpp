// The folder dialog in which the user picks the output folder.
#include "app/BrowseForFolderPAS.h"

#include <QFileDialog>

TBrowseForFolder::TBrowseForFolder(QWidget* Owner) : QObject(Owner), Owner(Owner) {}

// Folder both seeds the dialog's starting directory and receives the result. A cancel, or an
// accepted dialog that returns no path or an empty one, gives false and leaves Folder as it was.
bool TBrowseForFolder::Execute() {
    QFileDialog Dialog(Owner, Headline, Folder);
    Dialog.setObjectName(QStringLiteral("BrowseForFolder"));
    Dialog.setFileMode(QFileDialog::Directory);
    Dialog.setOption(QFileDialog::ShowDirsOnly);
    Dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (Dialog.exec() != QDialog::Accepted)
        return false;
    const QStringList Chosen = Dialog.selectedFiles();
    if (Chosen.isEmpty() || Chosen.first().isEmpty())
        return false;
    Folder = Chosen.first();
    return true;
}

// The folder dialog in which the user picks the output folder.
#pragma once

#include <QObject>
#include <QString>

class QWidget;

// A modal dialog that offers folders only under the headline "Please select an output folder :".
class TBrowseForFolder : public QObject {
    Q_OBJECT
public:
    // A folder dialog shown over Owner.
    explicit TBrowseForFolder(QWidget* Owner);

    // Shows the dialog starting in Folder; true with the chosen folder's path in Folder, false (Folder
    // unchanged) when the user cancels.
    bool Execute();

    QString Headline = QStringLiteral("Please select an output folder :");
    QString Folder;

private:
    QWidget* Owner;
};

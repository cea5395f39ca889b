// Program entry: the application title and icon, the main window with its preferences window, about box
// and time editor, the stored settings, a file named on the command line, the event loop.
#include "app/ProgramIconPAS.h"
#include "app/SkinPAS.h"
#include "app/Unit1.h"
#include "app/Unit2OptionForm.h"
#include "app/Unit3.h"
#include "app/Unit3AboutForm.h"
#include "media/ProcessMemory.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char** argv) {
    KeepLargeBlocksOutOfTheHeap();
    QApplication App(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Corvinta Video Splitter"));
    QApplication::setOrganizationName(QString::fromLatin1(SettingsOrganization));
    QApplication::setDesktopFileName(QStringLiteral("corvinta-video-splitter"));
    QApplication::setWindowIcon(ProgramIcon());
    ApplySkin(App);

    TForm1 Form1;
    Form1.Form2 = new TForm2(&Form1);
    Form1.FormAbout = new TFormAbout(&Form1);
    Form1.Form3 = new TForm3(&Form1);
    LoadSettings(Form1, *Form1.Form2);
    Form1.show();
    // A file named on the command line ("Open with" from a file manager) is added once the window shows.
    const QStringList Arguments = QCoreApplication::arguments();
    if (Arguments.size() > 1 && !Arguments.at(1).isEmpty()) {
        const QString Path = Arguments.at(1);
        QTimer::singleShot(0, &Form1, [&Form1, Path] { Form1.AddVideoFilePath(Path); });
    }
    return App.exec();
}

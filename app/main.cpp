// Program entry: the application title, the main and preferences windows, the stored settings, the event
// loop.
#include "app/SkinPAS.h"
#include "app/Unit1.h"
#include "app/Unit2OptionForm.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication App(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Corvinta Video Splitter"));
    QApplication::setOrganizationName(QString::fromLatin1(SettingsOrganization));
    ApplySkin(App);

    TForm1 Form1;
    Form1.Form2 = new TForm2(&Form1);
    LoadSettings(Form1, *Form1.Form2);
    Form1.show();
    return App.exec();
}

// The main window's time editor entries, the "About" menu: manual, links and about box.
#include "app/HtmlHelpAPI.h"
#include "app/Unit1.h"
#include "app/Unit3.h"
#include "app/Unit3AboutForm.h"

namespace {

// Shows a modeless tool window of the main window and brings it forward.
void ShowModeless(QWidget* Window) {
    if (!Window)
        return;
    Window->show();
    Window->raise();
    Window->activateWindow();
}

// Shows the time editor for the mark EditingMark names; an open editor switches to that mark.
void ShowTimeEditor(TForm3* Form3) {
    if (Form3 && Form3->isVisible())
        Form3->FormShow();
    ShowModeless(Form3);
}

} // namespace

void TForm1::ConnectPeripheryMenus() {
    connect(EditValues1, &QAction::triggered, this, &TForm1::EditValues1Click);
    connect(EditThisValue1, &QAction::triggered, this, &TForm1::EditThisValue1Click);
    connect(OpenHelpFile1, &QAction::triggered, this, &TForm1::OpenHelpFile1Click);
    connect(VisitCorvintaSoftwareWebsite1, &QAction::triggered, this,
            &TForm1::VisitCorvintaSoftwareWebsite1Click);
    connect(ContactSupportDepartment1, &QAction::triggered, this, &TForm1::ContactSupportDepartment1Click);
    connect(About2, &QAction::triggered, this, &TForm1::About2Click);
}

void TForm1::EditValues1Click() {
    EditingMark = 1;
    ShowTimeEditor(Form3);
}

void TForm1::EditThisValue1Click() {
    EditingMark = 2;
    ShowTimeEditor(Form3);
}

void TForm1::OpenHelpFile1Click() {
    HtmlHelp(this, HelpFile);
}

void TForm1::VisitCorvintaSoftwareWebsite1Click() {
    OpenLink(WebSiteUrl());
}

void TForm1::ContactSupportDepartment1Click() {
    OpenLink(SupportMailUrl());
}

void TForm1::About2Click() {
    ShowModeless(FormAbout);
}

// The running and idle states of the main window's controls.
#include "app/DisableBUTTONsPAS.h"

#include "app/SegmentList.h"
#include "app/Unit1.h"

#include <QMenu>

namespace {

void EnableWorkControls(TForm1& Form, bool Enabled) {
    for (QWidget* Control :
         {static_cast<QWidget*>(Form.PageControl1), static_cast<QWidget*>(Form.ButtonStart),
          static_cast<QWidget*>(Form.ButtonMarkStart), static_cast<QWidget*>(Form.ButtonMarkEnd),
          static_cast<QWidget*>(Form.ButtonPlay), static_cast<QWidget*>(Form.ButtonPause),
          static_cast<QWidget*>(Form.buttonStop)})
        Control->setEnabled(Enabled);
    // The skin draws disabled top-level menu entries like enabled ones: they are off, not greyed.
    for (QMenu* Menu : {Form.File1, Form.Option1, Form.About1})
        Menu->menuAction()->setEnabled(Enabled);
    // The segments being cut stay as they are until the run ends.
    if (Form.SegmentList)
        Form.SegmentList->SetLocked(!Enabled);
}

} // namespace

void SetRunning(TForm1& Form) {
    EnableWorkControls(Form, false);
}

void SetIdle(TForm1& Form) {
    EnableWorkControls(Form, true);
    Form.ProgressBar1->setValue(0);
}

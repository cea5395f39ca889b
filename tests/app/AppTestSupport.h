// Helpers of the window tests: the main and preferences windows together, stored values, modal dialogs.
#pragma once

#include "app/Unit1.h"
#include "app/Unit2OptionForm.h"
#include "app/Unit3.h"
#include "app/Unit3AboutForm.h"

#include <QLabel>
#include <QSettings>
#include <functional>
#include <memory>

// The main window with its preferences window, about box and time editor, as the program entry creates
// them.
struct TTestForms {
    explicit TTestForms(TForm1::TLoadLibraries LoadEngineLibraries = {})
        : Form1(std::make_unique<TForm1>(std::move(LoadEngineLibraries))), Form2(new TForm2(Form1.get())) {
        Form1->Form2 = Form2;
        Form1->FormAbout = new TFormAbout(Form1.get());
        Form1->Form3 = new TForm3(Form1.get());
    }
    std::unique_ptr<TForm1> Form1;
    TForm2* Form2;
};

// The stored settings of the program (under the tests' own config folder).
std::unique_ptr<QSettings> StoredSettings();
// Removes every stored value.
void ClearStoredSettings();

// True when Label shows its whole text: a wrapping label is tall enough for its lines, any other wide
// enough for its one line.
bool ShowsWholeText(const QLabel& Label);

// Runs Action on every modal window that opens until the returned guard is destroyed; Action must
// close the window.
std::shared_ptr<void> WatchModalWindows(std::function<void(QWidget*)> Action);

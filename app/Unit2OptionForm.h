// The preferences window TForm2 and the stored settings of the main window.
#pragma once

#include "ui_Unit2OptionForm.h"

#include <QDialog>

class TForm1;

// The preferences window: two check boxes that are the preferences themselves, and "Done".
class TForm2 : public QDialog, public Ui_TForm2 {
    Q_OBJECT
public:
    // Builds the hidden window; with a parent it is centred on that window when shown.
    explicit TForm2(QWidget* Parent = nullptr);

    // "Done": hides the window.
    void SpeedButton1Click();
};

// Organization and application names under which the settings are stored.
inline constexpr const char* SettingsOrganization = "Corvinta";
inline constexpr const char* SettingsApplication = "Corvinta Video Splitter";

// Reads the stored settings into both windows. A missing or unreadable value keeps what was applied
// before it, then applies the defaults (format line 2, quality "Normal") and stores everything again.
void LoadSettings(TForm1& Form1, TForm2& Form2);
// Stores the ten settings of both windows; failures to write are ignored.
void SaveSettings(TForm1& Form1, TForm2& Form2);

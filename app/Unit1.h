// The main window TForm1: its layout, state fields, start-up, menu, folder choice and stored-settings hook.
#pragma once

#include "app/OutputChoicesBinding.h"
#include "profiles/OutputChoices.h"
#include "ui_Unit1.h"

#include <QMainWindow>
#include <QString>
#include <functional>

class QAction;
class QFileDialog;
class QLabel;
class QMenu;
class QTimer;
class TBrowseForFolder;
class TFFmpegEngine;
class TForm2;
class TForm3;
class TFormAbout;

// The splitter's main window. Its controls are public members named as in the form (Image1, PanelPlay,
// ButtonStart, ComboOutputFormat, ...); the output choice lists are mirrored from the model Choices.
class TForm1 : public QMainWindow, public Ui_TForm1 {
    Q_OBJECT
public:
    // Loads the engine's media libraries; true when they are loaded.
    using TLoadLibraries = std::function<bool()>;

    // Builds the window and runs the start-up steps. LoadEngineLibraries is asked once whether the
    // engine's libraries could be loaded; without it the window's engine loads them from the program's
    // folder (or the system's library search).
    explicit TForm1(TLoadLibraries LoadEngineLibraries = {}, QWidget* Parent = nullptr);
    ~TForm1() override;

    // The status bar's panel Index (0 or 1): its text, and setting it.
    QString StatusPanelText(int Index) const;
    void SetStatusPanelText(int Index, const QString& Text);

    // "Output Folder": lets the user pick the output folder; does nothing while Busy.
    void ButtonOutputFolderClick();
    // Menu "Option" -> "Preferences": shows the preferences window, modeless.
    void Preferences1Click();
    // Menu "File" -> "Exit": ends the program at once, without storing the settings.
    void Exit1Click();
    // Mark fields' menus "Edit Start Time" and "Edit End Time": EditingMark 1 or 2, the time editor shown.
    void EditValues1Click();
    void EditThisValue1Click();
    // Menu "About": the manual, the maker's web site, a mail to its support, the about box.
    void OpenHelpFile1Click();
    void VisitCorvintaSoftwareWebsite1Click();
    void ContactSupportDepartment1Click();
    void About2Click();

    // State of the window.
    bool Busy = false;       // a split was started and its completion not yet acknowledged
    bool Terminated = false; // the engine reported the end of the run
    bool Paused = false;     // the preview is paused; the next Play resumes
    QString PlayFileName;    // the file last opened in the player
    qint64 SliderTarget = 0; // slider position in microseconds that the play timer moves to
    int EditingMark = 0;     // mark changed by the time editor: 1 start, 2 end
    QString SourceSize, SourceFrameRate, SourceAspect, SourceDurationSeconds; // facts of the added file
    int StoredFormTop = 0; // window position read from the stored settings; kept, not applied
    int StoredFormLeft = 0;
    QString HelpFile; // the manual beside the program

    // The output choice lists and format state, and their mirror in the combo boxes.
    TOutputChoices Choices;
    TOutputChoicesBinding* ChoicesBinding = nullptr;

    // The preferences window (owned by this window once set; its check boxes are the preferences).
    TForm2* Form2 = nullptr;
    // The time editor and the about box (owned by this window once set).
    TForm3* Form3 = nullptr;
    TFormAbout* FormAbout = nullptr;

    // Non-visual members.
    TFFmpegEngine* FFEngine = nullptr;    // the transcoding engine, owned by the window
    QTimer* TimerPlay = nullptr;          // 100 ms, moves the slider while playing
    QTimer* TimerShowCompleted = nullptr; // 50 ms, shows the completion message
    QFileDialog* OpenDialog1 = nullptr;   // the open dialog of "Add Video File"
    TBrowseForFolder* BrowseForFolder = nullptr;
    QMenu* PopupMenuPanel1 = nullptr;  // context menu of the start mark field
    QMenu* PopupMenuPanel2 = nullptr;  // context menu of the end mark field
    QAction* EditValues1 = nullptr;    // "Edit Start Time"
    QAction* EditThisValue1 = nullptr; // "Edit End Time"

protected:
    // FormClose: closing the window stores the settings.
    void closeEvent(QCloseEvent* Event) override;
    // Centres the window on the desktop when it is first shown.
    void showEvent(QShowEvent* Event) override;

private:
    void FormCreate(const TLoadLibraries& LoadEngineLibraries);
    // Binds the mark fields' editing entries and the "About" menu to their handlers.
    void ConnectPeripheryMenus();

    QLabel* StatusPanels[2] = {};
    bool Centred = false;
};

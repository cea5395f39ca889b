// The main window TForm1: its layout, state fields, start-up, menu, folder choice, preview, marks and split
// run.
#pragma once

#include "app/OutputChoicesBinding.h"
#include "app/QueueJobs.h"
#include "engine/FFmpegEngine.h"
#include "player/FFPlay.h"
#include "profiles/OutputChoices.h"
#include "profiles/RunPace.h"
#include "profiles/SplitJob.h"
#include "ui_Unit1.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QString>
#include <functional>

class QAction;
class QCheckBox;
class QFileDialog;
class QLabel;
class QMenu;
class QTimer;
class TBrowseForFolder;
class TForm2;
class TForm3;
class TFormAbout;
class TQueueWindow;
class TClientLayout;
class TLaneReader;
class TSegmentList;
class TTimeLine;

// The splitter's main window. Its controls are public members named as in the form (Image1, PanelPlay,
// ButtonStart, ComboOutputFormat, ...); the output choice lists are mirrored from the model Choices.
class TLosslessModeChoice;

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

    // The status bar's panel Index (0 or 1, 2: the speed and time left of a run): its text, and setting it.
    QString StatusPanelText(int Index) const;
    void SetStatusPanelText(int Index, const QString& Text);

    // "Output Folder": lets the user pick the output folder; does nothing while Busy.
    void ButtonOutputFolderClick();
    // The folder dialog itself, also opened by the job's checks (whatever Busy says); true when a folder
    // was chosen and shown.
    bool ChooseOutputFolder();

    // "Add Video File": runs AddVideoFile unless Busy.
    void SpeedButton7Click();
    // Asks for a file, shows its path, probes it for the source facts (refusing a file without video) and
    // plays it when the preference says so.
    void AddVideoFile();
    // Adds Path as "Add Video File" adds a chosen file: the preview of the file before ends whatever its
    // state, the path is shown, the probe reads the source facts, a file that cannot be opened or has no
    // video is refused with the reason, and an accepted file plays when the preference says so. Used for
    // a dropped file and the command line's file too.
    void AddVideoFilePath(const QString& Path);

    // Preview controls. Play, Pause and Stop do nothing while Busy.
    void SpeedButton4Click(); // "Play": resumes a paused preview, else opens the input anew
    void ButtonPauseClick();
    void buttonStopClick();
    // "Mark Start" / "Mark End": the position text into the mark field and a thumbnail of the picture.
    void ButtonMarkStartClick();
    void ButtonMarkEndClick();
    // "Clear Marks": marks and percentage back to rest, black thumbnails, no frame count; the position
    // field keeps the place of an open preview (it is "0.00" without one).
    void ButtonClearMarksClick();
    // The player's events: the file's facts (the picture fills the preview area), positions, states.
    void PlayerFileOpen(QObject* Sender, int64_t ADuration, int AFrameWidth, int AFrameHeight,
                        int& AScreenWidth, int& AScreenHeight);
    void PlayerPosition(QObject* Sender, int64_t APTS);
    void PlayerState(QObject* Sender, TPlayState AState);
    // Every 100 ms: moves the slider's thumb forward to SliderTarget.
    void TimerPlayTimer();
    // The slider under the user's hand: the thumb stops following; released, the player seeks there.
    void TrackBar1MouseDown();
    void TrackBar1MouseUp();
    // The slider's position in microseconds, and setting it from microseconds.
    int64_t SliderPosition() const;
    void SetSliderPosition(int64_t Microseconds);

    // Keyboard control of the preview (nothing while Busy). Space plays or pauses; a frame step works
    // while paused; a seek moves by Microseconds from the last position, or to Target, within the file.
    void PlayOrPauseKey();
    void StepFrameKey(bool Forward);
    void SeekByKey(int64_t Microseconds);
    void SeekToKey(int64_t Target);

    // The lossless cut: the check box turns the choice lists off (on again when cleared) and shows the
    // key frame the cut starts at beside the start mark, or for an exact cut the key frames around each
    // mark; ShowLosslessKeys finds them again for the marks.
    void LosslessCutChanged();
    void ShowLosslessKeys();
    // The choice lists that a lossless cut does not use, turned off while it is chosen.
    QList<QWidget*> LosslessOffControls() const;

    // The segment list: "Add Segment" (and the key A) adds the marks when they are in order; a segment
    // loaded into the marks gives them its times (the thumbnails turn black: they showed other pictures).
    void AddSegmentFromMarks();
    void LoadSegmentIntoMarks(int Row);
    // "Split...": the Split dialog for the added file; the segments it finds replace the list (undoable).
    void ShowSplitDialog();
    // The batch queue's choices for a new job: the added file, its segments (the marks alone when the list
    // is empty), the format or lossless cut, the output folder and the join choice.
    TQueueJob QueueChoices() const;
    // With "Join segments into one file" ticked and two segments or more, Start hands the run to the
    // queue, which joins them through the split tool; true when it did.
    bool StartJoinInQueue();

    // The split run.
    void ButtonStartClick();        // "Start ": checks, builds the job and hands it to the job assembly
    void ButtonStopSplitClick();    // "Stop Splitting": pauses the run and asks whether to stop it
    void TimerShowCompletedTimer(); // the completion poll
    // The engine's events; FFEngineTerminate is called on an engine thread and hands its work over.
    void FFEngineProgress(QObject* Sender, PProgressInfo AProgressInfo);
    void FFEnginePreviewBitmap(QObject* Sender, const TPreviewInfo& APreviewInfo);
    void FFEngineTerminate(QObject* Sender, const TTerminateInfo& ATerminateInfo);
    // The split request made from the window's texts and source facts.
    TSplitJob MakeSplitJob() const;
    // Seconds the running split has been working: the time it was held (the stop question) left out.
    double RunSeconds() const;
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

    // State of the window. Busy and Terminated are only touched on the main thread: the engine's
    // terminate event hands its work to the main thread before it sets them.
    TSegmentList* SegmentList = nullptr; // the segments Start cuts (the marks alone when it is empty)
    bool SegmentsFitSize = false;        // the list was made by size: a re-encode holds its bitrate
    TQueueWindow* QueueWindow = nullptr; // the batch queue (menu "File" -> "Queue...")
    QStringList RunOutputs;              // the files the run wrote, in segment order
    QStringList RunSegmentFailures;      // "Segment 2: why", for each segment that wrote no file
    QStringList RunWarnings;             // what the written files lack ("Segment 2: " before each of a
                                         // segment's when the run has several)
    QVector<int64_t> RunSegmentLengths;  // microseconds of each segment of the run (0: unknown)
    int RunTaskCount = 0;                // tasks of the run: 1, or one per segment
    bool Busy = false;                   // a split was started and its completion not yet acknowledged
    bool Terminated = false;             // the engine reported the end of the run
    QString RunFailure;                  // why the last run wrote no usable file (empty: it did)
    bool Paused = false;                 // the preview is paused; the next Play resumes
    QString InputRefusal;    // why the file in the input field was refused when added (empty: accepted)
    QString PlayFileName;    // the file last opened in the player
    qint64 SliderTarget = 0; // slider position in microseconds that the play timer moves to
    qint64 SliderUnit = 1;   // microseconds per slider step: 1, more for files beyond the slider's range
    int EditingMark = 0;     // mark changed by the time editor: 1 start, 2 end
    QString SourceSize, SourceFrameRate, SourceAspect, SourceDurationSeconds; // facts of the added file
    QString SourceExactFrameRate;      // the added file's rate as a fraction, "30000/1001"
    bool SourceTurnedSideways = false; // the added file's display matrix turns it a quarter
    bool SourceHasSound = true;        // the added file has an audio stream
    QString SourceSoundCodec;          // and the codec of its first one ("aac")
    int StoredFormTop = 0;             // window position read from the stored settings; kept, not applied
    int StoredFormLeft = 0;
    QString HelpFile;            // the manual beside the program
    TRunPace RunPace;            // speed and time left of the running split
    QElapsedTimer RunClock;      // runs from the start of the split
    qint64 RunHeldNs = 0;        // nanoseconds of it the run was held by the stop question
    bool RunStopped = false;     // the user stopped the run: the segments after the current one do not run
    QString ResumeFile;          // the file the preview showed when a split began (empty: none) ...
    int64_t ResumePosition = 0;  // ... and its place, brought back paused once the split is over
    int64_t PreviewDuration = 0; // the previewed file's length in microseconds (0: unknown)
    int64_t PreviewPosition = 0; // the last position reported by the player or asked for by a key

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
    TFFPlayer* Player = nullptr;          // the preview player, drawing into PanelPlay
    QLabel* PreviewPicture = nullptr;     // the still picture over the preview area while nothing plays
    QTimer* TimerPlay = nullptr;          // 100 ms, moves the slider while playing
    QTimer* TimerShowCompleted = nullptr; // 50 ms, shows the completion message
    QFileDialog* OpenDialog1 = nullptr;   // the open dialog of "Add Video File"
    TBrowseForFolder* BrowseForFolder = nullptr;
    QMenu* PopupMenuPanel1 = nullptr;      // context menu of the start mark field
    QMenu* PopupMenuPanel2 = nullptr;      // context menu of the end mark field
    QAction* EditValues1 = nullptr;        // "Edit Start Time"
    QAction* EditThisValue1 = nullptr;     // "Edit End Time"
    QCheckBox* CheckBoxLossless = nullptr; // cut without re-encoding into the source's container
    QLabel* LabelKeyFrame = nullptr;       // the key frame a lossless cut starts at, beside the start mark
    QLabel* LabelEndKeyFrame = nullptr;    // an exact cut's key frames around the end mark
    TLosslessModeChoice* LosslessMode = nullptr; // the lossless cut at key frames or exact
    int64_t LosslessStart = -1;                  // its time in microseconds; -1 when unknown

    // The layout, the time line and its lanes. The window grows beyond its design size: the extra room
    // goes to the preview and the time line.
    TClientLayout* ClientLayout = nullptr;
    TTimeLine* TimeLine = nullptr;     // under the preview: zoom, seek, key frames, thumbnails, sound
    TLaneReader* LaneReader = nullptr; // reads the time line's lanes of the previewed file
    bool FullScreenPreview = false;    // the picture alone fills the screen
    // F11 or a double-click on the picture: the preview alone on the whole screen (Escape: back).
    void SetFullScreenPreview(bool On);
    // The window's size, place and state, and restoring them (an empty or broken value changes nothing).
    QByteArray WindowPlace() const;
    void RestoreWindowPlace(const QByteArray& Place);
    // The lanes of File read (from the cache when it holds them) for the time line; empty: none.
    void ReadLanes(const QString& File);
    // Time line keys: to the previous or next key frame or segment edge; a mark moved by Frames pictures.
    void KeyFrameKey(bool Forward);
    void SegmentEdgeKey(bool Forward);
    void MoveMarkKey(int Mark, int Frames);
    // The length of one picture of the previewed file in microseconds (40000 when unknown).
    int64_t FrameLength() const;

protected:
    // FormClose: closing the window stores the settings.
    void closeEvent(QCloseEvent* Event) override;
    // Centres the window on the desktop when it is first shown.
    void showEvent(QShowEvent* Event) override;
    // A file dragged over the window is taken when it is one local file and no split runs.
    void dragEnterEvent(QDragEnterEvent* Event) override;
    void dropEvent(QDropEvent* Event) override;
    // The slider's mouse-down and mouse-up.
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void FormCreate(const TLoadLibraries& LoadEngineLibraries);
    // Binds the mark fields' editing entries and the "About" menu to their handlers.
    void ConnectPeripheryMenus();
    void BindPreviewControls();
    // The lossless cut's check box and key-frame field.
    void BindLosslessCut();
    // The keys of the preview, the marks, "Add Video File" and the manual; the hints that name them.
    void BindKeys();
    // True when an event to one of the window's fields was dealt with here: a wheel over a list without the
    // focus is dropped, the preview's keys go to the window unless a text is being edited, and Enter or F2
    // on a mark field opens its time editor.
    bool FilterFieldEvent(QObject* Watched, QEvent* Event);
    void BindSplitRun();
    // The segment list under the preview, its handlers and the undo and redo keys.
    void BindSegments();
    // The layout that follows the window's size, the full-screen preview's keys.
    void BindLayout();
    // The time line under the preview: its seeks, marks, segments and lanes.
    void BindTimeLine();
    // A double-click on the picture; the client area's size while the preview fills the screen.
    bool FilterPictureEvent(QObject* Watched, QEvent* Event);
    // The full-screen preview: the picture's frame over the whole client area.
    void FillWithPreview();
    // The progress of the whole run from a report of task TaskIndex at Current of its segment: Current
    // plus the lengths of the segments before it.
    int64_t RunDone(int TaskIndex, int64_t Current) const;
    int64_t RunTotal(int64_t TaskTotal) const;
    void MarkAt(QLabel* Mark, QLabel* Thumbnail);
    // Ends the preview whatever its state: black picture, position "0.00", slider at its start.
    void ResetPreview();
    // Opens ResumeFile paused at ResumePosition, as the preview was before the split (nothing without).
    void ResumePreviewAfterRun();
    // The message at the end of a run: the output named, with a button that shows it in its folder.
    void ShowCompletion(const QString& Text);
    // Shows Picture (null: black) over the preview area instead of the player's window.
    void ShowStill(const QImage* Picture);
    // The checks and the start of a split; true when a run was started.
    bool StartSplit();
    // The main thread's part of a termination report.
    void EngineTerminated(const TTerminateInfo& Info);

    QLabel* StatusPanels[3] = {};
    bool Centred = false;
    bool WasMaximized = false; // the window was maximised when the full-screen preview began
};

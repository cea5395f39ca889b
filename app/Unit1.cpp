// The main window: construction of its non-visual members, the start-up steps, menu and folder choice.
#include "app/Unit1.h"

#include "app/BrowseForFolderPAS.h"
#include "app/HtmlHelpAPI.h"
#include "app/InfoMessagePAS.h"
#include "app/OpenDialogFilterPas.h"
#include "app/Unit2OptionForm.h"
#include "profiles/FillOutputFormatPAS.h"
#include "profiles/FillVideoAudioComboPAS.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>

namespace {

const char* const MissingLibrariesText =
    "Some files are missing or had been deleted!!!\n\rPlease re-install this software.";
constexpr int HintHidePause = 30000; // ms a hint stays visible

// Shows Menu under the mouse for a right click at Pos of Owner.
void PopupAt(QWidget* Owner, QMenu* Menu, const QPoint& Pos) {
    Menu->popup(Owner->mapToGlobal(Pos));
}

} // namespace

TForm1::TForm1(TLoadLibraries LoadEngineLibraries, QWidget* Parent) : QMainWindow(Parent) {
    setupUi(this);

    // A sizeable border with the system menu and the minimize and maximize buttons (the layout keeps the
    // design's size as the smallest, BindLayout).
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    StatusBar1->setFixedHeight(20);

    // The status bar's two panels: "Ready" and the frame count of a run.
    StatusPanels[0] = new QLabel(QStringLiteral("Ready"), StatusBar1);
    StatusPanels[0]->setObjectName(QStringLiteral("StatusPanel0"));
    StatusPanels[0]->setMinimumWidth(240);
    StatusPanels[1] = new QLabel(StatusBar1);
    StatusPanels[1]->setObjectName(QStringLiteral("StatusPanel1"));
    // Beside the frame count: the speed and the time left of a run.
    StatusPanels[2] = new QLabel(StatusBar1);
    StatusPanels[2]->setObjectName(QStringLiteral("StatusPanel2"));
    StatusBar1->addWidget(StatusPanels[0]);
    StatusBar1->addWidget(StatusPanels[1]);
    StatusBar1->addWidget(StatusPanels[2], 1);

    // Black preview area and thumbnails.
    for (QWidget* Black :
         {static_cast<QWidget*>(PanelPlay), static_cast<QWidget*>(Image1), static_cast<QWidget*>(Image2)}) {
        QPalette Palette = Black->palette();
        Palette.setColor(QPalette::Window, Qt::black);
        Black->setPalette(Palette);
    }

    // Pictures of the preview buttons; "Mark End" carries its picture right of the text.
    ButtonMarkStart->setIcon(style()->standardIcon(QStyle::SP_MediaSkipBackward));
    ButtonMarkEnd->setIcon(style()->standardIcon(QStyle::SP_MediaSkipForward));
    ButtonPlay->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    ButtonPause->setIcon(style()->standardIcon(QStyle::SP_MediaPause));
    buttonStop->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
    for (QPushButton* Button : {ButtonMarkStart, ButtonMarkEnd, ButtonPlay, ButtonPause, buttonStop})
        Button->setIconSize(QSize(12, 12));

    TimerPlay = new QTimer(this);
    TimerPlay->setInterval(100);
    TimerPlay->start();
    TimerShowCompleted = new QTimer(this);
    TimerShowCompleted->setInterval(50);

    OpenDialog1 = new QFileDialog(this);
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
    BrowseForFolder = new TBrowseForFolder(this);

    // The transcoding engine.
    FFEngine = new TFFmpegEngine(this);
    FFEngine->setObjectName(QStringLiteral("FFEngine"));
    BindSplitRun();
    // The preview player and its controls.
    BindPreviewControls();

    // Context menus of the two mark fields.
    PopupMenuPanel1 = new QMenu(this);
    PopupMenuPanel1->setObjectName(QStringLiteral("PopupMenuPanel1"));
    EditValues1 = PopupMenuPanel1->addAction(QStringLiteral("Edit Start Time"));
    EditValues1->setObjectName(QStringLiteral("EditValues1"));
    PopupMenuPanel2 = new QMenu(this);
    PopupMenuPanel2->setObjectName(QStringLiteral("PopupMenuPanel2"));
    EditThisValue1 = PopupMenuPanel2->addAction(QStringLiteral("Edit End Time"));
    EditThisValue1->setObjectName(QStringLiteral("EditThisValue1"));
    connect(Panel1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& Pos) { PopupAt(Panel1, PopupMenuPanel1, Pos); });
    connect(Panel2, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& Pos) { PopupAt(Panel2, PopupMenuPanel2, Pos); });

    // The choice lists follow the model; a user's choice runs the list's rule on the model.
    ChoicesBinding = new TOutputChoicesBinding(Choices, this);
    ChoicesBinding->SetHandler(&TOutputChoices::ComboOutputFormat,
                               [](TOutputChoices& C, const TChoiceList&) { ComboOutputFormatChange(C); });
    for (auto Member : {&TOutputChoices::ComboVideoQuality, &TOutputChoices::ComboAudioQuality,
                        &TOutputChoices::ComboVideoBitrate, &TOutputChoices::ComboaudioBitrate})
        ChoicesBinding->SetHandler(
            Member, [](TOutputChoices& C, const TChoiceList& Sender) { ComboVideoQualityChange(C, Sender); });
    for (auto Member : {&TOutputChoices::ComboVideoSize, &TOutputChoices::ComboVideoSize1})
        ChoicesBinding->SetHandler(
            Member, [](TOutputChoices& C, const TChoiceList& Sender) { ComboVideoSizeChange(C, Sender); });

    connect(ButtonOutputFolder, &QPushButton::clicked, this, &TForm1::ButtonOutputFolderClick);
    connect(SpeedButton7, &QPushButton::clicked, this, &TForm1::SpeedButton7Click);
    connect(Exit1, &QAction::triggered, this, &TForm1::Exit1Click);
    connect(Preferences1, &QAction::triggered, this, &TForm1::Preferences1Click);
    ConnectPeripheryMenus();
    BindSegments();
    BindTimeLine();
    BindLayout();
    BindKeys();
    BindLosslessCut();
    setAcceptDrops(true);

    FormCreate(LoadEngineLibraries);
}

TForm1::~TForm1() {
    TimerPlay->stop();
    TimerShowCompleted->stop();
    // The player stops drawing before its window goes, and the engine's threads end before the window
    // that their events reach.
    delete Player;
    Player = nullptr;
    delete FFEngine;
    FFEngine = nullptr;
}

void TForm1::FormCreate(const TLoadLibraries& LoadEngineLibraries) {
    // 1. The open dialog: existing files only, several may be chosen, resizable, the media filter.
    OpenDialog1->setFileMode(QFileDialog::ExistingFiles);
    OpenDialog1->setOption(QFileDialog::HideNameFilterDetails);
    OpenDialog1->setNameFilters(OpenDialogNameFilters(OpenDialogFilter()));

    // 2. Caption, and hints that stay visible for 30 seconds.
    setWindowTitle(QStringLiteral("Corvinta Video Splitter"));
    for (QWidget* Child : findChildren<QWidget*>())
        if (!Child->toolTip().isEmpty())
            Child->setToolTipDuration(HintHidePause);

    // 3. The manual: beside the program, else in the installed data folder.
    HelpFile = HelpFilePath(QCoreApplication::applicationDirPath());

    // 4. Not paused, no completion poll.
    Paused = false;
    TimerShowCompleted->stop();

    // 5. The engine's media libraries; without them the window opens with empty lists.
    const bool Loaded = LoadEngineLibraries
                            ? LoadEngineLibraries()
                            : FFEngine->LibrariesLoaded() ||
                                  FFEngine->LoadLibraries(QCoreApplication::applicationDirPath() + "/");
    if (!Loaded) {
        InfoMessage(this, QString::fromLatin1(MissingLibrariesText));
        return;
    }

    // 6. The slider's mouse-down and mouse-up handlers.
    TrackBar1->installEventFilter(this);

    // 7. The format list and the choice lists of the selected format.
    FillOutputFormat(Choices);
    ComboOutputFormatChange(Choices);

    // 8. Letterbox choice: "None" and "Add LetterBox", "None" selected.
    FillLetterBoxCombo(Choices.ComboLetterBox);
    ChoicesBinding->Refresh();

    // 9. No input file yet.
    EditInputFilename->clear();
}

QString TForm1::StatusPanelText(int Index) const {
    return Index >= 0 && Index < 3 ? StatusPanels[Index]->text() : QString();
}

void TForm1::SetStatusPanelText(int Index, const QString& Text) {
    if (Index >= 0 && Index < 3)
        StatusPanels[Index]->setText(Text);
}

void TForm1::ButtonOutputFolderClick() {
    if (Busy)
        return;
    ChooseOutputFolder();
}

bool TForm1::ChooseOutputFolder() {
    BrowseForFolder->Folder = EditOutputFolder->text();
    if (!BrowseForFolder->Execute())
        return false;
    EditOutputFolder->setText(BrowseForFolder->Folder);
    PanelPlay->update();
    return true;
}

void TForm1::Preferences1Click() {
    if (!Form2)
        return;
    Form2->show();
    Form2->raise();
    Form2->activateWindow();
}

void TForm1::Exit1Click() {
    // Leaves the event loop without closing the window, so the settings are not stored.
    QCoreApplication::exit(0);
}

void TForm1::closeEvent(QCloseEvent* Event) {
    if (Form2)
        SaveSettings(*this, *Form2);
    QMainWindow::closeEvent(Event);
}

void TForm1::showEvent(QShowEvent* Event) {
    if (!Centred && !Event->spontaneous()) {
        Centred = true;
        if (const QScreen* Desktop = screen())
            move(Desktop->availableGeometry().center() -
                 QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
    }
    QMainWindow::showEvent(Event);
}

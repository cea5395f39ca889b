// The main window's layout: the design size as the minimum, the extra room to the preview and the time line,
// the window's place across runs, and the full-screen preview.
#include "app/ClientLayout.h"
#include "app/SegmentList.h"
#include "app/TimeLine.h"
#include "app/Unit1.h"

#include <QAction>
#include <QLayout>
#include <QMenuBar>
#include <QMouseEvent>
#include <QStatusBar>
#include <QTimer>

namespace {

constexpr int FullScreenWaitMs = 500; // how long the window system may take to make the window full-screen

} // namespace

void TForm1::BindLayout() {
    // The design's client area is the smallest the window gets; beyond it the window grows freely.
    const QSize Design(ClientArea->width(), ClientArea->minimumHeight());
    ClientArea->setMinimumSize(Design);
    ClientArea->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    layout()->setSizeConstraint(QLayout::SetMinimumSize);
    // The preview's frame is black around the picture the player fits into it.
    PanelPlayFrame->setAutoFillBackground(true);
    QPalette Black = PanelPlayFrame->palette();
    Black.setColor(QPalette::Window, Qt::black);
    PanelPlayFrame->setPalette(Black);

    ClientLayout = new TClientLayout(ClientArea, Design);
    ClientArea->installEventFilter(this);
    for (QWidget* Mark :
         {static_cast<QWidget*>(Image1), static_cast<QWidget*>(Label1), static_cast<QWidget*>(Panel1),
          static_cast<QWidget*>(Image2), static_cast<QWidget*>(Label2), static_cast<QWidget*>(Panel2),
          static_cast<QWidget*>(Label3), static_cast<QWidget*>(Panel3)})
        ClientLayout->Add(Mark, lrStay);
    ClientLayout->Add(PanelPlayFrame, lrGrowWide | lrGrowPreview);
    ClientLayout->Add(PanelPlay, lrGrowWide | lrGrowPreview);
    ClientLayout->Add(PreviewPicture, lrGrowWide | lrGrowPreview);
    ClientLayout->Add(TrackBar1, lrGrowWide | lrBelowPreview);
    ClientLayout->Add(TimeLine, lrGrowWide | lrBelowPreview | lrGrowTimeLine);
    for (QWidget* Button :
         {ButtonClearMarks, ButtonMarkStart, ButtonMarkEnd, ButtonPlay, ButtonPause, buttonStop})
        ClientLayout->Add(Button, lrBelowBoth);
    ClientLayout->Add(ProgressBar1, lrGrowWide | lrBelowBoth);
    ClientLayout->Add(Panelprogress, lrMoveRight | lrBelowBoth);
    ClientLayout->Add(ButtonStopSplit, lrBelowBoth);
    ClientLayout->Add(ButtonStart, lrMoveRight | lrBelowBoth);
    for (QWidget* Setting : {static_cast<QWidget*>(SpeedButton7), static_cast<QWidget*>(EditInputFilename),
                             static_cast<QWidget*>(ButtonOutputFolder),
                             static_cast<QWidget*>(EditOutputFolder), static_cast<QWidget*>(Label4),
                             static_cast<QWidget*>(ComboOutputFormat), static_cast<QWidget*>(GroupBox1)})
        ClientLayout->Add(Setting, lrMoveRight);
    ClientLayout->Add(SegmentList, lrGrowWide | lrBelowBoth);

    // F11 or a double-click on the picture: the picture alone on the whole screen; Escape comes back.
    auto* FullScreenKey = new QAction(this);
    FullScreenKey->setObjectName(QStringLiteral("KeyFullScreen"));
    FullScreenKey->setShortcut(Qt::Key_F11);
    FullScreenKey->setShortcutContext(Qt::WindowShortcut);
    addAction(FullScreenKey);
    connect(FullScreenKey, &QAction::triggered, this, [this] { SetFullScreenPreview(!FullScreenPreview); });
    auto* LeaveKey = new QAction(this);
    LeaveKey->setObjectName(QStringLiteral("KeyLeaveFullScreen"));
    LeaveKey->setShortcut(Qt::Key_Escape);
    LeaveKey->setShortcutContext(Qt::WindowShortcut);
    addAction(LeaveKey);
    connect(LeaveKey, &QAction::triggered, this, [this] {
        if (FullScreenPreview)
            SetFullScreenPreview(false);
    });
    for (QWidget* Picture : {static_cast<QWidget*>(PanelPlay), static_cast<QWidget*>(PreviewPicture)})
        Picture->installEventFilter(this);
}

bool TForm1::FilterPictureEvent(QObject* Watched, QEvent* Event) {
    if ((Watched == PanelPlay || Watched == PreviewPicture) && Event->type() == QEvent::MouseButtonDblClick &&
        static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton) {
        SetFullScreenPreview(!FullScreenPreview);
        return true;
    }
    if (Watched == ClientArea && FullScreenPreview && Event->type() == QEvent::Resize)
        FillWithPreview();
    return false;
}

void TForm1::SetFullScreenPreview(bool On) {
    if (On == FullScreenPreview)
        return;
    FullScreenPreview = On;
    if (On) {
        WasMaximized = isMaximized();
        ClientLayout->SetSuspended(true);
        MainMenu1->hide();
        StatusBar1->hide();
        // The preview's frame covers the whole client area, above every other widget.
        PanelPlayFrame->raise();
        PanelPlayFrame->setFrameShape(QFrame::NoFrame);
        showFullScreen();
        // The picture's window is resized once, to the screen's size, when the client area has grown to it
        // (the player's output follows each resize of its window one after the other); should the window
        // system not resize the window, the frame takes the client area as it is.
        QTimer::singleShot(FullScreenWaitMs, this, [this] {
            if (FullScreenPreview && PanelPlayFrame->geometry() != ClientArea->rect())
                FillWithPreview();
        });
    } else {
        MainMenu1->show();
        StatusBar1->show();
        PanelPlayFrame->setFrameShape(QFrame::Panel);
        if (WasMaximized)
            showMaximized();
        else
            showNormal();
        ClientLayout->SetSuspended(false);
        ClientLayout->Apply();
    }
}

void TForm1::FillWithPreview() {
    // The client area grows to the screen only after the window system has answered: this runs again then.
    PanelPlayFrame->setGeometry(ClientArea->rect());
    PanelPlay->setGeometry(PanelPlayFrame->rect());
    PreviewPicture->setGeometry(PanelPlayFrame->rect());
}

QByteArray TForm1::WindowPlace() const {
    return saveGeometry();
}

void TForm1::RestoreWindowPlace(const QByteArray& Place) {
    // A stored place takes the place of the centring at the first show.
    if (!Place.isEmpty() && restoreGeometry(Place))
        Centred = true;
}

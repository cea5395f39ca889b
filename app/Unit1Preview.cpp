// The main window's preview: Play, Pause, Stop, the player's events, the slider and its timer, the marks
// with their thumbnails, and Clear Marks.
#include "app/BitmapPAS.h"
#include "app/InfoMessagePAS.h"
#include "app/TimeLine.h"
#include "app/Unit1.h"
#include "profiles/FFGoConvertPAS.h"
#include "profiles/GeneralPAS.h"

#include <QMouseEvent>
#include <QPainter>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

namespace {

const char* const PlayerLibrariesMissingText = "Some files are missing or had been deleted!!!\n\rDLL files "
                                               "cannot be loaded.\n\rPlease re-install this software.";
constexpr int SeekSettleMs = 100; // the wait after a seek, so that the player reports the new place

} // namespace

void TForm1::BindPreviewControls() {
    Player = new TFFPlayer(this);
    Player->setObjectName(QStringLiteral("Player"));
    Player->OnFileOpen = [this](QObject* Sender, int64_t Duration, int FrameWidth, int FrameHeight,
                                int& ScreenWidth, int& ScreenHeight) {
        PlayerFileOpen(Sender, Duration, FrameWidth, FrameHeight, ScreenWidth, ScreenHeight);
    };
    Player->OnPosition = [this](QObject* Sender, int64_t Pts) { PlayerPosition(Sender, Pts); };
    Player->OnState = [this](QObject* Sender, TPlayState State) { PlayerState(Sender, State); };

    // PanelPlay is a native window that SDL draws into and Qt never paints; a still picture (black at
    // rest, the engine's preview frames during a split) is shown by a plain label of the same place that
    // takes PanelPlay's place while no preview plays.
    PreviewPicture = new QLabel(PanelPlay->parentWidget());
    PreviewPicture->setObjectName(QStringLiteral("PreviewPicture"));
    PreviewPicture->setGeometry(PanelPlay->geometry());
    PreviewPicture->setAlignment(Qt::AlignCenter);
    QPalette Palette = PreviewPicture->palette();
    Palette.setColor(QPalette::Window, Qt::black);
    PreviewPicture->setPalette(Palette);
    PreviewPicture->setAutoFillBackground(true);
    ShowStill(nullptr);

    connect(ButtonPlay, &QPushButton::clicked, this, &TForm1::SpeedButton4Click);
    connect(ButtonPause, &QPushButton::clicked, this, &TForm1::ButtonPauseClick);
    connect(buttonStop, &QPushButton::clicked, this, &TForm1::buttonStopClick);
    connect(ButtonMarkStart, &QPushButton::clicked, this, &TForm1::ButtonMarkStartClick);
    connect(ButtonMarkEnd, &QPushButton::clicked, this, &TForm1::ButtonMarkEndClick);
    connect(ButtonClearMarks, &QPushButton::clicked, this, &TForm1::ButtonClearMarksClick);
    connect(TimerPlay, &QTimer::timeout, this, &TForm1::TimerPlayTimer);
}

void TForm1::ShowStill(const QImage* Picture) {
    if (Picture) {
        PreviewPicture->setPixmap(QPixmap::fromImage(*Picture));
    } else {
        QPixmap Black(PreviewPicture->size());
        Black.fill(Qt::black);
        PreviewPicture->setPixmap(Black);
    }
    PanelPlay->hide();
    PreviewPicture->show();
    PreviewPicture->raise();
}

void TForm1::SpeedButton4Click() {
    if (Busy)
        return;
    if (!InputRefusal.isEmpty()) {
        // The file shown was refused when it was added: it is not previewed either.
        InfoMessage(this, InputRefusal);
        return;
    }
    if (!Player->LibrariesLoaded() && !Player->LoadLibraries(ProgramFolder())) {
        InfoMessage(this, QString::fromLatin1(PlayerLibrariesMissingText));
        return;
    }
    if (Paused) {
        Player->Resume();
        Paused = false;
        TimerPlay->start();
        return;
    }
    Paused = false;
    Player->Stop(true);
    TrackBar1->setMaximum(0);
    TimerPlay->start();
    PlayFileName = EditInputFilename->text();
    // The player's window takes the place of the still picture before the player draws into it.
    PreviewPicture->hide();
    PanelPlay->show();
    Player->Open(PlayFileName, PanelPlay->ScreenHandle(), false);
}

void TForm1::ButtonPauseClick() {
    if (Busy)
        return;
    Paused = true;
    Player->Pause();
}

void TForm1::buttonStopClick() {
    if (Busy)
        return;
    ResetPreview();
}

void TForm1::ResetPreview() {
    Paused = false;
    Player->Stop(true);
    TimerPlay->stop();
    ShowStill(nullptr);
    // What the screen shows: no picture, so no place in a file.
    PreviewPosition = 0;
    SliderTarget = 0;
    TrackBar1->setValue(0);
    Panel3->setText(QStringLiteral("0.00"));
}

void TForm1::ResumePreviewAfterRun() {
    const QString File = std::exchange(ResumeFile, QString());
    if (File.isEmpty() || File != EditInputFilename->text() || !InputRefusal.isEmpty())
        return;
    // Back where the user was, paused: Play resumes from there and the slider seeks as before.
    PlayFileName = File;
    TrackBar1->setMaximum(0);
    PreviewPicture->hide();
    PanelPlay->show();
    if (!Player->Open(PlayFileName, PanelPlay->ScreenHandle(), true)) {
        ResetPreview();
        return;
    }
    Paused = true;
    PreviewPosition = ResumePosition;
    SliderTarget = ResumePosition;
    Panel3->setText(MarkTimeText(ResumePosition));
    SetSliderPosition(ResumePosition);
    if (ResumePosition > 0)
        Player->Seek(0, ResumePosition);
    TimerPlay->start();
}

void TForm1::PlayerFileOpen(QObject*, int64_t ADuration, int, int, int& AScreenWidth, int& AScreenHeight) {
    // The picture fills the whole preview area whatever its proportions.
    AScreenWidth = PanelPlay->width();
    AScreenHeight = PanelPlay->height();
    PreviewDuration = std::max<int64_t>(ADuration, 0);
    PreviewPosition = 0;
    if (ADuration > 0 && TimeLine->Duration() != ADuration)
        TimeLine->SetDuration(ADuration);
    if (ADuration <= 0) {
        // Without a known length the slider cannot map positions: it stays at 0 and is not followed.
        SliderUnit = 1;
        SliderTarget = 0;
        TrackBar1->setMaximum(0);
        return;
    }
    SliderTarget = std::llround(200.0 / double(ADuration));
    const int64_t Maximum = ADuration + SliderTarget;
    // A file longer than the slider's 32-bit range gets coarser steps of SliderUnit microseconds.
    SliderUnit = std::max<int64_t>(1, (Maximum + INT_MAX - 1) / INT_MAX);
    TrackBar1->setMaximum(int(Maximum / SliderUnit));
}

void TForm1::PlayerPosition(QObject*, int64_t APTS) {
    Panel3->setText(MarkTimeText(APTS));
    if (APTS >= 0) {
        PreviewPosition = APTS;
        TimeLine->SetPosition(APTS);
    }
    if (APTS >= 0 && TrackBar1->maximum() > 0)
        SliderTarget = APTS;
}

void TForm1::PlayerState(QObject*, TPlayState) {
    // The window does not follow the player's states.
}

int64_t TForm1::SliderPosition() const {
    return int64_t(TrackBar1->value()) * SliderUnit;
}

void TForm1::SetSliderPosition(int64_t Microseconds) {
    TrackBar1->setValue(int(std::clamp<int64_t>(Microseconds / SliderUnit, 0, TrackBar1->maximum())));
}

void TForm1::TimerPlayTimer() {
    // The thumb only moves forward or stays; a target behind it waits until the user moves it.
    if (SliderPosition() <= SliderTarget)
        SetSliderPosition(SliderTarget);
}

void TForm1::TrackBar1MouseDown() {
    TimerPlay->stop();
}

void TForm1::TrackBar1MouseUp() {
    Player->Seek(0, SliderPosition());
    QThread::msleep(SeekSettleMs);
    SliderTarget = SliderPosition();
    TimerPlay->start();
}

bool TForm1::eventFilter(QObject* Watched, QEvent* Event) {
    if (FilterFieldEvent(Watched, Event) || FilterPictureEvent(Watched, Event))
        return true;
    if (Watched == TrackBar1) {
        if (Event->type() == QEvent::MouseButtonPress) {
            TrackBar1MouseDown();
        } else if (Event->type() == QEvent::MouseButtonRelease) {
            // The slider takes the release first, so the handler sees where the thumb was left.
            TrackBar1->event(Event);
            TrackBar1MouseUp();
            return true;
        }
    }
    return QMainWindow::eventFilter(Watched, Event);
}

void TForm1::MarkAt(QLabel* Mark, QLabel* Thumbnail) {
    Mark->setText(Panel3->text());
    QPixmap Picture(Thumbnail->size());
    Picture.fill(Qt::black);
    const QImage* Frame = Player->CurrentFrame();
    if (Frame && Frame->width() > 0) {
        const QImage Copy = *Frame;
        QPainter Canvas(&Picture);
        BitmapPAS(Canvas, Copy, Picture.rect());
    }
    Thumbnail->setPixmap(Picture);
}

void TForm1::ButtonMarkStartClick() {
    MarkAt(Panel1, Image1);
    ShowLosslessKeys();
}

void TForm1::ButtonMarkEndClick() {
    MarkAt(Panel2, Image2);
    ShowLosslessKeys();
}

void TForm1::ButtonClearMarksClick() {
    for (QLabel* Field : {Panel1, Panel2})
        Field->setText(QStringLiteral("0.00"));
    // The position field tells where the picture on screen is; without a preview that is the start.
    if (!Player->Playing())
        Panel3->setText(QStringLiteral("0.00"));
    const QPixmap Blackie = QPixmap::fromImage(BlackiePicture());
    for (QLabel* Thumbnail : {Image1, Image2})
        Thumbnail->setPixmap(Blackie.scaled(Thumbnail->size()));
    Panelprogress->setText(QStringLiteral("0%"));
    SetStatusPanelText(1, QString());
    SetStatusPanelText(2, QString());
    ShowLosslessKeys();
}

// The main window driven as a person would, with the real player and engine on a real X display: add a
// clip, play, pause, move the slider, stop and play again, mark, split, stop a split, and a run whose
// output folder vanishes; the keys and a dropped file.
#include "AppTestSupport.h"
#include "WindowDriving.h"

#include "app/LosslessModeChoice.h"
#include "app/Unit2OptionForm.h"
#include "media/AVProbe.h"
#include "profiles/SourceFactsPAS.h"
#include "tests/fixtures/MediaFixtures.h"

#include <QCheckBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>
#include <iostream>

namespace {

double Seconds(const QLabel* Field) {
    return Field->text().toDouble();
}

// One progress report as the window showed it right after its handler.
struct TShownProgress {
    int Bar;
    QString Percent;
    QString Frames;
};

class WindowEndToEnd : public ::testing::Test {
protected:
    QTemporaryDir Temp;
    TTestForms Forms;
    TForm1& F = *Forms.Form1;
    QString Choose;       // the file or folder the next file dialog takes
    QStringList Messages; // "caption|text" of every message box, each closed with OK
    std::shared_ptr<void> Guard = WatchModalWindows([this](QWidget* Modal) {
        if (auto* Box = qobject_cast<QMessageBox*>(Modal)) {
            Messages << Box->windowTitle() + "|" + Box->text();
            if (QAbstractButton* Yes = Box->button(QMessageBox::Yes))
                Yes->click();
            else
                Box->accept();
        } else if (auto* Dialog = qobject_cast<QFileDialog*>(Modal)) {
            if (Dialog->fileMode() == QFileDialog::Directory)
                Dialog->setDirectory(Choose);
            else
                Dialog->findChild<QLineEdit*>("fileNameEdit")->setText(Choose); // typed by the user
            static_cast<QDialog*>(Dialog)->accept();
        }
    });

    // Opens the 6 s clip with a key frame every 2 s (dropped on the window), paused once it shows, with
    // its outputs going to Out.
    void OpenLongGopPaused(const QString& Out, const QString& Clip) {
        ASSERT_TRUE(QDir().mkpath(Out));
        F.EditOutputFolder->setText(Out);
        ASSERT_TRUE(DropFile(&F, Clip));
        ASSERT_TRUE(WaitUntil([&] { return F.TrackBar1->maximum() > 0 && ShownFrame(F) >= 0; }));
        F.ButtonPause->click();
    }

    void SetUp() override {
        F.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&F));
    }

    // Drags the slider's thumb to Microseconds as a hand would: press, move, release.
    void DragSliderTo(int64_t Microseconds) {
        const QPoint Middle(F.TrackBar1->width() / 2, F.TrackBar1->height() / 2);
        QTest::mousePress(F.TrackBar1, Qt::LeftButton, {}, Middle);
        F.SetSliderPosition(Microseconds);
        QTest::mouseRelease(F.TrackBar1, Qt::LeftButton, {}, Middle);
    }

    // Waits until the position field has stopped changing.
    void WaitForStillPosition() {
        QString Last;
        ASSERT_TRUE(WaitUntil([&] {
            RunEvents(300);
            const bool Still = F.Panel3->text() == Last;
            Last = F.Panel3->text();
            return Still;
        }));
    }

    // Picks Line in the output format list with the keyboard.
    void ChooseFormat(const QString& Line) {
        const int Target = F.ComboOutputFormat->findText(Line);
        ASSERT_GE(Target, 0);
        F.ComboOutputFormat->setFocus();
        while (F.ComboOutputFormat->currentIndex() != Target)
            QTest::keyClick(F.ComboOutputFormat,
                            F.ComboOutputFormat->currentIndex() < Target ? Qt::Key_Down : Qt::Key_Up);
        ASSERT_EQ(F.ComboOutputFormat->currentText(), Line);
    }
};

TEST_F(WindowEndToEnd, AddPlayMarkSplitStopAndAFailedRun) {
    TFixtureSpec Spec = LongClipSpec(QStringLiteral("walk.avi"), 30'000'000);
    Spec.Width = 640;
    Spec.Height = 480;
    const QString Clip = MakeFixture(Temp.path(), Spec);
    const QString Out = Temp.path() + "/out";
    ASSERT_TRUE(QDir().mkpath(Out));

    Choose = Out;
    F.ButtonOutputFolder->click();
    ASSERT_EQ(F.EditOutputFolder->text(), Out);

    // Adding the clip plays it at once.
    Choose = Clip;
    F.SpeedButton7->click();
    ASSERT_EQ(F.EditInputFilename->text(), Clip);
    EXPECT_EQ(F.SourceSize, "640x480");
    ASSERT_TRUE(WaitUntil([&] { return F.TrackBar1->maximum() > 0 && Seconds(F.Panel3) > 0.2; }))
        << F.Panel3->text().toStdString();
    EXPECT_TRUE(F.PanelPlay->isVisible());
    ASSERT_TRUE(WaitUntil([&] { return F.TrackBar1->value() > 0; }));

    // Pause holds the position; Play resumes from there.
    F.ButtonPause->click();
    WaitForStillPosition();
    const double PausedAt = Seconds(F.Panel3);
    F.ButtonPlay->click();
    ASSERT_TRUE(WaitUntil([&] { return Seconds(F.Panel3) > PausedAt + 0.2; }));
    EXPECT_LT(Seconds(F.Panel3), PausedAt + 10);

    // Forward with the slider, pause, mark the start.
    DragSliderTo(8'000'000);
    ASSERT_TRUE(WaitUntil([&] { return Seconds(F.Panel3) >= 8.0 && Seconds(F.Panel3) < 12.0; }))
        << F.Panel3->text().toStdString();
    F.ButtonPause->click();
    WaitForStillPosition();
    F.ButtonMarkStart->click();
    EXPECT_EQ(F.Panel1->text(), F.Panel3->text());
    EXPECT_FALSE(AllBlack(F.Image1->pixmap().toImage())) << "the start thumbnail shows the picture";

    // Further on while paused (the player shows the picture at the new place), mark the end.
    DragSliderTo(20'000'000);
    ASSERT_TRUE(WaitUntil([&] { return Seconds(F.Panel3) >= 20.0 && Seconds(F.Panel3) < 21.0; }))
        << F.Panel3->text().toStdString();
    WaitForStillPosition();
    F.ButtonMarkEnd->click();
    EXPECT_EQ(F.Panel2->text(), F.Panel3->text());
    EXPECT_FALSE(AllBlack(F.Image2->pixmap().toImage())) << "the end thumbnail shows the picture";
    const double Length = Seconds(F.Panel2) - Seconds(F.Panel1);
    ASSERT_GT(Length, 8.0);

    // Stop shows the black still picture; Play then opens the file again from its start.
    F.buttonStop->click();
    EXPECT_TRUE(F.PreviewPicture->isVisible());
    EXPECT_FALSE(F.PanelPlay->isVisible());
    F.ButtonPlay->click();
    EXPECT_TRUE(F.PanelPlay->isVisible());
    ASSERT_TRUE(WaitUntil([&] { return Seconds(F.Panel3) > 0.0 && Seconds(F.Panel3) < 3.0; }))
        << F.Panel3->text().toStdString();

    ChooseFormat("MP4 - MPEG4 Video (*.mp4)");
    F.ComboVideoCodec->setFocus();
    QTest::keyClick(F.ComboVideoCodec, Qt::Key_Down); // h264, the slower encoder: several reports
    ASSERT_EQ(F.ComboVideoCodec->currentText(), "h264");

    // Progress as the window shows it, seen right after each report.
    std::vector<TShownProgress> Shown;
    bool RemoveOutputFolder = false;
    bool StopByUser = false;
    QElapsedTimer SinceStart;
    qint64 FirstReportMs = -1;
    const TProgressEvent WindowProgress = F.FFEngine->OnProgress;
    F.FFEngine->OnProgress = [&](QObject* Sender, PProgressInfo Info) {
        WindowProgress(Sender, Info);
        if (FirstReportMs < 0)
            FirstReportMs = SinceStart.elapsed();
        Shown.push_back({F.ProgressBar1->value(), F.Panelprogress->text(), F.StatusPanelText(1)});
        if (RemoveOutputFolder)
            QDir(Out).removeRecursively();
        if (StopByUser && Shown.size() == 2)
            QTimer::singleShot(0, F.ButtonStopSplit, &QPushButton::click);
    };

    // Preview frames of the run as the preview area shows them right after each one.
    int PreviewsShown = 0;
    int PreviewsOfTheClip = 0;
    const TPreviewBitmapEvent WindowPreview = F.FFEngine->OnPreviewBitmap;
    F.FFEngine->OnPreviewBitmap = [&](QObject* Sender, const TPreviewInfo& Info) {
        WindowPreview(Sender, Info);
        ++PreviewsShown;
        const QImage Shown = F.PreviewPicture->pixmap().toImage();
        if (F.PreviewPicture->isVisible() && Shown.size() == F.PreviewPicture->size() && !AllBlack(Shown))
            ++PreviewsOfTheClip;
    };

    SinceStart.start();
    F.ButtonStart->click();
    EXPECT_FALSE(F.ButtonStart->isEnabled()) << "running";
    ASSERT_TRUE(WaitUntil([&] { return !Messages.isEmpty() && !F.Busy; }, 180000));
    EXPECT_GT(PreviewsShown, 0);
    EXPECT_EQ(PreviewsOfTheClip, PreviewsShown) << "every preview shows a picture of the clip";
    EXPECT_EQ(Messages, QStringList({CompletedMessage(Out + "/walk.mp4")}));
    std::cout << "[ MEASURE  ] Start to first progress report: " << FirstReportMs << " ms, " << Shown.size()
              << " reports\n";

    ASSERT_GE(Shown.size(), 2u);
    int LastFrames = -1;
    bool BarMoved = false;
    for (const TShownProgress& P : Shown) {
        const int Frames = P.Frames.section(' ', 0, 0).toInt();
        EXPECT_TRUE(P.Frames.endsWith(" frames")) << P.Frames.toStdString();
        EXPECT_GE(Frames, LastFrames);
        LastFrames = Frames;
        EXPECT_EQ(P.Percent, QString::number(P.Bar) + "%");
        EXPECT_LE(P.Bar, 100);
        BarMoved = BarMoved || P.Bar > 0;
    }
    EXPECT_TRUE(BarMoved);
    EXPECT_GT(LastFrames, 0);
    EXPECT_TRUE(F.ButtonStart->isEnabled());
    EXPECT_EQ(F.Panelprogress->text(), "0%");

    // The output decodes with the marked length.
    const QString Output = Out + "/walk.mp4";
    {
        TAVProbe Probe;
        ASSERT_TRUE(Probe.LoadFile(Output)) << Probe.LastError().toStdString();
        TFileStreamInfo Info;
        ASSERT_TRUE(Probe.GetFileStreamInfo(Info));
        EXPECT_NEAR(double(Info.Duration) / 1e6, Length, 0.3);
        TVideoStreamInfo Video;
        ASSERT_TRUE(Probe.GetVideoStreamInfo(Video));
        EXPECT_TRUE(Video.CodecName.startsWith("h264")) << Video.CodecName.toStdString();
    }

    // A run stopped by the user keeps what was written so far and ends like any other.
    Messages.clear();
    Shown.clear();
    StopByUser = true;
    F.ButtonStart->click();
    ASSERT_TRUE(WaitUntil([&] { return Messages.size() == 2 && !F.Busy; }, 180000));
    EXPECT_EQ(Messages,
              QStringList({"Confirmation|Stop all conversions?", CompletedMessage(Out + "/walk-1.mp4")}));
    {
        TAVProbe Probe;
        ASSERT_TRUE(Probe.LoadFile(Out + "/walk-1.mp4")) << Probe.LastError().toStdString();
        TFileStreamInfo Info;
        ASSERT_TRUE(Probe.GetFileStreamInfo(Info));
        EXPECT_GT(Info.Duration, 0);
        EXPECT_LT(double(Info.Duration) / 1e6, Length - 1.0) << "stopped early";
    }
    StopByUser = false;

    // A run whose output folder vanishes while it writes ends with the reason, not "completed",
    // and leaves no file.
    Messages.clear();
    Shown.clear();
    RemoveOutputFolder = true;
    F.ButtonStart->click();
    ASSERT_TRUE(WaitUntil([&] { return !Messages.isEmpty() && !F.Busy; }, 180000));
    ASSERT_EQ(Messages.size(), 1);
    std::cout << "[ MEASURE  ] The run without its folder ended with: " << Messages[0].toStdString() << "\n";
    EXPECT_TRUE(Messages[0].startsWith("Information|")) << Messages[0].toStdString();
    EXPECT_FALSE(Messages[0].contains("Splitting job completed!")) << Messages[0].toStdString();
    EXPECT_TRUE(Messages[0].contains("The output folder " + Out + " was removed"))
        << "the message names the folder that went";
    EXPECT_FALSE(Shown.empty());
    EXPECT_FALSE(QFileInfo::exists(Out + "/walk-2.mp4"));
    EXPECT_TRUE(F.ButtonStart->isEnabled());
}

TEST_F(WindowEndToEnd, KeysStepSeekAndMarkAFileDroppedOnTheWindow) {
    // A dropped file without video is refused with the same message as "Add Video File".
    ASSERT_TRUE(DropFile(&F, TMediaFixtures::AudioOnly()));
    EXPECT_EQ(Messages, QStringList({"Information|" + QString::fromLatin1(NoVideoFrameText)}));
    Messages.clear();

    // The frame-number clip (25 fps, 75 frames) dropped on the window is added and played at once.
    const QString Clip = TMediaFixtures::FrameNumbered();
    ASSERT_TRUE(DropFile(&F, Clip));
    EXPECT_EQ(F.EditInputFilename->text(), Clip);
    EXPECT_EQ(F.SourceSize, "320x240");
    ASSERT_TRUE(WaitUntil([&] { return F.TrackBar1->maximum() > 0 && ShownFrame(F) >= 0; }));
    EXPECT_TRUE(Messages.isEmpty());

    F.ButtonPlay->setFocus();
    const auto Press = [&](int Key, Qt::KeyboardModifiers Modifiers = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &F, Qt::Key(Key),
                        Modifiers);
    };
    // Waits until the player shows frame Frame, still, and the position field names its time.
    const auto ExpectShown = [&](int Frame) {
        ASSERT_TRUE(WaitUntil([&] { return ShownFrame(F) == Frame; }, 20000))
            << "shown " << ShownFrame(F) << ", expected " << Frame;
        WaitForStillPosition();
        EXPECT_EQ(ShownFrame(F), Frame);
        EXPECT_NEAR(Seconds(F.Panel3), Frame * 0.04, 0.011) << F.Panel3->text().toStdString();
    };

    Press(Qt::Key_Space);
    ASSERT_TRUE(F.Paused);
    Press(Qt::Key_Home);
    ExpectShown(0);
    // Frame steps forward and back, also across the clip's key frames (one every 12 pictures at most).
    // Frame steps forward and back, also across the clip's key frames (one every 12 pictures at most);
    // seeks also put the slider on their place (Slider: the frame the thumb stands at, -1 unchecked).
    const struct {
        int Key;
        Qt::KeyboardModifiers Modifiers;
        int Frame;
        int Slider;
    } Steps[] = {
        {Qt::Key_Right, Qt::NoModifier, 1, -1},     {Qt::Key_Right, Qt::NoModifier, 2, -1},
        {Qt::Key_Left, Qt::NoModifier, 1, -1},      {Qt::Key_Left, Qt::NoModifier, 0, -1},
        {Qt::Key_Left, Qt::NoModifier, 0, -1},      {Qt::Key_Right, Qt::ShiftModifier, 25, 25},
        {Qt::Key_Left, Qt::NoModifier, 24, -1},     {Qt::Key_Left, Qt::NoModifier, 23, -1},
        {Qt::Key_Right, Qt::NoModifier, 24, -1},    {Qt::Key_Right, Qt::NoModifier, 25, -1},
        {Qt::Key_Right, Qt::ShiftModifier, 50, 50}, {Qt::Key_Left, Qt::ShiftModifier, 25, 25},
        {Qt::Key_End, Qt::NoModifier, 74, 75},      {Qt::Key_Left, Qt::NoModifier, 73, -1},
        {Qt::Key_PageUp, Qt::NoModifier, 0, 0},     {Qt::Key_PageDown, Qt::NoModifier, 74, 75},
    };
    for (const auto& Step : Steps) {
        SCOPED_TRACE(QKeySequence(Step.Key | Step.Modifiers).toString().toStdString());
        Press(Step.Key, Step.Modifiers);
        ExpectShown(Step.Frame);
        if (Step.Slider >= 0) {
            EXPECT_EQ(F.SliderPosition() / 40000, Step.Slider);
        }
    }

    // O marks the end at the last picture, I the start at frame 12: fields and thumbnails.
    Press(Qt::Key_O);
    EXPECT_EQ(F.Panel2->text(), F.Panel3->text());
    EXPECT_EQ(ReadFrameNumber(F.Image2->pixmap().toImage()), 74);
    Press(Qt::Key_Home);
    ExpectShown(0);
    for (int Frame = 1; Frame <= 12; ++Frame)
        Press(Qt::Key_Right);
    ExpectShown(12);
    Press(Qt::Key_I);
    EXPECT_EQ(F.Panel1->text(), "0.48");
    EXPECT_EQ(ReadFrameNumber(F.Image1->pixmap().toImage()), 12);

    // While a split runs the keys change nothing, and no file is taken from a drop.
    F.Busy = true;
    for (int Key :
         {int(Qt::Key_I), int(Qt::Key_O), int(Qt::Key_Right), int(Qt::Key_Home), int(Qt::Key_Space)})
        Press(Key);
    EXPECT_FALSE(DropFile(&F, TMediaFixtures::Avi()));
    RunEvents(500);
    EXPECT_EQ(F.Panel1->text(), "0.48");
    EXPECT_EQ(F.Panel2->text(), "2.96");
    EXPECT_EQ(ShownFrame(F), 12);
    EXPECT_TRUE(F.Paused);
    EXPECT_EQ(F.EditInputFilename->text(), Clip);
    F.Busy = false;

    // Space plays on.
    Press(Qt::Key_Space);
    EXPECT_FALSE(F.Paused);
    ASSERT_TRUE(WaitUntil([&] { return ShownFrame(F) > 20; }));
    EXPECT_TRUE(Messages.isEmpty());
}

TEST_F(WindowEndToEnd, LosslessCutFromTheKeyFrameAfterTheStartMark) {
    // 25 fps, a key frame every 2 s, 6 s: a start mark at 1.00 cuts from the key frame at 2.00.
    const QString Out = Temp.path() + "/out";
    const QString Clip = TMediaFixtures::Hd720LongGop();
    ASSERT_NO_FATAL_FAILURE(OpenLongGopPaused(Out, Clip));

    F.CheckBoxLossless->click();
    for (QWidget* List : F.LosslessOffControls())
        EXPECT_FALSE(List->isEnabled()) << List->objectName().toStdString();
    EXPECT_TRUE(F.ComboOutputFormat->isEnabled());
    EXPECT_EQ(F.LabelKeyFrame->text(), "key 0.00") << "marks at rest: the first key frame";

    F.TrackBar1->setFocus();
    QTest::keyClick(F.TrackBar1, Qt::Key_Right, Qt::ShiftModifier);
    ASSERT_TRUE(WaitUntil([&] { return ShownFrame(F) == 25; }));
    WaitForStillPosition();
    QTest::keyClick(F.TrackBar1, Qt::Key_I);
    EXPECT_EQ(F.Panel1->text(), "1.00");
    EXPECT_TRUE(F.LabelKeyFrame->isVisible());
    EXPECT_EQ(F.LabelKeyFrame->text(), "key 2.00");
    F.Panel2->setText(QStringLiteral("5.00"));

    F.ButtonStart->click();
    ASSERT_TRUE(WaitUntil([&] { return !Messages.isEmpty() && !F.Busy; }, 120000));
    EXPECT_EQ(Messages, QStringList({CompletedMessage(Out + "/" + QFileInfo(Clip).fileName())}));
    {
        TAVProbe Probe;
        ASSERT_TRUE(Probe.LoadFile(Out + "/" + QFileInfo(Clip).fileName()))
            << Probe.LastError().toStdString();
        TVideoStreamInfo Video;
        ASSERT_TRUE(Probe.GetVideoStreamInfo(Video));
        EXPECT_TRUE(Video.CodecName.startsWith("h264")) << "copied, not re-encoded";
        EXPECT_NEAR(double(Video.DurationUS) / 1e6, 3.0, 0.2) << "from the key frame at 2.00 to the end mark";
        EXPECT_EQ(Video.Width, 1280);
    }

    // Cleared, the lists are back and the key frame's field goes.
    F.CheckBoxLossless->click();
    for (QWidget* List : F.LosslessOffControls())
        EXPECT_TRUE(List->isEnabled()) << List->objectName().toStdString();
    EXPECT_FALSE(F.LabelKeyFrame->isVisible());
}

TEST_F(WindowEndToEnd, ACutPastTheEndOfATruncatedFileIsKeptAndTheMessageSaysHowShortItIs) {
    // The header promises 4 s; the data ends after about a third of that.
    const QString Out = Temp.path() + "/out";
    const QString Clip = TMediaFixtures::Truncated();
    ASSERT_TRUE(QDir().mkpath(Out));
    F.EditOutputFolder->setText(Out);
    ASSERT_TRUE(DropFile(&F, Clip));
    ASSERT_TRUE(WaitUntil([&] { return F.TrackBar1->maximum() > 0; }));
    F.ButtonPause->click();
    F.CheckBoxLossless->click();
    F.Panel1->setText(QStringLiteral("0.00"));
    F.Panel2->setText(QStringLiteral("4.00"));

    F.ButtonStart->click();
    ASSERT_TRUE(WaitUntil([&] { return !Messages.isEmpty() && !F.Busy; }, 120000));
    const QString Output = Out + "/" + QFileInfo(Clip).fileName();
    ASSERT_EQ(Messages.size(), 1);
    EXPECT_TRUE(Messages[0].startsWith(CompletedMessage(Output) +
                                       "\n\r\n\rThe source ends before the end mark: the output stops "))
        << Messages[0].toStdString();
    TAVProbe Probe;
    ASSERT_TRUE(Probe.LoadFile(Output)) << Probe.LastError().toStdString();
    TVideoStreamInfo Video;
    ASSERT_TRUE(Probe.GetVideoStreamInfo(Video));
    EXPECT_GT(Video.DurationUS, 500000);
    EXPECT_LT(Video.DurationUS, 3000000);
}

TEST_F(WindowEndToEnd, ExactLosslessCutStartsAndEndsAtTheMarks) {
    // 25 fps, a key frame every 2 s, 6 s: marks at 1.00 and 5.00 re-encode 1.00-2.00 and 4.00-5.00.
    const QString Out = Temp.path() + "/out";
    const QString Clip = TMediaFixtures::Hd720LongGop();
    ASSERT_NO_FATAL_FAILURE(OpenLongGopPaused(Out, Clip));

    EXPECT_FALSE(F.LosslessMode->isEnabled()) << "only with the lossless cut";
    F.CheckBoxLossless->click();
    ASSERT_TRUE(F.LosslessMode->isEnabled());
    EXPECT_TRUE(F.LosslessMode->KeyFramesButton()->isChecked());
    EXPECT_EQ(F.LosslessMode->KeyFramesButton()->text(), "Cut at key frames");
    EXPECT_EQ(F.LosslessMode->ExactButton()->text(), "Exact (re-encode the edges)");
    // The whole text shows.
    EXPECT_GE(F.LosslessMode->ExactButton()->width(), F.LosslessMode->ExactButton()->sizeHint().width());
    QTest::mouseClick(F.LosslessMode->ExactButton(), Qt::LeftButton);
    ASSERT_TRUE(F.LosslessMode->Exact());
    EXPECT_EQ(F.LabelKeyFrame->text(), "on key 0.00") << "marks at rest";
    EXPECT_FALSE(F.LabelEndKeyFrame->isVisible()) << "no end mark yet";
    F.Panel1->setText(QStringLiteral("1.00"));
    F.Panel2->setText(QStringLiteral("5.00"));
    F.ShowLosslessKeys(); // as setting a mark does
    // Beside each mark, the key frames around it: what is re-encoded at each edge.
    EXPECT_EQ(F.LabelKeyFrame->text(), "keys 0.00 | 2.00");
    EXPECT_TRUE(F.LabelEndKeyFrame->isVisible());
    EXPECT_EQ(F.LabelEndKeyFrame->text(), "keys 4.00 | -") << "none after the end mark";

    F.ButtonStart->click();
    ASSERT_TRUE(WaitUntil([&] { return !Messages.isEmpty() && !F.Busy; }, 120000));
    EXPECT_EQ(Messages, QStringList({CompletedMessage(Out + "/" + QFileInfo(Clip).fileName())}));
    TAVProbe Probe;
    ASSERT_TRUE(Probe.LoadFile(Out + "/" + QFileInfo(Clip).fileName())) << Probe.LastError().toStdString();
    TVideoStreamInfo Video;
    ASSERT_TRUE(Probe.GetVideoStreamInfo(Video));
    EXPECT_TRUE(Video.CodecName.startsWith("h264"));
    EXPECT_NEAR(double(Video.DurationUS) / 1e6, 4.0, 0.05) << "from the start mark to the end mark";
}

TEST_F(WindowEndToEnd, SpeedAndTimeLeftOfATwentySecondReEncode) {
    TFixtureSpec Spec = LongClipSpec(QStringLiteral("long.avi"), 22'000'000);
    Spec.Width = 640;
    Spec.Height = 480;
    const QString Clip = MakeFixture(Temp.path(), Spec);
    F.EditOutputFolder->setText(Temp.path());
    F.Form2->CheckBoxPlayImmediately->setChecked(false);
    F.AddVideoFilePath(Clip);
    F.Panel1->setText(QStringLiteral("0.00"));
    F.Panel2->setText(QStringLiteral("20.00"));
    ChooseFormat("MP4 - MPEG4 Video (*.mp4)");
    F.ComboVideoCodec->setFocus();
    QTest::keyClick(F.ComboVideoCodec, Qt::Key_Down); // h264

    // At each report: the share done, the estimate shown, and when it was made.
    struct TEstimate {
        double Done;
        double Left;
        qint64 AtMs;
        QString Shown;
    };
    std::vector<TEstimate> Estimates;
    QElapsedTimer Clock;
    const TProgressEvent WindowProgress = F.FFEngine->OnProgress;
    F.FFEngine->OnProgress = [&](QObject* Sender, PProgressInfo Info) {
        WindowProgress(Sender, Info);
        if (Info->TotalDuration > 0)
            Estimates.push_back({double(Info->CurrentDuration) / double(Info->TotalDuration),
                                 F.RunPace.SecondsLeft(), Clock.elapsed(), F.StatusPanelText(2)});
    };
    Clock.start();
    F.ButtonStart->click();
    ASSERT_TRUE(WaitUntil([&] { return !Messages.isEmpty() && !F.Busy; }, 300000));
    const qint64 EndMs = Clock.elapsed();
    EXPECT_EQ(Messages, QStringList({CompletedMessage(Temp.path() + "/long.mp4")}));
    EXPECT_EQ(F.StatusPanelText(2), "") << "cleared with the run";

    // Two reports at least: the speed and the time left are known from the second one on (a fast machine
    // finishes the run in a few report intervals).
    ASSERT_GE(Estimates.size(), 2u);
    double WorstError = 0;
    for (const TEstimate& E : Estimates) {
        if (E.Left < 0)
            continue;
        EXPECT_TRUE(E.Shown.contains(QRegularExpression("^\\d+\\.\\dx real time, \\d+:\\d\\d left$")))
            << E.Shown.toStdString();
        const double Real = double(EndMs - E.AtMs) / 1000.0;
        std::cout << "[ MEASURE  ] " << int(E.Done * 100) << "% done: " << E.Shown.toStdString()
                  << ", estimated " << E.Left << " s, really " << Real << " s\n";
        if (E.Done >= 0.25 && Real > 0)
            WorstError = std::max(WorstError, std::abs(E.Left - Real) / Real);
    }
    std::cout << "[ MEASURE  ] worst error of the time left from 25% on: " << WorstError * 100 << "%\n";
}

} // namespace

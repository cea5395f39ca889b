// The window's split run driven through its handlers: the Start checks, progress, preview frames, the
// termination report from another thread with the completion message, and Stop Splitting.
#include "AppTestSupport.h"

#include "app/DisableBUTTONsPAS.h"
#include "tests/fixtures/MediaFixtures.h"

#include <QElapsedTimer>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <thread>

namespace {

// Runs the main thread's events until Done holds (false after a minute).
bool WaitUntil(const std::function<bool()>& Done) {
    // Done is polled, with events processed for up to 5 ms between polls. The function gives up
    // after 60000 ms.
    QElapsedTimer Clock;
    Clock.start();
    while (!Done()) {
        if (Clock.elapsed() > 60000)
            return false;
        // Processing events here lets calls queued from other threads run on this thread while the
        // test waits.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Answers every message box with Answer and records "caption|text".
struct TMessageRecorder {
    QStringList Shown;
    QMessageBox::StandardButton Answer = QMessageBox::Ok;
    // The watcher stays active as long as this recorder lives. If a box has no button matching
    // Answer, it is closed with Ok instead.
    std::shared_ptr<void> Guard = WatchModalWindows([this](QWidget* Modal) {
        auto* Box = qobject_cast<QMessageBox*>(Modal);
        ASSERT_NE(Box, nullptr);
        Shown << Box->windowTitle() + "|" + Box->text();
        Box->done(Box->standardButtons() & Answer ? Answer : QMessageBox::Ok);
    });
};

// Each case must show exactly one Information message and leave no run, timer or busy state
// behind. The output folder must stay empty.
TEST(SplitRun, StartRefusesMissingAndReversedMarksWithoutStarting) {
    QTemporaryDir Folder;
    TTestForms Forms;
    TForm1& F = *Forms.Form1;
    F.EditInputFilename->setText(TMediaFixtures::Avi());
    F.EditOutputFolder->setText(Folder.path());
    const struct {
        const char* Start;
        const char* End;
        const char* Message;
    } Cases[] = {
        {"", "1.00",
         "Either the start time or end time is NOT correct.\n\rPlease make the necessary adjustment."},
        {"2.00", "1.99",
         "The end time is smaller than the start time!\n\rPlease make sure that the end time is "
         "LARGER than the start time."},
        {"1.2.3", "5.00",
         "Either the start time or end time is NOT correct.\n\rPlease make the necessary adjustment."},
    };
    for (const auto& Case : Cases) {
        // A new recorder per case makes Shown hold only the messages from that case's click.
        TMessageRecorder Messages;
        F.Panel1->setText(Case.Start);
        F.Panel2->setText(Case.End);
        F.ButtonStart->click();
        EXPECT_EQ(Messages.Shown, QStringList({QString("Information|") + Case.Message}));
        EXPECT_FALSE(F.Busy);
        EXPECT_FALSE(F.FFEngine->Working());
        EXPECT_FALSE(F.TimerShowCompleted->isActive());
        EXPECT_TRUE(F.ButtonStart->isEnabled());
    }
    EXPECT_TRUE(QDir(Folder.path()).isEmpty());
}

TEST(SplitRun, ProgressMovesTheBarPercentageAndFrameCount) {
    TTestForms Forms;
    TForm1& F = *Forms.Form1;
    struct TCase {
        int64_t Current, Total;
        int Frames;
        int Bar;
        const char* Percent;
    };
    const TCase Cases[] = {
        {250'000, 1'000'000, 10, 25, "25%"},
        {999'999, 1'000'000, 30, 99, "99%"},
        {1'040'000, 1'000'000, 31, 100, "100%"}, // the last frames may pass the marked length
        {5'000'000, -1, 40, 100, "100%"},        // unknown length: bar and percentage stay
        {0, 1'000'000, 0, 0, "0%"},
    };
    // The cases depend on their order. The unknown-length case expects 100 because the case before
    // it left the bar and percentage there. The bar is the truncated ratio, capped at 100: 999999
    // of 1000000 gives 99, and 1040000 gives 100. The frame count is shown in every case.
    for (const TCase& Case : Cases) {
        TProgressInfo Info;
        Info.CurrentDuration = Case.Current;
        Info.TotalDuration = Case.Total;
        Info.FrameNumber = Case.Frames;
        F.FFEngineProgress(F.FFEngine, &Info);
        EXPECT_EQ(F.ProgressBar1->value(), Case.Bar) << Case.Current;
        EXPECT_EQ(F.Panelprogress->text(), Case.Percent) << Case.Current;
        EXPECT_EQ(F.StatusPanelText(1), QString::number(Case.Frames) + " frames");
    }
}

TEST(SplitRun, PreviewFramesFillThePreviewAreaUntilPlayOrStop) {
    TTestForms Forms;
    TForm1& F = *Forms.Form1;
    F.show();
    // The frame is filled with one colour, so any pixel of the scaled picture can be compared with
    // it.
    QImage Frame(64, 48, QImage::Format_BGR888);
    Frame.fill(QColor(200, 30, 40));
    TPreviewInfo Info;
    Info.Bitmap = &Frame;
    F.FFEnginePreviewBitmap(F.FFEngine, Info);
    ASSERT_TRUE(F.PreviewPicture->isVisible());
    EXPECT_FALSE(F.PanelPlay->isVisible());
    // The picture takes the play panel's place and size, and the panel is hidden while the picture
    // shows.
    EXPECT_EQ(F.PreviewPicture->geometry(), F.PanelPlay->geometry());
    const QImage Shown = F.PreviewPicture->pixmap().toImage();
    EXPECT_EQ(Shown.size(), F.PanelPlay->size());
    const QRect Area(QPoint(0, 0), F.PanelPlay->size());
    for (const QPoint& At : {Area.topLeft(), Area.center(), Area.bottomRight()})
        EXPECT_EQ(Shown.pixel(At), qRgb(200, 30, 40));
    // A report without a picture changes nothing.
    F.FFEnginePreviewBitmap(F.FFEngine, TPreviewInfo());
    EXPECT_EQ(F.PreviewPicture->pixmap().toImage().pixel(10, 10), qRgb(200, 30, 40));

    // Stop must leave the preview black.
    F.buttonStop->click();
    EXPECT_EQ(F.PreviewPicture->pixmap().toImage().pixel(Area.center()), qRgb(0, 0, 0));
}

TEST(SplitRun, TerminationFromAnotherThreadEndsTheRunWithTheRightMessage) {
    struct TCase {
        const char* What;
        TTerminateInfo Task;
        const char* Message;
    };
    const TCase Cases[] = {
        {"engine error",
         {0, false, true, "Could not write header for output file #0"},
         "Could not write header for output file #0"},
        {"engine error without text", {0, false, true, ""}, "The split ended with an error."},
        {"no output file", {0, true, false, ""}, "No output file was written."},
    };
    // Each case gets new forms and is set up as a running job with progress shown and the
    // completion timer started.
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.What);
        TTestForms Forms;
        TForm1& F = *Forms.Form1;
        // A run as ButtonStartClick leaves it.
        F.Busy = true;
        SetRunning(F);
        F.Panelprogress->setText("40%");
        F.SetStatusPanelText(1, "12 frames");
        F.TimerShowCompleted->start();
        TMessageRecorder Messages;

        std::thread Engine([&] {
            // Two reports are made from a separate thread: the case's own, and then one whose
            // first field is -1. Only one message may result from the pair.
            F.FFEngineTerminate(F.FFEngine, Case.Task);
            F.FFEngineTerminate(F.FFEngine, TTerminateInfo{-1, true, false, ""});
        });
        // The thread is joined before waiting, so both reports have been handed over by the time
        // the main thread processes events.
        Engine.join();
        ASSERT_TRUE(WaitUntil([&] { return F.Terminated; }));
        // Idle at once; Busy until the message is closed.
        EXPECT_TRUE(F.ButtonStart->isEnabled());
        EXPECT_EQ(F.Panelprogress->text(), "0%");
        EXPECT_EQ(F.StatusPanelText(1), "");
        // The recorder answers the message box, and Busy must clear only after that. The
        // completion timer must be stopped by then.
        ASSERT_TRUE(WaitUntil([&] { return !F.Busy; }));
        EXPECT_EQ(Messages.Shown, QStringList({QString("Information|") + Case.Message}));
        EXPECT_FALSE(F.TimerShowCompleted->isActive());
    }
}

TEST(SplitRun, StopSplittingAsksAndOnlyYesStops) {
    TTestForms Forms;
    TForm1& F = *Forms.Form1;
    SetRunning(F);
    F.Panelprogress->setText("40%");
    F.SetStatusPanelText(1, "12 frames");
    {
        TMessageRecorder Messages;
        Messages.Answer = QMessageBox::No;
        F.ButtonStopSplit->click();
        EXPECT_EQ(Messages.Shown, QStringList({"Confirmation|Stop all conversions?"}));
        // Answering No leaves the run's progress and disabled Start button as they were.
        EXPECT_EQ(F.Panelprogress->text(), "40%");
        EXPECT_FALSE(F.ButtonStart->isEnabled());
    }
    TMessageRecorder Messages;
    Messages.Answer = QMessageBox::Yes;
    F.ButtonStopSplit->click();
    EXPECT_EQ(Messages.Shown, QStringList({"Confirmation|Stop all conversions?"}));
    // Answering Yes resets the percentage and frame count and enables Start again.
    EXPECT_EQ(F.Panelprogress->text(), "0%");
    EXPECT_EQ(F.StatusPanelText(1), "");
    EXPECT_TRUE(F.ButtonStart->isEnabled());
}

TEST(SplitRun, BusyBlocksThePreviewButtonsAndStart) {
    QTemporaryDir Folder;
    TTestForms Forms;
    TForm1& F = *Forms.Form1;
    F.EditInputFilename->setText(TMediaFixtures::Avi());
    F.EditOutputFolder->setText(Folder.path());
    // With Busy set, Pause, Play and Start must do nothing at all: no message, no file chosen for
    // play, no engine work, no timer.
    F.Busy = true;
    TMessageRecorder Messages;
    F.ButtonPause->click();
    EXPECT_FALSE(F.Paused);
    F.ButtonPlay->click(); // would load the player's libraries or open the file
    F.ButtonStart->click();
    EXPECT_TRUE(Messages.Shown.isEmpty());
    EXPECT_EQ(F.PlayFileName, "");
    EXPECT_FALSE(F.FFEngine->Working());
    EXPECT_FALSE(F.TimerShowCompleted->isActive());
}

} // namespace

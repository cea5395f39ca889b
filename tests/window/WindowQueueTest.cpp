// The batch queue: files with their choices run one after the other by the split tool, a failing one
// marked with its message while the queue goes on, and the queue kept across a restart.
#include "AppTestSupport.h"
#include "WindowDriving.h"

#include "app/QueueWindow.h"
#include "app/SplitDialog.h"
#include "app/Unit1.h"
#include "tests/fixtures/MediaFixtures.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Queues three files under two sets of choices, runs the whole queue, then opens a second window
// on the same store to check that the jobs and their results were kept; the broken middle job
// fails without stopping the third.
TEST(WindowQueue, ThreeFilesWithOneFailingRunInTurnAndTheQueueSurvivesARestart) {
    QTemporaryDir Temp;
    const QString Store = Temp.filePath("settings/queue.json");
    const QString Out = Temp.filePath("out");
    ASSERT_TRUE(QDir().mkpath(Out));
    TFixtureSpec Spec;
    Spec.VideoCodec = "mpeg4";
    Spec.Duration = 3'000'000;
    Spec.FileName = "first.avi";
    const QString First = MakeFixture(Temp.path(), Spec);
    Spec.FileName = "third.avi";
    const QString Third = MakeFixture(Temp.path(), Spec);
    // A text file with a video file's name, so the job looks like any other until the split tool
    // fails on it.
    const QString Broken = MakeTextFile(Temp.path(), "second.avi", "not a video");

    {
        TQueueWindow Queue(Store);
        // AddFiles takes the choices in force when it is called, so First and Broken both get
        // these segments; replacing CurrentChoices afterwards changes only files added later.
        Queue.CurrentChoices = [&] {
            TQueueJob Job;
            Job.Format = "AVI - Audio Video Interleave (*.avi)";
            Job.OutputFolder = Out;
            // The second segment's end lies past the 3 s file's end: its file comes with a warning.
            Job.Segments = {{"0.00", "1.00", "start"}, {"2.00", "5.00", ""}};
            return Job;
        };
        Queue.AddFiles({First, Broken});
        // No format is set for this job; with the lossless cut and a rule of 3 parts it yields
        // third.avi, third-1.avi and third-2.avi.
        Queue.CurrentChoices = [&] {
            TQueueJob Job;
            Job.Lossless = true;
            Job.OutputFolder = Out;
            Job.Rule.Kind = akParts;
            Job.Rule.Parts = 3;
            return Job;
        };
        Queue.AddFiles({Third});
        ASSERT_EQ(Queue.Jobs().size(), 3);
        Queue.show();
        ClickWidget(Queue.ButtonRun);
        EXPECT_TRUE(Queue.Running());
        // Running() turns false only after the last job has ended, failed jobs included, so this
        // waits up to 120 s for all three.
        ASSERT_TRUE(WaitUntil([&] { return !Queue.Running(); }, 120000));
        EXPECT_EQ(Queue.Jobs()[0].State, qsDone) << Queue.Jobs()[0].Message.toStdString();
        EXPECT_TRUE(Queue.Jobs()[0].Message.startsWith(
            "start.avi, first.avi (The source ends before the end mark: the output stops "))
            << Queue.Jobs()[0].Message.toStdString();
        EXPECT_EQ(Queue.Jobs()[1].State, qsFailed);
        EXPECT_FALSE(Queue.Jobs()[1].Message.isEmpty());
        EXPECT_EQ(Queue.Jobs()[2].State, qsDone) << Queue.Jobs()[2].Message.toStdString();
        // The overall bar runs to 1000 and is full once every job has ended, even with one of them
        // failed.
        EXPECT_EQ(Queue.Overall->value(), 1000);
        EXPECT_EQ(Queue.Status->text(), "2 done, 1 failed");
    }
    // Sorted by name: two segments from the first file, three parts from the third, and nothing
    // from the broken one.
    EXPECT_EQ(QDir(Out).entryList(QDir::Files, QDir::Name),
              (QStringList{"first.avi", "start.avi", "third-1.avi", "third-2.avi", "third.avi"}));

    // Stored beside the settings: a new window shows the same jobs with their ends.
    TQueueWindow Again(Store);
    // The first window was destroyed at the end of its block, so this one sees only what was
    // written to Store.
    ASSERT_EQ(Again.Jobs().size(), 3);
    EXPECT_EQ(Again.Jobs()[1].State, qsFailed);
    EXPECT_EQ(Again.Jobs()[1].Input, Broken);
    EXPECT_EQ(Again.Jobs()[2].Rule.Parts, 3);
    EXPECT_EQ(Again.Jobs()[0].Segments.size(), 2);
    EXPECT_EQ(Again.Jobs()[0].Segments[0].Name, "start");
}

// Drives the main window: its choices are made through the same signals a user triggers, then a
// dropped folder adds one queue job per file.
TEST(WindowQueue, AFolderDroppedOnTheWindowQueuesItsFilesWithTheWindowsChoicesAndARuleAppliesToAll) {
    QTemporaryDir Temp;
    TTestForms Forms;
    TForm1& F = *Forms.Form1;
    ASSERT_TRUE(ShowActiveWithOutputFolder(F, Temp.filePath("out")));
    // A format and a detailed setting, chosen as a user chooses them.
    const int Mp4 = F.ComboOutputFormat->findText("MP4 - MPEG4 Video (*.mp4)");
    ASSERT_GE(Mp4, 0);
    F.ComboOutputFormat->setCurrentIndex(Mp4);
    // setCurrentIndex does not emit activated, which fires only on user interaction, so it is
    // emitted here to run the window's handlers as a real pick would.
    emit F.ComboOutputFormat->activated(Mp4);
    const int Vga = F.ComboVideoSize->findText("320x240 (VGA)");
    ASSERT_GE(Vga, 0);
    F.ComboVideoSize->setCurrentIndex(Vga);
    emit F.ComboVideoSize->activated(Vga);
    const QString Folder = Temp.filePath("batch");
    ASSERT_TRUE(QDir().mkpath(Folder));
    // These files are only queued, never run, so their content does not matter.
    MakeTextFile(Folder, "a.avi", "a");
    MakeTextFile(Folder, "b.avi", "b");
    // Counted first, so that the checks below cover only the jobs this drop adds.
    const int Before = F.QueueWindow->Jobs().size();
    ASSERT_TRUE(DropFile(&F, Folder));
    ASSERT_EQ(F.QueueWindow->Jobs().size(), Before + 2);
    EXPECT_TRUE(F.QueueWindow->isVisible());
    const TQueueJob& Last = F.QueueWindow->Jobs().last();
    EXPECT_EQ(QFileInfo(Last.Input).fileName(), "b.avi");
    EXPECT_EQ(Last.OutputFolder, Temp.filePath("out"));
    EXPECT_EQ(Last.Format, F.ComboOutputFormat->currentText());
    EXPECT_EQ(Last.Details.value("video-size"), "320x240 (VGA)");
    EXPECT_TRUE(QueueJobArguments(Last, "segments.txt").join(' ').contains("--video-size 320x240 (VGA)"));
    EXPECT_TRUE(F.EditInputFilename->text().isEmpty()) << "the window's own file is not replaced";

    // "Apply to all", "Split Rule...": the rule chosen in the dialog goes on every waiting job.
    TQueueWindow& Queue = *F.QueueWindow;
    QAction* ApplyRule = Queue.findChild<QAction*>("QueueApplyRule");
    ASSERT_NE(ApplyRule, nullptr);
    bool Answered = false;
    // The rule dialog is modal and trigger() blocks inside its event loop, so the answer is queued
    // on a zero timer that runs within that loop; Answered shows it ran before trigger() returned.
    QTimer::singleShot(0, &Queue, [&] {
        ASSERT_TRUE(WaitUntil([] { return qobject_cast<TSplitDialog*>(QApplication::activeModalWidget()); }));
        auto* Dialog = qobject_cast<TSplitDialog*>(QApplication::activeModalWidget());
        Dialog->ComboRule->setCurrentIndex(Dialog->ComboRule->findText("Every duration"));
        // Read as minutes and seconds: 0:30 becomes 30'000'000 µs, as the loop below checks.
        Dialog->EditEvery->setText("0:30");
        ClickWidget(Dialog->ButtonFind);
        Answered = true;
    });
    ApplyRule->trigger();
    ASSERT_TRUE(Answered);
    for (int Row = Before; Row < Queue.Jobs().size(); ++Row) {
        EXPECT_EQ(Queue.Jobs()[Row].Rule.Kind, akEvery);
        EXPECT_EQ(Queue.Jobs()[Row].Rule.Every, 30'000'000);
        EXPECT_TRUE(Queue.Jobs()[Row].Segments.isEmpty());
    }
    // The rule turns into the tool's argument in seconds with two decimals: 30'000'000 µs gives
    // 30.00.
    EXPECT_TRUE(
        QueueJobArguments(Queue.Jobs().last(), "segments.txt").join(' ').contains("--split-every 30.00"));
}

} // namespace

// The job assembly for several segments against a recording engine: one task per segment, their output
// names with and without overwriting, and a run that does not start leaving nothing behind.
#include "FakeEngineHost.h"

#include "profiles/FillOutputFormatPAS.h"
#include "profiles/FillVideoAudioComboPAS.h"
#include "profiles/SplitSegmentsPAS.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The output folder is a fresh temporary directory, so every name claimed on disk can be listed
// and checked. Engine and Caller record, in order, the calls and events the job makes.
class SegmentJob : public ::testing::Test {
protected:
    QTemporaryDir Temp;
    TFakeEngineHost Engine;
    TFakeJobCaller Caller;

    // Builds an MP4 job through the same steps as the window. The format is selected, then its
    // change handler runs, and only then are the choices copied into the job. The source facts are
    // set by hand because no probe runs.
    TSplitJob Job() const {
        TOutputChoices Choices;
        InitOutputChoices(Choices);
        Choices.ComboOutputFormat.Select(OutputFormatLines().indexOf("MP4 - MPEG4 Video (*.mp4)"));
        ComboOutputFormatChange(Choices);
        TSplitJob Job;
        FillSplitJobChoices(Job, Choices);
        Job.InputFileName = "/media/video/holiday.avi";
        Job.OutputFolder = Temp.path();
        Job.ProgramFolder = "/opt/splitter/";
        Job.SourceSize = "640x480";
        Job.SourceFrameRate = "30";
        Job.SourceAspect = "1.3333";
        Job.SourceDurationSeconds = "60";
        return Job;
    }
    QString Out(const QString& Name) const { return Temp.path() + "/" + Name; }
    // Lists plain and hidden files sorted by name, so "holiday-1.mp4" comes before "holiday.mp4"
    // because '-' sorts before '.'.
    QStringList Files() const { return QDir(Temp.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }
};

// The engine is stopped and cleared once. Each segment then adds one task on the same input and
// sets its output. A single StartTask follows the last segment.
TEST_F(SegmentJob, EverySegmentIsATaskWithItsOwnOutputStartedOneAfterTheOther) {
    const QVector<TSplitSegment> Segments{{"0.00", "0.00"}, {"10.00", "25.50"}, {"30.00", "31.00"}};
    QStringList Outputs;
    ASSERT_TRUE(FFGoConvertSegments(Job(), Segments, Engine, Caller, Outputs));
    EXPECT_EQ(Caller.Events, QStringList{"JobRunning"});
    const QString Task = "AddTask(/media/video/holiday.avi)";
    EXPECT_EQ(Engine.Calls, QStringList({"Stop(1)", "ClearTasks", Task, "SetOutputFile(0)", Task,
                                         "SetOutputFile(0)", Task, "SetOutputFile(0)", "StartTask(1)"}));
    EXPECT_EQ(Outputs, QStringList({Out("holiday.mp4"), Out("holiday-1.mp4"), Out("holiday-2.mp4")}));
    EXPECT_EQ(Engine.OutputFileName, Out("holiday-2.mp4"));
    ASSERT_TRUE(Engine.Output);
    // The engine keeps the last segment's output: 30.00 to 31.00 s becomes a start of 30,000,000
    // µs and a recording time of 31,000,000 - 30,000,000 = 1,000,000 µs.
    EXPECT_EQ(Engine.Output->StartTime, 30'000'000);
    EXPECT_EQ(Engine.Output->RecordingTime, 1'000'000);
    // The names are created as files before the run starts, so a later job cannot pick the same
    // ones.
    EXPECT_EQ(Files(), QStringList({"holiday-1.mp4", "holiday-2.mp4", "holiday.mp4"})) << "claimed";

    // Refused output settings: nothing starts, the tasks go and so do the names claimed for them.
    Engine.Calls.clear();
    Caller.Events.clear();
    // Clearing the folder lets the failing run claim the same three names again, so the final
    // check sees only what that run left.
    for (const QString& Name : Files())
        QFile::remove(Out(Name));
    // A refused SetOutputFile ends the run with an Info message and JobIdle. The engine is stopped
    // and cleared again, Outputs is emptied and the claimed files are deleted.
    Engine.SetOutputResult = false;
    EXPECT_FALSE(FFGoConvertSegments(Job(), Segments, Engine, Caller, Outputs));
    EXPECT_EQ(Caller.Events,
              QStringList({"JobRunning",
                           "Info:This file cannot be splitted!\n\rPlease send the file to Corvinta Software.",
                           "JobIdle"}));
    EXPECT_FALSE(Engine.Calls.contains("StartTask(1)"));
    EXPECT_EQ(Engine.Calls.mid(Engine.Calls.size() - 2), QStringList({"Stop(1)", "ClearTasks"}));
    EXPECT_TRUE(Outputs.isEmpty());
    EXPECT_TRUE(Files().isEmpty()) << Files().join(' ').toStdString();
}

// Without overwriting, each segment takes the first free numbered name: with holiday.mp4 and
// holiday-2.mp4 present, the segments get -1, -3 and -4. With overwriting, segment n takes its own
// name (0 the plain one, 1 "-1") and replaces it without first creating an empty file.
TEST_F(SegmentJob, SegmentNamesWithAndWithoutOverwriting) {
    const struct {
        const char* Name;
        bool Overwrite;
        QString Input;
        QStringList Existing;
        QStringList Expected; // for segments 0, 1, 2
        QList<bool> Claimed;  // made as an empty file at once (a replaced name is not)
    } Cases[] = {
        {"the first free names",
         false,
         "/media/video/holiday.avi",
         {"holiday.mp4", "holiday-2.mp4"},
         {"holiday-1.mp4", "holiday-3.mp4", "holiday-4.mp4"},
         {true, true, true}},
        {"overwriting: numbered names, replaced",
         true,
         "/media/video/holiday.avi",
         {"holiday.mp4", "holiday-1.mp4"},
         {"holiday.mp4", "holiday-1.mp4", "holiday-2.mp4"},
         {false, false, false}},
        // The input lies at the first name: the first segment takes a free name, and the second's own name,
        // taken by then, gives way to the next free one.
        {"overwriting beside the input",
         true,
         Out("holiday.mp4"),
         {"holiday.mp4"},
         {"holiday-1.mp4", "holiday-2.mp4", "holiday-3.mp4"},
         {true, true, true}},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        // Files left by the previous case would change which names count as free.
        for (const QString& Name : Files())
            QFile::remove(Out(Name));
        for (const QString& Name : Case.Existing) {
            QFile File(Out(Name));
            ASSERT_TRUE(File.open(QIODevice::WriteOnly));
            File.write("earlier");
        }
        TSplitJob Segmented = Job();
        Segmented.OverwriteExisting = Case.Overwrite;
        Segmented.InputFileName = Case.Input;
        // Names already handed out are passed back in, so a later index never gets the same path
        // as an earlier one even when overwriting.
        QStringList Taken;
        for (int Index = 0; Index < 3; ++Index) {
            QString Problem;
            bool Claimed = false;
            Taken << ClaimSegmentOutputPath(Segmented, ".mp4", Index, Taken, Problem, Claimed);
            EXPECT_TRUE(Problem.isEmpty()) << Problem.toStdString();
            EXPECT_EQ(Claimed, Case.Claimed[Index]) << Index;
        }
        QStringList Expected;
        for (const QString& Name : Case.Expected)
            Expected << Out(Name);
        EXPECT_EQ(Taken, Expected);
    }
}

} // namespace

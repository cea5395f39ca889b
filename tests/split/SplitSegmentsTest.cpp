// Several segments in one run of the split tool: their files, names, progress and exit codes.
#include "SplitToolRun.h"
#include "media/FFmpegLoader.h"
#include "media/FFmpegOwners.h"
#include "tests/fixtures/MediaFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class SplitSegmentsTest : public ::testing::Test {
protected:
    QTemporaryDir Temp;

    void SetUp() override {
        ASSERT_TRUE(FFLoader().Load(EngineLibraries)) << FFLoader().LastError().toStdString();
    }
    QString Out(const QString& Name) const { return QDir(Temp.path()).filePath(Name); }
    // Every file, hidden work files too.
    QStringList AllFilesInOutput() const {
        return QDir(Temp.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }
};

TEST_F(SplitSegmentsTest, ThreeSegmentsBecomeThreeFilesOfTheirPictures) {
    // 3 s of numbered pictures at 25 fps; the segments given one by one and from a file, in that order.
    QTemporaryDir Inputs;
    const QString List =
        MakeTextFile(Inputs.path(), "segments.txt", "# the middle and the end\n1.00 0:02\n\n0:00:02 3\n");
    const TToolRun Run =
        RunTool({"--input", TMediaFixtures::FrameNumbered(), "--segment", "0-1", "--segments-file", List,
                 "--output-folder", Temp.path(), "--format", "MP4 - MPEG4 Video (*.mp4)", "--json"});
    ASSERT_EQ(Run.ExitCode, 0) << Run.Err.toStdString();
    const QJsonObject Last = TerminateLine(Run);
    EXPECT_FALSE(Last.value("error").toBool());
    EXPECT_TRUE(Last.value("finished").toBool());
    const QStringList Names{"clip-numbered.mp4", "clip-numbered-1.mp4", "clip-numbered-2.mp4"};
    const QJsonArray Outputs = Last.value("outputs").toArray();
    ASSERT_EQ(Outputs.size(), 3);
    for (int I = 0; I < 3; ++I) {
        SCOPED_TRACE(I);
        EXPECT_EQ(Outputs[I].toString(), Out(Names[I]));
        double Seconds = 0;
        EXPECT_TRUE(Playable(Out(Names[I]), &Seconds));
        EXPECT_NEAR(Seconds, 1.0, 0.1);
        // Each holds its own second of pictures.
        const TDecoded Decoded = DecodeVideo(Out(Names[I]));
        EXPECT_NEAR(Decoded.Pictures, 25, 1);
        EXPECT_NEAR(Decoded.First, 25 * I, 1);
        EXPECT_NEAR(Decoded.Last, 25 * I + 24, 1);
    }
    QStringList Expected = Names;
    Expected.sort();
    EXPECT_EQ(AllFilesInOutput(), Expected);

    // Progress names the segment; one "segment" line ends each, in order; the speed and the time left of the
    // whole run are known by the end.
    QList<int> Ended, Reporting;
    QJsonObject LastProgress;
    for (const QJsonObject& Line : JsonLines(Run)) {
        if (Line.value("event") == "segment") {
            Ended << Line.value("segment").toInt();
            EXPECT_FALSE(Line.value("error").toBool());
            EXPECT_EQ(Line.value("output").toString(), Out(Names[Ended.size() - 1]));
        } else if (Line.value("event") == "progress") {
            EXPECT_EQ(Line.value("segments").toInt(), 3);
            if (Reporting.isEmpty() || Reporting.last() != Line.value("segment").toInt())
                Reporting << Line.value("segment").toInt();
            LastProgress = Line;
        }
    }
    EXPECT_EQ(Ended, QList<int>({1, 2, 3}));
    EXPECT_EQ(Reporting, QList<int>({1, 2, 3}));
    EXPECT_GT(LastProgress.value("speed").toDouble(), 0)
        << QJsonDocument(LastProgress).toJson().toStdString();
    EXPECT_GE(LastProgress.value("time_left").toDouble(-1), 0);
}

TEST_F(SplitSegmentsTest, TheExitCodeTellsWhetherEverySegmentWasWritten) {
    // Lossless cuts of the 4 s clip; a segment past its end has no key frame and fails on its own.
    const struct {
        const char* Name;
        QStringList Segments;
        int ExitCode;
        QStringList Outputs; // names in the output folder, "" for a segment not written
        const char* Message;
    } Cases[] = {
        // Key frames lie 0.48 s apart: 3.40 to 3.80 and 3.90 to 3.98 hold none.
        {"one of three fails",
         {"0-1", "3.40-3.80", "2-3"},
         3,
         {"clip-mpeg4-mp2.avi", "", "clip-mpeg4-mp2-2.avi"},
         "2 of 3 segments written"},
        {"all fail", {"3.40-3.80", "3.90-3.98"}, 1, {"", ""}, "0 of 2 segments written"},
        {"one past the end refused before the run",
         {"0-1", "100-101"},
         1,
         {},
         "segment 2/2 (100.00 to 101.00): the segment starts at or after the end of the file"},
        {"one refused before the run",
         {"0-1", "2-1"},
         1,
         {},
         "segment 2/2 (2.00 to 1.00): The end time is smaller"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        QStringList Arguments{"--input",   TMediaFixtures::Avi(), "--output-folder",
                              Temp.path(), "--lossless",          "--json"};
        for (const QString& Segment : Case.Segments)
            Arguments << "--segment" << Segment;
        const TToolRun Run = RunTool(Arguments);
        EXPECT_EQ(Run.ExitCode, Case.ExitCode) << Run.Err.toStdString();
        const QJsonObject Last = TerminateLine(Run);
        EXPECT_TRUE(Last.value("error").toBool());
        EXPECT_FALSE(Last.value("finished").toBool());
        EXPECT_TRUE(Last.value("message").toString().contains(Case.Message))
            << Last.value("message").toString().toStdString();
        QStringList Written, Outputs;
        for (const QString& Name : Case.Outputs) {
            Outputs << (Name.isEmpty() ? QString() : Out(Name));
            if (!Name.isEmpty()) {
                Written << Name;
                EXPECT_TRUE(Playable(Out(Name))) << Name.toStdString();
            }
        }
        QStringList Reported;
        for (const QJsonValue& Output : Last.value("outputs").toArray())
            Reported << Output.toString();
        EXPECT_EQ(Reported, Outputs);
        // The failed segment's reason comes with its own end.
        for (const QJsonObject& Line : JsonLines(Run))
            if (Line.value("event") == "segment" && Line.value("output").toString().isEmpty()) {
                EXPECT_TRUE(Line.value("error").toBool());
                EXPECT_TRUE(
                    Line.value("message").toString().contains("no key frame between the start and the end"))
                    << Line.value("message").toString().toStdString();
            }
        Written.sort();
        EXPECT_EQ(AllFilesInOutput().join(' ').toStdString(), Written.join(' ').toStdString())
            << "no claim or work file is left behind";
        for (const QString& Name : Written)
            QFile::remove(Out(Name));
    }
}

TEST_F(SplitSegmentsTest, SegmentsAreNamedAsSingleOutputsAndOverwriteReplacesTheirOwnNames) {
    const QStringList Arguments{"--input",         TMediaFixtures::Avi(), "--segment", "0-1",
                                "--segment",       "0:03.40-3.8",         "--segment", "0:01-0:00:02",
                                "--output-folder", Temp.path(),           "--lossless"};
    // Plain output: after each segment's progress and cut line, its path; a failed one's reason on standard
    // error (the second segment holds no key frame).
    const TToolRun First = RunTool(Arguments);
    EXPECT_EQ(First.ExitCode, 3) << First.Err.toStdString();
    EXPECT_TRUE(First.Err.contains("segment 2/3: 3.40 to 3.80: ")) << First.Err.toStdString();
    EXPECT_TRUE(First.Err.contains("2 of 3 segments written")) << First.Err.toStdString();
    ASSERT_GE(First.Out.size(), 4);
    EXPECT_EQ(First.Out.last(), Out("clip-mpeg4-mp2-2.avi"));
    EXPECT_EQ(First.Out[First.Out.size() - 2], "segment 3/3: cut 1.440 s to 2.000 s (marks 1.00 to 2.00)");
    EXPECT_TRUE(First.Out.contains(Out("clip-mpeg4-mp2.avi")));
    for (const QString& Line : First.Out)
        EXPECT_TRUE(Line.startsWith(Temp.path()) || Line.contains(QRegularExpression("^segment [1-3]/3: ")))
            << Line.toStdString();

    // Again: the next free names. With --overwrite: the first run's names, replaced.
    const TToolRun Second = RunTool(Arguments);
    EXPECT_EQ(Second.ExitCode, 3);
    EXPECT_TRUE(Second.Out.contains(Out("clip-mpeg4-mp2-1.avi")));
    EXPECT_EQ(Second.Out.last(), Out("clip-mpeg4-mp2-4.avi"));
    const TToolRun Third = RunTool(QStringList(Arguments) << "--overwrite");
    EXPECT_EQ(Third.ExitCode, 3);
    EXPECT_TRUE(Third.Out.contains(Out("clip-mpeg4-mp2.avi")));
    EXPECT_EQ(Third.Out.last(), Out("clip-mpeg4-mp2-2.avi"));
    EXPECT_EQ(AllFilesInOutput(), QStringList({"clip-mpeg4-mp2-1.avi", "clip-mpeg4-mp2-2.avi",
                                               "clip-mpeg4-mp2-4.avi", "clip-mpeg4-mp2.avi"}));
}

} // namespace

// Automatic segments, joining, several inputs and segment-list export in runs of the split tool.
#include "SplitToolRun.h"
#include "app/split/SegmentListFiles.h"
#include "app/split/SplitRules.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// One second in microseconds, the unit of fixture times.
constexpr int64_t S = 1'000'000;

// Temp receives outputs and Sources holds inputs and exported lists, so Entries() sees only what
// the tool wrote.
class SplitAutoTest : public ::testing::Test {
protected:
    QTemporaryDir Temp;
    QTemporaryDir Sources;

    void SetUp() override {
        ASSERT_TRUE(FFLoader().Load(EngineLibraries)) << FFLoader().LastError().toStdString();
    }
    QString OutFolder() const { return Temp.path(); }
    // Every entry of the output folder, hidden ones and folders too.
    QStringList Entries() const {
        // Sorted by name, so comparisons against fixed lists do not depend on directory order.
        return QDir(Temp.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }
    // The segments the tool finds with Arguments, as exported to a CSV file.
    QVector<TSplitSegment> Exported(const QStringList& Arguments) {
        // The list path is the same on every call. Removing it first ensures a run that writes
        // nothing cannot pass with the previous call's list.
        const QString List = Sources.filePath(QStringLiteral("found.csv"));
        QFile::remove(List);
        const TToolRun Run = RunTool(Arguments + QStringList{"--export-segments", List});
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value. A failed run is still recorded, and the list read may then be empty.
        EXPECT_EQ(Run.ExitCode, 0) << Run.Err.toStdString();
        QVector<TSplitSegment> Segments;
        QString Problem;
        EXPECT_TRUE(ReadSegmentList(List, Segments, Problem)) << Problem.toStdString();
        return Segments;
    }
};

// A 320x240 MPEG-4 clip at 25 fps in AVI, 8 s long.
TFixtureSpec Clip(const char* Name) {
    TFixtureSpec Spec;
    Spec.FileName = QString::fromLatin1(Name);
    Spec.VideoCodec = QStringLiteral("mpeg4");
    Spec.Duration = 8 * S;
    return Spec;
}

TEST_F(SplitAutoTest, DetectorsAndChaptersGiveTheKnownSegments) {
    // Expected holds start-end pairs in seconds. An empty Names means segment names are not
    // checked.
    struct TCase {
        const char* Name;
        TFixtureSpec Spec;
        QStringList Rule;
        std::vector<std::pair<double, double>> Expected; // seconds
        double Tolerance;
        std::vector<const char*> Names = {};
    };
    // SceneStarts are frame numbers. At 25 fps, 50, 120 and 160 are 2 s, 4.8 s and 6.4 s, the
    // expected boundaries. The 0.04 s tolerance is one frame.
    TCase Scenes{
        "scenes", Clip("scenes.avi"), {"--split-scenes"}, {{0, 2}, {2, 4.8}, {4.8, 6.4}, {6.4, 8}}, 0.04};
    Scenes.Spec.SceneStarts = {50, 120, 160};
    TCase Black{"black", Clip("black.avi"), {"--split-black"}, {{0, 2}, {3, 5}, {5.6, 8}}, 0.04};
    // The black stretches at 2-3 s and 5-5.6 s are left out, and the segments are what lies
    // between them.
    Black.Spec.BlackStretches = {{2 * S, 3 * S}, {5 * S, 5'600'000}};
    TCase Silence{"silence", Clip("silence.avi"), {"--split-silence"}, {{0, 1.5}, {3, 5}, {6.5, 8}}, 0.05};
    // Silence detection needs an audio track; the other clips have none.
    Silence.Spec.AudioCodec = QStringLiteral("pcm_s16le");
    Silence.Spec.Silences = {
        {1'500'000, 3 * S}, {5 * S, 6'500'000}, {7'200'000, 7'500'000}}; // the last too short
    // Matroska carries chapters, and here the segment names must match the chapter titles.
    TCase Chapters{"chapters", Clip("chapters.mkv"),    {"--split-chapters"}, {{0, 3}, {3, 8}},
                   0.01,       {"Opening", "Main part"}};
    Chapters.Spec.Chapters = {{0, 3 * S, "Opening"}, {3 * S, 8 * S, "Main part"}};
    for (const TCase& Case : {Scenes, Black, Silence, Chapters}) {
        SCOPED_TRACE(Case.Name);
        const QString Input = MakeFixture(Sources.path(), Case.Spec);
        const QVector<TSplitSegment> Found =
            Exported(QStringList{"--input", Input, "--format", "avi"} + Case.Rule);
        ASSERT_EQ(Found.size(), int(Case.Expected.size()));
        for (int I = 0; I < Found.size(); ++I) {
            EXPECT_NEAR(Found[I].StartText.toDouble(), Case.Expected[size_t(I)].first, Case.Tolerance) << I;
            EXPECT_NEAR(Found[I].EndText.toDouble(), Case.Expected[size_t(I)].second, Case.Tolerance) << I;
            if (!Case.Names.empty()) {
                EXPECT_EQ(Found[I].Name.toStdString(), Case.Names[size_t(I)]);
            }
        }
    }
    // A scene threshold above every cut's score finds none.
    const QVector<TSplitSegment> None = Exported({"--input", Sources.filePath("scenes.avi"), "--format",
                                                  "avi", "--split-scenes", "--scene-threshold", "100"});
    // With no cut found, the whole file is one segment.
    EXPECT_EQ(None.size(), 1);
}

TEST_F(SplitAutoTest, PartsBySizeFitTheLimit) {
    // At 2 Mbit/s for 20 s the video alone is about 5 MB, so a 1 MiB limit (1 << 20 = 1,048,576
    // bytes) yields several parts. Gop 6 gives frequent key frames, so lossless parts can end
    // close to the limit.
    TFixtureSpec Spec = Clip("size.avi");
    Spec.Width = 640;
    Spec.Height = 480;
    Spec.Gop = 6;
    Spec.VideoBitRate = 2'000'000;
    Spec.AudioCodec = QStringLiteral("mp2");
    Spec.Duration = 20 * S;
    const QString Input = MakeFixture(Sources.path(), Spec);
    const int64_t Limit = 1 << 20;
    for (const QStringList& How :
         {QStringList{"--lossless"}, QStringList{"--format", "avi", "--video-quality", "0"}}) {
        SCOPED_TRACE(How.join(' ').toStdString());
        // removeRecursively deletes the folder itself, so it is made again before each variant.
        QDir(OutFolder()).removeRecursively();
        QDir().mkpath(OutFolder());
        const TToolRun Run = RunTool(
            QStringList{"--input", Input, "--output-folder", OutFolder(), "--split-size", "1M"} + How);
        ASSERT_EQ(Run.ExitCode, 0) << Run.Err.toStdString();
        const QStringList Parts = QDir(OutFolder()).entryList(QDir::Files, QDir::Name);
        ASSERT_GE(Parts.size(), 2);
        QString Sizes;
        for (const QString& Part : Parts)
            Sizes +=
                QStringLiteral("%1 %2\n").arg(Part).arg(QFileInfo(QDir(OutFolder()).filePath(Part)).size());
        // Part sizes and the tool's output are attached to every failure below, to show how the
        // file was divided.
        SCOPED_TRACE(Sizes.toStdString() + Run.Out.join('\n').toStdString());
        double Covered = 0;
        for (int I = 0; I < Parts.size(); ++I) {
            const QFileInfo Part(QDir(OutFolder()).filePath(Parts[I]));
            double Seconds = 0;
            EXPECT_TRUE(Playable(Part.filePath(), &Seconds)) << Parts[I].toStdString();
            Covered += Seconds;
            EXPECT_LE(Part.size(), Limit) << Parts[I].toStdString();
            // The part whose number equals Parts.size() - 1 counts as last and is exempt from the
            // lower bound, since it holds whatever remains.
            const bool Last = Part.fileName() == QStringLiteral("size-%1.avi").arg(Parts.size() - 1);
            // A lossless part is measured from the packets; a re-encoded one is held at its bitrate.
            if (!Last) {
                // Every other part must fill at least 90% of the limit: 1,048,576 * 9 / 10 =
                // 943,718 bytes in integer arithmetic.
                EXPECT_GE(Part.size(), Limit * 9 / 10) << Parts[I].toStdString();
            }
        }
        // Together the parts must cover the 20 s source to within half a second.
        EXPECT_NEAR(Covered, 20.0, 0.5);
    }
}

TEST_F(SplitAutoTest, JoinedSegmentsMakeOneFileOfTheirSummedLength) {
    TFixtureSpec Spec = Clip("join.mp4");
    Spec.VideoCodec = QStringLiteral("libx264");
    Spec.AudioCodec = QStringLiteral("aac");
    Spec.FrameNumberStripe = true;
    Spec.Gop = 25;
    Spec.Duration = 6 * S;
    const QString Input = MakeFixture(Sources.path(), Spec);
    // Segments of 1 s, 1.5 s and 1 s sum to 3.5 s.
    const QStringList Segments{"--segment", "1-2", "--segment", "3-4.5", "--segment", "5-6"};
    for (const QStringList& How : {QStringList{"--format", "mp4-h264"}, QStringList{"--lossless"}}) {
        SCOPED_TRACE(How.join(' ').toStdString());
        QDir(OutFolder()).removeRecursively();
        QDir().mkpath(OutFolder());
        const TToolRun Run =
            RunTool(QStringList{"--input", Input, "--output-folder", OutFolder(), "--join", "--json"} +
                    Segments + How);
        ASSERT_EQ(Run.ExitCode, 0) << Run.Err.toStdString();
        EXPECT_EQ(Entries(), QStringList{"join.mp4"}) << "one output, the parts' work folder gone";
        const QString Joined = TerminateLine(Run).value("output").toString();
        EXPECT_EQ(QFileInfo(Joined).fileName(), "join.mp4");
        double Seconds = 0;
        ASSERT_TRUE(Playable(Joined, &Seconds));
        EXPECT_NEAR(Seconds, 3.5, 2 * 0.04 + 0.03); // a frame a joint, and the sound's last frame
        const TDecoded Decoded = DecodeVideo(Joined);
        // 3.5 s at 25 fps is 87.5 pictures, with two frames of slack.
        EXPECT_NEAR(Decoded.Pictures, 3.5 * 25, 2);
        // 25 is the frame at 1 s, the first segment's start. 149 is the frame just before 6 s (6 *
        // 25 - 1).
        EXPECT_EQ(Decoded.First, 25);
        EXPECT_EQ(Decoded.Last, 149) << "decodes to the end of the last segment";
        bool JoinStep = false;
        // Passes if any JSON line reports the step "join".
        for (const QJsonObject& Line : JsonLines(Run))
            JoinStep = JoinStep || Line.value("step").toString() == "join";
        EXPECT_TRUE(JoinStep) << "the joining shows its own progress";
    }
}

// 700-703 s lies far beyond the 8 s clip. Exit code 1 with an empty output folder shows that all
// segments are checked before the first one is cut.
TEST_F(SplitAutoTest, ASegmentPastTheEndRefusesTheRunBeforeAnythingIsCut) {
    const QString Input = MakeFixture(Sources.path(), Clip("short.avi"));
    const TToolRun Run = RunTool({"--input", Input, "--output-folder", OutFolder(), "--format", "avi",
                                  "--segment", "1-2", "--segment", "700-703"});
    EXPECT_EQ(Run.ExitCode, 1);
    EXPECT_TRUE(Run.Err.contains(
        "segment 2/2 (700.00 to 703.00): the segment starts at or after the end of the file"))
        << Run.Err.toStdString();
    EXPECT_TRUE(Entries().isEmpty()) << Entries().join(' ').toStdString();
}

TEST_F(SplitAutoTest, SeveralInputsRunInTurnAndAFailedOneIsNamed) {
    const QString First = MakeFixture(Sources.path(), Clip("first.avi"));
    const QString Broken = MakeTextFile(Sources.path(), "broken.avi", "not a video");
    const QString List =
        MakeTextFile(Sources.path(), "inputs.txt", (Broken + "\n\n" + First + "\n").toUtf8());
    TFixtureSpec Spec = Clip("second.avi");
    Spec.Duration = 4 * S;
    const QString Second = MakeFixture(Sources.path(), Spec);
    // Inputs are taken in turn: Second, then the list's entries. Only three inputs are counted, so
    // the list's blank line is not an input. The unreadable file writes nothing, and the run ends
    // with code 3.
    const TToolRun Run = RunTool({"--input", Second, "--input-list", List, "--output-folder", OutFolder(),
                                  "--lossless", "--split-every", "2"});
    EXPECT_EQ(Run.ExitCode, 3) << Run.Err.toStdString();
    EXPECT_EQ(Entries(), (QStringList{"first-1.avi", "first-2.avi", "first-3.avi", "first.avi",
                                      "second-1.avi", "second.avi"}));
    EXPECT_TRUE(Run.Err.contains("2 of 3 inputs split; not: " + Broken)) << Run.Err.toStdString();
}

// Exports the segments of a three-part rule, then cuts once by the rule and once from the list.
// Both must give the same file names and exactly equal durations.
TEST_F(SplitAutoTest, AnExportedListGivesTheSameFilesAsTheRule) {
    const QString Input = MakeFixture(Sources.path(), Clip("again.avi"));
    const QString List = Sources.filePath("again.txt");
    ASSERT_EQ(RunTool({"--input", Input, "--format", "avi", "--split-parts", "3", "--export-segments", List})
                  .ExitCode,
              0);
    QDir().mkpath(OutFolder() + "/rule");
    QDir().mkpath(OutFolder() + "/list");
    ASSERT_EQ(RunTool({"--input", Input, "--output-folder", OutFolder() + "/rule", "--format", "avi",
                       "--split-parts", "3"})
                  .ExitCode,
              0);
    ASSERT_EQ(RunTool({"--input", Input, "--output-folder", OutFolder() + "/list", "--format", "avi",
                       "--segments-file", List})
                  .ExitCode,
              0);
    const QStringList Files = QDir(OutFolder() + "/rule").entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(Files.size(), 3);
    EXPECT_EQ(QDir(OutFolder() + "/list").entryList(QDir::Files, QDir::Name), Files);
    for (const QString& File : Files) {
        double Rule = 0, Listed = 0;
        EXPECT_TRUE(Playable(OutFolder() + "/rule/" + File, &Rule));
        EXPECT_TRUE(Playable(OutFolder() + "/list/" + File, &Listed));
        EXPECT_DOUBLE_EQ(Rule, Listed) << File.toStdString();
    }
}

} // namespace

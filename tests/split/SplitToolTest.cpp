// The headless split tool run as a process: usage errors, the format list, lossless cuts of the fixtures,
// refused jobs and engine errors with their exit codes.
#include "media/AVProbe.h"
#include "media/FFmpegLoader.h"
#include "profiles/FillOutputFormatPAS.h"
#include "tests/fixtures/MediaFixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct TToolRun {
    int ExitCode = -1;
    QStringList Out; // standard output lines
    QString Err;
};

TToolRun RunTool(const QStringList& Arguments) {
    QProcess Process;
    Process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/corvinta-split"), Arguments);
    TToolRun Run;
    if (!Process.waitForFinished(120000)) {
        ADD_FAILURE() << "the split tool did not end";
        Process.kill();
        Process.waitForFinished();
        return Run;
    }
    Run.ExitCode = Process.exitStatus() == QProcess::NormalExit ? Process.exitCode() : -1;
    Run.Out = QString::fromLocal8Bit(Process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    Run.Err = QString::fromLocal8Bit(Process.readAllStandardError());
    return Run;
}

class SplitToolTest : public ::testing::Test {
protected:
    QTemporaryDir Temp;

    QStringList Cut(const QString& Input, const char* Start, const char* End) const {
        return {"--input", Input, "--start", Start, "--end", End, "--output-folder", Temp.path()};
    }
    QStringList FilesInOutput() const { return QDir(Temp.path()).entryList(QDir::Files); }
};

TEST_F(SplitToolTest, BadUsageExitsWith2) {
    const QString Avi = TMediaFixtures::Avi();
    const QStringList Cases[] = {
        {},
        {"--input", Avi, "--start", "0", "--end", "1", "--format", "MP4 - MPEG4 Video (*.mp4)"},
        Cut(Avi, "0", "1") << "--format"
                           << "No Such Format (*.xyz)",
        Cut(Avi, "0", "1") << "--format"
                           << "MP4 - MPEG4 Video (*.mp4)"
                           << "--lossless",
        Cut(Avi, "0", "1"),
        Cut(Avi, "zero", "1") << "--lossless",
        Cut(Avi, "0", "1") << "--lossless"
                           << "--volume"
                           << "30",
        Cut(Avi, "0", "1") << "--lossless"
                           << "--video-quality"
                           << "5",
        Cut(Avi, "0", "1") << "--lossless"
                           << "--unknown",
    };
    for (const QStringList& Arguments : Cases) {
        SCOPED_TRACE(Arguments.join(u' ').toStdString());
        const TToolRun Run = RunTool(Arguments);
        EXPECT_EQ(Run.ExitCode, 2);
        EXPECT_TRUE(Run.Err.contains("Usage: corvinta-split")) << Run.Err.toStdString();
    }
    EXPECT_TRUE(FilesInOutput().isEmpty());
}

TEST_F(SplitToolTest, ListFormatsPrintsThe34Formats) {
    const TToolRun Run = RunTool({"--list-formats"});
    EXPECT_EQ(Run.ExitCode, 0);
    QStringList Formats;
    for (const QString& Line : OutputFormatLines())
        if (IsOutputFormatLine(Line))
            Formats << Line;
    EXPECT_EQ(Formats.size(), 34);
    EXPECT_EQ(Run.Out, Formats);
}

TEST_F(SplitToolTest, LosslessCutsIntoTheSourceContainer) {
    ASSERT_TRUE(FFLoader().Load(EngineLibraries));
    struct TCase {
        QString Input;
        double Gop;
    };
    for (const TCase& Case : {TCase{TMediaFixtures::Avi(), 0.48}, TCase{TMediaFixtures::Mp4(), 1.01}}) {
        SCOPED_TRACE(Case.Input.toStdString());
        const TToolRun Run = RunTool(Cut(Case.Input, "0.50", "1.50") << "--lossless"
                                                                     << "--json");
        ASSERT_EQ(Run.ExitCode, 0) << Run.Err.toStdString();
        ASSERT_FALSE(Run.Out.isEmpty());
        const QJsonObject Last = QJsonDocument::fromJson(Run.Out.last().toUtf8()).object();
        const QString Expected = QDir(Temp.path()).filePath(QFileInfo(Case.Input).fileName());
        EXPECT_EQ(Last.value("event").toString(), "terminate");
        EXPECT_FALSE(Last.value("error").toBool());
        EXPECT_TRUE(Last.value("finished").toBool());
        EXPECT_EQ(Last.value("output").toString(), Expected);

        TAVProbe Probe;
        ASSERT_TRUE(Probe.LoadFile(Expected)) << Probe.LastError().toStdString();
        TFileStreamInfo Info;
        ASSERT_TRUE(Probe.GetFileStreamInfo(Info));
        EXPECT_NEAR(double(Info.Duration) / 1e6, 1.0, Case.Gop + 0.2);
        EXPECT_EQ(Probe.VideoStreamCount(), 1);
        EXPECT_EQ(Probe.AudioStreamCount(), 1);
    }
}

TEST_F(SplitToolTest, CatalogueFormatReencodesTheSegment) {
    ASSERT_TRUE(FFLoader().Load(EngineLibraries));
    const TToolRun Run = RunTool(Cut(TMediaFixtures::Avi(), "1.00", "3.00") << "--format"
                                                                            << "MP4 - MPEG4 Video (*.mp4)");
    ASSERT_EQ(Run.ExitCode, 0) << Run.Err.toStdString();
    const QString Expected =
        QDir(Temp.path()).filePath(QFileInfo(TMediaFixtures::Avi()).completeBaseName() + ".mp4");
    EXPECT_EQ(Run.Out.last(), Expected);
    TAVProbe Probe;
    ASSERT_TRUE(Probe.LoadFile(Expected)) << Probe.LastError().toStdString();
    TFileStreamInfo Info;
    ASSERT_TRUE(Probe.GetFileStreamInfo(Info));
    EXPECT_NEAR(double(Info.Duration) / 1e6, 2.0, 0.2);
    EXPECT_EQ(Probe.VideoStreamCount(), 1);
    EXPECT_EQ(Probe.AudioStreamCount(), 1);
}

TEST_F(SplitToolTest, PlainOutputEndsWithThePathAndAnExistingNameIsNotReplaced) {
    const QString Avi = TMediaFixtures::Avi();
    const TToolRun First = RunTool(Cut(Avi, "0", "0") << "--lossless");
    ASSERT_EQ(First.ExitCode, 0) << First.Err.toStdString();
    const TToolRun Second = RunTool(Cut(Avi, "1", "2") << "--lossless");
    ASSERT_EQ(Second.ExitCode, 0) << Second.Err.toStdString();
    EXPECT_EQ(First.Out.last(), QDir(Temp.path()).filePath("clip-mpeg4-mp2.avi"));
    EXPECT_EQ(Second.Out.last(), QDir(Temp.path()).filePath("clip-mpeg4-mp2-1.avi"));
    // Every line before the path is a progress line with its percentage and frame count.
    for (const QString& Line : First.Out.mid(0, First.Out.size() - 1))
        EXPECT_TRUE(Line.contains(QRegularExpression("^\\d+\\.\\d% frame \\d+$"))) << Line.toStdString();
}

TEST_F(SplitToolTest, RefusedJobsAndEngineErrorsExitWith1) {
    struct TCase {
        QStringList Arguments;
        const char* Message;
    };
    const TCase Cases[] = {
        {Cut(TMediaFixtures::NotMedia(), "0", "1") << "--lossless", "This file cannot be splitted!"},
        {Cut(TMediaFixtures::AudioOnly(), "0", "1") << "--lossless",
         "This video file does NOT have any video frame!"},
        {Cut(TMediaFixtures::Avi(), "2", "1") << "--lossless",
         "The end time is smaller than the start time!\nPlease make sure that the end time is LARGER than "
         "the start time."},
        {Cut(TMediaFixtures::Avi(), "", "1") << "--lossless",
         "Either the start time or end time is NOT correct.\nPlease make the necessary adjustment."},
        {Cut(TMediaFixtures::Avi(), "1", "") << "--format"
                                             << "MP4 - MPEG4 Video (*.mp4)",
         "Either the start time or end time is NOT correct."},
        {Cut(TMediaFixtures::Avi(), "0", "1") << "--lossless"
                                              << "--volume"
                                              << "120",
         "-acodec copy and -vol are incompatible (frames are not decoded)"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Message);
        const TToolRun Run = RunTool(Case.Arguments);
        EXPECT_EQ(Run.ExitCode, 1);
        EXPECT_TRUE(Run.Err.contains(Case.Message)) << Run.Err.toStdString();
        EXPECT_TRUE(FilesInOutput().isEmpty()) << FilesInOutput().join(' ').toStdString();
    }
}

} // namespace

// Writing on a thread of its own: a copy-only run writes byte for byte the file the worker alone writes, for
// each source of the lossless table, whole, as a segment and stopped in the middle; a failed write ends the
// run with its reason and leaves no file.
#include "EngineTestSupport.h"

#include "tests/fixtures/MediaFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <csignal>
#include <sys/resource.h>

namespace {

struct TCopyCase {
    TCutSource Source;
    int64_t Start;  // microseconds
    int64_t Length; // microseconds; 0: to the end
    int StopAfter;  // the run is stopped at this call of its stop test (0: runs to its end)
};

class ThreadedCopyTest : public EngineTest {
protected:
    QTemporaryDir Temp;

    // A task copying Source's streams from Start for Length into Output.
    static std::unique_ptr<TCustomFFmpeg> CopyTask(const QString& Source, const QString& Output,
                                                   int64_t Start, int64_t Length) {
        auto Task = NewTask();
        Task->SetOption("v", "-1");
        EXPECT_TRUE(Task->OpenInput(Source)) << Task->ErrorMessage().toStdString();
        Task->SetOption("vcodec", "copy");
        Task->SetOption("acodec", "copy");
        Task->SetOption("scodec", "copy");
        // Matroska writes a random segment identity unless asked for reproducible files.
        Task->SetOption("fflags", "+bitexact");
        Task->SetStartTime(Start);
        if (Length > 0)
            Task->SetRecordingTime(Length);
        EXPECT_GT(Task->OpenOutput(Output, false), 0) << Task->ErrorMessage().toStdString();
        return Task;
    }

    // Copies the case's source on the worker alone or with the writer thread; the output's bytes.
    QByteArray Copy(const TCopyCase& Case, bool Threaded) {
        const QString Source = TMediaFixtures::CutSource(Case.Source);
        const QString Output = Temp.filePath(QStringLiteral("%1-%2-%3-%4.%5")
                                                 .arg(QFileInfo(Source).completeBaseName())
                                                 .arg(Case.Start)
                                                 .arg(Case.StopAfter)
                                                 .arg(Threaded)
                                                 .arg(QFileInfo(Source).suffix()));
        auto Task = CopyTask(Source, Output, Case.Start, Case.Length);
        TTranscodeControl Control;
        Control.ThreadedCopy = Threaded;
        std::atomic<int> Calls{0};
        if (Case.StopAfter > 0)
            Control.StopRequested = [&Calls, &Case] { return ++Calls > Case.StopAfter; };
        try {
            Task->Transcode(Control);
        } catch (const FFmpegException& E) {
            ADD_FAILURE() << E.Message().toStdString();
        }
        Task->CloseAll();
        QFile File(Output);
        if (!File.open(QIODevice::ReadOnly))
            return {};
        return File.readAll();
    }
};

TEST_F(ThreadedCopyTest, ThreadedAndSingleThreadedCopiesAreByteIdentical) {
    std::vector<TCopyCase> Cases;
    for (TCutSource Source :
         {TCutSource::H264Mp4, TCutSource::H264BFramesMp4, TCutSource::H264Mkv, TCutSource::H264BFramesMkv,
          TCutSource::H264Ts, TCutSource::H264BFramesTs, TCutSource::Mpeg4AviCbrMp3,
          TCutSource::Mpeg4AviVbrMp3, TCutSource::Mpeg2Ps, TCutSource::VariableRateMp4,
          TCutSource::TwoVideoMp4, TCutSource::OneKeyFrameMp4, TCutSource::SubtitlesMkv,
          TCutSource::TrimmedMp4, TCutSource::H264OnceTs, TCutSource::HevcOnceTs, TCutSource::H264Mts,
          TCutSource::Vp9OpusWebm, TCutSource::HevcOpusMkv}) {
        Cases.push_back({Source, 0, 0, 0});
        // A segment needs a key frame inside it.
        if (Source != TCutSource::OneKeyFrameMp4)
            Cases.push_back({Source, 1000000, 2000000, 0});
    }
    // Stopped in the middle: what was handed to the writer is written before the file is finished.
    Cases.push_back({TCutSource::H264BFramesMkv, 0, 0, 40});
    Cases.push_back({TCutSource::H264BFramesMp4, 0, 0, 40});
    for (const TCopyCase& Case : Cases) {
        SCOPED_TRACE(QStringLiteral("%1 from %2 us, stopped after %3")
                         .arg(QFileInfo(TMediaFixtures::CutSource(Case.Source)).fileName())
                         .arg(Case.Start)
                         .arg(Case.StopAfter)
                         .toStdString());
        const QByteArray Single = Copy(Case, false);
        const QByteArray Threaded = Copy(Case, true);
        ASSERT_GT(Single.size(), 1000);
        EXPECT_EQ(Threaded.size(), Single.size());
        EXPECT_TRUE(Threaded == Single) << "the threaded copy differs from the single-threaded one";
    }
}

// A file-size limit of the process makes the writer's writes fail: the run ends with the write error and
// leaves no file behind.
TEST_F(ThreadedCopyTest, FailedWriteEndsTheRunWithItsReasonAndLeavesNoFile) {
    const QString Folder = Temp.filePath("full");
    ASSERT_TRUE(QDir().mkpath(Folder));
    const QString Output = Folder + "/copy.mkv";
    auto Task = CopyTask(TMediaFixtures::CutSource(TCutSource::H264BFramesMkv), Output, 0, 0);
    rlimit Old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &Old), 0);
    const auto OldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit Small = Old;
    Small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &Small), 0);
    QString Failure;
    try {
        TTranscodeControl Control;
        Task->Transcode(Control);
    } catch (const FFmpegException& E) {
        Failure = E.Message();
    }
    Task->CloseAll();
    setrlimit(RLIMIT_FSIZE, &Old);
    std::signal(SIGXFSZ, OldHandler);
    EXPECT_TRUE(Failure.startsWith("Cannot write " + Output)) << Failure.toStdString();
    EXPECT_TRUE(QDir(Folder).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

} // namespace

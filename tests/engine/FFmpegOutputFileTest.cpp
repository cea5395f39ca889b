// What a run leaves on disk when writing fails (a full disk), the texts of failed writes, and a picture size
// that changes in the middle of a re-encoded stream.
#include "EngineTestSupport.h"

#include "engine/FFmpegEngine.h"
#include "media/AVProbe.h"
#include "media/UnicodeProtocol.h"
#include "tests/fixtures/MediaFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <condition_variable>
#include <mutex>

namespace {

// The outcome of one task as the engine's terminate report gives it: whether it ended by an
// exception, whether it finished, and the exception text. When the task cannot even be set up, the
// defaults come back, so Exception stays false.
struct TEnding {
    bool Exception = false;
    bool Finished = false;
    QString Message;
};

// Runs one task (Input into Path with Output's settings) on a worker and waits for the all-done report.
TEnding RunTask(const QString& Input, const QString& Path, const TOutputOptions& Output) {
    TEnding Ending;
    TFFmpegEngine Engine;
    std::mutex Lock;
    std::condition_variable Changed;
    bool AllDone = false;
    // A report with a non-negative TaskIndex carries this task's own ending. A negative one is the
    // all-done report that releases the wait below. Both are written under Lock because they come
    // from the worker while this thread waits.
    Engine.OnTerminate = [&](QObject*, const TTerminateInfo& Info) {
        std::lock_guard Guard(Lock);
        if (Info.TaskIndex >= 0)
            Ending = TEnding{Info.Exception, Info.Finished, Info.ExceptionMsg};
        else
            AllDone = true;
        Changed.notify_all();
    };
    const int Task = Engine.AddTask(Input, nullptr);
    EXPECT_GE(Task, 0) << Engine.LastErrorMessage().toStdString();
    // If the task cannot be added or given its output, nothing is started and the default ending
    // is returned. The test is marked failed so later checks on that ending do not mislead.
    if (Task < 0 || !Engine.SetOutputFile(Task, Path, &Output)) {
        ADD_FAILURE() << Engine.LastErrorMessage().toStdString();
        return Ending;
    }
    Engine.StartTask(1);
    std::unique_lock Guard(Lock);
    // The predicate makes the wait safe against spurious wakeups and against an all-done report
    // that arrives before the wait begins.
    Changed.wait(Guard, [&] { return AllDone; });
    Guard.unlock();
    Engine.ClearTasks();
    return Ending;
}

// Every file of Folder, hidden ones too.
QStringList FilesIn(const QString& Folder) {
    return QDir(Folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

// The pictures of a file's video stream that decode.
int DecodedPictures(const QString& Path) {
    // Returns -1 when the file does not open, has no video stream, or its decoder does not open.
    // Otherwise it counts the frames the decoder hands back.
    AVFormatContext* Raw = nullptr;
    if (FF.avformat.avformat_open_input(&Raw, QFile::encodeName(Path).constData(), nullptr, nullptr) < 0)
        return -1;
    TFormatInputPtr Context(Raw);
    FF.avformat.avformat_find_stream_info(Raw, nullptr);
    const int Stream = FF.avformat.av_find_best_stream(Raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (Stream < 0)
        return -1;
    const AVCodec* Codec = FF.avcodec.avcodec_find_decoder(Raw->streams[Stream]->codecpar->codec_id);
    TCodecContextPtr Decoder(FF.avcodec.avcodec_alloc_context3(Codec));
    FF.avcodec.avcodec_parameters_to_context(Decoder.get(), Raw->streams[Stream]->codecpar);
    if (OpenCodecLocked(Decoder.get(), Codec, nullptr) < 0)
        return -1;
    TPacketPtr Packet(FF.avcodec.av_packet_alloc());
    TFramePtr Frame(FF.avutil.av_frame_alloc());
    int Pictures = 0;
    auto Drain = [&] {
        while (FF.avcodec.avcodec_receive_frame(Decoder.get(), Frame.get()) >= 0)
            ++Pictures;
    };
    // Packets of other streams are skipped. A packet the decoder refuses is not drained after, so
    // it adds no pictures.
    while (FF.avformat.av_read_frame(Raw, Packet.get()) >= 0) {
        if (Packet->stream_index == Stream &&
            FF.avcodec.avcodec_send_packet(Decoder.get(), Packet.get()) >= 0)
            Drain();
        FF.avcodec.av_packet_unref(Packet.get());
    }
    // An empty packet puts the decoder into draining, so pictures it still holds back are counted
    // too.
    FF.avcodec.avcodec_send_packet(Decoder.get(), nullptr);
    Drain();
    return Pictures;
}

class OutputFileTest : public EngineTest {
protected:
    // The fault is disarmed here as well, so an assertion that leaves a test midway cannot carry
    // it into the next test.
    void TearDown() override { SetOwnWriteFault(-1, 0); }
    QTemporaryDir Temp;
};

TEST_F(OutputFileTest, AFullDiskLeavesNoFileAndKeepsTheFileToBeReplaced) {
    TOutputOptions Output;
    InitOutputOptions(Output);
    Output.VideoCodec = "copy";
    Output.AudioCodec = "copy";
    Output.RecordingTime = 2'000'000;
    const QString Path = Temp.path() + "/cut.mp4";

    // The clean size of the output tells where the writing can fail: the header, the middle, the index.
    ASSERT_FALSE(RunTask(TMediaFixtures::Avi(), Path, Output).Exception);
    const int64_t Size = QFileInfo(Path).size();
    ASSERT_GT(Size, 1000);

    // The budgets come from the clean run's size. With Size 10000 they are 0, 5000 and 9800, which
    // place the failure at the header, the middle and the index.
    for (const int64_t Budget : {int64_t(0), Size / 2, Size - 200}) {
        SCOPED_TRACE(Budget);
        // Each round first puts a known text at Path, so the checks after the failed run can show
        // the old file survived unchanged.
        QFile Existing(Path);
        ASSERT_TRUE(Existing.open(QIODevice::WriteOnly | QIODevice::Truncate));
        Existing.write("the file the output was to replace");
        Existing.close();
        // Armed only around this one run and disarmed right after it, so the checks below read and
        // write normally.
        SetOwnWriteFault(Budget, ENOSPC);
        const TEnding Ending = RunTask(TMediaFixtures::Avi(), Path, Output);
        SetOwnWriteFault(-1, 0);
        EXPECT_TRUE(Ending.Exception);
        EXPECT_FALSE(Ending.Finished);
        EXPECT_TRUE(Ending.Message.contains("No space left on device")) << Ending.Message.toStdString();
        // Only the file to be replaced remains: no partial or temporary file is left beside it,
        // hidden ones included.
        EXPECT_EQ(FilesIn(Temp.path()), QStringList{"cut.mp4"});
        ASSERT_TRUE(Existing.open(QIODevice::ReadOnly));
        EXPECT_EQ(Existing.readAll(), "the file the output was to replace");
        Existing.close();
    }
}

// The third and fourth cases have the same code. The fourth expects the generic text, so a line
// logged for an earlier call is not reused for a later one.
TEST_F(OutputFileTest, FailedWritesNameTheirCause) {
    struct TCase {
        int Code;
        const char* LibraryLine; // an error line the library logged just before
        const char* Text;
    };
    const TCase Cases[] = {
        {AVERROR(ENOSPC), nullptr, "Cannot write f.mp4: No space left on device"},
        {AVERROR(EACCES), nullptr, "Cannot write f.mp4: Permission denied"},
        {AVERROR(EINVAL), "Application provided invalid, non monotonically increasing dts\n",
         "The output format refused the data for f.mp4: Application provided invalid, non monotonically "
         "increasing dts"},
        {AVERROR(EINVAL), nullptr, "The output format refused the data for f.mp4: Invalid argument"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Text);
        // The line is logged with a trailing newline; the expected text quotes it without one.
        if (Case.LibraryLine)
            FF.avutil.av_log(nullptr, AV_LOG_ERROR, "%s", Case.LibraryLine);
        EXPECT_EQ(WriteErrorText("f.mp4", Case.Code), Case.Text);
    }
}

TEST_F(OutputFileTest, APictureSizeChangeInTheMiddleGetsAScaler) {
    // Two program streams one after the other: 320x240 pictures, then 176x144 ones.
    TFixtureSpec Spec;
    Spec.FormatName = "mpeg";
    Spec.VideoCodec = "mpeg2video";
    Spec.Duration = 1'000'000;
    Spec.FileName = "large.mpg";
    // The second fixture reuses Spec, so only the file name and picture size differ from the
    // first.
    const QString Large = MakeFixture(Temp.path(), Spec);
    Spec.FileName = "small.mpg";
    Spec.Width = 176;
    Spec.Height = 144;
    const QString Small = MakeFixture(Temp.path(), Spec);
    QFile Joined(Temp.path() + "/joined.mpg");
    ASSERT_TRUE(Joined.open(QIODevice::WriteOnly));
    // Joining two MPEG program streams byte by byte gives one file whose picture size changes
    // partway through.
    for (const QString& Part : {Large, Small}) {
        QFile In(Part);
        ASSERT_TRUE(In.open(QIODevice::ReadOnly));
        Joined.write(In.readAll());
    }
    Joined.close();

    // The first pictures need no scaling: same size and pixel format as the output.
    TOutputOptions Output;
    InitOutputOptions(Output);
    Output.VideoCodec = "mpeg4";
    // The output size equals the first half's, so only the 176x144 half needs scaling.
    Output.FrameSize = "320x240";
    Output.FrameRate = "25";
    const QString Path = Temp.path() + "/out.avi";
    const TEnding Ending = RunTask(Joined.fileName(), Path, Output);
    EXPECT_FALSE(Ending.Exception) << Ending.Message.toStdString();
    // The bound is above 25, so the run must also decode most of the second, rescaled half.
    EXPECT_GE(DecodedPictures(Path), 45); // both halves, 25 pictures each
}

} // namespace

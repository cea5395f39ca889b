// The transcode by stream copy: cut segments of the fixtures, the late-segment seek, stopping, limits, the
// mapping rules and their messages, and what a failed run leaves behind.
#include "EngineTestSupport.h"

#include "engine/FFmpegEngine.h"
#include "engine/FFmpegTranscode.h"
#include "media/AVProbe.h"
#include "media/MyUtils.h"
#include "tests/fixtures/MediaFixtures.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <cmath>
#include <stdexcept>

namespace {

// One packet of a file as read back.
struct TPacketFacts {
    int Stream = 0;
    int64_t Pts = 0;
    int64_t Dts = 0;
    int Size = 0;
    int Flags = 0;
    uint64_t Hash = 0;
    bool operator==(const TPacketFacts&) const = default;
};

// What a written file holds: its duration, its packets, the first time and key flag of each kind, and
// whether every packet decodes.
struct TFileFacts {
    double Duration = 0;
    std::vector<TPacketFacts> Packets;
    int VideoPackets = 0;
    int DecodedPictures = 0;
    std::vector<int> PictureNumbers; // the frame-number stripe of each decoded picture, -1 without one
    int DecodeErrors = 0;
    double FirstVideo = NAN;
    double FirstAudio = NAN;
    bool FirstVideoKey = false;
    double LastVideo = NAN;
};

uint64_t Fnv(const uint8_t* Data, int Size) {
    uint64_t Hash = 1469598103934665603ull;
    for (int I = 0; I < Size; ++I)
        Hash = (Hash ^ Data[I]) * 1099511628211ull;
    return Hash;
}

TFileFacts Inspect(const QString& Path) {
    TFileFacts Facts;
    AVFormatContext* Raw = nullptr;
    if (FF.avformat.avformat_open_input(&Raw, QFile::encodeName(Path).constData(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << Path.toStdString();
        return Facts;
    }
    TFormatInputPtr Context(Raw);
    FF.avformat.avformat_find_stream_info(Raw, nullptr);
    // Times count from the container's start (a program stream starts at its preload, not at 0).
    const double Origin = Raw->start_time == AV_NOPTS_VALUE ? 0 : double(Raw->start_time) / 1e6;
    double First = 1e100, End = -1e100;
    std::vector<TCodecContextPtr> Decoders(Raw->nb_streams);
    for (unsigned I = 0; I < Raw->nb_streams; ++I) {
        const AVCodec* Codec = FF.avcodec.avcodec_find_decoder(Raw->streams[I]->codecpar->codec_id);
        Decoders[I].reset(FF.avcodec.avcodec_alloc_context3(Codec));
        FF.avcodec.avcodec_parameters_to_context(Decoders[I].get(), Raw->streams[I]->codecpar);
        if (OpenCodecLocked(Decoders[I].get(), Codec, nullptr) < 0)
            Decoders[I].reset();
    }
    TPacketPtr Packet(FF.avcodec.av_packet_alloc());
    TFramePtr Frame(FF.avutil.av_frame_alloc());
    auto Drain = [&](unsigned I) {
        while (FF.avcodec.avcodec_receive_frame(Decoders[I].get(), Frame.get()) >= 0) {
            if (Raw->streams[I]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
                ++Facts.DecodedPictures;
                Facts.PictureNumbers.push_back(
                    ReadFrameNumber(Frame->data[0], Frame->linesize[0], Frame->width, Frame->height));
            }
            FF.avutil.av_frame_unref(Frame.get());
        }
    };
    while (FF.avformat.av_read_frame(Raw, Packet.get()) >= 0) {
        const AVStream* St = Raw->streams[Packet->stream_index];
        TPacketFacts P{Packet->stream_index, Packet->pts,   Packet->dts,
                       Packet->size,         Packet->flags, Fnv(Packet->data, Packet->size)};
        Facts.Packets.push_back(P);
        const double Time =
            Packet->pts == AV_NOPTS_VALUE ? NAN : double(Packet->pts) * av_q2d(St->time_base) - Origin;
        if (!std::isnan(Time)) {
            First = std::fmin(First, Time);
            End = std::fmax(End, Time + double(Packet->duration) * av_q2d(St->time_base));
        }
        if (St->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            if (Facts.VideoPackets++ == 0) {
                Facts.FirstVideo = Time;
                Facts.FirstVideoKey = Packet->flags & AV_PKT_FLAG_KEY;
            }
            Facts.LastVideo = std::isnan(Facts.LastVideo) ? Time : std::fmax(Facts.LastVideo, Time);
        } else if (St->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && std::isnan(Facts.FirstAudio)) {
            Facts.FirstAudio = Time;
        }
        if (AVCodecContext* Dec = Decoders[Packet->stream_index].get()) {
            if (FF.avcodec.avcodec_send_packet(Dec, Packet.get()) < 0)
                ++Facts.DecodeErrors;
            Drain(unsigned(Packet->stream_index));
        }
        FF.avcodec.av_packet_unref(Packet.get());
    }
    for (unsigned I = 0; I < Raw->nb_streams; ++I)
        if (Decoders[I]) {
            FF.avcodec.avcodec_send_packet(Decoders[I].get(), nullptr);
            Drain(I);
        }
    Facts.Duration = End > First ? End - First : 0;
    return Facts;
}

class TranscodeTest : public EngineTest {
protected:
    QTemporaryDir Temp;
    TTranscodeControl Control;
    std::vector<TProgressInfo> Reports;

    void SetUp() override {
        EngineTest::SetUp();
        Control.Progress = [this](const TProgressInfo& Info) { Reports.push_back(Info); };
    }

    // A task that cuts Input from Start for Length (microseconds; 0 = to the end) into Output by stream copy.
    std::unique_ptr<TCustomFFmpeg>
    Cut(const QString& Input, const QString& Output, int64_t Start, int64_t Length,
        std::initializer_list<std::pair<const char*, const char*>> Extra = {}) {
        auto Task = NewTask();
        EXPECT_TRUE(Task->OpenInput(Input)) << Task->ErrorMessage().toStdString();
        Task->SetOption("vcodec", "copy");
        Task->SetOption("acodec", "copy");
        for (auto [Name, Value] : Extra)
            Task->SetOption(Name, Value);
        Task->SetStartTime(Start);
        if (Length > 0)
            Task->SetRecordingTime(Length);
        EXPECT_GT(Task->OpenOutput(Output, false), 0) << Task->ErrorMessage().toStdString();
        return Task;
    }
    void Run(TCustomFFmpeg& Task) {
        Task.Transcode(Control);
        Task.CloseAll();
    }
    QString Out(const QString& Name) const { return Temp.filePath(Name); }
};

struct TCutCase {
    const char* Name;
    QString (*Input)();
    const char* Extension;
    double Gop; // seconds between key frames of the input
};

TEST_F(TranscodeTest, StreamCopyCutOfEachFixture) {
    const TCutCase Cases[] = {{"avi", &TMediaFixtures::Avi, ".avi", 0.48},
                              {"mp4", &TMediaFixtures::Mp4, ".mp4", 1.01},
                              {"mpg", &TMediaFixtures::Mpg, ".mpg", 0.48}};
    const int64_t Start = 500000, Length = 1000000;
    for (const TCutCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        Reports.clear();
        const QString Output = Out(QStringLiteral("cut-") + Case.Name + Case.Extension);
        auto Task = Cut(Case.Input(), Output, Start, Length);
        Run(*Task);
        const TFileFacts Facts = Inspect(Output);
        EXPECT_GT(Facts.VideoPackets, 0);
        EXPECT_TRUE(Facts.FirstVideoKey);
        // Reordered pictures may end a few frames after the last decoded one.
        EXPECT_LE(Facts.Duration, 1.0 + 0.2);
        EXPECT_GE(Facts.Duration, 1.0 - Case.Gop - 0.05);
        EXPECT_GE(Facts.FirstVideo, -0.05);
        EXPECT_LE(Facts.FirstVideo, Case.Gop + 0.05);
        EXPECT_GE(Facts.FirstAudio, -0.05);
        EXPECT_LE(Facts.FirstAudio, 0.1);
        EXPECT_EQ(Facts.DecodeErrors, 0);
        EXPECT_EQ(Facts.DecodedPictures, Facts.VideoPackets);
        ASSERT_FALSE(Reports.empty());
        EXPECT_EQ(Reports.back().FileIndex, -1);
        EXPECT_EQ(Reports.back().TotalDuration, Length);
        EXPECT_EQ(Reports.back().FrameNumber, Facts.VideoPackets);
    }
}

// The seek before a late start lands on the key frame at or before it, or before that when decoded sound
// needs its preroll; whatever the container, the written packets are those of reading from the beginning.
TEST_F(TranscodeTest, LateSegmentSeekWritesTheSamePacketsAsReadingFromTheStart) {
    using TOptions = std::initializer_list<std::pair<const char*, const char*>>;
    const TOptions Copy = {};
    const TOptions Reencode = {{"vcodec", "mpeg4"}, {"qscale", "3"}, {"acodec", "mp2"}};
    // The fixed-point MP2 decoder carries its rounding remainder from frame to frame: no preroll gives its
    // sound bit for bit, so inputs with MP2 sound are compared by their pictures.
    const TOptions ReencodeVideo = {{"vcodec", "mpeg4"}, {"qscale", "3"}, {"an", ""}};
    struct TLateCase {
        const char* Name;
        QString Input;
        const char* Extension;
        int64_t Start;
        TOptions Options;
    };
    // Key frames: avi every 0.48 s, mpg 0.48 s, mp4 1.001 s, mkv 1 s, ts 5 s. The re-encoded starts lie on
    // a key frame (2.40 s, 2.00 s) or just after one (1.05 s, where the AAC sound's preroll reaches back past
    // it).
    const TLateCase Cases[] = {
        {"avi copy", TMediaFixtures::Avi(), ".avi", 2000000, Copy},
        {"mpg copy", TMediaFixtures::Mpg(), ".mpg", 2000000, Copy},
        {"mkv copy on a key frame", TMediaFixtures::CutSource(TCutSource::H264BFramesMkv), ".mkv", 2000000,
         Copy},
        {"ts copy", TMediaFixtures::TransportLongGop(), ".ts", 4600000, Copy},
        {"avi pictures re-encoded from a key frame", TMediaFixtures::Avi(), ".avi", 2400000, ReencodeVideo},
        {"mp4 re-encoded just after a key frame", TMediaFixtures::Mp4(), ".avi", 1050000, Reencode},
        {"mkv re-encoded from a key frame", TMediaFixtures::CutSource(TCutSource::H264BFramesMkv), ".avi",
         2000000, Reencode},
        {"ts pictures re-encoded", TMediaFixtures::TransportLongGop(), ".avi", 7600000, ReencodeVideo},
    };
    for (const TLateCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        std::vector<TPacketFacts> Written[2];
        for (int Seek = 0; Seek < 2; ++Seek) {
            Control.SeekToSegment = Seek == 1;
            const QString Output = Out(QStringLiteral("late-%1%2").arg(Seek).arg(Case.Extension));
            auto Task = Cut(Case.Input, Output, Case.Start, 800000, Case.Options);
            Run(*Task);
            Written[Seek] = Inspect(Output).Packets;
        }
        EXPECT_GE(Written[0].size(), 20u);
        EXPECT_TRUE(Written[0] == Written[1]);
    }
}

// A transport stream has no index: its seek may land after the key frame a late start needs. Re-encoding
// 7.6 s to 9.6 s of a stream with key frames 5 s apart still begins with the input's picture at the start
// mark and then moves on picture by picture.
TEST_F(TranscodeTest, LateReencodedSegmentOfATransportStreamBeginsAtTheStartPicture) {
    const QString Output = Out("late-ts.avi");
    auto Task = Cut(TMediaFixtures::TransportLongGop(), Output, 7600000, 2000000,
                    {{"vcodec", "mpeg4"}, {"qscale", "2"}, {"an", ""}});
    Run(*Task);
    const TFileFacts Facts = Inspect(Output);
    ASSERT_EQ(Facts.PictureNumbers.size(), 50u);
    for (size_t I = 0; I < Facts.PictureNumbers.size(); ++I)
        EXPECT_EQ(Facts.PictureNumbers[I], 190 + int(I)) << "output picture " << I;
}

TEST_F(TranscodeTest, StopDuringTheRunLeavesACompleteFile) {
    std::atomic<int> Iterations{0};
    Control.StopRequested = [&Iterations] { return ++Iterations > 40; };
    const QString Output = Out("stopped.avi");
    auto Task = Cut(TMediaFixtures::Avi(), Output, 0, 0);
    Run(*Task);
    const TFileFacts Facts = Inspect(Output);
    EXPECT_GT(Facts.VideoPackets, 5);
    EXPECT_LT(Facts.Duration, 2.0);
    EXPECT_EQ(Facts.DecodeErrors, 0);
    EXPECT_EQ(Facts.DecodedPictures, Facts.VideoPackets);
}

TEST_F(TranscodeTest, VideoFrameLimitEndsTheRun) {
    const QString Output = Out("ten.avi");
    auto Task = Cut(TMediaFixtures::Avi(), Output, 0, 0, {{"vframes", "10"}});
    Run(*Task);
    EXPECT_EQ(Inspect(Output).VideoPackets, 10);
}

// The custom hook draws on a copy of each decoded picture: a picture painted white is written white, the
// pictures the decoder predicts from it are not touched; an exception leaves its picture as it was; StopHook
// ends the calls.
TEST_F(TranscodeTest, CustomHookDrawsOnItsOwnCopyUntilStopHook) {
    const QString Output = Out("hooked.avi");
    auto Task = Cut(TMediaFixtures::FrameNumbered(), Output, 0, 0, {{"vcodec", "mpeg4"}, {"qscale", "2"}});
    TOutputOptions Hooked;
    InitOutputOptions(Hooked);
    Hooked.CustomHook = true;
    Task->ApplyOutputOptions(Hooked);
    std::vector<int> Calls;
    Control.CustomHook = [&](QImage* Bitmap, std::mutex*, bool& StopHook, bool& Update, int64_t, int Frame) {
        Calls.push_back(Frame);
        EXPECT_TRUE(Update);
        if (Frame == 1 || Frame == 3)
            Bitmap->fill(Qt::white);
        if (Frame == 3)
            throw std::runtime_error("not this one");
        StopHook = Frame == 5;
    };
    Run(*Task);
    EXPECT_EQ(Calls, (std::vector<int>{1, 2, 3, 4, 5}));
    const TFileFacts Facts = Inspect(Output);
    ASSERT_EQ(Facts.PictureNumbers.size(), 75u);
    EXPECT_EQ(Facts.PictureNumbers[0], -1) << "painted white";
    for (int I = 1; I < 75; ++I)
        EXPECT_EQ(Facts.PictureNumbers[size_t(I)], I);
}

TEST_F(TranscodeTest, FailedRunsRaiseTheirMessageAndLeaveNoEmptyFile) {
    struct TCase {
        std::initializer_list<std::pair<const char*, const char*>> Options;
        uint8_t PreviewFlags;
        const char* Message;
    };
    const TCase Cases[] = {
        {{{"vcodec", "h263"}},
         0,
         "Error while opening encoder for output stream #0.0 (Video) - maybe incorrect parameters such as "
         "bit_rate, rate, width or height"},
        {{{"vol", "512"}}, 0, "-acodec copy and -vol are incompatible (frames are not decoded)"},
        {{}, 2, "-vcodec copy and PostHooks are incompatible (frames are not decoded)"},
        {{{"map", "0:0"}, {"map", "0:1"}, {"map", "0:1"}},
         0,
         "Number of stream maps must match number of output streams"},
        {{{"map", "0:0"}, {"map", "0:5"}}, 0, "Could not find input stream #0.5"},
        {{{"map", "0:1"}, {"map", "0:0"}}, 0, "Codec type mismatch for mapping #0.1 (Audio) -> #0.0 (Video)"},
        {{{"vn", ""}, {"an", ""}}, 0, "Output file #0 does not contain any stream"},
        {{{"vbsf", "noise=nosuch=1"}}, 0, "Bitstream filter noise has no option nosuch"},
    };
    int Index = 0;
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Message);
        const QString Output = Out(QStringLiteral("failed-%1.avi").arg(Index++));
        auto Task = Cut(TMediaFixtures::Avi(), Output, 0, 0, Case.Options);
        Control.PreviewFlags = Case.PreviewFlags;
        try {
            Task->Transcode(Control);
            ADD_FAILURE() << "no exception";
        } catch (const FFmpegException& E) {
            EXPECT_EQ(E.Message().toStdString(), Case.Message);
        }
        Task->CloseAll();
        EXPECT_FALSE(QFile::exists(Output));
    }
}

TEST_F(TranscodeTest, MappingReportFallbackToTheLastMatchingStreamAndMetaDataMap) {
    TLogCapture Log;
    const QString Output = Out("two-audio.mkv");
    auto Task = Cut(TMediaFixtures::Avi(), Output, 0, 500000, {{"map_meta_data", "0:0"}});
    Task->SetOption("acodec", "copy");
    Task->SetOption("newaudio", "");
    Run(*Task);
    EXPECT_TRUE(Log.Lines.contains("  Stream #0.0 -> #0.0 (Video)"));
    EXPECT_TRUE(Log.Lines.contains("  Stream #0.1 -> #0.1 (Audio)"));
    EXPECT_TRUE(Log.Lines.contains("  Stream #0.1 -> #0.2 (Audio)"));
    TAVProbe Probe;
    ASSERT_TRUE(Probe.LoadFile(Output));
    TFileStreamInfo Info;
    ASSERT_TRUE(Probe.GetFileStreamInfo(Info));
    EXPECT_EQ(Info.Title, TMediaFixtures::Title); // the input's meta data, by the meta-data map
    EXPECT_EQ(Probe.AudioStreamCount(), 2);
}

} // namespace

namespace {

// The component's worker runs the real transcode: progress reaches the main thread, a pause holds the
// worker, and a stop in the middle still leaves a complete file.
TEST_F(TranscodeTest, ComponentWorkerProgressPauseAndStop) {
    TFFmpegEngine Engine;
    Engine.SetProgressInterval(100);
    std::mutex Lock;
    std::vector<TTerminateInfo> Terminations;
    std::atomic<int> Progress{0};
    std::atomic<bool> ProgressOnMain{true};
    Engine.OnProgress = [&](QObject*, PProgressInfo) {
        ProgressOnMain = ProgressOnMain && OnMainThread();
        ++Progress;
    };
    Engine.OnTerminate = [&](QObject*, const TTerminateInfo& Info) {
        std::lock_guard Guard(Lock);
        Terminations.push_back(Info);
    };
    auto Count = [&] {
        std::lock_guard Guard(Lock);
        return Terminations.size();
    };
    auto WaitFor = [&](const std::function<bool()>& Done) {
        for (int I = 0; I < 1000 && !Done(); ++I) {
            QCoreApplication::processEvents();
            QThread::msleep(10);
        }
        return Done();
    };

    TInputOptions Input;
    InitInputOptions(Input);
    Input.ExtOptions = QStringLiteral("re=1"); // read no faster than the clip plays
    const int Index = Engine.AddTask(TMediaFixtures::Avi(), &Input);
    ASSERT_EQ(Index, 0) << Engine.LastErrorMessage().toStdString();
    TOutputOptions Output;
    InitOutputOptions(Output);
    Output.VideoCodec = QStringLiteral("copy");
    Output.AudioCodec = QStringLiteral("copy");
    const QString Path = Out("component.avi");
    ASSERT_TRUE(Engine.SetOutputFile(Index, Path, &Output)) << Engine.LastErrorMessage().toStdString();
    Engine.StartTask(1);

    ASSERT_TRUE(WaitFor([&] { return Progress.load() >= 2; }));
    Engine.Pause();
    ASSERT_TRUE(WaitFor([&] { return Engine.Task(0)->Held(); }));
    const int Held = Progress.load();
    QThread::msleep(300);
    EXPECT_EQ(Progress.load(), Held);
    Engine.Resume();
    ASSERT_TRUE(WaitFor([&] { return Progress.load() > Held; }));
    Engine.Stop(true);
    ASSERT_TRUE(WaitFor([&] { return Count() == 2; }));
    EXPECT_TRUE(ProgressOnMain.load());
    {
        std::lock_guard Guard(Lock);
        EXPECT_EQ(Terminations[0].TaskIndex, 0);
        EXPECT_FALSE(Terminations[0].Finished);
        EXPECT_FALSE(Terminations[0].Exception) << Terminations[0].ExceptionMsg.toStdString();
        EXPECT_EQ(Terminations[1].TaskIndex, -1);
    }
    const TFileFacts Facts = Inspect(Path);
    EXPECT_GT(Facts.VideoPackets, 5);
    EXPECT_LT(Facts.Duration, 3.5);
    EXPECT_EQ(Facts.DecodeErrors, 0);
    EXPECT_EQ(Facts.DecodedPictures, Facts.VideoPackets);
    Engine.ClearTasks();
}

} // namespace

namespace {

// Join mode: two inputs one after the other in one output, the second moved behind the first.
TEST_F(TranscodeTest, JoinModeConcatenatesTheInputs) {
    auto Task = NewTask();
    ASSERT_TRUE(Task->OpenInput(TMediaFixtures::Avi()));
    ASSERT_TRUE(Task->OpenInput(TMediaFixtures::Avi()));
    Task->SetOption("vcodec", "copy");
    Task->SetOption("acodec", "copy");
    const QString Output = Out("joined.avi");
    ASSERT_EQ(Task->OpenOutput(Output, true), 2) << Task->ErrorMessage().toStdString();
    Run(*Task);
    const TFileFacts Facts = Inspect(Output);
    EXPECT_EQ(Facts.VideoPackets, 200);
    EXPECT_NEAR(Facts.Duration, 8.0, 0.1);
    EXPECT_EQ(Facts.DecodeErrors, 0);
    EXPECT_EQ(Facts.DecodedPictures, Facts.VideoPackets);
}

} // namespace

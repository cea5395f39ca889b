// Randomly damaged copies of small clips split by the engine in-process, by stream copy and by re-encoding:
// no crash, no hang, and an honest ending for each (a failure leaves no file, a success a decodable one).
#include "EngineTestSupport.h"

#include "engine/FFmpegEngine.h"
#include "tests/fixtures/MediaFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>

namespace {

// True when the file opens and its first video stream (or, without one, its first audio stream) gives a
// decoded frame.
bool DecodesAFrame(const QString& Path) {
    AVFormatContext* Raw = nullptr;
    if (FF.avformat.avformat_open_input(&Raw, QFile::encodeName(Path).constData(), nullptr, nullptr) < 0)
        return false;
    TFormatInputPtr Context(Raw);
    if (FF.avformat.avformat_find_stream_info(Raw, nullptr) < 0)
        return false;
    int Stream = FF.avformat.av_find_best_stream(Raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (Stream < 0)
        Stream = FF.avformat.av_find_best_stream(Raw, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (Stream < 0)
        return false;
    const AVCodecParameters* Par = Raw->streams[Stream]->codecpar;
    const AVCodec* Codec = FF.avcodec.avcodec_find_decoder(Par->codec_id);
    TCodecContextPtr Decoder(FF.avcodec.avcodec_alloc_context3(Codec));
    if (!Codec || !Decoder || FF.avcodec.avcodec_parameters_to_context(Decoder.get(), Par) < 0 ||
        OpenCodecLocked(Decoder.get(), Codec, nullptr) < 0)
        return false;
    TPacketPtr Packet(FF.avcodec.av_packet_alloc());
    TFramePtr Frame(FF.avutil.av_frame_alloc());
    bool Got = false;
    while (!Got && FF.avformat.av_read_frame(Raw, Packet.get()) >= 0) {
        if (Packet->stream_index == Stream &&
            FF.avcodec.avcodec_send_packet(Decoder.get(), Packet.get()) >= 0)
            Got = FF.avcodec.avcodec_receive_frame(Decoder.get(), Frame.get()) >= 0;
        FF.avcodec.av_packet_unref(Packet.get());
    }
    if (!Got && FF.avcodec.avcodec_send_packet(Decoder.get(), nullptr) >= 0)
        Got = FF.avcodec.avcodec_receive_frame(Decoder.get(), Frame.get()) >= 0;
    return Got;
}

// A damaged copy of Clean: bytes flipped anywhere or in the header, a block overwritten or cut out, the
// index zeroed, or the file cut short.
QByteArray Damage(const QByteArray& Clean, std::mt19937& Random) {
    QByteArray Data = Clean;
    auto Pick = [&Random](int Low, int High) {
        return std::uniform_int_distribution<int>(Low, High)(Random);
    };
    const int Size = int(Data.size());
    switch (Pick(0, 5)) {
    case 0: // a few bytes anywhere
        for (int I = Pick(1, 8); I > 0; --I)
            Data[Pick(0, Size - 1)] = char(Pick(0, 255));
        break;
    case 1: // the header
        for (int I = Pick(1, 4); I > 0; --I)
            Data[Pick(0, std::min(Size, 512) - 1)] = char(Pick(0, 255));
        break;
    case 2: { // a block of noise
        const int Length = Pick(16, 512), At = Pick(0, Size - 1);
        for (int I = At; I < std::min(Size, At + Length); ++I)
            Data[I] = char(Pick(0, 255));
        break;
    }
    case 3: // cut short
        Data.truncate(Pick(0, Size - 1));
        break;
    case 4: { // the last quarter (the index of many containers) zeroed in part
        const int Length = Pick(8, 256), At = Pick(Size * 3 / 4, Size - 1);
        for (int I = At; I < std::min(Size, At + Length); ++I)
            Data[I] = 0;
        break;
    }
    default: // a block cut out of the middle
        Data.remove(Pick(0, Size - 1), Pick(1, 2048));
        break;
    }
    return Data;
}

// The ends of one split.
struct TEnding {
    bool Refused = false; // AddTask or SetOutputFile refused
    bool Reported = false;
    bool Exception = false;
    QString Message;
};

class DamagedInputTest : public EngineTest {
protected:
    // Splits Input into OutputPath with Output's settings and waits for the all-done report.
    TEnding Split(const QString& Input, const QString& OutputPath, const TOutputOptions& Output) {
        TEnding Ending;
        TFFmpegEngine Engine;
        std::mutex Lock;
        std::condition_variable Changed;
        bool AllDone = false;
        Engine.OnTerminate = [&](QObject*, const TTerminateInfo& Info) {
            std::lock_guard Guard(Lock);
            if (Info.TaskIndex >= 0) {
                Ending.Reported = true;
                Ending.Exception = Info.Exception;
                Ending.Message = Info.ExceptionMsg;
            } else {
                AllDone = true;
            }
            Changed.notify_all();
        };
        TInputOptions InputOptions;
        InitInputOptions(InputOptions);
        InputOptions.FileName = Input;
        const int Task = Engine.AddTask(Input, &InputOptions);
        if (Task < 0 || !Engine.SetOutputFile(Task, OutputPath, &Output)) {
            Ending.Refused = true;
            return Ending;
        }
        Engine.StartTask(1);
        std::unique_lock Guard(Lock);
        if (!Changed.wait_for(Guard, std::chrono::minutes(2), [&] { return AllDone; })) {
            // A hung run cannot be stopped from here: end the test process loudly.
            std::fprintf(stderr, "hung on %s\n", qPrintable(Input));
            std::abort();
        }
        Guard.unlock();
        Engine.ClearTasks();
        return Ending;
    }
};

TEST_F(DamagedInputTest, EveryDamagedCopyEndsHonestly) {
    QTemporaryDir Temp;
    const QString Clips = Temp.path() + "/clips", Damaged = Temp.path() + "/damaged",
                  Out = Temp.path() + "/out";
    ASSERT_TRUE(QDir().mkpath(Clips) && QDir().mkpath(Damaged) && QDir().mkpath(Out));
    struct TClip {
        TFixtureSpec Spec;
        QString Extension;
    };
    auto Small = [](const char* Name, const char* Video, const char* Audio) {
        TFixtureSpec Spec;
        Spec.FileName = Name;
        Spec.VideoCodec = Video;
        Spec.AudioCodec = Audio;
        Spec.Width = 160;
        Spec.Height = 120;
        Spec.Duration = 1'000'000;
        Spec.Gop = 5;
        Spec.Channels = 1;
        return Spec;
    };
    const TClip Clips3[] = {{Small("clip.mp4", "libx264", "aac"), ".mp4"},
                            {Small("clip.avi", "mpeg4", "mp2"), ".avi"},
                            {Small("clip.mkv", "mpeg4", "mp2"), ".mkv"}};

    // Stream copy into the clip's own container, and a re-encoding into MPEG-4 and MP2 in AVI.
    TOutputOptions Copy;
    InitOutputOptions(Copy);
    Copy.VideoCodec = "copy";
    Copy.AudioCodec = "copy";
    TOutputOptions Encode;
    InitOutputOptions(Encode);
    Encode.VideoCodec = "mpeg4";
    Encode.FrameSize = "160x120";
    Encode.FrameRate = "25";
    Encode.VideoBitrate = 200000;
    Encode.AudioCodec = "mp2";
    Encode.AudioSampleRate = 44100;
    Encode.AudioChannels = 1;
    Encode.AudioBitrate = 64000;

    constexpr int VariantsPerClip = 100;
    std::mt19937 Random(20261213);
    int Clean = 0, Decodable = 0, Runs = 0;
    for (const TClip& Clip : Clips3) {
        const QString Source = MakeFixture(Clips, Clip.Spec);
        QFile File(Source);
        ASSERT_TRUE(File.open(QIODevice::ReadOnly));
        const QByteArray Bytes = File.readAll();
        for (int Variant = 0; Variant < VariantsPerClip; ++Variant) {
            const QString Input =
                CopyFixture(Source, Damaged, QString("v%1%2").arg(Variant).arg(Clip.Extension));
            QFile Write(Input);
            ASSERT_TRUE(Write.open(QIODevice::WriteOnly | QIODevice::Truncate));
            Write.write(Damage(Bytes, Random));
            Write.close();
            const bool Whole = std::uniform_int_distribution<int>(0, 1)(Random) == 0;
            for (const bool Reencode : {false, true}) {
                SCOPED_TRACE(QString("%1 %2 %3")
                                 .arg(Input)
                                 .arg(Reencode ? "re-encoded" : "copied")
                                 .arg(Whole ? "whole" : "0.2-0.7")
                                 .toStdString());
                TOutputOptions Output = Reencode ? Encode : Copy;
                Output.StartTime = Whole ? 0 : 200000;
                Output.RecordingTime = Whole ? AV_NOPTS_VALUE : 500000;
                const QString Path = Out + "/out" + (Reencode ? QString(".avi") : Clip.Extension);
                const TEnding Ending = Split(Input, Path, Output);
                ++Runs;
                const QStringList Left = QDir(Out).entryList(QDir::Files | QDir::Hidden | QDir::System);
                if (Ending.Refused || Ending.Exception) {
                    ++Clean;
                    EXPECT_TRUE(Left.isEmpty())
                        << Left.join(' ').toStdString() << " after " << Ending.Message.toStdString();
                } else {
                    EXPECT_TRUE(Ending.Reported);
                    EXPECT_EQ(Left, QStringList{QFileInfo(Path).fileName()});
                    if (DecodesAFrame(Path))
                        ++Decodable;
                    else
                        ADD_FAILURE() << "success claimed without a decodable file";
                }
                for (const QString& Name : Left)
                    QFile::remove(Out + "/" + Name);
            }
        }
    }
    std::printf("damaged inputs: %d runs, %d clean failures, %d successes with a decodable file\n", Runs,
                Clean, Decodable);
    RecordProperty("CleanFailures", Clean);
    RecordProperty("DecodableSuccesses", Decodable);
    // The damage reaches both endings.
    EXPECT_GT(Clean, 0);
    EXPECT_GT(Decodable, 0);
}

} // namespace

// Decoding on threads of its own: a re-encode writes byte for byte the file the worker alone writes, for
// catalogue formats, inputs with reordered pictures, timestamp corrections, a late start and a stop.
#include "CatalogueSplitJob.h"
#include "EngineTestSupport.h"

#include "engine/FFmpegEngine.h"
#include "engine/FFmpegTranscode.h"
#include "media/FFmpegLogger.h"
#include "media/MyUtils.h"
#include "profiles/FFGoConvertPAS.h"
#include "tests/fixtures/MediaFixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>

namespace {

struct TThreadedCase {
    const char* Name;
    const char* Format; // catalogue row
    QString (*Input)();
    const char* Size; // the input's picture size, frame rate and length as the window reports them
    const char* Rate;
    const char* Seconds;
    const char* Start; // the marks
    const char* End;
    int StopAfter; // the run is stopped at this call of its stop test (0: runs to its end)
};

// Video packets of a written file (-1 when it cannot be opened).
int VideoPackets(const QString& Path) {
    AVFormatContext* Raw = nullptr;
    if (FF.avformat.avformat_open_input(&Raw, QFile::encodeName(Path).constData(), nullptr, nullptr) < 0)
        return -1;
    TFormatInputPtr Context(Raw);
    FF.avformat.avformat_find_stream_info(Raw, nullptr);
    TPacketPtr Packet(FF.avcodec.av_packet_alloc());
    int Count = 0;
    while (FF.avformat.av_read_frame(Raw, Packet.get()) >= 0) {
        Count += Raw->streams[Packet->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        FF.avcodec.av_packet_unref(Packet.get());
    }
    return Count;
}

class ThreadedCodingTest : public EngineTest {
protected:
    QTemporaryDir Temp;

    // Runs the case's job into a folder of its own; the output's path, empty when the run failed.
    QString Run(const TThreadedCase& Case, bool Threaded) {
        const Quality* Row = FindQualityRow(QString::fromLatin1(Case.Format));
        if (!Row) {
            ADD_FAILURE() << "no catalogue row " << Case.Format;
            return {};
        }
        const QString Folder = Temp.filePath(QStringLiteral("%1-%2").arg(Case.Name).arg(Threaded));
        QDir().mkpath(Folder);
        TSplitJob Job = CatalogueSplitJob(*Row, Folder, Case.End);
        Job.InputFileName = Case.Input();
        Job.StartText = Case.Start;
        Job.SourceSize = Case.Size;
        Job.SourceFrameRate = Case.Rate;
        Job.SourceDurationSeconds = Case.Seconds;
        TCatalogueOutput Output = OpenCatalogueOutput(*Row, Job);
        if (!Output.Task)
            return {};
        TTranscodeControl Control;
        Control.ThreadedCoding = Threaded;
        std::atomic<int> Calls{0};
        if (Case.StopAfter > 0)
            Control.StopRequested = [&Calls, &Case] { return ++Calls > Case.StopAfter; };
        try {
            Output.Task->Transcode(Control);
        } catch (const FFmpegException& E) {
            ADD_FAILURE() << E.Message().toStdString();
            return {};
        }
        Output.Task->CloseAll();
        return Output.Path;
    }
};

TEST_F(ThreadedCodingTest, ThreadedAndSingleThreadedOutputsAreByteIdentical) {
    const TThreadedCase Cases[] = {
        // H.264 with B-frames and AAC, 720p.
        {"mp4-bframes", "MP4 - MPEG4 Video (*.mp4)", &TMediaFixtures::Mp4, "1280x720", "29.97", "2", "0.40",
         "1.60", 0},
        // MPEG-4 Part 2 and MP2 into AVI with PCM sound.
        {"avi-pcm", "AVI - Audio Video Interleave (*.avi)", &TMediaFixtures::Avi, "640x480", "25", "4",
         "1.00", "3.00", 0},
        // A program stream: timestamps are checked for jumps as they are read.
        {"mpg", "MPEG-2 Movie (*.mpg)", &TMediaFixtures::Mpg, "720x576", "25", "3", "0.50", "2.50", 0},
        // A transport stream with key frames 5 s apart: a late start decodes 2.6 s before the segment.
        {"ts-late", "FLV - Flash Flv Video (*.flv)", &TMediaFixtures::TransportLongGop, "320x240", "25", "12",
         "7.60", "9.60", 0},
        // Stopped in the middle: the decoders hold reordered pictures and have taken packets the loop has
        // not.
        {"mp4-stopped", "MP4 - MPEG4 Video (*.mp4)", &TMediaFixtures::Hd720LongGop, "1280x720", "25", "6",
         "1.00", "5.00", 400},
        {"mpg-stopped", "DVD - VOB (*.vob)", &TMediaFixtures::Mpg, "720x576", "25", "3", "0.20", "2.80", 150},
    };
    for (const TThreadedCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const QString Single = Run(Case, false);
        const QString Threaded = Run(Case, true);
        ASSERT_FALSE(Single.isEmpty());
        ASSERT_FALSE(Threaded.isEmpty());
        EXPECT_GT(VideoPackets(Single), 5);
        QFile A(Single), B(Threaded);
        ASSERT_TRUE(A.open(QIODevice::ReadOnly));
        ASSERT_TRUE(B.open(QIODevice::ReadOnly));
        const QByteArray Expected = A.readAll(), Got = B.readAll();
        EXPECT_EQ(Got.size(), Expected.size());
        EXPECT_TRUE(Got == Expected) << "the threaded output differs from the single-threaded one";
    }
}

// The decoders log from their thread; with log lines handed to the main thread and the run itself on the
// main thread, waiting for decoded frames must let those lines through.
TEST_F(ThreadedCodingTest, DecoderLogLinesReachAMainThreadHandlerWhileTheRunIsOnTheMainThread) {
    QFile Clean(TMediaFixtures::Avi());
    ASSERT_TRUE(Clean.open(QIODevice::ReadOnly));
    QByteArray Data = Clean.readAll();
    for (qsizetype I = Data.size() / 3; I < Data.size() * 2 / 3; I += 61)
        Data[I] = char(Data[I] ^ 0x5a);
    const QString Damaged = Temp.filePath("damaged.avi");
    QFile Out(Damaged);
    ASSERT_TRUE(Out.open(QIODevice::WriteOnly));
    Out.write(Data);
    Out.close();

    std::atomic<int> Lines{0};
    std::atomic<bool> AllOnMain{true};
    const bool WasInMain = FFLogger()->TriggerEventInMainThread();
    FFLogger()->SetTriggerEventInMainThread(true);
    FFLogger()->SetOnLog([&](QObject*, quint32, TLogLevel, const QString&) {
        ++Lines;
        AllOnMain = AllOnMain && OnMainThread();
    });
    auto Task = NewTask();
    ASSERT_TRUE(Task->OpenInput(Damaged));
    Task->SetOption("vcodec", "mpeg4");
    Task->SetOption("acodec", "mp2");
    ASSERT_GT(Task->OpenOutput(Temp.filePath("from-damaged.avi"), false), 0);
    TTranscodeControl Control;
    try {
        Task->Transcode(Control);
    } catch (const FFmpegException&) {
        // Ending with an error is fine; ending at all is the point.
    }
    Task->CloseAll();
    FFLogger()->SetOnLog(nullptr);
    FFLogger()->SetTriggerEventInMainThread(WasInMain);
    EXPECT_GT(Lines.load(), 0);
    EXPECT_TRUE(AllOnMain.load());
}

TEST(ThreadedCodingProperty, ComponentHandsItsSettingToTheTasksItStarts) {
    ASSERT_TRUE(EngineLibrariesLoaded());
    TFFmpegEngine Engine;
    EXPECT_TRUE(Engine.ThreadedCoding());
    Engine.SetThreadedCoding(false);
    bool Seen = true;
    const int Index = Engine.AddTask(TMediaFixtures::Avi(), nullptr);
    ASSERT_GE(Index, 0) << Engine.LastErrorMessage().toStdString();
    EXPECT_TRUE(Engine.Task(Index)->ThreadedCoding());
    Engine.Task(Index)->TranscodeProc = [&Seen](TFFmpeg& Task) { Seen = Task.ThreadedCoding(); };
    QTemporaryDir Temp;
    ASSERT_TRUE(Engine.SetOutputFile(Index, Temp.filePath("out.avi"), nullptr));
    Engine.StartTask(0);
    EXPECT_FALSE(Seen);
}

} // namespace

// Outputs that keep what the source shows: the turn of its display matrix (kept as a matrix or applied to the
// pictures), its exact frame rate, and subtitles that end at the end mark. Each job is built as the window
// builds it, from the probe's source facts, and each output is read back with the media libraries.
#include "EngineTestSupport.h"

#include "media/AVProbe.h"
#include "media/DisplayMatrix.h"
#include "media/FFmpegOwners.h"
#include "profiles/FFGoConvertPAS.h"
#include "profiles/FillOutputFormatPAS.h"
#include "profiles/FillVideoAudioComboPAS.h"
#include "profiles/LosslessCutPAS.h"
#include "profiles/SourceFactsPAS.h"
#include "profiles/SplitJob.h"
#include "profiles/isAudioPas.h"
#include "tests/fixtures/MediaFixtures.h"

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <vector>

namespace {

// The job the window makes for Source with catalogue format Format and its preselected choices, the marks
// Start and End and the facts the probe reads when the file is added; Lossless ticks "lossless cut".
TSplitJob WindowJob(const QString& Source, const QString& Folder, const char* Format, bool Lossless,
                    const char* Start = "0.00", const char* End = "0.00") {
    TOutputChoices Choices;
    InitOutputChoices(Choices);
    Choices.ComboOutputFormat.Select(OutputFormatLines().indexOf(QString::fromLatin1(Format)));
    ComboOutputFormatChange(Choices);
    TSplitJob Job;
    FillSplitJobChoices(Job, Choices);
    Job.InputFileName = Source;
    Job.OutputFolder = Folder;
    Job.StartText = QString::fromLatin1(Start);
    Job.EndText = QString::fromLatin1(End);
    TAVProbe Probe;
    TSourceFacts Facts;
    EXPECT_EQ(ReadSourceFacts(Probe, Source, Facts), spFacts);
    Job.SourceSize = Facts.Size;
    Job.SourceAspect = Facts.Aspect;
    Job.SourceFrameRate = Facts.FrameRate;
    Job.SourceExactFrameRate = Facts.ExactFrameRate;
    Job.SourceTurnedSideways = Facts.TurnedSideways;
    Job.SourceDurationSeconds = Facts.DurationSeconds;
    if (Lossless) {
        EXPECT_TRUE(SetLosslessChoices(Job));
    }
    return Job;
}

// Runs Job through the engine as the job assembly hands it over; the output's path (empty on failure).
QString RunJob(const TSplitJob& Job) {
    TOutputOptions Options;
    InitOutputOptions(Options);
    if (!BuildSplitOutputOptions(Job, Options)) {
        ADD_FAILURE() << "the job builds no output record";
        return QString();
    }
    const QString Path = SplitOutputPath(Job, OutputExtension(Job.Container));
    auto Task = NewTask();
    TInputOptions Input;
    InitInputOptions(Input);
    Task->ApplyInputOptions(Input);
    if (!Task->OpenInput(Job.InputFileName)) {
        ADD_FAILURE() << Task->ErrorMessage().toStdString();
        return QString();
    }
    Task->ApplyOutputOptions(Options);
    if (Task->OpenOutput(Path, Options.Join) != 1) {
        ADD_FAILURE() << Task->ErrorMessage().toStdString();
        return QString();
    }
    Task->ApplyOptionString(Options.ExtOptions, TCustomFFmpeg::opNewStreams);
    const QString Failure = TranscodeAndClose(*Task);
    if (!Failure.isEmpty()) {
        ADD_FAILURE() << Failure.toStdString();
        return QString();
    }
    return Path;
}

// Reads the frame-number stripe of a picture that was turned by Turn after the stripe was drawn: each pixel
// of the picture as drawn is looked up where the turn moved it.
int ReadTurnedFrameNumber(const AVFrame* Frame, const TPictureTurn& Turn) {
    const int ShownWidth = Frame->width, ShownHeight = Frame->height;
    int Width = ShownWidth, Height = ShownHeight;
    TurnedSize(Turn, Width, Height); // a quarter turn swaps back
    std::vector<uint8_t> Drawn(size_t(Width) * size_t(Height));
    for (int Y = 0; Y < Height; ++Y)
        for (int X = 0; X < Width; ++X) {
            int SX = X, SY = Y;
            switch (Turn.Quarters) {
            case 1: // clockwise: the top row becomes the right column
                SX = Height - 1 - Y;
                SY = X;
                break;
            case 2:
                SX = Width - 1 - X;
                SY = Height - 1 - Y;
                break;
            case 3:
                SX = Y;
                SY = Width - 1 - X;
                break;
            default:
                break;
            }
            if (Turn.Mirror)
                SX = ShownWidth - 1 - SX;
            Drawn[size_t(Y) * size_t(Width) + size_t(X)] =
                Frame->data[0][ptrdiff_t(SY) * Frame->linesize[0] + SX];
        }
    return ReadFrameNumber(Drawn.data(), Width, Width, Height);
}

// What an output holds, read back.
struct TReadBack {
    int Width = 0, Height = 0; // coded size of the video stream
    bool HasMatrix = false;    // the video stream carries a display matrix
    TPictureTurn Shown;        // the turn that matrix asks for
    AVRational Rate{0, 1};     // the video stream's frame rate as the demuxer finds it
    std::vector<int> Numbers;  // frame numbers of the decoded pictures, in decode output order
    double SubtitleEnd = 0;    // seconds: the latest end of a subtitle packet
    int Subtitles = 0;         // subtitle packets
    AVCodecID SubtitleCodec = AV_CODEC_ID_NONE;
    double VideoStart = 1e9; // seconds: the first picture's time
};

// Reads the output at Path; its pictures' stripes are read as turned by Turn.
TReadBack ReadBack(const QString& Path, const TPictureTurn& Turn = {}) {
    TReadBack Result;
    AVFormatContext* Raw = nullptr;
    if (FF.avformat.avformat_open_input(&Raw, QFile::encodeName(Path).constData(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << Path.toStdString();
        return Result;
    }
    TFormatInputPtr Context(Raw);
    FF.avformat.avformat_find_stream_info(Raw, nullptr);
    const int Video = FF.avformat.av_find_best_stream(Raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (Video < 0) {
        ADD_FAILURE() << "no video in " << Path.toStdString();
        return Result;
    }
    const AVStream* VideoStream = Raw->streams[Video];
    Result.Width = VideoStream->codecpar->width;
    Result.Height = VideoStream->codecpar->height;
    size_t MatrixSize = 0;
    const uint8_t* Matrix =
        FF.avformat.av_stream_get_side_data(VideoStream, AV_PKT_DATA_DISPLAYMATRIX, &MatrixSize);
    Result.HasMatrix = Matrix != nullptr;
    Result.Shown = PictureTurnOf(Matrix, MatrixSize);
    Result.Rate = VideoStream->r_frame_rate;

    const AVCodec* Codec = FF.avcodec.avcodec_find_decoder(VideoStream->codecpar->codec_id);
    TCodecContextPtr Decoder(FF.avcodec.avcodec_alloc_context3(Codec));
    FF.avcodec.avcodec_parameters_to_context(Decoder.get(), VideoStream->codecpar);
    Decoder->pkt_timebase = VideoStream->time_base;
    if (OpenCodecLocked(Decoder.get(), Codec, nullptr) < 0) {
        ADD_FAILURE() << "no decoder for " << Path.toStdString();
        return Result;
    }
    TPacketPtr Packet(FF.avcodec.av_packet_alloc());
    TFramePtr Frame(FF.avutil.av_frame_alloc());
    auto Drain = [&] {
        while (FF.avcodec.avcodec_receive_frame(Decoder.get(), Frame.get()) >= 0) {
            Result.Numbers.push_back(ReadTurnedFrameNumber(Frame.get(), Turn));
            FF.avutil.av_frame_unref(Frame.get());
        }
    };
    while (FF.avformat.av_read_frame(Raw, Packet.get()) >= 0) {
        const AVStream* St = Raw->streams[Packet->stream_index];
        if (Packet->stream_index == Video) {
            if (Packet->pts != AV_NOPTS_VALUE)
                Result.VideoStart = std::min(Result.VideoStart, Packet->pts * av_q2d(St->time_base));
            FF.avcodec.avcodec_send_packet(Decoder.get(), Packet.get());
            Drain();
        } else if (St->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE && Packet->pts != AV_NOPTS_VALUE &&
                   Packet->size > 2) {
            // (Timed text in MP4 fills the gaps between lines with empty samples of 2 bytes.)
            ++Result.Subtitles;
            Result.SubtitleCodec = St->codecpar->codec_id;
            Result.SubtitleEnd =
                std::max(Result.SubtitleEnd, double(Packet->pts + Packet->duration) * av_q2d(St->time_base));
        }
        FF.avcodec.av_packet_unref(Packet.get());
    }
    FF.avcodec.avcodec_send_packet(Decoder.get(), nullptr);
    Drain();
    return Result;
}

// Every picture of Numbers carries its frame number, 0 to Count - 1, once and in order.
void ExpectEveryPictureOnce(const std::vector<int>& Numbers, int Count) {
    ASSERT_EQ(int(Numbers.size()), Count);
    for (int I = 0; I < Count; ++I)
        if (Numbers[size_t(I)] != I) {
            ADD_FAILURE() << "picture " << I << " shows frame " << Numbers[size_t(I)];
            return;
        }
}

// ---- The display matrix ----

struct TTurnCase {
    const char* Name;
    int Rotation; // degrees clockwise the source is turned to be shown
    bool Mirror;  // then mirrored left to right
    const char* SourceName;
    const char* Format;
    bool Lossless;
    bool KeepsMatrix; // the output container stores the matrix: the pictures stay as coded
};

// A 480x272 source whose matrix shows it upright only once turned. Copies and outputs in the QuickTime
// family keep the matrix over the coded pictures; other containers get the pictures turned, in a frame of
// the turned size ("Original Size").
const TTurnCase TurnCases[] = {
    {"CopyIntoMp4", 90, false, "turned-90.mp4", "MP4 - MPEG4 Video (*.mp4)", true, true},
    {"MirroredCopyIntoMov", 270, true, "turned-270-mirrored.mov", "MOV - QuickTime Video (*.mov)", true,
     true},
    {"ReencodeIntoMp4", 90, false, "turned-90.mp4", "MP4 - MPEG4 Video (*.mp4)", false, true},
    {"ReencodeIntoAviClockwise", 90, false, "turned-90.mp4", "AVI - Audio Video Interleave (*.avi)", false,
     false},
    {"ReencodeIntoAviCounterClockwise", 270, false, "turned-270.mp4", "AVI - Audio Video Interleave (*.avi)",
     false, false},
    {"ReencodeIntoAviUpsideDown", 180, false, "turned-180.mp4", "AVI - Audio Video Interleave (*.avi)", false,
     false},
    {"ReencodeIntoAviMirrored", 90, true, "turned-90-mirrored.mp4", "AVI - Audio Video Interleave (*.avi)",
     false, false},
};

class DisplayMatrix : public EngineTest, public ::testing::WithParamInterface<TTurnCase> {};

TEST_P(DisplayMatrix, OutputShowsThePictureAsTheSourceDoes) {
    const TTurnCase& Case = GetParam();
    QTemporaryDir Temp;
    TFixtureSpec Spec;
    Spec.FileName = QString::fromLatin1(Case.SourceName);
    Spec.VideoCodec = "mpeg4";
    Spec.Width = 480;
    Spec.Height = 272;
    Spec.Duration = 1'000'000;
    Spec.FrameNumberStripe = true;
    Spec.DisplayMatrix = true;
    Spec.Rotation = Case.Rotation;
    Spec.Mirror = Case.Mirror;
    const QString Source = MakeFixture(Temp.path(), Spec);
    const TPictureTurn Turn{Case.Rotation / 90, Case.Mirror};

    const QString Output = RunJob(WindowJob(Source, Temp.path(), Case.Format, Case.Lossless));
    ASSERT_FALSE(Output.isEmpty());
    const TReadBack Out = ReadBack(Output, Case.KeepsMatrix ? TPictureTurn{} : Turn);
    int Width = 480, Height = 272;
    if (Case.KeepsMatrix) {
        ASSERT_TRUE(Out.HasMatrix);
        EXPECT_EQ(Out.Shown.Quarters, Turn.Quarters);
        EXPECT_EQ(Out.Shown.Mirror, Turn.Mirror);
    } else {
        EXPECT_TRUE(Out.Shown.IsNone());
        TurnedSize(Turn, Width, Height);
    }
    EXPECT_EQ(Out.Width, Width);
    EXPECT_EQ(Out.Height, Height);
    ExpectEveryPictureOnce(Out.Numbers, 25);
}

INSTANTIATE_TEST_SUITE_P(TurnedSources, DisplayMatrix, ::testing::ValuesIn(TurnCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Without a size of its own the engine takes the input's: for pictures it turns, the turned size.
TEST_F(EngineTest, SizeTakenFromATurnedInputTurnsWithThePictures) {
    QTemporaryDir Temp;
    TFixtureSpec Spec;
    Spec.FileName = QStringLiteral("turned-90.mp4");
    Spec.VideoCodec = "mpeg4";
    Spec.Width = 480;
    Spec.Height = 272;
    Spec.Duration = 400'000;
    Spec.FrameNumberStripe = true;
    Spec.DisplayMatrix = true;
    Spec.Rotation = 90;
    const QString Source = MakeFixture(Temp.path(), Spec);
    const struct {
        const char* Name;
        bool KeepsMatrix;
        int Width, Height;
    } Cases[] = {{"turned.avi", false, 272, 480}, {"kept.mp4", true, 480, 272}};
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const QString Output = Temp.filePath(QString::fromLatin1(Case.Name));
        auto Task = NewTask();
        ASSERT_TRUE(Task->OpenInput(Source));
        Task->SetOption("vcodec", "mpeg4");
        Task->SetOption("qscale", "3");
        ASSERT_GT(Task->OpenOutput(Output, false), 0) << Task->ErrorMessage().toStdString();
        const QString Failure = TranscodeAndClose(*Task);
        ASSERT_TRUE(Failure.isEmpty()) << Failure.toStdString();
        const TReadBack Out = ReadBack(Output, Case.KeepsMatrix ? TPictureTurn{} : TPictureTurn{1, false});
        EXPECT_EQ(Out.HasMatrix, Case.KeepsMatrix);
        EXPECT_EQ(Out.Width, Case.Width);
        EXPECT_EQ(Out.Height, Case.Height);
        ExpectEveryPictureOnce(Out.Numbers, 10);
    }
}

// ---- Exact frame rates ----

struct TRateCase {
    const char* Name;
    AVRational Rate;
    int64_t Duration; // microseconds
    const char* Format;
    int Pictures; // the source's pictures
};

// "Auto" keeps the source's own rate: a rounded 30 or 24 fps would stretch the time line and, in a
// constant-rate container, repeat a picture about every 33 s (five times over the three minutes).
const TRateCase RateCases[] = {
    {"NtscIntoMp4", {30000, 1001}, 180'000'000, "MP4 - MPEG4 Video (*.mp4)", 5395},
    {"NtscIntoAvi", {30000, 1001}, 45'000'000, "AVI - Audio Video Interleave (*.avi)", 1349},
    {"FilmIntoAvi", {24000, 1001}, 5'000'000, "AVI - Audio Video Interleave (*.avi)", 120},
};

class ExactFrameRate : public EngineTest, public ::testing::WithParamInterface<TRateCase> {};

TEST_P(ExactFrameRate, AutoKeepsTheSourcesRationalRate) {
    const TRateCase& Case = GetParam();
    QTemporaryDir Temp;
    TFixtureSpec Spec;
    Spec.FileName = QStringLiteral("rate.avi");
    Spec.VideoCodec = "mpeg4";
    Spec.Width = 160;
    Spec.Height = 96;
    Spec.FrameRate = Case.Rate;
    Spec.Gop = 30;
    Spec.Duration = Case.Duration;
    Spec.FrameNumberStripe = true;
    const QString Source = MakeFixture(Temp.path(), Spec);

    const TSplitJob Job = WindowJob(Source, Temp.path(), Case.Format, false);
    ASSERT_EQ(Job.FrameRateText, "Auto");
    const QString Output = RunJob(Job);
    ASSERT_FALSE(Output.isEmpty());
    const TReadBack Out = ReadBack(Output);
    EXPECT_EQ(Out.Rate.num, Case.Rate.num);
    EXPECT_EQ(Out.Rate.den, Case.Rate.den);
    ExpectEveryPictureOnce(Out.Numbers, Case.Pictures);
}

INSTANTIATE_TEST_SUITE_P(SourceRates, ExactFrameRate, ::testing::ValuesIn(RateCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---- Subtitles at the end mark ----

// The source shows a line at every whole second for half a second; a segment of 2.20 s ends 0.2 s into the
// line at 2 s, which is then shown up to the end mark only: past it the file would outlast its pictures.
void ExpectSubtitlesEndAtTheMark(const QString& Output) {
    ASSERT_FALSE(Output.isEmpty());
    const TReadBack Out = ReadBack(Output);
    EXPECT_EQ(Out.Subtitles, 3);
    // On the output's time line, which the container may start a little after 0 (to keep the sound's
    // priming at or after 0), the line ends at the mark counted from the first picture.
    EXPECT_NEAR(Out.SubtitleEnd - Out.VideoStart, 2.2, 0.001);
}

TEST_F(EngineTest, LosslessCutClipsTheSubtitleAtTheEndMark) {
    QTemporaryDir Temp;
    ExpectSubtitlesEndAtTheMark(
        RunJob(WindowJob(TMediaFixtures::CutSource(TCutSource::SubtitlesMkv), Temp.path(),
                         "MP4 - MPEG4 Video (*.mp4)", true, "0.00", "2.20")));
}

// Re-encoded, the SubRip lines are kept in the form the container takes: timed text in MP4, WebVTT in
// WebM, as they are in Matroska; and they too end at the end mark.
TEST_F(EngineTest, ReEncodedCutsKeepTheSubtitlesInTheContainersForm) {
    const struct {
        const char* Format;
        AVCodecID Codec;
    } Cases[] = {{"MP4 - H.264 Video (*.mp4)", AV_CODEC_ID_MOV_TEXT},
                 {"MKV - H.265 HEVC Video (*.mkv)", AV_CODEC_ID_SUBRIP},
                 {"WebM - VP9 Video (*.webm)", AV_CODEC_ID_WEBVTT}};
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Format);
        QTemporaryDir Temp;
        const QString Output = RunJob(WindowJob(TMediaFixtures::CutSource(TCutSource::SubtitlesMkv),
                                                Temp.path(), Case.Format, false, "0.00", "2.20"));
        ExpectSubtitlesEndAtTheMark(Output);
        if (!Output.isEmpty()) {
            EXPECT_EQ(ReadBack(Output).SubtitleCodec, Case.Codec);
        }
    }
}

} // namespace

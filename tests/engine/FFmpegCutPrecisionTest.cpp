// Cut precision of re-encoded segments over the catalogue's containers: the number of pictures, the first
// picture and the onset of the sound at the marks, read back from the written files.
#include "CatalogueSplitJob.h"
#include "EngineTestSupport.h"
#include "SoundSamples.h"

#include "engine/FFmpegTranscode.h"
#include "media/FileTimeLine.h"
#include "media/MyUtils.h"
#include "tests/fixtures/MediaFixtures.h"

#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>

namespace {

// A decoded picture: its frame-number stripe and its time on the file's time line, seconds.
struct TShownPicture {
    int Number = -1;
    double Time = 0;
};

// What a file holds once decoded: its pictures in presentation order, where tone bursts begin, and the
// video stream's frame rate.
struct TDecoded {
    std::vector<TShownPicture> Pictures;
    std::vector<double> Onsets; // seconds on the file's time line
    double SoundEnd = NAN;      // end of the last decoded sound, seconds
    double FrameRate = 0;       // the video stream's own rate
    bool VariableRate = false;  // the container keeps each picture's own time
};

// Decodes the file at Path; times count from Origin (microseconds on the container's clock).
TDecoded Decode(const QString& Path, int64_t Origin) {
    TDecoded Result;
    AVFormatContext* Raw = nullptr;
    if (FF.avformat.avformat_open_input(&Raw, QFile::encodeName(Path).constData(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << Path.toStdString();
        return Result;
    }
    TFormatInputPtr Context(Raw);
    FF.avformat.avformat_find_stream_info(Raw, nullptr);
    Result.VariableRate = false;
    std::vector<TCodecContextPtr> Decoders(Raw->nb_streams);
    for (unsigned I = 0; I < Raw->nb_streams; ++I) {
        const AVStream* St = Raw->streams[I];
        const AVCodec* Codec = FF.avcodec.avcodec_find_decoder(St->codecpar->codec_id);
        Decoders[I].reset(FF.avcodec.avcodec_alloc_context3(Codec));
        FF.avcodec.avcodec_parameters_to_context(Decoders[I].get(), St->codecpar);
        Decoders[I]->pkt_timebase = St->time_base;
        if (OpenCodecLocked(Decoders[I].get(), Codec, nullptr) < 0)
            Decoders[I].reset();
        if (St->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            Result.FrameRate = av_q2d(St->r_frame_rate);
    }
    // A burst begins where the sound is loud after at least 5 ms without a loud sample.
    int64_t SinceLoud = 0;
    double Clock = NAN; // time of the next sample when frames carry none
    TPacketPtr Packet(FF.avcodec.av_packet_alloc());
    TFramePtr Frame(FF.avutil.av_frame_alloc());
    auto Drain = [&](unsigned I) {
        const AVStream* St = Raw->streams[I];
        while (FF.avcodec.avcodec_receive_frame(Decoders[I].get(), Frame.get()) >= 0) {
            const int64_t Stamp = Frame->best_effort_timestamp;
            const double Time =
                Stamp == AV_NOPTS_VALUE
                    ? NAN
                    : double(FF.avutil.av_rescale_q(Stamp, St->time_base, {1, 1000000}) - Origin) / 1e6;
            if (St->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
                Result.Pictures.push_back(
                    {ReadFrameNumber(Frame->data[0], Frame->linesize[0], Frame->width, Frame->height), Time});
            } else if (St->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && Frame->sample_rate > 0) {
                const double Start = std::isnan(Time) ? Clock : Time;
                for (int S = 0; S < Frame->nb_samples; ++S) {
                    const double Level = std::fabs(SampleAt(Frame.get(), S));
                    if (Level >= 0.2 && SinceLoud >= Frame->sample_rate / 200)
                        Result.Onsets.push_back(Start + double(S) / Frame->sample_rate);
                    SinceLoud = Level >= 0.2 ? 0 : SinceLoud + 1;
                }
                Clock = Start + double(Frame->nb_samples) / Frame->sample_rate;
                Result.SoundEnd = Clock;
            }
            FF.avutil.av_frame_unref(Frame.get());
        }
    };
    while (FF.avformat.av_read_frame(Raw, Packet.get()) >= 0) {
        const unsigned I = unsigned(Packet->stream_index);
        if (I < Decoders.size() && Decoders[I]) {
            if (std::isnan(Clock) && Raw->streams[I]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
                Packet->pts != AV_NOPTS_VALUE)
                Clock = double(FF.avutil.av_rescale_q(Packet->pts, Raw->streams[I]->time_base, {1, 1000000}) -
                               Origin) /
                        1e6;
            FF.avcodec.avcodec_send_packet(Decoders[I].get(), Packet.get());
            Drain(I);
        }
        FF.avcodec.av_packet_unref(Packet.get());
    }
    for (unsigned I = 0; I < Decoders.size(); ++I)
        if (Decoders[I]) {
            FF.avcodec.avcodec_send_packet(Decoders[I].get(), nullptr);
            Drain(I);
        }
    std::sort(Result.Pictures.begin(), Result.Pictures.end(),
              [](const TShownPicture& A, const TShownPicture& B) { return A.Time < B.Time; });
    return Result;
}

// The origin of a file's time line as the engine counts marks on it, microseconds.
int64_t EngineOrigin(const QString& Path) {
    AVFormatContext* Raw = nullptr;
    if (FF.avformat.avformat_open_input(&Raw, QFile::encodeName(Path).constData(), nullptr, nullptr) < 0)
        return 0;
    TFormatInputPtr Context(Raw);
    FF.avformat.avformat_find_stream_info(Raw, nullptr);
    return FileTimeOrigin(Raw);
}

struct TPrecisionCase {
    const char* Name;
    const char* Format; // catalogue line
    TPrecisionSource Source;
    const char* Start; // marks as the window gives them
    const char* End;
    double OnsetSlack; // seconds the sound may start late beyond 1 ms: the encoder's priming where the
                       // container cannot say to skip it
};

// The catalogue's containers over the precision sources. The marks sit between burst onsets so that a
// burst begins inside every segment.
const TPrecisionCase Cases[] = {
    {"Mp4FromMp4BFrames", "MP4 - MPEG4 Video (*.mp4)", TPrecisionSource::H264BFramesMp4, "1.00", "3.00", 0},
    {"AviFromTransportLongGop", "AVI - Audio Video Interleave (*.avi)", TPrecisionSource::H264LongGopTs,
     "6.20", "7.80", 0},
    {"MpgFromProgramStream", "MPEG-2 Movie (*.mpg)", TPrecisionSource::Mpeg2Ps, "1.20", "2.60", 0},
    {"FlvFromAviPcm", "FLV - Flash Flv Video (*.flv)", TPrecisionSource::Mpeg4PcmAvi, "0.40", "2.40", 0},
    {"MovFromVariableRate", "MOV - QuickTime Video (*.mov)", TPrecisionSource::VariableRateMp4, "1.00",
     "3.00", 0},
    {"WmvFromFarStart", "WMV - Windows Media Video (*.wmv)", TPrecisionSource::FarStartMkv, "1.00", "2.00",
     0},
    {"VobFromAviPcm", "DVD - VOB (*.vob)", TPrecisionSource::Mpeg4PcmAvi, "1.00", "2.60", 0},
    // MP3 begins with the encoder's delay (1105 samples), which AVI cannot tell a player to skip.
    {"XvidAviFromVariableRate", "AVI - XVID Video (*.avi)", TPrecisionSource::VariableRateMp4, "0.40", "2.40",
     0.026},
    // AMR-NB sounds about 13 ms late: the codec's own delay, which its frames do not announce.
    {"3gpFromMp4BFrames", "3GP - Mobile Video Format (*.3gp)", TPrecisionSource::H264BFramesMp4, "0.60",
     "2.00", 0.014},
    {"AsfFromProgramStream", "ASF - Advance Streaming Format (*.asf)", TPrecisionSource::Mpeg2Ps, "2.00",
     "3.80", 0},
};

class CutPrecision : public EngineTest, public ::testing::WithParamInterface<TPrecisionCase> {};

TEST_P(CutPrecision, ReencodedSegmentStartsAndEndsAtTheMarks) {
    const TPrecisionCase& Case = GetParam();
    const Quality* Row = FindQualityRow(QString::fromLatin1(Case.Format));
    ASSERT_NE(Row, nullptr);
    QTemporaryDir Temp;
    const QString Input = TMediaFixtures::PrecisionSource(Case.Source);
    TSplitJob Job = CatalogueSplitJob(*Row, Temp.path(), QString::fromLatin1(Case.End));
    Job.InputFileName = Input;
    Job.StartText = QString::fromLatin1(Case.Start);
    Job.SourceSize = "320x240";
    Job.SourceFrameRate = "25";
    Job.SourceAspect = "1.3333";
    Job.SourceDurationSeconds = Case.Source == TPrecisionSource::H264LongGopTs ? "8" : "4";
    TCatalogueOutput Output = OpenCatalogueOutput(*Row, Job);
    ASSERT_TRUE(Output.Task);
    TTranscodeControl Control;
    Output.Task->Transcode(Control);
    Output.Task->CloseAll();

    const double Start = Job.StartText.toDouble();
    const double Length = Job.EndText.toDouble() - Start;
    const TDecoded In = Decode(Input, EngineOrigin(Input));
    // The output's time line begins with its first picture, the one shown at the start mark.
    TDecoded Out = Decode(Output.Path, 0);
    ASSERT_FALSE(Out.Pictures.empty());
    const double OutOrigin = Out.Pictures.front().Time;
    for (double& T : Out.Onsets)
        T -= OutOrigin;
    const double SoundLength = Out.SoundEnd - OutOrigin;

    // Pictures: a constant-rate container holds the segment's length at its rate.
    const int Expected = int(std::lround(Length * Out.FrameRate));
    // The input picture nearest the start mark is the first one out.
    const TShownPicture* Nearest = nullptr;
    for (const TShownPicture& P : In.Pictures)
        if (!Nearest || std::fabs(P.Time - Start) < std::fabs(Nearest->Time - Start))
            Nearest = &P;
    ASSERT_NE(Nearest, nullptr);
    // The first burst that begins inside the segment, and where it lands in the output.
    double InOnset = NAN, OutOnset = NAN;
    for (double T : In.Onsets)
        if (T > Start + 0.005) {
            InOnset = T;
            break;
        }
    // Lossy codecs at low rates may sound a little before a burst: the onset nearest its place counts.
    for (double T : Out.Onsets)
        if (std::isnan(OutOnset) ||
            std::fabs(T - (InOnset - Start)) < std::fabs(OutOnset - (InOnset - Start)))
            OutOnset = T;
    const double OnsetError = OutOnset - (InOnset - Start);
    std::printf("[precision] %-26s rate %6.3f pictures %3zu (expected %3d) first #%d (expected #%d) onset "
                "%+.2f ms, sound %.4f s\n",
                Case.Name, Out.FrameRate, Out.Pictures.size(), Expected, Out.Pictures.front().Number,
                Nearest->Number, OnsetError * 1000, SoundLength);
    EXPECT_EQ(int(Out.Pictures.size()), Expected);
    EXPECT_EQ(Out.Pictures.front().Number, Nearest->Number);
    // The sound ends at the end mark; codecs that cannot end on a short frame pad their last one with
    // silence (at most 2048 samples here), AC-3 loses its 256 samples of encoder delay at the end.
    EXPECT_GE(SoundLength, Length - 0.006);
    EXPECT_LE(SoundLength, Length + 0.05);
    EXPECT_GE(OnsetError, -0.001);
    EXPECT_LE(OnsetError, 0.001 + Case.OnsetSlack);
}

INSTANTIATE_TEST_SUITE_P(CatalogueContainers, CutPrecision, ::testing::ValuesIn(Cases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A 25 fps source converted to 50 fps keeps its last picture for its whole time: 3 s give 150 frames that
// show every picture of the segment in order, ending with its last.
TEST_F(EngineTest, FrameRateUpConversionKeepsTheSegmentsTail) {
    QTemporaryDir Temp;
    const QString Output = Temp.filePath("fifty.avi");
    auto Task = NewTask();
    ASSERT_TRUE(Task->OpenInput(TMediaFixtures::PrecisionSource(TPrecisionSource::Mpeg4PcmAvi)));
    Task->SetOption("vcodec", "mpeg4");
    Task->SetOption("qscale", "2");
    Task->SetOption("r", "50");
    Task->SetOption("an", "");
    Task->SetStartTime(1000000);
    Task->SetRecordingTime(3000000);
    ASSERT_GT(Task->OpenOutput(Output, false), 0) << Task->ErrorMessage().toStdString();
    TTranscodeControl Control;
    Task->Transcode(Control);
    Task->CloseAll();
    const TDecoded Out = Decode(Output, 0);
    ASSERT_EQ(Out.Pictures.size(), 150u);
    std::vector<int> Shown;
    for (const TShownPicture& P : Out.Pictures)
        if (Shown.empty() || Shown.back() != P.Number)
            Shown.push_back(P.Number);
    ASSERT_EQ(Shown.size(), 75u);
    for (size_t I = 0; I < Shown.size(); ++I)
        EXPECT_EQ(Shown[I], 25 + int(I));
    EXPECT_EQ(Out.Pictures.back().Number, 99);
}

// A file whose streams start an hour into the container's clock while it claims a duration from the clock's
// 0: on the streams' own time line, as the player shows it, a whole-file run lasts the streams' 3 s.
TEST_F(EngineTest, FarStartFileRunsOnTheStreamsOwnTimeLine) {
    auto Task = NewTask();
    ASSERT_TRUE(Task->OpenInput(TMediaFixtures::FarStart()));
    EXPECT_NEAR(double(Task->TotalDuration()), 3.0e6, 0.05e6);
}

// Which samples of a decoded sound frame lie inside the marks, to the nearest sample.
TEST(SegmentSamples, KeepsTheSamplesBetweenTheMarks) {
    struct TCase {
        int64_t Time, Start, End;
        int Samples, Rate, First, Count;
    } const Cases[] = {
        {0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 1024, 48000, 0, 1024}, // no marks: all of it
        {980000, 1000000, AV_NOPTS_VALUE, 1152, 48000, 960, 192},  // the start mark inside: from its sample
        {1000000, 1000000, 2000000, 1024, 44100, 0, 1024},         // starts at the mark
        {1990000, 1000000, 2000000, 1024, 44100, 0, 441},          // the end mark inside: up to its sample
        {2000000, 1000000, 2000000, 1024, 44100, 0, 0},            // at the end mark: nothing
        {900000, 1000000, 2000000, 160, 8000, 0, 0},               // wholly before the start
        {999990, 1000000, 1000020, 1024, 48000, 0, 1},             // a segment of one sample
        {-21333, AV_NOPTS_VALUE, 1000000, 1024, 48000, 0, 1024},   // no start mark: a negative time stays
    };
    for (const TCase& C : Cases) {
        const TSampleSpan Span = SegmentSamples(C.Time, C.Samples, C.Rate, C.Start, C.End);
        EXPECT_EQ(Span.Count, C.Count) << C.Time;
        if (C.Count > 0) {
            EXPECT_EQ(Span.First, C.First) << C.Time;
        }
    }
}

} // namespace

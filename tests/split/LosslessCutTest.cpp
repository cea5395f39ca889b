// Lossless cuts of the split tool over sources of the common containers and codecs: the key frame they
// start on, the pictures they hold, the streams they keep, where the sound lies, the real cut times they
// report, and the errors and warnings of cuts that cannot be made as asked.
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
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace {

// One decoded picture: its frame number (stripe), its time from the container's start and its key flag.
struct TPicture {
    int Number = -1;
    double Time = 0;
    bool Key = false;
};

// What a file holds, read back by decoding all of it.
struct TMediaFacts {
    int VideoStreams = 0;
    int AudioStreams = 0;
    int SubtitleStreams = 0;
    int DecodeErrors = 0;
    std::vector<std::vector<TPicture>> Pictures; // per video stream, in presentation order
    std::vector<double> AudioTimes;              // packet times of the first audio stream, in file order
    double AudioTick = 0;                        // seconds of one unit of that stream's time base
    std::vector<double> SubtitleTimes;           // packet times of every subtitle stream
    int64_t PacketSize = 0;                      // a transport stream's packet size (188 or 192), else 0
};

TMediaFacts ReadFacts(const QString& Path) {
    TMediaFacts Facts;
    AVFormatContext* Raw = nullptr;
    if (FF.avformat.avformat_open_input(&Raw, QFile::encodeName(Path).constData(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << Path.toStdString();
        return Facts;
    }
    TFormatInputPtr Context(Raw);
    FF.avformat.avformat_find_stream_info(Raw, nullptr);
    if (qstrcmp(Raw->iformat->name, "mpegts") == 0)
        FF.avutil.av_opt_get_int(Raw->priv_data, "ts_packetsize", 0, &Facts.PacketSize);
    // Times count from the first picture, where a video's time line begins (sound may start a little
    // earlier: an encoder's priming, an Opus pre-skip).
    double Origin = Raw->start_time == AV_NOPTS_VALUE ? 0 : double(Raw->start_time) / 1e6;
    double FirstPicture = INFINITY;
    for (unsigned I = 0; I < Raw->nb_streams; ++I)
        if (Raw->streams[I]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            Raw->streams[I]->start_time != AV_NOPTS_VALUE)
            FirstPicture = std::min(FirstPicture,
                                    double(Raw->streams[I]->start_time) * av_q2d(Raw->streams[I]->time_base));
    if (std::isfinite(FirstPicture))
        Origin = FirstPicture;
    std::vector<TCodecContextPtr> Decoders(Raw->nb_streams);
    std::vector<int> VideoIndex(Raw->nb_streams, -1);
    int FirstAudio = -1;
    for (unsigned I = 0; I < Raw->nb_streams; ++I) {
        const AVCodecParameters* Par = Raw->streams[I]->codecpar;
        if (Par->codec_type == AVMEDIA_TYPE_AUDIO && FirstAudio < 0) {
            FirstAudio = int(I);
            Facts.AudioTick = av_q2d(Raw->streams[I]->time_base);
        }
        Facts.AudioStreams += Par->codec_type == AVMEDIA_TYPE_AUDIO;
        Facts.SubtitleStreams += Par->codec_type == AVMEDIA_TYPE_SUBTITLE;
        if (Par->codec_type != AVMEDIA_TYPE_VIDEO)
            continue;
        VideoIndex[I] = Facts.VideoStreams++;
        const AVCodec* Codec = FF.avcodec.avcodec_find_decoder(Par->codec_id);
        Decoders[I].reset(FF.avcodec.avcodec_alloc_context3(Codec));
        FF.avcodec.avcodec_parameters_to_context(Decoders[I].get(), Par);
        Decoders[I]->pkt_timebase = Raw->streams[I]->time_base;
        if (OpenCodecLocked(Decoders[I].get(), Codec, nullptr) < 0)
            ADD_FAILURE() << "no decoder for stream " << I;
    }
    Facts.Pictures.resize(size_t(Facts.VideoStreams));
    TPacketPtr Packet(FF.avcodec.av_packet_alloc());
    TFramePtr Frame(FF.avutil.av_frame_alloc());
    auto Drain = [&](unsigned I) {
        while (FF.avcodec.avcodec_receive_frame(Decoders[I].get(), Frame.get()) >= 0) {
            TPicture Picture;
            Picture.Number = ReadFrameNumber(Frame->data[0], Frame->linesize[0], Frame->width, Frame->height);
            Picture.Time = double(Frame->best_effort_timestamp) * av_q2d(Raw->streams[I]->time_base) - Origin;
            Picture.Key = Frame->key_frame;
            Facts.Pictures[size_t(VideoIndex[I])].push_back(Picture);
            FF.avutil.av_frame_unref(Frame.get());
        }
    };
    while (FF.avformat.av_read_frame(Raw, Packet.get()) >= 0) {
        const unsigned I = unsigned(Packet->stream_index);
        const double Time = double(Packet->pts) * av_q2d(Raw->streams[I]->time_base) - Origin;
        if (int(I) == FirstAudio && Packet->pts != AV_NOPTS_VALUE)
            Facts.AudioTimes.push_back(Time);
        if (Raw->streams[I]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE && Packet->pts != AV_NOPTS_VALUE)
            Facts.SubtitleTimes.push_back(Time);
        if (Decoders[I]) {
            if (FF.avcodec.avcodec_send_packet(Decoders[I].get(), Packet.get()) < 0)
                ++Facts.DecodeErrors;
            Drain(I);
        }
        FF.avcodec.av_packet_unref(Packet.get());
    }
    for (unsigned I = 0; I < Raw->nb_streams; ++I)
        if (Decoders[I]) {
            FF.avcodec.avcodec_send_packet(Decoders[I].get(), nullptr);
            Drain(I);
        }
    return Facts;
}

// One lossless cut of a source: the marks as the tool takes them.
struct TCutCase {
    TCutSource Source;
    const char* Start;
    const char* End;
};

class LosslessCutTest : public ::testing::Test {
protected:
    QTemporaryDir Temp;

    void SetUp() override {
        ASSERT_TRUE(FFLoader().Load(EngineLibraries)) << FFLoader().LastError().toStdString();
    }

    // Runs a lossless cut with JSON output; the terminate object.
    QJsonObject Cut(const QString& Input, const QString& Start, const QString& End, TToolRun& Run) const {
        Run = RunTool({"--input", Input, "--start", Start, "--end", End, "--output-folder", Temp.path(),
                       "--lossless", "--json"});
        if (Run.Out.isEmpty())
            return {};
        return QJsonDocument::fromJson(Run.Out.last().toUtf8()).object();
    }
    QStringList FilesInOutput() const { return QDir(Temp.path()).entryList(QDir::Files); }
    void CheckCut(const TCutCase& Case) const;
};

// Cuts the case's source with the tool and compares the output with the source: the first key frame at or
// after the start mark, every picture from it to the end mark, the sound from its first packet at or after
// that key frame, the real cut times reported.
void LosslessCutTest::CheckCut(const TCutCase& Case) const {
    const QString Source = TMediaFixtures::CutSource(Case.Source);
    SCOPED_TRACE(
        QStringLiteral("%1 %2-%3").arg(QFileInfo(Source).fileName(), Case.Start, Case.End).toStdString());
    const TMediaFacts In = ReadFacts(Source);
    ASSERT_FALSE(In.Pictures.empty());
    const std::vector<TPicture>& Shown = In.Pictures[0];
    const double Start = QString(Case.Start).toDouble();
    const bool WholeFile = QString(Case.End) == "0.00";
    const double End = WholeFile ? 1e9 : QString(Case.End).toDouble();
    // The expected cut: the first key frame at or after the start mark, every picture from it to the end
    // mark, the sound from its first packet at or after that key frame.
    size_t First = 0;
    while (First < Shown.size() && !(Shown[First].Key && Shown[First].Time >= Start - 1e-6))
        ++First;
    ASSERT_LT(First, Shown.size());
    std::vector<int> Expected;
    for (size_t I = First; I < Shown.size() && Shown[I].Time < End - 1e-6; ++I)
        Expected.push_back(Shown[I].Number);
    double SoundOffset = NAN;
    for (double Time : In.AudioTimes)
        if (Time >= Shown[First].Time - 1e-6) {
            SoundOffset = Time - Shown[First].Time;
            break;
        }

    TToolRun Run;
    const QJsonObject Terminate = Cut(Source, Case.Start, Case.End, Run);
    ASSERT_EQ(Run.ExitCode, 0) << Run.Err.toStdString();
    const QString Output = Terminate.value("output").toString();
    const TMediaFacts Out = ReadFacts(Output);
    EXPECT_EQ(Out.DecodeErrors, 0);
    EXPECT_EQ(Out.PacketSize, In.PacketSize);
    EXPECT_EQ(Out.VideoStreams, In.VideoStreams);
    EXPECT_EQ(Out.AudioStreams, In.AudioStreams);
    EXPECT_EQ(Out.SubtitleStreams, In.SubtitleStreams);
    size_t SubtitleLines = 0;
    for (double Time : In.SubtitleTimes)
        SubtitleLines += Time >= Shown[First].Time - 1e-6 && Time < End - 1e-6;
    EXPECT_EQ(Out.SubtitleTimes.size(), SubtitleLines);
    for (const std::vector<TPicture>& Pictures : Out.Pictures) {
        std::vector<int> Numbers;
        for (const TPicture& Picture : Pictures)
            Numbers.push_back(Picture.Number);
        EXPECT_EQ(Numbers, Expected);
    }
    ASSERT_FALSE(Out.Pictures.empty());
    ASSERT_FALSE(Out.Pictures[0].empty());
    EXPECT_NEAR(Out.Pictures[0].front().Time, 0.0, 0.001);
    ASSERT_FALSE(Out.AudioTimes.empty());
    // Within 1 ms, or half a unit of the output's sound clock where that is coarser (AVI counts its sound
    // in whole packets).
    EXPECT_NEAR(Out.AudioTimes.front() - Out.Pictures[0].front().Time, SoundOffset,
                std::max(0.001, Out.AudioTick / 2 + 1e-6));
    EXPECT_NEAR(Terminate.value("cut_start").toDouble(-1), Shown[First].Time, 0.001);
    if (!WholeFile) {
        const size_t Next = First + Expected.size();
        ASSERT_LT(Next, Shown.size());
        EXPECT_NEAR(Terminate.value("cut_end").toDouble(-1), Shown[Next].Time, 0.001);
    }
}

// Each source cut as a segment (whose start mark lies at or just before a key frame that is decoded before
// that mark when the source has B-frames, and whose end mark lies where no picture shown before it depends
// on one after it) and as a whole file.
// The last rows: a trimmed MP4 whose edit list hides its first pictures (never shown, also from the file's
// start), transport streams that send their parameter sets once (before picture 0 only), AVCHD transport
// streams (192-byte packets kept) and Opus sound with its pre-skip (kept beside the pictures, the cut
// reported at the picture's time).
TEST_F(LosslessCutTest, EachSourceStartsOnItsKeyFrameWithEveryStreamInPlace) {
    const TCutCase Cases[] = {
        {TCutSource::H264Mp4, "1.00", "3.00"},         {TCutSource::H264Mp4, "0.00", "0.00"},
        {TCutSource::H264BFramesMp4, "1.00", "3.00"},  {TCutSource::H264BFramesMp4, "0.00", "0.00"},
        {TCutSource::H264Mkv, "1.00", "3.00"},         {TCutSource::H264Mkv, "0.00", "0.00"},
        {TCutSource::H264BFramesMkv, "1.00", "3.00"},  {TCutSource::H264BFramesMkv, "0.00", "0.00"},
        {TCutSource::H264Ts, "1.00", "3.00"},          {TCutSource::H264Ts, "0.00", "0.00"},
        {TCutSource::H264BFramesTs, "1.00", "3.00"},   {TCutSource::H264BFramesTs, "0.00", "0.00"},
        {TCutSource::Mpeg4AviCbrMp3, "0.50", "3.00"},  {TCutSource::Mpeg4AviCbrMp3, "0.00", "0.00"},
        {TCutSource::Mpeg4AviVbrMp3, "0.50", "3.00"},  {TCutSource::Mpeg4AviVbrMp3, "0.00", "0.00"},
        {TCutSource::Mpeg2Ps, "1.00", "2.92"},         {TCutSource::Mpeg2Ps, "0.00", "0.00"},
        {TCutSource::VariableRateMp4, "1.00", "3.00"}, {TCutSource::VariableRateMp4, "0.00", "0.00"},
        {TCutSource::TwoVideoMp4, "1.00", "3.00"},     {TCutSource::TwoVideoMp4, "0.00", "0.00"},
        {TCutSource::OneKeyFrameMp4, "0.00", "0.00"},  {TCutSource::SubtitlesMkv, "1.00", "3.00"},
        {TCutSource::SubtitlesMkv, "0.00", "0.00"},    {TCutSource::TrimmedMp4, "0.00", "3.00"},
        {TCutSource::TrimmedMp4, "0.00", "0.00"},      {TCutSource::H264OnceTs, "1.00", "3.00"},
        {TCutSource::HevcOnceTs, "1.00", "3.00"},      {TCutSource::H264Mts, "1.00", "3.00"},
        {TCutSource::Vp9OpusWebm, "1.00", "3.00"},     {TCutSource::HevcOpusMkv, "1.00", "3.00"},
    };
    for (const TCutCase& Case : Cases)
        CheckCut(Case);
}

TEST_F(LosslessCutTest, SegmentWithoutKeyFrameEndsWithAnErrorAndNoFile) {
    TToolRun Run;
    const QJsonObject Terminate =
        Cut(TMediaFixtures::CutSource(TCutSource::OneKeyFrameMp4), "1.00", "2.00", Run);
    EXPECT_EQ(Run.ExitCode, 1);
    EXPECT_TRUE(Terminate.value("error").toBool());
    EXPECT_TRUE(
        Terminate.value("message").toString().contains("no key frame between the start and the end mark"))
        << Run.Err.toStdString();
    EXPECT_TRUE(FilesInOutput().isEmpty()) << FilesInOutput().join(' ').toStdString();
}

TEST_F(LosslessCutTest, StreamTheContainerCannotCarryIsLeftOutWithAWarning) {
    // A Matroska file named ".mp4": the MP4 muxer takes its H.264 but not its PCM sound.
    TFixtureSpec Spec;
    Spec.FormatName = "matroska";
    Spec.FileName = "misnamed-matroska.mp4";
    Spec.VideoCodec = "libx264";
    Spec.AudioCodec = "pcm_s16le";
    Spec.FrameNumberStripe = true;
    const QString Source = MakeFixture(Temp.path(), Spec);
    const QString Folder = Temp.filePath("out");
    ASSERT_TRUE(QDir().mkpath(Folder));
    const QStringList Arguments{"--input",         Source, "--start",   "0.00", "--end", "0.00",
                                "--output-folder", Folder, "--lossless"};
    const QString Warning =
        "Stream #0.1 (Audio pcm_s16le) is left out: the output format 'mp4' cannot carry it";
    const TToolRun Plain = RunTool(Arguments);
    ASSERT_EQ(Plain.ExitCode, 0) << Plain.Err.toStdString();
    EXPECT_TRUE(Plain.Err.contains("warning: " + Warning)) << Plain.Err.toStdString();
    const TMediaFacts Out = ReadFacts(Plain.Out.last());
    EXPECT_EQ(Out.VideoStreams, 1);
    EXPECT_EQ(Out.AudioStreams, 0);
    ASSERT_EQ(Out.Pictures.size(), 1u);
    EXPECT_EQ(Out.Pictures[0].size(), 75u);

    const TToolRun Json = RunTool(QStringList(Arguments) << "--json");
    ASSERT_EQ(Json.ExitCode, 0) << Json.Err.toStdString();
    const QJsonObject Terminate = QJsonDocument::fromJson(Json.Out.last().toUtf8()).object();
    EXPECT_EQ(Terminate.value("warnings").toArray(), QJsonArray{Warning});
}

} // namespace

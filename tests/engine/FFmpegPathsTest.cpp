// The re-encoding paths: the video sync rule, the volume step, crop with letterbox bands, and a split into
// every catalogue format that is read back and decoded.
#include "CatalogueSplitJob.h"
#include "EngineTestSupport.h"

#include "engine/FFmpegTranscode.h"
#include "profiles/FFGoConvertPAS.h"
#include "profiles/FillOutputFormatPAS.h"
#include "profiles/FillVideoAudioComboPAS.h"
#include "profiles/MagicTablePAS.h"
#include "profiles/isAudioPas.h"
#include "tests/fixtures/MediaFixtures.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>

namespace {

TEST(VideoSync, CopiesFollowTheDriftRule) {
    struct TCase {
        int VSync;
        bool VariableRate;
        double InFrames;
        int64_t Position;
        int Copies;
        int64_t PositionAfter;
    };
    const TCase Cases[] = {
        {-1, false, 12.0, 10, 2, 10}, // two frames ahead: one duplicate
        {-1, false, 8.5, 10, 0, 10},  // 1.5 behind: dropped
        {-1, false, -1.1, 0, 1, 0},   // exactly -1.1 is kept
        {-1, false, 1.1, 0, 1, 0},    // exactly 1.1 is not duplicated
        {1, true, 13.4, 10, 3, 10},   // constant rate even where the format takes variable rates
        {-1, true, 12.0, 10, 1, 12},  // variable rate: re-anchored instead of duplicated
        {2, false, -0.6, 0, 0, 0},    // exactly -0.6 is dropped in variable-rate mode
        {2, false, 0.6, 0, 1, 0},     // exactly 0.6 does not re-anchor
        {0, false, 3.6, 10, 1, 4},    // pass-through: the position is the picture's
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.InFrames);
        int64_t Position = C.Position;
        EXPECT_EQ(VideoFrameCopies(C.VSync, C.VariableRate, C.InFrames, Position), C.Copies);
        EXPECT_EQ(Position, C.PositionAfter);
    }
}

class PathsTest : public EngineTest {};

TEST_F(PathsTest, VolumeScalesEverySampleFormatAndClips) {
    TFramePtr Frame(FF.avutil.av_frame_alloc());
    // Packed 16-bit stereo.
    Frame->format = AV_SAMPLE_FMT_S16;
    Frame->nb_samples = 2;
    FF.avutil.av_channel_layout_default(&Frame->ch_layout, 2);
    ASSERT_GE(FF.avutil.av_frame_get_buffer(Frame.get(), 0), 0);
    int16_t* S16 = reinterpret_cast<int16_t*>(Frame->data[0]);
    const int16_t In16[4] = {20000, -20000, 100, -3};
    std::copy(In16, In16 + 4, S16);
    ApplyVolume(Frame.get(), 512);
    EXPECT_EQ(S16[0], 32767);
    EXPECT_EQ(S16[1], -32768);
    EXPECT_EQ(S16[2], 200);
    EXPECT_EQ(S16[3], -6);

    // Planar float, the usual decoder output: both planes change, and samples are not read as integers.
    FF.avutil.av_frame_unref(Frame.get());
    Frame->format = AV_SAMPLE_FMT_FLTP;
    Frame->nb_samples = 2;
    FF.avutil.av_channel_layout_default(&Frame->ch_layout, 2);
    ASSERT_GE(FF.avutil.av_frame_get_buffer(Frame.get(), 0), 0);
    float* Left = reinterpret_cast<float*>(Frame->data[0]);
    float* Right = reinterpret_cast<float*>(Frame->data[1]);
    Left[0] = 0.25f, Left[1] = -0.75f, Right[0] = 0.5f, Right[1] = 0.0f;
    ApplyVolume(Frame.get(), 128);
    EXPECT_FLOAT_EQ(Left[0], 0.125f);
    EXPECT_FLOAT_EQ(Left[1], -0.375f);
    EXPECT_FLOAT_EQ(Right[0], 0.25f);
    ApplyVolume(Frame.get(), 256 * 8);
    EXPECT_FLOAT_EQ(Left[0], 1.0f);
    EXPECT_FLOAT_EQ(Left[1], -1.0f);
}

// What a written file holds, read back with every stream decoded.
struct TReadBack {
    bool Opened = false;
    QString Format;
    std::vector<AVCodecID> Codecs; // of the audio and video streams
    int Width = 0, Height = 0;
    double Duration = 0;         // the longest stream, seconds
    int Pictures = 0;            // decoded pictures
    int64_t Samples = 0;         // decoded audio samples
    int64_t LeadingSilence = -1; // 16-bit audio: samples of silence before the first sound
    int Errors = 0;              // packets the decoder refused
    TFramePtr FirstPicture;
};

TReadBack ReadBack(const QString& Path) {
    TReadBack R;
    AVFormatContext* Raw = nullptr;
    if (FF.avformat.avformat_open_input(&Raw, QFile::encodeName(Path).constData(), nullptr, nullptr) < 0)
        return R;
    TFormatInputPtr Context(Raw);
    FF.avformat.avformat_find_stream_info(Raw, nullptr);
    R.Opened = true;
    R.Format = QString::fromUtf8(Raw->iformat->name);
    std::vector<TCodecContextPtr> Decoders(Raw->nb_streams);
    std::vector<double> First(Raw->nb_streams, 1e100), End(Raw->nb_streams, -1e100);
    for (unsigned I = 0; I < Raw->nb_streams; ++I) {
        const AVCodecParameters* Par = Raw->streams[I]->codecpar;
        if (Par->codec_type == AVMEDIA_TYPE_VIDEO || Par->codec_type == AVMEDIA_TYPE_AUDIO)
            R.Codecs.push_back(Par->codec_id);
        if (Par->codec_type == AVMEDIA_TYPE_VIDEO) {
            R.Width = Par->width;
            R.Height = Par->height;
        }
        const AVCodec* Codec = FF.avcodec.avcodec_find_decoder(Par->codec_id);
        Decoders[I].reset(FF.avcodec.avcodec_alloc_context3(Codec));
        FF.avcodec.avcodec_parameters_to_context(Decoders[I].get(), Par);
        if (!Codec || OpenCodecLocked(Decoders[I].get(), Codec, nullptr) < 0)
            Decoders[I].reset();
    }
    TPacketPtr Packet(FF.avcodec.av_packet_alloc());
    TFramePtr Frame(FF.avutil.av_frame_alloc());
    auto Drain = [&](unsigned I) {
        while (FF.avcodec.avcodec_receive_frame(Decoders[I].get(), Frame.get()) >= 0) {
            if (Raw->streams[I]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
                if (R.Pictures++ == 0)
                    R.FirstPicture.reset(FF.avutil.av_frame_clone(Frame.get()));
            } else {
                if (Frame->format == AV_SAMPLE_FMT_S16 &&
                    (R.LeadingSilence < 0 || R.LeadingSilence == R.Samples)) {
                    const auto* S = reinterpret_cast<const int16_t*>(Frame->data[0]);
                    const int Channels = Frame->ch_layout.nb_channels;
                    int Quiet = 0;
                    while (Quiet < Frame->nb_samples &&
                           std::all_of(S + Quiet * Channels, S + (Quiet + 1) * Channels,
                                       [](int16_t V) { return V == 0; }))
                        ++Quiet;
                    R.LeadingSilence = std::max<int64_t>(R.LeadingSilence, 0) + Quiet;
                }
                R.Samples += Frame->nb_samples;
            }
            FF.avutil.av_frame_unref(Frame.get());
        }
    };
    while (FF.avformat.av_read_frame(Raw, Packet.get()) >= 0) {
        const unsigned I = unsigned(Packet->stream_index);
        const AVRational Base = Raw->streams[I]->time_base;
        const int64_t Stamp = Packet->pts != AV_NOPTS_VALUE ? Packet->pts : Packet->dts;
        if (Stamp != AV_NOPTS_VALUE) {
            First[I] = std::fmin(First[I], double(Stamp) * av_q2d(Base));
            End[I] = std::fmax(End[I], double(Stamp + Packet->duration) * av_q2d(Base));
        }
        if (Decoders[I]) {
            if (FF.avcodec.avcodec_send_packet(Decoders[I].get(), Packet.get()) < 0)
                ++R.Errors;
            Drain(I);
        }
        FF.avcodec.av_packet_unref(Packet.get());
    }
    for (unsigned I = 0; I < Raw->nb_streams; ++I) {
        if (Decoders[I]) {
            FF.avcodec.avcodec_send_packet(Decoders[I].get(), nullptr);
            Drain(I);
        }
        if (End[I] > First[I])
            R.Duration = std::fmax(R.Duration, End[I] - First[I]);
    }
    return R;
}

// Mean of a rectangle of one plane of a decoded 8-bit picture.
double Mean(const AVFrame* Picture, int Plane, int Y0, int Y1, int X0, int X1) {
    double Sum = 0;
    for (int Y = Y0; Y < Y1; ++Y)
        for (int X = X0; X < X1; ++X)
            Sum += Picture->data[Plane][ptrdiff_t(Y) * Picture->linesize[Plane] + X];
    return Sum / double((Y1 - Y0) * (X1 - X0));
}

TEST_F(PathsTest, CropScaleAndLetterboxBands) {
    // 720x576 cropped by 16 rows at top and bottom, scaled to 640x400 and padded by 40 rows: 640x480.
    QTemporaryDir Temp;
    const QString Output = Temp.filePath("bands.mpg");
    auto Task = NewTask();
    ASSERT_TRUE(Task->OpenInput(TMediaFixtures::Mpg()));
    Task->SetOption("croptop", "16");
    Task->SetOption("cropbottom", "16");
    Task->SetOption("s", "640x400");
    Task->SetOption("padtop", "40");
    Task->SetOption("padbottom", "40");
    Task->SetPadColorRGB(0x0000FF); // red, as 0x00BBGGRR
    Task->SetOption("vcodec", "mpeg2video");
    Task->SetOption("b", "4000000");
    Task->SetOption("an", "");
    Task->SetRecordingTime(1000000);
    ASSERT_GT(Task->OpenOutput(Output, false), 0) << Task->ErrorMessage().toStdString();
    TTranscodeControl Control;
    Task->Transcode(Control);
    Task->CloseAll();

    const TReadBack R = ReadBack(Output);
    ASSERT_TRUE(R.Opened);
    EXPECT_EQ(R.Width, 640);
    EXPECT_EQ(R.Height, 480);
    ASSERT_TRUE(R.FirstPicture);
    int Yuv[3];
    TCustomFFmpeg::RgbToYuv(0x0000FF, Yuv);
    const AVFrame* P = R.FirstPicture.get();
    for (int Plane = 0; Plane < 3; ++Plane) {
        const int Shift = Plane ? 1 : 0;
        SCOPED_TRACE(Plane);
        // Both bands carry the pad colour; the picture between them does not.
        EXPECT_NEAR(Mean(P, Plane, 0, 36 >> Shift, 0, 640 >> Shift), Yuv[Plane], 3);
        EXPECT_NEAR(Mean(P, Plane, 444 >> Shift, 480 >> Shift, 0, 640 >> Shift), Yuv[Plane], 3);
    }
    EXPECT_GT(std::fabs(Mean(P, 1, 100, 140, 0, 320) - Yuv[1]) +
                  std::fabs(Mean(P, 2, 100, 140, 0, 320) - Yuv[2]),
              20);
}

TEST_F(PathsTest, AudioStartingLateIsPrecededBySilenceOnlyWithAudioSync) {
    // The sound starts 0.5 s into the run: with "async" 1 the first correction puts 22050 samples of silence
    // in front; without it the samples follow each other as they come (a WAV file has no timestamps).
    for (const char* Sync : {"1", "0"}) {
        SCOPED_TRACE(Sync);
        QTemporaryDir Temp;
        const QString Output = Temp.filePath("late.wav");
        TLogCapture Log;
        auto Task = NewTask();
        Task->SetOption("itsoffset", "0.5");
        ASSERT_TRUE(Task->OpenInput(TMediaFixtures::AudioOnly()));
        Task->SetOption("async", Sync);
        Task->SetOption("v", "3");
        Task->SetOption("acodec", "pcm_s16le");
        ASSERT_GT(Task->OpenOutput(Output, false), 0) << Task->ErrorMessage().toStdString();
        TTranscodeControl Control;
        Task->Transcode(Control);
        Task->CloseAll();

        const TReadBack R = ReadBack(Output);
        const bool Corrected = QString(Sync) == "1";
        const QStringList Added =
            Log.Lines.filter(QRegularExpression("^adding \\d+ audio samples of silence$"));
        ASSERT_EQ(Added.size(), Corrected ? 1 : 0) << Log.Lines.join('\n').toStdString();
        if (Corrected) {
            const int Count = Added[0].section(' ', 1, 1).toInt();
            EXPECT_NEAR(Count, 22050, 1100);
            EXPECT_NEAR(double(R.LeadingSilence), Count, 2);
        }
        EXPECT_NEAR(double(R.Samples), 3.0 * 44100 + (Corrected ? 22050 : 0), 2048);
    }
}

// Every catalogue format: the job assembly's record for a 1-second segment of the AVI fixture runs through
// the engine, and the file reads back with the record's codecs, frame size and length, and decodes.
class CatalogueSplit : public EngineTest, public ::testing::WithParamInterface<int> {};

TEST_P(CatalogueSplit, SegmentRunsEndToEnd) {
    const Quality& Row = MagicTable()[size_t(GetParam())];
    SCOPED_TRACE(Row.Name.toStdString());
    QTemporaryDir Temp;
    const TSplitJob Job = CatalogueSplitJob(Row, Temp.path(), "2.00");
    TCatalogueOutput Output = OpenCatalogueOutput(Row, Job);
    ASSERT_TRUE(Output.Task);
    const QString& Path = Output.Path;
    TCustomFFmpeg* Task = Output.Task.get();
    std::vector<AVCodecID> Codecs;
    int Width = 0, Height = 0;
    for (const TOutputStream& Out : Task->OutputFiles()[0]->Streams) {
        const AVCodecContext* Enc = Out.EncoderContext.get();
        Codecs.push_back(Enc->codec_id);
        if (Enc->codec_type == AVMEDIA_TYPE_VIDEO)
            Width = Enc->width, Height = Enc->height;
    }
    TTranscodeControl Control;
    try {
        Task->Transcode(Control);
    } catch (const FFmpegException& E) {
        FAIL() << E.Message().toStdString();
    }
    Task->CloseAll();

    const TReadBack R = ReadBack(Path);
    ASSERT_TRUE(R.Opened);
    // Muxers may order the streams their own way and add streams of their own (DVD navigation packets).
    std::vector<AVCodecID> Found = R.Codecs;
    std::sort(Found.begin(), Found.end());
    std::sort(Codecs.begin(), Codecs.end());
    EXPECT_EQ(Found, Codecs);
    EXPECT_EQ(R.Width, Width);
    EXPECT_EQ(R.Height, Height);
    EXPECT_NEAR(R.Duration, 1.0, 0.25);
    EXPECT_EQ(R.Errors, 0);
    if (!IsAudio(Row.Container)) {
        EXPECT_GE(R.Pictures, 10);
    }
    EXPECT_GT(R.Samples, 0);
}

INSTANTIATE_TEST_SUITE_P(AllFormats, CatalogueSplit, ::testing::Range(0, MagicTableRowCount));

} // namespace

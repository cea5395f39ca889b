// Exact lossless cuts of the split tool: the output holds exactly the pictures between the marks, the copied
// ones bit for bit as the source decodes them, the re-encoded edges close to them, decodes without a single
// decoder error, rises in time and keeps its sound beside its pictures; streams it cannot join are refused.
#include "SplitToolRun.h"
#include "engine/FFmpegExactJoin.h"
#include "media/FFmpegLoader.h"
#include "media/FFmpegOwners.h"
#include "tests/engine/SoundSamples.h"
#include "tests/fixtures/MediaFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Decoder messages of error level while a file is read back.
std::atomic<int> DecoderErrors{0};

void CountErrors(void*, int Level, const char*, va_list) {
    if (Level <= AV_LOG_ERROR)
        ++DecoderErrors;
}

// One decoded picture: its frame number, its time from the first picture, and its planes.
struct TPicture {
    int Number = -1;
    double Time = 0;
    std::vector<uint8_t> Planes[3];
    int Width = 0, Height = 0;
};

struct TDecodedFile {
    std::vector<TPicture> Pictures; // presentation order
    std::vector<double> Onsets;     // tone-burst onsets, seconds from the first picture
    double AudioPacket = 0;         // seconds one sound packet lasts
    int Errors = 0;                 // decoder errors: failed calls and error messages
};

// Decodes every picture and the sound of Path; times count from the first picture shown.
TDecodedFile DecodeFile(const QString& Path) {
    TDecodedFile Result;
    AVFormatContext* Raw = nullptr;
    if (FF.avformat.avformat_open_input(&Raw, QFile::encodeName(Path).constData(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << Path.toStdString();
        return Result;
    }
    TFormatInputPtr Context(Raw);
    // AVI keeps decode times only: the reader gives each reference picture the decode time of the next.
    Raw->flags |= AVFMT_FLAG_GENPTS;
    FF.avformat.avformat_find_stream_info(Raw, nullptr);
    std::vector<TCodecContextPtr> Decoders(Raw->nb_streams);
    for (unsigned I = 0; I < Raw->nb_streams; ++I) {
        const AVStream* St = Raw->streams[I];
        if (St->codecpar->codec_type != AVMEDIA_TYPE_VIDEO && St->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        const AVCodec* Codec = FF.avcodec.avcodec_find_decoder(St->codecpar->codec_id);
        Decoders[I].reset(FF.avcodec.avcodec_alloc_context3(Codec));
        FF.avcodec.avcodec_parameters_to_context(Decoders[I].get(), St->codecpar);
        Decoders[I]->pkt_timebase = St->time_base;
        if (OpenCodecLocked(Decoders[I].get(), Codec, nullptr) < 0)
            ADD_FAILURE() << "no decoder for stream " << I;
        if (St->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && St->codecpar->sample_rate > 0)
            Result.AudioPacket = double(std::max(St->codecpar->frame_size, 1)) / St->codecpar->sample_rate;
    }
    DecoderErrors = 0;
    FF.avutil.av_log_set_callback(CountErrors);
    std::vector<std::pair<double, double>> Sound; // onsets in stream time (seconds)
    int64_t SinceLoud = 0;
    TPacketPtr Packet(FF.avcodec.av_packet_alloc());
    TFramePtr Frame(FF.avutil.av_frame_alloc());
    auto Drain = [&](unsigned I) {
        const AVStream* St = Raw->streams[I];
        for (;;) {
            const int Ret = FF.avcodec.avcodec_receive_frame(Decoders[I].get(), Frame.get());
            if (Ret == AVERROR(EAGAIN) || Ret == AVERROR_EOF)
                return;
            if (Ret < 0) {
                ++Result.Errors;
                return;
            }
            const double Time = double(Frame->best_effort_timestamp) * av_q2d(St->time_base);
            if (St->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
                TPicture Picture;
                const AVPixFmtDescriptor* Desc = FF.avutil.av_pix_fmt_desc_get(AVPixelFormat(Frame->format));
                const int Bytes = Desc->comp[0].depth > 8 ? 2 : 1;
                if (Bytes == 1) {
                    Picture.Number =
                        ReadFrameNumber(Frame->data[0], Frame->linesize[0], Frame->width, Frame->height);
                } else {
                    // Deeper samples read as 8-bit ones.
                    std::vector<uint8_t> Luma(size_t(Frame->width) * size_t(Frame->height));
                    for (int Y = 0; Y < Frame->height; ++Y)
                        for (int X = 0; X < Frame->width; ++X)
                            Luma[size_t(Y) * size_t(Frame->width) + size_t(X)] =
                                uint8_t(reinterpret_cast<const uint16_t*>(Frame->data[0] +
                                                                          Y * Frame->linesize[0])[X] >>
                                        (Desc->comp[0].depth - 8));
                    Picture.Number = ReadFrameNumber(Luma.data(), Frame->width, Frame->width, Frame->height);
                }
                Picture.Time = Time;
                Picture.Width = Frame->width;
                Picture.Height = Frame->height;
                for (int P = 0; P < 3; ++P) {
                    const int W =
                        (P ? AV_CEIL_RSHIFT(Frame->width, Desc->log2_chroma_w) : Frame->width) * Bytes;
                    const int H = P ? AV_CEIL_RSHIFT(Frame->height, Desc->log2_chroma_h) : Frame->height;
                    for (int Y = 0; Y < H; ++Y)
                        Picture.Planes[P].insert(Picture.Planes[P].end(),
                                                 Frame->data[P] + Y * Frame->linesize[P],
                                                 Frame->data[P] + Y * Frame->linesize[P] + W);
                }
                Result.Pictures.push_back(std::move(Picture));
            } else if (Frame->sample_rate > 0) {
                for (int S = 0; S < Frame->nb_samples; ++S) {
                    const double Level = std::fabs(SampleAt(Frame.get(), S));
                    if (Level >= 0.2 && SinceLoud >= Frame->sample_rate / 200)
                        Sound.push_back({Time + double(S) / Frame->sample_rate, 0});
                    SinceLoud = Level >= 0.2 ? 0 : SinceLoud + 1;
                }
            }
            FF.avutil.av_frame_unref(Frame.get());
        }
    };
    while (FF.avformat.av_read_frame(Raw, Packet.get()) >= 0) {
        const unsigned I = unsigned(Packet->stream_index);
        if (I < Decoders.size() && Decoders[I]) {
            if (FF.avcodec.avcodec_send_packet(Decoders[I].get(), Packet.get()) < 0)
                ++Result.Errors;
            Drain(I);
        }
        FF.avcodec.av_packet_unref(Packet.get());
    }
    for (unsigned I = 0; I < Decoders.size(); ++I)
        if (Decoders[I]) {
            FF.avcodec.avcodec_send_packet(Decoders[I].get(), nullptr);
            Drain(I);
        }
    FF.avutil.av_log_set_callback(FF.avutil.av_log_default_callback);
    Result.Errors += DecoderErrors;
    std::stable_sort(Result.Pictures.begin(), Result.Pictures.end(),
                     [](const TPicture& A, const TPicture& B) { return A.Time < B.Time; });
    const double Origin = Result.Pictures.empty() ? 0 : Result.Pictures.front().Time;
    for (TPicture& Picture : Result.Pictures)
        Picture.Time -= Origin;
    for (const auto& Onset : Sound)
        Result.Onsets.push_back(Onset.first - Origin);
    return Result;
}

// The key frames of an H.264 file that are not IDR pictures (recovery points of open groups).
int RecoveryPointKeyFrames(const QString& Path) {
    AVFormatContext* Raw = nullptr;
    if (FF.avformat.avformat_open_input(&Raw, QFile::encodeName(Path).constData(), nullptr, nullptr) < 0)
        return -1;
    TFormatInputPtr Context(Raw);
    FF.avformat.avformat_find_stream_info(Raw, nullptr);
    const AVCodecParameters* Par = Raw->streams[0]->codecpar;
    const int LengthSize = AvcCLengthSize(Par->extradata, size_t(std::max(Par->extradata_size, 0)));
    int Count = 0;
    TPacketPtr Packet(FF.avcodec.av_packet_alloc());
    while (FF.avformat.av_read_frame(Raw, Packet.get()) >= 0) {
        if (Packet->stream_index == 0 && (Packet->flags & AV_PKT_FLAG_KEY) &&
            !IsH264Idr(Packet->data, size_t(Packet->size), LengthSize))
            ++Count;
        FF.avcodec.av_packet_unref(Packet.get());
    }
    return Count;
}

// The peak signal-to-noise ratio of two pictures' luma planes, in dB (8-bit or 16-bit samples).
double LumaPsnr(const TPicture& A, const TPicture& B, int Depth) {
    const std::vector<uint8_t>& X = A.Planes[0];
    const std::vector<uint8_t>& Y = B.Planes[0];
    if (X.size() != Y.size() || X.empty())
        return 0;
    double Sum = 0;
    size_t Count = 0;
    if (Depth > 8) {
        for (size_t I = 0; I + 1 < X.size(); I += 2, ++Count) {
            const double D = double(X[I] | X[I + 1] << 8) - double(Y[I] | Y[I + 1] << 8);
            Sum += D * D;
        }
    } else {
        for (size_t I = 0; I < X.size(); ++I, ++Count) {
            const double D = double(X[I]) - double(Y[I]);
            Sum += D * D;
        }
    }
    const double Peak = double((1 << Depth) - 1);
    return Sum == 0 ? 100 : 10 * std::log10(Peak * Peak * double(Count) / Sum);
}

// A generated source of the exact-cut table: 320x240 at 25 fps, 4 s, a key frame every 25 pictures (H.264
// and HEVC at frames 0, 25, 50, 75; MPEG-2's encoder puts its own at 27 and 73 inside the marks used here),
// the frame-number stripe and tone bursts.
struct TExactSource {
    const char* FileName;
    const char* VideoCodec;
    int BFrames;
    const char* EncoderParams;
    const char* PixelFormat;
    const char* AudioCodec;
};

QString MakeExactSource(const QString& Folder, const TExactSource& Source) {
    const QString Path = QDir(Folder).filePath(QLatin1String(Source.FileName));
    if (QFileInfo::exists(Path))
        return Path;
    TFixtureSpec Spec;
    Spec.FileName = QLatin1String(Source.FileName);
    Spec.VideoCodec = QLatin1String(Source.VideoCodec);
    Spec.BFrames = Source.BFrames;
    Spec.EncoderParams = QLatin1String(Source.EncoderParams);
    Spec.PixelFormat = QLatin1String(Source.PixelFormat);
    Spec.AudioCodec = QLatin1String(Source.AudioCodec);
    // AVI times its sound by bytes: 48 kHz MP2 frames all have the same size (no padding byte), so the
    // sound's times read back exact.
    if (Spec.FileName.endsWith(QLatin1String(".avi")))
        Spec.SampleRate = 48000;
    Spec.Gop = 25;
    Spec.SceneCutKeyFrames = false;
    Spec.Duration = 4'000'000;
    Spec.FrameNumberStripe = true;
    Spec.ToneBursts = true;
    return MakeFixture(Folder, Spec);
}

// One row: a source and marks that lie off its key frames.
struct TExactCase {
    TExactSource Source;
    const char* Start;
    const char* End;
    int FirstNumber;  // the picture at the start mark
    int LastNumber;   // the last picture before the end mark
    int HeadPictures; // re-encoded at the head (the whole segment when it holds no key frame)
    int TailPictures;
};

class ExactCutTest : public ::testing::Test {
protected:
    static QTemporaryDir* Sources;
    QTemporaryDir Temp;

    static void SetUpTestSuite() { Sources = new QTemporaryDir; }
    static void TearDownTestSuite() {
        delete Sources;
        Sources = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(FFLoader().Load(EngineLibraries)) << FFLoader().LastError().toStdString();
    }

    TToolRun Cut(const QString& Input, const QString& Start, const QString& End, bool Exact,
                 const QString& Folder) const {
        QStringList Arguments{"--input",         Input,  "--start",    Start,   "--end", End,
                              "--output-folder", Folder, "--lossless", "--json"};
        if (Exact)
            Arguments << "--exact";
        QDir().mkpath(Folder);
        return RunTool(Arguments);
    }

    // The faults of Output as an exact cut of Case's source; empty when it is one.
    std::vector<std::string> Faults(const TExactCase& Case, const TDecodedFile& In,
                                    const QString& Output) const;
};

QTemporaryDir* ExactCutTest::Sources = nullptr;

std::vector<std::string> ExactCutTest::Faults(const TExactCase& Case, const TDecodedFile& In,
                                              const QString& Output) const {
    std::vector<std::string> Found;
    auto Fault = [&](const std::string& Text) { Found.push_back(Text); };
    const TDecodedFile Out = DecodeFile(Output);
    if (Out.Errors != 0)
        Fault("decoder errors: " + std::to_string(Out.Errors));
    std::vector<int> Numbers, Expected;
    for (const TPicture& Picture : Out.Pictures)
        Numbers.push_back(Picture.Number);
    for (int N = Case.FirstNumber; N <= Case.LastNumber; ++N)
        Expected.push_back(N);
    if (Numbers != Expected) {
        std::ostringstream Text;
        Text << "pictures " << (Numbers.empty() ? -1 : Numbers.front()) << ".."
             << (Numbers.empty() ? -1 : Numbers.back()) << " (" << Numbers.size() << "), expected "
             << Case.FirstNumber << ".." << Case.LastNumber;
        Fault(Text.str());
    }
    for (size_t I = 1; I < Out.Pictures.size(); ++I)
        if (!(Out.Pictures[I].Time > Out.Pictures[I - 1].Time))
            Fault("time does not rise at picture " + std::to_string(I));
    // Copied pictures are the source's own; re-encoded ones are close to them.
    const int Depth = QString(Case.Source.PixelFormat).contains("10") ? 10 : 8;
    const int CopyFirst = Case.FirstNumber + Case.HeadPictures;
    const int CopyLast = Case.LastNumber - Case.TailPictures;
    for (const TPicture& Picture : Out.Pictures) {
        if (Picture.Number < 0 || Picture.Number >= int(In.Pictures.size()))
            continue;
        const TPicture& Source = In.Pictures[size_t(Picture.Number)];
        const bool Copied = Picture.Number >= CopyFirst && Picture.Number <= CopyLast;
        if (Copied) {
            for (int P = 0; P < 3; ++P)
                if (Picture.Planes[P] != Source.Planes[P]) {
                    Fault("copied picture " + std::to_string(Picture.Number) + " differs from the source");
                    break;
                }
        } else if (const double Psnr = LumaPsnr(Picture, Source, Depth); Psnr < 30) {
            Fault("re-encoded picture " + std::to_string(Picture.Number) + " at " + std::to_string(Psnr) +
                  " dB");
        }
    }
    // The first tone burst after the start mark lies where it lies in the source against the pictures.
    const double FirstTime = Case.FirstNumber / 25.0;
    double Burst = NAN;
    for (double T : In.Onsets)
        if (T > FirstTime + 0.1) {
            Burst = T - FirstTime;
            break;
        }
    double Onset = NAN;
    for (double T : Out.Onsets)
        if (T > Burst - 0.2) {
            Onset = T;
            break;
        }
    // An MP4 output hides the sound before the first picture with an edit list: the sound is in place.
    const double Tolerance = Output.endsWith(".mp4") ? 0.001 : Out.AudioPacket / 2 + 0.001;
    if (!(std::fabs(Onset - Burst) <= Tolerance))
        Fault("sound onset at " + std::to_string(Onset) + " s, expected " + std::to_string(Burst) + " s");
    return Found;
}

// Where picture Number of a generated source is shown. AVI keeps decode times only: a stream with B-frames
// is shown one picture after it is decoded, so its first picture shows one picture period in.
double ShownAt(const TExactSource& Source, int Number) {
    const bool Late = QString(Source.FileName).endsWith(".avi") && Source.BFrames > 0;
    return (Number + (Late ? 1 : 0)) / 25.0;
}

std::string Joined(const std::vector<std::string>& Lines) {
    std::string Text;
    for (const std::string& Line : Lines)
        Text += Line + "\n";
    return Text;
}

// Each row is cut exactly (and passes every check) and at key frames (which fails them): head, copy and
// tail; a segment inside one group of pictures; H.264 with B-frame pyramids and 10-bit pictures, HEVC with
// clean random access key frames (open groups) and with closed groups, in each container; MPEG-2 with open
// groups in a transport stream; H.264 with open groups (recovery-point key frames, the copy crossing one of
// them) in each container, with and without leading pictures; MPEG-4 Part 2 with B-frames and open groups in
// AVI (decode times only: its pictures show one period late, so the marks hold pictures 14 to 83), MP4 and
// Matroska.
TEST_F(ExactCutTest, ExactCutHoldsTheMarkedPicturesAndTheKeyFrameCutDoesNot) {
    const TExactSource Pyramid{"pyramid.mp4", "libx264", 3, "b-pyramid=normal", "", "aac"};
    const TExactSource PyramidMkv{"pyramid.mkv", "libx264", 3, "b-pyramid=normal", "", "aac"};
    const TExactSource PyramidTs{"pyramid.ts", "libx264", 3, "b-pyramid=normal", "", "aac"};
    const TExactSource Deep{"high10.mp4", "libx264", 2, "", "yuv420p10le", "aac"};
    const TExactSource HevcCra{"hevc-cra.mkv", "libx265", 2, "open-gop=1:keyint=25:min-keyint=25", "", "aac"};
    const TExactSource HevcMp4{"hevc.mp4", "libx265", 2, "", "", "aac"};
    const TExactSource Mpeg2Ts{"mpeg2.ts", "mpeg2video", 2, "", "", "mp2"};
    const TExactSource HevcTs{"hevc.ts", "libx265", 2, "open-gop=1:keyint=25:min-keyint=25", "", "aac"};
    // x264's open groups: with three B-frames the key frames at 25, 50 and 75 have three leading pictures
    // (shown before them, decoded after them), with two none.
    const TExactSource OpenMkv{"open-gop.mkv", "libx264", 3, "open-gop=1:b-pyramid=normal:ref=4", "", "aac"};
    const TExactSource OpenMp4{"open-gop.mp4", "libx264", 3, "open-gop=1:b-pyramid=normal:ref=4", "", "aac"};
    const TExactSource OpenTs{"open-gop.ts", "libx264", 3, "open-gop=1:b-pyramid=normal:ref=4", "", "aac"};
    const TExactSource OpenFlat{"open-gop-two-b.mp4", "libx264", 2, "open-gop=1", "", "aac"};
    const TExactSource Mpeg4Avi{"mpeg4-asp.avi", "mpeg4", 2, "", "", "mp2"};
    const TExactSource Mpeg4Mp4{"mpeg4-asp.mp4", "mpeg4", 2, "", "", "aac"};
    const TExactSource Mpeg4Mkv{"mpeg4-asp.mkv", "mpeg4", 2, "", "", "mp2"};
    const TExactCase Cases[] = {
        {Pyramid, "0.60", "3.40", 15, 84, 10, 10},   {PyramidMkv, "0.60", "3.40", 15, 84, 10, 10},
        {PyramidTs, "0.60", "3.40", 15, 84, 10, 10}, {Pyramid, "1.20", "1.60", 30, 39, 10, 0},
        {Deep, "0.60", "3.40", 15, 84, 10, 10},      {HevcCra, "0.60", "3.40", 15, 84, 10, 10},
        {HevcMp4, "0.60", "3.40", 15, 84, 10, 10},   {HevcTs, "0.60", "3.40", 15, 84, 10, 10},
        {Mpeg2Ts, "0.60", "3.40", 15, 84, 12, 12},   {OpenMkv, "0.60", "3.40", 15, 84, 10, 13},
        {OpenMp4, "0.60", "3.40", 15, 84, 10, 13},   {OpenTs, "0.60", "3.40", 15, 84, 10, 13},
        {OpenFlat, "0.60", "3.40", 15, 84, 10, 10},  {Mpeg4Avi, "0.60", "3.40", 14, 83, 13, 11},
        {Mpeg4Mp4, "0.60", "3.40", 15, 84, 12, 12},  {Mpeg4Mkv, "0.60", "3.40", 15, 84, 12, 12},
    };
    for (const TExactCase& Case : Cases) {
        const QString Source = MakeExactSource(Sources->path(), Case.Source);
        SCOPED_TRACE(
            QStringLiteral("%1 %2-%3").arg(QFileInfo(Source).fileName(), Case.Start, Case.End).toStdString());
        const TDecodedFile In = DecodeFile(Source);
        ASSERT_EQ(In.Errors, 0);
        ASSERT_EQ(In.Pictures.size(), 100u);
        if (QLatin1String(Case.Source.EncoderParams).contains(QLatin1String("open-gop")) &&
            QLatin1String(Case.Source.VideoCodec) == QLatin1String("libx264")) {
            ASSERT_EQ(RecoveryPointKeyFrames(Source), 3); // 25, 50 and 75: the copy starts at one
        }

        const QString ExactFolder = Temp.filePath(QStringLiteral("exact-%1-%2").arg(Case.Start, Case.End));
        const TToolRun Exact = Cut(Source, Case.Start, Case.End, true, ExactFolder);
        ASSERT_EQ(Exact.ExitCode, 0) << Exact.Err.toStdString();
        const QJsonObject Terminate = TerminateLine(Exact);
        const QString Output = Terminate.value("output").toString();
        EXPECT_EQ(Joined(Faults(Case, In, Output)), "");
        EXPECT_EQ(Terminate.value("head_reencoded").toInt(-1), Case.HeadPictures);
        EXPECT_EQ(Terminate.value("tail_reencoded").toInt(-1), Case.TailPictures);
        EXPECT_NEAR(Terminate.value("first_picture").toDouble(-1), ShownAt(Case.Source, Case.FirstNumber),
                    0.002);
        EXPECT_NEAR(Terminate.value("last_picture").toDouble(-1), ShownAt(Case.Source, Case.LastNumber),
                    0.002);
        EXPECT_LE(std::fabs(Terminate.value("audio_offset").toDouble(1)),
                  Output.endsWith(".mp4") ? 0 : In.AudioPacket / 2 + 0.001);

        const QString KeyFolder = Temp.filePath(QStringLiteral("key-%1-%2").arg(Case.Start, Case.End));
        const TToolRun Key = Cut(Source, Case.Start, Case.End, false, KeyFolder);
        if (Key.ExitCode == 0) {
            EXPECT_NE(Joined(Faults(Case, In, TerminateLine(Key).value("output").toString())), "");
        }
    }
}

// Marks on key frames need no re-encoding: the output decodes to the source's pictures, bit for bit. A copy
// that starts at the key frame of an open group (a recovery point) starts with an IDR all the same; the
// later recovery point at 2 s stays one.
TEST_F(ExactCutTest, MarksOnKeyFramesCopyEverything) {
    const TExactSource Kinds[] = {
        {"pyramid.mp4", "libx264", 3, "b-pyramid=normal", "", "aac"},
        {"open-gop-two-b.mp4", "libx264", 2, "open-gop=1", "", "aac"},
    };
    for (const TExactSource& Kind : Kinds) {
        SCOPED_TRACE(Kind.FileName);
        const QString Source = MakeExactSource(Sources->path(), Kind);
        const TDecodedFile In = DecodeFile(Source);
        const TToolRun Run = Cut(Source, "1.00", "3.00", true, Temp.filePath(QLatin1String(Kind.FileName)));
        ASSERT_EQ(Run.ExitCode, 0) << Run.Err.toStdString();
        const QJsonObject Terminate = TerminateLine(Run);
        EXPECT_EQ(Terminate.value("head_reencoded").toInt(-1), 0);
        EXPECT_EQ(Terminate.value("tail_reencoded").toInt(-1), 0);
        const TExactCase Case{Kind, "1.00", "3.00", 25, 74, 0, 0};
        const QString Output = Terminate.value("output").toString();
        EXPECT_EQ(Joined(Faults(Case, In, Output)), "");
        EXPECT_EQ(RecoveryPointKeyFrames(Output), RecoveryPointKeyFrames(Source) > 0 ? 1 : 0);
        EXPECT_TRUE(Run.Out.size() >= 1);
    }
}

// A stream the cut cannot join is refused in one sentence that offers the other two ways, and no file is
// left: interlaced pictures, a codec it has no joint for (VP9) and MPEG program streams.
TEST_F(ExactCutTest, StreamThatCannotBeJoinedIsRefusedWithoutAFile) {
    const TExactSource Refused[] = {
        {"interlaced.mkv", "libx264", 0, "interlaced=1", "", "aac"},
        {"vp9.mkv", "libvpx-vp9", 0, "", "", "aac"},
        {"mpeg2.mpg", "mpeg2video", 2, "", "", "mp2"},
    };
    for (const TExactSource& Source : Refused) {
        const QString Path = MakeExactSource(Sources->path(), Source);
        SCOPED_TRACE(Source.FileName);
        const QString Folder = Temp.filePath(QLatin1String(Source.FileName));
        const TToolRun Run = Cut(Path, "0.60", "3.40", true, Folder);
        EXPECT_EQ(Run.ExitCode, 1);
        const QJsonObject Terminate = TerminateLine(Run);
        EXPECT_TRUE(Terminate.value("message").toString().contains(
            "cut at key frames or re-encode the whole segment instead"))
            << Run.Err.toStdString();
        EXPECT_TRUE(QDir(Folder).entryList(QDir::Files).isEmpty());
    }
}

} // namespace

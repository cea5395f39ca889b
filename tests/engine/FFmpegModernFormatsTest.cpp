// The constant-quality video formats and the sound-only formats, run end to end through the job assembly
// and the engine on small generated sources, each written file read back with the media libraries.
#include "CatalogueSplitJob.h"
#include "DecodedPictures.h"
#include "EngineTestSupport.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <cmath>

namespace {

// Size and rate of every generated source; ModernJob copies them into the job's source description
// so that the job matches the file it cuts.
constexpr int SourceWidth = 320;
constexpr int SourceHeight = 240;
constexpr int SourceFps = 25;
// Index into the decoded source pictures. 0.40 s × 25 pictures per second gives 10, so
// Pictures[10] is the picture the cut's first picture must resemble.
constexpr int StartPicture = 10; // the start mark "0.40" at 25 fps

// A lossless 2-second source of the given pixel format (FFV1 and PCM in Matroska), made once per process.
QString Source(const char* PixelFormat) {
    // Both are static, so they live until the process ends. Each pixel format's file is made by
    // MakeFixture on its first request, and every later call returns the same path.
    static QTemporaryDir Folder;
    static QMap<QString, QString> Made;
    const QString Key = QString::fromLatin1(PixelFormat);
    if (!Made.contains(Key)) {
        TFixtureSpec Spec;
        Spec.FormatName = "matroska";
        Spec.FileName = Key + ".mkv";
        Spec.VideoCodec = "ffv1";
        Spec.PixelFormat = Key;
        Spec.Width = SourceWidth;
        Spec.Height = SourceHeight;
        Spec.FrameRate = AVRational{SourceFps, 1};
        // Two seconds in microseconds, which is 50 pictures at 25 fps. The 0.40 to 1.40 cut takes
        // about 25 of them.
        Spec.Duration = 2'000'000;
        Spec.AudioCodec = "pcm_s16le";
        Spec.SampleRate = 48000;
        Made[Key] = MakeFixture(Folder.path(), Spec);
    }
    return Made[Key];
}

// The job the window makes for Format on Input, cut from 0.40 to End, into Folder.
TSplitJob ModernJob(const QString& Format, const QString& Input, const QString& Folder, const char* End) {
    // Starts from the catalogue row's job for Format, then overwrites the input and the source
    // description. The job then describes the generated 320x240, 25 fps, 2-second file instead of
    // the input CatalogueSplitJob chose.
    TSplitJob Job = CatalogueSplitJob(*FindQualityRow(Format), Folder, QString::fromLatin1(End));
    Job.InputFileName = Input;
    Job.StartText = "0.40";
    Job.SourceSize = QStringLiteral("%1x%2").arg(SourceWidth).arg(SourceHeight);
    // 320 / 240, the source's own shape.
    Job.SourceAspect = "1.3333";
    Job.SourceFrameRate = QString::number(SourceFps);
    Job.SourceDurationSeconds = "2";
    return Job;
}

// Runs the job through the engine; the output's path, empty on failure.
QString RunJob(const TSplitJob& Job, int* EncoderThreads = nullptr) {
    // The row is looked up again by the job's format name and dereferenced, so OutputFormatName
    // must name a catalogue row.
    const Quality& Row = *FindQualityRow(Job.OutputFormatName);
    TCatalogueOutput Output = OpenCatalogueOutput(Row, Job);
    // No task means the output could not be opened. The empty path makes the caller's
    // ASSERT_FALSE(Path.isEmpty()) fail.
    if (!Output.Task)
        return QString();
    // Read after the output is opened and before transcoding. The encoder context of the first
    // output file's first stream holds the thread count the engine set.
    if (EncoderThreads)
        *EncoderThreads = Output.Task->OutputFiles()[0]->Streams[0].EncoderContext->thread_count;
    // An empty string means success; any message is reported here, and the caller only sees an
    // empty path.
    const QString Failure = TranscodeAndClose(*Output.Task);
    EXPECT_TRUE(Failure.isEmpty()) << Failure.toStdString();
    return Failure.isEmpty() ? Output.Path : QString();
}

// The top-level boxes of an MP4 file in order.
QStringList TopLevelBoxes(const QString& Path) {
    QFile File(Path);
    QStringList Boxes;
    if (!File.open(QIODevice::ReadOnly))
        return Boxes;
    const QByteArray Data = File.readAll();
    qint64 At = 0;
    // Each box starts with a 32-bit big-endian size and a four-character type. For example, bytes
    // 00 00 00 20 followed by "ftyp" make a 32-byte box, so the next box is read at offset 32.
    while (At + 8 <= Data.size()) {
        quint64 Size = quint32(uchar(Data[At]) << 24 | uchar(Data[At + 1]) << 16 | uchar(Data[At + 2]) << 8 |
                               uchar(Data[At + 3]));
        Boxes << QString::fromLatin1(Data.mid(At + 4, 4));
        // A size of 1 means the real size is the 8 bytes after the type, read big-endian. If those
        // bytes are cut off, Size stays 1 and the check below ends the walk.
        if (Size == 1 && At + 16 <= Data.size()) {
            Size = 0;
            for (int I = 0; I < 8; ++I)
                Size = Size << 8 | uchar(Data[At + 8 + I]);
        }
        // A size of 0 (the box runs to the end of the file), or any size under the 8-byte header,
        // stops the walk. Without this check At would not advance and the loop would never end.
        if (Size < 8)
            break;
        // A size past the end leaves At beyond the data, which ends the loop at its next test.
        At += qint64(Size);
    }
    return Boxes;
}

// Luma PSNR of two pictures of the same size, each sample taken relative to its own depth's white.
double LumaPsnr(const AVFrame* A, const AVFrame* B) {
    // Bit depth of the luma component from the pixel format descriptor: 8 for yuv420p, 10 for
    // yuv420p10le.
    auto Depth = [](const AVFrame* F) {
        return FF.avutil.av_pix_fmt_desc_get(AVPixelFormat(F->format))->comp[0].depth;
    };
    // Scales each sample to 0..255 so an 8-bit picture can be compared with a 10-bit one; a 10-bit
    // 1023 becomes 255 and 512 about 127.6. Samples deeper than 8 bits are read as 16-bit words.
    auto Sample = [](const AVFrame* F, int Bits, int X, int Y) {
        const uint8_t* Line = F->data[0] + ptrdiff_t(Y) * F->linesize[0];
        const double Value = Bits > 8 ? double(reinterpret_cast<const uint16_t*>(Line)[X]) : double(Line[X]);
        return Value * 255.0 / double((1 << Bits) - 1);
    };
    const int DepthA = Depth(A), DepthB = Depth(B);
    double Sum = 0;
    // Only A's width and height are walked, so B must be at least as large as A.
    for (int Y = 0; Y < A->height; ++Y)
        for (int X = 0; X < A->width; ++X) {
            const double D = Sample(A, DepthA, X, Y) - Sample(B, DepthB, X, Y);
            Sum += D * D;
        }
    const double Mse = Sum / (double(A->width) * A->height);
    // Identical pictures give a mean squared error of 0, which is reported as 99 dB instead of
    // dividing by zero. Otherwise PSNR = 10·log10(255²/MSE); an MSE of 65.025 gives 1000 and so 30
    // dB.
    return Mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / Mse);
}

// What a written file holds, read back.
struct TWritten {
    // Set only once the file opens; when it does not, every other field keeps its default.
    bool Opened = false;
    AVCodecID Video = AV_CODEC_ID_NONE, Audio = AV_CODEC_ID_NONE;
    int Profile = FF_PROFILE_UNKNOWN;
    int Depth = 0;
    int Width = 0, Height = 0;
    uint32_t VideoTag = 0;
    double Duration = 0;   // seconds, the file's
    double AudioStart = 0; // seconds, the first audio packet's time
    double VideoStart = 0; // seconds, the first picture's time
};

// Opens the file with the demuxer, probes its streams and copies what the tests check into a
// TWritten. A file that cannot be opened gives Opened false.
TWritten ReadWritten(const QString& Path) {
    TWritten W;
    AVFormatContext* Raw = nullptr;
    if (FF.avformat.avformat_open_input(&Raw, QFile::encodeName(Path).constData(), nullptr, nullptr) < 0)
        return W;
    // Owns the context from here on, so the input is closed on the return below.
    TFormatInputPtr Context(Raw);
    FF.avformat.avformat_find_stream_info(Raw, nullptr);
    W.Opened = true;
    // The container's duration is in AV_TIME_BASE units (microseconds), hence the division by 1e6.
    // An unknown duration reads as 0.
    W.Duration = Raw->duration == AV_NOPTS_VALUE ? 0 : double(Raw->duration) / 1e6;
    for (unsigned I = 0; I < Raw->nb_streams; ++I) {
        const AVStream* St = Raw->streams[I];
        const AVCodecParameters* Par = St->codecpar;
        // A stream's start time is in its own time base; 1024 in 1/48000 gives about 0.0213 s. An
        // unknown start reads as 0.
        const double Start =
            St->start_time == AV_NOPTS_VALUE ? 0 : double(St->start_time) * av_q2d(St->time_base);
        // Later streams of the same type overwrite earlier ones, so with two video streams the
        // fields describe the last one.
        if (Par->codec_type == AVMEDIA_TYPE_VIDEO) {
            W.Video = Par->codec_id;
            W.Profile = Par->profile;
            W.Width = Par->width;
            W.Height = Par->height;
            W.VideoTag = Par->codec_tag;
            W.VideoStart = Start;
            // Depth stays 0 when the stored format has no descriptor.
            if (const AVPixFmtDescriptor* Desc = FF.avutil.av_pix_fmt_desc_get(AVPixelFormat(Par->format)))
                W.Depth = Desc->comp[0].depth;
        } else if (Par->codec_type == AVMEDIA_TYPE_AUDIO) {
            W.Audio = Par->codec_id;
            W.AudioStart = Start;
        }
    }
    return W;
}

// One video row of the catalogue and what its output must hold. KeepsTenBits false means a 10-bit
// source is expected to be written at 8 bits.
struct TVideoCase {
    const char* Format;
    AVCodecID Video;
    AVCodecID Audio;
    int Profile8, Profile10; // the stream's profile from an 8-bit and from a 10-bit source
    bool KeepsTenBits;
};

// clang-format off
const TVideoCase VideoCases[] = {
    {"MP4 - H.264 Video (*.mp4)",      AV_CODEC_ID_H264, AV_CODEC_ID_AAC,  FF_PROFILE_H264_HIGH, FF_PROFILE_H264_HIGH, false},
    {"MP4 - H.265 HEVC Video (*.mp4)", AV_CODEC_ID_HEVC, AV_CODEC_ID_AAC,  FF_PROFILE_HEVC_MAIN, FF_PROFILE_HEVC_MAIN_10, true},
    {"MKV - H.265 HEVC Video (*.mkv)", AV_CODEC_ID_HEVC, AV_CODEC_ID_OPUS, FF_PROFILE_HEVC_MAIN, FF_PROFILE_HEVC_MAIN_10, true},
    {"MP4 - AV1 Video (*.mp4)",        AV_CODEC_ID_AV1,  AV_CODEC_ID_AAC,  FF_PROFILE_AV1_MAIN,  FF_PROFILE_AV1_MAIN, true},
    {"WebM - VP9 Video (*.webm)",      AV_CODEC_ID_VP9,  AV_CODEC_ID_OPUS, FF_PROFILE_VP9_0,     FF_PROFILE_VP9_2, true},
    {"MKV - AV1 Video (*.mkv)",        AV_CODEC_ID_AV1,  AV_CODEC_ID_OPUS, FF_PROFILE_AV1_MAIN,  FF_PROFILE_AV1_MAIN, true},
};
// clang-format on

class ModernFormats : public EngineTest {};

} // namespace

// Each video format is cut from an 8-bit and from a 10-bit source. Each output is checked for
// codec, profile, depth, size, the HEVC tag in MP4, index placement, length and its first picture.
TEST_F(ModernFormats, VideoFormatsWriteTheirCodecDepthTagIndexAndLength) {
    // Decoded once as the reference. Sources[0] is the 8-bit source and Sources[1] the 10-bit one,
    // matching the bool TenBit used as the index below.
    const TPictures Sources[2] = {DecodePictures(Source("yuv420p")), DecodePictures(Source("yuv420p10le"))};
    for (const TPictures& Pictures : Sources)
        ASSERT_GT(Pictures.Pictures.size(), size_t(StartPicture)) << Pictures.Problem;
    for (const TVideoCase& Case : VideoCases) {
        for (const bool TenBit : {false, true}) {
            SCOPED_TRACE(std::string(Case.Format) + (TenBit ? " from 10 bits" : " from 8 bits"));
            QTemporaryDir Temp;
            const QString Input = Source(TenBit ? "yuv420p10le" : "yuv420p");
            // Cut from 0.40 to 1.40: one second, so about 25 pictures.
            const QString Path = RunJob(ModernJob(Case.Format, Input, Temp.path(), "1.40"));
            ASSERT_FALSE(Path.isEmpty());
            const TWritten W = ReadWritten(Path);
            ASSERT_TRUE(W.Opened);
            EXPECT_EQ(W.Video, Case.Video);
            EXPECT_EQ(W.Audio, Case.Audio);
            EXPECT_EQ(W.Profile, TenBit ? Case.Profile10 : Case.Profile8);
            // Ten bits are expected only when the source has them and the format keeps them; every
            // other case expects 8.
            EXPECT_EQ(W.Depth, TenBit && Case.KeepsTenBits ? 10 : 8);
            EXPECT_EQ(W.Width, SourceWidth);
            EXPECT_EQ(W.Height, SourceHeight);
            const bool Mp4 = Path.endsWith(".mp4");
            // The tag must be hvc1 exactly when HEVC goes into MP4. HEVC in Matroska and every
            // other codec must carry some other tag.
            EXPECT_EQ(W.VideoTag == MKTAG('h', 'v', 'c', '1'), Mp4 && Case.Video == AV_CODEC_ID_HEVC);
            if (Mp4) {
                // Faststart: the index comes before the media data.
                const QStringList Boxes = TopLevelBoxes(Path);
                ASSERT_TRUE(Boxes.contains("moov") && Boxes.contains("mdat"))
                    << Boxes.join(' ').toStdString();
                EXPECT_LT(Boxes.indexOf("moov"), Boxes.indexOf("mdat")) << Boxes.join(' ').toStdString();
            }
            const TPictures Written = DecodePictures(Path);
            ASSERT_FALSE(Written.Pictures.empty()) << Written.Problem;
            // One second at 25 fps, with one picture of slack either way.
            EXPECT_NEAR(int(Written.Pictures.size()), SourceFps, 1);
            // Tolerance of one picture's length (0.04 s) plus a millisecond.
            EXPECT_NEAR(W.Duration, 1.0, 1.0 / SourceFps + 1e-3);
            // The first picture is the source's picture at the start mark.
            const AVFrame* First = Written.Pictures.front().get();
            const AVFrame* Mark = Sources[TenBit].Pictures[StartPicture].get();
            // Above 30 dB, meaning a mean squared error under 65.025 on the 0..255 scale.
            EXPECT_GT(LumaPsnr(First, Mark), 30.0);
            // The first picture must also be closer to picture 10 than to picture 13, so a cut
            // that started at 13 would fail even with a good PSNR against 10.
            EXPECT_LT(LumaPsnr(First, Sources[TenBit].Pictures[StartPicture + 3].get()),
                      LumaPsnr(First, Mark));
        }
    }
}

// Each sound-only row must write no video stream, the row's audio codec and a length within 0.05 s
// of the one-second cut.
TEST_F(ModernFormats, SoundOnlyFormatsWriteTheirCodecAndLength) {
    const struct {
        const char* Format;
        AVCodecID Audio;
    } Cases[] = {
        {"MP3 Audio (*.mp3)", AV_CODEC_ID_MP3},       {"M4A - AAC Audio (*.m4a)", AV_CODEC_ID_AAC},
        {"Opus Audio (*.opus)", AV_CODEC_ID_OPUS},    {"FLAC Audio (*.flac)", AV_CODEC_ID_FLAC},
        {"WAV Audio (*.wav)", AV_CODEC_ID_PCM_S16LE},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Format);
        QTemporaryDir Temp;
        const QString Path = RunJob(ModernJob(Case.Format, Source("yuv420p"), Temp.path(), "1.40"));
        ASSERT_FALSE(Path.isEmpty());
        const TWritten W = ReadWritten(Path);
        ASSERT_TRUE(W.Opened);
        EXPECT_EQ(W.Video, AV_CODEC_ID_NONE);
        EXPECT_EQ(W.Audio, Case.Audio);
        EXPECT_NEAR(W.Duration, 1.0, 0.05);
        // M4A uses the MP4 box layout, so it gets the same index-before-data check as the MP4
        // video rows.
        if (Path.endsWith(".m4a")) {
            const QStringList Boxes = TopLevelBoxes(Path);
            EXPECT_LT(Boxes.indexOf("moov"), Boxes.indexOf("mdat")) << Boxes.join(' ').toStdString();
        }
    }
}

// Encodes the same cut twice and compares SHA-256 digests of the whole files. Any difference
// between runs on the two encoder threads shows up as unequal digests.
TEST_F(ModernFormats, TwoRunsWithTheSameSettingsGiveTheSameBytesOnTwoThreads) {
    QByteArray Digests[2];
    for (QByteArray& Digest : Digests) {
        QTemporaryDir Temp;
        int Threads = 0;
        // The 640x480 MPEG-4 fixture, 1.00 to 2.00.
        const QString Path = RunJob(
            CatalogueSplitJob(*FindQualityRow("MP4 - H.264 Video (*.mp4)"), Temp.path(), "2.00"), &Threads);
        ASSERT_FALSE(Path.isEmpty());
        EXPECT_EQ(Threads, 2); // the encoder works on both cores
        QFile File(Path);
        ASSERT_TRUE(File.open(QIODevice::ReadOnly));
        Digest = QCryptographicHash::hash(File.readAll(), QCryptographicHash::Sha256);
    }
    EXPECT_EQ(Digests[0], Digests[1]);
}

// An encoder's priming samples (MP3: 1105) in a container that cannot say to skip them: the sound starts
// with the first picture at 0, and the cut lasts its length instead of the length plus the priming.
TEST_F(ModernFormats, PrimingSamplesDoNotLengthenACutWhereTheContainerCannotSkipThem) {
    // Both rows write MP3 sound, as the check below requires.
    for (const char* Format : {"FLV - Flash Flv Video (*.flv)", "AVI - XVID Video (*.avi)"}) {
        SCOPED_TRACE(Format);
        QTemporaryDir Temp;
        const Quality& Row = *FindQualityRow(QString::fromLatin1(Format));
        // The end mark 4.00, with the catalogue job's own start, gives the 3-second length checked
        // below.
        const QString Path = RunJob(CatalogueSplitJob(Row, Temp.path(), "4.00"));
        ASSERT_FALSE(Path.isEmpty());
        const TWritten W = ReadWritten(Path);
        ASSERT_TRUE(W.Opened);
        EXPECT_EQ(W.Audio, AV_CODEC_ID_MP3);
        const TPictures Pictures = DecodePictures(Path);
        ASSERT_FALSE(Pictures.Pictures.empty()) << Pictures.Problem;
        // Tolerance of one picture: the picture count over 3 seconds is the rate, and its inverse
        // is one picture's length. For example, 75 pictures give 1/25 = 0.04 s. The max with 1
        // avoids dividing by zero when there are fewer than 3 pictures.
        const double Frame = 1.0 / std::max<size_t>(Pictures.Pictures.size() / 3, 1);
        EXPECT_NEAR(W.Duration, 3.0, Frame) << "pictures " << Pictures.Pictures.size();
        // Both streams must start at 0 within a millisecond; priming samples left in would shift
        // the sound against the pictures.
        EXPECT_NEAR(W.AudioStart, 0.0, 0.001);
        EXPECT_NEAR(W.VideoStart, 0.0, 0.001);
    }
}

// An HDR10 source keeps its colour description and its HDR10 description in HEVC and AV1: in the container
// (read back as stream side data) and in the bitstream (read back from the decoded pictures).
TEST_F(ModernFormats, HdrSourcesKeepTheirMasteringDisplayAndLightLevel) {
    QTemporaryDir Temp;
    TFixtureSpec Spec;
    Spec.FileName = "hdr.mkv";
    Spec.VideoCodec = "libx265";
    Spec.PixelFormat = "yuv420p10le";
    Spec.Duration = 2'000'000;
    Spec.AudioCodec = "aac";
    // The checks below compare each output with Hdr10Mastering and Hdr10LightLevel, the values
    // this source is expected to carry.
    Spec.Hdr10 = true;
    const QString Input = MakeFixture(Temp.path(), Spec);
    const AVMasteringDisplayMetadata Display = Hdr10Mastering();
    const AVContentLightMetadata Light = Hdr10LightLevel();
    // Compares the six primaries coordinates within 0.0001, and the luminance range with 1000 and
    // 0.005 within 0.5 and 0.001. A null pointer counts as different.
    auto SameDisplay = [&](const AVMasteringDisplayMetadata* M) {
        if (!M)
            return false;
        for (int I = 0; I < 3; ++I)
            for (int J = 0; J < 2; ++J)
                if (std::fabs(av_q2d(M->display_primaries[I][J]) - av_q2d(Display.display_primaries[I][J])) >
                    0.0001)
                    return false;
        return std::fabs(av_q2d(M->max_luminance) - 1000) < 0.5 &&
               std::fabs(av_q2d(M->min_luminance) - 0.005) < 0.001;
    };
    for (const char* Format :
         {"MKV - H.265 HEVC Video (*.mkv)", "MP4 - H.265 HEVC Video (*.mp4)", "MKV - AV1 Video (*.mkv)"}) {
        SCOPED_TRACE(Format);
        const QString Path = RunJob(ModernJob(Format, Input, Temp.path(), "1.40"));
        ASSERT_FALSE(Path.isEmpty());
        AVFormatContext* Raw = nullptr;
        ASSERT_GE(
            FF.avformat.avformat_open_input(&Raw, QFile::encodeName(Path).constData(), nullptr, nullptr), 0);
        TFormatInputPtr Context(Raw);
        FF.avformat.avformat_find_stream_info(Raw, nullptr);
        // Index of the video stream; negative when the file has none.
        const int Video = FF.avformat.av_find_best_stream(Raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        ASSERT_GE(Video, 0);
        const AVStream* St = Raw->streams[Video];
        // BT.2020 primaries, the SMPTE ST 2084 transfer and the BT.2020 non-constant-luminance
        // matrix make up the HDR10 colour description.
        EXPECT_EQ(St->codecpar->color_primaries, AVCOL_PRI_BT2020);
        EXPECT_EQ(St->codecpar->color_trc, AVCOL_TRC_SMPTE2084);
        EXPECT_EQ(St->codecpar->color_space, AVCOL_SPC_BT2020_NCL);
        // Container level: the mastering display is stream side data. A missing entry passes null
        // to SameDisplay, which then fails.
        EXPECT_TRUE(SameDisplay(reinterpret_cast<const AVMasteringDisplayMetadata*>(
            FF.avformat.av_stream_get_side_data(St, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, nullptr))));
        const auto* StreamLight = reinterpret_cast<const AVContentLightMetadata*>(
            FF.avformat.av_stream_get_side_data(St, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, nullptr));
        ASSERT_NE(StreamLight, nullptr);
        EXPECT_EQ(StreamLight->MaxCLL, Light.MaxCLL);
        EXPECT_EQ(StreamLight->MaxFALL, Light.MaxFALL);
        // In the bitstream: the decoder hands the description out with the first picture.
        const TPictures Written = DecodePictures(Path);
        ASSERT_FALSE(Written.Pictures.empty()) << Written.Problem;
        const AVFrameSideData* FrameDisplay = FF.avutil.av_frame_get_side_data(
            Written.Pictures.front().get(), AV_FRAME_DATA_MASTERING_DISPLAY_METADATA);
        ASSERT_NE(FrameDisplay, nullptr);
        EXPECT_TRUE(SameDisplay(reinterpret_cast<const AVMasteringDisplayMetadata*>(FrameDisplay->data)));
        const AVFrameSideData* FrameLight = FF.avutil.av_frame_get_side_data(
            Written.Pictures.front().get(), AV_FRAME_DATA_CONTENT_LIGHT_LEVEL);
        ASSERT_NE(FrameLight, nullptr);
        // In the bitstream only MaxCLL of the light level is compared.
        EXPECT_EQ(reinterpret_cast<const AVContentLightMetadata*>(FrameLight->data)->MaxCLL, Light.MaxCLL);
    }
}

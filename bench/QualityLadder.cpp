// The quality steps of the constant-quality formats measured: each step of each encoder cuts a generated
// 1080p clip as the window's job makes it, and the output's size, luma PSNR and SSIM against the source and
// the encoding speed are printed as a Markdown table: cvs_quality_ladder <work-folder> [seconds].
#include "engine/FFmpegTranscode.h"
#include "media/FFmpegLoader.h"
#include "media/FFmpegOwners.h"
#include "media/MyUtils.h"
#include "profiles/FFGoConvertPAS.h"
#include "profiles/FillOutputFormatPAS.h"
#include "profiles/FillVideoAudioComboPAS.h"
#include "profiles/MagicTablePAS.h"
#include "profiles/SplitJob.h"
#include "profiles/isAudioPas.h"
#include "tests/fixtures/MediaFixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace {

// Makes a lossless FFV1 1080p Matroska clip of the requested length and decodes its luma once as
// the reference. It then cuts that clip at five quality steps of four formats, through the same
// job-building path the window uses. Each output is decoded back to 8-bit luma planes and compared
// with the source picture by picture using PSNR and 8x8-block SSIM. One Markdown row per step is
// printed. Width and Height size every luma buffer, so outputs of another size are compared only
// over their top-left 1920x1080 region.
constexpr int Width = 1920;
constexpr int Height = 1080;
constexpr int Fps = 25;

// The luma planes of every picture of a file's first video stream, 8-bit.
std::vector<std::vector<uint8_t>> DecodeLuma(const QString& Path) {
    std::vector<std::vector<uint8_t>> Pictures;
    AVFormatContext* Raw = nullptr;
    if (FF.avformat.avformat_open_input(&Raw, QFile::encodeName(Path).constData(), nullptr, nullptr) < 0)
        throw std::runtime_error("cannot open " + Path.toStdString());
    TFormatInputPtr Context(Raw);
    FF.avformat.avformat_find_stream_info(Raw, nullptr);
    // A negative result means the file has no video stream; the index then filters which packets
    // reach the decoder.
    const int Index = FF.avformat.av_find_best_stream(Raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (Index < 0)
        throw std::runtime_error("no video in " + Path.toStdString());
    const AVCodecParameters* Par = Raw->streams[Index]->codecpar;
    const AVCodec* Codec = FF.avcodec.avcodec_find_decoder(Par->codec_id);
    TCodecContextPtr Decoder(FF.avcodec.avcodec_alloc_context3(Codec));
    FF.avcodec.avcodec_parameters_to_context(Decoder.get(), Par);
    // A stream with no decoder (null Codec) and a failed open both end here with an exception.
    if (!Codec || OpenCodecLocked(Decoder.get(), Codec, nullptr) < 0)
        throw std::runtime_error("cannot decode " + Path.toStdString());
    TPacketPtr Packet(FF.avcodec.av_packet_alloc());
    TFramePtr Frame(FF.avutil.av_frame_alloc());
    // Pulls every picture the decoder has ready; avcodec_receive_frame turns negative (EAGAIN or
    // end of stream) once none is left, which ends the loop.
    auto Drain = [&] {
        while (FF.avcodec.avcodec_receive_frame(Decoder.get(), Frame.get()) >= 0) {
            // Every plane is a zero-filled 1920x1080 buffer. A smaller picture leaves zeros at the
            // right and bottom, and a larger one is cropped, so all planes match the source's size
            // as Psnr and Ssim need. Rows are stepped by linesize because decoded lines may be
            // padded.
            std::vector<uint8_t> Luma(size_t(Width) * Height);
            for (int Y = 0; Y < Height && Y < Frame->height; ++Y)
                std::copy(Frame->data[0] + ptrdiff_t(Y) * Frame->linesize[0],
                          Frame->data[0] + ptrdiff_t(Y) * Frame->linesize[0] + std::min(Width, Frame->width),
                          Luma.begin() + ptrdiff_t(Y) * Width);
            Pictures.push_back(std::move(Luma));
            // The frame must be unreferenced before the next receive reuses it.
            FF.avutil.av_frame_unref(Frame.get());
        }
    };
    while (FF.avformat.av_read_frame(Raw, Packet.get()) >= 0) {
        // Packets of other streams, such as the audio, are only unreferenced.
        if (Packet->stream_index == Index) {
            FF.avcodec.avcodec_send_packet(Decoder.get(), Packet.get());
            Drain();
        }
        FF.avcodec.av_packet_unref(Packet.get());
    }
    // A null packet puts the decoder into draining, and the following Drain collects the pictures
    // it still held back.
    FF.avcodec.avcodec_send_packet(Decoder.get(), nullptr);
    Drain();
    return Pictures;
}

// Takes the mean squared error over the whole plane and returns the capped value 99 dB for
// identical planes instead of infinity. For example, Mse 1 gives 10 * log10(65025) ≈ 48.13 dB.
double Psnr(const std::vector<uint8_t>& A, const std::vector<uint8_t>& B) {
    double Sum = 0;
    for (size_t I = 0; I < A.size(); ++I) {
        const double D = double(A[I]) - double(B[I]);
        Sum += D * D;
    }
    const double Mse = Sum / double(A.size());
    return Mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / Mse);
}

// Mean SSIM over 8x8 blocks of the luma plane.
double Ssim(const std::vector<uint8_t>& A, const std::vector<uint8_t>& B) {
    const double C1 = 6.5025, C2 = 58.5225; // (0.01 * 255)^2, (0.03 * 255)^2
    double Sum = 0;
    int Blocks = 0;
    // Only whole, non-overlapping blocks are used; at 1920x1080 that is 240 x 135 = 32400 blocks
    // with no remainder, so Blocks is never zero.
    for (int Y = 0; Y + 8 <= Height; Y += 8)
        for (int X = 0; X + 8 <= Width; X += 8) {
            double Sa = 0, Sb = 0, Saa = 0, Sbb = 0, Sab = 0;
            for (int J = 0; J < 8; ++J)
                for (int I = 0; I < 8; ++I) {
                    const double Va = A[size_t(Y + J) * Width + size_t(X + I)];
                    const double Vb = B[size_t(Y + J) * Width + size_t(X + I)];
                    Sa += Va, Sb += Vb, Saa += Va * Va, Sbb += Vb * Vb, Sab += Va * Vb;
                }
            // Population means, variances and covariance of the block feed the SSIM formula. Two
            // identical flat blocks give Va = Vb = Cov = 0 and Ma = Mb, so numerator and
            // denominator are equal and the block scores 1.
            const double Ma = Sa / 64, Mb = Sb / 64;
            const double Va = Saa / 64 - Ma * Ma, Vb = Sbb / 64 - Mb * Mb, Cov = Sab / 64 - Ma * Mb;
            Sum += (2 * Ma * Mb + C1) * (2 * Cov + C2) / ((Ma * Ma + Mb * Mb + C1) * (Va + Vb + C2));
            ++Blocks;
        }
    return Sum / Blocks;
}

// The cut of the whole clip at quality step Step with the format's preselected choices; the output's path.
QString Cut(const QString& Input, const QString& Folder, const QString& Format, int Step, double Seconds) {
    // The format is selected and its change handler run before the quality step is selected, the
    // order in which a user's choices would fire.
    TOutputChoices Choices;
    InitOutputChoices(Choices);
    Choices.ComboOutputFormat.Select(OutputFormatLines().indexOf(Format));
    ComboOutputFormatChange(Choices);
    Choices.ComboVideoQuality.Select(Step);
    ComboVideoQualityChange(Choices, Choices.ComboVideoQuality);
    TSplitJob Job;
    FillSplitJobChoices(Job, Choices);
    Job.InputFileName = Input;
    Job.OutputFolder = Folder;
    Job.OverwriteExisting = true;
    // The cut spans the whole clip: from 0 to Seconds, which MarkTimeText receives in microseconds
    // (2.0 s becomes 2,000,000).
    Job.StartText = "0.00";
    Job.EndText = MarkTimeText(int64_t(Seconds * 1e6));
    // The source's description comes from the constants the fixture was made with; the duration
    // text truncates, so 2.5 s becomes "2".
    Job.SourceSize = QStringLiteral("%1x%2").arg(Width).arg(Height);
    Job.SourceFrameRate = QString::number(Fps);
    Job.SourceAspect = "1.7778";
    Job.SourceDurationSeconds = QString::number(int(Seconds));
    TOutputOptions Options;
    InitOutputOptions(Options);
    if (!BuildSplitOutputOptions(Job, Options))
        throw std::runtime_error("the job builds no output record");
    const QString Output = SplitOutputPath(Job, OutputExtension(Job.Container));
    // A leftover output from an earlier run is deleted, so a cut that writes nothing cannot have a
    // stale file measured in its place.
    QFile::remove(Output);
    TCustomFFmpeg Task;
    Task.Prepare();
    TInputOptions InputOptions;
    InitInputOptions(InputOptions);
    Task.ApplyInputOptions(InputOptions);
    if (!Task.OpenInput(Input))
        throw std::runtime_error(Task.ErrorMessage().toStdString());
    Task.ApplyOutputOptions(Options);
    // OpenOutput must return exactly 1 here; any other value is treated as failure.
    if (Task.OpenOutput(Output, Options.Join) != 1)
        throw std::runtime_error(Task.ErrorMessage().toStdString());
    Task.ApplyOptionString(Options.ExtOptions, TCustomFFmpeg::opNewStreams);
    TTranscodeControl Control;
    // The result of Transcode is not checked; a failed encode shows up later when DecodeLuma opens
    // the output.
    Task.Transcode(Control);
    Task.CloseAll();
    return Output;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication App(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <work-folder> [seconds]\n", argv[0]);
        return 2;
    }
    try {
        if (!FFLoader().Load(EngineLibraries))
            throw std::runtime_error("the media libraries cannot be loaded");
        const QString Folder = QString::fromLocal8Bit(argv[1]);
        // The clip defaults to 2 s; atof returns 0 for text that is not a number.
        const double Seconds = argc > 2 ? std::atof(argv[2]) : 2.0;
        QDir().mkpath(Folder);
        // FFV1 is lossless, so the reference luma carries no coding loss of its own. A PCM track
        // gives the cut an audio stream to handle as well.
        TFixtureSpec Spec;
        Spec.FormatName = "matroska";
        Spec.FileName = "ladder-1080p.mkv";
        Spec.VideoCodec = "ffv1";
        Spec.PixelFormat = "yuv420p";
        Spec.Width = Width;
        Spec.Height = Height;
        Spec.FrameRate = AVRational{Fps, 1};
        Spec.Duration = int64_t(Seconds * 1e6);
        Spec.AudioCodec = "pcm_s16le";
        Spec.SampleRate = 48000;
        const QString Input = MakeFixture(Folder, Spec);
        // The reference is decoded once and reused for every step of every format.
        const auto Source = DecodeLuma(Input);
        std::printf(
            "| Encoder | Step | Value | Preset | Size (KiB) | kbit/s | PSNR Y (dB) | SSIM Y | fps |\n");
        std::printf("|---|---|---|---|---:|---:|---:|---:|---:|\n");
        for (const char* Format : {"MP4 - H.264 Video (*.mp4)", "MKV - H.265 HEVC Video (*.mkv)",
                                   "MP4 - AV1 Video (*.mp4)", "WebM - VP9 Video (*.webm)"}) {
            const Quality& Row = *FindQualityRow(QString::fromLatin1(Format));
            // Step indexes both QualitySteps() and the row's QualityValues, so both need at least
            // five entries.
            for (int Step = 0; Step < 5; ++Step) {
                const QString OutFolder = QDir(Folder).filePath(Row.ShortName);
                QDir().mkpath(OutFolder);
                // The wall time covers building the job and the whole encode, not the decode for
                // the metrics.
                const auto Start = std::chrono::steady_clock::now();
                const QString Output = Cut(Input, OutFolder, Row.Name, Step, Seconds);
                const std::chrono::duration<double> Wall = std::chrono::steady_clock::now() - Start;
                const auto Pictures = DecodeLuma(Output);
                // Pictures are paired by decode order, and only pictures present in both files are
                // compared.
                const size_t Count = std::min(Pictures.size(), Source.size());
                double PsnrSum = 0, SsimSum = 0;
                for (size_t I = 0; I < Count; ++I) {
                    PsnrSum += Psnr(Source[I], Pictures[I]);
                    SsimSum += Ssim(Source[I], Pictures[I]);
                }
                const double Bytes = double(QFileInfo(Output).size());
                // The choices are rebuilt only to read the format's preselected preset text for
                // the table, because the choices inside Cut are local to it.
                TOutputChoices Choices;
                InitOutputChoices(Choices);
                Choices.ComboOutputFormat.Select(OutputFormatLines().indexOf(Row.Name));
                ComboOutputFormatChange(Choices);
                // kbit/s is bytes * 8 / Seconds / 1000; for example, 500 KiB (512000 bytes) over 2
                // s gives 2048 kbit/s. fps is the output's picture count divided by wall seconds.
                std::printf(
                    "| %s | %s | %s | %s | %.0f | %.0f | %.2f | %.4f | %.1f |\n", qPrintable(Row.ShortName),
                    qPrintable(QualitySteps()[Step]), qPrintable(Row.QualityValues[size_t(Step)]),
                    qPrintable(Choices.ComboVideoPreset.Text()), Bytes / 1024, Bytes * 8 / Seconds / 1000,
                    PsnrSum / double(Count), SsimSum / double(Count), double(Pictures.size()) / Wall.count());
                // Flushing lets each row appear while the next encode runs.
                std::fflush(stdout);
            }
        }
    } catch (const std::exception& E) {
        std::fprintf(stderr, "%s\n", E.what());
        return 1;
    }
    return 0;
}

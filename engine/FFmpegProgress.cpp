// The progress report: the status line and the values for the host, the closing summary, and the engine's
// report step that gathers the run's figures and logs or sends them.
#include "engine/FFmpegProgress.h"
#include "engine/FFmpegCopyWriter.h"
#include "engine/FFmpegTranscode.h"

#include "media/FFmpegLoader.h"
#include "media/MyUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Status texts are built in a bounded buffer: appends beyond 1023 characters are cut.
constexpr size_t MaxTextLength = 1023;

// Returns at once when Text already holds 1023 characters or more; otherwise formats into a
// 1024-byte stack buffer, where vsnprintf keeps at most 1023 characters plus the terminator, and
// appends only what still fits. For example, with Text at 1020 characters and a formatted
// "frame=", only "fra" is appended.
[[gnu::format(printf, 2, 3)]] void Append(std::string& Text, const char* Format, ...) {
    if (Text.size() >= MaxTextLength)
        return;
    char Buffer[MaxTextLength + 1];
    va_list Args;
    va_start(Args, Format);
    std::vsnprintf(Buffer, sizeof(Buffer), Format, Args);
    va_end(Args);
    Text.append(Buffer, std::min(std::strlen(Buffer), MaxTextLength - Text.size()));
}

// Peak signal-to-noise ratio in decibels of a mean squared error relative to the largest one.
double Psnr(double Ratio) {
    // A ratio of 0.001 gives 30 dB; a ratio of 0 gives log10 of zero, which is negative infinity,
    // so the result is positive infinity.
    return -10.0 * std::log10(Ratio);
}

} // namespace

// A function-local static is initialised once, even with concurrent first calls, and is shared by
// every run in the process.
TQpHistogram& ProcessQpHistogram() {
    static TQpHistogram Histogram{};
    return Histogram;
}

bool BuildProgressReport(const TReportFigures& Figures, TQpHistogram& Histogram, TProgressReport& Report) {
    // Report is reset first, so a report abandoned below carries only default values and an empty
    // text.
    Report = TProgressReport();
    TProgressInfo& Values = Report.Values;
    Values.FileIndex = Figures.FileIndex;
    std::string Text;
    bool VideoReported = false;
    double VideoTime = -1;
    double Longest = 0;
    for (const TReportStream& S : Figures.Streams) {
        // Copied streams have no coded quality and show -1; for example, a Quality of 2360 gives
        // 2360 / 118 = 20.
        const float Quality = S.Copy ? -1.0f : float(S.Coded.Quality / QualityPerQuantiser);
        // This test comes before the one that sets VideoReported, so the first video stream is not
        // printed twice; each later video stream adds only its own q.
        if (VideoReported && S.Video)
            Append(Text, "q=%2.1f ", double(Quality));
        if (!VideoReported && S.Video && S.Active) {
            // Nothing is reported before the first picture is out.
            if (S.FrameNumber < 1)
                return false;
            const float Elapsed = float(Figures.Elapsed);
            Values.FrameNumber = S.FrameNumber;
            // Rounded to the nearest whole frame rate, and 0 during the first second: 250 frames
            // in 10 s gives 25.
            Values.FPS = Elapsed > 1 ? int(float(S.FrameNumber) / Elapsed + 0.5f) : 0;
            Values.FrameQuality = Quality;
            Append(Text, "frame=%5d fps=%3d q=%3.1f ", Values.FrameNumber, Values.FPS, double(Quality));
            if (Figures.Last)
                Append(Text, "L");
            if (Figures.QpHist) {
                const long Q = std::lround(S.Coded.Quality / QualityPerQuantiser);
                // A quantiser outside 0..51 is not counted, but the line below still prints the
                // first 32 counters.
                if (Q >= 0 && Q < long(Histogram.size()))
                    ++Histogram[size_t(Q)];
                // Each counter is printed as the rounded log2 of count + 1 in hex: 0 gives "0", 7
                // gives "3", and 65535 gives "10", which takes two characters.
                for (size_t J = 0; J < 32; ++J)
                    Append(Text, "%X", int(std::lround(std::log2(double(Histogram[J].load()) + 1))));
            }
            if (S.Psnr) {
                Append(Text, "PSNR=");
                double ErrorSum = 0, ScaleSum = 0;
                // Covers three planes, Y, U and V. The last report uses the summed errors, with
                // the scale multiplied by the frame count; the chroma planes are scaled at a
                // quarter of the luma area.
                for (int J = 0; J < 3; ++J) {
                    const double Error =
                        double(Figures.Last ? S.Coded.Summed[size_t(J)] : S.Coded.Error[size_t(J)]);
                    double Scale = double(S.Width) * S.Height * 255.0 * 255.0;
                    if (Figures.Last)
                        Scale *= S.FrameNumber;
                    if (J > 0)
                        Scale /= 4;
                    ErrorSum += Error;
                    ScaleSum += Scale;
                    Append(Text, "%c:%2.2f ", "YUV"[J], Psnr(Error / Scale));
                }
                // The overall figure comes from the summed errors and scales, not from an average
                // of the per-plane decibel values.
                Append(Text, "*:%2.2f ", Psnr(ErrorSum / ScaleSum));
            }
            VideoReported = true;
        }
        // The time comes from the first active video stream that has a positive position, which
        // need not be the stream whose frames were reported above.
        if (S.Position > 0 && S.Video && S.Active && VideoTime < 0)
            VideoTime = S.Position;
        if (S.Position > 0)
            Longest = std::max(Longest, S.Position);
    }
    // The time written is the first video stream's where there is one, else the longest stream's: a
    // stream that ended early (sound shorter than the picture) does not hold the figure back.
    double Time = VideoTime >= 0 ? VideoTime : Longest;
    // Nothing written yet counts as 0.01 s.
    if (Time < 0.01)
        Time = 0.01;
    Values.TotalSize = Figures.TotalSize;
    // Kilobits per second over the time written, not the time elapsed: 1,250,000 bytes over 10 s
    // gives 1000 kbits/s.
    Values.BitRate = float(double(Figures.TotalSize) * 8.0 / Time / 1000.0);
    // In microseconds; ReportProgress stores it as the run's written duration.
    Values.CurrentDuration = int64_t(Time * 1000000.0);
    Values.TotalDuration = Figures.TotalDuration;
    Append(Text, "size=%8.0fkB time=%0.2f bitrate=%6.1fkbits/s", double(Figures.TotalSize) / 1024.0, Time,
           double(Values.BitRate));
    if (Figures.Duplicated || Figures.Dropped)
        Append(Text, " dup=%d drop=%d", Figures.Duplicated, Figures.Dropped);
    // The printf-built text holds only single-byte characters, so Latin-1 keeps it as it is.
    Report.Text = QString::fromLatin1(Text.data(), qsizetype(Text.size()));
    return true;
}

QString MuxingSummaryText(int64_t VideoBytes, int64_t AudioBytes, int64_t ExtendedSize, int64_t TotalSize) {
    const int64_t Raw = VideoBytes + AudioBytes + ExtendedSize;
    std::string Text;
    Append(Text, "video:%1.0fkB audio:%1.0fkB global headers:%1.0fkB muxing overhead ",
           double(VideoBytes) / 1024.0, double(AudioBytes) / 1024.0, double(ExtendedSize) / 1024.0);
    // Without any coded byte the share is not a number.
    if (Raw > 0)
        Append(Text, "%f%%", double(TotalSize - Raw) * 100.0 / double(Raw));
    else
        Append(Text, "unknown");
    return QString::fromLatin1(Text.data(), qsizetype(Text.size()));
}

QString VideoStatsLine(const TVideoStatsFigures& F) {
    std::string Text;
    Append(Text, "frame= %5d q= %2.1f ", F.FrameNumber, F.Quality / QualityPerQuantiser);
    if (F.Psnr)
        Append(Text, "PSNR= %6.2f ", Psnr(double(F.ErrorY) / (double(F.Width) * F.Height * 255.0 * 255.0)));
    Append(Text, "f_size= %6d ", F.FrameSize);
    const double Time = std::max(F.Time, 0.01);
    // The rate of this one frame; a zero or negative frame duration gives 0 rather than a division
    // by zero.
    const double BitRate = F.FrameDuration > 0 ? F.FrameSize * 8.0 / F.FrameDuration / 1000.0 : 0.0;
    // Divides by Time, floored at 0.01 s above, so the first line cannot divide by zero.
    const double Average = double(F.VideoBytes) * 8.0 / Time / 1000.0;
    Append(Text, "s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ",
           double(F.VideoBytes) / 1024.0, Time, BitRate, Average);
    Append(Text, "type= %c\n", F.PictureType);
    return QString::fromLatin1(Text.data(), qsizetype(Text.size()));
}

void TCustomFFmpeg::ReportProgress(TTranscodeRun& Run, bool Last, int FileIndex) {
    TReportFigures Figures;
    Figures.Last = Last;
    Figures.FileIndex = FileIndex;
    // av_gettime counts microseconds, so the difference is divided down to seconds.
    Figures.Elapsed = double(FF.avutil.av_gettime() - Run.RunStartTime) / 1000000.0;
    // INT64_MAX means no recording time was set; the input's total duration is used then.
    Figures.TotalDuration = FOpt.RecordingTime != INT64_MAX ? FOpt.RecordingTime : FTotalDuration;
    Figures.Duplicated = Run.DuplicatedFrames;
    Figures.Dropped = Run.DroppedFrames;
    Figures.QpHist = FOpt.QpHist;
    AVIOContext* Io = FOutputFiles.empty() ? nullptr : FOutputFiles[0]->Context->pb;
    if (Run.Writer && Run.Writer->Running()) {
        // The file's I/O belongs to the writer thread: its own count is taken.
        Figures.TotalSize = Run.Writer->FirstFileBytes();
    } else if (Io) {
        Figures.TotalSize = FF.avformat.avio_size(Io);
        // A negative size, as from a stream that cannot report its size, falls back to the current
        // write position.
        if (Figures.TotalSize < 0)
            Figures.TotalSize = FF.avformat.avio_seek(Io, 0, SEEK_CUR);
    }
    for (const TOutputStreamState& Ost : Run.OutputStreams) {
        TReportStream S;
        S.Video = Ost.Stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        S.Active = Ost.Active;
        S.Copy = !Ost.Reencode;
        S.FrameNumber = Ost.FrameNumber;
        S.Width = Ost.Encoder ? Ost.Encoder->width : Ost.Stream->codecpar->width;
        S.Height = Ost.Encoder ? Ost.Encoder->height : Ost.Stream->codecpar->height;
        // PSNR is shown only when the encoder was asked for it and has already given at least one
        // plane's error.
        S.Psnr = Ost.Encoder && (Ost.Encoder->flags & AV_CODEC_FLAG_PSNR) && Ost.Coded.ErrorCount > 0;
        S.Coded = Ost.Coded;
        S.Position = Ost.Position();
        Figures.Streams.push_back(S);
    }
    TProgressReport Report;
    if (!BuildProgressReport(Figures, ProcessQpHistogram(), Report))
        return;
    // Kept for the shortfall check after the trailers are written.
    Run.WrittenDuration = Report.Values.CurrentDuration;
    const bool EventAssigned = bool(Run.Control.Progress);
    // Nothing is sent or logged unless a host receives the values, verbose output is on, or this
    // is the closing report.
    if (EventAssigned || FOpt.Verbose > 0 || Last) {
        // While a host receives the values, the log still shows each change of the dup/drop counts.
        if ((Figures.Duplicated || Figures.Dropped) && Run.DupDropChanged && FOpt.Verbose >= 0 &&
            EventAssigned) {
            // The flag is cleared so the same counts are not logged again until they change.
            Run.DupDropChanged = false;
            Log(llVerbose, Report.Text);
        }
        if (EventAssigned)
            Run.Control.Progress(Report.Values);
        else if (FOpt.Verbose >= 0)
            Log(llVerbose, Report.Text);
    }
    // The muxing summary follows only the closing report, and only when the log is not silenced.
    if (Last && FOpt.Verbose >= 0)
        Log(llVerbose,
            MuxingSummaryText(Run.VideoBytes, Run.AudioBytes, Run.ExtendedSize, Figures.TotalSize));
}

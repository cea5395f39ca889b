// The engine core's progress report of the values the host receives.
#include "engine/FFmpegTranscode.h"

#include "media/FFmpegLoader.h"
#include "media/MyUtils.h"

void TCustomFFmpeg::ReportProgress(TTranscodeRun& Run, bool Last, int FileIndex) {
    TProgressInfo Values;
    Values.FileIndex = FileIndex;
    const int64_t Now = FF.avutil.av_gettime();
    bool VideoSeen = false;
    // Time becomes the earliest positive position among all output streams, in seconds; 1e10 marks
    // that none has been seen yet.
    double Time = 1e10;
    for (const TOutputStreamState& Ost : Run.OutputStreams) {
        // Only the first active video stream supplies the frame count, speed and quality.
        if (!VideoSeen && Ost.Active && Ost.Stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            // No report before the first picture is out.
            if (Ost.FrameNumber < 1)
                return;
            VideoSeen = true;
            const double Elapsed = double(Now - Run.RunStartTime) / 1000000.0;
            Values.FrameNumber = Ost.FrameNumber;
            // Frames per second are rounded and stay 0 in the first second: 250 frames after 10 s
            // gives 25.
            Values.FPS = Elapsed > 1 ? int(Ost.FrameNumber / Elapsed + 0.5) : 0;
            Values.FrameQuality =
                Ost.Reencode ? Run.InputStreams[Ost.InputIndex].Quality / float(FF_QP2LAMBDA) : -1.0f;
        }
        const double Position = Ost.Position();
        if (Position > 0 && Position < Time)
            Time = Position;
    }
    // A floor of 0.01 s keeps the bit-rate division finite before any stream has a position.
    if (Time < 0.01 || Time >= 1e10)
        Time = 0.01;
    AVIOContext* Io = FOutputFiles.empty() ? nullptr : FOutputFiles[0]->Context->pb;
    if (Io) {
        Values.TotalSize = FF.avformat.avio_size(Io);
        // When the size is unknown, the current write position stands in for it.
        if (Values.TotalSize < 0)
            Values.TotalSize = FF.avformat.avio_seek(Io, 0, SEEK_CUR);
    }
    // Bytes to kbit/s: 1,000,000 bytes over 8 s gives 1000.
    Values.BitRate = float(double(Values.TotalSize) * 8.0 / Time / 1000.0);
    Values.CurrentDuration = int64_t(Time * 1000000.0);
    Values.TotalDuration = FOpt.RecordingTime != INT64_MAX ? FOpt.RecordingTime : FTotalDuration;
    (void)Last;
    if (Run.Control.Progress)
        Run.Control.Progress(Values);
}

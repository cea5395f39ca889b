// The seek before a late segment and the start of a stream-copy cut on a key frame.
#include "engine/FFmpegTranscode.h"

#include "media/FFmpegLoader.h"
#include "media/FFmpegLogger.h"

#include <algorithm>

namespace {

constexpr AVRational MicrosecondBase{1, 1000000};

// How far before an output start time the inputs are read, so that decoders have settled by then.
constexpr int64_t SeekPreroll = 1000000;

} // namespace

// A segment that starts late in its input does not need everything before it: each input is moved back to
// a key frame shortly before the start time, so the start-time gate sees the same data from there on as it
// would after reading from the beginning. Some containers (transport and program streams) have no index and
// may land after the key frame the start needs; the decoder would then skip to the next key frame and the
// segment would begin with one picture repeated. So the landing place is checked, and the input moved
// further back (or to its beginning) until decoding starts on a key frame at or before the start.
void TTranscodeRun::SeekToSegment() {
    const int64_t StartTime = Engine.FOpt.StartTime;
    if (!Control.SeekToSegment || StartTime <= SeekPreroll || JoinMode || Engine.FOpt.RateEmu)
        return;
    for (size_t F = 0; F < InputFiles.size(); ++F) {
        TInputFile& File = Engine.FInputFiles[F];
        AVFormatContext* Context = File.Context.get();
        const int64_t FileOrigin = Context->start_time == AV_NOPTS_VALUE ? 0 : Context->start_time;
        // Engine time = file time + the file's offset.
        const int64_t FileStart = StartTime - File.TsOffset;
        bool Moved = false;
        bool Placed = false;
        for (int64_t Back = SeekPreroll; FileStart - Back > FileOrigin && !Placed; Back *= 2) {
            const int64_t Target = FileStart - Back;
            if (FF.avformat.avformat_seek_file(Context, -1, INT64_MIN, Target, Target, 0) < 0)
                break;
            Moved = true;
            Placed = KeyFrameBeforeStart(F, FileStart) &&
                     FF.avformat.avformat_seek_file(Context, -1, INT64_MIN, Target, Target, 0) >= 0;
            if (Placed && Engine.FOpt.Verbose > 1)
                Engine.Log(llVerbose, QStringLiteral("Input #%1 moved to %2 s for the segment start")
                                          .arg(F)
                                          .arg(double(Target) / 1000000.0, 0, 'f', 2));
        }
        // No place found after moving: read from the beginning (the same output, only later).
        if (Moved && !Placed && FF.avformat.av_seek_frame(Context, -1, 0, AVSEEK_FLAG_BYTE) < 0 &&
            FF.avformat.avformat_seek_file(Context, -1, INT64_MIN, FileOrigin, FileOrigin, 0) < 0)
            throw FFmpegException(QStringLiteral("Could not seek back to the beginning of input #%1").arg(F));
    }
}

bool TTranscodeRun::KeyFrameBeforeStart(size_t F, int64_t FileStart) {
    AVFormatContext* Context = Engine.FInputFiles[F].Context.get();
    const TInputFileState& File = InputFiles[F];
    std::vector<int> Waiting; // decoded video streams (their index in the file) without a key frame yet
    for (int I = 0; I < File.StreamCount; ++I) {
        const TInputStreamState& Ist = InputStreams[size_t(File.FirstInput + I)];
        if (Ist.Decode && Ist.Stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            Waiting.push_back(Ist.Index);
    }
    TPacketPtr Packet(FF.avcodec.av_packet_alloc());
    if (!Packet)
        throw FFmpegException(QStringLiteral("av_mallocz fail"));
    while (!Waiting.empty() && FF.avformat.av_read_frame(Context, Packet.get()) >= 0) {
        const auto Stream = std::find(Waiting.begin(), Waiting.end(), Packet->stream_index);
        if (Stream != Waiting.end()) {
            const AVRational Base = Context->streams[Packet->stream_index]->time_base;
            auto Micro = [&](int64_t T) {
                return T == AV_NOPTS_VALUE ? AV_NOPTS_VALUE
                                           : FF.avutil.av_rescale_q(T, Base, MicrosecondBase);
            };
            const int64_t Shown = Micro(Packet->pts != AV_NOPTS_VALUE ? Packet->pts : Packet->dts);
            const int64_t Decoded = Micro(Packet->dts != AV_NOPTS_VALUE ? Packet->dts : Packet->pts);
            if (Packet->flags & AV_PKT_FLAG_KEY) {
                if (Shown == AV_NOPTS_VALUE || Shown > FileStart)
                    return false;
                Waiting.erase(Stream);
            } else if (Decoded != AV_NOPTS_VALUE && Decoded > FileStart) {
                return false; // past the start without a key frame
            }
        }
        FF.avcodec.av_packet_unref(Packet.get());
    }
    return Waiting.empty();
}

void TTranscodeRun::SetUpCopyCut() {
    CopyCut = false;
    ShiftToCut = !OutputStreams.empty();
    for (TOutputStreamState& Ost : OutputStreams) {
        CopyCut = CopyCut || !Ost.Reencode;
        ShiftToCut = ShiftToCut && !Ost.Reencode;
        // Join mode keeps each stream's own start and the inputs' decode times; a segment has one leading
        // video stream.
        if (JoinMode)
            Ost.ReorderDepth = 0;
        if (!JoinMode && !CopyLead && !Ost.Reencode && Ost.Stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            CopyLead = &Ost;
    }
    // Without a leading stream the copy starts at the start time itself.
    if (!CopyLead)
        CutStart = Engine.FOpt.StartTime;
}

void TTranscodeRun::FailWithoutKeyFrame() {
    // The failed run drops its outputs' work files; an existing file at the name stays as it was.
    throw FFmpegException(QStringLiteral("The video has no key frame between the start and the end mark: the "
                                         "segment cannot be cut without re-encoding"));
}

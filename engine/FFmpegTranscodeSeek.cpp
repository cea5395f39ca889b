// The seek before a late segment and the start of a stream-copy cut on a key frame.
#include "engine/FFmpegTranscode.h"

#include "media/FFmpegLoader.h"
#include "media/FFmpegLogger.h"

#include <algorithm>

namespace {

constexpr AVRational MicrosecondBase{1, 1000000};

// Sound decoded before the start time so that the decoder's state there (overlapping transforms, filter
// banks, a bit reservoir) is the one it has after reading from the beginning: a few frames of any common
// codec; a stream that names a longer preroll of its own gets that.
constexpr int64_t AudioPreroll = 150000;

// How much further back each retry goes when an input without an index landed too late.
constexpr int64_t RetryStep = 1000000;

// A stream without a single packet by the time the others are this far past the start (or by the end of the
// file) has none there: it ended earlier or starts later, and is not waited for.
constexpr int64_t AbsentAfter = 5000000;

// A packet's presentation and decode times in microseconds (each falling back on the other).
struct TTimedPacket {
    int64_t Shown = AV_NOPTS_VALUE;
    int64_t Decoded = AV_NOPTS_VALUE;
    TTimedPacket(const AVPacket* Packet, AVRational Base) {
        auto Micro = [&](int64_t T) {
            return T == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : FF.avutil.av_rescale_q(T, Base, MicrosecondBase);
        };
        Shown = Micro(Packet->pts != AV_NOPTS_VALUE ? Packet->pts : Packet->dts);
        Decoded = Micro(Packet->dts != AV_NOPTS_VALUE ? Packet->dts : Packet->pts);
    }
};

} // namespace

// How early before FileStart the input must be read from: the longest audio preroll of its decoded sound.
int64_t TTranscodeRun::SegmentPreroll(size_t F) const {
    const TInputFileState& File = InputFiles[F];
    int64_t Preroll = 0;
    for (int I = 0; I < File.StreamCount; ++I) {
        const TInputStreamState& Ist = InputStreams[size_t(File.FirstInput + I)];
        const AVCodecParameters* Par = Ist.Stream->codecpar;
        if (!Ist.Decode || Par->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        int64_t Own = 0;
        if (Par->seek_preroll > 0 && Par->sample_rate > 0)
            Own = int64_t(Par->seek_preroll) * 1000000 / Par->sample_rate;
        Preroll = std::max({Preroll, AudioPreroll, Own});
    }
    return Preroll;
}

// A segment that starts late in its input does not need everything before it: each input is moved to the
// key frame at or before the start time (earlier by the audio preroll when sound is decoded), so the
// start-time gate sees the same data from there on as it would after reading from the beginning. Some
// containers (transport and program streams) have no index and may land after the place the start needs;
// the decoder would then skip to the next key frame and the segment would begin with one picture repeated.
// So the landing place is checked, and the input moved further back (or to its beginning) until every
// stream the run uses is read from early enough.
void TTranscodeRun::SeekToSegment() {
    const int64_t StartTime = Engine.FOpt.StartTime;
    if (!Control.SeekToSegment || StartTime <= 0 || JoinMode || Engine.FOpt.RateEmu)
        return;
    for (size_t F = 0; F < InputFiles.size(); ++F) {
        TInputFile& File = Engine.FInputFiles[F];
        AVFormatContext* Context = File.Context.get();
        const int64_t FileOrigin = Context->start_time == AV_NOPTS_VALUE ? 0 : Context->start_time;
        // Engine time = file time (the container's clock) + the file's offset.
        const int64_t FileStart = StartTime - File.TsOffset;
        const int64_t Preroll = SegmentPreroll(F);
        bool Moved = false;
        bool Placed = false;
        for (int64_t Back = Preroll; FileStart - Back > FileOrigin && !Placed;
             Back = Back == Preroll ? Preroll + RetryStep : Preroll + (Back - Preroll) * 2) {
            const int64_t Target = FileStart - Back;
            if (FF.avformat.avformat_seek_file(Context, -1, INT64_MIN, Target, Target, 0) < 0)
                break;
            Moved = true;
            InputFiles[F].Moved = true;
            Placed = ReadFromEarlyEnough(F, FileStart, Preroll) &&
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

bool TTranscodeRun::ReadFromEarlyEnough(size_t F, int64_t FileStart, int64_t Preroll) {
    AVFormatContext* Context = Engine.FInputFiles[F].Context.get();
    const TInputFileState& File = InputFiles[F];
    // Streams (their index in the file) not settled yet: video waits for a key frame shown at or before the
    // start (a copy starts on the next key frame, which is then read whole: landing between its decode time
    // and its presentation time would lose it); sound needs its first packet at or before the start
    // (decoded sound: before it by the preroll). Subtitles come when they come and are not waited for.
    std::vector<int> KeyWaiting, FirstWaiting;
    for (int I = 0; I < File.StreamCount; ++I) {
        const TInputStreamState& Ist = InputStreams[size_t(File.FirstInput + I)];
        const AVMediaType Type = Ist.Stream->codecpar->codec_type;
        if (Ist.Idle || (Type != AVMEDIA_TYPE_VIDEO && Type != AVMEDIA_TYPE_AUDIO))
            continue;
        (Type == AVMEDIA_TYPE_VIDEO ? KeyWaiting : FirstWaiting).push_back(Ist.Index);
    }
    std::vector<bool> Seen(size_t(File.StreamCount), false);
    auto NoneSeen = [&](const std::vector<int>& Streams) {
        return std::none_of(Streams.begin(), Streams.end(), [&](int I) { return bool(Seen[size_t(I)]); });
    };
    int64_t Furthest = INT64_MIN; // the latest decode time read of a stream the run uses
    TPacketPtr Packet(FF.avcodec.av_packet_alloc());
    if (!Packet)
        throw FFmpegException(QStringLiteral("av_mallocz fail"));
    while (!KeyWaiting.empty() || !FirstWaiting.empty()) {
        if (Furthest != INT64_MIN && Furthest > FileStart + AbsentAfter)
            return NoneSeen(KeyWaiting) && NoneSeen(FirstWaiting);
        if (FF.avformat.av_read_frame(Context, Packet.get()) < 0)
            return NoneSeen(KeyWaiting) && NoneSeen(FirstWaiting);
        TTimedPacket Read{Packet.get(), Context->streams[Packet->stream_index]->time_base};
        const int Index = Packet->stream_index;
        const auto Key = std::find(KeyWaiting.begin(), KeyWaiting.end(), Index);
        const auto First = std::find(FirstWaiting.begin(), FirstWaiting.end(), Index);
        if (Index < File.StreamCount && !InputStreams[size_t(File.FirstInput + Index)].Idle) {
            Seen[size_t(Index)] = true;
            if (Read.Decoded != AV_NOPTS_VALUE)
                Furthest = std::max(Furthest, Read.Decoded);
        }
        if (Key != KeyWaiting.end()) {
            if (Packet->flags & AV_PKT_FLAG_KEY) {
                if (Read.Shown == AV_NOPTS_VALUE || Read.Shown > FileStart)
                    return false;
                KeyWaiting.erase(Key);
            } else if (Read.Decoded != AV_NOPTS_VALUE && Read.Decoded > FileStart) {
                return false; // past the start without a key frame
            }
        } else if (First != FirstWaiting.end() && Read.Shown != AV_NOPTS_VALUE) {
            const TInputStreamState& Ist = InputStreams[size_t(File.FirstInput + Index)];
            const bool DecodedSound = Ist.Decode && Ist.Stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
            if (Read.Shown > FileStart - (DecodedSound ? Preroll : 0))
                return false;
            FirstWaiting.erase(First);
        }
        FF.avcodec.av_packet_unref(Packet.get());
    }
    return true;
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

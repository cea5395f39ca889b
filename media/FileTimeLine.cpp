// The time line of a media file: its origin and its length, by the same rule as the preview player's.
#include "media/FileTimeLine.h"

#include "media/FFmpegLoader.h"
#include "media/FFmpegOwners.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Origins beyond this have their claimed end checked, microseconds; packets read there.
constexpr int64_t EndProbeStart = 60'000'000;
constexpr int EndProbePackets = 4000;

// True when stream Index counts for the time line.
bool Counts(const AVFormatContext* Context, const TTimeLineStreams& Streams, int Index) {
    if (Index < 0 || unsigned(Index) >= Context->nb_streams)
        return false;
    if (!Streams.empty())
        return std::find(Streams.begin(), Streams.end(), Index) != Streams.end();
    const AVMediaType Type = Context->streams[Index]->codecpar->codec_type;
    return Type == AVMEDIA_TYPE_VIDEO || Type == AVMEDIA_TYPE_AUDIO;
}

// The earliest start of the counted streams, microseconds; AV_NOPTS_VALUE when none says.
int64_t StreamsStart(const AVFormatContext* Context, const TTimeLineStreams& Streams) {
    int64_t Start = AV_NOPTS_VALUE;
    for (unsigned I = 0; I < Context->nb_streams; ++I) {
        const AVStream* St = Context->streams[I];
        if (!Counts(Context, Streams, int(I)) || St->start_time == AV_NOPTS_VALUE || St->time_base.den <= 0)
            continue;
        const int64_t S = FF.avutil.av_rescale_q(St->start_time, St->time_base, AVRational{1, 1000000});
        Start = Start == AV_NOPTS_VALUE ? S : std::min(Start, S);
    }
    return Start;
}

// The earliest start of the counted video streams (the first picture's presentation time), microseconds;
// AV_NOPTS_VALUE when the file has no such stream or none says.
int64_t PicturesStart(const AVFormatContext* Context, const TTimeLineStreams& Streams) {
    int64_t Start = AV_NOPTS_VALUE;
    for (unsigned I = 0; I < Context->nb_streams; ++I) {
        const AVStream* St = Context->streams[I];
        if (!Counts(Context, Streams, int(I)) || St->codecpar->codec_type != AVMEDIA_TYPE_VIDEO ||
            St->start_time == AV_NOPTS_VALUE || St->time_base.den <= 0)
            continue;
        const int64_t S = FF.avutil.av_rescale_q(St->start_time, St->time_base, AVRational{1, 1000000});
        Start = Start == AV_NOPTS_VALUE ? S : std::min(Start, S);
    }
    return Start;
}

} // namespace

int64_t FileTimeOrigin(const AVFormatContext* Context, const TTimeLineStreams& Streams) {
    const int64_t Duration = Context->duration != AV_NOPTS_VALUE ? Context->duration : -1;
    const int64_t Container = Context->start_time != AV_NOPTS_VALUE ? Context->start_time : 0;
    const int64_t Start = StreamsStart(Context, Streams);
    const bool Far =
        Start != AV_NOPTS_VALUE && (Context->start_time == AV_NOPTS_VALUE ||
                                    std::llabs(Start - Container) > std::max(Duration, FarStartTime));
    const int64_t Origin = Far ? Start : Container;
    // The time line begins with the first picture: sound that starts just before it (an encoder's priming,
    // an Opus pre-skip, a writer's offset) does not move the picture off 0.
    const int64_t Pictures = PicturesStart(Context, Streams);
    if (Pictures != AV_NOPTS_VALUE && Pictures > Origin && Pictures - Origin < SoundLead)
        return Pictures;
    return Origin;
}

int64_t FileTimeLength(AVFormatContext* Context, const TTimeLineStreams& Streams,
                       const std::atomic<bool>* Abort) {
    if (Context->duration == AV_NOPTS_VALUE)
        return -1;
    const int64_t Origin = FileTimeOrigin(Context, Streams);
    const int64_t Claimed = Context->duration;
    if (Origin <= EndProbeStart || Claimed <= Origin)
        return Claimed;
    // The claimed end may count from the clock's 0: the last packets tell where the streams end.
    int64_t End = AV_NOPTS_VALUE;
    const int64_t ClaimedEnd = Origin + Claimed;
    if (FF.avformat.avformat_seek_file(Context, -1, INT64_MIN, ClaimedEnd, INT64_MAX, 0) >= 0) {
        TPacketPtr Packet(FF.avcodec.av_packet_alloc());
        for (int N = 0; Packet && N < EndProbePackets && !(Abort && Abort->load()) &&
                        FF.avformat.av_read_frame(Context, Packet.get()) >= 0;
             ++N) {
            const AVStream* St = Context->streams[Packet->stream_index];
            if (Counts(Context, Streams, Packet->stream_index) && Packet->pts != AV_NOPTS_VALUE)
                End = std::max(End == AV_NOPTS_VALUE ? INT64_MIN : End,
                               FF.avutil.av_rescale_q(Packet->pts + std::max<int64_t>(Packet->duration, 0),
                                                      St->time_base, AVRational{1, 1000000}));
            FF.avcodec.av_packet_unref(Packet.get());
        }
    }
    if (FF.avformat.avformat_seek_file(Context, -1, INT64_MIN, Origin, Origin, 0) < 0)
        FF.avformat.av_seek_frame(Context, -1, Origin, AVSEEK_FLAG_BACKWARD);
    if (Context->pb)
        Context->pb->eof_reached = 0;
    if (End != AV_NOPTS_VALUE && End > Origin && End < ClaimedEnd - 1000000)
        return End - Origin;
    return Claimed;
}

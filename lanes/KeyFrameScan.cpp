// Key frames from the container's index, or from a scan of the video's packets.
#include "lanes/KeyFrameScan.h"

#include <QByteArray>
#include <QList>

#include <algorithm>

namespace {

// An index counts as the file's own when it reaches this close to the end (microseconds, or a tenth of
// the file): a demuxer that only collects entries while reading has seen the start alone.
constexpr int64_t IndexEndSlack = 10'000'000;

// Offset from the decoding to the presentation time of the first key packet: index entries of some
// containers carry decoding times, and pictures are shown at their presentation times.
int64_t FirstKeyDelay(TLaneInput& Input, int Video, const std::atomic<bool>& Abort) {
    AVFormatContext* Context = Input.Context.get();
    TPacketPtr Packet(FF.avcodec.av_packet_alloc());
    int64_t Delay = 0;
    for (int Read = 0; Packet && Read < 500 && !Abort; ++Read) {
        if (FF.avformat.av_read_frame(Context, Packet.get()) < 0)
            break;
        const bool Found = Packet->stream_index == Video && (Packet->flags & AV_PKT_FLAG_KEY);
        if (Found && Packet->pts != AV_NOPTS_VALUE && Packet->dts != AV_NOPTS_VALUE)
            Delay = Packet->pts - Packet->dts;
        FF.avcodec.av_packet_unref(Packet.get());
        if (Found)
            break;
    }
    return Delay;
}

// True for containers that carry an index of their key frames (MP4 sync samples, Matroska cues, the AVI and
// ASF indexes). Other demuxers add entries to the stream's index while they read or seek; those name
// whatever packets were met, not the file's key frames.
bool IndexedContainer(const AVInputFormat* Format) {
    const QByteArray Names(Format ? Format->name : "");
    for (const QByteArray& Name : Names.split(','))
        if (Name == "mov" || Name == "mp4" || Name == "matroska" || Name == "webm" || Name == "avi" ||
            Name == "asf")
            return true;
    return false;
}

bool FromContainerIndex(TLaneInput& Input, int Video, const std::atomic<bool>& Abort,
                        std::vector<int64_t>& KeyFrames) {
    AVFormatContext* Context = Input.Context.get();
    if (!IndexedContainer(Context->iformat))
        return false;
    AVStream* Stream = Context->streams[Video];
    // Matroska reads its cues at the first seek.
    FF.avformat.av_seek_frame(Context, -1, Context->start_time != AV_NOPTS_VALUE ? Context->start_time : 0,
                              AVSEEK_FLAG_BACKWARD);
    const int Count = FF.avformat.avformat_index_get_entries_count(Stream);
    if (Count < 2)
        return false;
    int64_t Last = AV_NOPTS_VALUE;
    for (int I = Count - 1; I >= 0 && Last == AV_NOPTS_VALUE; --I) {
        const AVIndexEntry* Entry = FF.avformat.avformat_index_get_entry(Stream, I);
        if (Entry && !(Entry->flags & AVINDEX_DISCARD_FRAME))
            Last = Entry->timestamp;
    }
    if (Last == AV_NOPTS_VALUE)
        return false;
    if (Input.Length > 0) {
        const int64_t End = LaneTime(Input, Last, Stream->time_base);
        if (End < Input.Length - std::max(IndexEndSlack, Input.Length / 10))
            return false;
    }
    FF.avformat.av_seek_frame(Context, -1, Context->start_time != AV_NOPTS_VALUE ? Context->start_time : 0,
                              AVSEEK_FLAG_BACKWARD);
    const int64_t Delay = FirstKeyDelay(Input, Video, Abort);
    KeyFrames.clear();
    for (int I = 0; I < Count; ++I) {
        const AVIndexEntry* Entry = FF.avformat.avformat_index_get_entry(Stream, I);
        if (Entry && (Entry->flags & AVINDEX_KEYFRAME) && !(Entry->flags & AVINDEX_DISCARD_FRAME))
            KeyFrames.push_back(LaneTime(Input, Entry->timestamp + Delay, Stream->time_base));
    }
    return !KeyFrames.empty();
}

bool FromPackets(TLaneInput& Input, int Video, const std::atomic<bool>& Abort, const TLaneProgress& Progress,
                 std::vector<int64_t>& KeyFrames) {
    AVFormatContext* Context = Input.Context.get();
    for (unsigned I = 0; I < Context->nb_streams; ++I)
        Context->streams[I]->discard = int(I) == Video ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    RewindLaneInput(Input);
    const AVRational TimeBase = Context->streams[Video]->time_base;
    TPacketPtr Packet(FF.avcodec.av_packet_alloc());
    if (!Packet)
        return false;
    KeyFrames.clear();
    for (int64_t Read = 0; FF.avformat.av_read_frame(Context, Packet.get()) >= 0; ++Read) {
        if (Packet->stream_index == Video && (Packet->flags & AV_PKT_FLAG_KEY)) {
            const int64_t Stamp = Packet->pts != AV_NOPTS_VALUE ? Packet->pts : Packet->dts;
            if (Stamp != AV_NOPTS_VALUE)
                KeyFrames.push_back(LaneTime(Input, Stamp, TimeBase));
        }
        FF.avcodec.av_packet_unref(Packet.get());
        if (Abort)
            return false;
        if (Progress && Read % 2048 == 0)
            Progress(ReadFraction(Input));
    }
    return !Abort;
}

} // namespace

bool ReadKeyFrames(TLaneInput& Input, const std::atomic<bool>& Abort, const TLaneProgress& Progress,
                   std::vector<int64_t>& KeyFrames, bool& FromIndex) {
    AVFormatContext* Context = Input.Context.get();
    const int Video = FF.avformat.av_find_best_stream(Context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (Video < 0)
        return false;
    FromIndex = FromContainerIndex(Input, Video, Abort, KeyFrames);
    if (!FromIndex && !FromPackets(Input, Video, Abort, Progress, KeyFrames))
        return false;
    std::sort(KeyFrames.begin(), KeyFrames.end());
    KeyFrames.erase(std::unique(KeyFrames.begin(), KeyFrames.end()), KeyFrames.end());
    // A picture the container shows from before the start (an edit list) counts from 0.
    KeyFrames.erase(KeyFrames.begin(), std::lower_bound(KeyFrames.begin(), KeyFrames.end(), -1000));
    for (int64_t& Time : KeyFrames)
        Time = std::max<int64_t>(Time, 0);
    return true;
}

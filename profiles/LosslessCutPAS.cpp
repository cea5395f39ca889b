// The lossless cut's choices and the key frame it starts at, found from the packets' key flags.
#include "profiles/LosslessCutPAS.h"

#include "media/AVProbe.h"
#include "media/FFmpegLoader.h"
#include "media/FFmpegOwners.h"
#include "media/FileTimeLine.h"

#include <QFileInfo>

#include <cmath>

namespace {

// Packets read after the seek before giving up: enough for several long key-frame gaps.
constexpr int PacketLimit = 20000;

} // namespace

bool SetLosslessChoices(TSplitJob& Job) {
    const QString Extension = QFileInfo(Job.InputFileName).suffix();
    if (Extension.isEmpty())
        return false;
    Job.Container = Extension;
    Job.VideoCodecText = QStringLiteral("copy");
    Job.AudioCodecText = QStringLiteral("copy");
    Job.VideoSizeText = QStringLiteral("Original Size");
    Job.FrameRateText = QStringLiteral("Auto");
    Job.LetterBox = false;
    Job.VolumeStep = 100;     // copied sound is not decoded: its volume stays the source's
    Job.SourceAspect.clear(); // the copied stream keeps the source's own pixel aspect
    // A copy has no bitrate: a quality step the format's ladder lacks (nothing selected) must not stop it.
    // 0 sets none.
    for (QString* Bitrate : {&Job.VideoBitrateText, &Job.AudioBitrateText})
        if (Bitrate->trimmed().isEmpty())
            *Bitrate = QStringLiteral("0 Kbps");
    return true;
}

TKeyFramesAround KeyFramesAround(TCustomAVProbe& Probe, int64_t Mark) {
    TKeyFramesAround Around;
    AVFormatContext* Format = Probe.FormatContext();
    const int Video = Probe.FirstVideoStream();
    if (!Format || Video < 0 || Video >= int(Format->nb_streams))
        return Around;
    const AVRational TimeBase = Format->streams[Video]->time_base;
    const int64_t FileStart = FileTimeOrigin(Format);
    // From the key frame at or before the mark on, the first key packet whose time is not before it.
    FF.avformat.avformat_seek_file(Format, -1, INT64_MIN, FileStart + Mark, FileStart + Mark,
                                   AVSEEK_FLAG_BACKWARD);
    TPacketPtr Packet(FF.avcodec.av_packet_alloc());
    if (!Packet)
        return Around;
    for (int Read = 0; Read < PacketLimit && FF.avformat.av_read_frame(Format, Packet.get()) >= 0; ++Read) {
        const bool Key = Packet->stream_index == Video && (Packet->flags & AV_PKT_FLAG_KEY) &&
                         Packet->pts != AV_NOPTS_VALUE;
        if (Key) {
            const int64_t Time = std::max<int64_t>(
                FF.avutil.av_rescale_q(Packet->pts, TimeBase, AVRational{1, 1000000}) - FileStart, 0);
            // A tenth of a millisecond of rounding between the two time bases does not count.
            if (Time <= Mark + 100)
                Around.Before = Time;
            if (Time >= Mark - 100) {
                Around.After = Time;
                FF.avcodec.av_packet_unref(Packet.get());
                break;
            }
        }
        FF.avcodec.av_packet_unref(Packet.get());
    }
    return Around;
}

int64_t KeyFrameAtOrAfter(TCustomAVProbe& Probe, int64_t Mark) {
    return KeyFramesAround(Probe, Mark).After;
}

// Reading a finished output back before it takes its name: a file whose streams do not decode is not
// handed to the user as a result. Stream copies are where this catches faults: a container may take
// packets in a form its own readers cannot decode again.
#include "engine/FFmpegOutputCheck.h"

#include "media/FFmpegLoader.h"
#include "media/FFmpegOwners.h"

#include <vector>

namespace {

// Packets read at most; a stream that has not given a frame by then has not given one in its first part.
constexpr int MaxPackets = 2000;

// What reading a stream back gave.
struct TStreamCheck {
    bool Counted = false; // a video or audio stream with a decoder
    bool Decoded = false; // it gave a frame
    int Packets = 0;      // packets sent to its decoder
    TCodecContextPtr Decoder;
};

// Opens a single-threaded decoder for Stream; null when the library has none for its codec.
TCodecContextPtr OpenDecoder(const AVStream* Stream) {
    const AVCodec* Codec = FF.avcodec.avcodec_find_decoder(Stream->codecpar->codec_id);
    if (!Codec)
        return nullptr;
    TCodecContextPtr Decoder(FF.avcodec.avcodec_alloc_context3(Codec));
    if (!Decoder || FF.avcodec.avcodec_parameters_to_context(Decoder.get(), Stream->codecpar) < 0)
        return nullptr;
    Decoder->pkt_timebase = Stream->time_base;
    Decoder->thread_count = 1;
    if (OpenCodecLocked(Decoder.get(), Codec, nullptr) < 0)
        return nullptr;
    return Decoder;
}

// Takes the frames Check's decoder has ready; true when there was one.
bool TakeFrames(TStreamCheck& Check, AVFrame* Frame) {
    bool Any = false;
    while (FF.avcodec.avcodec_receive_frame(Check.Decoder.get(), Frame) >= 0) {
        Any = true;
        FF.avutil.av_frame_unref(Frame);
    }
    return Any;
}

} // namespace

QString CheckOutputPlays(const QByteArray& Path, const QString& FileName) {
    const QString CannotPlay = QStringLiteral("The new file %1 cannot be played back: %2");
    AVFormatContext* Raw = nullptr;
    // "file:" keeps a colon in the name from being read as a protocol.
    if (FF.avformat.avformat_open_input(&Raw, QByteArray("file:" + Path).constData(), nullptr, nullptr) < 0)
        return CannotPlay.arg(FileName, QStringLiteral("it cannot be opened again"));
    TFormatInputPtr Input(Raw);
    TPacketPtr Packet(FF.avcodec.av_packet_alloc());
    TFramePtr Frame(FF.avutil.av_frame_alloc());
    if (!Packet || !Frame)
        return QString();
    // Streams may appear while the file is read (containers without a header).
    std::vector<TStreamCheck> Checks;
    auto CheckOf = [&](unsigned Index) -> TStreamCheck& {
        while (Checks.size() < Input->nb_streams) {
            TStreamCheck Check;
            const AVStream* Stream = Input->streams[Checks.size()];
            const AVMediaType Type = Stream->codecpar->codec_type;
            if (Type == AVMEDIA_TYPE_VIDEO || Type == AVMEDIA_TYPE_AUDIO) {
                Check.Decoder = OpenDecoder(Stream);
                Check.Counted = Check.Decoder != nullptr;
            }
            Checks.push_back(std::move(Check));
        }
        return Checks[Index];
    };
    auto Pending = [&] {
        for (const TStreamCheck& Check : Checks)
            if (Check.Counted && !Check.Decoded)
                return true;
        return Checks.empty();
    };
    for (int N = 0; N < MaxPackets && Pending() && FF.avformat.av_read_frame(Raw, Packet.get()) >= 0; ++N) {
        TStreamCheck& Check = CheckOf(unsigned(Packet->stream_index));
        if (Check.Counted && !Check.Decoded) {
            // A packet the decoder refuses is not the end: a later one may still give a frame.
            ++Check.Packets;
            FF.avcodec.avcodec_send_packet(Check.Decoder.get(), Packet.get());
            Check.Decoded = TakeFrames(Check, Frame.get());
        }
        FF.avcodec.av_packet_unref(Packet.get());
    }
    // Decoders that hold pictures back give them when drained.
    for (TStreamCheck& Check : Checks)
        if (Check.Counted && !Check.Decoded && Check.Packets > 0 &&
            FF.avcodec.avcodec_send_packet(Check.Decoder.get(), nullptr) >= 0)
            Check.Decoded = TakeFrames(Check, Frame.get());
    for (unsigned I = 0; I < Checks.size(); ++I) {
        const TStreamCheck& Check = Checks[I];
        if (!Check.Counted || Check.Decoded || Check.Packets == 0)
            continue;
        const bool Video = Input->streams[I]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        return CannotPlay.arg(FileName, QStringLiteral("its %1 stream #%2 (%3) does not decode")
                                            .arg(Video ? QStringLiteral("video") : QStringLiteral("audio"))
                                            .arg(I)
                                            .arg(QString::fromLatin1(FF.avcodec.avcodec_get_name(
                                                Input->streams[I]->codecpar->codec_id))));
    }
    return QString();
}

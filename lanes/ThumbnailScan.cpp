// Seeking to key frames and decoding them small.
#include "lanes/ThumbnailScan.h"

#include <algorithm>
#include <cmath>

// Returns min(Count, number of key frames) picks, or none when either is zero or Count is
// negative; the order comes from bit-reversing slot numbers, so early picks already spread across
// the whole file.
std::vector<int64_t> ThumbnailTimes(const std::vector<int64_t>& KeyFrames, int Count) {
    std::vector<int64_t> Times;
    const int N = std::min<int>(Count, int(KeyFrames.size()));
    if (N <= 0)
        return Times;
    // Index I of N evenly spread picks, visited by the bit-reversed order of a power of two above N.
    int Bits = 0;
    // Bits ends as the smallest power with 2^Bits >= N: for N = 5, Bits = 3 and K runs 0..7.
    while ((1 << Bits) < N)
        ++Bits;
    // Each K reversed in Bits bits gives a slot, and slots at or above N are skipped, so every
    // slot 0..N-1 comes exactly once; for N = 5 the order is 0, 4, 2, 1, 3.
    for (int K = 0; K < (1 << Bits); ++K) {
        int Reversed = 0;
        for (int B = 0; B < Bits; ++B)
            if (K & (1 << B))
                Reversed |= 1 << (Bits - 1 - B);
        if (Reversed >= N)
            continue;
        // Slot R takes the middle of the R-th of N equal parts of KeyFrames: with 10 key frames
        // and N = 5, slot 0 picks index 1 and slot 4 picks index 9; the min below keeps a rounded
        // pick inside the vector.
        const size_t Pick = size_t((double(Reversed) + 0.5) * double(KeyFrames.size()) / N);
        Times.push_back(KeyFrames[std::min(Pick, KeyFrames.size() - 1)]);
    }
    return Times;
}

bool ReadThumbnails(TLaneInput& Input, const std::vector<int64_t>& Times, int Height,
                    const std::atomic<bool>& Abort, const std::function<void(TThumbnail&&)>& Found) {
    AVFormatContext* Context = Input.Context.get();
    const AVCodec* Decoder = nullptr;
    const int Video = FF.avformat.av_find_best_stream(Context, AVMEDIA_TYPE_VIDEO, -1, -1, &Decoder, 0);
    if (Video < 0 || !Decoder)
        return false;
    AVStream* Stream = Context->streams[Video];
    TCodecContextPtr Codec(FF.avcodec.avcodec_alloc_context3(Decoder));
    if (!Codec || FF.avcodec.avcodec_parameters_to_context(Codec.get(), Stream->codecpar) < 0)
        return false;
    Codec->thread_count = 1;
    // Only key frames are wanted; decoders that can decode at a fraction of the size do.
    Codec->skip_frame = AVDISCARD_NONKEY;
    // Each lowres level halves the decoded size. A 1080-line source with Height 72 has 1080 >=
    // 576, so it asks for level 2 (270 lines), capped by what the decoder supports.
    if (Decoder->max_lowres > 0 && Codec->height >= 4 * Height)
        Codec->lowres = std::min<int>(Decoder->max_lowres, Codec->height >= 8 * Height ? 2 : 1);
    if (OpenCodecLocked(Codec.get(), Decoder, nullptr) < 0)
        return false;
    // Only key packets of the chosen video stream are read; every other stream is dropped by the
    // demuxer.
    for (unsigned I = 0; I < Context->nb_streams; ++I)
        Context->streams[I]->discard = int(I) == Video ? AVDISCARD_NONKEY : AVDISCARD_ALL;

    TFramePtr Frame(FF.avutil.av_frame_alloc());
    TPacketPtr Packet(FF.avcodec.av_packet_alloc());
    TSwsContextPtr Scale;
    if (!Frame || !Packet)
        return false;
    const AVRational Aspect =
        Stream->sample_aspect_ratio.num ? Stream->sample_aspect_ratio : Codec->sample_aspect_ratio;
    // The stream's sample aspect wins over the codec's; a zero or negative ratio counts as square
    // pixels (1.0).
    const double Sar = Aspect.num > 0 && Aspect.den > 0 ? double(Aspect.num) / Aspect.den : 1.0;

    for (int64_t Time : Times) {
        if (Abort)
            return false;
        // Times are microseconds measured from Input.Origin, so Origin is added back before
        // rescaling to the stream's time base.
        const int64_t Target =
            FF.avutil.av_rescale_q(Time + Input.Origin, AVRational{1, 1000000}, Stream->time_base);
        // A max_ts of Target lands at or before Target; a failed seek skips this time without a
        // thumbnail.
        if (FF.avformat.avformat_seek_file(Context, Video, INT64_MIN, Target, Target, 0) < 0)
            continue;
        // Flushing drops pictures left from the previous time; this also makes the decoder accept
        // packets again after the end-of-stream sent below.
        FF.avcodec.avcodec_flush_buffers(Codec.get());
        bool Got = false;
        int64_t KeyTime = Time;
        // The first key packet at the place: sent alone and drained, so that a decoder that holds pictures
        // back for reordering gives it out at once.
        for (int Read = 0; !Got && Read < 2000 && !Abort; ++Read) {
            if (FF.avformat.av_read_frame(Context, Packet.get()) < 0)
                break;
            const bool Key = Packet->stream_index == Video && (Packet->flags & AV_PKT_FLAG_KEY);
            if (Key) {
                const int64_t Stamp = Packet->pts != AV_NOPTS_VALUE ? Packet->pts : Packet->dts;
                if (Stamp != AV_NOPTS_VALUE)
                    KeyTime = std::max<int64_t>(0, LaneTime(Input, Stamp, Stream->time_base));
                FF.avcodec.avcodec_send_packet(Codec.get(), Packet.get());
                // Sending nullptr puts the decoder into draining, so a picture held back for
                // reordering is given out now.
                FF.avcodec.avcodec_send_packet(Codec.get(), nullptr);
                Got = FF.avcodec.avcodec_receive_frame(Codec.get(), Frame.get()) >= 0;
            }
            FF.avcodec.av_packet_unref(Packet.get());
        }
        if (!Got)
            continue;
        // Width keeps the displayed proportions: Height 72, square pixels and a 1920x1080 frame
        // give 72 * 1920 / 1080 = 128; never below 2.
        const int Width =
            std::max(2, int(std::lround(Height * Sar * Frame->width / std::max(1, Frame->height))));
        // The cached context is reused while sizes and formats stay the same; release hands the
        // old one to the call, which returns the one to keep (null on failure, which skips this
        // picture).
        Scale.reset(FF.swscale.sws_getCachedContext(
            Scale.release(), Frame->width, Frame->height, AVPixelFormat(Frame->format), Width, Height,
            AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr));
        if (Scale) {
            QImage Picture(Width, Height, QImage::Format_RGB888);
            uint8_t* Planes[4] = {Picture.bits(), nullptr, nullptr, nullptr};
            int Lines[4] = {int(Picture.bytesPerLine()), 0, 0, 0};
            FF.swscale.sws_scale(Scale.get(), Frame->data, Frame->linesize, 0, Frame->height, Planes, Lines);
            Found(TThumbnail{KeyTime, std::move(Picture)});
        }
        // Unreffing frees the picture before the next time's decode.
        FF.avutil.av_frame_unref(Frame.get());
    }
    // False only when aborted; times whose seek or decode failed are skipped without failing the
    // whole read.
    return !Abort;
}

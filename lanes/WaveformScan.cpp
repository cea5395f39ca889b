// Decoding the sound and reducing it to peaks.
#include "lanes/WaveformScan.h"

#include <algorithm>
#include <cmath>

namespace {

// Progress and Partial run on packets 0, 4000, 8000 and so on.
constexpr int64_t PartialEvery = 4000; // packets between partial reports

int8_t Peak(float Sample) {
    // Maps -1..1 to -127..127, clamping louder samples: 0.5 becomes lround(63.5) = 64.
    return int8_t(std::clamp(std::lround(Sample * 127.0f), -127L, 127L));
}

// Widens bucket B of Row (min, max pairs) to take in Low and High, growing Row with silent buckets.
void Widen(std::vector<int8_t>& Row, int64_t B, int8_t Low, int8_t High) {
    // Row holds two entries per bucket, so bucket B needs size 2B + 2; it grows only when B lies
    // past the end.
    if (int64_t(Row.size()) <= 2 * B + 1) {
        const size_t Old = Row.size();
        Row.resize(size_t(2 * B + 2), 0);
        // New buckets start empty (min above max) so that the first sample sets both.
        for (size_t I = Old; I < Row.size(); I += 2) {
            Row[I] = 127;
            Row[I + 1] = -127;
        }
    }
    Row[size_t(2 * B)] = std::min(Row[size_t(2 * B)], Low);
    Row[size_t(2 * B + 1)] = std::max(Row[size_t(2 * B + 1)], High);
}

} // namespace

bool ReadWaveform(TLaneInput& Input, const std::atomic<bool>& Abort, const TLaneProgress& Progress,
                  TWaveform& Waveform, const std::function<void(const TWaveform&)>& Partial) {
    AVFormatContext* Context = Input.Context.get();
    const AVCodec* Decoder = nullptr;
    const int Audio = FF.avformat.av_find_best_stream(Context, AVMEDIA_TYPE_AUDIO, -1, -1, &Decoder, 0);
    if (Audio < 0 || !Decoder)
        return false;
    AVStream* Stream = Context->streams[Audio];
    TCodecContextPtr Codec(FF.avcodec.avcodec_alloc_context3(Decoder));
    if (!Codec || FF.avcodec.avcodec_parameters_to_context(Codec.get(), Stream->codecpar) < 0)
        return false;
    Codec->thread_count = 1;
    if (OpenCodecLocked(Codec.get(), Decoder, nullptr) < 0)
        return false;
    // From here av_read_frame returns only packets of the audio stream.
    for (unsigned I = 0; I < Context->nb_streams; ++I)
        Context->streams[I]->discard = int(I) == Audio ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    RewindLaneInput(Input);

    // A stream reporting no channels is treated as one channel.
    const int Channels = std::max(1, Codec->ch_layout.nb_channels);
    const int Kept = std::min(Channels, MaxWaveformChannels);
    Waveform = TWaveform{};
    Waveform.Channels = Kept;
    // Rows 0..Kept-1 hold the channels and row Kept the mix: 10 channels give 8 channel rows plus
    // the mix, and channels 8 and 9 appear only in the mix.
    Waveform.Peaks.assign(size_t(Kept + 1), {});
    const double PerSecond = Waveform.BucketsPerSecond;

    // Every decoded frame is converted to planar float at its own rate.
    TSwrContextPtr Convert;
    TFramePtr Frame(FF.avutil.av_frame_alloc());
    TPacketPtr Packet(FF.avcodec.av_packet_alloc());
    if (!Frame || !Packet)
        return false;
    // Planes cover every channel, not only the kept ones, because the mix averages all of them.
    std::vector<std::vector<float>> Planes(static_cast<size_t>(Channels));
    std::vector<uint8_t*> Pointers(static_cast<size_t>(Channels));
    int64_t NextSample = 0; // the sample number on the time line that follows the last one placed
    int Rate = Codec->sample_rate > 0 ? Codec->sample_rate : 44100;

    const auto Take = [&](AVFrame* F) {
        // Frames whose channel count differs from the stream's at open are skipped, since Planes
        // and Pointers are sized for that count.
        if (F->nb_samples <= 0 || F->ch_layout.nb_channels != Channels)
            return;
        // The converter is built once, from the first usable frame, with equal input and output
        // rates, so only the sample layout changes to planar float.
        if (!Convert) {
            Rate = F->sample_rate > 0 ? F->sample_rate : Rate;
            SwrContext* S = nullptr;
            if (FF.swresample.swr_alloc_set_opts2(&S, &F->ch_layout, AV_SAMPLE_FMT_FLTP, Rate, &F->ch_layout,
                                                  AVSampleFormat(F->format), Rate, 0, nullptr) < 0 ||
                FF.swresample.swr_init(S) < 0) {
                FF.swresample.swr_free(&S);
                return;
            }
            Convert.reset(S);
        }
        for (auto& Plane : Planes)
            Plane.resize(size_t(F->nb_samples));
        for (int C = 0; C < Channels; ++C)
            Pointers[size_t(C)] = reinterpret_cast<uint8_t*>(Planes[size_t(C)].data());
        const int Got =
            FF.swresample.swr_convert(Convert.get(), Pointers.data(), F->nb_samples,
                                      const_cast<const uint8_t**>(F->extended_data), F->nb_samples);
        if (Got <= 0)
            return;
        // The frame's own time places it; without one it follows the frame before.
        int64_t First = NextSample;
        const int64_t Stamp = F->best_effort_timestamp;
        if (Stamp != AV_NOPTS_VALUE) {
            const int64_t Time = LaneTime(Input, Stamp, Stream->time_base);
            // Microseconds become sample numbers: 2,000,000 µs at 48000 Hz is sample 96000.
            First = FF.avutil.av_rescale(Time, Rate, 1000000);
        }
        // BucketSamples is samples per bucket: with Rate 48000 and BucketsPerSecond 100 it would
        // be 480.
        const double BucketSamples = Rate / PerSecond;
        for (int I = 0; I < Got;) {
            const int64_t Sample = First + I;
            // Samples before time 0 have no bucket and are dropped one at a time.
            if (Sample < 0) {
                ++I;
                continue;
            }
            const int64_t B = int64_t(double(Sample) / BucketSamples);
            // End is the first sample of the next bucket within this frame: First 1000,
            // BucketSamples 480 and I = 0 give B = 2 and End = ceil(1440 - 1000) = 440. Stop is at
            // least I + 1, so the loop always advances.
            const int End = std::min<int>(Got, int(std::ceil(double(B + 1) * BucketSamples - double(First))));
            const int Stop = std::max(End, I + 1);
            float MixLow = 1, MixHigh = -1;
            for (int C = 0; C < Channels; ++C) {
                float Low = 1, High = -1;
                const float* Plane = Planes[size_t(C)].data();
                for (int J = I; J < Stop; ++J) {
                    Low = std::min(Low, Plane[J]);
                    High = std::max(High, Plane[J]);
                }
                // Channels past Kept feed only the mix.
                if (C < Kept)
                    Widen(Waveform.Peaks[size_t(C)], B, Peak(Low), Peak(High));
            }
            // The mix: the average of the channels, sample by sample.
            for (int J = I; J < Stop; ++J) {
                float Sum = 0;
                for (int C = 0; C < Channels; ++C)
                    Sum += Planes[size_t(C)][size_t(J)];
                MixLow = std::min(MixLow, Sum / Channels);
                MixHigh = std::max(MixHigh, Sum / Channels);
            }
            Widen(Waveform.Peaks[size_t(Kept)], B, Peak(MixLow), Peak(MixHigh));
            I = Stop;
        }
        // NextSample places the next frame if it has no timestamp.
        NextSample = First + Got;
    };

    const auto Drain = [&] {
        // One packet can yield several frames or none; every ready frame is taken before the next
        // packet is sent.
        while (FF.avcodec.avcodec_receive_frame(Codec.get(), Frame.get()) >= 0) {
            Take(Frame.get());
            FF.avutil.av_frame_unref(Frame.get());
        }
    };
    for (int64_t Read = 0; FF.avformat.av_read_frame(Context, Packet.get()) >= 0; ++Read) {
        if (Packet->stream_index == Audio && FF.avcodec.avcodec_send_packet(Codec.get(), Packet.get()) >= 0)
            Drain();
        FF.avcodec.av_packet_unref(Packet.get());
        // Abort is checked after each packet; Waveform keeps what was filled so far.
        if (Abort)
            return false;
        if (Read % PartialEvery == 0) {
            if (Progress)
                Progress(ReadFraction(Input));
            if (Partial)
                Partial(Waveform);
        }
    }
    // The null packet flushes frames the decoder still holds at the end of the file.
    FF.avcodec.avcodec_send_packet(Codec.get(), nullptr);
    Drain();
    // Buckets that no sample reached are silent.
    for (auto& Row : Waveform.Peaks)
        for (size_t I = 0; I + 1 < Row.size(); I += 2)
            if (Row[I] > Row[I + 1])
                Row[I] = Row[I + 1] = 0;
    // True whenever the loop ran to the end without abort, even if no frame could be converted.
    return !Abort;
}

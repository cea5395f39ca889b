// The audio path of the transcode: the volume step, drift correction, conversion of sample format, rate and
// channels, the FIFO that cuts the encoder's frames, the engine's own AMR-NB encoder and the final flush.
#include "engine/AmrNbEncoder.h"
#include "engine/FFmpegTranscode.h"

#include "media/FFmpegLoader.h"
#include "media/MyUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

// The per-stream state of a re-encoded audio stream.
struct TAudioPath {
    TSwrContextPtr Resampler; // converts the decoder's samples to the encoder's format, rate and layout
    AVSampleFormat InFormat = AV_SAMPLE_FMT_NONE; // what the resampler was made for
    int InRate = 0;
    AVChannelLayout InLayout{};
    TAudioFifoPtr Fifo;                     // converted samples not yet encoded
    std::vector<std::vector<uint8_t>> Conv; // conversion buffer, one entry per plane, grown and kept
    int ConvSamples = 0;
    TAmrNbEncoder* AmrNb = nullptr;   // the engine's own encoder, when it stands in for the library's
    int64_t NextPts = AV_NOPTS_VALUE; // the earliest time the next frame may take (timestamps only grow)
    bool LeadDecided = false;         // whether LeadTrim was worked out (the encoder is open by then)
    int64_t LeadTrim = 0;             // samples still to be left out at the start, see EncodeFromFifo
    ~TAudioPath() { FF.avutil.av_channel_layout_uninit(&InLayout); }
};

namespace {

template <class T, class Fn> void ScalePlane(uint8_t* Data, size_t Count, Fn Scale) {
    T* Samples = reinterpret_cast<T*>(Data);
    for (size_t I = 0; I < Count; ++I)
        Samples[I] = Scale(Samples[I]);
}

template <class T> T ClipTo(int64_t Value) {
    return T(std::clamp<int64_t>(Value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

// The frame's channel layout, or the default one for its channel count when it names none.
void FrameLayout(const AVFrame* Frame, AVChannelLayout* Layout) {
    if (Frame->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC && Frame->ch_layout.nb_channels > 0) {
        if (FF.avutil.av_channel_layout_copy(Layout, &Frame->ch_layout) < 0)
            throw FFmpegException(QStringLiteral("Out of memory in do_audio_out"));
    } else {
        FF.avutil.av_channel_layout_default(Layout, std::max(1, Frame->ch_layout.nb_channels));
    }
}

// Makes the conversion buffer hold at least Samples samples of the encoder's format.
void GrowConversionBuffer(TAudioPath& A, const AVCodecContext* Enc, int Samples) {
    if (Samples <= A.ConvSamples)
        return;
    const int Channels = Enc->ch_layout.nb_channels;
    const bool Planar = FF.avutil.av_sample_fmt_is_planar(Enc->sample_fmt);
    const size_t Bytes = size_t(Samples) * size_t(FF.avutil.av_get_bytes_per_sample(Enc->sample_fmt)) *
                         size_t(Planar ? 1 : Channels);
    if (Bytes > size_t(std::numeric_limits<int>::max()))
        throw FFmpegException(QStringLiteral("Buffer sizes too large in do_audio_out"));
    A.Conv.assign(size_t(Planar ? Channels : 1), std::vector<uint8_t>(Bytes));
    A.ConvSamples = Samples;
}

void ConversionPlanes(TAudioPath& A, uint8_t** Planes) {
    for (size_t P = 0; P < A.Conv.size() && P < 64; ++P)
        Planes[P] = A.Conv[P].data();
}

} // namespace

void ApplyVolume(AVFrame* Frame, int Volume) {
    if (Volume == 256)
        return;
    const AVSampleFormat Format = AVSampleFormat(Frame->format);
    const bool Planar = FF.avutil.av_sample_fmt_is_planar(Format);
    const int Channels = std::max(1, Frame->ch_layout.nb_channels);
    const int Planes = Planar ? Channels : 1;
    const size_t Count = size_t(Frame->nb_samples) * size_t(Planar ? 1 : Channels);
    const double Factor = Volume / 256.0;
    for (int P = 0; P < Planes; ++P) {
        uint8_t* Data = Frame->extended_data[P];
        switch (FF.avutil.av_get_packed_sample_fmt(Format)) {
        case AV_SAMPLE_FMT_U8:
            ScalePlane<uint8_t>(Data, Count, [Volume](uint8_t S) {
                return uint8_t(std::clamp((((int(S) - 128) * Volume + 128) >> 8) + 128, 0, 255));
            });
            break;
        case AV_SAMPLE_FMT_S16:
            ScalePlane<int16_t>(Data, Count, [Volume](int16_t S) {
                return ClipTo<int16_t>((int64_t(S) * Volume + 128) >> 8);
            });
            break;
        case AV_SAMPLE_FMT_S32:
            ScalePlane<int32_t>(Data, Count, [Volume](int32_t S) {
                return ClipTo<int32_t>((int64_t(S) * Volume + 128) >> 8);
            });
            break;
        case AV_SAMPLE_FMT_S64:
            ScalePlane<int64_t>(Data, Count, [Factor](int64_t S) {
                const long double V = (long double)S * Factor;
                if (V >= (long double)std::numeric_limits<int64_t>::max())
                    return std::numeric_limits<int64_t>::max();
                if (V <= (long double)std::numeric_limits<int64_t>::min())
                    return std::numeric_limits<int64_t>::min();
                return int64_t(std::llround(double(V)));
            });
            break;
        case AV_SAMPLE_FMT_FLT:
            ScalePlane<float>(Data, Count,
                              [Factor](float S) { return std::clamp(float(S * Factor), -1.0f, 1.0f); });
            break;
        case AV_SAMPLE_FMT_DBL:
            ScalePlane<double>(Data, Count, [Factor](double S) { return std::clamp(S * Factor, -1.0, 1.0); });
            break;
        default:
            return;
        }
    }
}

void TCustomFFmpeg::SetupAudioPath(TTranscodeRun&, TOutputStreamState& Ost, TInputStreamState&) {
    AVCodecContext* Enc = Ost.Encoder;
    auto Path = std::make_shared<TAudioPath>();
    Path->Fifo.reset(FF.avutil.av_audio_fifo_alloc(Enc->sample_fmt, Enc->ch_layout.nb_channels, 1024));
    if (!Path->Fifo)
        throw FFmpegException(QStringLiteral("av_fifo_alloc fail"));
    if (Ost.Setup && Ost.Setup->Encoder.OwnAmrNb)
        Path->AmrNb = Ost.Setup->AmrNb.get();
    Ost.AudioPath = std::move(Path);
}

void TCustomFFmpeg::AdjustVolume(TTranscodeRun&, TInputStreamState&, AVFrame* Samples) {
    if (FOpt.AudioVolume == 256)
        return;
    if (FF.avutil.av_frame_make_writable(Samples) < 0)
        throw FFmpegException(QStringLiteral("Out of memory in do_audio_out"));
    ApplyVolume(Samples, FOpt.AudioVolume);
}

// Encodes Count samples from the FIFO as one frame of PadTo samples (the rest silence) and writes it.
static void EncodeFifoFrame(TTranscodeRun& Run, TOutputStreamState& Ost, int Count, int PadTo) {
    TAudioPath& A = *Ost.AudioPath;
    AVCodecContext* Enc = Ost.Encoder;
    TFramePtr Frame(FF.avutil.av_frame_alloc());
    if (!Frame)
        throw FFmpegException(QStringLiteral("Out of memory in do_audio_out"));
    Frame->nb_samples = PadTo;
    Frame->format = Enc->sample_fmt;
    Frame->sample_rate = Enc->sample_rate;
    if (FF.avutil.av_channel_layout_copy(&Frame->ch_layout, &Enc->ch_layout) < 0 ||
        FF.avutil.av_frame_get_buffer(Frame.get(), 0) < 0)
        throw FFmpegException(QStringLiteral("Out of memory in do_audio_out"));
    if (FF.avutil.av_audio_fifo_read(A.Fifo.get(), reinterpret_cast<void**>(Frame->extended_data), Count) !=
        Count)
        throw FFmpegException(QStringLiteral("frame_bytes invalid."));
    if (PadTo > Count)
        FF.avutil.av_samples_set_silence(Frame->extended_data, Count, PadTo - Count,
                                         Enc->ch_layout.nb_channels, Enc->sample_fmt);
    const int64_t Pts =
        A.NextPts == AV_NOPTS_VALUE ? Ost.OutputPosition : std::max(Ost.OutputPosition, A.NextPts);
    Frame->pts = Pts;
    if (A.AmrNb) {
        uint8_t Out[TAmrNbEncoder::MaxFrameBytes];
        const int Size =
            A.AmrNb->EncodeFrame(reinterpret_cast<const int16_t*>(Frame->data[0]), Out, sizeof(Out));
        if (Size < 0)
            throw FFmpegException(QStringLiteral("Audio encoding failed"));
        TPacketPtr Packet(FF.avcodec.av_packet_alloc());
        if (!Packet || FF.avcodec.av_new_packet(Packet.get(), Size) < 0)
            throw FFmpegException(QStringLiteral("Out of memory in do_audio_out"));
        std::copy(Out, Out + Size, Packet->data);
        Packet->pts = Packet->dts = Pts;
        Packet->duration = PadTo;
        Packet->flags |= AV_PKT_FLAG_KEY;
        Run.AudioBytes += Size;
        Run.MuxPacket(Ost, Packet.get());
    } else {
        Run.EncodeFrame(Ost, Frame.get());
    }
    A.NextPts = Pts + PadTo;
    Ost.OutputPosition = Pts + PadTo;
    ++Ost.FrameNumber;
}

// Whether the container can tell a player to skip an encoder's priming samples (edit lists, a codec delay
// field, an Ogg pre-skip or the MP3 encoder tag).
static bool SignalsEncoderDelay(const AVOutputFormat* Format) {
    static const char* const Names[] = {"mov",      "mp4",  "3gp", "3g2", "ipod", "ismv", "psp", "f4v",
                                        "matroska", "webm", "ogg", "oga", "opus", "spx",  "mp3"};
    if (!Format || !Format->name)
        return false;
    for (const char* Name : Names)
        if (std::strcmp(Format->name, Name) == 0)
            return true;
    return false;
}

// Encodes every whole encoder frame the FIFO holds; with Last also the rest, as a short or padded frame.
static void EncodeFromFifo(TTranscodeRun& Run, TOutputStreamState& Ost, bool Last) {
    TAudioPath& A = *Ost.AudioPath;
    AVCodecContext* Enc = Ost.Encoder;
    const int FrameSize = A.AmrNb ? TAmrNbEncoder::FrameSize : Enc->frame_size;
    const int Caps = Enc->codec ? Enc->codec->capabilities : 0;
    AVAudioFifo* Fifo = A.Fifo.get();
    if (!A.LeadDecided) {
        // An encoder that starts with priming samples (its delay) writes them as sound in a container that
        // cannot say to skip them: the sound would come late and the file last longer than the cut. As
        // many samples are left out of the start instead; the priming takes their place, so the first
        // packet is at 0 with the first picture and every later sample at its own time.
        A.LeadDecided = true;
        A.LeadTrim = !A.AmrNb && Enc->initial_padding > 0 && !SignalsEncoderDelay(Ost.File->oformat)
                         ? Enc->initial_padding
                         : 0;
    }
    if (A.LeadTrim > 0) {
        const int Drop = int(std::min<int64_t>(A.LeadTrim, FF.avutil.av_audio_fifo_size(Fifo)));
        if (Drop > 0 && FF.avutil.av_audio_fifo_drain(Fifo, Drop) == 0) {
            A.LeadTrim -= Drop;
            Ost.OutputPosition += Drop;
        }
    }
    if (FrameSize <= 1 || (Caps & AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) {
        // Codecs without a frame size take everything there is as one frame.
        if (const int Count = FF.avutil.av_audio_fifo_size(Fifo); Count > 0)
            EncodeFifoFrame(Run, Ost, Count, Count);
        return;
    }
    while (FF.avutil.av_audio_fifo_size(Fifo) >= FrameSize)
        EncodeFifoFrame(Run, Ost, FrameSize, FrameSize);
    const int Rest = FF.avutil.av_audio_fifo_size(Fifo);
    if (Last && Rest > 0)
        EncodeFifoFrame(Run, Ost, Rest,
                        (Caps & AV_CODEC_CAP_SMALL_LAST_FRAME) && !A.AmrNb ? Rest : FrameSize);
}

void TCustomFFmpeg::EncodeAudioSamples(TTranscodeRun& Run, TOutputStreamState& Ost, TInputStreamState& Ist,
                                       AVFrame* Samples) {
    TAudioPath& A = *Ost.AudioPath;
    AVCodecContext* Enc = Ost.Encoder;
    const int OutRate = Enc->sample_rate;
    const int InRate = Samples->sample_rate > 0 ? Samples->sample_rate : OutRate;
    const AVSampleFormat InFormat = AVSampleFormat(Samples->format);

    // The resampler follows the decoded sound: made on first use, made again when the input changes.
    AVChannelLayout InLayout{};
    FrameLayout(Samples, &InLayout);
    struct TLayoutGuard {
        AVChannelLayout* Layout;
        ~TLayoutGuard() { FF.avutil.av_channel_layout_uninit(Layout); }
    } Guard{&InLayout};
    if (!A.Resampler || A.InFormat != InFormat || A.InRate != InRate ||
        FF.avutil.av_channel_layout_compare(&A.InLayout, &InLayout) != 0) {
        if (InFormat != AV_SAMPLE_FMT_S16 && FOpt.Verbose > 2)
            Log(llVerbose, QStringLiteral("Converting %1 samples to %2")
                               .arg(QString::fromUtf8(FF.avutil.av_get_sample_fmt_name(InFormat)))
                               .arg(QString::fromUtf8(FF.avutil.av_get_sample_fmt_name(Enc->sample_fmt))));
        SwrContext* Swr = nullptr;
        if (FF.swresample.swr_alloc_set_opts2(&Swr, &Enc->ch_layout, Enc->sample_fmt, OutRate, &InLayout,
                                              InFormat, InRate, 0, nullptr) < 0 ||
            FF.swresample.swr_init(Swr) < 0) {
            FF.swresample.swr_free(&Swr);
            throw FFmpegException(
                QStringLiteral("Can not resample %1 channels @ %2 Hz to %3 channels @ %4 Hz")
                    .arg(InLayout.nb_channels)
                    .arg(InRate)
                    .arg(Enc->ch_layout.nb_channels)
                    .arg(OutRate));
        }
        A.Resampler.reset(Swr);
        A.InFormat = InFormat;
        A.InRate = InRate;
        FF.avutil.av_channel_layout_uninit(&A.InLayout);
        if (FF.avutil.av_channel_layout_copy(&A.InLayout, &InLayout) < 0)
            throw FFmpegException(QStringLiteral("Out of memory in do_audio_out"));
    }
    SwrContext* Swr = A.Resampler.get();
    AVAudioFifo* Fifo = A.Fifo.get();

    // Drift correction against the clock stream.
    int Skip = 0;        // input samples discarded from the front
    int64_t Silence = 0; // output samples of silence put in front
    const double InTime = double(Ost.ClockSource->CurrentTime - FOpt.StartTime) / 1000000.0;
    const int64_t Buffered = FF.avutil.av_audio_fifo_size(Fifo) + FF.swresample.swr_get_delay(Swr, OutRate);
    if (FOpt.AudioSyncMethod != 0) {
        const double Delta = InTime * OutRate - double(Ost.OutputPosition) - double(Buffered);
        if (std::fabs(Delta) > 50) {
            if (Ist.FirstCorrection || std::fabs(Delta) > double(FOpt.AudioDriftThreshold) * OutRate) {
                if (Delta < 0) {
                    Skip = int(std::min<int64_t>(int64_t(-Delta * InRate / OutRate), Samples->nb_samples));
                    if (FOpt.Verbose > 2)
                        Log(llVerbose, QStringLiteral("discarding %1 audio samples").arg(int64_t(-Delta)));
                } else {
                    Silence = int64_t(Delta);
                    if (FOpt.Verbose > 2)
                        Log(llVerbose, QStringLiteral("adding %1 audio samples of silence").arg(Silence));
                }
                Ist.FirstCorrection = false;
            } else if (FOpt.AudioSyncMethod > 1) {
                const int Comp =
                    int(std::clamp<int64_t>(int64_t(Delta), -FOpt.AudioSyncMethod, FOpt.AudioSyncMethod));
                if (FOpt.Verbose > 2)
                    Log(llVerbose,
                        QStringLiteral("compensating audio timestamp drift:%1 compensation:%2 in:%3")
                            .arg(Delta, 0, 'f', 6)
                            .arg(Comp)
                            .arg(OutRate));
                if (FF.swresample.swr_set_compensation(Swr, Comp, OutRate) < 0)
                    throw FFmpegException(
                        QStringLiteral("Can not compensate audio timestamp drift of %1 samples").arg(Comp));
            }
        }
    } else {
        Ost.OutputPosition = std::llround(InTime * OutRate) - Buffered;
    }
    if (Skip >= Samples->nb_samples)
        return;

    // Conversion into the encoder's format, then into the FIFO behind any inserted silence.
    const bool InPlanar = FF.avutil.av_sample_fmt_is_planar(InFormat);
    const int InPlanes = InPlanar ? InLayout.nb_channels : 1;
    const size_t SkipBytes = size_t(Skip) * size_t(FF.avutil.av_get_bytes_per_sample(InFormat)) *
                             size_t(InPlanar ? 1 : InLayout.nb_channels);
    std::vector<const uint8_t*> In(size_t(std::max(InPlanes, 1)));
    for (int P = 0; P < InPlanes; ++P)
        In[size_t(P)] = Samples->extended_data[P] + SkipBytes;
    const int InCount = Samples->nb_samples - Skip;
    const int OutMax = FF.swresample.swr_get_out_samples(Swr, InCount);
    if (OutMax < 0)
        throw FFmpegException(QStringLiteral("Buffer sizes too large in do_audio_out"));
    GrowConversionBuffer(A, Enc, std::max(OutMax, 1));
    uint8_t* Out[64] = {};
    ConversionPlanes(A, Out);
    const int Got = FF.swresample.swr_convert(Swr, Out, A.ConvSamples, In.data(), InCount);
    if (Got < 0) {
        const QString Msg = QStringLiteral("av_audio_convert() failed");
        if (FOpt.ExitOnError)
            throw FFmpegException(Msg);
        Log(llError, Msg);
        return;
    }
    if (Silence > 0) {
        if (Silence > int64_t(std::numeric_limits<int>::max() / 16))
            throw FFmpegException(QStringLiteral("Buffer sizes too large in do_audio_out"));
        uint8_t* Data[64] = {};
        int LineSize = 0;
        if (FF.avutil.av_samples_alloc(Data, &LineSize, Enc->ch_layout.nb_channels, int(Silence),
                                       Enc->sample_fmt, 0) < 0)
            throw FFmpegException(QStringLiteral("Out of memory in do_audio_out"));
        FF.avutil.av_samples_set_silence(Data, 0, int(Silence), Enc->ch_layout.nb_channels, Enc->sample_fmt);
        const int Written = FF.avutil.av_audio_fifo_write(Fifo, reinterpret_cast<void**>(Data), int(Silence));
        FF.avutil.av_freep(&Data[0]);
        if (Written != int(Silence))
            throw FFmpegException(QStringLiteral("av_fifo_realloc2() failed"));
    }
    if (Got > 0 && FF.avutil.av_audio_fifo_write(Fifo, reinterpret_cast<void**>(Out), Got) != Got)
        throw FFmpegException(QStringLiteral("av_fifo_realloc2() failed"));
    EncodeFromFifo(Run, Ost, false);
}

void TCustomFFmpeg::FlushAudioEncoder(TTranscodeRun& Run, TOutputStreamState& Ost) {
    if (!Ost.AudioPath || !Ost.Reencode)
        return;
    TAudioPath& A = *Ost.AudioPath;
    if (A.Resampler) {
        // What the resampler still holds comes out with an empty input.
        GrowConversionBuffer(A, Ost.Encoder, 4096);
        uint8_t* Out[64] = {};
        ConversionPlanes(A, Out);
        for (;;) {
            const int Got = FF.swresample.swr_convert(A.Resampler.get(), Out, A.ConvSamples, nullptr, 0);
            if (Got <= 0)
                break;
            if (FF.avutil.av_audio_fifo_write(A.Fifo.get(), reinterpret_cast<void**>(Out), Got) != Got)
                throw FFmpegException(QStringLiteral("av_fifo_realloc2() failed"));
        }
    }
    EncodeFromFifo(Run, Ost, true);
}

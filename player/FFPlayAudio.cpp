// The player's audio side: the SDL audio callback, decoding with sample conversion, and the waveform.
#include "player/FFPlayInternal.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace {

using TA = TPlaybackAccess;

// Reduces A into 0..B-1 even when A is negative, since C++ % keeps the sign of A. For example,
// WrapIndex(-3, 10) gives 7 and WrapIndex(13, 10) gives 3. B must be positive.
int WrapIndex(int A, int B) {
    A %= B;
    return A < 0 ? A + B : A;
}

// Makes sure the sample converter takes Frame's format, layout and rate; false when it cannot be made.
bool PrepareResampler(TPlayback* P, const AVFrame* Frame) {
    // Only a native-order layout carries a bit mask, and every other order is keyed as 0. So two
    // non-native frames with equal format and rate reuse the same converter.
    const uint64_t Layout = Frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? Frame->ch_layout.u.mask : 0;
    // The converter is rebuilt only when format, rate or layout change, so a stream with steady
    // parameters builds it once.
    if (P->Resampler && P->ResamplerFormat == Frame->format && P->ResamplerRate == Frame->sample_rate &&
        P->ResamplerLayout == Layout)
        return true;
    if (P->Resampler)
        LSWR(swr_free)(&P->Resampler);
    P->ResamplerFormat = Frame->format;
    P->ResamplerRate = Frame->sample_rate;
    P->ResamplerLayout = Layout;
    // The output is always interleaved signed 16-bit at P->AudioRate, with the default layout for
    // P->AudioChannels, whatever the input is.
    AVChannelLayout Out{};
    LAVU(av_channel_layout_default)(&Out, P->AudioChannels);
    AVChannelLayout In{};
    // A frame that reports no channels takes the codec context's channel count with its default
    // layout.
    if (Frame->ch_layout.nb_channels > 0)
        LAVU(av_channel_layout_copy)(&In, &Frame->ch_layout);
    else
        LAVU(av_channel_layout_default)(&In, P->AudioCodec->ch_layout.nb_channels);
    const int Ret = LSWR(swr_alloc_set_opts2)(&P->Resampler, &Out, AV_SAMPLE_FMT_S16, P->AudioRate, &In,
                                              AVSampleFormat(Frame->format), Frame->sample_rate, 0, nullptr);
    LAVU(av_channel_layout_uninit)(&In);
    LAVU(av_channel_layout_uninit)(&Out);
    // On failure the converter is freed and the error is only logged (Keep is false). The -1
    // format below keeps any stored key from matching the next frame.
    if (Ret < 0 || LSWR(swr_init)(P->Resampler) < 0) {
        if (P->Resampler)
            LSWR(swr_free)(&P->Resampler);
        const char* From = LAVU(av_get_sample_fmt_name)(AVSampleFormat(Frame->format));
        const char* To = LAVU(av_get_sample_fmt_name)(AV_SAMPLE_FMT_S16);
        TA::Report(P->Player,
                   QStringLiteral("Cannot convert %1 sample format to %2 sample format")
                       .arg(QString::fromUtf8(From ? From : "?"), QString::fromUtf8(To ? To : "?")),
                   false);
        P->ResamplerFormat = -1;
        return false;
    }
    return true;
}

// Decodes the next piece of audio into the output buffer as signed 16-bit samples; returns its size in
// bytes, or -1 when nothing is available (paused, aborted or no packet waiting).
int AudioDecodeFrame(TPlayback* P) {
    AVCodecContext* Ctx = P->AudioCodec;
    const double TimeBase = av_q2d(P->AudioStream->time_base);
    for (;;) {
        // Drains the frames of the packet already sent. EAGAIN means the decoder wants another
        // packet, so control falls through to fetching one.
        while (P->AudioPacketPending) {
            const int Ret = LAVC(avcodec_receive_frame)(Ctx, P->AudioFrame);
            if (Ret == AVERROR(EAGAIN)) {
                P->AudioPacketPending = false;
                break;
            }
            if (Ret < 0) {
                if (Ret != AVERROR_EOF)
                    PlayerLog(P->Player, plInfo, QStringLiteral("avcodec_decode_audio2() failed"));
                P->AudioPacketPending = false;
                break;
            }
            // A frame that cannot be converted is dropped, and the next frame of the same packet
            // is tried.
            if (!PrepareResampler(P, P->AudioFrame)) {
                LAVU(av_frame_unref)(P->AudioFrame);
                continue;
            }
            uint8_t* Out[1] = {P->AudioBuffer};
            // Capacity is in samples per channel: buffer bytes divided by 2 bytes per sample times
            // the channel count. With 2 channels this is a quarter of the buffer size.
            const int Capacity = PlayConst::AudioBufferSize / (2 * P->AudioChannels);
            const int Count = LSWR(swr_convert)(P->Resampler, Out, Capacity,
                                                const_cast<const uint8_t**>(P->AudioFrame->extended_data),
                                                P->AudioFrame->nb_samples);
            LAVU(av_frame_unref)(P->AudioFrame);
            if (Count < 0) {
                TA::Report(P->Player, QStringLiteral("av_audio_convert() failed"), false);
                continue;
            }
            if (Count == 0)
                continue;
            const int Bytes = Count * 2 * P->AudioChannels;
            // The audio clock advances by the time the produced bytes last. For example, 4096
            // bytes of stereo at 44100 Hz add 4096 / (2 * 2 * 44100), about 0.0232 s.
            P->AudioClockValue = P->AudioClockValue + double(Bytes) / (2.0 * P->AudioChannels * P->AudioRate);
            return Bytes;
        }
        // While paused no new packet is taken, but frames of a packet already sent are still
        // drained above.
        if (P->Paused)
            return -1;
        // The get does not block (false). An empty queue returns -1, so the callback plays silence
        // instead of waiting inside the audio thread.
        const int Got = P->AudioQueue.Get(P->AudioPacket, false);
        if (Got <= 0)
            return -1;
        // A flush marker resets the decoder's buffered state and is never sent to it as data.
        if (IsFlushPacket(P->AudioPacket)) {
            LAVC(avcodec_flush_buffers)(Ctx);
            P->AudioPacket->data = nullptr;
            continue;
        }
        // A timed packet sets the clock to its start in seconds, and decoded bytes then add to it.
        if (P->AudioPacket->pts != AV_NOPTS_VALUE)
            P->AudioClockValue = double(P->AudioPacket->pts) * TimeBase;
        if (LAVC(avcodec_send_packet)(Ctx, P->AudioPacket) < 0)
            PlayerLog(P->Player, plInfo, QStringLiteral("avcodec_decode_audio2() failed"));
        LAVC(av_packet_unref)(P->AudioPacket);
        P->AudioPacketPending = true;
    }
}

} // namespace

void AudioCallback(void* Opaque, uint8_t* Stream, int Len) {
    TPlayback* P = static_cast<TPlayback*>(Opaque);
    TCustomPlayer* Pl = P->Player;
    // Stores this callback's wall time in microseconds; DrawWaveform uses it to estimate how much
    // has played since.
    TA::AudioCallbackTime(Pl) = LAVU(av_gettime)();
    std::memset(Stream, 0, size_t(Len)); // SDL2 hands over an uninitialised buffer
    const int Volume = std::clamp(int(Pl->AudioVolume), 0, SDL_MIX_MAXVOLUME);
    while (Len > 0) {
        // The buffer is refilled only once its bytes are all consumed.
        if (P->AudioBufferIndex >= P->AudioBufferSize) {
            {
                std::lock_guard<std::mutex> Guard(P->AudioQueue.Lock);
                // Once the queue is aborted, the rest of Stream stays zero (silence) from the
                // memset above.
                if (P->AudioQueue.Abort)
                    return;
            }
            const int Size = AudioDecodeFrame(P);
            if (Size < 0) {
                // When nothing was decoded, 1024 bytes of silence keep the loop advancing, so the
                // device plays silence rather than stalling.
                std::memset(P->AudioBuffer, 0, 1024);
                P->AudioBufferSize = 1024;
            } else {
                // Copies every decoded sample, all channels interleaved, into the waveform ring,
                // wrapping at its end.
                if (P->ShowWaveform && P->WaveRing) {
                    const int16_t* Samples = reinterpret_cast<const int16_t*>(P->AudioBuffer);
                    int Index = P->WaveIndex;
                    for (int I = 0; I < Size / 2; ++I) {
                        P->WaveRing[Index] = Samples[I];
                        Index = (Index + 1) % PlayConst::WaveRingSize;
                    }
                    P->WaveIndex = Index;
                }
                P->AudioBufferSize = Size;
            }
            P->AudioBufferIndex = 0;
        }
        const int Chunk = std::min(Len, P->AudioBufferSize - P->AudioBufferIndex);
        // When muted the buffer is still consumed, so playback and the clock keep moving while
        // Stream stays silent.
        if (!Pl->Mute)
            SDLF(SDL_MixAudio)(Stream, P->AudioBuffer + P->AudioBufferIndex, Uint32(Chunk), Volume);
        Len -= Chunk;
        Stream += Chunk;
        P->AudioBufferIndex = P->AudioBufferIndex + Chunk;
    }
}

void DrawWaveform(TPlayback* P) {
    TCustomPlayer* Pl = P->Player;
    TPlayerSdl& Sdl = TA::Sdl(Pl);
    const int C = std::max(1, P->AudioChannels);
    const int Width = P->DisplayWidth, Height = P->DisplayHeight;
    const int Ring = PlayConst::WaveRingSize;
    if (Width <= 0 || Height <= 0 || !P->WaveRing)
        return;
    int Start;
    if (!P->Paused) {
        // Delay counts sample frames not yet heard: the unplayed bytes in the buffer, plus the
        // time since the last callback times the rate. For example, 2000 stereo bytes give 500
        // frames, and 10 ms at 44100 Hz adds 441.
        int64_t Delay = (P->AudioBufferSize - P->AudioBufferIndex) / (2 * C);
        const int64_t CallbackTime = TA::AudioCallbackTime(Pl);
        if (CallbackTime)
            Delay += (LAVU(av_gettime)() - CallbackTime) * P->AudioRate / 1000000;
        // Centres the drawn window on the estimated play point, going back at least Width frames.
        Delay -= Width / 2;
        if (Delay < Width)
            Delay = Width;
        // The ring interleaves channels, so going back Delay frames means going back Delay * C
        // samples from the write index.
        Start = WrapIndex(int(P->WaveIndex - (Delay * C) % Ring), Ring);
        // Start at a rising zero crossing so that the picture stands still on a steady tone.
        int Best = INT_MIN;
        int Chosen = Start;
        // Searches up to 1000 samples back, one frame per step. It keeps the position where frames
        // 4 and 5 ahead differ in sign (B ^ Cc < 0) and A minus D is largest. When paused, the
        // last start is reused, so the picture stays still.
        for (int I = 0; I < 1000; I += C) {
            const int J = WrapIndex(Start - I, Ring);
            const int A = P->WaveRing[J];
            const int B = P->WaveRing[(J + 4 * C) % Ring];
            const int Cc = P->WaveRing[(J + 5 * C) % Ring];
            const int D = P->WaveRing[(J + 9 * C) % Ring];
            const int Score = A - D;
            if (Best < Score && (B ^ Cc) < 0) {
                Best = Score;
                Chosen = J;
            }
        }
        Start = Chosen;
        P->LastWaveStart = Start;
    } else {
        Start = P->LastWaveStart;
    }

    SDLF(SDL_SetRenderDrawColor)(Sdl.Renderer, 0, 0, 0, 255);
    SDLF(SDL_RenderClear)(Sdl.Renderer);
    SDLF(SDL_SetRenderDrawColor)(Sdl.Renderer, 255, 255, 255, 255);
    std::vector<SDL_Rect> Bars;
    Bars.reserve(size_t(Width) * C + C);
    // Each channel gets a band of Height / C rows, and the amplitude is 9/20 of the band. For
    // example, with H = 200, Amplitude is 90, and a sample of 16384 gives (16384 * 90) >> 15 = 45.
    const int H = Height / C;
    const int Amplitude = H * 9 / 20;
    for (int Ch = 0; Ch < C; ++Ch) {
        const int Centre = Ch * H + H / 2;
        int Index = (Start + Ch) % Ring;
        for (int X = 0; X < Width; ++X) {
            const int Y = (P->WaveRing[Index] * Amplitude) >> 15;
            // SDL's y axis grows downward, so positive samples draw below the centre line and
            // negative ones above it.
            if (Y > 0)
                Bars.push_back({X + P->DisplayX, Centre + P->DisplayY, 1, Y});
            else if (Y < 0)
                Bars.push_back({X + P->DisplayX, Centre + Y + P->DisplayY, 1, -Y});
            Index = (Index + C) % Ring;
        }
    }
    // Draws one-pixel lines between the channel bands.
    for (int Ch = 1; Ch < C; ++Ch)
        Bars.push_back({P->DisplayX, Ch * H + P->DisplayY, Width, 1});
    for (const SDL_Rect& Bar : Bars)
        SDLF(SDL_RenderFillRect)(Sdl.Renderer, &Bar);
    SDLF(SDL_RenderPresent)(Sdl.Renderer);
}

// Opening and closing a played stream: its decoder, its thread and, for sound, the SDL audio device.
#include "player/FFPlayInternal.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

using TA = TPlaybackAccess;

// Sets the decoder's error tolerance and skipping to fixed values. It must run after
// avcodec_parameters_to_context, which would otherwise overwrite them, and before avcodec_open2,
// which reads them. skip_frame starts at AVDISCARD_DEFAULT; the video thread may change it per
// packet.
void ApplyDecoderSettings(AVCodecContext* Ctx) {
    Ctx->workaround_bugs = FF_BUG_AUTODETECT;
    Ctx->err_recognition = AV_EF_CAREFUL;
    Ctx->error_concealment = 3;
    Ctx->debug = 0;
    Ctx->lowres = 0;
    Ctx->idct_algo = FF_IDCT_AUTO;
    Ctx->skip_frame = AVDISCARD_DEFAULT;
    Ctx->skip_idct = AVDISCARD_DEFAULT;
    Ctx->skip_loop_filter = AVDISCARD_DEFAULT;
}

} // namespace

// Does nothing for an index outside the format's streams. On success the codec context is stored
// in P for video or audio. For any other media type the context is freed and the stream discarded.
// On failure a message is reported and the context is freed.
void StreamComponentOpen(TPlayback* P, int Index) {
    AVFormatContext* Ic = P->Format;
    if (Index < 0 || unsigned(Index) >= Ic->nb_streams)
        return;
    TCustomPlayer* Pl = P->Player;
    AVStream* St = Ic->streams[Index];
    const AVCodec* Codec = LAVC(avcodec_find_decoder)(St->codecpar->codec_id);
    AVCodecContext* Ctx = Codec ? LAVC(avcodec_alloc_context3)(Codec) : nullptr;
    bool Opened = false;
    // A missing decoder, a failed allocation or a failed parameter copy all fall through to the
    // failure path below with Opened still false.
    if (Ctx && LAVC(avcodec_parameters_to_context)(Ctx, St->codecpar) >= 0) {
        Ctx->pkt_timebase = St->time_base;
        ApplyDecoderSettings(Ctx);
        // Two decoding threads: a seek decodes on from its key frame, up to a key-frame gap of pictures.
        if (Ctx->codec_type == AVMEDIA_TYPE_VIDEO)
            Ctx->thread_count = 2;
        // Opening and freeing both happen under the shared PlayerCodecLock, so no two of these
        // calls run at once.
        std::lock_guard<std::mutex> Guard(PlayerCodecLock());
        Opened = LAVC(avcodec_open2)(Ctx, Codec, nullptr) >= 0;
    }
    if (!Opened) {
        TA::Report(Pl, QStringLiteral("avcodec_open() failed."), false);
        if (Ctx) {
            std::lock_guard<std::mutex> Guard(PlayerCodecLock());
            LAVC(avcodec_free_context)(&Ctx);
        }
        return;
    }
    // Frees only the local context. It is used on the paths where the context has not been stored
    // in P.
    auto CloseCodec = [&Ctx] {
        std::lock_guard<std::mutex> Guard(PlayerCodecLock());
        LAVC(avcodec_free_context)(&Ctx);
    };

    if (Ctx->codec_type == AVMEDIA_TYPE_AUDIO) {
        const int Channels = Ctx->ch_layout.nb_channels;
        // Output is at most stereo. For example, 6 channels become 2, 1 stays 1, and an unknown
        // count of 0 becomes 2.
        P->AudioChannels = Channels <= 0 ? 2 : std::min(Channels, 2);
        P->AudioRate = Ctx->sample_rate;
        QString Failure;
        if (!TA::AudioAvailable(Pl)) {
            Failure = TA::AudioInitError(Pl);
        } else {
            SDL_AudioSpec Wanted;
            Wanted = SDL_AudioSpec{};
            Wanted.freq = Ctx->sample_rate;
            Wanted.format = AUDIO_S16SYS;
            Wanted.channels = Uint8(P->AudioChannels);
            Wanted.silence = 0;
            Wanted.samples = PlayConst::SdlAudioSamples;
            Wanted.callback = AudioCallback;
            Wanted.userdata = P;
            // The buffers must exist before the callback can run. That starts only with
            // SDL_PauseAudio(0) below, because SDL_OpenAudio leaves the device paused.
            P->AudioBuffer = static_cast<uint8_t*>(LAVU(av_mallocz)(PlayConst::AudioBufferSize));
            P->WaveRing = static_cast<int16_t*>(LAVU(av_mallocz)(PlayConst::WaveRingSize * sizeof(int16_t)));
            P->AudioPacket = LAVC(av_packet_alloc)();
            P->AudioFrame = LAVU(av_frame_alloc)();
            if (!P->AudioBuffer || !P->WaveRing || !P->AudioPacket || !P->AudioFrame)
                Failure = QStringLiteral("out of memory");
            else if (SDLF(SDL_OpenAudio)(&Wanted, nullptr) < 0)
                Failure = QString::fromUtf8(SDLF(SDL_GetError)());
        }
        if (!Failure.isNull()) {
            TA::Report(Pl, QStringLiteral("SDL_OpenAudio() failed: ") + Failure, false);
            CloseCodec();
            return;
        }
    }

    St->discard = AVDISCARD_DEFAULT;
    if (Ctx->codec_type == AVMEDIA_TYPE_VIDEO) {
        P->VideoStreamIndex = Index;
        P->VideoStream = St;
        P->VideoCodec = Ctx;
        P->FrameLastDelay = 0.04;
        // FrameTimer is in seconds, while VideoCurrentPtsTime is in microseconds.
        P->FrameTimer = double(LAVU(av_gettime)()) / 1000000.0;
        P->VideoCurrentPtsTime = LAVU(av_gettime)();
        // The thread is started last, after the fields it reads (VideoCodec, VideoStream) are set.
        P->VideoThread = std::thread(VideoThreadRun, P);
    } else if (Ctx->codec_type == AVMEDIA_TYPE_AUDIO) {
        P->AudioStreamIndex = Index;
        P->AudioStream = St;
        P->AudioCodec = Ctx;
        // The duration is rescaled to microseconds. For example, 900000 ticks at 1/90000 give
        // 10000000; -1 means unknown.
        P->AudioDuration = St->duration != AV_NOPTS_VALUE
                               ? LAVU(av_rescale_q)(St->duration, St->time_base, AVRational{1, AV_TIME_BASE})
                               : -1;
        P->AudioBufferSize = 0;
        P->AudioBufferIndex = 0;
        P->AudioPacketPending = false;
        P->AudioOpen = true;
        SDLF(SDL_PauseAudio)(0);
    } else {
        St->discard = AVDISCARD_ALL;
        CloseCodec();
    }
}

// The steps run in a fixed order. First the consumer is stopped (video thread joined, or audio
// device closed), then its queue is flushed, then the codec is freed, and last P's fields are
// cleared.
void StreamComponentClose(TPlayback* P, int Index) {
    AVFormatContext* Ic = P->Format;
    if (Index < 0 || unsigned(Index) >= Ic->nb_streams)
        return;
    AVCodecContext* Ctx = nullptr;
    if (Index == P->VideoStreamIndex) {
        // Taking and releasing PictureLock before notifying means a thread that has just checked
        // its wait predicate is already waiting. That way it cannot miss the abort.
        P->VideoQueue.SetAbort();
        { std::lock_guard<std::mutex> Guard(P->PictureLock); }
        P->PictureCond.notify_all();
        if (P->VideoThread.joinable())
            P->VideoThread.join();
        P->VideoQueue.Flush();
        Ctx = P->VideoCodec;
    } else if (Index == P->AudioStreamIndex) {
        P->AudioQueue.SetAbort();
        // Closing the device stops the audio callback before the queue and the resampler it uses
        // are freed.
        SDLF(SDL_CloseAudio)();
        P->AudioOpen = false;
        P->AudioQueue.Flush();
        if (P->Resampler)
            LSWR(swr_free)(&P->Resampler);
        Ctx = P->AudioCodec;
    }
    // Discarded, so the demuxer stops delivering this stream's packets.
    Ic->streams[Index]->discard = AVDISCARD_ALL;
    if (Ctx) {
        std::lock_guard<std::mutex> Guard(PlayerCodecLock());
        LAVC(avcodec_free_context)(&Ctx);
    }
    // Resetting the index to -1 makes a later close of the same index a no-op for the codec and
    // thread steps.
    if (Index == P->AudioStreamIndex) {
        P->AudioStream = nullptr;
        P->AudioCodec = nullptr;
        P->AudioStreamIndex = -1;
        P->AudioDuration = -1;
    } else if (Index == P->VideoStreamIndex) {
        P->VideoStream = nullptr;
        P->VideoCodec = nullptr;
        P->VideoStreamIndex = -1;
    }
}

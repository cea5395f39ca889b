// The playback object: packet queues, opening a file, the read thread, streams, pause, seek and clocks.
#include "player/FFPlayInternal.h"

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <climits>
#include <new>

namespace {

using TA = TPlaybackAccess;

void SleepMs(int Ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
}

bool OnMainThread() {
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Lets blocking library I/O of this playback's read thread end when the playback is aborted.
int DecodeInterrupt(void* Opaque) {
    return static_cast<TPlayback*>(Opaque)->Abort ? 1 : 0;
}

Uint32 RefreshTimer(Uint32, void* Opaque) {
    SDL_Event E;
    E = SDL_Event{};
    E.type = SDL_USEREVENT;
    E.user.code = ueRefresh;
    E.user.data1 = Opaque;
    SDLF(SDL_PushEvent)(&E);
    return 0; // one shot
}

void StreamComponentOpen(TPlayback* P, int Index);
void StreamComponentClose(TPlayback* P, int Index);

} // namespace

// ---- Packet queue ----

int TPacketQueue::Put(AVPacket* Packet) {
    AVPacket* Copy = LAVC(av_packet_alloc)();
    if (!Copy)
        return -1;
    if (IsFlushPacket(Packet)) {
        Copy->data = Packet->data;
        Copy->size = 0;
    } else if (LAVC(av_packet_ref)(Copy, Packet) < 0) {
        LAVC(av_packet_free)(&Copy);
        return -1;
    }
    {
        std::lock_guard<std::mutex> Guard(Lock);
        Packets.push_back(Copy);
        ++Count;
        Bytes += Copy->size + PlayConst::PacketOverhead;
    }
    Cond.notify_one();
    return 0;
}

int TPacketQueue::PutFlush() {
    AVPacket Marker{};
    Marker.data = reinterpret_cast<uint8_t*>(const_cast<char*>(FlushMarkerText));
    return Put(&Marker);
}

int TPacketQueue::Get(AVPacket* Packet, bool Block) {
    std::unique_lock<std::mutex> Guard(Lock);
    for (;;) {
        if (Abort)
            return -1;
        if (!Packets.empty()) {
            AVPacket* Node = Packets.front();
            Packets.pop_front();
            --Count;
            Bytes -= Node->size + PlayConst::PacketOverhead;
            if (IsFlushPacket(Node)) {
                LAVC(av_packet_unref)(Packet);
                Packet->data = Node->data;
                Packet->size = 0;
                Node->data = nullptr;
            } else {
                LAVC(av_packet_move_ref)(Packet, Node);
            }
            LAVC(av_packet_free)(&Node);
            return 1;
        }
        if (!Block)
            return 0;
        Cond.wait(Guard);
    }
}

void TPacketQueue::Flush() {
    std::lock_guard<std::mutex> Guard(Lock);
    for (AVPacket* Node : Packets) {
        if (IsFlushPacket(Node))
            Node->data = nullptr;
        LAVC(av_packet_free)(&Node);
    }
    Packets.clear();
    Count = 0;
    Bytes = 0;
}

void TPacketQueue::SetAbort() {
    {
        std::lock_guard<std::mutex> Guard(Lock);
        Abort = true;
    }
    Cond.notify_all();
}

int TPacketQueue::PacketCount() {
    std::lock_guard<std::mutex> Guard(Lock);
    return Count;
}

int64_t TPacketQueue::ByteCount() {
    std::lock_guard<std::mutex> Guard(Lock);
    return Bytes;
}

// ---- Picture buffers and the SDL side ----

bool TPictureBuffer::Allocate(int W, int H) {
    Free();
    if (W <= 0 || H <= 0)
        return false;
    if (LAVU(av_image_alloc)(Data, Linesize, W, H, AV_PIX_FMT_YUV420P, 32) < 0) {
        Data[0] = nullptr;
        return false;
    }
    Width = W;
    Height = H;
    return true;
}

void TPictureBuffer::Free() {
    if (Data[0])
        LAVU(av_freep)(&Data[0]);
    for (int I = 0; I < 4; ++I) {
        Data[I] = nullptr;
        Linesize[I] = 0;
    }
    Width = Height = 0;
    HasPicture = false;
}

void TPlayerSdl::Destroy() {
    if (Texture)
        SDLF(SDL_DestroyTexture)(Texture);
    if (Renderer)
        SDLF(SDL_DestroyRenderer)(Renderer);
    if (Window)
        SDLF(SDL_DestroyWindow)(Window);
    if (WakeWindow)
        SDLF(SDL_DestroyWindow)(WakeWindow);
    WakeWindow = nullptr;
    Texture = nullptr;
    Renderer = nullptr;
    Window = nullptr;
    TextureWidth = TextureHeight = 0;
    TextureFilled = false;
}

TPlayback::~TPlayback() {
    if (ReadThread.joinable())
        ReadThread.join();
    if (Scaler)
        LSWS(sws_freeContext)(Scaler);
    if (Resampler)
        LSWR(swr_free)(&Resampler);
    if (AudioPacket)
        LAVC(av_packet_free)(&AudioPacket);
    if (AudioFrame)
        LAVU(av_frame_free)(&AudioFrame);
    if (AudioBuffer)
        LAVU(av_freep)(&AudioBuffer);
    if (WaveRing)
        LAVU(av_freep)(&WaveRing);
}

// ---- Opening and closing ----

namespace {

void ReadThreadRun(TPlayback* P);

} // namespace

bool OpenPlayback(TCustomPlayer* Player, const QString& FileName, bool StartPaused) {
    TPlayback* P = new (std::nothrow) TPlayback;
    if (!P) {
        TA::Report(Player, QStringLiteral("av_mallocz() failed."), true);
        return false;
    }
    P->Player = Player;
    if (StartPaused) {
        P->Paused = true;
        TA::Step(Player) = false;
    }
    P->FileName = FileName.left(1024);
    ScheduleRefresh(P, 40);
    try {
        P->ReadThread = std::thread(ReadThreadRun, P);
    } catch (...) {
        TA::Report(Player, QStringLiteral("SDL_CreateThread() failed."), true);
        delete P;
        return false;
    }
    const bool Main = OnMainThread();
    while (P->OpenStatus == 0) {
        if (Main)
            PlayerProcessPendingMessages();
        SleepMs(10);
    }
    if (P->OpenStatus == 1) {
        TA::Playback(Player) = P;
        return true;
    }
    while (P->OpenStatus == -1) {
        if (Main)
            PlayerProcessPendingMessages();
        SleepMs(10);
    }
    delete P;
    TA::ResetPerFileState(Player);
    return false;
}

void ClosePlayback(TPlayback* P) {
    P->Abort = true;
    P->AudioQueue.SetAbort();
    P->VideoQueue.SetAbort();
    { std::lock_guard<std::mutex> Guard(P->PictureLock); }
    P->PictureCond.notify_all();
    if (P->ReadThread.joinable())
        P->ReadThread.join();
    P->Slot.Free();
    if (P->Scaler) {
        LSWS(sws_freeContext)(P->Scaler);
        P->Scaler = nullptr;
    }
}

namespace {

void ReadThreadRun(TPlayback* P) {
    TCustomPlayer* Pl = P->Player;
    AVFormatContext*& Ic = P->Format;
    bool Failed = true;
    AVPacket* Packet = LAVC(av_packet_alloc)();
    AVDictionary* Options = nullptr;
    if (Pl->FrameWidth > 0 && Pl->FrameHeight > 0)
        LAVU(av_dict_set)
    (&Options, "video_size",
     QStringLiteral("%1x%2").arg(Pl->FrameWidth).arg(Pl->FrameHeight).toUtf8().constData(), 0);
    const AVIOInterruptCB Interrupt{DecodeInterrupt, P};
    const int OpenResult = Packet ? PlayerOpenInput(&Ic, P->FileName, &Options, Interrupt) : AVERROR(ENOMEM);
    LAVU(av_dict_free)(&Options);
    if (OpenResult < 0) {
        Ic = nullptr;
        TA::SetLastError(Pl, PlayerOpenErrorText(P->FileName, OpenResult));
    } else if (LAVF(avformat_find_stream_info)(Ic, nullptr) < 0) {
        TA::SetLastError(Pl, QStringLiteral("%1: could not find codec parameters").arg(P->FileName));
    } else {
        if (Ic->pb)
            Ic->pb->eof_reached = 0;
        const QByteArray FormatName = Ic->iformat ? QByteArray(Ic->iformat->name) : QByteArray();
        P->ImageSequence = FormatName == "image2";
        P->Capture = FormatName == "vfwcap" || FormatName == "video4linux2,v4l2";

        int ACounter, VCounter, SCounter;
        TA::Counters(Pl, ACounter, VCounter, SCounter);
        int AudioIndex = -1, VideoIndex = -1;
        for (unsigned I = 0; I < Ic->nb_streams; ++I) {
            AVStream* St = Ic->streams[I];
            St->discard = AVDISCARD_ALL;
            switch (St->codecpar->codec_type) {
            case AVMEDIA_TYPE_AUDIO:
                if (ACounter >= 0 && !Pl->DisableAudio)
                    AudioIndex = int(I);
                --ACounter;
                break;
            case AVMEDIA_TYPE_VIDEO:
                if (VCounter >= 0 && !Pl->DisableVideo)
                    VideoIndex = int(I);
                --VCounter;
                break;
            case AVMEDIA_TYPE_SUBTITLE:
                // Subtitle streams are never opened: their packets are dropped.
                --SCounter;
                break;
            default:
                break;
            }
        }
        if (AudioIndex >= 0)
            StreamComponentOpen(P, AudioIndex);
        if (VideoIndex >= 0)
            StreamComponentOpen(P, VideoIndex);
        if (VideoIndex < 0 && !Pl->DisableDisplay)
            P->ShowWaveform = true;

        if (P->VideoStreamIndex < 0 && P->AudioStreamIndex < 0) {
            TA::SetLastError(
                Pl, QStringLiteral("%1: could not open codecs, no stream to play.").arg(P->FileName));
        } else {
            Failed = false;
            P->OpenStatus = 1;
        }
    }

    if (!Failed) {
        bool Eof = false;
        while (!P->Abort) {
            if (P->Paused != P->LastPaused) {
                P->LastPaused = P->Paused;
                if (P->LastPaused)
                    LAVF(av_read_pause)(Ic);
                else
                    LAVF(av_read_play)(Ic);
            }
            if (P->SeekRequest) {
                const int64_t Target = P->SeekTarget;
                const int64_t Min = P->SeekRel > 0 ? Target - P->SeekRel + 2 : INT64_MIN;
                const int64_t Max = P->SeekRel < 0 ? Target - P->SeekRel - 2 : INT64_MAX;
                int Ret = LAVF(avformat_seek_file)(Ic, -1, Min, Target, Max, P->SeekFlags);
                if (Ret < 0)
                    Ret = LAVF(av_seek_frame)(Ic, -1, Target, P->SeekFlags);
                if (Ret < 0)
                    Ret = LAVF(av_seek_frame)(Ic, -1, Target, P->SeekFlags ^ AVSEEK_FLAG_BACKWARD);
                if (Ret < 0) {
                    TA::Report(Pl, QStringLiteral("%1: error while seeking").arg(P->FileName), false);
                    if (P->VideoStream)
                        TA::FrameShown(Pl).Set();
                } else {
                    if (P->AudioStream) {
                        P->AudioQueue.Flush();
                        P->AudioQueue.PutFlush();
                    }
                    if (P->VideoStream) {
                        P->VideoQueue.Flush();
                        P->AwaitingFlush = true;
                        P->VideoQueue.PutFlush();
                        TA::FrameShown(Pl).Reset();
                    }
                }
                P->EofReported = false;
                P->ReachedEnd = false;
                P->SeekSinceReport = true;
                P->SeekRequest = false;
                P->AfterSeek1 = 1;
                TA::SeekDone(Pl).Set();
                Eof = false;
            }
            if (P->AudioQueue.ByteCount() + P->VideoQueue.ByteCount() > PlayConst::MaxQueueBytes ||
                ((P->AudioQueue.ByteCount() > PlayConst::AudioQueueFill || !P->AudioStream) &&
                 (P->VideoQueue.PacketCount() > PlayConst::VideoQueueFill || !P->VideoStream))) {
                SleepMs(10);
                continue;
            }
            if ((Ic->pb && Ic->pb->eof_reached) || Eof) {
                if (P->VideoStream) {
                    // An empty packet makes the decoder hand out the pictures it still holds.
                    AVPacket* Empty = LAVC(av_packet_alloc)();
                    if (Empty) {
                        Empty->stream_index = P->VideoStreamIndex;
                        P->VideoQueue.Put(Empty);
                        LAVC(av_packet_free)(&Empty);
                    }
                    TA::FrameShown(Pl).Set();
                }
                P->ReachedEnd = true;
                SleepMs(10);
                continue;
            }
            P->Reading = true;
            const int Ret = LAVF(av_read_frame)(Ic, Packet);
            P->Reading = false;
            if (P->Abort) {
                LAVC(av_packet_unref)(Packet);
                break;
            }
            if (Ret < 0) {
                if (P->VideoStream)
                    TA::FrameShown(Pl).Set();
                if (!P->ImageSequence && !P->EofReported) {
                    P->EofReported = true;
                    TA::Report(Pl, QStringLiteral("%1: error or end of file").arg(P->FileName), false);
                }
                if (Ret == AVERROR_EOF)
                    Eof = true;
                if (Ic->pb && Ic->pb->error && Ret != AVERROR_EOF)
                    break;
                SleepMs(Eof ? 10 : 100);
                continue;
            }
            if (Packet->stream_index == P->AudioStreamIndex)
                P->AudioQueue.Put(Packet);
            else if (Packet->stream_index == P->VideoStreamIndex)
                P->VideoQueue.Put(Packet);
            LAVC(av_packet_unref)(Packet);
        }
        while (!P->Abort)
            SleepMs(100);
    }

    if (P->OpenStatus != 1)
        P->OpenStatus = -1;
    if (P->AudioStreamIndex >= 0)
        StreamComponentClose(P, P->AudioStreamIndex);
    if (P->VideoStreamIndex >= 0)
        StreamComponentClose(P, P->VideoStreamIndex);
    if (Ic)
        PlayerCloseInput(&Ic);
    LAVC(av_packet_free)(&Packet);
    if (Failed)
        TA::PushUserEvent(Pl, ueQuit);
    if (P->OpenStatus == -1)
        P->OpenStatus = -2;
}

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

void StreamComponentOpen(TPlayback* P, int Index) {
    AVFormatContext* Ic = P->Format;
    if (Index < 0 || unsigned(Index) >= Ic->nb_streams)
        return;
    TCustomPlayer* Pl = P->Player;
    AVStream* St = Ic->streams[Index];
    const AVCodec* Codec = LAVC(avcodec_find_decoder)(St->codecpar->codec_id);
    AVCodecContext* Ctx = Codec ? LAVC(avcodec_alloc_context3)(Codec) : nullptr;
    bool Opened = false;
    if (Ctx && LAVC(avcodec_parameters_to_context)(Ctx, St->codecpar) >= 0) {
        Ctx->pkt_timebase = St->time_base;
        ApplyDecoderSettings(Ctx);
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
    auto CloseCodec = [&Ctx] {
        std::lock_guard<std::mutex> Guard(PlayerCodecLock());
        LAVC(avcodec_free_context)(&Ctx);
    };

    if (Ctx->codec_type == AVMEDIA_TYPE_AUDIO) {
        const int Channels = Ctx->ch_layout.nb_channels;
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
        P->FrameTimer = double(LAVU(av_gettime)()) / 1000000.0;
        P->VideoCurrentPtsTime = LAVU(av_gettime)();
        P->VideoThread = std::thread(VideoThreadRun, P);
    } else if (Ctx->codec_type == AVMEDIA_TYPE_AUDIO) {
        P->AudioStreamIndex = Index;
        P->AudioStream = St;
        P->AudioCodec = Ctx;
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

void StreamComponentClose(TPlayback* P, int Index) {
    AVFormatContext* Ic = P->Format;
    if (Index < 0 || unsigned(Index) >= Ic->nb_streams)
        return;
    AVCodecContext* Ctx = nullptr;
    if (Index == P->VideoStreamIndex) {
        P->VideoQueue.SetAbort();
        { std::lock_guard<std::mutex> Guard(P->PictureLock); }
        P->PictureCond.notify_all();
        if (P->VideoThread.joinable())
            P->VideoThread.join();
        P->VideoQueue.Flush();
        Ctx = P->VideoCodec;
    } else if (Index == P->AudioStreamIndex) {
        P->AudioQueue.SetAbort();
        SDLF(SDL_CloseAudio)();
        P->AudioOpen = false;
        P->AudioQueue.Flush();
        if (P->Resampler)
            LSWR(swr_free)(&P->Resampler);
        Ctx = P->AudioCodec;
    }
    Ic->streams[Index]->discard = AVDISCARD_ALL;
    if (Ctx) {
        std::lock_guard<std::mutex> Guard(PlayerCodecLock());
        LAVC(avcodec_free_context)(&Ctx);
    }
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

} // namespace

// ---- Pause, seek and clocks ----

void TogglePause(TPlayback* P) {
    TCustomPlayer* Pl = P->Player;
    if (!TA::SeekDone(Pl).WaitFor(250))
        TA::SeekDone(Pl).Set();
    if (TA::Playback(Pl) != P)
        return;
    if (P->Paused) {
        // The frame timer moves on by the time spent paused, so the next picture is not hurried.
        const int64_t Now = LAVU(av_gettime)();
        P->FrameTimer += double(Now - P->VideoCurrentPtsTime) / 1000000.0;
        P->VideoCurrentPtsTime = Now;
        P->Paused = false;
    } else {
        if (P->VideoStream) {
            if (!TA::FrameShown(Pl).WaitFor(250))
                TA::FrameShown(Pl).Set();
            if (TA::Playback(Pl) != P)
                return;
        }
        // The clock stops where it stands: paused time is not counted as played time.
        P->VideoCurrentPts = GetVideoClock(P);
        P->VideoCurrentPtsTime = LAVU(av_gettime)();
        P->Paused = true;
    }
}

void RequestSeek(TPlayback* P, int64_t Target, int64_t Rel, int Flags) {
    if (P->SeekRequest)
        return; // a request while another is pending is dropped
    P->SeekTarget = Target;
    P->SeekRel = Rel;
    P->SeekFlags = Flags & 0x0F;
    TA::SeekDone(P->Player).Reset();
    P->SeekRequest = true;
}

void ScheduleRefresh(TPlayback* P, int Ms) {
    SDLF(SDL_AddTimer)(Uint32(Ms > 0 ? Ms : 1), RefreshTimer, P);
}

double GetAudioClock(TPlayback* P) {
    double Pts = P->AudioClockValue;
    const int BytesPerSecond = P->AudioRate * 2 * P->AudioChannels;
    if (BytesPerSecond > 0)
        Pts -= double(P->AudioBufferSize - P->AudioBufferIndex) / BytesPerSecond;
    return Pts;
}

double GetVideoClock(TPlayback* P) {
    if (P->Paused)
        return P->VideoCurrentPts;
    return P->VideoCurrentPts + double(LAVU(av_gettime)() - P->VideoCurrentPtsTime) / 1000000.0;
}

double GetMasterClock(TPlayback* P) {
    return P->AudioStream ? GetAudioClock(P) : GetVideoClock(P);
}

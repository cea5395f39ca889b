// The playback object: packet queues, opening a file, the read thread, streams, pause, seek and clocks.
#include "player/FFPlayInternal.h"

#include "media/FileTimeLine.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <new>

namespace {

using TA = TPlaybackAccess;

void SleepMs(int Ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
}

bool OnMainThread() {
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Lets blocking library I/O of this playback's read thread end when the playback is aborted, and
// opening end when it takes longer than the player's time limit.
int DecodeInterrupt(void* Opaque) {
    TPlayback* P = static_cast<TPlayback*>(Opaque);
    if (P->Abort)
        return 1;
    const int64_t Deadline = P->OpenDeadline;
    return P->OpenStatus == 0 && Deadline > 0 && LAVU(av_gettime)() > Deadline ? 1 : 0;
}

Uint32 RefreshTimer(Uint32, void* Opaque) {
    SDL_Event E;
    E = SDL_Event{};
    E.type = SDL_USEREVENT;
    E.user.code = ueRefresh;
    E.user.data1 = Opaque;
    E.user.data2 = reinterpret_cast<void*>(static_cast<TPlayback*>(Opaque)->Number);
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
        Copy->pos = Packet->pos;
        Copy->pts = Packet->pts;
        Copy->stream_index = Packet->stream_index;
    } else if (!Packet->data && Packet->size == 0) {
        // The end-of-file packet stays empty (no buffer), so that the decoder is drained by it.
        Copy->stream_index = Packet->stream_index;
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

int TPacketQueue::PutFlush(int Serial, bool Flush, int64_t Target) {
    // The marker carries the seek's serial in pos, its target in pts and whether to flush in stream_index.
    AVPacket Marker{};
    Marker.data = reinterpret_cast<uint8_t*>(const_cast<char*>(FlushMarkerText));
    Marker.pos = Serial;
    Marker.pts = Target;
    Marker.stream_index = Flush ? 1 : 0;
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
                Packet->pos = Node->pos;
                Packet->pts = Node->pts;
                Packet->stream_index = Node->stream_index;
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
    Handle = 0;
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

bool OpenPlayback(TCustomPlayer* Player, const QString& FileName, bool StartPaused,
                  const std::function<bool()>& StartSdl) {
    TPlayback* P = new (std::nothrow) TPlayback;
    if (!P) {
        TA::Report(Player, QStringLiteral("av_mallocz() failed."), true);
        return false;
    }
    P->Player = Player;
    if (StartPaused)
        P->Paused = true;
    P->FileName = FileName.left(1024);
    if (Player->OpenTimeLimit > 0)
        P->OpenDeadline = LAVU(av_gettime)() + int64_t(Player->OpenTimeLimit) * 1000;
    try {
        P->ReadThread = std::thread(ReadThreadRun, P);
    } catch (...) {
        TA::Report(Player, QStringLiteral("SDL_CreateThread() failed."), true);
        delete P;
        return false;
    }
    // The file is read while SDL starts (the slow part of a first open).
    if (!StartSdl()) {
        P->Abort = true;
        P->SdlReady.Set();
        ClosePlayback(P);
        delete P;
        return false;
    }
    ScheduleRefresh(P, 40);
    P->SdlReady.Set();
    TA::Opening(Player) = P;
    const bool Main = OnMainThread();
    while (P->OpenStatus == 0) {
        if (Main)
            PlayerProcessPendingMessages();
        SleepMs(10);
    }
    if (TA::Opening(Player) == P)
        TA::Opening(Player) = nullptr;
    if (P->OpenStatus == 1 && !P->Cancelled) {
        TA::Playback(Player) = P;
        return true;
    }
    ClosePlayback(P); // ends the read thread, also after a cancelled open that had succeeded
    const bool TimedOut = P->OpenDeadline > 0 && LAVU(av_gettime)() > P->OpenDeadline;
    if (P->Cancelled)
        TA::SetLastError(Player, QStringLiteral("%1: opening was cancelled.").arg(FileName));
    else if (TimedOut && P->OpenStatus != 1)
        TA::SetLastError(Player, QStringLiteral("%1: opening took longer than %2 ms and was given up.")
                                     .arg(FileName)
                                     .arg(Player->OpenTimeLimit));
    delete P;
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

int64_t ToMicroseconds(int64_t Ts, AVRational TimeBase) {
    return Ts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE
                                : LAVU(av_rescale_q)(Ts, TimeBase, AVRational{1, AV_TIME_BASE});
}

// After an exact seek, audio that ends before the target is not played; the first packet that reaches
// it ends the filtering.
bool AudioBeforeSeekTarget(TPlayback* P, const AVPacket* Packet) {
    if (P->AudioDropBefore == AV_NOPTS_VALUE)
        return false;
    const AVRational Tb = P->AudioStream->time_base;
    const int64_t Start = ToMicroseconds(Packet->pts, Tb);
    if (Start != AV_NOPTS_VALUE && Start + ToMicroseconds(Packet->duration, Tb) <= P->AudioDropBefore)
        return true;
    P->AudioDropBefore = AV_NOPTS_VALUE;
    return false;
}

// Sets the file's own time line from the played streams: its start (the time shown as 0) and duration, in
// microseconds, by the rule the engine counts marks with.
void ChooseTimeLine(TPlayback* P) {
    TTimeLineStreams Played;
    if (P->VideoStream)
        Played.push_back(P->VideoStreamIndex);
    if (P->AudioStream)
        Played.push_back(P->AudioStreamIndex);
    P->StartTime = FileTimeOrigin(P->Format, Played);
    P->Duration = FileTimeLength(P->Format, Played, &P->Abort);
}

enum TKeySearch { ksFound, ksTooLate, ksInterrupted };

// Reads on from the current place to the first video key frame. ksFound leaves it in Packet when it is
// shown at or before Target (microseconds); ksTooLate when it (or any picture met on the way) comes later,
// or none comes; ksInterrupted on abort or a newer seek request.
TKeySearch FindKeyFrame(TPlayback* P, AVPacket* Packet, int64_t Target) {
    const AVRational Tb = P->VideoStream->time_base;
    for (int N = 0; N < PlayConst::KeySearchPackets; ++N) {
        if (P->Abort || P->SeekRequest)
            return ksInterrupted;
        P->Reading = true;
        const int Ret = LAVF(av_read_frame)(P->Format, Packet);
        P->Reading = false;
        if (Ret < 0)
            return ksTooLate;
        if (Packet->stream_index == P->VideoStreamIndex) {
            const int64_t Pts = ToMicroseconds(Packet->pts != AV_NOPTS_VALUE ? Packet->pts : Packet->dts, Tb);
            if (Packet->flags & AV_PKT_FLAG_KEY) {
                if (Pts == AV_NOPTS_VALUE || Pts <= Target)
                    return ksFound;
                LAVC(av_packet_unref)(Packet);
                return ksTooLate;
            }
            // Decoding times only rise: once one passes the target, so does the next key frame.
            const int64_t Dts = Packet->dts != AV_NOPTS_VALUE ? ToMicroseconds(Packet->dts, Tb) : Pts;
            if (Dts != AV_NOPTS_VALUE && Dts > Target) {
                LAVC(av_packet_unref)(Packet);
                return ksTooLate;
            }
        }
        LAVC(av_packet_unref)(Packet);
    }
    return ksTooLate;
}

// Seeks to the nearest seek point at or before Ts (microseconds); the library's result.
int SeekAtOrBefore(AVFormatContext* Ic, int64_t Ts, int Flags) {
    int Ret = LAVF(avformat_seek_file)(Ic, -1, INT64_MIN, Ts, Ts, Flags);
    if (Ret < 0)
        Ret = LAVF(av_seek_frame)(Ic, -1, Ts, Flags | AVSEEK_FLAG_BACKWARD);
    if (Ret < 0)
        Ret = LAVF(av_seek_frame)(Ic, -1, Ts, Flags & ~AVSEEK_FLAG_BACKWARD);
    return Ret;
}

// Moves the read position to the file's first key frame, leaving it in Packet (HasKey) when there is
// video. Where the container can, this is a byte seek to the start: a time seek lands on any packet near
// the first time in a transport or program stream, maybe after the first key frame.
int SeekToStart(TPlayback* P, int Flags, AVPacket* Packet, bool& HasKey) {
    AVFormatContext* Ic = P->Format;
    int Ret = -1;
    if (Ic->iformat && !(Ic->iformat->flags & AVFMT_NO_BYTE_SEEK) && (Ic->iformat->flags & AVFMT_TS_DISCONT))
        Ret = LAVF(av_seek_frame)(Ic, -1, 0, AVSEEK_FLAG_BYTE);
    if (Ret < 0)
        Ret = SeekAtOrBefore(Ic, std::min<int64_t>(P->StartTime, 0) - 1, Flags);
    if (Ret < 0)
        Ret = SeekAtOrBefore(Ic, P->StartTime, Flags);
    if (Ret < 0 || !P->VideoStream)
        return Ret;
    const TKeySearch Found = FindKeyFrame(P, Packet, INT64_MAX);
    if (Found == ksInterrupted)
        return 1;
    HasKey = Found == ksFound;
    return 0;
}

// Moves the read position to the video key frame at or before Target (microseconds on the streams' time
// line). Containers without an index (transport and program streams) land anywhere near a time, so
// earlier points are tried, each twice as far back, until a key frame at or before the target is met.
// 0 on success, with the key frame's packet in Packet when HasKey; below 0 when seeking failed; 1 when a
// newer request or the end of playback interrupted it.
int SeekToKeyFrame(TPlayback* P, int64_t Target, int Flags, AVPacket* Packet, bool& HasKey) {
    HasKey = false;
    int64_t Back = 0;
    for (int Attempt = 1;; ++Attempt) {
        const int64_t SeekTs = Target - Back;
        // At or before the first picture, or no key frame found in time: start from the beginning.
        if (SeekTs <= P->StartTime || Attempt > PlayConst::MaxSeekAttempts)
            return SeekToStart(P, Flags, Packet, HasKey);
        const int Ret = SeekAtOrBefore(P->Format, SeekTs, Flags);
        if (Ret < 0)
            return Attempt == 1 ? Ret : SeekToStart(P, Flags, Packet, HasKey);
        if (!P->VideoStream)
            return 0;
        const TKeySearch Found = FindKeyFrame(P, Packet, Target);
        if (Found == ksInterrupted)
            return 1;
        if (Found == ksFound) {
            HasKey = true;
            return 0;
        }
        Back = Back ? Back * 2 : 1000000;
    }
}

// Carries out the newest seek request: the queues start again behind a flush marker that tells the
// video thread the seek's number and target.
void CarryOutSeek(TPlayback* P, AVPacket* Packet) {
    TCustomPlayer* Pl = P->Player;
    int64_t Target;
    int Flags, Serial;
    {
        std::lock_guard<std::mutex> Guard(P->SeekLock);
        Target = P->SeekTarget;
        Flags = P->SeekFlags;
        Serial = P->SeekSerial;
        P->SeekRequest = false;
    }
    const bool ByteSeek = Flags & AVSEEK_FLAG_BYTE;
    bool HasKey = false;
    int Ret;
    if (ByteSeek) {
        Ret = LAVF(avformat_seek_file)(P->Format, -1, INT64_MIN, Target, INT64_MAX, Flags);
        if (Ret < 0)
            Ret = LAVF(av_seek_frame)(P->Format, -1, Target, Flags);
    } else {
        // The key frame at or before the target; the pictures up to the target are decoded and passed over.
        Ret = SeekToKeyFrame(P, Target, Flags & ~(AVSEEK_FLAG_ANY | AVSEEK_FLAG_BACKWARD), Packet, HasKey);
    }
    if (Ret > 0)
        return; // a newer request or the end of playback came first
    const int64_t Exact = ByteSeek ? AV_NOPTS_VALUE : Target;
    if (Ret < 0) {
        TA::Report(Pl, QStringLiteral("%1: error while seeking").arg(P->FileName), false);
        if (P->VideoStream) {
            P->VideoQueue.PutFlush(Serial, false, AV_NOPTS_VALUE);
            TA::FrameShown(Pl).Set();
        }
    } else {
        if (P->AudioStream) {
            P->AudioQueue.Flush();
            P->AudioQueue.PutFlush(Serial, true, Exact);
            if (Exact != AV_NOPTS_VALUE)
                P->AudioClockValue = double(Exact) / 1000000.0; // until the first sound after the seek
        }
        P->AudioDropBefore = Exact;
        if (P->VideoStream) {
            P->VideoQueue.Flush();
            P->VideoQueue.PutFlush(Serial, true, Exact);
            TA::FrameShown(Pl).Reset();
            if (HasKey)
                P->VideoQueue.Put(Packet);
        } else {
            P->SeekSinceReport = true;
        }
    }
    LAVC(av_packet_unref)(Packet);
    if (!P->VideoStream)
        P->StepSerial = Serial;
    P->EofReported = false;
    P->ReachedEnd = false;
    TA::SeekDone(Pl).Set();
}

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
    int OpenResult = Packet ? 0 : AVERROR(ENOMEM);
    if (OpenResult == 0 && IsNamedPipe(P->FileName)) {
        P->Pipe = OpenPipeInput(P->FileName, Interrupt);
        if (!P->Pipe)
            OpenResult = AVERROR(errno ? errno : EIO);
    }
    if (OpenResult == 0)
        OpenResult = PlayerOpenInput(&Ic, P->FileName, &Options, Interrupt, P->Pipe ? P->Pipe->IO : nullptr);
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
        // The streams' sound device and the refresh timer are SDL's.
        while (!P->SdlReady.WaitFor(5) && !P->Abort) {
        }
        if (P->Abort) {
            AudioIndex = -1;
            VideoIndex = -1;
        }
        if (AudioIndex >= 0)
            StreamComponentOpen(P, AudioIndex);
        if (VideoIndex >= 0)
            StreamComponentOpen(P, VideoIndex);
        if (VideoIndex < 0 && !Pl->DisableDisplay)
            P->ShowWaveform = true;

        if (P->Abort) {
            // Given up while SDL started: whoever ended it reports why.
        } else if (P->VideoStreamIndex < 0 && P->AudioStreamIndex < 0) {
            TA::SetLastError(
                Pl, QStringLiteral("%1: could not open codecs, no stream to play.").arg(P->FileName));
        } else {
            ChooseTimeLine(P);
            Failed = false;
            P->OpenStatus = 1;
        }
    }

    if (!Failed) {
        bool Eof = false;
        bool EofQueued = false; // the empty packet that drains the video decoder is queued
        while (!P->Abort) {
            if (P->Paused != P->LastPaused) {
                P->LastPaused = P->Paused;
                if (P->LastPaused)
                    LAVF(av_read_pause)(Ic);
                else
                    LAVF(av_read_play)(Ic);
            }
            if (P->SeekRequest) {
                CarryOutSeek(P, Packet);
                Eof = false;
                EofQueued = false;
                continue;
            }
            if (P->AudioQueue.ByteCount() + P->VideoQueue.ByteCount() > PlayConst::MaxQueueBytes ||
                ((P->AudioQueue.ByteCount() > PlayConst::AudioQueueFill || !P->AudioStream) &&
                 (P->VideoQueue.PacketCount() > PlayConst::VideoQueueFill || !P->VideoStream))) {
                SleepMs(10);
                continue;
            }
            if ((Ic->pb && Ic->pb->eof_reached) || Eof) {
                if (P->VideoStream && !EofQueued) {
                    EofQueued = true;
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
            if (Packet->stream_index == P->AudioStreamIndex && !AudioBeforeSeekTarget(P, Packet))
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
    P->Pipe.reset();
    LAVC(av_packet_free)(&Packet);
    if (Failed)
        TA::PushPlaybackEvent(Pl, P, ueQuit);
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
        // Two decoding threads: a seek decodes on from its key frame, up to a key-frame gap of pictures.
        if (Ctx->codec_type == AVMEDIA_TYPE_VIDEO)
            Ctx->thread_count = 2;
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
    P->StepsWanted = 0;
    if (P->Paused) {
        // The frame timer moves on by the time spent paused, so the next picture is not hurried.
        const int64_t Now = LAVU(av_gettime)();
        P->FrameTimer += double(Now - P->VideoCurrentPtsTime) / 1000000.0;
        P->VideoCurrentPtsTime = Now;
        P->Paused = false;
    } else {
        // The clock stops where it stands: paused time is not counted as played time.
        P->VideoCurrentPts = GetVideoClock(P);
        P->VideoCurrentPtsTime = LAVU(av_gettime)();
        P->Paused = true;
    }
}

void RequestSeek(TPlayback* P, int64_t Target, int64_t Rel, int Flags) {
    std::lock_guard<std::mutex> Guard(P->SeekLock);
    P->SeekTarget = Target;
    P->SeekRel = Rel;
    P->SeekFlags = Flags & 0x0F;
    TA::SeekDone(P->Player).Reset();
    ++P->SeekSerial;
    P->StepsWanted = 0;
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

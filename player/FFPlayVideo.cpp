// The player's video side: decoding thread, picture slot, refresh schedule, display and the hook.
#include "player/FFPlayInternal.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <exception>

namespace {

using TA = TPlaybackAccess;

bool QueueAborted(TPacketQueue& Q) {
    std::lock_guard<std::mutex> Guard(Q.Lock);
    return Q.Abort;
}

double FrameDuration(TPlayback* P) {
    AVRational Rate = P->VideoCodec->framerate;
    if (Rate.num <= 0 || Rate.den <= 0)
        Rate = P->VideoStream->avg_frame_rate;
    if (Rate.num <= 0 || Rate.den <= 0)
        Rate = P->VideoStream->r_frame_rate;
    if (Rate.num <= 0 || Rate.den <= 0)
        return 0.04;
    return double(Rate.den) / Rate.num;
}

// Hands the decoded picture to OnHook as a bitmap and, when that works, fills the slot from the bitmap.
bool RunHook(TPlayback* P, AVFrame* Frame, double Pts) {
    TCustomPlayer* Pl = P->Player;
    TFrameBitmapOwner& Conv = TA::Snapshot(Pl).HookConverter;
    // The bitmap has the slot's even size, so that the drawing goes back into the slot unscaled.
    if (!Conv.FrameToBitmap(Frame->data, Frame->linesize, Frame->format, P->Slot.Height, P->Slot.Width)) {
        TA::Report(Pl, QStringLiteral("Cannot initialize the toRGB conversion context"), false);
        return false;
    }
    try {
        std::lock_guard<std::mutex> Canvas(Conv.CanvasLock());
        if (Pl->OnHook)
            Pl->OnHook(Pl, Conv.Bitmap(), std::llround(Pts * 1000000.0) - P->StartTime);
    } catch (const std::exception& E) {
        TA::Report(Pl, QStringLiteral("Error occurs OnHook: ") + QString::fromUtf8(E.what()), false);
        return false;
    } catch (...) {
        TA::Report(Pl, QStringLiteral("Error occurs OnHook: unknown exception"), false);
        return false;
    }
    if (!Conv.BitmapToYuv(P->Slot.Data, P->Slot.Linesize, P->Slot.Width, P->Slot.Height)) {
        TA::Report(Pl, QStringLiteral("Cannot initialize the fromRGB conversion context"), false);
        return false;
    }
    return true;
}

// Queues a decoded picture with time Pts (seconds) of seek Serial into the one-slot picture queue: 1 queued,
// 0 dropped (a newer seek waits), -1 aborted or failed.
int OutputPicture(TPlayback* P, AVFrame* Frame, double Pts, int Serial) {
    // The slot is even-sized: an odd last column or row is left out, so nothing is written past it.
    const int W = Frame->width & ~1, H = Frame->height & ~1;
    {
        std::unique_lock<std::mutex> Guard(P->PictureLock);
        P->PictureCond.wait(Guard, [P] { return P->PictureQueueSize < 1 || QueueAborted(P->VideoQueue); });
        if (QueueAborted(P->VideoQueue))
            return -1;
        if (Serial != P->SeekSerial)
            return 0; // decoded before the newest seek: not worth showing any more
        if (!P->Slot.Data[0] || P->Slot.Width != W || P->Slot.Height != H) {
            P->SlotAllocated = false;
            P->SlotWantWidth = W;
            P->SlotWantHeight = H;
            TA::PushPlaybackEvent(P->Player, P, ueAllocPicture);
            P->PictureCond.wait(Guard, [P] { return P->SlotAllocated || QueueAborted(P->VideoQueue); });
            if (QueueAborted(P->VideoQueue))
                return -1;
            if (!P->Slot.Data[0] || P->Slot.Width != W || P->Slot.Height != H)
                return -1;
        }
    }
    // While the queue is empty the slot belongs to this thread.
    TCustomPlayer* Pl = P->Player;
    bool Filled = false;
    if (Pl->Hook && Pl->OnHook)
        Filled = RunHook(P, Frame, Pts);
    if (!Filled) {
        P->Scaler = LSWS(sws_getCachedContext)(P->Scaler, W, H, AVPixelFormat(Frame->format), W, H,
                                               AV_PIX_FMT_YUV420P, PlayConst::ScalingFlags, nullptr, nullptr,
                                               nullptr);
        if (!P->Scaler) {
            TA::Report(Pl, QStringLiteral("Cannot initialize the conversion context."), false);
            return -1;
        }
        LSWS(sws_scale)(P->Scaler, Frame->data, Frame->linesize, 0, H, P->Slot.Data, P->Slot.Linesize);
    }
    P->Slot.Pts = Pts;
    P->Slot.Serial = Serial;
    P->Slot.HasPicture = true;
    P->FirstPictureQueued = true;
    std::lock_guard<std::mutex> Guard(P->PictureLock);
    P->PictureQueueSize = 1;
    P->StepSerial = Serial;
    return 1;
}

// A decoded picture waiting for its turn in the picture queue, with its time in seconds.
struct TDecodedPicture {
    AVFrame* Frame = nullptr;
    double Pts = 0;
};

// The decoding side of the video thread: pictures come out of the decoder in display order; after a seek
// to an exact target those shown before the target are passed over, keeping the last of them in case the
// stream ends (or pauses) before the target.
class TVideoDecoder {
public:
    explicit TVideoDecoder(TPlayback* P)
        : P(P), Ctx(P->VideoCodec), TimeBase(av_q2d(P->VideoStream->time_base)),
          Frame(LAVU(av_frame_alloc)()), Candidate(LAVU(av_frame_alloc)()) {}
    ~TVideoDecoder() {
        ClearPictures();
        LAVU(av_frame_free)(&Frame);
        LAVU(av_frame_free)(&Candidate);
    }
    bool Valid() const { return Frame && Candidate; }

    // Starts the pictures of seek Serial: Flush drops what the decoder holds, Target (microseconds,
    // AV_NOPTS_VALUE for none) is the time whose picture is to be shown first.
    void StartSeek(int NewSerial, bool Flush, int64_t Target) {
        Serial = NewSerial;
        if (!Flush)
            return;
        LAVC(avcodec_flush_buffers)(Ctx);
        ClearPictures();
        Drained = false;
        Ended = false;
        P->VideoEnded = false;
        DropBefore = Target;
        if (Target != AV_NOPTS_VALUE)
            P->VideoClock = double(Target) / 1000000.0;
    }

    // Sends a packet (an empty one drains the decoder once) and collects the pictures that come out.
    void Decode(AVPacket* Packet) {
        if (!Packet->data && Packet->size == 0) {
            if (Drained)
                return;
            Drained = true;
            LAVC(avcodec_send_packet)(Ctx, nullptr);
        } else {
            // Pictures shown only before the seek's target need not be decoded unless later ones refer to
            // them: the decoder skips the others, which makes an exact seek quicker.
            Ctx->skip_frame = AVDISCARD_DEFAULT;
            if (DropBefore != AV_NOPTS_VALUE && Packet->pts != AV_NOPTS_VALUE &&
                std::llround((double(Packet->pts) * TimeBase + FrameDuration(P)) * 1000000.0) <= DropBefore)
                Ctx->skip_frame = AVDISCARD_NONREF;
            LAVC(avcodec_send_packet)(Ctx, Packet);
        }
        int Ret;
        while ((Ret = LAVC(avcodec_receive_frame)(Ctx, Frame)) == 0)
            Collect();
        if (Ret == AVERROR_EOF && !Ended) {
            Ended = true;
            // The stream ended before the target: its last picture is the one to show.
            if (HasCandidate)
                Keep(Candidate, CandidatePts);
            HasCandidate = false;
            DropBefore = AV_NOPTS_VALUE;
        }
        MarkEnd();
    }

    bool HasPicture() const { return !Ready.empty(); }
    // Takes the oldest collected picture (the caller frees it).
    TDecodedPicture TakePicture() {
        TDecodedPicture D = Ready.front();
        Ready.pop_front();
        return D;
    }
    // Called after a taken picture was queued: the end counts once the last one is out.
    void MarkEnd() {
        if (Ended && Ready.empty() && Serial == P->SeekSerial)
            P->VideoEnded = true;
    }
    int CurrentSerial() const { return Serial; }

private:
    void Collect() {
        const int64_t Ts = Frame->best_effort_timestamp;
        double Pts;
        // A picture's own time counts even when it is 0; only a picture without one takes the clock's.
        if (Ts != AV_NOPTS_VALUE) {
            Pts = double(Ts) * TimeBase;
            P->VideoClock = Pts;
        } else {
            Pts = P->VideoClock;
        }
        const double Duration = FrameDuration(P);
        P->VideoClock += Duration + Frame->repeat_pict * Duration * 0.5;
        if (Serial != P->SeekSerial) {
            LAVU(av_frame_unref)(Frame); // decoded before the newest seek
            return;
        }
        if (DropBefore != AV_NOPTS_VALUE) {
            if (std::llround((Pts + Duration) * 1000000.0) <= DropBefore) {
                // Off the screen before the target: kept only in case nothing later comes.
                LAVU(av_frame_unref)(Candidate);
                LAVU(av_frame_move_ref)(Candidate, Frame);
                CandidatePts = Pts;
                HasCandidate = true;
                return;
            }
            // After a gap in the times the kept picture is still the one on screen at the target.
            if (HasCandidate && std::llround(Pts * 1000000.0) > DropBefore)
                Keep(Candidate, CandidatePts);
            LAVU(av_frame_unref)(Candidate);
            HasCandidate = false;
            DropBefore = AV_NOPTS_VALUE;
        }
        Keep(Frame, Pts);
    }
    void Keep(AVFrame* Source, double Pts) {
        AVFrame* Copy = LAVU(av_frame_alloc)();
        if (!Copy) {
            LAVU(av_frame_unref)(Source);
            return;
        }
        LAVU(av_frame_move_ref)(Copy, Source);
        Ready.push_back({Copy, Pts});
    }
    void ClearPictures() {
        for (TDecodedPicture& D : Ready)
            LAVU(av_frame_free)(&D.Frame);
        Ready.clear();
        if (Candidate)
            LAVU(av_frame_unref)(Candidate);
        HasCandidate = false;
    }

    TPlayback* P;
    AVCodecContext* Ctx;
    double TimeBase;
    AVFrame* Frame;
    AVFrame* Candidate;
    double CandidatePts = 0;
    bool HasCandidate = false;
    bool Drained = false; // the end-of-file packet has been sent
    bool Ended = false;   // the decoder has given out its last picture
    int Serial = 0;
    int64_t DropBefore = AV_NOPTS_VALUE;
    std::deque<TDecodedPicture> Ready;
};

} // namespace

void VideoThreadRun(TPlayback* P) {
    TCustomPlayer* Pl = P->Player;
    AVPacket* Packet = LAVC(av_packet_alloc)();
    TVideoDecoder Decoder(P);
    while (Packet && Decoder.Valid()) {
        // Paused, the thread rests once a picture of the newest seek is queued; paused from the start, the
        // first picture is still decoded so that there is one to show, and a frame step lets one more out.
        while (P->Paused && P->FirstPictureQueued && P->StepSerial == P->SeekSerial && P->StepsWanted <= 0 &&
               !QueueAborted(P->VideoQueue))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (Decoder.HasPicture()) {
            TDecodedPicture D = Decoder.TakePicture();
            // The first picture of a seek is the seek's own: a frame step asked for meanwhile is the one
            // after.
            const bool SeekShown = P->StepSerial == Decoder.CurrentSerial();
            const int Result = OutputPicture(P, D.Frame, D.Pts, Decoder.CurrentSerial());
            LAVU(av_frame_free)(&D.Frame);
            if (Result < 0)
                break;
            if (Result > 0) {
                TA::FrameShown(Pl).Set();
                if (P->Paused && SeekShown && P->StepsWanted > 0)
                    --P->StepsWanted;
            }
            Decoder.MarkEnd();
            continue;
        }
        if (P->VideoQueue.Get(Packet, true) < 0)
            break;
        if (IsFlushPacket(Packet)) {
            const bool Flush = Packet->stream_index != 0;
            Decoder.StartSeek(int(Packet->pos), Flush, Packet->pts);
            if (!Flush)
                P->StepSerial = int(Packet->pos); // a failed seek has no new picture to show
            Packet->data = nullptr;
            continue;
        }
        Decoder.Decode(Packet);
        LAVC(av_packet_unref)(Packet);
    }
    LAVC(av_packet_free)(&Packet);
}

void CreatePictureOverlay(TPlayback* P) {
    TPlayerSdl& Sdl = TA::Sdl(P->Player);
    int W, H;
    {
        std::lock_guard<std::mutex> Guard(P->PictureLock);
        W = P->SlotWantWidth;
        H = P->SlotWantHeight;
    }
    P->Slot.Allocate(W, H);
    if (Sdl.Renderer && (!Sdl.Texture || Sdl.TextureWidth != W || Sdl.TextureHeight != H)) {
        if (Sdl.Texture)
            SDLF(SDL_DestroyTexture)(Sdl.Texture);
        Sdl.Texture =
            SDLF(SDL_CreateTexture)(Sdl.Renderer, SDL_PIXELFORMAT_IYUV, SDL_TEXTUREACCESS_STREAMING, W, H);
        Sdl.TextureWidth = Sdl.Texture ? W : 0;
        Sdl.TextureHeight = Sdl.Texture ? H : 0;
        Sdl.TextureFilled = false;
    }
    std::lock_guard<std::mutex> Guard(P->PictureLock);
    P->SlotAllocated = true;
    P->PictureCond.notify_all();
}

double ComputeFrameDelay(TPlayback* P, double Pts, bool AfterSeek, double Now) {
    double Delay = Pts - P->FrameLastPts;
    if (Delay <= 0 || Delay >= 2.0 || AfterSeek)
        Delay = P->FrameLastDelay;
    else
        P->FrameLastDelay = Delay;
    P->FrameLastPts = Pts;
    if (P->AudioStream) {
        const double Diff = Pts - GetMasterClock(P);
        if (std::fabs(Diff) < PlayConst::NoSyncThreshold) {
            const double Threshold = std::max(PlayConst::SyncThresholdMin, Delay);
            if (Diff <= -Threshold)
                Delay = 0;
            else if (Diff >= Threshold)
                Delay = 2 * Delay;
        }
    }
    P->FrameTimer += Delay;
    // After a long stand-still (a paused step) the schedule restarts from now instead of rushing.
    if (Delay > 0 && Now - P->FrameTimer > 0.1)
        P->FrameTimer = Now;
    return std::max(P->FrameTimer - Now, PlayConst::MinRefreshDelay);
}

void RefreshDisplay(TPlayback* P) {
    if (P->VideoStream) {
        int Size;
        {
            std::lock_guard<std::mutex> Guard(P->PictureLock);
            Size = P->PictureQueueSize;
        }
        if (Size > 0 && P->Slot.Serial != P->SeekSerial) {
            // The queued picture is from before the newest seek: drop it.
            std::lock_guard<std::mutex> Guard(P->PictureLock);
            P->PictureQueueSize = 0;
            P->PictureCond.notify_all();
            Size = 0;
        }
        if (Size == 0) {
            ScheduleRefresh(P, 1);
        } else {
            const int64_t NowUs = LAVU(av_gettime)();
            P->VideoCurrentPts = P->Slot.Pts;
            P->VideoCurrentPtsTime = NowUs;
            const bool AfterSeek = P->Slot.Serial != P->ShownSerial;
            double Delay = PlayConst::MinRefreshDelay;
            if (P->Paused) {
                // A picture shown while paused (a seek's): the next one may come at once, and the schedule
                // starts again from this one when playing resumes.
                P->FrameLastPts = P->Slot.Pts;
                P->FrameTimer = double(NowUs) / 1e6;
            } else {
                // The schedule's time for this picture is the timer before it moves on; one shown a whole
                // picture's time after that was late (the first after a seek or a pause starts afresh).
                const double Now = double(NowUs) / 1e6;
                if (!AfterSeek && P->PlayingShown && Now - P->FrameTimer > P->FrameLastDelay)
                    ++TA::LatePictures(P->Player);
                Delay = ComputeFrameDelay(P, P->Slot.Pts, AfterSeek, Now);
            }
            P->PlayingShown = !P->Paused;
            ScheduleRefresh(P, int(std::nearbyint(Delay * 1000 + 0.5)));
            TPlayerSdl& Sdl = TA::Sdl(P->Player);
            if (!Sdl.Renderer)
                SetVideoMode(P);
            if (Sdl.Texture && Sdl.TextureWidth == P->Slot.Width && Sdl.TextureHeight == P->Slot.Height) {
                SDLF(SDL_UpdateYUVTexture)
                (Sdl.Texture, nullptr, P->Slot.Data[0], P->Slot.Linesize[0], P->Slot.Data[1],
                 P->Slot.Linesize[1], P->Slot.Data[2], P->Slot.Linesize[2]);
                Sdl.TextureFilled = true;
            }
            {
                // The shown picture moves to the snapshot side; the slot takes the older buffer.
                TPlayerSnapshot& S = TA::Snapshot(P->Player);
                std::lock_guard<std::mutex> Guard(S.Lock);
                S.Shown.Swap(P->Slot);
                P->ShownPts = S.Shown.Pts;
                P->ShownSerial = S.Shown.Serial;
            }
            // Shown from here on: a frame step asked for while the first picture is being drawn (which
            // can take a while as the renderer is made) counts.
            P->PictureShown = true;
            ShowPicture(P);
            if (AfterSeek)
                P->SeekSinceReport = true;
            std::lock_guard<std::mutex> Guard(P->PictureLock);
            P->PictureQueueSize = 0;
            P->PictureCond.notify_all();
        }
    } else if (P->AudioStream) {
        ScheduleRefresh(P, 40);
        ShowPicture(P);
    } else {
        ScheduleRefresh(P, 100);
        return;
    }
    TA::ReportPosition(P->Player);
}

int SetVideoMode(TPlayback* P) {
    TCustomPlayer* Pl = P->Player;
    TPlayerSdl& Sdl = TA::Sdl(Pl);
    int W, H;
    if (Pl->ScreenWidth >= 1) {
        W = Pl->ScreenWidth;
        H = std::max(1, int(Pl->ScreenHeight));
    } else if (P->VideoCodec && P->VideoCodec->width > 0) {
        W = P->VideoCodec->width & ~1;
        H = P->VideoCodec->height & ~1;
    } else {
        W = 640;
        H = 480;
    }
    if (!Sdl.Window) {
        const quintptr Handle = TA::ScreenHandle(Pl);
        Sdl.Handle = Handle;
        Sdl.Window = Handle ? SDLF(SDL_CreateWindowFrom)(reinterpret_cast<const void*>(Handle))
                            : SDLF(SDL_CreateWindow)("", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, W,
                                                     H, SDL_WINDOW_RESIZABLE);
        if (Sdl.Window) {
            Sdl.Renderer = SDLF(SDL_CreateRenderer)(Sdl.Window, -1, 0);
            if (!Sdl.Renderer)
                Sdl.Renderer = SDLF(SDL_CreateRenderer)(Sdl.Window, -1, SDL_RENDERER_SOFTWARE);
        }
        // SDL wakes its event wait by a message to its newest window; a foreign window's messages go
        // to the program that made it, so a hidden window of SDL's own takes that role.
        if (Sdl.Renderer && Handle)
            Sdl.WakeWindow = SDLF(SDL_CreateWindow)("", 0, 0, 1, 1, SDL_WINDOW_HIDDEN);
        if (!Sdl.Renderer) {
            Sdl.Destroy();
            TA::Report(Pl, QStringLiteral("SDL: could not set video mode."), false);
            return -1;
        }
    }
    int CurW = 0, CurH = 0;
    SDLF(SDL_GetWindowSize)(Sdl.Window, &CurW, &CurH);
    if (CurW != W || CurH != H)
        SDLF(SDL_SetWindowSize)(Sdl.Window, W, H);
    int OutW = 0, OutH = 0;
    if (SDLF(SDL_GetRendererOutputSize)(Sdl.Renderer, &OutW, &OutH) != 0 || OutW <= 0 || OutH <= 0) {
        OutW = W;
        OutH = H;
    }
    P->DisplayWidth = OutW;
    P->DisplayHeight = OutH;
    return 0;
}

void ShowPicture(TPlayback* P) {
    TCustomPlayer* Pl = P->Player;
    TPlayerSdl& Sdl = TA::Sdl(Pl);
    if (!Sdl.Renderer && SetVideoMode(P) < 0)
        return;
    if (P->ShowWaveform && P->AudioStream) {
        DrawWaveform(P);
        return;
    }
    if (!P->VideoStream || !Sdl.Texture || !Sdl.TextureFilled)
        return;
    const int SW = P->DisplayWidth, SH = P->DisplayHeight;
    double A;
    const float Forced = Pl->AspectRatio();
    if (Forced < 0 && SW > 0 && SH > 0) {
        A = double(SW) / SH;
    } else if (Forced > 0) {
        A = Forced;
    } else {
        double R = 0;
        if (P->VideoStream->sample_aspect_ratio.num)
            R = av_q2d(P->VideoStream->sample_aspect_ratio);
        else if (P->VideoCodec->sample_aspect_ratio.num)
            R = av_q2d(P->VideoCodec->sample_aspect_ratio);
        if (R <= 0)
            R = 1;
        A = P->VideoCodec->height > 0 ? P->VideoCodec->width * R / P->VideoCodec->height : 1;
    }
    int H = SH;
    int W = int(std::lround(H * A)) & ~1;
    if (W > SW) {
        W = SW;
        H = int(std::lround(W / A)) & ~1;
    }
    SDL_Rect Rect{(SW - W) / 2 + P->DisplayX, (SH - H) / 2 + P->DisplayY, W, H};
    SDLF(SDL_SetRenderDrawColor)(Sdl.Renderer, 0, 0, 0, 255);
    SDLF(SDL_RenderClear)(Sdl.Renderer);
    SDLF(SDL_RenderCopy)(Sdl.Renderer, Sdl.Texture, nullptr, &Rect);
    SDLF(SDL_RenderPresent)(Sdl.Renderer);
}

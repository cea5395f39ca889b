// The playback object's life: opening and closing, pause, the refresh timer and the clocks.
#include "player/FFPlayInternal.h"

#include <QCoreApplication>
#include <QThread>
#include <new>

namespace {

using TA = TPlaybackAccess;

bool OnMainThread() {
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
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

} // namespace

// ---- Opening and closing ----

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

// ---- Pause and clocks ----

void TogglePause(TPlayback* P) {
    P->StepsWanted = 0;
    if (P->Paused) {
        // The frame timer moves on by the time spent paused, so the next picture is not hurried.
        const int64_t Now = LAVU(av_gettime)();
        P->FrameTimer += double(Now - P->VideoCurrentPtsTime) / 1000000.0;
        P->VideoCurrentPtsTime = Now;
        P->Paused = false;
        P->EndStateSent = false; // played on from the end, the end is reported again
    } else {
        // The clock stops where it stands: paused time is not counted as played time.
        P->VideoCurrentPts = GetVideoClock(P);
        P->VideoCurrentPtsTime = LAVU(av_gettime)();
        P->Paused = true;
    }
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

// The player's events: the manual-reset signal, the event ring, position and state reports and the event
// thread.
#include "player/FFPlay.h"
#include "player/FFPlayInternal.h"

#include <cmath>
#include <cstdlib>

// ---- Manual-reset signal ----

void TManualEvent::Set() {
    std::lock_guard<std::mutex> Guard(Lock);
    Signaled = true;
    Cond.notify_all();
}

void TManualEvent::Reset() {
    std::lock_guard<std::mutex> Guard(Lock);
    Signaled = false;
}

bool TManualEvent::IsSet() {
    std::lock_guard<std::mutex> Guard(Lock);
    return Signaled;
}

bool TManualEvent::WaitFor(int Ms) {
    std::unique_lock<std::mutex> Guard(Lock);
    return Cond.wait_for(Guard, std::chrono::milliseconds(Ms), [this] { return Signaled; });
}

// ---- Event ring ----

void TPlayerEventRing::Post(const TPlayerEvent& E) {
    {
        std::lock_guard<std::mutex> Guard(Lock);
        // WriteIndex names the most recently posted slot.
        if (Empty || Slots[WriteIndex].Kind != E.Kind) {
            if (!Empty) {
                WriteIndex = (WriteIndex + 1) % Size;
                if (WriteIndex == ReadIndex)
                    ReadIndex = (ReadIndex + 1) % Size; // full: the oldest entry is dropped
            } else {
                // An empty ring restarts at the read index.
                WriteIndex = ReadIndex;
            }
            Empty = false;
        }
        // A same-kind undelivered entry is replaced by the newer one.
        Slots[WriteIndex] = E;
        Pending = true;
    }
    PendingCond.notify_all();
}

TPlayerEvent TPlayerEventRing::Take() {
    std::lock_guard<std::mutex> Guard(Lock);
    if (Empty) {
        Pending = false;
        return {};
    }
    TPlayerEvent E = Slots[ReadIndex];
    if (ReadIndex == WriteIndex) {
        Empty = true;
        Pending = false;
    } else {
        ReadIndex = (ReadIndex + 1) % Size;
    }
    return E;
}

void TPlayerEventRing::WaitPending() {
    std::unique_lock<std::mutex> Guard(Lock);
    PendingCond.wait(Guard, [this] { return Pending; });
}

void TPlayerEventRing::Wake() {
    {
        std::lock_guard<std::mutex> Guard(Lock);
        Pending = true;
    }
    PendingCond.notify_all();
}

void TPlayerEventRing::Clear() {
    std::lock_guard<std::mutex> Guard(Lock);
    Empty = true;
    Pending = false;
    ReadIndex = WriteIndex = 0;
}

// ---- Reporting ----

void TCustomPlayer::SetState(TPlayState State) {
    if (OnState)
        PostEvent({2, State, 0});
}

void TCustomPlayer::PostEvent(const TPlayerEvent& E) {
    FRing.Post(E);
}

void TCustomPlayer::ReportPosition() {
    TPlayback* P = FPlayback.load();
    if (!P || P->ImageSequence)
        return;
    int64_t Position;
    bool Exact = false; // the time of the picture on screen, not a running clock
    bool VideoEnded = false;
    if (P->VideoStream) {
        // Before its first picture the video clock only counts the start-up time: no position yet.
        if (!P->PictureShown)
            return;
        int Queued;
        {
            std::lock_guard<std::mutex> Guard(P->PictureLock);
            Queued = P->PictureQueueSize;
        }
        VideoEnded = P->VideoEnded && Queued == 0;
        // Paused or at the end, the position is the shown picture's time, as CurrentFrame has it.
        Exact = P->Paused || (VideoEnded && P->ReachedEnd);
        Position = std::llround((Exact ? double(P->ShownPts) : GetVideoClock(P)) * 1000000.0) - P->StartTime;
    } else if (P->AudioStream) {
        Position = std::llround(GetAudioClock(P) * 1000000.0) - P->StartTime;
        if (P->AudioDuration > 0 && Position >= P->AudioDuration && P->Duration > P->AudioDuration)
            Position = P->Duration;
    } else {
        return;
    }
    if (!Exact && P->Duration > 0 && Position >= P->Duration) {
        Position = P->Duration;
        if (FHasLastPosition && FLastPosition != P->Duration)
            FLastPosition = 0; // so that the end is reported
    }
    // A late picture lets the running clock pass the next picture's time; without a seek the reported
    // position never steps back for that.
    const bool Seeked = P->SeekSinceReport.exchange(false);
    if (FHasLastPosition && !Seeked && !Exact && Position < FLastPosition &&
        FLastPosition - Position < 1000000 && Position != P->Duration)
        Position = FLastPosition;
    FCurrentPosition = Position;
    if (!FHasLastPosition || Seeked || std::llabs(Position - FLastPosition) > 10000 ||
        (Exact && Position != FLastPosition)) {
        FHasLastPosition = true;
        FLastPosition = Position;
        if (OnPosition)
            PostEvent({1, psPlay, Position});
    }
    if (P->VideoQueue.PacketCount() == 0 && P->AudioQueue.PacketCount() == 0 && !P->Capture && !P->Reading &&
        P->ReachedEnd && !P->SeekRequest && !P->Paused && (!P->VideoStream || VideoEnded) &&
        !P->EndStateSent.exchange(true))
        SetState(psEnd);
}

void TCustomPlayer::DeliverEvent(const TPlayerEvent& E, const std::shared_ptr<TEventThreadState>& State) {
    FCurrentEvent = E;
    auto Deliver = [this, E, State] {
        if (State->Abandoned)
            return; // the player has given this thread up (and may be gone)
        TEventThreadState* Outer = FDelivering;
        FDelivering = State.get();
        if (E.Kind == 1 && OnPosition)
            OnPosition(this, E.PTS);
        else if (E.Kind == 2 && OnState)
            OnState(this, E.State);
        FDelivering = Outer;
    };
    if (TriggerEventInMainThread)
        PlayerRunInMainThread(Deliver);
    else
        Deliver();
}

void TCustomPlayer::EventThreadRun(std::shared_ptr<TEventThreadState> State) {
    for (;;) {
        bool Stopped = false;
        for (TPlayerEvent E = FRing.Take(); E.Kind != 0; E = FRing.Take()) {
            DeliverEvent(E, State);
            if (State->Abandoned)
                break;
            if (E.Kind == 2 && E.State == psStop) {
                Stopped = true;
                break;
            }
        }
        if (Stopped || State->Terminated || State->Abandoned)
            break;
        FRing.WaitPending();
    }
    State->Done = true;
}

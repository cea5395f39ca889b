// The player's commands: SDL user events, pause, resume, seek, frame steps, aspect ratio and the shown
// picture.
#include "player/FFPlay.h"
#include "player/FFPlayInternal.h"

void TCustomPlayer::PushUserEvent(int Code, int Data1, int Data2) {
    // Each integer is widened through intptr_t so that it can ride in the pointer fields of the
    // SDL user event.
    PushUserEvent(Code, reinterpret_cast<void*>(intptr_t(Data1)), reinterpret_cast<void*>(intptr_t(Data2)));
}

void TCustomPlayer::PushQuit(TPlayback* P) {
    // The playback's Number goes along with the playback pointer, so a quit that is still queued
    // from an earlier playback can be told apart from one for the current playback.
    PushUserEvent(ueQuit, P, reinterpret_cast<void*>(P->Number));
}

void TCustomPlayer::PushUserEvent(int Code, void* Data1, void* Data2) {
    // Until SDL has started, the event is dropped without notice.
    if (!FSdlStarted)
        return;
    SDL_Event E;
    // The event is zeroed so that fields other than the user ones hold defined values.
    E = SDL_Event{};
    E.type = SDL_USEREVENT;
    E.user.code = Code;
    E.user.data1 = Data1;
    E.user.data2 = Data2;
    SDLF(SDL_PushEvent)(&E);
}

void TCustomPlayer::Pause() {
    TPlayback* P = FPlayback.load();
    // The toggle runs only when not already paused, so a repeated Pause can't unpause.
    if (P && !P->Paused) {
        TogglePause(P);
        SetState(psPause);
    }
}

void TCustomPlayer::Resume() {
    TPlayback* P = FPlayback.load();
    if (P) {
        // The toggle runs even when the playback is playing, and then it pauses; the reported
        // state follows the resulting Paused flag.
        TogglePause(P);
        SetState(P->Paused ? psPause : psResume);
    }
}

void TCustomPlayer::Seek(uint8_t Flags, int64_t Position) {
    TPlayback* P = FPlayback.load();
    if (!P)
        return;
    // A byte position goes through unchanged, with no clamping and no start time added.
    if (Flags & AVSEEK_FLAG_BYTE) {
        RequestSeek(P, Position, 0, Flags);
    } else {
        // The position is clamped to the range from 0 to Duration, with no upper clamp while
        // Duration is negative, and then shifted by StartTime. For example, -5 with StartTime 1000
        // gives the target 1000 with Rel 1.
        int64_t Target = std::max<int64_t>(Position, 0);
        if (P->Duration >= 0 && P->Duration < Target)
            Target = P->Duration;
        Target += P->StartTime;
        RequestSeek(P, Target, Position <= 0 ? 1 : 0, Flags);
    }
    // Paused, the player stays paused: the video thread decodes up to the new place and shows that one
    // picture (audio has none to show), so the reported state stays true.
}

void TCustomPlayer::StepFrame(bool Forward) {
    TPlayback* P = FPlayback.load();
    // A step needs a paused playback with video and a picture already on screen.
    if (!P || !P->Paused || !FHasVideo || !P->PictureShown)
        return;
    if (Forward) {
        // Stepping forward only raises the count; the picture itself is decoded and shown
        // elsewhere.
        ++P->StepsWanted;
        return;
    }
    // Stepping back seeks one microsecond before the shown picture. For example, ShownPts 2.5 s
    // with StartTime 0 gives Seek(0, 2499999); at the start nothing happens.
    const int64_t Shown = std::llround(double(P->ShownPts) * 1000000.0) - P->StartTime;
    if (Shown > 0)
        Seek(0, Shown - 1);
}

void TCustomPlayer::SetAspectRatio(float Value) {
    // An exactly equal value causes no relayout.
    if (Value == FAspectRatio)
        return;
    FAspectRatio = Value;
    if (FPlayback.load())
        PushUserEvent(ueRelayout);
}

QImage* TCustomPlayer::CurrentFrame() {
    int64_t Pts;
    return CurrentFrame(Pts);
}

QImage* TCustomPlayer::CurrentFrame(int64_t& PTS) {
    TPlayerSnapshot& S = *FSnapshot;
    // The snapshot lock is held while the shown copy is read and converted.
    std::lock_guard<std::mutex> Guard(S.Lock);
    TPlayback* P = FPlayback.load();
    // PTS stays -1 whenever no picture is returned.
    PTS = -1;
    if (!P || !FHasVideo || !S.Shown.HasPicture) {
        S.Empty = QImage();
        return &S.Empty;
    }
    PTS = std::llround(S.Shown.Pts * 1000000.0) - P->StartTime;
    // The copy has three YUV 4:2:0 planes, and the fourth plane pointer is null.
    const uint8_t* const Planes[4] = {S.Shown.Data[0], S.Shown.Data[1], S.Shown.Data[2], nullptr};
    // FrameToBitmap takes Height before Width.
    if (!S.SnapshotConverter.FrameToBitmap(Planes, S.Shown.Linesize, AV_PIX_FMT_YUV420P, S.Shown.Height,
                                           S.Shown.Width) ||
        !S.SnapshotConverter.Bitmap()) {
        S.Empty = QImage();
        return &S.Empty;
    }
    return S.SnapshotConverter.Bitmap();
}

// The player component: operations, event ring and event thread, play thread and the SDL event loop.
#include "player/FFPlay.h"
#include "player/FFPlayInternal.h"
#include "player/PlayerHost.h"

#include <QCoreApplication>
#include <QEvent>
#include <QResizeEvent>
#include <QThread>
#include <QWidget>
#include <chrono>
#include <cmath>
#include <cstdlib>

const char FlushMarkerText[] = "FLUSH";

namespace {

bool OnMainThread() {
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

const char* AudioDriverName(TAudioDriver D) {
    // The original platform's drivers map onto this platform's sound server and direct device access.
    switch (D) {
    case adDirectSound:
        return "pulseaudio";
    case adWaveOut:
        return "alsa";
    default:
        return "";
    }
}

const char* VideoDriverName(TVideoDriver D) {
    // The host window is an X11 window on this platform, so both named drivers are SDL's X11 driver.
    switch (D) {
    case vdDirectDraw:
    case vdGDI:
        return "x11";
    default:
        return "";
    }
}

} // namespace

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

// ---- Component ----

TCustomPlayer::TCustomPlayer(QObject* Owner)
    : TFFBaseComponent(Owner), FSdl(std::make_unique<TPlayerSdl>()),
      FSnapshot(std::make_unique<TPlayerSnapshot>()) {
    ResetPerFileState();
}

TCustomPlayer::~TCustomPlayer() {
    FDestroying = true; // an Open from an event served while stopping starts nothing any more
    OnPosition = nullptr;
    OnState = nullptr;
    OnHook = nullptr;
    Stop(true);
    JoinThreads();
    DetachHost();
    FreeRetired();
    QuitSdl();
    FSnapshot->SnapshotConverter.Reset();
    FSnapshot->HookConverter.Reset();
}

bool TCustomPlayer::LoadLibraries(const QString& Folder) {
    QString Error;
    if (PlayerLoadLibraries(Folder, Error))
        return true;
    FLastErrorMessage = Error;
    return false;
}

bool TCustomPlayer::LibrariesLoaded() const {
    return PlayerLibrariesLoaded();
}

bool TCustomPlayer::Playing() const {
    return FPlayback.load() != nullptr;
}

void TCustomPlayer::ReportError(const QString& Text, bool Keep) {
    PlayerLog(this, plError, Text);
    if (Keep)
        FLastErrorMessage = Text;
}

void TCustomPlayer::ResetPerFileState() {
    FHasLastPosition = false;
    FCurrentPosition = -1;
    FAudioCounter = 0;
    FVideoCounter = 0;
    FSubtitleCounter = -1;
    FSeekDone.Set();
}

void TCustomPlayer::FreeRetired() {
    std::vector<TPlayback*> Old;
    {
        std::lock_guard<std::mutex> Guard(FRetiredLock);
        Old.swap(FRetired);
    }
    for (TPlayback* P : Old)
        delete P;
}

void TCustomPlayer::QuitSdl() {
    FSdl->Destroy();
    if (FSdlStarted) {
        FSdlStarted = false;
        SDLF(SDL_Quit)();
    }
}

void TCustomPlayer::WatchHost(quintptr Handle) {
    auto* Host = qobject_cast<TPlayerHost*>(Handle ? QWidget::find(WId(Handle)) : nullptr);
    FKeepSdlWindow = Host != nullptr;
    if (Host == FSdlHost)
        return;
    QObject::disconnect(FSdlHostClosing);
    FSdlHost = Host;
    if (Host)
        FSdlHostClosing = connect(Host, &TPlayerHost::WindowClosing, this, [this] {
            // Playback and the SDL window end before the native window they draw into.
            Stop(true);
            JoinThreads();
            FSdl->Destroy();
            FSdlHost = nullptr;
            FKeepSdlWindow = false;
        });
}

bool TCustomPlayer::StartSdl(quintptr Handle) {
    // SDL, the window made from the host and its renderer stay from one file to the next: starting them is
    // most of the time to a first picture. Other drivers, or another host window, start afresh.
    WatchHost(Handle);
    const std::pair<int, int> Drivers{int(AudioDriver), int(VideoDriver)};
    if (FSdlStarted && Drivers != FSdlDrivers)
        QuitSdl();
    if (FSdl->Window && FSdl->Handle != Handle)
        FSdl->Destroy();
    FSdl->TextureFilled = false; // nothing of the previous file is shown again
    if (FSdlStarted)
        return true;
    FSdlDrivers = Drivers;
    // The host program keeps its own signal handling; SDL would turn Ctrl+C into its quit event.
    SDLF(SDL_SetHint)(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Picture and timers are required; sound is optional (the video then plays alone).
    if (SDLF(SDL_Init)(SDL_INIT_TIMER | SDL_INIT_VIDEO) != 0)
        return false;
    FAudioAvailable = SDLF(SDL_InitSubSystem)(SDL_INIT_AUDIO) == 0;
    FAudioInitError = FAudioAvailable ? QString() : QString::fromUtf8(SDLF(SDL_GetError)());
    if (Handle != 0) {
        if (const char* Name = SDLF(SDL_GetCurrentAudioDriver)())
            LAVU(av_log)(nullptr, AV_LOG_DEBUG, "using audio driver: %s\n", Name);
        if (const char* Name = SDLF(SDL_GetCurrentVideoDriver)())
            LAVU(av_log)(nullptr, AV_LOG_DEBUG, "using video driver: %s\n", Name);
    }
    FSdlStarted = true;
    return true;
}

bool TCustomPlayer::Open(const QString& FileName, quintptr ScreenHandle, bool StartPaused) {
    if (!LibrariesLoaded()) {
        ReportError(QStringLiteral("libav or libsdl not loaded."), true);
        return false;
    }
    if (FDestroying)
        return false;
    // Events served by the waits below may run another Open; the newest one wins and the others return.
    const uint64_t Generation = ++FOpenGeneration;
    Stop(true);
    if (Generation != FOpenGeneration)
        return OpenSuperseded(FileName);
    FreeRetired();

    // A default driver leaves the environment's choice in force.
    if (*AudioDriverName(AudioDriver))
        qputenv("SDL_AUDIODRIVER", AudioDriverName(AudioDriver));
    if (*VideoDriverName(VideoDriver))
        qputenv("SDL_VIDEODRIVER", VideoDriverName(VideoDriver));

    if (DisableDisplay)
        DisableVideo = true;
    FScreenHandle = ScreenHandle;
    // The converters start afresh for each file, before the new video thread can use the hook's.
    {
        std::lock_guard<std::mutex> Guard(FSnapshot->Lock);
        FSnapshot->SnapshotConverter.Reset();
        FSnapshot->Shown.HasPicture = false;
    }
    FSnapshot->HookConverter.Reset();

    // SDL starts while the read thread opens the file.
    auto Start = [this, ScreenHandle] {
        if (!StartSdl(ScreenHandle)) {
            ReportError(QStringLiteral("Could not initialize SDL with ScreenHandle(%1): %2")
                            .arg(quint64(ScreenHandle))
                            .arg(QString::fromUtf8(SDLF(SDL_GetError)())),
                        true);
            return false;
        }
        SDLF(SDL_EventState)(SDL_MOUSEMOTION, SDL_IGNORE);
        SDLF(SDL_EventState)(SDL_SYSWMEVENT, SDL_IGNORE);
        return true;
    };
    const bool Opened = OpenPlayback(this, FileName, StartPaused, Start);
    if (Generation != FOpenGeneration)
        return OpenSuperseded(FileName); // the newer Open owns SDL now
    if (!Opened) {
        ResetPerFileState();
        return false;
    }
    TPlayback* P = FPlayback.load();
    FFileName = FileName;
    FHasVideo = P->VideoStream != nullptr;
    if (TriggerEventInMainThread && !OnMainThread())
        PlayerRunInMainThread([this] { FileOpenNotification(); });
    else
        FileOpenNotification();
    // The handler may have stopped this playback or opened another file.
    if (Generation != FOpenGeneration)
        return OpenSuperseded(FileName);
    if (FPlayback.load() != P) {
        ReportError(QStringLiteral("%1: opening was cancelled.").arg(FileName), true);
        return false;
    }
    AttachHost(ScreenHandle);

    FRing.Clear();
    FPlayThreadFinished.Reset();
    auto Events = std::make_shared<TEventThreadState>();
    FEventState = Events;
    FEventThread = std::thread([this, Events] { EventThreadRun(Events); });
    FPlayThread = std::thread([this, Events] { PlayThreadRun(Events); });

    if (StartPaused)
        PushUserEvent(ueExpose);
    return true;
}

bool TCustomPlayer::OpenSuperseded(const QString& FileName) {
    // The newer Open has reported its own outcome; this one only says why it returns false.
    PlayerLog(this, plInfo, QStringLiteral("%1: opening was cancelled by a newer Open.").arg(FileName));
    return false;
}

void TCustomPlayer::CancelOpening(bool Wait) {
    TPlayback* P = FOpening.load();
    if (!P)
        return;
    P->Cancelled = true;
    P->Abort = true; // the interrupt callback ends the library's open
    // Its read thread must be gone before another playback opens sound; the Open that waits for it
    // frees it when it regains control.
    if (Wait && OnMainThread())
        ClosePlayback(P);
}

void TCustomPlayer::FileOpenNotification() {
    TPlayback* P = FPlayback.load();
    // Start time and duration (the file's own time line) were set when the file was opened.
    if (OnFileOpen) {
        int W = -1, H = -1;
        if (P->VideoCodec && P->VideoCodec->width > 0) {
            W = P->VideoCodec->width;
            H = P->VideoCodec->height;
        }
        const int64_t ReportedDuration = P->ImageSequence ? 0 : P->Duration;
        int SW = ScreenWidth, SH = ScreenHeight;
        const uint64_t Generation = FOpenGeneration;
        OnFileOpen(this, ReportedDuration, W, H, SW, SH);
        if (Generation != FOpenGeneration || FPlayback.load() != P)
            return; // the handler opened another file or stopped this one
        ScreenWidth = SW;
        ScreenHeight = SH;
    }
    if (FScreenHandle != 0 && (ScreenWidth == 0 || ScreenHeight == 0)) {
        if (QWidget* W = QWidget::find(WId(FScreenHandle))) {
            const qreal Ratio = W->devicePixelRatioF();
            ScreenWidth = int(std::lround(W->width() * Ratio));
            ScreenHeight = int(std::lround(W->height() * Ratio));
        }
    }
}

void TCustomPlayer::Stop(bool Wait) {
    CancelOpening(Wait);
    const uint64_t Generation = FOpenGeneration;
    if (FPlayback.load() && OnMainThread() && !FPlayThread.joinable()) {
        // Opened, but Open has not started the play thread yet (its file-open handler called Stop).
        std::lock_guard<std::recursive_mutex> Guard(FStateLock);
        ShutdownPlayback();
        return;
    }
    if (TPlayback* P = FPlayback.load())
        PushQuit(P);
    if (!Wait)
        return;
    int Count = 1;
    for (;;) {
        if (FPlayThreadFinished.WaitFor(100))
            break;
        if (OnMainThread())
            PlayerProcessPendingMessages();
        if (Generation != FOpenGeneration)
            return; // an Open run from a served event has stopped this playback and started another
        ++Count;
        // The play thread may hold the state lock while it waits for threads that wait for the main
        // thread; never block on it here, try again after serving the main thread's queue.
        std::unique_lock<std::recursive_mutex> Guard(FStateLock, std::try_to_lock);
        if (!Guard.owns_lock())
            continue;
        TPlayback* P = FPlayback.load();
        if (!P)
            break;
        if ((Count > 10 && P->Reading) || Count > 20) {
            ShutdownPlayback();
            PushQuit(P); // wakes the play thread, which then finds no playback and leaves
            break;
        }
        PushQuit(P);
    }
    if (OnMainThread()) {
        JoinThreads();
        if (Generation != FOpenGeneration)
            return;
        DetachHost();
        FreeRetired();
    }
}

void TCustomPlayer::JoinThreads() {
    // An Open run from a served event joins these threads itself and starts new ones: then leave them.
    const uint64_t Generation = FOpenGeneration;
    if (FPlayThread.joinable()) {
        // The play thread ends shortly after a forced shutdown; wait while serving the main thread.
        for (int I = 0; I < 300 && !FPlayThreadFinished.WaitFor(10); ++I) {
            if (OnMainThread())
                PlayerProcessPendingMessages();
            if (Generation != FOpenGeneration)
                return;
        }
        if (FPlayThreadFinished.IsSet())
            FPlayThread.join();
        else
            FPlayThread.detach();
    }
    if (FEventThread.joinable()) {
        const std::shared_ptr<TEventThreadState> State = FEventState;
        State->Terminated = true;
        FRing.Wake();
        // From a handler of one of its own events the thread waits for this very call: it cannot end first.
        const bool InItsHandler = FDelivering == State.get();
        for (int I = 0; I < 300 && !State->Done && !InItsHandler; ++I) {
            if (OnMainThread())
                PlayerProcessPendingMessages();
            if (Generation != FOpenGeneration)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (State->Done) {
            FEventThread.join();
        } else {
            // It delivers nothing more (no late event of this file reaches the host) and leaves.
            State->Abandoned = true;
            FRing.Wake();
            FEventThread.detach();
        }
    }
}

void TCustomPlayer::ShutdownPlayback() {
    TPlayback* P = FPlayback.load();
    if (!P)
        return;
    ClosePlayback(P);
    FPlayback = nullptr;
    FHasVideo = false;
    {
        std::lock_guard<std::mutex> Guard(FRetiredLock);
        FRetired.push_back(P);
    }
    // Other hosts may lose their window unannounced: theirs is made again for each file.
    if (FKeepSdlWindow)
        FSdl->TextureFilled = false;
    else
        FSdl->Destroy();
    ResetPerFileState();
}

void TCustomPlayer::PushUserEvent(int Code, int Data1, int Data2) {
    PushUserEvent(Code, reinterpret_cast<void*>(intptr_t(Data1)), reinterpret_cast<void*>(intptr_t(Data2)));
}

void TCustomPlayer::PushQuit(TPlayback* P) {
    PushUserEvent(ueQuit, P, reinterpret_cast<void*>(P->Number));
}

void TCustomPlayer::PushUserEvent(int Code, void* Data1, void* Data2) {
    if (!FSdlStarted)
        return;
    SDL_Event E;
    E = SDL_Event{};
    E.type = SDL_USEREVENT;
    E.user.code = Code;
    E.user.data1 = Data1;
    E.user.data2 = Data2;
    SDLF(SDL_PushEvent)(&E);
}

void TCustomPlayer::Pause() {
    TPlayback* P = FPlayback.load();
    if (P && !P->Paused) {
        TogglePause(P);
        SetState(psPause);
    }
}

void TCustomPlayer::Resume() {
    TPlayback* P = FPlayback.load();
    if (P) {
        TogglePause(P);
        SetState(P->Paused ? psPause : psResume);
    }
}

void TCustomPlayer::Seek(uint8_t Flags, int64_t Position) {
    TPlayback* P = FPlayback.load();
    if (!P)
        return;
    if (Flags & AVSEEK_FLAG_BYTE) {
        RequestSeek(P, Position, 0, Flags);
    } else {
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
    if (!P || !P->Paused || !FHasVideo || !P->PictureShown)
        return;
    if (Forward) {
        ++P->StepsWanted;
        return;
    }
    const int64_t Shown = std::llround(double(P->ShownPts) * 1000000.0) - P->StartTime;
    if (Shown > 0)
        Seek(0, Shown - 1);
}

void TCustomPlayer::SetAspectRatio(float Value) {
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
    std::lock_guard<std::mutex> Guard(S.Lock);
    TPlayback* P = FPlayback.load();
    PTS = -1;
    if (!P || !FHasVideo || !S.Shown.HasPicture) {
        S.Empty = QImage();
        return &S.Empty;
    }
    PTS = std::llround(S.Shown.Pts * 1000000.0) - P->StartTime;
    const uint8_t* const Planes[4] = {S.Shown.Data[0], S.Shown.Data[1], S.Shown.Data[2], nullptr};
    if (!S.SnapshotConverter.FrameToBitmap(Planes, S.Shown.Linesize, AV_PIX_FMT_YUV420P, S.Shown.Height,
                                           S.Shown.Width) ||
        !S.SnapshotConverter.Bitmap()) {
        S.Empty = QImage();
        return &S.Empty;
    }
    return S.SnapshotConverter.Bitmap();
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
        P->ReachedEnd && !P->SeekRequest && !P->Paused && (!P->VideoStream || VideoEnded))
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

// ---- Play thread and the SDL event loop ----

void TCustomPlayer::PlayThreadRun(std::shared_ptr<TEventThreadState> Events) {
    SetState(psPlay);
    {
        // The window (made once for the host) is ready while the first picture is decoded.
        std::lock_guard<std::recursive_mutex> Guard(FStateLock);
        TPlayback* P = FPlayback.load();
        if (P && (P->VideoStream || P->ShowWaveform) && !FSdl->Renderer)
            SetVideoMode(P);
    }
    for (;;) {
        SDL_Event E;
        if (!SDLF(SDL_WaitEventTimeout)(&E, 100))
            E.type = SDL_FIRSTEVENT; // nothing arrived: only look whether playback is still open
        std::lock_guard<std::recursive_mutex> Guard(FStateLock);
        TPlayback* P = FPlayback.load();
        if (!P)
            break;
        // Quit, refresh and picture events name their playback: those of an earlier file are passed over.
        const bool Mine = E.type == SDL_USEREVENT && E.user.data2 == reinterpret_cast<void*>(P->Number);
        if (E.type == SDL_QUIT || (E.type == SDL_USEREVENT && E.user.code == ueQuit && Mine)) {
            ShutdownPlayback();
            break;
        }
        if (E.type == SDL_WINDOWEVENT) {
            // SDL learns a foreign window's new size only from the window system's later notice; the
            // picture drawn at the resize request may have gone to the old surface, so draw it again.
            if (E.window.event == SDL_WINDOWEVENT_SIZE_CHANGED || E.window.event == SDL_WINDOWEVENT_RESIZED)
                SetVideoMode(P);
            if (E.window.event == SDL_WINDOWEVENT_EXPOSED || E.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                E.window.event == SDL_WINDOWEVENT_RESIZED)
                ShowPicture(P);
            continue;
        }
        if (E.type != SDL_USEREVENT)
            continue;
        switch (E.user.code) {
        case ueResize: {
            const int W = int(intptr_t(E.user.data1)), H = int(intptr_t(E.user.data2));
            if (W > 0 && H > 0) {
                ScreenWidth = W;
                ScreenHeight = H;
                SetVideoMode(P);
                ShowPicture(P);
            }
            break;
        }
        case ueExpose:
            ShowPicture(P);
            break;
        case ueAllocPicture:
            if (Mine) {
                SetVideoMode(P);
                CreatePictureOverlay(P);
            }
            break;
        case ueRefresh:
            if (Mine && E.user.data1 == P)
                RefreshDisplay(P);
            break;
        case ueRelayout:
            SetVideoMode(P);
            ShowPicture(P);
            break;
        default:
            break;
        }
    }
    SetState(psStop);
    Events->Terminated = true;
    FRing.Wake();
    FPlayThreadFinished.Set();
}

// ---- Host window ----

void TCustomPlayer::AttachHost(quintptr Handle) {
    DetachHost();
    if (Handle == 0)
        return;
    if (QWidget* W = QWidget::find(WId(Handle))) {
        FHostWidget = W;
        W->installEventFilter(this);
    }
}

void TCustomPlayer::DetachHost() {
    if (FHostWidget)
        FHostWidget->removeEventFilter(this);
    FHostWidget = nullptr;
}

bool TCustomPlayer::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == FHostWidget && FPlayback.load()) {
        switch (Event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
            FHostWidget->setFocus(Qt::MouseFocusReason);
            break;
        case QEvent::Resize: {
            // SDL does not follow a foreign window's size: hand the new size to the rendering thread.
            const qreal Ratio = FHostWidget->devicePixelRatioF();
            const QSize S = static_cast<QResizeEvent*>(Event)->size();
            PushUserEvent(ueResize, int(std::lround(S.width() * Ratio)),
                          int(std::lround(S.height() * Ratio)));
            break;
        }
        case QEvent::Paint:
        case QEvent::UpdateRequest:
            // Painting is SDL's while playing.
            PushUserEvent(ueExpose);
            return true;
        default:
            break;
        }
    }
    return TFFBaseComponent::eventFilter(Watched, Event);
}

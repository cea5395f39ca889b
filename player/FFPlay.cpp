// The player component: loading the libraries, starting SDL, opening, stopping and joining the threads.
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

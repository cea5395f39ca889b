// The preview player component: its states, events, properties and public operations.
#pragma once

#include "media/FFBaseComponent.h"

#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

struct TPlayback;
struct TPlayerSdl;
struct TPlayerSnapshot;

// States as the host sees them through OnState; psStep is never reported.
enum TPlayState { psPlay, psPause, psResume, psStep, psStop, psEnd };
// Audio driver named to SDL at the next Open (adDefault leaves the choice to SDL and the environment).
enum TAudioDriver { adDefault, adDirectSound, adWaveOut };
// Video driver named to SDL at the next Open (vdDefault leaves the choice to SDL and the environment).
enum TVideoDriver { vdDefault, vdDirectDraw, vdGDI };
// Mixing volume of the audio output, 0..128 (128 is full volume).
using TAudioVolume = int;

using TFileOpenEvent = std::function<void(QObject* Sender, int64_t ADuration, int AFrameWidth,
                                          int AFrameHeight, int& AScreenWidth, int& AScreenHeight)>;
using TPositionEvent = std::function<void(QObject* Sender, int64_t APTS)>;
using TPlayStateEvent = std::function<void(QObject* Sender, TPlayState AState)>;
using THookEvent = std::function<void(QObject* Sender, QImage* ABitmap, int64_t APTS)>;

// One entry of the player's event ring: Kind 1 is a position, 2 a state, 0 means "nothing".
struct TPlayerEvent {
    int Kind = 0;
    TPlayState State = psPlay;
    int64_t PTS = 0;
};

// The 10-slot ring through which the play machinery hands position and state events to the event
// thread. An undelivered entry of the same kind as the newest is replaced; when full, the oldest goes.
class TPlayerEventRing {
public:
    static constexpr int Size = 10;
    // Posts E (any thread) and raises the pending signal.
    void Post(const TPlayerEvent& E);
    // Takes the oldest entry; Kind 0 when the ring is empty (then the pending signal is cleared).
    TPlayerEvent Take();
    // Waits until an entry is pending or Wake was called; returns at once when one is pending.
    void WaitPending();
    // Raises the pending signal without an entry (used to end the event thread).
    void Wake();
    // Empties the ring and clears the pending signal.
    void Clear();

private:
    std::mutex Lock;
    std::condition_variable PendingCond;
    bool Pending = false;
    TPlayerEvent Slots[Size];
    int ReadIndex = 0;
    int WriteIndex = 0;
    bool Empty = true;
};

// A manual-reset signal: stays set until cleared; waits return at once while set.
class TManualEvent {
public:
    explicit TManualEvent(bool InitiallySet) : Signaled(InitiallySet) {}
    // Sets the signal and wakes every waiter.
    void Set();
    // Clears the signal.
    void Reset();
    // True when set.
    bool IsSet();
    // Waits up to Ms milliseconds for the signal; true when it is set.
    bool WaitFor(int Ms);

private:
    std::mutex Lock;
    std::condition_variable Cond;
    bool Signaled;
};

// The behaviour of the preview player: plays one file at a time into a host window, reports the
// file's facts, positions and states, and lets the host pause, resume, seek, stop and snapshot.
class TCustomPlayer : public TFFBaseComponent {
    Q_OBJECT
public:
    explicit TCustomPlayer(QObject* Owner = nullptr);
    ~TCustomPlayer() override;

    // Loads the player's library set (avcodec, avformat, avutil, swscale, swresample, SDL2) from Folder.
    bool LoadLibraries(const QString& Folder);
    // True when the player's library set is loaded and bound.
    bool LibrariesLoaded() const;

    // Stops any playback, then opens FileName and plays it into the native window ScreenHandle. Safe at
    // any time: an Open made while another is still opening (from an event it serves while it waits)
    // supersedes it, and the earlier call returns false. Opening gives up after OpenTimeLimit.
    bool Open(const QString& FileName, quintptr ScreenHandle, bool StartPaused = false);
    // Ends playback, and cancels an Open still waiting for its file; with Wait returns when playback has
    // ended (forced after about 1 s in a read, 2 s at most).
    void Stop(bool Wait);
    // Pauses when playing and not paused.
    void Pause();
    // Toggles pause.
    void Resume();
    // Moves playback to Position microseconds from the file's start (a byte position with flag 2): to the
    // picture shown at Position, decoded on from the key frame at or before it. Paused, that picture is
    // shown and the player stays paused. A newer request replaces one not carried out yet.
    void Seek(uint8_t Flags, int64_t Position);
    // Paused: Forward shows the next picture, decoded on from the one on screen; backward shows the
    // previous one (a seek to just before the picture on screen). Does nothing while playing.
    void StepFrame(bool Forward);
    // The player-owned 24-bit copy of the picture on screen (0 x 0 when none).
    QImage* CurrentFrame();
    // As CurrentFrame; PTS is that picture's time from the file's start, -1 when there is none.
    QImage* CurrentFrame(int64_t& PTS);
    // Text of the last failure that ended an operation.
    QString LastErrorMessage() const { return FLastErrorMessage; }
    // True while a playback is open.
    bool Playing() const;
    // Pictures shown, while playing, more than a picture's time after they were due (not counting the
    // first after a seek or a pause), over every file this player played: how smoothly it played.
    int LatePictures() const { return FLatePictures.load(); }

    // Properties.
    QString About;
    QString Version() const { return QStringLiteral("2.0"); }
    float AspectRatio() const { return FAspectRatio; }
    // Sets the picture's shape; a different value lays an open playback's picture out again.
    void SetAspectRatio(float Value);
    TAudioDriver AudioDriver = adDefault;
    TVideoDriver VideoDriver = vdDefault;
    std::atomic<int> AudioVolume{128};
    bool DisableAudio = false;
    bool DisableVideo = false;
    bool DisableDisplay = false;
    std::atomic<bool> Mute{false};
    int FrameWidth = 0;
    int FrameHeight = 0;
    bool Hook = false;
    std::atomic<int> ScreenWidth{0};
    std::atomic<int> ScreenHeight{0};
    bool TriggerEventInMainThread = true;
    // Milliseconds an Open may take to open its file and find its streams; 0: no limit.
    int OpenTimeLimit = 10000;

    TFileOpenEvent OnFileOpen;
    TPositionEvent OnPosition;
    TPlayStateEvent OnState;
    THookEvent OnHook;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    friend struct TPlayback;
    friend struct TPlaybackAccess;

    void ReportError(const QString& Text, bool Keep);
    void SetState(TPlayState State);
    void PostEvent(const TPlayerEvent& E);
    void ResetPerFileState();
    void FileOpenNotification();
    void ReportPosition();
    // Starts SDL for the host window Handle, or keeps it running from the previous file.
    bool StartSdl(quintptr Handle);
    // Frees the window, renderer and texture and ends SDL.
    void QuitSdl();
    // Keeps the SDL window of host Handle from file to file when the host tells before its window goes.
    void WatchHost(quintptr Handle);
    // Pushes the quit event of playback P: a later playback ignores it.
    void PushQuit(TPlayback* P);
    void ShutdownPlayback();
    void PushUserEvent(int Code, int Data1 = 0, int Data2 = 0);
    void PushUserEvent(int Code, void* Data1, void* Data2);
    // The life of one event thread: asked to end once its pending events are delivered (Terminated),
    // ended (Done), or given up by the player (Abandoned: it delivers nothing more and leaves).
    struct TEventThreadState {
        std::atomic<bool> Terminated{false};
        std::atomic<bool> Done{false};
        std::atomic<bool> Abandoned{false};
    };
    void PlayThreadRun(std::shared_ptr<TEventThreadState> Events);
    void EventThreadRun(std::shared_ptr<TEventThreadState> State);
    void DeliverEvent(const TPlayerEvent& E, const std::shared_ptr<TEventThreadState>& State);
    void JoinThreads();
    void AttachHost(quintptr Handle);
    void DetachHost();
    void FreeRetired();
    void CancelOpening(bool Wait);
    bool OpenSuperseded(const QString& FileName);

    QString FLastErrorMessage;
    float FAspectRatio = 0;
    QString FFileName;
    quintptr FScreenHandle = 0;

    // The playback of the open file. Only the main thread frees a playback: an ended one is kept in
    // FRetired until then, so that main-thread operations never touch freed memory.
    std::atomic<TPlayback*> FPlayback{nullptr};
    // The playback whose file is being opened (not yet FPlayback), and the number of the newest Open:
    // a wait that serves events sees from it that a newer Open has taken over.
    std::atomic<TPlayback*> FOpening{nullptr};
    uint64_t FOpenGeneration = 0;
    bool FDestroying = false;
    std::mutex FRetiredLock;
    std::vector<TPlayback*> FRetired;
    std::recursive_mutex FStateLock;
    std::unique_ptr<TPlayerSdl> FSdl;
    std::unique_ptr<TPlayerSnapshot> FSnapshot;
    std::atomic<bool> FSdlStarted{false};
    std::pair<int, int> FSdlDrivers{0, 0}; // audio and video driver SDL was started with
    QPointer<QWidget> FSdlHost;            // the host whose window is kept between files (a TPlayerHost)
    QMetaObject::Connection FSdlHostClosing;
    std::atomic<bool> FKeepSdlWindow{false}; // the SDL window stays after a file
    std::atomic<bool> FHasVideo{false};
    bool FAudioAvailable = false;
    QString FAudioInitError;

    std::atomic<bool> FHasLastPosition{false};
    int64_t FLastPosition = 0;
    std::atomic<int64_t> FCurrentPosition{-1};
    std::atomic<int64_t> FAudioCallbackTime{0};
    std::atomic<int> FLatePictures{0};
    int FAudioCounter = 0, FVideoCounter = 0, FSubtitleCounter = -1;

    TManualEvent FSeekDone{true};
    TManualEvent FFrameShown{true};
    TManualEvent FPlayThreadFinished{true};
    TPlayerEventRing FRing;
    TPlayerEvent FCurrentEvent;
    std::shared_ptr<TEventThreadState> FEventState;
    TEventThreadState* FDelivering = nullptr; // main thread: the event thread whose event is being handled
    std::thread FPlayThread;
    std::thread FEventThread;
    QPointer<QWidget> FHostWidget;
};

// The published form of the player: every property of TCustomPlayer, as the host sees it.
class TFFPlayer : public TCustomPlayer {
    Q_OBJECT
public:
    explicit TFFPlayer(QObject* Owner = nullptr) : TCustomPlayer(Owner) {}
};

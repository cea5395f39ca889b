// The player's playback object, its queues and the operations shared by the player's source files.
#pragma once

#include "player/FFPlay.h"
#include "player/FFPlayLibs.h"

#include <QImage>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

// Constants of the playback pipeline.
namespace PlayConst {
constexpr int64_t MaxQueueBytes = 0xF00000; // all three queues together
constexpr int64_t AudioQueueFill = 0x50000; // audio above this counts as filled
constexpr int VideoQueueFill = 5;           // video above this many packets counts as filled
constexpr int PacketOverhead = 72;          // bytes each queued packet adds to its queue's count
constexpr int AudioBufferSize = 288000;     // decoded samples per buffer
constexpr int SdlAudioSamples = 1024;       // SDL audio buffer in sample frames
constexpr int WaveRingSize = 0x20000;       // waveform ring of 16-bit samples
constexpr double NoSyncThreshold = 10.0;    // larger audio/video differences are not corrected
constexpr double SyncThresholdMin = 0.01;   // smallest correction threshold
constexpr double MinRefreshDelay = 0.01;    // shortest wait between two pictures
constexpr int ScalingFlags = 4;             // bicubic
constexpr int MaxSeekAttempts = 8;     // earlier seek points tried to find a key frame at or before a target
constexpr int KeySearchPackets = 4000; // packets read after a seek point while looking for its key frame
} // namespace PlayConst

// SDL user events of the player (offsets from SDL_USEREVENT).
enum TPlayerUserEvent {
    ueAllocPicture = 0, // the video thread needs a picture buffer of the decoder's size
    ueRefresh = 1,      // time to show the next picture
    ueQuit = 2,         // end playback
    ueRelayout = 3,     // lay the picture out again (aspect ratio or size changed)
    ueExpose = 4,       // draw the picture again (host window painted)
    ueResize = 5,       // the host window has a new size (data1 x data2)
};

// The flush marker's constant text; a queued packet whose data points at it is the marker.
extern const char FlushMarkerText[];

// A packet queue between the read thread and a decoder.
struct TPacketQueue {
    std::deque<AVPacket*> Packets;
    int Count = 0;
    int64_t Bytes = 0;
    bool Abort = false;
    std::mutex Lock;
    std::condition_variable Cond;

    // Appends a reference to Packet (or the flush marker); -1 on failure.
    int Put(AVPacket* Packet);
    // Appends the flush marker of seek Serial: Flush false when the seek failed and the decoder keeps its
    // state; Target is the seek's time in microseconds (AV_NOPTS_VALUE when not a time seek).
    int PutFlush(int Serial, bool Flush, int64_t Target);
    // Takes the oldest packet into Packet: 1 taken, 0 none (not blocking), -1 aborted.
    int Get(AVPacket* Packet, bool Block);
    // Frees every queued packet.
    void Flush();
    // Marks the queue aborted and wakes a blocked Get.
    void SetAbort();
    // Packet count under the lock.
    int PacketCount();
    // Byte count under the lock.
    int64_t ByteCount();
    ~TPacketQueue() { Flush(); }
};

// True when Packet is the flush marker.
inline bool IsFlushPacket(const AVPacket* Packet) {
    return Packet->data == reinterpret_cast<const uint8_t*>(FlushMarkerText);
}

// A YUV 4:2:0 picture buffer of even size: the picture slot and the copy of the picture on screen.
struct TPictureBuffer {
    uint8_t* Data[4] = {};
    int Linesize[4] = {};
    int Width = 0;
    int Height = 0;
    double Pts = 0;
    int Serial = 0; // the seek this picture belongs to
    bool HasPicture = false;
    // Makes the buffer Width x Height (both even); false when it cannot be allocated.
    bool Allocate(int W, int H);
    // Frees the buffer.
    void Free();
    // Exchanges the contents of two buffers.
    void Swap(TPictureBuffer& Other) {
        std::swap(Data, Other.Data);
        std::swap(Linesize, Other.Linesize);
        std::swap(Width, Other.Width);
        std::swap(Height, Other.Height);
        std::swap(Pts, Other.Pts);
        std::swap(Serial, Other.Serial);
        std::swap(HasPicture, Other.HasPicture);
    }
    TPictureBuffer() = default;
    TPictureBuffer(const TPictureBuffer&) = delete;
    TPictureBuffer& operator=(const TPictureBuffer&) = delete;
    ~TPictureBuffer() { Free(); }
};

// The player's own reader of a named pipe (FIFO). Opening one for reading would block until a writer
// comes, and reading blocks while it writes nothing; this reader opens it without waiting and reads in
// short waits that end when the playback is interrupted (Stop, a newer Open, the open time limit).
struct TPipeInput {
    int Fd = -1;
    AVIOContext* IO = nullptr;
    AVIOInterruptCB Interrupt{};
    ~TPipeInput();
};

// True when FileName names a named pipe.
bool IsNamedPipe(const QString& FileName);
// Opens the named pipe FileName for reading through an own I/O context; null when it cannot be opened.
std::unique_ptr<TPipeInput> OpenPipeInput(const QString& FileName, const AVIOInterruptCB& Interrupt);

// The SDL side of the player: the window made from the host handle, its renderer and the texture.
struct TPlayerSdl {
    quintptr Handle = 0; // the host window the SDL window was made from
    SDL_Window* Window = nullptr;
    SDL_Window* WakeWindow = nullptr; // hidden: receives SDL's wake-ups of the event wait
    SDL_Renderer* Renderer = nullptr;
    SDL_Texture* Texture = nullptr;
    int TextureWidth = 0;
    int TextureHeight = 0;
    bool TextureFilled = false;
    // Frees texture, renderer and window.
    void Destroy();
};

// The shown picture's copy for snapshots, and the converters of the snapshot and the hook.
struct TPlayerSnapshot {
    std::mutex Lock;
    TPictureBuffer Shown;
    TFrameBitmapOwner SnapshotConverter;
    TFrameBitmapOwner HookConverter;
    QImage Empty;
};

// One playback: read thread, decoders, queues, clocks and display state of one open file.
struct TPlayback {
    TCustomPlayer* Player = nullptr;
    QString FileName;
    // Number of this playback in the process, never reused: the player's SDL events name the playback they
    // belong to by it, so events left over from an earlier file are told apart.
    const uintptr_t Number = NextNumber();
    static uintptr_t NextNumber() {
        static std::atomic<uintptr_t> Last{0};
        return ++Last;
    }
    // Set when SDL runs (or failed to start: then Abort is set too): the read thread opens the file while
    // SDL starts and waits for this before it opens the streams' sound device and decoders.
    TManualEvent SdlReady{false};

    std::thread ReadThread;
    std::thread VideoThread;
    std::atomic<bool> Abort{false};
    std::atomic<bool> Paused{false};
    bool LastPaused = false;
    // The newest seek request; a newer request replaces one that has not been carried out yet.
    std::mutex SeekLock;
    std::atomic<bool> SeekRequest{false};
    int64_t SeekTarget = 0;
    int64_t SeekRel = 0;
    int SeekFlags = 0;
    std::atomic<int> SeekSerial{0};  // counts the requests; the newest request's number
    std::atomic<int> StepSerial{0};  // the newest request whose picture has been queued (or that has none)
    std::atomic<int> StepsWanted{0}; // paused: pictures still to be decoded and shown one by one
    int64_t AudioDropBefore = AV_NOPTS_VALUE; // read thread: audio ending before this is not queued

    AVFormatContext* Format = nullptr;
    std::atomic<int> OpenStatus{0};
    std::atomic<bool> Reading{false};
    std::atomic<bool> Cancelled{false};      // the open was cancelled (Stop, a newer Open or the time limit)
    std::atomic<int64_t> OpenDeadline{0};    // wall-clock time (microseconds) when opening is given up
    std::unique_ptr<struct TPipeInput> Pipe; // the own reader of a named pipe
    bool EofReported = false;
    std::atomic<bool> ReachedEnd{false};   // everything has been read (cleared by a seek)
    std::atomic<bool> EndStateSent{false}; // the end has been reported (cleared by a seek or by playing on)
    bool ImageSequence = false;
    bool Capture = false;
    int64_t StartTime = 0;
    int64_t Duration = -1;

    // Audio.
    int AudioStreamIndex = -1;
    AVStream* AudioStream = nullptr;
    AVCodecContext* AudioCodec = nullptr;
    std::atomic<double> AudioClockValue{0};
    TPacketQueue AudioQueue;
    AVPacket* AudioPacket = nullptr;
    AVFrame* AudioFrame = nullptr;
    bool AudioPacketPending = false;
    SwrContext* Resampler = nullptr;
    int ResamplerFormat = -1;
    int ResamplerRate = 0;
    uint64_t ResamplerLayout = 0;
    int AudioChannels = 0;
    int AudioRate = 0;
    bool AudioOpen = false;
    uint8_t* AudioBuffer = nullptr;
    std::atomic<int> AudioBufferSize{0};
    std::atomic<int> AudioBufferIndex{0};
    int64_t AudioDuration = -1;

    // Waveform.
    bool ShowWaveform = false;
    int16_t* WaveRing = nullptr;
    std::atomic<int> WaveIndex{0};
    int LastWaveStart = 0;

    // Video.
    int VideoStreamIndex = -1;
    AVStream* VideoStream = nullptr;
    AVCodecContext* VideoCodec = nullptr;
    TPacketQueue VideoQueue;
    std::atomic<double> FrameTimer{0}; // moved by the play thread and by pausing on the main thread
    double FrameLastPts = 0;
    double FrameLastDelay = 0.04;
    bool PlayingShown = false; // the last picture was shown while playing (the schedule runs on)
    double VideoClock = 0;
    std::atomic<double> VideoCurrentPts{0};
    std::atomic<int64_t> VideoCurrentPtsTime{0};
    SwsContext* Scaler = nullptr;
    bool DecoderDrained = false;
    std::atomic<bool> VideoEnded{false};      // the decoder is drained and its last picture queued
    std::atomic<bool> SeekSinceReport{false}; // a picture of a new seek was shown after the last report
    std::atomic<double> ShownPts{0};          // time of the picture on screen (seconds)
    int ShownSerial = 0;                      // play thread: the seek of the picture on screen
    std::atomic<bool> PictureShown{false};    // a picture of this playback is on screen (or being drawn)
    bool FirstPictureQueued = false;          // a picture of this playback has reached the screen

    // The one-slot picture queue.
    TPictureBuffer Slot;
    bool SlotAllocated = false;
    int SlotWantWidth = 0; // size the video thread asked the play thread to allocate
    int SlotWantHeight = 0;
    int PictureQueueSize = 0;
    std::mutex PictureLock;
    std::condition_variable PictureCond;

    // Display: the drawing size and offset.
    int DisplayWidth = 0;
    int DisplayHeight = 0;
    int DisplayX = 0;
    int DisplayY = 0;

    ~TPlayback();
};

// Playback operations (the player's source files share them).
// Opens FileName on a new read thread and waits for the outcome, serving the main thread's events; on
// success it is the player's playback. StartSdl runs while the file is being opened (false ends the open:
// it has reported why). Cancelled (see TCustomPlayer::CancelOpening) or past the player's time limit, it
// gives up with a message.
bool OpenPlayback(TCustomPlayer* Player, const QString& FileName, bool StartPaused,
                  const std::function<bool()>& StartSdl);
// Aborts the playback, waits for its read thread (which closes the streams) and frees the picture slot.
void ClosePlayback(TPlayback* P);
// Pauses or unpauses; the clocks stop where they stand and go on from there.
void TogglePause(TPlayback* P);
// Asks the read thread to seek to Target (microseconds, or bytes with the byte flag); a newer request
// replaces one not carried out yet.
void RequestSeek(TPlayback* P, int64_t Target, int64_t Rel, int Flags);
// Makes the SDL window, renderer and drawing size (play thread); 0, or -1 when SDL gives none.
int SetVideoMode(TPlayback* P);
// Draws the current picture by the aspect rules, or the waveform (play thread).
void ShowPicture(TPlayback* P);
// Allocates the picture slot and the texture in the size the video thread asked for (play thread).
void CreatePictureOverlay(TPlayback* P);
// Shows the queued picture when its time has come and schedules the next refresh (play thread).
void RefreshDisplay(TPlayback* P);
// Pushes a refresh event after Ms milliseconds (1 when 0).
void ScheduleRefresh(TPlayback* P, int Ms);
// The audio clock: the decoded audio's time less what SDL has not played yet.
double GetAudioClock(TPlayback* P);
// The video clock: the shown picture's time plus the time since it became current (unless paused).
double GetVideoClock(TPlayback* P);
// The audio clock when there is audio, else the video clock.
double GetMasterClock(TPlayback* P);
// The read thread: opens the file, opens the chosen streams and feeds their queues until aborted.
void ReadThreadRun(TPlayback* P);
// Carries out the newest seek request on the read thread (Packet is its scratch packet).
void CarryOutSeek(TPlayback* P, AVPacket* Packet);
// Opens the stream Index's decoder and its thread (and the sound device for sound).
void StreamComponentOpen(TPlayback* P, int Index);
// Stops and closes what StreamComponentOpen opened for the stream Index.
void StreamComponentClose(TPlayback* P, int Index);
// A time Ts in TimeBase as microseconds (AV_NOPTS_VALUE stays so).
int64_t ToMicroseconds(int64_t Ts, AVRational TimeBase);
// Sleeps for Ms milliseconds.
void SleepMs(int Ms);
// The video decoding thread.
void VideoThreadRun(TPlayback* P);
// SDL's audio callback: fills Stream with Len bytes of decoded, mixed sound (or silence).
void AudioCallback(void* Opaque, uint8_t* Stream, int Len);
// Draws the scrolling waveform of the played samples (play thread).
void DrawWaveform(TPlayback* P);
// The frame delay rule for a picture at time Pts; returns the wait in seconds.
double ComputeFrameDelay(TPlayback* P, double Pts, bool AfterSeek, double Now);

// Private access of the playback code to the player's state.
struct TPlaybackAccess {
    static std::atomic<TPlayback*>& Playback(TCustomPlayer* Pl) { return Pl->FPlayback; }
    static std::atomic<TPlayback*>& Opening(TCustomPlayer* Pl) { return Pl->FOpening; }
    static TPlayerSdl& Sdl(TCustomPlayer* Pl) { return *Pl->FSdl; }
    static TPlayerSnapshot& Snapshot(TCustomPlayer* Pl) { return *Pl->FSnapshot; }
    static TManualEvent& SeekDone(TCustomPlayer* Pl) { return Pl->FSeekDone; }
    static TManualEvent& FrameShown(TCustomPlayer* Pl) { return Pl->FFrameShown; }
    static std::atomic<int64_t>& AudioCallbackTime(TCustomPlayer* Pl) { return Pl->FAudioCallbackTime; }
    static std::atomic<int>& LatePictures(TCustomPlayer* Pl) { return Pl->FLatePictures; }
    static void SetLastError(TCustomPlayer* Pl, const QString& Text) { Pl->FLastErrorMessage = Text; }
    static bool AudioAvailable(TCustomPlayer* Pl) { return Pl->FAudioAvailable; }
    static QString AudioInitError(TCustomPlayer* Pl) { return Pl->FAudioInitError; }
    static quintptr ScreenHandle(TCustomPlayer* Pl) { return Pl->FScreenHandle; }
    static void Report(TCustomPlayer* Pl, const QString& Text, bool Keep) { Pl->ReportError(Text, Keep); }
    static void Log(TCustomPlayer* Pl, TPlayerLogLevel Level, const QString& Text) {
        PlayerLog(Pl, Level, Text);
    }
    static void ReportPosition(TCustomPlayer* Pl) { Pl->ReportPosition(); }
    // Pushes event Code of playback P only: a later playback of the player ignores it.
    static void PushPlaybackEvent(TCustomPlayer* Pl, TPlayback* P, int Code) {
        Pl->PushUserEvent(Code, P, reinterpret_cast<void*>(P->Number));
    }
    static void ResetPerFileState(TCustomPlayer* Pl) { Pl->ResetPerFileState(); }
    static void Counters(TCustomPlayer* Pl, int& A, int& V, int& S) {
        A = Pl->FAudioCounter;
        V = Pl->FVideoCounter;
        S = Pl->FSubtitleCounter;
    }
};

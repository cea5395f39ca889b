// The engine component: tasks, the task list, worker and termination threads, events and their records.
#pragma once

#include "engine/FFmpeg.h"
#include "engine/FFmpegEngineRecords.h"
#include "media/AVProbe.h"
#include "media/FFBaseComponent.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct TFrameBitmap;
class TPreviewer;

// Priorities of the worker threads, lowest to highest.
enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// The per-frame custom hook record: the decoded picture as a bitmap the handler may draw on.
struct THookInfo {
    int32_t TaskIndex = 0;    // index of the task in the component's task list
    QImage* Bitmap = nullptr; // the picture, 24-bit, the size of the decoded picture
    int32_t FrameNumber = 0;  // the hook frame counter, 1 for the first frame
    int64_t PTS = 0;          // the input stream's current time, microseconds
    bool Update = true;       // in/out: true copies the bitmap back into the picture
    bool StopHook = false;    // in/out: true stops every hook for the rest of the run
};
using PHookInfo = THookInfo*;

// A preview frame handed to the host.
struct TPreviewInfo {
    int32_t TaskIndex = 0;    // index of the task in the component's task list
    QImage* Bitmap = nullptr; // the output frame, 24-bit, in the output size
    int32_t FrameNumber = 0;  // the hook frame counter at that moment
    int64_t PTS = 0;          // the encoder's frame time, microseconds
};

// The component's events. Sender is the component; the records are reused, so handlers copy what they keep.
using TProgressEvent = std::function<void(QObject* Sender, PProgressInfo AProgressInfo)>;
using TTerminateEvent = std::function<void(QObject* Sender, const TTerminateInfo& ATerminateInfo)>;
using TPreviewBitmapEvent = std::function<void(QObject* Sender, const TPreviewInfo& APreviewInfo)>;
using TCustomHookEvent = std::function<void(QObject* Sender, PHookInfo AHookInfo)>;

// A manual-reset event: Set releases every waiter until Reset.
class TManualResetEvent {
public:
    explicit TManualResetEvent(bool Signalled) : FSignalled(Signalled) {}
    // Signals the event and wakes every waiter.
    void Set();
    // Clears the signal.
    void Reset();
    // True when signalled.
    bool IsSet() const;
    // Waits up to Milliseconds (negative: without limit); true when the event is signalled.
    bool WaitFor(int Milliseconds);

private:
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    bool FSignalled;
};

class TFFmpeg;

// Runs an event handler on the main thread (directly when already there) through the program's main-thread
// hand-over and waits for it; while it runs, a Stop(true) on the main thread does not wait for workers,
// since one of them waits for this handler.
void RunMainThreadDelivery(const std::function<void()>& Handler);

// A thread of the engine. Start runs Execute on a new thread; the owner waits for it with WaitFor and
// then frees it. Standard threads are used so that every hand-over between them is visible to race checkers.
class TEngineThread {
public:
    TEngineThread() = default;
    virtual ~TEngineThread();
    TEngineThread(const TEngineThread&) = delete;
    TEngineThread& operator=(const TEngineThread&) = delete;

    // Runs Execute on a new thread at Priority.
    void Start(TThreadPriority Priority = tpNormal);
    // True once Execute has returned.
    bool Finished() const { return FEnded.IsSet(); }
    // Waits for the end of Execute (serving main-thread hand-overs when called on the main thread), then
    // joins.
    void WaitFor();

protected:
    virtual void Execute() = 0;

private:
    std::thread FThread;
    TManualResetEvent FEnded{false};
};

// The worker thread of one task: runs the task's Run and then signals the task's worker-done event.
class TConvertThread : public TEngineThread {
public:
    TConvertThread(TFFmpeg* Task, TThreadPriority Priority) : FTask(Task), FPriority(Priority) {}
    ~TConvertThread() override { WaitFor(); }
    // Starts the thread at the priority it was created with.
    void Resume() { Start(FPriority); }

protected:
    void Execute() override;

private:
    TFFmpeg* FTask;
    TThreadPriority FPriority;
};

// One conversion task: the engine state of one input with its outputs, its run flags, callbacks,
// stored copies of the host's records, the pause gate and the worker thread.
class TFFmpeg : public TCustomFFmpeg {
public:
    // Callbacks the component installs; each runs on the thread that raises it. Unset ones are not called.
    using TProgressCallback = std::function<void(TFFmpeg* Task, const TProgressInfo& Values)>;
    using TPreviewBitmapCallback = std::function<void(TFFmpeg* Task, QImage* Bitmap, std::mutex* CanvasLock,
                                                      int64_t PTS, int FrameNumber)>;
    using TCustomHookCallback =
        std::function<void(TFFmpeg* Task, QImage* Bitmap, std::mutex* CanvasLock, bool& StopHook,
                           bool& Update, int64_t PTS, int FrameNumber)>;
    using TTerminateCallback = std::function<void(TFFmpeg* Task)>;

    // The termination thread of a task stopped before it started: delivers its DoTerminate.
    class TDoTerminateThread : public TEngineThread {
    public:
        explicit TDoTerminateThread(TFFmpeg* Task) : FTask(Task) {}
        ~TDoTerminateThread() override { WaitFor(); }

    protected:
        void Execute() override;

    private:
        TFFmpeg* FTask;
    };

    TFFmpeg();
    ~TFFmpeg() override;

    // With the libraries loaded: closes what the task holds, sets the defaults, clears the run flags,
    // forgets the total duration and creates the option contexts. Without them the task stays unprepared.
    void PrepareTask();

    // Starts the task: none when it is running or already ended. Fails (and terminates at once) without
    // outputs or inputs. Unthreaded it runs to its end inside the call and gives none; threaded it gives a
    // worker thread, not yet started, which the caller resumes.
    TConvertThread* StartRun(bool Threaded, TThreadPriority Priority);
    // Runs the transcode, catches its exception, closes everything, then reports the termination.
    void Run();
    // Asks a running task to stop (Wait: until its worker ended); a task that never started is
    // terminated on a termination thread (Wait: until that report was delivered).
    void Stop(bool Wait);
    // Holds the worker at its next pause check; Resume lets it continue. No effect without a worker.
    void Pause();
    void Resume();
    // Waits until a termination started by Stop on a task that never ran has been delivered.
    void WaitTerminationDelivered();
    // Stores the preview flags (bit 0 preview window, bit 1 preview bitmaps) under the engine's preview lock.
    void SetPreviewFlags(uint8_t Flags);
    uint8_t PreviewFlags() const { return FPreviewFlags.load(); }

    // Calls for the transcode: the stop request, the pause gate (call it only where no lock is held),
    // and the three notifications routed to the component.
    bool StopRequested() const { return FStopRequest.load(); }
    void CheckPauseGate();
    void NotifyProgress(const TProgressInfo& Values);
    void NotifyPreviewBitmap(QImage* Bitmap, std::mutex* CanvasLock, int64_t PTS, int FrameNumber);
    void NotifyCustomHook(QImage* Bitmap, std::mutex* CanvasLock, bool& StopHook, bool& Update, int64_t PTS,
                          int FrameNumber);

    // Run state.
    bool Idle() const;
    bool Running() const;
    bool Terminated() const;
    bool Finished() const;
    bool HasError() const;
    QString ExceptionMessage() const;
    // True while the worker waits at the pause gate.
    bool Held() const;

    // Progress interval (microseconds, 500000 until the component sets it) and preview interval.
    int64_t ProgressInterval() const { return FProgressInterval.load(); }
    void SetProgressInterval(int64_t Microseconds) { FProgressInterval.store(Microseconds); }
    int64_t PreviewInterval() const { return FPreviewInterval; }
    // Decoding on threads of its own while the worker encodes (true until the component sets it).
    bool ThreadedCoding() const { return FThreadedCoding.load(); }
    void SetThreadedCoding(bool Value) { FThreadedCoding.store(Value); }

    // Binds a probe to the input opened last, so its stream facts can be read while the task exists.
    void AttachInputProbe();
    // The probe of input Index, nullptr when there is none. Empty once the run has closed the inputs.
    TAVProbe* Probe(int Index) const;
    // Closes every file of the task; the probes let go of the inputs first.
    void CloseTaskFiles();

    // Copies of the host's records, kept until the task is freed.
    void StoreInputOptions(int Index, const TInputOptions& Options);
    void StoreOutputOptions(int Index, const TOutputOptions& Options);
    const TInputOptions* InputOptions(int Index) const;
    const TOutputOptions* OutputOptions(int Index) const;

    // The callbacks the component installs.
    TProgressCallback ProgressCallback;
    TPreviewBitmapCallback PreviewBitmapCallback;
    TCustomHookCallback CustomHookCallback;
    TTerminateCallback TerminateCallback;
    // True while the host has a preview bitmap handler; without one the preview window is served instead.
    std::function<bool()> PreviewBitmapWanted;

    // Replaces the transcode of Run when set (the run's own body); it may raise FFmpegException.
    std::function<void(TFFmpeg& Task)> TranscodeProc;

    // The engine's process-wide preview lock (guards the preview step and changes of the preview flags).
    static std::mutex& PreviewLock();

protected:
    // The transcode of the task's files; raises FFmpegException on fatal failures.
    virtual void Transcode();
    // Ends the run: clears running, sets terminated, forgets the worker and calls the terminate callback.
    void DoTerminate();

private:
    enum TRunState { rsIdle, rsRunning, rsTerminating, rsTerminated };
    // Waits for Event in 20 ms steps, serving main-thread hand-overs when on the main thread.
    static void WaitServingMainThread(TManualResetEvent& Event);
    // The preview step for one frame handed to Encoder: at most one preview per preview interval, as a
    // bitmap event when wanted, otherwise in the preview window. Worker thread.
    void PreviewFrame(const AVCodecContext* Encoder, const AVFrame* Frame, int64_t PTS, int FrameNumber);
    // Closes the preview window and frees the preview converter (end of a run).
    void EndPreviews();

    mutable std::mutex FRunLock; // guards the run state, flags and threads below
    TRunState FRunState = rsIdle;
    bool FFinished = false;
    bool FHasError = false;
    QString FExceptionMsg;
    std::atomic<bool> FStopRequest{false};
    std::atomic<uint8_t> FPreviewFlags{0};
    std::atomic<int64_t> FProgressInterval{500000};
    std::atomic<bool> FThreadedCoding{true};
    int64_t FPreviewInterval = 100000;
    std::unique_ptr<TFrameBitmap> FPreviewConverter; // worker only, made on the first preview
    std::unique_ptr<TPreviewer> FPreviewer;          // worker only; its window lives on the main thread
    int64_t FLastPreview = 0;                        // wall clock of the last preview, microseconds

    TManualResetEvent FWorkerDone{true};           // reset while a worker runs the task
    TManualResetEvent FTerminationDelivered{true}; // reset while the termination thread runs
    std::unique_ptr<TConvertThread> FThread;
    TConvertThread* FCurrentWorker = nullptr;
    std::unique_ptr<TDoTerminateThread> FTerminateThread;

    mutable std::mutex FGateLock; // the pause gate
    std::condition_variable FGateChanged;
    bool FPaused = false;
    bool FHeld = false;

    std::vector<std::unique_ptr<TAVProbe>> FProbes;
    std::vector<TInputOptions> FInputRecords;
    std::vector<TOutputOptions> FOutputRecords;

    friend class TConvertThread;
};

// The component's task list; it owns its tasks. Safe to read from any thread.
class TFFmpegList {
public:
    // Appends a task and gives its index.
    int Add(std::unique_ptr<TFFmpeg> Task);
    int Count() const;
    // The task at Index; raises std::out_of_range outside the list.
    TFFmpeg* Items(int Index) const;
    // The index of Task, -1 when it is not in the list.
    int IndexOf(const TFFmpeg* Task) const;
    // Takes the task at Index out of the list and gives it to the caller (out of range: raises).
    std::unique_ptr<TFFmpeg> Extract(int Index);
    // Frees every task.
    void Clear();

private:
    mutable std::mutex FLock;
    std::vector<std::unique_ptr<TFFmpeg>> FItems;
};

// The engine component: owns the task list, runs it and reports progress, previews, hooks and terminations.
// Public operations run on the main thread; set the event handlers while no task runs.
class TCustomFFmpegEngine : public TFFBaseComponent, public IFFmpegEngineHost {
    Q_OBJECT
public:
    explicit TCustomFFmpegEngine(QObject* Owner = nullptr);
    ~TCustomFFmpegEngine() override;

    // Host operations.
    bool LoadLibraries(const QString& Folder) override;
    bool LibrariesLoaded() const override;
    QString LastErrorMessage() const override { return FLastErrorMessage; }
    int AddTask(const QString& FileName, const TInputOptions* Options) override;
    bool SetOutputFile(int TaskIndex, const QString& FileName, const TOutputOptions* Options) override;
    void StartTask(int MaxConcurrent) override;
    void Stop(bool Wait) override;
    void Pause() override;
    void Resume() override;
    void ClearTasks() override;
    void RemoveTask(int TaskIndex) override;

    // The component's probe, for the host to examine files before adding them.
    TAVProbe* AVProbe() const { return FAVProbe; }
    // The number of tasks and one task (raises std::out_of_range outside the list).
    int TaskCount() const { return FTasks.Count(); }
    TFFmpeg* Task(int Index) const { return FTasks.Items(Index); }
    // From StartTask until ClearTasks.
    bool Working() const;
    // The current run has ended: threaded, from the moment its all-done report is handed to its thread (a
    // host may clear the tasks as soon as the report arrives); unthreaded, once that report has returned.
    bool AllDone() const;

    // Properties.
    QString About;
    QString Version() const { return QStringLiteral("3.1"); }
    bool Preview() const { return FPreview; }
    void SetPreview(bool Value);
    bool PreviewBitmap() const { return FPreviewBitmap; }
    void SetPreviewBitmap(bool Value);
    // Milliseconds between progress reports; 100 or less is stored as 100.
    int ProgressInterval() const { return FProgressInterval.load(); }
    void SetProgressInterval(int Value);
    TThreadPriority ThreadPriority() const { return FThreadPriority.load(); }
    void SetThreadPriority(TThreadPriority Value) { FThreadPriority.store(Value); }
    bool TriggerEventInMainThread() const { return FTriggerEventInMainThread.load(); }
    void SetTriggerEventInMainThread(bool Value) { FTriggerEventInMainThread.store(Value); }
    // Verbosity copied into every new task (option "v").
    int Verbosity() const { return FVerbosity; }
    void SetVerbosity(int Value) { FVerbosity = Value; }
    // Whether a task's run decodes on threads of its own while its worker encodes (the same output, faster
    // on several cores); false decodes and encodes on the worker alone. Taken by each task when it starts.
    bool ThreadedCoding() const { return FThreadedCoding; }
    void SetThreadedCoding(bool Value) { FThreadedCoding = Value; }

    // Events.
    TCustomHookEvent OnCustomHook;
    TPreviewBitmapEvent OnPreviewBitmap;
    TProgressEvent OnProgress;
    TTerminateEvent OnTerminate;

protected:
    // Stops and frees every task and waits for every delivery, with no handler called any more. The most
    // derived destructor calls it first, so that no worker calls an overridden operation while it is
    // destroyed.
    void ShutDown();

    // The callbacks installed into the tasks.
    virtual void DoCustomHook(TFFmpeg* Task, QImage* Bitmap, std::mutex* CanvasLock, bool& StopHook,
                              bool& Update, int64_t PTS, int FrameNumber);
    virtual void DoPreviewBitmap(TFFmpeg* Task, QImage* Bitmap, std::mutex* CanvasLock, int64_t PTS,
                                 int FrameNumber);
    virtual void DoProgress(TFFmpeg* Task, const TProgressInfo& Values);
    virtual void DoTerminate(TFFmpeg* Task);

private:
    // The thread that delivers one OnTerminate in threaded mode; deliveries keep the order they were made in.
    class TDoTerminateThread : public TEngineThread {
    public:
        TDoTerminateThread(TCustomFFmpegEngine* Owner, const TTerminateInfo& Info, TTerminateEvent Handler,
                           uint64_t Ticket)
            : FOwner(Owner), FInfo(Info), FHandler(std::move(Handler)), FTicket(Ticket) {}
        ~TDoTerminateThread() override { WaitFor(); }

    protected:
        void Execute() override;

    private:
        TCustomFFmpegEngine* FOwner;
        TTerminateInfo FInfo;
        TTerminateEvent FHandler;
        uint64_t FTicket;
    };

    void CheckNotWorking(const char* Operation) const;
    // Starts the next task of the run that has not ended yet; false when none is left.
    bool StartNext();
    // Makes the all-done report when every task of the run has ended. Called under the terminate lock.
    void CheckAllDone();
    // Delivers a terminate record (threaded: on a TDoTerminateThread). Called under the terminate lock.
    void DeliverTerminate(const TTerminateInfo& Info);
    // Runs Handler on the main thread when TriggerEventInMainThread is set, else on the calling thread.
    void Deliver(const std::function<void()>& Handler);
    // Stops every task and waits for each, then frees them.
    void FreeTasks();
    // Waits for every delivery thread and frees it.
    void WaitDeliveryThreads();
    void InstallCallbacks(TFFmpeg* Task, bool Progress);

    TAVProbe* FAVProbe; // owned through the QObject parent
    QString FLastErrorMessage;
    int FVerbosity = 1;
    bool FPreview = false;
    bool FPreviewBitmap = false;
    // Read when a task starts, which may be on a finishing task's thread while the host sets them.
    std::atomic<int> FProgressInterval{500};
    std::atomic<TThreadPriority> FThreadPriority{tpNormal};
    std::atomic<bool> FThreadedCoding{true};
    std::atomic<bool> FTriggerEventInMainThread{true};
    std::atomic<bool> FDestroying{false};

    THookInfo FHookInfo;
    TProgressInfo FProgressInfo;
    TTerminateInfo FTerminateInfo;
    TPreviewInfo FPreviewInfo;
    std::mutex FHookLock;
    std::mutex FPreviewLock;
    std::mutex FProgressLock;
    std::recursive_mutex FTerminateLock; // re-entered when an unthreaded run's handler stops the run

    TFFmpegList FTasks;
    mutable std::mutex FStateLock; // guards the run counters and flags below
    int FFinishedCount = 0;
    int FNextIndex = -1;
    int FRemaining = 0;
    bool FAllDone = false;         // the all-done report has been delivered (threaded: handed to its thread)
    bool FAllDoneReported = false; // the all-done report has been started
    bool FThreaded = false;
    bool FWorking = false;

    std::mutex FDeliveryLock; // guards the delivery threads and their order
    std::condition_variable FDeliveryTurn;
    std::vector<std::unique_ptr<TDoTerminateThread>> FDeliveryThreads;
    uint64_t FNextTicket = 0;
    uint64_t FTurn = 0;
};

// The published form of the engine component (the window's FFEngine).
class TFFmpegEngine : public TCustomFFmpegEngine {
    Q_OBJECT
public:
    explicit TFFmpegEngine(QObject* Owner = nullptr) : TCustomFFmpegEngine(Owner) {}
    ~TFFmpegEngine() override { ShutDown(); }
};

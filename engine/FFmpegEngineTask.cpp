// The engine task: run life cycle, worker and termination threads, pause gate, notifications, task list.
#include "engine/FFmpegEngine.h"
#include "engine/FFmpegPreviewer.h"

#include "engine/FFmpegTranscode.h"
#include "media/FFmpegLoader.h"
#include "media/MyUtils.h"

#include <cerrno>
#include <pthread.h>
#include <sched.h>
#include <stdexcept>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// How many main-thread deliveries of progress or preview events are running (main thread only).
std::atomic<int> MainThreadDeliveries{0};

// Applies a priority to the calling thread: the idle level becomes the idle scheduling class, the others
// move the thread's nice value around the process's (raising it may be refused; the thread then stays
// normal).
void ApplyThreadPriority(TThreadPriority Priority) {
    // The idle level uses SCHED_IDLE with a zero static priority, and the result is ignored.
    if (Priority == tpIdle) {
        sched_param Param{};
        pthread_setschedparam(pthread_self(), SCHED_IDLE, &Param);
        return;
    }
    // The table is indexed by the priority's value. For example, a process nice of 0 and an entry
    // of -5 ask for nice -5 for this thread alone, because the id passed is gettid, not the
    // process.
    static constexpr int NiceDelta[] = {0, 10, 5, 0, -5, -10, -15};
    if (Priority == tpNormal)
        return;
    // getpriority may legally return -1, so errno is cleared first and checked afterwards to tell
    // an error from a nice value of -1.
    errno = 0;
    const int Base = getpriority(PRIO_PROCESS, 0);
    if (errno == 0)
        setpriority(PRIO_PROCESS, id_t(gettid()), Base + NiceDelta[Priority]);
}

} // namespace

// Marks a main-thread delivery of an event while it runs, so that a Stop(true) called from inside the
// handler does not wait for the worker that is waiting for this very handler.
struct TMainThreadDeliveryScope {
    // The destructor undoes the count even when the handler throws, so Stop never sees a stale
    // delivery.
    TMainThreadDeliveryScope() { MainThreadDeliveries.fetch_add(1); }
    ~TMainThreadDeliveryScope() { MainThreadDeliveries.fetch_sub(1); }
};

// Runs the handler on the main thread inside a scope that Stop can see through
// MainThreadDeliveries.
void RunMainThreadDelivery(const std::function<void()>& Handler) {
    RunInMainThread([&Handler] {
        TMainThreadDeliveryScope Scope;
        Handler();
    });
}

// ---- TEngineThread ----

TEngineThread::~TEngineThread() {
    // The destructor joins the thread, so the thread never outlives the object whose Execute it
    // runs.
    WaitFor();
}

void TEngineThread::Start(TThreadPriority Priority) {
    // The lambda captures this and sets FEnded only after Execute returns; WaitFor polls FEnded on
    // the main thread.
    FThread = std::thread([this, Priority] {
        ApplyThreadPriority(Priority);
        Execute();
        FEnded.Set();
    });
}

void TEngineThread::WaitFor() {
    // There is nothing to join when no thread was started or it was already joined, and a thread
    // joining itself would fail.
    if (!FThread.joinable() || FThread.get_id() == std::this_thread::get_id())
        return;
    // On the main thread the wait runs in 20 ms steps and pumps pending messages, so an Execute
    // waiting for the main thread can still finish; join then returns promptly.
    if (OnMainThread())
        while (!FEnded.WaitFor(20))
            ProcessPendingMessages();
    FThread.join();
}

// ---- TManualResetEvent ----

void TManualResetEvent::Set() {
    {
        // The flag is set under the lock before notifying, so a waiter's predicate cannot miss it.
        std::lock_guard Lock(FLock);
        FSignalled = true;
    }
    FChanged.notify_all();
}

// Reset does not notify; waiters wake only on Set.
void TManualResetEvent::Reset() {
    std::lock_guard Lock(FLock);
    FSignalled = false;
}

bool TManualResetEvent::IsSet() const {
    std::lock_guard Lock(FLock);
    return FSignalled;
}

// A negative time waits without limit. Otherwise the result says whether the event was set when
// time ran out; for example, WaitFor(20) on an unset event returns false after 20 ms. The
// predicate absorbs spurious wakeups.
bool TManualResetEvent::WaitFor(int Milliseconds) {
    std::unique_lock Lock(FLock);
    if (Milliseconds < 0) {
        FChanged.wait(Lock, [this] { return FSignalled; });
        return true;
    }
    return FChanged.wait_for(Lock, std::chrono::milliseconds(Milliseconds), [this] { return FSignalled; });
}

// ---- TConvertThread ----

void TConvertThread::Execute() {
    // FWorkerDone is set only once Run has returned, which is after DoTerminate and the terminate
    // callback. A Stop(true) woken by it therefore sees a terminated task.
    FTask->Run();
    FTask->FWorkerDone.Set();
}

// ---- TFFmpeg ----

void TFFmpeg::TDoTerminateThread::Execute() {
    // Stop uses this thread on a task that never ran, so termination is still delivered from a
    // thread other than the caller. FTerminationDelivered is set after the callback.
    FTask->DoTerminate();
    FTask->FTerminationDelivered.Set();
}

TFFmpeg::TFFmpeg() = default;

// Stop(true) ends the run or the termination first, and both threads are joined before the files
// close, so no thread touches them while they close.
TFFmpeg::~TFFmpeg() {
    Stop(true);
    if (FThread)
        FThread->WaitFor();
    if (FTerminateThread)
        FTerminateThread->WaitFor();
    CloseTaskFiles();
    FProbes.clear();
}

// A function-local static, so every task shares one lock.
std::mutex& TFFmpeg::PreviewLock() {
    static std::mutex Lock;
    return Lock;
}

void TFFmpeg::PrepareTask() {
    // Without the libraries nothing is reset, and a terminated task stays terminated.
    if (!FFLoader().Loaded(EngineLibraries))
        return;
    Prepare();
    // Back to idle under FRunLock, so StartRun accepts the task again and Stop takes the idle
    // path.
    std::lock_guard Lock(FRunLock);
    FRunState = rsIdle;
    FFinished = false;
    FHasError = false;
    FExceptionMsg.clear();
    FStopRequest.store(false);
    SetTotalDuration(-1);
}

// Only an idle task starts. The result is null for a run without a thread, for a failed check and
// for a task that is not idle; otherwise it is the new worker.
TConvertThread* TFFmpeg::StartRun(bool Threaded, TThreadPriority Priority) {
    std::unique_lock Lock(FRunLock);
    if (FRunState != rsIdle)
        return nullptr;
    QString Failure;
    // Outputs are checked first, so when both lists are empty the message is the output one.
    if (OutputFiles().empty())
        Failure = QStringLiteral("At least one output file must be specified");
    else if (InputFiles().empty())
        Failure = QStringLiteral("At least one input file must be specified");
    if (!Failure.isEmpty()) {
        // The state becomes running before the lock is released, so a concurrent StartRun or Stop
        // sees the task as taken. The catch also receives an FFmpegException raised by
        // CloseTaskFiles, whose message then replaces the check's.
        FRunState = rsRunning;
        Lock.unlock();
        try {
            CloseTaskFiles();
            throw FFmpegException(Failure);
        } catch (const FFmpegException& E) {
            Log(llQuiet, E.Message());
            std::lock_guard Relock(FRunLock);
            FHasError = true;
            FExceptionMsg = E.Message();
        }
        DoTerminate();
        return nullptr;
    }
    FRunState = rsRunning;
    FStopRequest.store(false);
    FFinished = false;
    if (!Threaded) {
        // The lock is released before Run because Run and DoTerminate take FRunLock themselves,
        // and std::mutex is not recursive.
        Lock.unlock();
        Run();
        return nullptr;
    }
    // The event is reset before the worker exists, so a Stop(true) cannot take the previous run's
    // signal for this one.
    FWorkerDone.Reset();
    FThread = std::make_unique<TConvertThread>(this, Priority);
    // Stop and Pause use FCurrentWorker to tell a threaded run from an inline one; DoTerminate
    // clears it.
    FCurrentWorker = FThread.get();
    return FCurrentWorker;
}

void TFFmpeg::Run() {
    {
        std::lock_guard Lock(FRunLock);
        FFinished = false;
    }
    bool Ended = false;
    try {
        Transcode();
        // Ended is reached only when Transcode returns without throwing.
        Ended = true;
    } catch (const std::exception& E) {
        const QString Msg = QString::fromUtf8(E.what());
        Log(llQuiet, Msg);
        std::lock_guard Lock(FRunLock);
        FHasError = true;
        FExceptionMsg = Msg;
    } catch (...) {
        const QString Msg = QStringLiteral("Unknown error during the conversion");
        Log(llQuiet, Msg);
        std::lock_guard Lock(FRunLock);
        FHasError = true;
        FExceptionMsg = Msg;
    }
    {
        // A run that reached its end without a stop request has finished.
        std::lock_guard Lock(FRunLock);
        // For example, if Transcode returns normally after Stop asked it to end, Ended is true but
        // a stop was requested, so FFinished stays false.
        FFinished = Ended && !FStopRequest.load();
    }
    // A failure to close files is logged as an error but does not set FHasError.
    try {
        CloseTaskFiles();
    } catch (const std::exception& E) {
        Log(llError, QString::fromUtf8(E.what()));
    }
    // Both catch blocks fall through to this point, so a run that throws a std::exception or any
    // other exception is still terminated.
    DoTerminate();
}

void TFFmpeg::AttachInputProbe() {
    if (InputFiles().empty())
        return;
    // Attaches to the last input added, so probes are numbered in the order they were attached.
    auto Probe = std::make_unique<TAVProbe>();
    Probe->Attach(InputFiles().back().Context.get());
    FProbes.push_back(std::move(Probe));
}

TAVProbe* TFFmpeg::Probe(int Index) const {
    // An index out of range gives nullptr.
    return Index >= 0 && Index < int(FProbes.size()) ? FProbes[Index].get() : nullptr;
}

void TFFmpeg::CloseTaskFiles() {
    // Probes close their files before CloseAll, but they stay in FProbes until the destructor
    // clears them.
    for (auto& Probe : FProbes)
        Probe->CloseFile();
    if (FFLoader().Loaded(EngineLibraries))
        CloseAll();
}

void TFFmpeg::Transcode() {
    // A TranscodeProc replaces the built-in path entirely; the control callbacks and EndPreviews
    // are then skipped.
    if (TranscodeProc) {
        TranscodeProc(*this);
        return;
    }
    TTranscodeControl Control;
    Control.StopRequested = [this] { return StopRequested(); };
    Control.PauseGate = [this] { CheckPauseGate(); };
    Control.Progress = [this](const TProgressInfo& Values) { NotifyProgress(Values); };
    Control.ProgressInterval = ProgressInterval();
    Control.PreviewFlags = PreviewFlags();
    Control.ThreadedCoding = ThreadedCoding();
    Control.Preview = [this](const AVCodecContext* Encoder, const AVFrame* Frame, int64_t PTS,
                             int FrameNumber) { PreviewFrame(Encoder, Frame, PTS, FrameNumber); };
    // CustomHook stays empty when no host callback is set, so the engine can skip the hook.
    if (CustomHookCallback)
        Control.CustomHook = [this](QImage* Bitmap, std::mutex* CanvasLock, bool& StopHook, bool& Update,
                                    int64_t PTS, int FrameNumber) {
            NotifyCustomHook(Bitmap, CanvasLock, StopHook, Update, PTS, FrameNumber);
        };
    // The preview window and converter go with the run, however it ends.
    struct TEndPreviews {
        TFFmpeg* Task;
        // The destructor runs on normal return and on an exception out of TCustomFFmpeg::Transcode
        // alike.
        ~TEndPreviews() { Task->EndPreviews(); }
    } EndPreviewsGuard{this};
    TCustomFFmpeg::Transcode(Control);
}

void TFFmpeg::DoTerminate() {
    {
        // State and worker are updated under the lock, and the gate is cleared. The callback then
        // runs with no lock held, so it may query the task or call Stop without deadlocking.
        std::lock_guard Lock(FRunLock);
        FRunState = rsTerminated;
        FCurrentWorker = nullptr;
    }
    {
        std::lock_guard Gate(FGateLock);
        FPaused = false;
    }
    if (TerminateCallback)
        TerminateCallback(this);
}

// Off the main thread this blocks. On it, the wait runs in 20 ms steps pumping messages, so work
// that the awaited thread queued for the main thread can still run.
void TFFmpeg::WaitServingMainThread(TManualResetEvent& Event) {
    if (!OnMainThread()) {
        Event.WaitFor(-1);
        return;
    }
    while (!Event.WaitFor(20))
        ProcessPendingMessages();
}

void TFFmpeg::Stop(bool Wait) {
    std::unique_lock Lock(FRunLock);
    switch (FRunState) {
    case rsRunning: {
        // The stop flag is set before the gate opens and is notified. A paused worker in
        // CheckPauseGate then wakes and sees the request instead of pausing again.
        FStopRequest.store(true);
        const bool HasWorker = FCurrentWorker != nullptr;
        Lock.unlock();
        {
            std::lock_guard Gate(FGateLock);
            FPaused = false;
        }
        FGateChanged.notify_all();
        // An inline run has no worker to wait for; its stop request is read by the run on the
        // caller's own thread.
        if (!Wait || !HasWorker)
            return;
        // A handler running on the main thread keeps a worker waiting for it: waiting here would never end.
        if (OnMainThread() && MainThreadDeliveries.load() > 0) {
            Log(llVerbose,
                QStringLiteral("Stop does not wait for the task inside a progress or preview handler"));
            return;
        }
        WaitServingMainThread(FWorkerDone);
        return;
    }
    case rsIdle: {
        // A task that never ran is terminated on a separate thread. It stays in rsTerminating
        // until DoTerminate sets rsTerminated.
        FStopRequest.store(true);
        FRunState = rsTerminating;
        FTerminationDelivered.Reset();
        FTerminateThread = std::make_unique<TDoTerminateThread>(this);
        FTerminateThread->Start();
        Lock.unlock();
        if (Wait)
            WaitServingMainThread(FTerminationDelivered);
        return;
    }
    // A repeated Stop during termination only waits for the same event.
    case rsTerminating:
        Lock.unlock();
        if (Wait)
            WaitServingMainThread(FTerminationDelivered);
        return;
    case rsTerminated:
        return;
    }
}

void TFFmpeg::WaitTerminationDelivered() {
    WaitServingMainThread(FTerminationDelivered);
}

// Pause affects only a running threaded task. The lock order FRunLock then FGateLock holds because
// Stop releases FRunLock before taking FGateLock.
void TFFmpeg::Pause() {
    std::lock_guard Lock(FRunLock);
    if (FRunState != rsRunning || !FCurrentWorker)
        return;
    std::lock_guard Gate(FGateLock);
    FPaused = true;
}

// Resume works in any state; it only opens the gate and wakes a held worker.
void TFFmpeg::Resume() {
    {
        std::lock_guard Gate(FGateLock);
        FPaused = false;
    }
    FGateChanged.notify_all();
}

// The transcode loop calls this between steps. It blocks only while paused with no stop request;
// Resume, or Stop with its notify, releases it. FHeld marks the blocked stretch for Held.
void TFFmpeg::CheckPauseGate() {
    std::unique_lock Gate(FGateLock);
    if (!FPaused || FStopRequest.load())
        return;
    FHeld = true;
    FGateChanged.wait(Gate, [this] { return !FPaused || FStopRequest.load(); });
    FHeld = false;
}

bool TFFmpeg::Held() const {
    std::lock_guard Gate(FGateLock);
    return FHeld;
}

void TFFmpeg::SetPreviewFlags(uint8_t Flags) {
    std::lock_guard Lock(PreviewLock());
    // Clearing bit 0 closes the task's preview window: the preview step drops its window at the next frame
    // (or the run's end). The step never holds this lock while it waits for the main thread, so a host may
    // change the flags from a preview handler.
    FPreviewFlags.store(Flags);
}

void TFFmpeg::NotifyProgress(const TProgressInfo& Values) {
    // Each Notify calls the host callback on the calling thread, which is the worker in a threaded
    // run, and does nothing when none is set.
    if (ProgressCallback)
        ProgressCallback(this, Values);
}

void TFFmpeg::NotifyPreviewBitmap(QImage* Bitmap, std::mutex* CanvasLock, int64_t PTS, int FrameNumber) {
    if (PreviewBitmapCallback)
        PreviewBitmapCallback(this, Bitmap, CanvasLock, PTS, FrameNumber);
}

void TFFmpeg::NotifyCustomHook(QImage* Bitmap, std::mutex* CanvasLock, bool& StopHook, bool& Update,
                               int64_t PTS, int FrameNumber) {
    if (CustomHookCallback)
        CustomHookCallback(this, Bitmap, CanvasLock, StopHook, Update, PTS, FrameNumber);
}

bool TFFmpeg::Idle() const {
    // Each query takes FRunLock, so it reads one consistent state.
    std::lock_guard Lock(FRunLock);
    return FRunState == rsIdle;
}

bool TFFmpeg::Running() const {
    std::lock_guard Lock(FRunLock);
    return FRunState == rsRunning;
}

bool TFFmpeg::Terminated() const {
    std::lock_guard Lock(FRunLock);
    return FRunState == rsTerminated;
}

bool TFFmpeg::Finished() const {
    // True only after a run returned from Transcode without an exception and without a stop
    // request.
    std::lock_guard Lock(FRunLock);
    return FFinished;
}

bool TFFmpeg::HasError() const {
    std::lock_guard Lock(FRunLock);
    return FHasError;
}

QString TFFmpeg::ExceptionMessage() const {
    std::lock_guard Lock(FRunLock);
    return FExceptionMsg;
}

void TFFmpeg::StoreInputOptions(int Index, const TInputOptions& Options) {
    // Indexes outside [0, MAX_FILES) are ignored. A higher index grows the table with default
    // records; for example, storing index 3 into an empty table gives four records, of which 0 to
    // 2 are default.
    if (Index < 0 || Index >= MAX_FILES)
        return;
    if (int(FInputRecords.size()) <= Index)
        FInputRecords.resize(Index + 1);
    FInputRecords[Index] = Options;
}

void TFFmpeg::StoreOutputOptions(int Index, const TOutputOptions& Options) {
    if (Index < 0 || Index >= MAX_FILES)
        return;
    if (int(FOutputRecords.size()) <= Index)
        FOutputRecords.resize(Index + 1);
    FOutputRecords[Index] = Options;
}

const TInputOptions* TFFmpeg::InputOptions(int Index) const {
    // The pointer stays valid only until a later store grows the table.
    return Index >= 0 && Index < int(FInputRecords.size()) ? &FInputRecords[Index] : nullptr;
}

const TOutputOptions* TFFmpeg::OutputOptions(int Index) const {
    return Index >= 0 && Index < int(FOutputRecords.size()) ? &FOutputRecords[Index] : nullptr;
}

// ---- TFFmpegList ----

namespace {
[[noreturn]] void ListIndexError(int Index) {
    throw std::out_of_range(QStringLiteral("List index out of bounds (%1)").arg(Index).toStdString());
}
} // namespace

int TFFmpegList::Add(std::unique_ptr<TFFmpeg> Task) {
    std::lock_guard Lock(FLock);
    FItems.push_back(std::move(Task));
    // Returns the new task's index, which is the last one.
    return int(FItems.size()) - 1;
}

int TFFmpegList::Count() const {
    std::lock_guard Lock(FLock);
    return int(FItems.size());
}

// The task stays owned by the list; the pointer dies with Extract or Clear.
TFFmpeg* TFFmpegList::Items(int Index) const {
    std::lock_guard Lock(FLock);
    if (Index < 0 || Index >= int(FItems.size()))
        ListIndexError(Index);
    return FItems[Index].get();
}

int TFFmpegList::IndexOf(const TFFmpeg* Task) const {
    std::lock_guard Lock(FLock);
    for (size_t I = 0; I < FItems.size(); ++I)
        if (FItems[I].get() == Task)
            return int(I);
    return -1;
}

// Ownership passes to the caller, and later items move down by one index.
std::unique_ptr<TFFmpeg> TFFmpegList::Extract(int Index) {
    std::lock_guard Lock(FLock);
    if (Index < 0 || Index >= int(FItems.size()))
        ListIndexError(Index);
    std::unique_ptr<TFFmpeg> Task = std::move(FItems[Index]);
    FItems.erase(FItems.begin() + Index);
    return Task;
}

void TFFmpegList::Clear() {
    // The tasks are moved out under the lock and destroyed after it is released. Their
    // destructors, which stop and join threads, then run without FLock, so a handler using the
    // list meanwhile cannot deadlock.
    std::vector<std::unique_ptr<TFFmpeg>> Items;
    {
        std::lock_guard Lock(FLock);
        Items.swap(FItems);
    }
    Items.clear();
}

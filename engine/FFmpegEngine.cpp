// The engine component: host operations, the run over the task list, event delivery and terminate reports.
#include "engine/FFmpegEngine.h"

#include "media/FFmpegLoader.h"
#include "media/FFmpegLogger.h"
#include "media/MyUtils.h"

#include <exception>
#include <stdexcept>

namespace {

// How deep the calling thread is inside terminate reports (the component's DoTerminate).
thread_local int TerminateDepth = 0;
// Marks the calling thread as inside DoTerminate for the scope's lifetime; Stop reads the depth so
// it does not wait on tasks whose endings need the terminate lock this thread holds.
struct TTerminateScope {
    TTerminateScope() { ++TerminateDepth; }
    ~TTerminateScope() { --TerminateDepth; }
};

// Logs through the shared logger, and does nothing when there is none.
void EngineLog(QObject* Sender, TLogLevel Level, const QString& Msg) {
    if (TFFLogger* Logger = FFLogger())
        Logger->Log(Sender, Level, Msg);
}

} // namespace

// ---- the component's termination thread ----

void TCustomFFmpegEngine::TDoTerminateThread::Execute() {
    {
        // Reports leave in ticket order: a delivery thread waits until FTurn reaches its ticket,
        // so with tickets 3 and 4 started together, 4 waits until 3 has run its handler and
        // advanced FTurn.
        std::unique_lock Lock(FOwner->FDeliveryLock);
        FOwner->FDeliveryTurn.wait(Lock, [this] { return FOwner->FTurn == FTicket; });
    }
    // Once the component is being destroyed the handler is skipped, but the turn below still
    // advances so later threads are not left waiting.
    if (!FOwner->FDestroying.load() && FHandler) {
        try {
            FHandler(FOwner, FInfo);
        } catch (const std::exception& E) {
            EngineLog(FOwner, llError,
                      QStringLiteral("Error occurs OnTerminate: ") + QString::fromUtf8(E.what()));
        }
    }
    {
        // The turn advances under the lock and every waiter is woken, since each waits for a
        // different ticket and waking only one could wake the wrong thread.
        std::lock_guard Lock(FOwner->FDeliveryLock);
        ++FOwner->FTurn;
    }
    FOwner->FDeliveryTurn.notify_all();
}

// ---- construction ----

TCustomFFmpegEngine::TCustomFFmpegEngine(QObject* Owner)
    : TFFBaseComponent(Owner), FAVProbe(new TAVProbe(this)) {}

TCustomFFmpegEngine::~TCustomFFmpegEngine() {
    ShutDown();
}

// The flag goes first so no handler runs during teardown; FreeTasks then stops each task with
// waiting requested, and only after that are the delivery threads waited for, which still advance
// their turns without calling the host.
void TCustomFFmpegEngine::ShutDown() {
    // No handler runs any more: the host that set them may be half gone already.
    FDestroying.store(true);
    FreeTasks();
    WaitDeliveryThreads();
}

// ---- libraries ----

bool TCustomFFmpegEngine::LoadLibraries(const QString& Folder) {
    // The folder is set before loading; on failure the loader's message is kept for the host.
    FFLoader().SetLibraryPath(Folder);
    const bool Loaded = FFLoader().Load(EngineLibraries);
    if (!Loaded)
        FLastErrorMessage = FFLoader().LastError();
    return Loaded;
}

bool TCustomFFmpegEngine::LibrariesLoaded() const {
    return FFLoader().Loaded(EngineLibraries);
}

// ---- state ----

void TCustomFFmpegEngine::CheckNotWorking(const char* Operation) const {
    // Reads FWorking under the state lock and throws, for example, "Cannot AddTask while working."
    // while a run is in progress.
    std::lock_guard Lock(FStateLock);
    if (FWorking)
        throw std::runtime_error(
            QStringLiteral("Cannot %1 while working.").arg(QLatin1String(Operation)).toStdString());
}

bool TCustomFFmpegEngine::Working() const {
    std::lock_guard Lock(FStateLock);
    return FWorking;
}

bool TCustomFFmpegEngine::AllDone() const {
    std::lock_guard Lock(FStateLock);
    return FAllDone;
}

// Bit 0 of each task's preview flags follows Value and bit 1 is kept: flags 2 with Value true give
// (2 & ~1) | 1 = 3.
void TCustomFFmpegEngine::SetPreview(bool Value) {
    FPreview = Value;
    for (int I = 0; I < FTasks.Count(); ++I) {
        TFFmpeg* Task = FTasks.Items(I);
        Task->SetPreviewFlags(uint8_t((Task->PreviewFlags() & ~1u) | (Value ? 1u : 0u)));
    }
}

// The same for bit 1: flags 1 with Value true give (1 & ~2) | 2 = 3, and with false stay 1.
void TCustomFFmpegEngine::SetPreviewBitmap(bool Value) {
    FPreviewBitmap = Value;
    for (int I = 0; I < FTasks.Count(); ++I) {
        TFFmpeg* Task = FTasks.Items(I);
        Task->SetPreviewFlags(uint8_t((Task->PreviewFlags() & ~2u) | (Value ? 2u : 0u)));
    }
}

// Values up to 100 become 100, so 50 gives 100 and 250 stays 250; StartNext hands the value to
// each task multiplied by 1000.
void TCustomFFmpegEngine::SetProgressInterval(int Value) {
    FProgressInterval = Value <= 100 ? 100 : Value;
}

// ---- tasks ----

void TCustomFFmpegEngine::InstallCallbacks(TFFmpeg* Task, bool Progress) {
    // Called twice per task: before the input is opened only the preview callbacks are set, and
    // the progress and terminate callbacks only after opening succeeded, so a task that failed to
    // open never reports to the host.
    if (!Progress) {
        Task->PreviewBitmapCallback = [this](TFFmpeg* T, QImage* Bitmap, std::mutex* CanvasLock, int64_t PTS,
                                             int FrameNumber) {
            DoPreviewBitmap(T, Bitmap, CanvasLock, PTS, FrameNumber);
        };
        Task->PreviewBitmapWanted = [this] { return bool(OnPreviewBitmap) && !FDestroying.load(); };
        return;
    }
    Task->ProgressCallback = [this](TFFmpeg* T, const TProgressInfo& Values) { DoProgress(T, Values); };
    Task->TerminateCallback = [this](TFFmpeg* T) { DoTerminate(T); };
}

// Returns the new task's index, or -1 with FLastErrorMessage set; an exception from any step also
// gives -1, and the half-made task is destroyed with its unique_ptr.
int TCustomFFmpegEngine::AddTask(const QString& FileName, const TInputOptions* Options) {
    CheckNotWorking("AddTask");
    if (!LibrariesLoaded()) {
        FLastErrorMessage = QStringLiteral("The media libraries are not loaded");
        EngineLog(this, llError, FLastErrorMessage);
        return -1;
    }
    try {
        auto Task = std::make_unique<TFFmpeg>();
        Task->PrepareTask();
        Task->MutableOptions().Verbose = FVerbosity;
        Task->SetPreviewFlags(uint8_t((FPreview ? 1u : 0u) | (FPreviewBitmap ? 2u : 0u)));
        InstallCallbacks(Task.get(), false);
        if (Options) {
            // The options are copied so the caller's record is untouched; an empty file name takes
            // FileName, and the record is stored under the index the input will get, the input
            // count before opening.
            TInputOptions Copy = *Options;
            if (Copy.FileName.isEmpty())
                Copy.FileName = FileName;
            Task->StoreInputOptions(int(Task->InputFiles().size()), Copy);
            Task->ApplyInputOptions(Copy);
        }
        if (!Task->OpenInput(FileName)) {
            FLastErrorMessage = Task->ErrorMessage();
            return -1;
        }
        Task->AttachInputProbe();
        InstallCallbacks(Task.get(), true);
        return FTasks.Add(std::move(Task));
    } catch (const std::exception& E) {
        FLastErrorMessage = QString::fromUtf8(E.what());
        return -1;
    }
}

bool TCustomFFmpegEngine::SetOutputFile(int TaskIndex, const QString& FileName,
                                        const TOutputOptions* Options) {
    CheckNotWorking("SetOutputFile");
    TFFmpeg* Task = FTasks.Items(TaskIndex);
    // The new output's index is the current count, so the check rejects a call once MAX_FILES
    // outputs exist.
    const int Index = int(Task->OutputFiles().size());
    if (Index >= MAX_FILES) {
        FLastErrorMessage = QStringLiteral("max output files %1 reached").arg(MAX_FILES);
        return false;
    }
    try {
        bool Join = false;
        if (Options) {
            TOutputOptions Copy = *Options;
            if (Copy.FileName.isEmpty())
                Copy.FileName = FileName;
            Task->StoreOutputOptions(Index, Copy);
            Task->ApplyOutputOptions(Copy);
            if (Copy.CustomHook)
                Task->CustomHookCallback = [this](TFFmpeg* T, QImage* Bitmap, std::mutex* CanvasLock,
                                                  bool& StopHook, bool& Update, int64_t PTS,
                                                  int FrameNumber) {
                    DoCustomHook(T, Bitmap, CanvasLock, StopHook, Update, PTS, FrameNumber);
                };
            Join = Copy.Join;
        } else if (Task->OutputOptions(Index)) {
            // Without Options, a record already stored at this index is reset to defaults.
            Task->StoreOutputOptions(Index, TOutputOptions());
        }
        if (Task->OpenOutput(FileName, Join) < 0) {
            FLastErrorMessage = Task->ErrorMessage();
            // On a failed open the record stored for this index is reset, so a later attempt
            // starts from defaults.
            if (Task->OutputOptions(Index))
                Task->StoreOutputOptions(Index, TOutputOptions());
            return false;
        }
        // Extended options are applied only after the file is open, in the mode for new streams.
        if (Options)
            Task->ApplyOptionString(Options->ExtOptions, TCustomFFmpeg::opNewStreams);
        return true;
    } catch (const std::exception& E) {
        FLastErrorMessage = QString::fromUtf8(E.what());
        return false;
    }
}

// Counters are reset under the state lock before any task starts; a MaxConcurrent of 0 or less
// means a sequential run, where tasks are started one after another here until StartNext finds
// none left.
void TCustomFFmpegEngine::StartTask(int MaxConcurrent) {
    CheckNotWorking("StartTask");
    // Terminations of tasks stopped before this call must be counted before the run's counters start.
    for (int I = 0; I < FTasks.Count(); ++I)
        FTasks.Items(I)->WaitTerminationDelivered();
    {
        std::lock_guard Lock(FStateLock);
        FFinishedCount = 0;
        FNextIndex = 0;
        FRemaining = FTasks.Count();
        FAllDone = false;
        FAllDoneReported = false;
        FThreaded = MaxConcurrent > 0;
        FWorking = true;
    }
    const bool Threaded = MaxConcurrent > 0;
    // Threaded, at most MaxConcurrent tasks start here: with 2 and five tasks, two start and each
    // DoTerminate starts the next.
    while (StartNext()) {
        if (Threaded && --MaxConcurrent == 0)
            break;
    }
    // Covers runs where no task reports, such as an empty list or only already terminated tasks;
    // the terminate lock keeps this check from interleaving with a DoTerminate.
    std::lock_guard Lock(FTerminateLock);
    CheckAllDone();
}

// Claims the next index under the state lock and returns true once a task was started, false when
// none remain; skipped tasks still use up their index.
bool TCustomFFmpegEngine::StartNext() {
    for (;;) {
        int Index;
        bool Threaded;
        {
            std::lock_guard Lock(FStateLock);
            if (FRemaining <= 0)
                return false;
            --FRemaining;
            Index = FNextIndex++;
            Threaded = FThreaded;
        }
        TFFmpeg* Task = FTasks.Items(Index);
        if (Task->Terminated()) {
            // Ended (and reported) before this run: it counts as finished without a new report.
            std::lock_guard Lock(FStateLock);
            ++FFinishedCount;
            continue;
        }
        // A task that is not idle is left uncounted here because its own termination, through
        // DoTerminate, increments FFinishedCount.
        if (!Task->Idle())
            continue; // its termination is on its way and counts it
        Task->SetProgressInterval(int64_t(FProgressInterval.load()) * 1000);
        Task->SetThreadedCoding(FThreadedCoding.load());
        const TThreadPriority Priority = FThreadPriority.load();
        if (Threaded) {
            if (TConvertThread* Thread = Task->StartRun(true, Priority))
                Thread->Resume();
        } else {
            Task->StartRun(false, Priority);
        }
        return true;
    }
}

void TCustomFFmpegEngine::CheckAllDone() {
    bool Threaded;
    {
        std::lock_guard Lock(FStateLock);
        // The all-done report goes once per run, only when nothing remains to start and every task
        // is counted finished; its TaskIndex of -1 marks it as the run's report.
        if (FAllDoneReported || FRemaining > 0 || FFinishedCount < FTasks.Count())
            return;
        FAllDoneReported = true;
        Threaded = FThreaded;
        // Threaded, the report's thread may hand the end of the run to the host before this thread goes on:
        // the run counts as done before the report leaves, so a ClearTasks it leads to is accepted.
        if (Threaded)
            FAllDone = true;
    }
    if (OnTerminate && !FDestroying.load()) {
        FTerminateInfo.TaskIndex = -1;
        FTerminateInfo.Finished = true;
        FTerminateInfo.Exception = false;
        FTerminateInfo.ExceptionMsg.clear();
        FTerminateInfo.CutStart = -1;
        FTerminateInfo.CutEnd = -1;
        FTerminateInfo.LastPicture = -1;
        FTerminateInfo.HeadPictures = -1;
        FTerminateInfo.TailPictures = -1;
        FTerminateInfo.AudioOffset = 0;
        FTerminateInfo.Warnings.clear();
        DeliverTerminate(FTerminateInfo);
    }
    // A sequential run is marked done only after the handler returned.
    if (Threaded)
        return;
    std::lock_guard Lock(FStateLock);
    FAllDone = true;
}

void TCustomFFmpegEngine::DeliverTerminate(const TTerminateInfo& Info) {
    bool Threaded;
    {
        std::lock_guard Lock(FStateLock);
        Threaded = FThreaded;
    }
    // A sequential run calls the handler on this thread, logging any std::exception it throws
    // instead of passing it on.
    if (!Threaded) {
        try {
            OnTerminate(this, Info);
        } catch (const std::exception& E) {
            EngineLog(this, llError,
                      QStringLiteral("Error occurs OnTerminate: ") + QString::fromUtf8(E.what()));
        }
        return;
    }
    // Threaded, each report gets its own thread with the next ticket, so handlers run off the task
    // threads but still in the order reports were issued.
    std::lock_guard Lock(FDeliveryLock);
    // Threads that have delivered are freed here; the rest are freed with the component.
    std::erase_if(FDeliveryThreads,
                  [](const std::unique_ptr<TDoTerminateThread>& T) { return T->Finished(); });
    auto Thread = std::make_unique<TDoTerminateThread>(this, Info, OnTerminate, FNextTicket++);
    Thread->Start();
    FDeliveryThreads.push_back(std::move(Thread));
}

void TCustomFFmpegEngine::DoTerminate(TFFmpeg* Task) {
    // The terminate lock is held through the report and the counting, so the reports and counting
    // of different tasks do not interleave; FTerminateInfo is shared and filled only under it.
    std::lock_guard Terminate(FTerminateLock);
    TTerminateScope Scope;
    if (OnTerminate && !FDestroying.load()) {
        FTerminateInfo.TaskIndex = FTasks.IndexOf(Task);
        FTerminateInfo.Finished = Task->Finished();
        FTerminateInfo.Exception = Task->HasError();
        FTerminateInfo.ExceptionMsg = Task->ExceptionMessage();
        FTerminateInfo.CutStart = Task->CopyCutStart();
        FTerminateInfo.CutEnd = Task->CopyCutEnd();
        FTerminateInfo.LastPicture = Task->ExactLastPicture();
        FTerminateInfo.HeadPictures = Task->ExactHeadPictures();
        FTerminateInfo.TailPictures = Task->ExactTailPictures();
        FTerminateInfo.AudioOffset = Task->ExactAudioOffset();
        FTerminateInfo.Warnings = Task->Warnings();
        DeliverTerminate(FTerminateInfo);
    }
    bool StartAnother;
    {
        // The task counts as finished after its report was handed on; only threaded runs start a
        // replacement from here.
        std::lock_guard Lock(FStateLock);
        ++FFinishedCount;
        StartAnother = FRemaining > 0 && FThreaded;
    }
    if (StartAnother)
        StartNext();
    CheckAllDone();
}

void TCustomFFmpegEngine::Stop(bool Wait) {
    {
        std::lock_guard Lock(FStateLock);
        // Zeroing FRemaining keeps StartNext and DoTerminate from starting further tasks.
        FRemaining = 0;
    }
    // Inside a terminate report the terminate lock is held: every ending task needs it, so none can be waited
    // for.
    if (TerminateDepth > 0)
        Wait = false;
    for (int I = 0; I < FTasks.Count(); ++I)
        FTasks.Items(I)->Stop(Wait);
}

void TCustomFFmpegEngine::Pause() {
    for (int I = 0; I < FTasks.Count(); ++I)
        FTasks.Items(I)->Pause();
}

void TCustomFFmpegEngine::Resume() {
    for (int I = 0; I < FTasks.Count(); ++I)
        FTasks.Items(I)->Resume();
}

void TCustomFFmpegEngine::FreeTasks() {
    {
        std::lock_guard Lock(FStateLock);
        FRemaining = 0;
    }
    // Each task is stopped and waited for while it is still in the list, so its report names its index.
    for (int I = 0; I < FTasks.Count(); ++I)
        FTasks.Items(I)->Stop(true);
    FTasks.Clear();
}

void TCustomFFmpegEngine::ClearTasks() {
    {
        std::lock_guard Lock(FStateLock);
        // Allowed when no run is in progress, or once the run is marked all done.
        if (FWorking && !FAllDone)
            throw std::runtime_error("Cannot ClearTasks while working.");
    }
    FreeTasks();
    FLastErrorMessage.clear();
    std::lock_guard Lock(FStateLock);
    FFinishedCount = 0;
    // FNextIndex -1 and FWorking false return the component to its state before any StartTask.
    FNextIndex = -1;
    FRemaining = 0;
    FAllDone = false;
    FAllDoneReported = false;
    FThreaded = false;
    FWorking = false;
}

void TCustomFFmpegEngine::RemoveTask(int TaskIndex) {
    CheckNotWorking("RemoveTask");
    // The task is stopped and waited for before it is taken out of the list.
    FTasks.Items(TaskIndex)->Stop(true);
    FTasks.Extract(TaskIndex);
}

void TCustomFFmpegEngine::WaitDeliveryThreads() {
    std::vector<std::unique_ptr<TDoTerminateThread>> Threads;
    {
        std::lock_guard Lock(FDeliveryLock);
        // The list is taken under the lock but waited on outside it: each delivery thread takes
        // FDeliveryLock to advance the turn, so waiting while holding it would never end.
        Threads.swap(FDeliveryThreads);
    }
    for (auto& Thread : Threads)
        Thread->WaitFor();
}

// ---- event delivery ----

void TCustomFFmpegEngine::Deliver(const std::function<void()>& Handler) {
    // Without main-thread delivery the handler runs on the notifying thread, and its exceptions
    // pass straight to the caller.
    if (!FTriggerEventInMainThread.load()) {
        Handler();
        return;
    }
    // An exception must not cross the main thread's event loop: it is carried back to the notifying thread.
    std::exception_ptr Error;
    RunMainThreadDelivery([&Handler, &Error] {
        try {
            Handler();
        } catch (...) {
            Error = std::current_exception();
        }
    });
    if (Error)
        std::rethrow_exception(Error);
}

void TCustomFFmpegEngine::DoProgress(TFFmpeg* Task, const TProgressInfo& Values) {
    if (!OnProgress || FDestroying.load())
        return;
    // The progress lock stays held until the handler returned, so another task cannot overwrite
    // the shared FProgressInfo while the host reads it.
    std::lock_guard Lock(FProgressLock);
    FProgressInfo = Values;
    FProgressInfo.TaskIndex = FTasks.IndexOf(Task);
    Deliver([this] {
        if (!FDestroying.load())
            OnProgress(this, &FProgressInfo);
    });
}

void TCustomFFmpegEngine::DoPreviewBitmap(TFFmpeg* Task, QImage* Bitmap, std::mutex* CanvasLock, int64_t PTS,
                                          int FrameNumber) {
    if (!OnPreviewBitmap || FDestroying.load())
        return;
    std::lock_guard Lock(FPreviewLock);
    FPreviewInfo.TaskIndex = FTasks.IndexOf(Task);
    FPreviewInfo.Bitmap = Bitmap;
    FPreviewInfo.FrameNumber = FrameNumber;
    FPreviewInfo.PTS = PTS;
    // The canvas lock, when one is given, is held while the host reads the bitmap.
    Deliver([this, CanvasLock] {
        if (FDestroying.load())
            return;
        std::unique_lock<std::mutex> Canvas;
        if (CanvasLock)
            Canvas = std::unique_lock(*CanvasLock);
        OnPreviewBitmap(this, FPreviewInfo);
    });
}

void TCustomFFmpegEngine::DoCustomHook(TFFmpeg* Task, QImage* Bitmap, std::mutex* CanvasLock, bool& StopHook,
                                       bool& Update, int64_t PTS, int FrameNumber) {
    if (!OnCustomHook || FDestroying.load())
        return;
    // The hook runs on the calling thread, not through Deliver; the host's changes to Update and
    // StopHook are copied back to the caller's flags afterwards.
    std::lock_guard Lock(FHookLock);
    FHookInfo.TaskIndex = FTasks.IndexOf(Task);
    FHookInfo.Bitmap = Bitmap;
    FHookInfo.FrameNumber = FrameNumber;
    FHookInfo.PTS = PTS;
    FHookInfo.Update = Update;
    FHookInfo.StopHook = StopHook;
    {
        std::unique_lock<std::mutex> Canvas;
        if (CanvasLock)
            Canvas = std::unique_lock(*CanvasLock);
        OnCustomHook(this, &FHookInfo);
    }
    Update = FHookInfo.Update;
    StopHook = FHookInfo.StopHook;
}

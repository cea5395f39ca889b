// The engine component: task list, threaded and unthreaded runs, terminate reports, stop, pause and refusals.
#include "EngineTestSupport.h"

#include "engine/FFmpegEngine.h"
#include "media/MyUtils.h"
#include "tests/fixtures/MediaFixtures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSize>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace {

// One terminate report as the fixture recorded it; TaskIndex -1 marks the all-done report that
// closes a run, and OnMainThread is taken inside the handler so tests can check which thread
// delivered it.
struct TReport {
    int TaskIndex;
    bool Finished;
    bool Exception;
    QString Msg;
    bool OnMainThread;
};

// Dereferences QCoreApplication::instance(), so an application object must exist before any
// handler calls this.
bool IsMainThread() {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Serves main-thread hand-overs until Done holds or 10 s have passed.
template <class TPredicate> bool WaitUntil(TPredicate Done) {
    QElapsedTimer Timer;
    Timer.start();
    // Polls every 2 ms; returning false instead of asserting lets each caller wrap it in
    // ASSERT_TRUE with its own context.
    while (!Done()) {
        if (Timer.elapsed() > 10000)
            return false;
        // Without this pump, a worker that hands a report or progress over to the main thread
        // would wait forever while this loop sleeps.
        ProcessPendingMessages();
        QThread::msleep(2);
    }
    return true;
}

// A run that ends at once.
void QuickRun(TFFmpeg&) {}

// A run that reports progress and passes the pause gate until it is asked to stop (or 5 s have passed).
struct TLoopRun {
    // Atomic because tasks share one TLoopRun through std::ref and bump it from worker threads; it
    // counts passes across all of them, not per task.
    std::atomic<int> Iterations{0};
    void operator()(TFFmpeg& Task) {
        // 2500 passes of 2 ms give the 5 s cap; the stop check is made before each pass, so a stop
        // ends the loop after at most one more pass.
        for (int I = 0; I < 2500 && !Task.StopRequested(); ++I) {
            // The gate comes before the count, so a held worker leaves Iterations unchanged, which
            // the pause test relies on.
            Task.CheckPauseGate();
            ++Iterations;
            TProgressInfo Values;
            Values.CurrentDuration = I;
            Task.NotifyProgress(Values);
            QThread::msleep(2);
        }
    }
};

class FFmpegEngineTest : public EngineTest {
public:
    // Each test gets a fresh engine; the handler locks ReportLock because threaded runs deliver
    // reports from worker threads.
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_TRUE(Dir.isValid());
        Engine = std::make_unique<TFFmpegEngine>();
        Engine->OnTerminate = [this](QObject* Sender, const TTerminateInfo& Info) {
            EXPECT_EQ(Sender, Engine.get());
            std::lock_guard Lock(ReportLock);
            Reports.push_back(
                {Info.TaskIndex, Info.Finished, Info.Exception, Info.ExceptionMsg, IsMainThread()});
        };
    }
    // Resetting here destroys the engine while Reports and ReportLock still exist; the implicit
    // member order would destroy those first, leaving a still-running engine's handler writing
    // into dead members.
    void TearDown() override { Engine.reset(); }

    // For example N = 2 gives out2.avi inside the temporary directory.
    QString OutputName(int N) const { return Dir.filePath(QStringLiteral("out%1.avi").arg(N)); }

    // A task on the frame-numbered clip with one output; Run replaces its transcode.
    int AddTaskWithOutput(std::function<void(TFFmpeg&)> Run) {
        // No input record is passed, so the task's InputOptions(0) stays null; a negative index
        // means the input failed to open and no output is set.
        const int Index = Engine->AddTask(TMediaFixtures::FrameNumbered(), nullptr);
        EXPECT_GE(Index, 0) << Engine->LastErrorMessage().toStdString();
        if (Index < 0)
            return Index;
        EXPECT_TRUE(Engine->SetOutputFile(Index, OutputName(Index), nullptr))
            << Engine->LastErrorMessage().toStdString();
        // The test body replaces the task's transcode, so each test decides exactly what a task
        // does and whether it throws.
        Engine->Task(Index)->TranscodeProc = std::move(Run);
        return Index;
    }

    // Returns a copy taken under the lock, so assertions never read the vector while a worker
    // pushes into it.
    std::vector<TReport> Snapshot() {
        std::lock_guard Lock(ReportLock);
        return Reports;
    }
    // Polls up to 10000 times at 1 ms and returns silently on timeout; it pumps no main-thread
    // messages, which fits its use from inside a task's run on a worker thread.
    void WaitForReport(int TaskIndex) {
        for (int Waited = 0; Waited < 10000; Waited += 1) {
            {
                std::lock_guard Lock(ReportLock);
                for (const TReport& R : Reports)
                    if (R.TaskIndex == TaskIndex)
                        return;
            }
            QThread::msleep(1);
        }
    }
    bool AllDoneSeen() {
        std::lock_guard Lock(ReportLock);
        // The all-done report is the last one of a run, so only the back entry is checked.
        return !Reports.empty() && Reports.back().TaskIndex == -1;
    }
    std::vector<int> Order() {
        std::vector<int> Result;
        for (const TReport& R : Snapshot())
            Result.push_back(R.TaskIndex);
        return Result;
    }

    // Outputs go here and vanish with the fixture; ASSERT_TRUE(Dir.isValid()) in SetUp guards its
    // creation.
    QTemporaryDir Dir;
    std::unique_ptr<TFFmpegEngine> Engine;
    std::mutex ReportLock;
    std::vector<TReport> Reports;
};

// Default is 500; any value of 100 or less, negatives included, reads back as 100: 50 and -5 give
// 100, while 101 stays 101.
TEST(FFmpegEngineProperties, ProgressIntervalOf100OrLessIsStoredAs100) {
    TFFmpegEngine Engine;
    EXPECT_EQ(Engine.ProgressInterval(), 500);
    for (auto [Set, Stored] : {std::pair{50, 100}, {100, 100}, {101, 101}, {-5, 100}}) {
        Engine.SetProgressInterval(Set);
        EXPECT_EQ(Engine.ProgressInterval(), Stored) << Set;
    }
}

// Expects StartTask(0) to run every task on the calling thread and return only when all have
// reported, so results are checked straight after it.
TEST_F(FFmpegEngineTest, UnthreadedRunReportsEveryTaskInOrderOnTheCallingThread) {
    std::vector<int> Started;
    for (int I = 0; I < 3; ++I)
        AddTaskWithOutput([&Started, I](TFFmpeg&) {
            // Unsynchronised push is fine here only because the unthreaded run calls this on the
            // test's own thread.
            Started.push_back(I);
            if (I == 1)
                throw FFmpegException("broken stream");
        });
    EXPECT_EQ(Engine->Task(0)->InputOptions(0), nullptr); // added without a record

    Engine->StartTask(0);

    EXPECT_EQ(Started, (std::vector<int>{0, 1, 2}));
    const auto R = Snapshot();
    // Three task reports in index order, then -1; task 1's exception does not stop tasks 2 onward.
    ASSERT_EQ(Order(), (std::vector<int>{0, 1, 2, -1}));
    for (const TReport& Report : R)
        EXPECT_TRUE(Report.OnMainThread);
    EXPECT_TRUE(R[0].Finished && !R[0].Exception);
    EXPECT_TRUE(!R[1].Finished && R[1].Exception);
    EXPECT_EQ(R[1].Msg, "broken stream");
    // The all-done report counts as finished with no message even though a task in the run failed.
    EXPECT_TRUE(R[3].Finished && !R[3].Exception && R[3].Msg.isEmpty());
    // Outputs that never received a byte are deleted when the run closes them.
    for (int I = 0; I < 3; ++I)
        EXPECT_FALSE(QFileInfo::exists(OutputName(I))) << I;

    // Working until ClearTasks: every other operation is refused with its own name.
    EXPECT_TRUE(Engine->Working());
    // Each name must match the refused operation, because the expected message is built from it as
    // "Cannot <Name> while working.".
    const std::pair<const char*, std::function<void()>> Refused[] = {
        {"AddTask", [&] { Engine->AddTask(TMediaFixtures::FrameNumbered(), nullptr); }},
        {"SetOutputFile", [&] { Engine->SetOutputFile(0, OutputName(9), nullptr); }},
        {"RemoveTask", [&] { Engine->RemoveTask(0); }},
        {"StartTask", [&] { Engine->StartTask(0); }},
    };
    for (const auto& [Name, Call] : Refused) {
        try {
            Call();
            ADD_FAILURE() << Name << " was accepted";
        } catch (const std::runtime_error& E) {
            EXPECT_EQ(QString::fromUtf8(E.what()), QStringLiteral("Cannot %1 while working.").arg(Name));
        }
    }
    // ClearTasks is the one call accepted after an unthreaded run; it ends Working and empties the
    // list, so the next AddTask gets index 0 again.
    Engine->ClearTasks();
    EXPECT_FALSE(Engine->Working());
    EXPECT_EQ(Engine->TaskCount(), 0);
    EXPECT_EQ(Engine->AddTask(TMediaFixtures::FrameNumbered(), nullptr), 0);
}

// StartTask(2) allows two tasks at once; Running counts live runs, MaxRunning keeps the highest
// count seen.
TEST_F(FFmpegEngineTest, ThreadedRunKeepsAtMostMaxConcurrentTasksRunning) {
    std::atomic<int> Running{0}, MaxRunning{0};
    std::atomic<bool> Release{false};
    std::vector<int> Started;
    std::mutex StartedLock;
    for (int I = 0; I < 3; ++I)
        AddTaskWithOutput([&, I](TFFmpeg&) {
            {
                std::lock_guard Lock(StartedLock);
                Started.push_back(I);
            }
            const int Now = ++Running;
            // On failure compare_exchange_weak reloads Seen, so the loop stops once the store
            // succeeds or another thread has stored a higher value; with Seen 1 and Now 2 it
            // stores 2.
            for (int Seen = MaxRunning.load(); Now > Seen && !MaxRunning.compare_exchange_weak(Seen, Now);) {
            }
            // Both first tasks spin here until released, so task 2 cannot start until the main
            // thread lets one of them go.
            while (!Release.load())
                QThread::msleep(1);
            // Task 0 ends last: after task 1 ended, task 2 started in its place and was reported.
            if (I == 0)
                WaitForReport(2);
            --Running;
        });
    Engine->SetThreadPriority(tpLower);
    Engine->StartTask(2);
    // Two live runs mean tasks 0 and 1 both reached the spin.
    ASSERT_TRUE(WaitUntil([&] { return Running.load() == 2; }));
    {
        std::lock_guard Lock(StartedLock);
        std::sort(Started.begin(), Started.end()); // both run at once, in either order
        EXPECT_EQ(Started, (std::vector<int>{0, 1}));
    }
    try {
        Engine->ClearTasks();
        ADD_FAILURE() << "ClearTasks was accepted during the run";
    } catch (const std::runtime_error& E) {
        EXPECT_STREQ(E.what(), "Cannot ClearTasks while working.");
    }
    // After release task 1 ends, task 2 takes its slot and ends, then task 0, which waited for
    // task 2's report, ends last.
    Release.store(true);
    ASSERT_TRUE(WaitUntil([&] { return AllDoneSeen(); }));
    // A peak of exactly 2 shows the third task never ran beside the first two.
    EXPECT_EQ(MaxRunning.load(), 2);
    EXPECT_EQ(Order(), (std::vector<int>{1, 2, 0, -1}));
    for (const TReport& R : Snapshot()) {
        EXPECT_FALSE(R.OnMainThread);
        EXPECT_TRUE(R.Finished && !R.Exception);
    }
    // Waits for AllDone as well as the report before clearing, so a refusal cannot come from the
    // report arriving first.
    ASSERT_TRUE(WaitUntil([&] { return Engine->AllDone(); }));
    Engine->ClearTasks();
    EXPECT_EQ(Engine->TaskCount(), 0);
}

TEST_F(FFmpegEngineTest, TaskWithoutOutputReportsTheErrorThenAllDone) {
    // Round 0 runs unthreaded and round 1 threaded; each round clears the tasks, so AddTask
    // returns index 0 again.
    for (int MaxConcurrent : {0, 1}) {
        Reports.clear();
        ASSERT_EQ(Engine->AddTask(TMediaFixtures::FrameNumbered(), nullptr), 0);
        Engine->StartTask(MaxConcurrent);
        ASSERT_TRUE(WaitUntil([&] { return AllDoneSeen(); })) << MaxConcurrent;
        const auto R = Snapshot();
        ASSERT_EQ(R.size(), 2u) << MaxConcurrent;
        EXPECT_EQ(R[0].TaskIndex, 0);
        EXPECT_FALSE(R[0].Finished);
        EXPECT_TRUE(R[0].Exception);
        EXPECT_EQ(R[0].Msg, "At least one output file must be specified");
        EXPECT_EQ(R[1].TaskIndex, -1);
        ASSERT_TRUE(WaitUntil([&] { return Engine->AllDone(); }));
        Engine->ClearTasks();
    }
}

TEST_F(FFmpegEngineTest, ThreadedAllDoneReportArrivesWithTheRunEndedSoTheHostMayClearAtOnce) {
    // A host ends its run when the all-done report arrives and clears the tasks at once; the report's thread
    // may get there before the worker that handed it over goes on, so the run must be done by then.
    std::atomic<int> NotDoneAtReport{0};
    // Keeps the fixture's recording handler and chains it, counting every all-done report that
    // arrives while AllDone() is still false.
    const TTerminateEvent Record = Engine->OnTerminate;
    Engine->OnTerminate = [&](QObject* Sender, const TTerminateInfo& Info) {
        if (Info.TaskIndex == -1 && !Engine->AllDone())
            ++NotDoneAtReport;
        Record(Sender, Info);
    };
    // Repeated 100 times because the ordering checked here depends on thread timing.
    for (int Run = 0; Run < 100; ++Run) {
        Reports.clear();
        AddTaskWithOutput(QuickRun);
        Engine->StartTask(1);
        ASSERT_TRUE(WaitUntil([&] { return AllDoneSeen(); })) << Run;
        // Clearing straight after the report is the host behaviour under test; on refusal the
        // failure is logged, then the loop waits and clears so later rounds still start from an
        // empty list.
        try {
            Engine->ClearTasks();
        } catch (const std::runtime_error& E) {
            ADD_FAILURE() << "run " << Run << ": " << E.what();
            ASSERT_TRUE(WaitUntil([&] { return Engine->AllDone(); }));
            Engine->ClearTasks();
        }
    }
    EXPECT_EQ(NotDoneAtReport.load(), 0);
}

TEST_F(FFmpegEngineTest, StopDuringThreadedRunReportsEveryTaskUnfinished) {
    // One shared loop object serves all three tasks; with one task at a time, only task 0 runs
    // before the stop.
    TLoopRun Loop;
    for (int I = 0; I < 3; ++I)
        AddTaskWithOutput(std::ref(Loop));
    Engine->StartTask(1);
    // More than three passes means task 0 is inside its loop when Stop is called.
    ASSERT_TRUE(WaitUntil([&] { return Loop.Iterations.load() > 3; }));
    Engine->Stop(true);
    EXPECT_FALSE(Engine->Task(0)->Running()); // the worker has ended when Stop(true) returns
    ASSERT_TRUE(WaitUntil([&] { return AllDoneSeen(); }));
    const auto R = Snapshot();
    ASSERT_EQ(R.size(), 4u);
    std::vector<int> Tasks;
    // The three task reports may come in any order, so only their set is checked after sorting.
    for (size_t I = 0; I < 3; ++I) {
        Tasks.push_back(R[I].TaskIndex);
        EXPECT_FALSE(R[I].Finished) << I;
        EXPECT_FALSE(R[I].Exception) << I;
    }
    std::sort(Tasks.begin(), Tasks.end());
    EXPECT_EQ(Tasks, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(R[3].TaskIndex == -1 && R[3].Finished);
    EXPECT_LT(Loop.Iterations.load(), 2500); // only task 0 ran, and not to its end
}

// Stop(false) before any StartTask still reports each task unfinished, from a thread other than
// the main one, followed by the all-done report.
TEST_F(FFmpegEngineTest, StopBeforeStartTerminatesEveryTaskAndLeavesTheComponentIdle) {
    for (int I = 0; I < 3; ++I)
        AddTaskWithOutput(QuickRun);
    Engine->Stop(false);
    ASSERT_TRUE(WaitUntil([&] { return AllDoneSeen(); }));
    auto R = Snapshot();
    ASSERT_EQ(R.size(), 4u);
    for (size_t I = 0; I < 3; ++I) {
        EXPECT_FALSE(R[I].Finished || R[I].Exception) << I;
        EXPECT_FALSE(R[I].OnMainThread) << I;
    }
    EXPECT_EQ(R[3].TaskIndex, -1);
    EXPECT_FALSE(Engine->Working());

    // Allowed because the stop left the engine idle; task 2 is removed and two tasks remain.
    Engine->RemoveTask(2);
    EXPECT_EQ(Engine->TaskCount(), 2);
    // A run over tasks that all ended already makes the all-done report at once and can be cleared.
    Reports.clear();
    // Both remaining tasks already ended, so the run produces only the all-done report.
    Engine->StartTask(1);
    ASSERT_TRUE(WaitUntil([&] { return AllDoneSeen(); }));
    EXPECT_EQ(Order(), (std::vector<int>{-1}));
    ASSERT_TRUE(WaitUntil([&] { return Engine->AllDone(); }));
    Engine->ClearTasks();
    EXPECT_EQ(Engine->TaskCount(), 0);
}

TEST_F(FFmpegEngineTest, StopWithWaitInsideAnUnthreadedTerminateReportEndsTheRun) {
    for (int I = 0; I < 3; ++I)
        AddTaskWithOutput(QuickRun);
    const TTerminateEvent Record = Engine->OnTerminate;
    // Records first, then stops with wait from inside task 0's report, on the same thread that is
    // driving the unthreaded run.
    Engine->OnTerminate = [&](QObject* Sender, const TTerminateInfo& Info) {
        Record(Sender, Info);
        if (Info.TaskIndex == 0)
            Engine->Stop(true);
    };
    Engine->StartTask(0);
    ASSERT_TRUE(WaitUntil([&] { return AllDoneSeen(); }));
    auto R = Snapshot();
    ASSERT_EQ(R.size(), 4u);
    // Task 0 finished before the stop; tasks 1 and 2 are reported as neither finished nor failed.
    EXPECT_TRUE(R[0].TaskIndex == 0 && R[0].Finished);
    for (size_t I = 1; I < 3; ++I)
        EXPECT_FALSE(R[I].Finished || R[I].Exception) << I;
    EXPECT_EQ(R[3].TaskIndex, -1);
}

TEST_F(FFmpegEngineTest, PauseHoldsTheWorkerWithoutLocksUntilResume) {
    TLoopRun Loop;
    std::atomic<int> Progress{0};
    Engine->OnProgress = [&](QObject*, PProgressInfo) { ++Progress; };
    // 100 is the lowest interval the engine stores; the task then reports 100000, a factor of 1000
    // over the engine's value.
    Engine->SetProgressInterval(100);
    AddTaskWithOutput(std::ref(Loop));
    Engine->StartTask(1);
    EXPECT_EQ(Engine->Task(0)->ProgressInterval(), 100000);
    ASSERT_TRUE(WaitUntil([&] { return Loop.Iterations.load() > 2; }));

    Engine->Pause();
    // Held() turns true once the worker has reached CheckPauseGate after the pause.
    ASSERT_TRUE(WaitUntil([&] { return Engine->Task(0)->Held(); }));
    const int HeldAt = Loop.Iterations.load();
    // Waits 60 ms, about 30 loop passes, while pumping messages, to show the held worker makes no
    // progress.
    QThread::msleep(60);
    ProcessPendingMessages();
    EXPECT_EQ(Loop.Iterations.load(), HeldAt);
    // The held worker keeps none of the shared locks.
    ASSERT_TRUE(CodecLock.try_lock());
    // Released at once so the lock is free for the engine when the run resumes.
    CodecLock.unlock();

    Engine->Resume();
    // More than two new passes after the hold point show the worker left the gate.
    ASSERT_TRUE(WaitUntil([&] { return Loop.Iterations.load() > HeldAt + 2; }));
    // A stop releases a held worker too.
    Engine->Pause();
    ASSERT_TRUE(WaitUntil([&] { return Engine->Task(0)->Held(); }));
    // The stop is issued while the worker is held; the run still ends with task 0 unfinished and
    // the all-done report.
    Engine->Stop(true);
    ASSERT_TRUE(WaitUntil([&] { return AllDoneSeen(); }));
    EXPECT_EQ(Order(), (std::vector<int>{0, -1}));
    EXPECT_FALSE(Snapshot()[0].Finished);
    EXPECT_GT(Progress.load(), 0);
}

// Task 0 never calls NotifyProgress, so every progress call must carry task index 1; the third
// call stops the run from inside the handler.
TEST_F(FFmpegEngineTest, ProgressRunsOnTheMainThreadAndMayStopTheRun) {
    TLoopRun Loop;
    std::atomic<int> Calls{0};
    std::atomic<bool> OffMain{false};
    std::atomic<int> WrongIndex{0};
    Engine->OnProgress = [&](QObject*, PProgressInfo Info) {
        if (!IsMainThread())
            OffMain.store(true);
        if (Info->TaskIndex != 1)
            ++WrongIndex;
        if (++Calls == 3)
            Engine->Stop(true); // must not wait for the worker that waits for this handler
    };
    AddTaskWithOutput(QuickRun);
    AddTaskWithOutput(std::ref(Loop));
    Engine->StartTask(2);
    ASSERT_TRUE(WaitUntil([&] { return AllDoneSeen(); }));
    EXPECT_FALSE(OffMain.load());
    EXPECT_EQ(WrongIndex.load(), 0);
    EXPECT_GE(Calls.load(), 3);
    // The iteration bound confirms the stop inside the handler ended the loop long before its 2500
    // passes.
    EXPECT_LT(Loop.Iterations.load(), 100);
}

TEST_F(FFmpegEngineTest, DestroyingTheComponentDuringARunStopsAndWaits) {
    TLoopRun Loop;
    std::atomic<int> Progress{0};
    Engine->OnProgress = [&](QObject*, PProgressInfo) { ++Progress; };
    // Two tasks share one loop object, so After counts passes of both.
    AddTaskWithOutput(std::ref(Loop));
    AddTaskWithOutput(std::ref(Loop));
    Engine->StartTask(2);
    ASSERT_TRUE(WaitUntil([&] { return Progress.load() > 2; }));
    // Destroying the engine mid-run must stop the worker and wait for it; afterwards the counter
    // must stay still for 20 ms.
    Engine.reset();
    const int After = Loop.Iterations.load();
    QThread::msleep(20);
    EXPECT_EQ(Loop.Iterations.load(), After);
    EXPECT_LT(After, 2500);
}

TEST_F(FFmpegEngineTest, TwentyFirstOutputIsRefused) {
    const int Index = Engine->AddTask(TMediaFixtures::FrameNumbered(), nullptr);
    ASSERT_EQ(Index, 0);
    TOutputOptions Options;
    InitOutputOptions(Options);
    // Twenty outputs, out0 to out19, are accepted on one task with the same options record.
    for (int I = 0; I < 20; ++I)
        ASSERT_TRUE(Engine->SetOutputFile(Index, OutputName(I), &Options))
            << I << Engine->LastErrorMessage().toStdString();
    EXPECT_EQ(Engine->Task(0)->OutputOptions(19)->FileName,
              OutputName(19));               // the stored copy took the call's name
    EXPECT_TRUE(Options.FileName.isEmpty()); // the host's record is left alone
    // The twenty-first returns false with the limit message rather than throwing.
    EXPECT_FALSE(Engine->SetOutputFile(Index, OutputName(20), &Options));
    EXPECT_EQ(Engine->LastErrorMessage(), "max output files 20 reached");
    // An index with no task throws std::out_of_range instead of returning false.
    EXPECT_THROW(Engine->SetOutputFile(1, OutputName(21), nullptr), std::out_of_range);
}

TEST_F(FFmpegEngineTest, InputThatCannotBeOpenedLeavesTheListUnchanged) {
    TInputOptions Good;
    InitInputOptions(Good);
    ASSERT_EQ(Engine->AddTask(TMediaFixtures::FrameNumbered(), &Good), 0);
    EXPECT_EQ(Engine->Task(0)->InputOptions(0)->FileName, TMediaFixtures::FrameNumbered());
    for (const QString& Bad : {TMediaFixtures::NotMedia(), Dir.filePath("missing.avi")}) {
        // A separate task opens the same bad file, so the engine's message is compared with the
        // one OpenInput gives directly.
        TCustomFFmpeg Reference;
        Reference.Prepare();
        ASSERT_FALSE(Reference.OpenInput(Bad));
        TInputOptions In;
        InitInputOptions(In);
        // A failed open returns -1 and adds nothing, so the list still holds only the good task.
        EXPECT_EQ(Engine->AddTask(Bad, &In), -1);
        EXPECT_EQ(Engine->TaskCount(), 1);
        EXPECT_FALSE(Engine->LastErrorMessage().isEmpty());
        EXPECT_EQ(Engine->LastErrorMessage(), Reference.ErrorMessage());
    }
    // The task that was added keeps a probe of its input.
    ASSERT_NE(Engine->Task(0)->Probe(0), nullptr);
    // The fixture clip has one video stream, and the probe kept for task 0 reflects it.
    EXPECT_EQ(Engine->Task(0)->Probe(0)->VideoStreamCount(), 1);
}

// A preview bitmap as the host saw it.
struct TSeenPreview {
    // Captured per preview on the main thread's handler: where it ran, the bitmap size, and the
    // frame number and PTS it carried.
    bool OnMainThread;
    QSize Size;
    int FrameNumber;
    int64_t PTS;
};

// Re-encodes the frame-numbered clip at 160x120 with preview bitmaps on; Handler runs for each preview after
// it is recorded. Returns the run's length in milliseconds as the main thread saw it.
int64_t RunWithPreviewBitmaps(FFmpegEngineTest& Test, std::vector<TSeenPreview>& Seen,
                              std::function<void()> Handler) {
    TFFmpegEngine& Engine = *Test.Engine;
    Engine.SetPreviewBitmap(true);
    Engine.OnPreviewBitmap = [&](QObject*, const TPreviewInfo& Info) {
        // Seen is pushed without a lock; the test checks that every call ran on the main thread,
        // and Handler runs after the push, so Seen.size() already counts the current preview.
        Seen.push_back({IsMainThread(), Info.Bitmap->size(), Info.FrameNumber, Info.PTS});
        Handler();
    };
    TOutputOptions Small;
    InitOutputOptions(Small);
    Small.VideoCodec = "mpeg4";
    // A small output size makes the bitmap size, 160x120, distinguishable from the input's.
    Small.FrameSize = "160x120";
    EXPECT_EQ(Engine.AddTask(TMediaFixtures::FrameNumbered(), nullptr), 0);
    EXPECT_TRUE(Engine.SetOutputFile(0, Test.OutputName(0), &Small))
        << Engine.LastErrorMessage().toStdString();
    QElapsedTimer Run;
    Run.start();
    // Threaded with one task; the timer measures the whole run from the main thread's side until
    // the all-done report is seen.
    Engine.StartTask(1);
    EXPECT_TRUE(WaitUntil([&] { return Test.AllDoneSeen(); }));
    const int64_t Elapsed = Run.elapsed();
    const auto R = Test.Snapshot();
    EXPECT_TRUE(!R.empty() && R[0].Finished && !R[0].Exception);
    return Elapsed;
}

// Preview bitmaps arrive on the main thread in the output size, in frame order, never more than one per
// 100 ms of the run.
TEST_F(FFmpegEngineTest, PreviewBitmapsArriveOnTheMainThreadAtMostOncePerInterval) {
    std::vector<TSeenPreview> Seen;
    const int64_t Elapsed = RunWithPreviewBitmaps(*this, Seen, [] {});
    ASSERT_FALSE(Seen.empty());
    // At most one bitmap per 100 ms plus one: a 950 ms run allows 950 / 100 + 1 = 10.
    EXPECT_LE(int64_t(Seen.size()), Elapsed / 100 + 1) << "in " << Elapsed << " ms";
    for (size_t I = 0; I < Seen.size(); ++I) {
        EXPECT_TRUE(Seen[I].OnMainThread);
        EXPECT_EQ(Seen[I].Size, QSize(160, 120));
        if (I > 0) {
            EXPECT_GT(Seen[I].FrameNumber, Seen[I - 1].FrameNumber);
            EXPECT_GT(Seen[I].PTS, Seen[I - 1].PTS);
        }
    }
}

// A handler slower than the interval would be served every frame; switching the bitmaps off from inside the
// second one stops them at once, and the run still finishes.
TEST_F(FFmpegEngineTest, PreviewBitmapsSwitchedOffDuringTheRunStopArriving) {
    std::vector<TSeenPreview> Seen;
    RunWithPreviewBitmaps(*this, Seen, [&] {
        // Sleeping 120 ms makes each handler call longer than 100 ms; the size check reads 2
        // during the second call because the push comes before Handler.
        QThread::msleep(120);
        if (Seen.size() == 2)
            Engine->SetPreviewBitmap(false);
    });
    // Exactly two bitmaps show the switch took effect before a third; the non-empty output shows
    // the run still went to its end.
    EXPECT_EQ(Seen.size(), 2u);
    EXPECT_GT(QFileInfo(OutputName(0)).size(), 0);
}

// Real runs through the transcode: a stream copy finishes with progress on the main thread; a run whose
// set-up fails ends with the engine's message and leaves no empty file behind.
TEST_F(FFmpegEngineTest, RealRunsReportThroughTheComponent) {
    std::vector<TProgressInfo> Progress;
    bool ProgressOffMain = false;
    Engine->OnProgress = [&](QObject*, PProgressInfo Info) {
        ProgressOffMain |= !IsMainThread();
        Progress.push_back(*Info);
    };
    Engine->SetProgressInterval(100);
    TOutputOptions Copy;
    InitOutputOptions(Copy);
    // Copying both streams means the first task needs no encoder.
    Copy.VideoCodec = "copy";
    Copy.AudioCodec = "copy";
    ASSERT_EQ(Engine->AddTask(TMediaFixtures::Avi(), nullptr), 0);
    ASSERT_TRUE(Engine->SetOutputFile(0, OutputName(0), &Copy)) << Engine->LastErrorMessage().toStdString();
    TOutputOptions BadMaps = Copy;
    BadMaps.ExtOptions = "map=0:0\nmap=0:0"; // two maps for the clip's one stream
    ASSERT_EQ(Engine->AddTask(TMediaFixtures::FrameNumbered(), nullptr), 1);
    ASSERT_TRUE(Engine->SetOutputFile(1, OutputName(1), &BadMaps))
        << Engine->LastErrorMessage().toStdString();

    // One task at a time, so the reports come as task 0, task 1, then the all-done report.
    Engine->StartTask(1);
    ASSERT_TRUE(WaitUntil([&] { return AllDoneSeen(); }));
    const auto R = Snapshot();
    ASSERT_EQ(Order(), (std::vector<int>{0, 1, -1}));
    EXPECT_TRUE(R[0].Finished && !R[0].Exception) << R[0].Msg.toStdString();
    EXPECT_GT(QFileInfo(OutputName(0)).size(), 0);
    ASSERT_FALSE(Progress.empty());
    EXPECT_FALSE(ProgressOffMain);
    EXPECT_EQ(Progress.front().TaskIndex, 0);
    EXPECT_TRUE(!R[1].Finished && R[1].Exception);
    EXPECT_EQ(R[1].Msg, "Number of stream maps must match number of output streams");
    // The failed set-up leaves no file under the output's name.
    EXPECT_FALSE(QFileInfo::exists(OutputName(1)));
}

} // namespace

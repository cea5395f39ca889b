// The main-thread hand-over: one queue of methods that other threads hand to the application's thread.
#include "media/MyUtils.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace {

// One queued method. A blocking caller keeps its method on its own stack and waits for Done; a posted
// method is owned by the job.
struct THandOverJob {
    const std::function<void()>* Method = nullptr;
    std::function<void()> Owned;
    bool Done = false;
};

// Mutex and condition make each hand-over an explicit synchronisation point between the two threads,
// visible to race checkers (the event queue of the window system is not).
std::mutex HandOverLock;
std::condition_variable HandOverDone;
std::deque<THandOverJob*> HandOverQueue;

const QEvent::Type HandOverEvent = QEvent::Type(QEvent::registerEventType());

void ServeHandOvers() {
    for (;;) {
        THandOverJob* Job;
        {
            std::lock_guard Lock(HandOverLock);
            if (HandOverQueue.empty())
                return;
            Job = HandOverQueue.front();
            HandOverQueue.pop_front();
        }
        if (Job->Method) {
            (*Job->Method)();
            {
                std::lock_guard Lock(HandOverLock);
                Job->Done = true;
            }
            HandOverDone.notify_all();
        } else {
            const std::unique_ptr<THandOverJob> Owned(Job);
            Owned->Owned();
        }
    }
}

// Lives on the main thread and serves the queue when its wake-up event arrives.
class THandOverReceiver : public QObject {
public:
    bool event(QEvent* Event) override {
        if (Event->type() != HandOverEvent)
            return QObject::event(Event);
        // The wake-up was posted under the hand-over lock: taking it orders the event's reading after that.
        { std::lock_guard Lock(HandOverLock); }
        ServeHandOvers();
        return true;
    }
};

// Made on first use by whichever thread comes first and moved to the application's thread; it lives as
// long as the process, like the application object it serves.
THandOverReceiver* Receiver(QCoreApplication* App) {
    static std::atomic<THandOverReceiver*> Made{nullptr};
    static std::mutex MakeLock;
    if (THandOverReceiver* R = Made.load())
        return R;
    std::lock_guard Lock(MakeLock);
    if (!Made.load()) {
        auto* R = new THandOverReceiver();
        R->moveToThread(App->thread());
        Made.store(R);
    }
    return Made.load();
}

// Queues Job and wakes the main thread through Wake; called with HandOverLock held.
void Enqueue(THandOverReceiver* Wake, THandOverJob* Job) {
    HandOverQueue.push_back(Job);
    QCoreApplication::postEvent(Wake, new QEvent(HandOverEvent));
}

} // namespace

bool OnMainThread() {
    const QCoreApplication* App = QCoreApplication::instance();
    return App && QThread::currentThread() == App->thread();
}

void RunInMainThread(const std::function<void()>& Method) {
    QCoreApplication* App = QCoreApplication::instance();
    if (!App || QThread::currentThread() == App->thread()) {
        Method();
        return;
    }
    THandOverJob Job;
    Job.Method = &Method;
    THandOverReceiver* Wake = Receiver(App); // made outside the lock: moving it to its thread notifies it
    std::unique_lock Lock(HandOverLock);
    Enqueue(Wake, &Job);
    HandOverDone.wait(Lock, [&Job] { return Job.Done; });
}

void PostToMainThread(std::function<void()> Method) {
    QCoreApplication* App = QCoreApplication::instance();
    if (!App) {
        Method();
        return;
    }
    auto Job = std::make_unique<THandOverJob>();
    Job->Owned = std::move(Method);
    THandOverReceiver* Wake = Receiver(App);
    std::lock_guard Lock(HandOverLock);
    Enqueue(Wake, Job.release());
}

void ProcessPendingMessages() {
    if (QCoreApplication::instance())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void ServeMainThreadHandOvers() {
    if (OnMainThread())
        ServeHandOvers();
}

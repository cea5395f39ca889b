// Stop requests by signal for the split tool: the first through a pipe into the event loop, a second one
// ending the process from the handler after removing the run's work files and empty claims.
#include "app/split/SplitSignals.h"

#include "app/split/SplitTimes.h"
#include "engine/FFmpeg.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What the handler needs, all in fixed storage: a handler may not allocate.
struct TSignalState {
    int Pipe[2] = {-1, -1};
    std::atomic<int> First{0}; // lock-free, so safe in a handler
    std::atomic<int> Count{0};
    std::atomic<int> NameCount{0};
    char WorkNames[MaxToolSegments][PATH_MAX] = {};
    char ClaimNames[MaxToolSegments][PATH_MAX] = {};
};
TSignalState Signals;

void OnStopSignal(int Signal) {
    if (++Signals.Count > 1) {
        for (int I = 0; I < Signals.NameCount.load(); ++I) {
            if (Signals.WorkNames[I][0])
                ::unlink(Signals.WorkNames[I]);
            struct stat Info;
            if (Signals.ClaimNames[I][0] && lstat(Signals.ClaimNames[I], &Info) == 0 &&
                S_ISREG(Info.st_mode) && Info.st_size == 0)
                ::unlink(Signals.ClaimNames[I]);
        }
        _exit(128 + Signal);
    }
    Signals.First = Signal;
    const char Byte = char(Signal);
    [[maybe_unused]] const ssize_t Written = ::write(Signals.Pipe[1], &Byte, 1);
}

// Copies Text into a handler's buffer.
void KeepForSignal(char* Buffer, const QByteArray& Text) {
    const size_t Length = std::min(size_t(Text.size()), size_t(PATH_MAX - 1));
    std::memcpy(Buffer, Text.constData(), Length);
    Buffer[Length] = 0;
}

} // namespace

void InstallStopSignals(std::function<void()> OnStop) {
    if (::pipe2(Signals.Pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* Notifier =
        new QSocketNotifier(Signals.Pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(Notifier, &QSocketNotifier::activated, Notifier, [OnStop = std::move(OnStop)] {
        char Byte;
        while (::read(Signals.Pipe[0], &Byte, 1) > 0) {
        }
        OnStop();
    });
    struct sigaction Action {};
    Action.sa_handler = &OnStopSignal;
    sigemptyset(&Action.sa_mask);
    Action.sa_flags = SA_RESTART;
    for (int Signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(Signal, &Action, nullptr);
}

int FirstStopSignal() {
    return Signals.First.load();
}

void KeepOutputsForSignals(const QStringList& OutputPaths) {
    Signals.NameCount = 0;
    const int Count = std::min<int>(OutputPaths.size(), MaxToolSegments);
    for (int I = 0; I < Count; ++I) {
        KeepForSignal(Signals.WorkNames[I], PreferredWorkName(OutputPaths[I]));
        KeepForSignal(Signals.ClaimNames[I], QFile::encodeName(OutputPaths[I]));
    }
    Signals.NameCount = Count;
}

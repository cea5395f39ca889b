// One whole-file lossless cut, as the split tool makes it, for timing from outside against other programs.
// Prints the milliseconds of the cut itself (opening the input to closing the output), and on the error
// output the processor time of starting (libraries loaded) and of cutting.
// Usage: cvs_lossless_cut INPUT OUTPUT
// With CVS_LOSSLESS_THREADED set in the environment the packets are written on a thread of their own (for
// comparison with the copy on one thread).
#include "engine/FFmpegTranscode.h"
#include "media/FFmpegLoader.h"
#include "media/ProcessMemory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <ctime>

namespace {

// Processor time of the process so far, milliseconds.
double CpuMs() {
    timespec T{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &T);
    return double(T.tv_sec) * 1e3 + double(T.tv_nsec) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    KeepLargeBlocksOutOfTheHeap();
    QCoreApplication App(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: cvs_lossless_cut INPUT OUTPUT\n");
        return 2;
    }
    if (!FFLoader().Load(EngineLibraries)) {
        std::fprintf(stderr, "cvs_lossless_cut: the media libraries cannot be loaded\n");
        return 1;
    }
    const double LoadedCpu = CpuMs();
    QElapsedTimer Clock;
    Clock.start();
    TCustomFFmpeg Task;
    Task.Prepare();
    Task.SetOption("v", "-1");
    bool Done = Task.OpenInput(QString::fromLocal8Bit(argv[1]));
    if (Done) {
        Task.SetOption("vcodec", "copy");
        Task.SetOption("acodec", "copy");
        Done = Task.OpenOutput(QString::fromLocal8Bit(argv[2]), false) >= 0;
    }
    if (!Done) {
        std::fprintf(stderr, "cvs_lossless_cut: %s\n", qPrintable(Task.ErrorMessage()));
        return 1;
    }
    try {
        TTranscodeControl Control;
        Control.ThreadedCopy = qEnvironmentVariableIsSet("CVS_LOSSLESS_THREADED");
        Task.Transcode(Control);
        Task.CloseAll();
    } catch (const std::exception& E) {
        std::fprintf(stderr, "cvs_lossless_cut: %s\n", E.what());
        return 1;
    }
    std::printf("%.1f\n", double(Clock.nsecsElapsed()) / 1e6);
    std::fprintf(stderr, "processor time: %.1f ms starting, %.1f ms cutting\n", LoadedCpu,
                 CpuMs() - LoadedCpu);
    return 0;
}

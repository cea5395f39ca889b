// One whole-file lossless cut, as the split tool makes it, for timing from outside against other programs.
// Prints the milliseconds of the cut itself (opening the input to closing the output).
// Usage: cvs_lossless_cut INPUT OUTPUT
#include "engine/FFmpegTranscode.h"
#include "media/FFmpegLoader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication App(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: cvs_lossless_cut INPUT OUTPUT\n");
        return 2;
    }
    if (!FFLoader().Load(EngineLibraries)) {
        std::fprintf(stderr, "cvs_lossless_cut: the media libraries cannot be loaded\n");
        return 1;
    }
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
        Task.Transcode(Control);
        Task.CloseAll();
    } catch (const std::exception& E) {
        std::fprintf(stderr, "cvs_lossless_cut: %s\n", E.what());
        return 1;
    }
    std::printf("%.1f\n", double(Clock.nsecsElapsed()) / 1e6);
    return 0;
}

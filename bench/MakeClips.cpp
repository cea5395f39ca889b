// Makes the benchmark clips in a work folder when they are missing and prints their paths, one a line: the
// 10-minute Matroska clip, then the 1280x720 clip, then the 1920x1080 clip with key frames 5 s apart, then
// the 10-minute 1280x720 clip of scenes.
// Usage: cvs_bench_clips WORK-FOLDER
#include "bench/BenchClips.h"

#include <QCoreApplication>
#include <cstdio>
#include <stdexcept>

int main(int argc, char** argv) {
    QCoreApplication App(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: cvs_bench_clips WORK-FOLDER\n");
        return 2;
    }
    try {
        const QString Folder = QString::fromLocal8Bit(argv[1]);
        std::printf("%s\n", qPrintable(LongMatroskaClip(Folder)));
        std::printf("%s\n", qPrintable(Hd720Clip(Folder)));
        std::printf("%s\n", qPrintable(Hd1080Gop5Clip(Folder)));
        std::printf("%s\n", qPrintable(Scene720pClip(Folder)));
    } catch (const std::exception& E) {
        std::fprintf(stderr, "cvs_bench_clips: %s\n", E.what());
        return 1;
    }
    return 0;
}

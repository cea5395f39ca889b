// Late against early 10 s segments of a 10-minute clip, re-encoded and copied: the runs alternate, each
// figure is the median of its runs, and each ratio is taken between the medians of one run of this program.
// Usage: cvs_segment_bench WORK-FOLDER [ROUNDS]
#include "bench/BenchClips.h"
#include "engine/FFmpegTranscode.h"
#include "media/FFmpegLoader.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace {

constexpr int64_t SegmentLength = 10'000'000;
// The late segment starts 0.3 s after a key frame (they are 2 s apart) and ends 1.7 s before the clip.
constexpr int64_t LateStart = 588'300'000;

struct TSegmentCase {
    const char* Name;
    int64_t Start;
    bool Reencode;
    std::vector<double> Ms;
};

// One cut as a task runs it, from opening the input to closing the output; milliseconds.
double CutOnce(const QString& Input, const QString& Output, const TSegmentCase& Case) {
    QElapsedTimer Clock;
    Clock.start();
    TCustomFFmpeg Task;
    Task.Prepare();
    Task.SetOption("v", "-1");
    if (!Task.OpenInput(Input))
        throw std::runtime_error(Task.ErrorMessage().toStdString());
    if (Case.Reencode) {
        Task.SetOption("vcodec", "mpeg4");
        Task.SetOption("acodec", "aac");
    } else {
        Task.SetOption("vcodec", "copy");
        Task.SetOption("acodec", "copy");
    }
    Task.SetStartTime(Case.Start);
    Task.SetRecordingTime(SegmentLength);
    if (Task.OpenOutput(Output, false) < 0)
        throw std::runtime_error(Task.ErrorMessage().toStdString());
    TTranscodeControl Control;
    Task.Transcode(Control);
    Task.CloseAll();
    return double(Clock.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication App(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: cvs_segment_bench WORK-FOLDER [ROUNDS]\n");
        return 2;
    }
    const QString Folder = QString::fromLocal8Bit(argv[1]);
    const int Rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    try {
        if (!FFLoader().Load(EngineLibraries))
            throw std::runtime_error("the media libraries cannot be loaded");
        const QString Input = LongMatroskaClip(Folder);
        std::vector<TSegmentCase> Cases = {{"copied early", 0, false, {}},
                                           {"copied late", LateStart, false, {}},
                                           {"re-encoded early", 0, true, {}},
                                           {"re-encoded late", LateStart, true, {}}};
        for (int R = -1; R < Rounds; ++R) // round -1 warms the caches and is not counted
            for (TSegmentCase& Case : Cases) {
                const QString Output =
                    QDir(Folder).filePath(QStringLiteral("segment%1").arg(Case.Reencode ? ".mp4" : ".mkv"));
                const double Ms = CutOnce(Input, Output, Case);
                if (R >= 0)
                    Case.Ms.push_back(Ms);
            }
        for (int K = 0; K < 2; ++K) {
            const TSegmentCase& Early = Cases[size_t(2 * K)];
            const TSegmentCase& Late = Cases[size_t(2 * K + 1)];
            const QString Kind = K == 0 ? QStringLiteral("copied") : QStringLiteral("re-encoded");
            PrintRow(QStringLiteral("10 s segment %1, early (0 s)").arg(Kind),
                     QStringLiteral("%1 ms").arg(Median(Early.Ms), 0, 'f', 1),
                     QStringLiteral("median of %1").arg(Rounds));
            PrintRow(QStringLiteral("10 s segment %1, late (588.3 s)").arg(Kind),
                     QStringLiteral("%1 ms").arg(Median(Late.Ms), 0, 'f', 1),
                     QStringLiteral("median of %1").arg(Rounds));
            PrintRow(QStringLiteral("late / early, %1").arg(Kind),
                     QString::number(Median(Late.Ms) / Median(Early.Ms), 'f', 2),
                     QStringLiteral("goal <= 1.2"));
        }
    } catch (const std::exception& E) {
        std::fprintf(stderr, "cvs_segment_bench: %s\n", E.what());
        return 1;
    }
    return 0;
}

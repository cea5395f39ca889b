// Cutting 5 s from the start and from the end of a 10-minute clip by stream copy (a segment that starts late
// must not cost much more than one at the start), and copying the whole clip.
#include "engine/FFmpegTranscode.h"
#include "media/FFmpegLoader.h"
#include "tests/fixtures/MediaFixtures.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <stdexcept>

namespace {

constexpr int64_t ClipLength = 600'000'000; // 10 minutes
constexpr int64_t SegmentLength = 5'000'000;

QTemporaryDir& Folder() {
    static QTemporaryDir Dir;
    return Dir;
}

const QString& LongClip() {
    static const QString Path = MakeFixture(Folder().path(), LongClipSpec("long-clip.avi", ClipLength));
    return Path;
}

// One cut of the long clip from Start by stream copy into a fresh output, as a task runs it; Length 0 copies
// to the end of the clip.
void CutSegment(benchmark::State& State, int64_t Start, bool SeekToSegment, int64_t Length = SegmentLength) {
    if (!FFLoader().Load(EngineLibraries)) {
        State.SkipWithError("the media libraries cannot be loaded");
        return;
    }
    const QString Input = LongClip();
    const QString Output = Folder().filePath(QStringLiteral("cut-%1.avi").arg(Start));
    TTranscodeControl Control;
    Control.SeekToSegment = SeekToSegment;
    for (auto _ : State) {
        TCustomFFmpeg Task;
        Task.Prepare();
        Task.SetOption("v", "-1");
        if (!Task.OpenInput(Input))
            throw std::runtime_error(Task.ErrorMessage().toStdString());
        Task.SetOption("vcodec", "copy");
        Task.SetOption("acodec", "copy");
        Task.SetStartTime(Start);
        if (Length > 0)
            Task.SetRecordingTime(Length);
        if (Task.OpenOutput(Output, false) < 0)
            throw std::runtime_error(Task.ErrorMessage().toStdString());
        Task.Transcode(Control);
        Task.CloseAll();
    }
}

void BM_CutFirst5s(benchmark::State& State) {
    CutSegment(State, 0, true);
}
void BM_CutLast5s(benchmark::State& State) {
    CutSegment(State, ClipLength - SegmentLength, true);
}
// The same late segment read from the beginning of the clip (the input seek left out), for comparison.
void BM_CutLast5sReadingFromTheStart(benchmark::State& State) {
    CutSegment(State, ClipLength - SegmentLength, false);
}

void BM_CopyWholeClip(benchmark::State& State) {
    CutSegment(State, 0, true, 0);
}

BENCHMARK(BM_CutFirst5s)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CutLast5s)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CutLast5sReadingFromTheStart)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyWholeClip)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication App(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Re-encoding 6 s of 720p (150 pictures) with the picture steps done by hand and by the filter chain: the
// difference per picture is the cost of the chain.
#include "engine/FFmpegTranscode.h"
#include "media/FFmpegLoader.h"
#include "tests/fixtures/MediaFixtures.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

constexpr int Pictures = 150; // the 720p fixture: 6 s at 25 fps

QTemporaryDir& Folder() {
    static QTemporaryDir Dir;
    return Dir;
}

using TOptions = std::vector<std::pair<QString, QString>>;

// Re-encodes the 720p fixture into MPEG-4 Part 2 at a coarse quantiser (a cheap encoder, so the picture
// steps show) with Options; reports the time per picture.
void Reencode(benchmark::State& State, const TOptions& Options) {
    if (!FFLoader().Load(EngineLibraries)) {
        State.SkipWithError("the media libraries cannot be loaded");
        return;
    }
    const QString Input = TMediaFixtures::Hd720LongGop();
    const QString Output = Folder().filePath(QStringLiteral("reencoded.avi"));
    const TTranscodeControl Control;
    for (auto _ : State) {
        TCustomFFmpeg Task;
        Task.Prepare();
        Task.SetOption("v", "-1");
        if (!Task.OpenInput(Input))
            throw std::runtime_error(Task.ErrorMessage().toStdString());
        Task.SetOption("vcodec", "mpeg4");
        Task.SetOption("qscale", "31");
        Task.SetOption("an", "");
        for (const auto& [Name, Value] : Options)
            Task.SetOption(Name, Value);
        if (Task.OpenOutput(Output, false) < 0)
            throw std::runtime_error(Task.ErrorMessage().toStdString());
        Task.Transcode(Control);
        Task.CloseAll();
    }
    // Seconds of processor time (every thread of the process) per picture, shown with an SI prefix: "4.2m"
    // is 4.2 ms. Processor time, not wall time, since the machine may be shared.
    State.counters["per_picture"] = benchmark::Counter(
        Pictures, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

const TOptions CropScale{{"croptop", "40"}, {"cropbottom", "40"}, {"s", "640x320"}};

void BM_Unchanged(benchmark::State& State) {
    Reencode(State, {});
}
void BM_UnchangedThroughFilterChain(benchmark::State& State) {
    Reencode(State, {{"vfilters", "null"}});
}
void BM_CropScale(benchmark::State& State) {
    Reencode(State, CropScale);
}
void BM_CropScaleThroughFilterChain(benchmark::State& State) {
    TOptions Options = CropScale;
    Options.push_back({"vfilters", "null"});
    Reencode(State, Options);
}
void BM_Deinterlace(benchmark::State& State) {
    Reencode(State, {{"deinterlace", ""}});
}

BENCHMARK(BM_Unchanged)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_UnchangedThroughFilterChain)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_CropScale)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_CropScaleThroughFilterChain)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_Deinterlace)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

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

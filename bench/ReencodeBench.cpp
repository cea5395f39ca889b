// One re-encode of 20 s of a 720p H.264 clip with B-frames and AAC to the catalogue's "MP4 - MPEG4 Video"
// defaults, decoding on the worker alone or on a thread of its own, for a measuring run of its own
// (/usr/bin/time -v): cvs_reencode_bench <work-folder> single|threaded. Prints the wall time of the run and
// the output's path.
#include "engine/FFmpegTranscode.h"
#include "media/FFmpegLoader.h"
#include "profiles/FFGoConvertPAS.h"
#include "profiles/FillOutputFormatPAS.h"
#include "profiles/FillVideoAudioComboPAS.h"
#include "profiles/SplitJob.h"
#include "tests/fixtures/MediaFixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <chrono>
#include <cstdio>
#include <exception>
#include <stdexcept>

namespace {

const char* const ClipName = "reencode-720p-bframes.mp4";

// The clip, made on first use (under a working name, so that a broken run leaves no clip to reuse).
QString Clip(const QString& Folder) {
    const QString Path = QDir(Folder).filePath(ClipName);
    if (QFile::exists(Path))
        return Path;
    TFixtureSpec Spec;
    Spec.FileName = QStringLiteral("making-") + ClipName;
    Spec.VideoCodec = "libx264";
    Spec.Width = 1280;
    Spec.Height = 720;
    Spec.FrameRate = AVRational{30, 1};
    Spec.Gop = 60;
    Spec.BFrames = 2;
    Spec.Duration = 32'000'000;
    Spec.AudioCodec = "aac";
    Spec.SampleRate = 48000;
    const QString Made = MakeFixture(Folder, Spec);
    if (!QFile::rename(Made, Path))
        throw std::runtime_error("cannot rename the clip");
    return Path;
}

// The re-encode of 10 s to 30 s of Input into Folder, as the window's job makes it; the output's path.
QString Reencode(const QString& Input, const QString& Folder, bool Threaded) {
    TOutputChoices Choices;
    InitOutputChoices(Choices);
    const int Row = OutputFormatLines().indexOf(QStringLiteral("MP4 - MPEG4 Video (*.mp4)"));
    if (Row < 0)
        throw std::runtime_error("the catalogue has no \"MP4 - MPEG4 Video\"");
    Choices.ComboOutputFormat.Select(Row);
    ComboOutputFormatChange(Choices);
    TSplitJob Job;
    FillSplitJobChoices(Job, Choices);
    Job.InputFileName = Input;
    Job.OutputFolder = Folder;
    Job.OverwriteExisting = true;
    Job.StartText = "10.00";
    Job.EndText = "30.00";
    Job.SourceSize = "1280x720";
    Job.SourceFrameRate = "30";
    Job.SourceAspect = "1.7778";
    Job.SourceDurationSeconds = "32";
    TOutputOptions Options;
    InitOutputOptions(Options);
    if (!BuildSplitOutputOptions(Job, Options))
        throw std::runtime_error("the job builds no output record");
    const QString Output = SplitOutputPath(Job, QStringLiteral(".mp4"));
    QFile::remove(Output);

    TCustomFFmpeg Task;
    Task.Prepare();
    TInputOptions InputOptions;
    InitInputOptions(InputOptions);
    Task.ApplyInputOptions(InputOptions);
    if (!Task.OpenInput(Input))
        throw std::runtime_error(Task.ErrorMessage().toStdString());
    Task.ApplyOutputOptions(Options);
    if (Task.OpenOutput(Output, Options.Join) != 1)
        throw std::runtime_error(Task.ErrorMessage().toStdString());
    Task.ApplyOptionString(Options.ExtOptions, TCustomFFmpeg::opNewStreams);
    TTranscodeControl Control;
    Control.ThreadedCoding = Threaded;
    Task.Transcode(Control);
    Task.CloseAll();
    return Output;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication App(argc, argv);
    const QString Mode = argc == 3 ? QString::fromLocal8Bit(argv[2]) : QString();
    if (Mode != "single" && Mode != "threaded") {
        std::fprintf(stderr, "usage: %s <work-folder> single|threaded\n", argv[0]);
        return 2;
    }
    try {
        if (!FFLoader().Load(EngineLibraries))
            throw std::runtime_error("the media libraries cannot be loaded");
        const QString Folder = QString::fromLocal8Bit(argv[1]);
        const QString OutFolder = QDir(Folder).filePath(Mode);
        if (!QDir().mkpath(OutFolder))
            throw std::runtime_error("cannot make the work folder");
        const QString Input = Clip(Folder);
        const auto Start = std::chrono::steady_clock::now();
        const QString Output = Reencode(Input, OutFolder, Mode == "threaded");
        const std::chrono::duration<double> Wall = std::chrono::steady_clock::now() - Start;
        std::printf("%s wall %.3f s\n%s\n", qPrintable(Mode), Wall.count(), qPrintable(Output));
    } catch (const std::exception& E) {
        std::fprintf(stderr, "%s\n", E.what());
        return 1;
    }
    return 0;
}

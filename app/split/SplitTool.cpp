// The headless split tool: builds split jobs from its arguments through the window's format catalogue,
// choice lists and quality coupling, runs one engine task per segment and reports progress and results.
// SIGINT, SIGTERM and SIGHUP stop the run as the window's "Stop Splitting" does; a second one ends it at
// once.
#include "app/split/SplitArguments.h"
#include "app/split/SplitProgress.h"
#include "app/split/SplitSignals.h"
#include "engine/FFmpegEngine.h"
#include "media/MyUtils.h"
#include "profiles/CheckBeforeRipPAS.h"
#include "profiles/FFGoConvertPAS.h"
#include "profiles/FillOutputFormatPAS.h"
#include "profiles/FillVideoAudioComboPAS.h"
#include "profiles/GeneralPAS.h"
#include "profiles/GetNewAudioVideoCodecPAS.h"
#include "profiles/LosslessCutPAS.h"
#include "profiles/MagicTablePAS.h"
#include "profiles/SourceFactsPAS.h"
#include "profiles/SplitJob.h"
#include "profiles/SplitSegmentsPAS.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

enum TExitCode { ecDone = 0, ecFailed = 1, ecUsage = 2, ecPartly = 3 };

void PrintError(const QString& Text) {
    // Message texts break lines with "\n\r"; a terminal wants "\n".
    QString Plain = Text;
    Plain.replace(QStringLiteral("\n\r"), QStringLiteral("\n"));
    std::fprintf(stderr, "%s\n", Plain.toLocal8Bit().constData());
    std::fflush(stderr);
}

void PrintLine(const QString& Text) {
    std::fprintf(stdout, "%s\n", Text.toLocal8Bit().constData());
    std::fflush(stdout);
}

void PrintJson(const QJsonObject& Object) {
    PrintLine(QString::fromUtf8(QJsonDocument(Object).toJson(QJsonDocument::Compact)));
}

// The formats as --list-formats prints them: the short name, padded, then the format line.
QStringList FormatLines() {
    QStringList Lines;
    for (const QString& Line : OutputFormatLines())
        if (const Quality* Row = IsOutputFormatLine(Line) ? FindQualityRow(Line) : nullptr)
            Lines << Row->ShortName.leftJustified(16) + Line;
    return Lines;
}

// The job assembly's caller: messages go to standard error, after Prefix.
class TConsoleCaller : public TSplitJobCaller {
public:
    void JobRunning() override {}
    void JobIdle() override {}
    void ShowInformation(const QString& Text) override {
        Shown = true;
        LastText = Prefix + Text;
        PrintError(LastText);
    }
    void BrowseOutputFolder() override {}
    bool Shown = false;
    QString LastText;
    QString Prefix;
};

// The end of the tool: the JSON "terminate" line (with --json) and the message on standard error; gives
// Code back.
int Terminate(bool Json, int Code, const QString& Message, bool MessagePrinted = false,
              const QJsonObject& Extra = {}) {
    if (Json) {
        QJsonObject Object{{"event", "terminate"},
                           {"finished", false},
                           {"error", Code != ecDone && Code < 128}, // a stop by signal is no error
                           {"message", Message},
                           {"output", QString()},
                           {"outputs", QJsonArray()}};
        for (auto Field = Extra.begin(); Field != Extra.end(); ++Field)
            Object.insert(Field.key(), Field.value());
        PrintJson(Object);
    }
    if (!Message.isEmpty() && !MessagePrinted)
        PrintError(Message);
    return Code;
}

// A wrong command line: the reason in the parser's form, the usage forms, and exit code 2.
int UsageError(bool Json, const QString& Problem) {
    const QString Message = QStringLiteral("corvinta-split: ") + Problem;
    PrintError(Message);
    std::fputs(TSplitCommandLine::UsageText().toLocal8Bit().constData(), stderr);
    PrintError(QStringLiteral("Run 'corvinta-split --help' for all options."));
    return Terminate(Json, ecUsage, Message, true);
}

// The source facts the window takes from the probe when a file is added; false when the file has no video
// (the message is printed). A file the probe cannot open leaves the facts empty, as in the window.
bool ReadSourceFacts(TFFmpegEngine& Engine, TSplitJob& Job) {
    TSourceFacts Facts;
    if (!Engine.AVProbe())
        return true;
    switch (ReadSourceFacts(*Engine.AVProbe(), Job.InputFileName, Facts)) {
    case spNoVideo:
        PrintError(QString::fromLatin1(NoVideoFrameText));
        return false;
    case spFacts:
        Job.SourceSize = Facts.Size;
        Job.SourceAspect = Facts.Aspect;
        Job.SourceFrameRate = Facts.FrameRate;
        Job.SourceDurationSeconds = Facts.DurationSeconds;
        Job.SourceExactFrameRate = Facts.ExactFrameRate;
        Job.SourceTurnedSideways = Facts.TurnedSideways;
        break;
    case spNotOpened:
        break;
    }
    return true;
}

// The job's choices as the window would make them for the arguments; the reason when a format is unknown.
std::optional<QString> ChooseOutput(const TSplitArguments& Args, TSplitJob& Job) {
    TOutputChoices Choices;
    InitOutputChoices(Choices);
    if (!Args.Lossless) {
        const Quality* ByShortName = FindQualityRowByShortName(Args.Format);
        const QString Format = ByShortName ? ByShortName->Name : Args.Format;
        const int Line = Choices.ComboOutputFormat.Items.indexOf(Format);
        if (Line < 0 || !IsOutputFormatLine(Format))
            return QStringLiteral("Unknown format \"%1\" (see --list-formats).").arg(Args.Format);
        Choices.ComboOutputFormat.Select(Line);
        ComboOutputFormatChange(Choices);
        if (Args.VideoQuality >= 0) {
            Choices.ComboVideoQuality.Select(Args.VideoQuality);
            ComboVideoQualityChange(Choices, Choices.ComboVideoQuality);
        }
        if (Args.AudioQuality >= 0) {
            Choices.ComboAudioQuality.Select(Args.AudioQuality);
            ComboVideoQualityChange(Choices, Choices.ComboAudioQuality);
        }
        if (Args.LetterBox)
            Choices.ComboLetterBox.Select(1);
        if (Args.Crf >= 0 || !Args.Preset.isEmpty()) {
            const TConstantQualityEncoder* Encoder =
                FindConstantQualityEncoder(GetNewVideoCodec(Choices.ComboVideoCodec.Text()));
            if (!Encoder || Choices.ComboVideoPreset.Items.isEmpty())
                return QStringLiteral(
                           "--crf and --preset need an H.264, HEVC, AV1 or VP9 format, not \"%1\".")
                    .arg(Format);
            if (Args.Crf > Encoder->MaxQuality)
                return QStringLiteral("--crf takes 0 to %1 for %2, not %3.")
                    .arg(Encoder->MaxQuality)
                    .arg(QLatin1String(Encoder->Encoder))
                    .arg(Args.Crf);
            if (!Args.Preset.isEmpty()) {
                const int Preset = Choices.ComboVideoPreset.Items.indexOf(Args.Preset);
                if (Preset < 0)
                    return QStringLiteral("--preset takes one of %1 for %2, not \"%3\".")
                        .arg(Choices.ComboVideoPreset.Items.join(QStringLiteral(", ")),
                             QLatin1String(Encoder->Encoder), Args.Preset);
                Choices.ComboVideoPreset.Select(Preset);
            }
        }
    }
    FillSplitJobChoices(Job, Choices);
    if (Args.Crf >= 0)
        Job.VideoBitrateText = ConstantQualityPrefix() + QString::number(Args.Crf);
    // Every video and audio stream is copied into the source's own container, named with its extension.
    if (Args.Lossless && !SetLosslessChoices(Job))
        return QStringLiteral("--lossless needs an input file name with an extension.");
    Job.ExactCut = Args.Exact;
    return std::nullopt;
}

// Each segment's expected length in microseconds (the source's length for the whole file), -1 if unknown.
std::vector<int64_t> SegmentLengths(const QVector<TSplitSegment>& Segments, const TSplitJob& Job) {
    std::vector<int64_t> Lengths;
    for (const TSplitSegment& Segment : Segments) {
        int64_t Start = 0, End = 0;
        bool Whole = false;
        const bool Read = ReadMarkTime(Segment.StartText, Start) && ReadMarkTime(Segment.EndText, End);
        Whole = Read && Start == 0 && End == 0;
        bool Ok = false;
        const int64_t Source = Job.SourceDurationSeconds.toLongLong(&Ok) * 1000000;
        Lengths.push_back(!Read ? -1 : Whole ? (Ok && Source > 0 ? Source : -1) : End - Start);
    }
    return Lengths;
}

// One segment's end as the engine reported it and as the tool judges it.
struct TSegmentEnd {
    bool Reported = false;
    TTerminateInfo Info;
    bool Kept = false;    // a file with content lies at its output name
    bool Written = false; // kept, and not cut short by a stop
    bool Failed = false;  // an error, not a stop, kept it from being written
    QString Message;      // why it was not written
};

// Judges a segment's end: Stopped tells whether a stop signal came.
void JudgeSegmentEnd(TSegmentEnd& End, const QString& OutputPath, bool Stopped) {
    if (!End.Reported) {
        End.Info.Exception = true;
        End.Info.ExceptionMsg = QStringLiteral("The engine reported no end of this segment");
    }
    const QFileInfo File(OutputPath);
    End.Kept = !End.Info.Exception && !OutputPath.isEmpty() && File.isFile() && File.size() > 0;
    End.Written = End.Kept && (!Stopped || End.Info.Finished);
    End.Failed = End.Info.Exception || (!End.Kept && !Stopped);
    if (End.Info.Exception)
        End.Message = End.Info.ExceptionMsg.isEmpty() ? QStringLiteral("The engine reported an error")
                                                      : End.Info.ExceptionMsg;
    else if (Stopped && !End.Written)
        End.Message = End.Kept ? QStringLiteral("Stopped: the part written so far is %1").arg(OutputPath)
                               : QStringLiteral("Stopped before anything was written");
    else if (!End.Kept)
        End.Message = QStringLiteral("No output file was written");
}

// Where a lossless cut really starts and ends, when it is known, in the terminate or segment object.
void AddCutFields(QJsonObject& Object, const TSegmentEnd& End, bool Lossless) {
    if (Lossless && End.Written && End.Info.CutStart >= 0 && End.Info.CutEnd >= 0) {
        Object.insert(QStringLiteral("cut_start"), double(End.Info.CutStart) / 1e6);
        Object.insert(QStringLiteral("cut_end"), double(End.Info.CutEnd) / 1e6);
    }
    if (Lossless && End.Written && End.Info.HeadPictures >= 0) {
        Object.insert(QStringLiteral("first_picture"), double(End.Info.CutStart) / 1e6);
        Object.insert(QStringLiteral("last_picture"), double(End.Info.LastPicture) / 1e6);
        Object.insert(QStringLiteral("head_reencoded"), End.Info.HeadPictures);
        Object.insert(QStringLiteral("tail_reencoded"), End.Info.TailPictures);
        Object.insert(QStringLiteral("audio_offset"), double(End.Info.AudioOffset) / 1e6);
    }
    if (!End.Info.Warnings.isEmpty())
        Object.insert(QStringLiteral("warnings"), QJsonArray::fromStringList(End.Info.Warnings));
}

// Reports a segment's end: a JSON "segment" line, or the cut line and the output path on standard output
// and warnings and the reason of a failure on standard error.
void ReportSegmentEnd(const TSplitArguments& Args, int Index, const TSegmentEnd& End,
                      const QString& OutputPath) {
    const int Count = int(Args.Segments.size());
    const TSplitSegment& Segment = Args.Segments[Index];
    if (Args.Json) {
        QJsonObject Object{{"event", "segment"},
                           {"segment", Index + 1},
                           {"segments", Count},
                           {"start", Segment.StartText.toDouble()},
                           {"end", Segment.EndText.toDouble()},
                           {"finished", End.Info.Finished},
                           {"error", End.Failed},
                           {"message", End.Message},
                           {"output", End.Kept ? OutputPath : QString()}};
        AddCutFields(Object, End, Args.Lossless);
        PrintJson(Object);
        if (Count == 1 || End.Message.isEmpty())
            return;
    }
    const QString Prefix =
        Count > 1 ? QStringLiteral("segment %1/%2: ").arg(Index + 1).arg(Count) : QString();
    if (!End.Message.isEmpty()) {
        // A single segment's reason is the run's own and comes with its end.
        if (Count > 1)
            PrintError(Prefix + QStringLiteral("%1 to %2: ").arg(Segment.StartText, Segment.EndText) +
                       End.Message);
        return;
    }
    for (const QString& Warning : End.Info.Warnings)
        PrintError(Prefix + QStringLiteral("warning: ") + Warning);
    if (Args.Lossless && End.Info.CutStart >= 0 && End.Info.CutEnd >= 0)
        PrintLine(Prefix + QStringLiteral("cut %1 s to %2 s (marks %3 to %4)")
                               .arg(double(End.Info.CutStart) / 1e6, 0, 'f', 3)
                               .arg(double(End.Info.CutEnd) / 1e6, 0, 'f', 3)
                               .arg(Segment.StartText, Segment.EndText));
    if (Args.Lossless && End.Info.HeadPictures >= 0)
        PrintLine(Prefix +
                  QStringLiteral("pictures %1 s to %2 s, re-encoded %3 at the head and %4 at the tail, "
                                 "sound %5 s from the first picture")
                      .arg(double(End.Info.CutStart) / 1e6, 0, 'f', 3)
                      .arg(double(End.Info.LastPicture) / 1e6, 0, 'f', 3)
                      .arg(End.Info.HeadPictures)
                      .arg(End.Info.TailPictures)
                      .arg(double(End.Info.AudioOffset) / 1e6, 0, 'f', 3));
    PrintLine(OutputPath);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication App(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("corvinta-split"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CVS_VERSION));
    TSplitCommandLine CommandLine;
    TSplitArguments Args;
    QString Problem;
    switch (CommandLine.Read(App.arguments(), Args, Problem)) {
    case srHelp:
        std::fputs(CommandLine.HelpText().toLocal8Bit().constData(), stdout);
        return ecDone;
    case srVersion:
        PrintLine(QStringLiteral("corvinta-split %1").arg(QCoreApplication::applicationVersion()));
        return ecDone;
    case srListFormats:
        for (const QString& Line : FormatLines())
            PrintLine(Line);
        return ecDone;
    case srUsageError:
        return UsageError(App.arguments().contains(QStringLiteral("--json")), Problem);
    case srRun:
        break;
    }

    TSplitJob Job;
    Job.InputFileName = QFileInfo(Args.Input).absoluteFilePath();
    Job.OutputFolder = QFileInfo(Args.OutputFolder).absoluteFilePath();
    Job.OverwriteExisting = Args.Overwrite;
    Job.VolumeStep = Args.Volume;
    if (const std::optional<QString> Problem = ChooseOutput(Args, Job))
        return UsageError(Args.Json, *Problem);
    // A pipe or device would be read by the probe and then again by the engine: refused up front.
    if (IsSpecialFile(Job.InputFileName))
        return Terminate(Args.Json, ecFailed, SpecialFileText(Job.InputFileName));

    TFFmpegEngine Engine;
    Engine.LoadLibraries(ProgramFolder()); // as the window does at creation; the job checks it again
    if (Engine.LibrariesLoaded() && !ReadSourceFacts(Engine, Job))
        return Terminate(Args.Json, ecFailed, QString::fromLatin1(NoVideoFrameText), true);

    // Every segment's marks are checked before anything runs: a refused segment refuses the run.
    const int Count = int(Args.Segments.size());
    TConsoleCaller Caller;
    if (!CheckBeforeRip(Job, Engine, Caller))
        return Terminate(Args.Json, ecFailed, Caller.LastText, true);
    for (int Index = 0; Index < Count; ++Index) {
        TSplitJob Part = Job;
        Part.StartText = Args.Segments[Index].StartText;
        Part.EndText = Args.Segments[Index].EndText;
        Caller.Prefix = Count > 1 ? QStringLiteral("segment %1/%2 (%3 to %4): ")
                                        .arg(Index + 1)
                                        .arg(Count)
                                        .arg(Part.StartText, Part.EndText)
                                  : QString();
        if (!CheckMarks(Part, Caller))
            return Terminate(Args.Json, ecFailed, Caller.LastText, true);
    }
    Caller.Prefix.clear();

    TSplitProgress Progress(SegmentLengths(Args.Segments, Job));
    QElapsedTimer Clock;
    Engine.OnProgress = [&Args, &Progress, &Clock](QObject*, PProgressInfo Info) {
        Progress.Report(*Info, double(Clock.nsecsElapsed()) / 1e9);
        if (Args.Json)
            PrintJson(Progress.Json(*Info));
        else
            PrintLine(Progress.Line(*Info));
    };
    // Reports come on termination threads, in task order: each is copied and handled on the main thread.
    // Reports of tasks dropped before the run started (a refused segment) are not the run's.
    std::vector<TSegmentEnd> Ends(Count);
    QStringList OutputPaths;
    bool Started = false;
    Engine.OnTerminate = [&](QObject*, const TTerminateInfo& Info) {
        const TTerminateInfo Copy = Info;
        QMetaObject::invokeMethod(
            &App,
            [&, Copy] {
                if (!Started)
                    return;
                if (Copy.TaskIndex < 0) {
                    QCoreApplication::quit();
                    return;
                }
                if (Copy.TaskIndex >= Count || Copy.TaskIndex >= OutputPaths.size())
                    return;
                TSegmentEnd& End = Ends[Copy.TaskIndex];
                End.Reported = true;
                End.Info = Copy;
                JudgeSegmentEnd(End, OutputPaths[Copy.TaskIndex], FirstStopSignal() != 0);
                ReportSegmentEnd(Args, Copy.TaskIndex, End, OutputPaths[Copy.TaskIndex]);
            },
            Qt::QueuedConnection);
    };
    // A stop request by signal stops the engine like the window's "Stop Splitting".
    InstallStopSignals([&Engine] {
        PrintError(QStringLiteral("Stopping: the part written so far is kept"));
        Engine.Stop(false);
    });

    Clock.start();
    if (!FFGoConvertSegments(Job, Args.Segments, Engine, Caller, OutputPaths)) {
        const QString Message =
            Caller.Shown
                ? Caller.LastText
                : QStringLiteral("The split job was refused: the marks or the choices cannot be read.");
        return Terminate(Args.Json, ecFailed, Message, Caller.Shown);
    }
    Started = true;
    KeepOutputsForSignals(OutputPaths);
    App.exec();
    Engine.ClearTasks();

    // Segments without a report are judged too (an engine that never ended them failed them).
    const int Stop = FirstStopSignal();
    int WrittenCount = 0;
    bool AllFinished = true;
    QJsonArray Outputs;
    for (int Index = 0; Index < Count; ++Index) {
        TSegmentEnd& End = Ends[Index];
        if (!End.Reported) {
            JudgeSegmentEnd(End, OutputPaths.value(Index), Stop != 0);
            ReportSegmentEnd(Args, Index, End, OutputPaths.value(Index));
        }
        WrittenCount += End.Written ? 1 : 0;
        AllFinished = AllFinished && End.Info.Finished;
        Outputs.append(End.Kept ? OutputPaths.value(Index) : QString());
    }
    const int Code = Stop != 0               ? 128 + Stop
                     : WrittenCount == Count ? ecDone
                     : WrittenCount > 0      ? ecPartly
                                             : ecFailed;
    QJsonObject Extra{{"finished", AllFinished}, {"outputs", Outputs}};
    QString Message;
    if (Count == 1) {
        // One segment: its end is the run's.
        Message = Ends[0].Message;
        Extra.insert(QStringLiteral("output"), Outputs[0]);
        AddCutFields(Extra, Ends[0], Args.Lossless);
    } else if (Code != ecDone) {
        Message = QStringLiteral("%1 of %2 segments written").arg(WrittenCount).arg(Count);
    }
    return Terminate(Args.Json, Code, Message, false, Extra);
}

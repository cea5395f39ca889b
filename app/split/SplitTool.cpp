// The headless split tool: builds a split job from its arguments through the window's format catalogue,
// choice lists and quality coupling, runs it with the engine and reports progress and the result. SIGINT,
// SIGTERM and SIGHUP stop the run as the window's "Stop Splitting" does; a second one ends it at once.
#include "engine/FFmpegEngine.h"
#include "media/MyUtils.h"
#include "profiles/CheckBeforeRipPAS.h"
#include "profiles/FFGoConvertPAS.h"
#include "profiles/FillOutputFormatPAS.h"
#include "profiles/FillVideoAudioComboPAS.h"
#include "profiles/GeneralPAS.h"
#include "profiles/LosslessCutPAS.h"
#include "profiles/SourceFactsPAS.h"
#include "profiles/SplitJob.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QStringList>
#include <atomic>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum TExitCode { ecDone = 0, ecFailed = 1, ecUsage = 2 };

const char* const UsageText =
    "Usage: corvinta-split --input FILE --start S --end E (--format \"FORMAT LINE\" | --lossless)\n"
    "                      --output-folder DIR [--overwrite] [--video-quality N] [--audio-quality N]\n"
    "                      [--letterbox] [--volume STEP] [--json]\n"
    "       corvinta-split --list-formats\n"
    "S and E are seconds (12.35); N is 0 (Highest) to 4 (Lowest); STEP is 0 to 200 in steps of 20\n"
    "(100 leaves the volume unchanged). Both marks 0 convert the whole file.\n";

struct TSplitArguments {
    QString Input;
    QString Start;
    QString End;
    QString Format;
    QString OutputFolder;
    bool Overwrite = false;
    int VideoQuality = -1;
    int AudioQuality = -1;
    bool LetterBox = false;
    int Volume = 100;
    bool ListFormats = false;
    bool Json = false;
    bool Lossless = false;
};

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

// A mark given as seconds ("12", "12.3", "12.35") in the window's form with two decimals. An empty mark
// stays empty: the job's checks refuse it as the window does.
std::optional<QString> MarkText(const QString& Value) {
    if (Value.isEmpty())
        return QString();
    bool Ok = false;
    const double Seconds = Value.toDouble(&Ok);
    if (!Ok || !std::isfinite(Seconds) || Seconds < 0 || Seconds > 1e9)
        return std::nullopt;
    return QString::number(Seconds, 'f', 2);
}

std::optional<int> NumberIn(const QString& Value, int Min, int Max) {
    bool Ok = false;
    const int Number = Value.toInt(&Ok);
    if (!Ok || Number < Min || Number > Max)
        return std::nullopt;
    return Number;
}

// Reads the arguments; the reason when they are not usable.
std::optional<QString> ParseArguments(const QStringList& Arguments, TSplitArguments& Args) {
    bool HasStart = false, HasEnd = false;
    for (int I = 1; I < Arguments.size(); ++I) {
        const QString& Name = Arguments[I];
        auto Value = [&]() -> std::optional<QString> {
            if (I + 1 >= Arguments.size())
                return std::nullopt;
            return Arguments[++I];
        };
        auto Need = [&](QString& Target) -> std::optional<QString> {
            const std::optional<QString> Text = Value();
            if (!Text)
                return QStringLiteral("%1 needs a value").arg(Name);
            Target = *Text;
            return std::nullopt;
        };
        std::optional<QString> Error;
        QString Text;
        if (Name == QLatin1String("--input")) {
            Error = Need(Args.Input);
        } else if (Name == QLatin1String("--start") || Name == QLatin1String("--end")) {
            Error = Need(Text);
            if (!Error) {
                const std::optional<QString> Mark = MarkText(Text);
                if (!Mark)
                    return QStringLiteral("%1 takes seconds, not \"%2\"").arg(Name, Text);
                (Name == QLatin1String("--start") ? Args.Start : Args.End) = *Mark;
                (Name == QLatin1String("--start") ? HasStart : HasEnd) = true;
            }
        } else if (Name == QLatin1String("--format")) {
            Error = Need(Args.Format);
        } else if (Name == QLatin1String("--output-folder")) {
            Error = Need(Args.OutputFolder);
        } else if (Name == QLatin1String("--video-quality") || Name == QLatin1String("--audio-quality")) {
            Error = Need(Text);
            if (!Error) {
                const std::optional<int> Step = NumberIn(Text, 0, 4);
                if (!Step)
                    return QStringLiteral("%1 takes 0 to 4, not \"%2\"").arg(Name, Text);
                (Name == QLatin1String("--video-quality") ? Args.VideoQuality : Args.AudioQuality) = *Step;
            }
        } else if (Name == QLatin1String("--volume")) {
            Error = Need(Text);
            if (!Error) {
                const std::optional<int> Step = NumberIn(Text, 0, 200);
                if (!Step || *Step % 20 != 0)
                    return QStringLiteral("--volume takes 0 to 200 in steps of 20, not \"%1\"").arg(Text);
                Args.Volume = *Step;
            }
        } else if (Name == QLatin1String("--overwrite")) {
            Args.Overwrite = true;
        } else if (Name == QLatin1String("--letterbox")) {
            Args.LetterBox = true;
        } else if (Name == QLatin1String("--list-formats")) {
            Args.ListFormats = true;
        } else if (Name == QLatin1String("--json")) {
            Args.Json = true;
        } else if (Name == QLatin1String("--lossless")) {
            Args.Lossless = true;
        } else {
            return QStringLiteral("unknown argument \"%1\"").arg(Name);
        }
        if (Error)
            return Error;
    }
    if (Args.ListFormats)
        return std::nullopt;
    if (Args.Input.isEmpty() || Args.OutputFolder.isEmpty() || !HasStart || !HasEnd)
        return QStringLiteral("--input, --start, --end and --output-folder are needed");
    if (Args.Lossless == !Args.Format.isEmpty())
        return QStringLiteral("give either --format or --lossless");
    if (Args.Lossless && (Args.LetterBox || Args.VideoQuality >= 0 || Args.AudioQuality >= 0))
        return QStringLiteral("--lossless cuts without re-encoding: no --letterbox or quality steps");
    return std::nullopt;
}

QStringList FormatLines() {
    QStringList Lines;
    for (const QString& Line : OutputFormatLines())
        if (IsOutputFormatLine(Line))
            Lines << Line;
    return Lines;
}

// The job assembly's caller: messages go to standard error.
class TConsoleCaller : public TSplitJobCaller {
public:
    void JobRunning() override {}
    void JobIdle() override {}
    void ShowInformation(const QString& Text) override {
        Shown = true;
        LastText = Text;
        PrintError(Text);
    }
    void BrowseOutputFolder() override {}
    bool Shown = false;
    QString LastText;
};

// The end of the tool: the JSON "terminate" line (with --json) and the message on standard error, or the
// output's path on standard output; gives Code back.
int Terminate(bool Json, int Code, const QString& Message, bool Finished = false,
              const QString& Output = QString(), bool MessagePrinted = false, const QJsonObject& Extra = {}) {
    if (Json) {
        QJsonObject Object{{"event", "terminate"},
                           {"finished", Finished},
                           {"error", Code != ecDone && Code < 128}, // a stop by signal is no error
                           {"message", Message},
                           {"output", Output}};
        for (auto Field = Extra.begin(); Field != Extra.end(); ++Field)
            Object.insert(Field.key(), Field.value());
        PrintJson(Object);
    } else if (Code == ecDone)
        PrintLine(Output);
    if (!Message.isEmpty() && !MessagePrinted)
        PrintError(Message);
    return Code;
}

// Stop requests by signal. The first is passed to the event loop through a pipe; a second one ends the
// process at once from the handler, removing the output's work file and an empty claim of its name.
struct TSignalState {
    int Pipe[2] = {-1, -1};
    std::atomic<int> First{0}; // lock-free, so safe in a handler
    std::atomic<int> Count{0};
    char WorkName[PATH_MAX] = {0};
    char ClaimName[PATH_MAX] = {0};
};
TSignalState Signals;

void OnStopSignal(int Signal) {
    if (++Signals.Count > 1) {
        if (Signals.WorkName[0])
            ::unlink(Signals.WorkName);
        struct stat Info;
        if (Signals.ClaimName[0] && lstat(Signals.ClaimName, &Info) == 0 && S_ISREG(Info.st_mode) &&
            Info.st_size == 0)
            ::unlink(Signals.ClaimName);
        _exit(128 + Signal);
    }
    Signals.First = Signal;
    const char Byte = char(Signal);
    [[maybe_unused]] const ssize_t Written = ::write(Signals.Pipe[1], &Byte, 1);
}

void InstallStopSignals() {
    if (::pipe2(Signals.Pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction Action {};
    Action.sa_handler = &OnStopSignal;
    sigemptyset(&Action.sa_mask);
    Action.sa_flags = SA_RESTART;
    for (int Signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(Signal, &Action, nullptr);
}

// Copies Text into a signal handler's buffer.
void KeepForSignal(char* Buffer, const QByteArray& Text) {
    const size_t Length = std::min(size_t(Text.size()), size_t(PATH_MAX - 1));
    std::memcpy(Buffer, Text.constData(), Length);
    Buffer[Length] = 0;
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
        const int Line = Choices.ComboOutputFormat.Items.indexOf(Args.Format);
        if (Line < 0 || !IsOutputFormatLine(Args.Format))
            return QStringLiteral("unknown format \"%1\" (see --list-formats)").arg(Args.Format);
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
    }
    FillSplitJobChoices(Job, Choices);
    // Every video and audio stream is copied into the source's own container, named with its extension.
    if (Args.Lossless && !SetLosslessChoices(Job))
        return QStringLiteral("--lossless needs an input file name with an extension");
    return std::nullopt;
}

// What the engine reported for the job.
struct TOutcome {
    std::mutex Lock;
    bool Reported = false;
    TTerminateInfo Info;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication App(argc, argv);
    InstallStopSignals();
    TSplitArguments Args;
    const bool Json = App.arguments().contains(QStringLiteral("--json"));
    if (const std::optional<QString> Problem = ParseArguments(App.arguments(), Args)) {
        std::fputs(UsageText, stderr);
        return Terminate(Json, ecUsage, QStringLiteral("corvinta-split: ") + *Problem);
    }
    if (Args.ListFormats) {
        for (const QString& Line : FormatLines())
            PrintLine(Line);
        return ecDone;
    }

    TSplitJob Job;
    Job.InputFileName = QFileInfo(Args.Input).absoluteFilePath();
    Job.OutputFolder = QFileInfo(Args.OutputFolder).absoluteFilePath();
    Job.OverwriteExisting = Args.Overwrite;
    Job.StartText = Args.Start;
    Job.EndText = Args.End;
    Job.VolumeStep = Args.Volume;
    if (const std::optional<QString> Problem = ChooseOutput(Args, Job)) {
        std::fputs(UsageText, stderr);
        return Terminate(Args.Json, ecUsage, QStringLiteral("corvinta-split: ") + *Problem);
    }
    // A pipe or device would be read by the probe and then again by the engine: refused up front.
    if (IsSpecialFile(Job.InputFileName))
        return Terminate(Args.Json, ecFailed, SpecialFileText(Job.InputFileName));

    TFFmpegEngine Engine;
    Engine.LoadLibraries(ProgramFolder()); // as the window does at creation; the job checks it again
    if (Engine.LibrariesLoaded() && !ReadSourceFacts(Engine, Job))
        return Terminate(Args.Json, ecFailed, QString::fromLatin1(NoVideoFrameText), false, QString(), true);

    Engine.OnProgress = [&Args](QObject*, PProgressInfo Info) {
        const bool Known = Info->TotalDuration > 0;
        const double Percent =
            Known ? std::min(100.0, 100.0 * double(Info->CurrentDuration) / double(Info->TotalDuration))
                  : 0.0;
        if (Args.Json) {
            QJsonObject Object{{"event", "progress"},
                               {"frame", Info->FrameNumber},
                               {"time", double(Info->CurrentDuration) / 1e6},
                               {"size", double(Info->TotalSize)}};
            if (Known)
                Object.insert(QStringLiteral("percent"), std::round(Percent * 10.0) / 10.0);
            PrintJson(Object);
        } else if (Known) {
            PrintLine(QStringLiteral("%1% frame %2").arg(Percent, 0, 'f', 1).arg(Info->FrameNumber));
        } else {
            PrintLine(QStringLiteral("frame %1").arg(Info->FrameNumber));
        }
    };
    TOutcome Outcome;
    Engine.OnTerminate = [&Outcome, &App](QObject*, const TTerminateInfo& Info) {
        // Runs on a termination thread: the record is copied under the lock, the loop ended through the
        // queue.
        if (Info.TaskIndex >= 0) {
            std::lock_guard Lock(Outcome.Lock);
            Outcome.Reported = true;
            Outcome.Info = Info;
            return;
        }
        QMetaObject::invokeMethod(&App, &QCoreApplication::quit, Qt::QueuedConnection);
    };

    // A stop request by signal stops the engine like the window's "Stop Splitting".
    std::optional<QSocketNotifier> StopNotifier;
    if (Signals.Pipe[0] >= 0) {
        StopNotifier.emplace(Signals.Pipe[0], QSocketNotifier::Read);
        QObject::connect(&*StopNotifier, &QSocketNotifier::activated, &App, [&Engine] {
            char Byte;
            while (::read(Signals.Pipe[0], &Byte, 1) > 0) {
            }
            PrintError(QStringLiteral("Stopping: the part written so far is kept"));
            Engine.Stop(false);
        });
    }

    TConsoleCaller Caller;
    if (!CheckBeforeStart(Job, Engine, Caller))
        return Terminate(Args.Json, ecFailed, Caller.LastText, false, QString(), true);
    if (!FFGoConvert(Job, Engine, Caller)) {
        const QString Message =
            Caller.Shown
                ? Caller.LastText
                : QStringLiteral("The split job was refused: the marks or the choices cannot be read.");
        return Terminate(Args.Json, ecFailed, Message, false, QString(), Caller.Shown);
    }
    const TOutputOptions* Output = Engine.TaskCount() > 0 ? Engine.Task(0)->OutputOptions(0) : nullptr;
    const QString OutputPath = Output ? Output->FileName : QString();
    KeepForSignal(Signals.WorkName, PreferredWorkName(OutputPath));
    KeepForSignal(Signals.ClaimName, QFile::encodeName(OutputPath));
    App.exec();

    TTerminateInfo Info;
    {
        std::lock_guard Lock(Outcome.Lock);
        Info = Outcome.Info;
        if (!Outcome.Reported)
            Info.Exception = true;
    }
    const QFileInfo Written(OutputPath);
    const bool Kept = !Info.Exception && !OutputPath.isEmpty() && Written.isFile() && Written.size() > 0;
    int Code = ecDone;
    QString Message;
    if (Info.Exception) {
        Code = ecFailed;
        Message =
            Info.ExceptionMsg.isEmpty() ? QStringLiteral("The engine reported an error") : Info.ExceptionMsg;
    } else if (Signals.First != 0) {
        Code = 128 + Signals.First.load();
        Message = Kept ? QStringLiteral("Stopped: the part written so far is %1").arg(OutputPath)
                       : QStringLiteral("Stopped before anything was written");
    } else if (!Kept) {
        Code = ecFailed;
        Message = QStringLiteral("No output file was written");
    }
    // A lossless cut starts on a key frame: where it really starts and ends is told beside the marks.
    const bool CutKnown = Args.Lossless && Code == ecDone && Info.CutStart >= 0 && Info.CutEnd >= 0;
    QJsonObject Extra;
    if (CutKnown) {
        Extra.insert(QStringLiteral("cut_start"), double(Info.CutStart) / 1e6);
        Extra.insert(QStringLiteral("cut_end"), double(Info.CutEnd) / 1e6);
    }
    if (!Info.Warnings.isEmpty())
        Extra.insert(QStringLiteral("warnings"), QJsonArray::fromStringList(Info.Warnings));
    if (!Args.Json) {
        for (const QString& Warning : Info.Warnings)
            PrintError(QStringLiteral("warning: ") + Warning);
        if (CutKnown)
            PrintLine(QStringLiteral("cut %1 s to %2 s (marks %3 to %4)")
                          .arg(double(Info.CutStart) / 1e6, 0, 'f', 3)
                          .arg(double(Info.CutEnd) / 1e6, 0, 'f', 3)
                          .arg(Args.Start, Args.End));
    }
    Engine.ClearTasks();
    return Terminate(Args.Json, Code, Message, Info.Finished, Kept ? OutputPath : QString(), false, Extra);
}

// The job assembly: output path, engine records from the split request, and the start of the task.
#include "profiles/FFGoConvertPAS.h"

#include "profiles/CheckBeforeRipPAS.h"
#include "profiles/FillVideoAudioComboPAS.h"
#include "profiles/GeneralPAS.h"
#include "profiles/GetNewAudioVideoCodecPAS.h"
#include "profiles/LetterBOXPas.h"
#include "profiles/MagicTablePAS.h"
#include "profiles/SetFFEngineVolumePAS.h"
#include "profiles/isAudioPas.h"

#include "media/DisplayMatrix.h"

#include <QFile>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>
#include <unistd.h>

namespace {

// The characters before the first blank; a text without a blank gives an empty part.
QString PartBeforeFirstBlank(const QString& Text) {
    const int Blank = Text.indexOf(u' ');
    return Blank < 0 ? QString() : Text.left(Blank);
}

bool FitsInt32(qint64 Value) {
    return Value >= std::numeric_limits<int32_t>::min() && Value <= std::numeric_limits<int32_t>::max();
}

bool ReadInt32(const QString& Text, int32_t& Value) {
    bool Ok = false;
    const qint64 Read = Text.toLongLong(&Ok);
    if (!Ok || !FitsInt32(Read))
        return false;
    Value = static_cast<int32_t>(Read);
    return true;
}

// Whether two paths name the same file (through links too).
bool SameFile(const QString& A, const QString& B) {
    std::error_code Error;
    const bool Same =
        std::filesystem::equivalent(std::filesystem::path(QFile::encodeName(A).toStdString()),
                                    std::filesystem::path(QFile::encodeName(B).toStdString()), Error);
    return !Error && Same;
}

// Frame size and aspect ratio without bands: a size entry, or the source's for "Original Size".
bool SetPlainSize(const TSplitJob& Job, TOutputOptions& Options) {
    QString Size = Job.VideoSizeText.toLower();
    if (Size.contains(u'('))
        Size = PartBeforeFirstBlank(Size);
    QString Target;
    if (Size != QLatin1String("original size")) {
        const int X = Size.indexOf(u'x');
        if (X < 0)
            return false;
        const QString Width = Size.left(X);
        const QString Height = Size.mid(X + 1);
        Target = Width + QLatin1Char('x') + Height;
        bool WidthOk = false;
        bool HeightOk = false;
        const double W = Width.toDouble(&WidthOk);
        const double H = Height.toDouble(&HeightOk);
        if (WidthOk && HeightOk && H != 0 && std::isfinite(W / H))
            Options.FrameAspectRatio = FloatToStr(W / H);
    } else {
        Target = Job.SourceSize;
        Options.FrameAspectRatio = Job.SourceAspect;
    }
    Options.FrameSize = Target;
    Options.PadTop = 0;
    Options.PadBottom = 0;
    Options.PadLeft = 0;
    Options.PadRight = 0;
    return true;
}

// The source's size and proportions as the output shows them. A source whose display matrix turns it a
// quarter keeps its coded picture and the matrix in a container that stores one; any other container gets
// its pictures turned upright, so "Original Size" and the letterbox bands follow the turned picture.
TSplitJob WithShownSource(const TSplitJob& Job, const QString& VideoCodec) {
    TSplitJob Shown = Job;
    if (!Job.SourceTurnedSideways || VideoCodec == QLatin1String("copy") ||
        MuxerKeepsDisplayMatrix(Job.Container.toLower()))
        return Shown;
    const int X = Job.SourceSize.indexOf(u'x');
    if (X < 0)
        return Shown;
    const QString Width = Job.SourceSize.left(X);
    const QString Height = Job.SourceSize.mid(X + 1);
    Shown.SourceSize = Height + QLatin1Char('x') + Width;
    bool WidthOk = false, HeightOk = false;
    const double W = Width.toDouble(&WidthOk);
    const double H = Height.toDouble(&HeightOk);
    if (WidthOk && HeightOk && W > 0 && std::isfinite(H / W))
        Shown.SourceAspect = FloatToStr(H / W).left(6);
    return Shown;
}

// The NTSC rate a rounded text such as "29.97" or "23.975" stands for (N*1000/1001 for the usual N), or
// the text itself: read as a decimal it would be a slightly different rate (2997/100) whose pictures
// drift from the sound and from every other NTSC file.
QString ExactNtscRate(const QString& Number) {
    bool Ok = false;
    const double Value = Number.toDouble(&Ok);
    if (!Ok)
        return Number;
    for (const int Whole : {15, 24, 30, 48, 60, 120}) {
        const double Ntsc = Whole * 1000.0 / 1001.0;
        if (std::fabs(Value - Ntsc) < 0.0015 * Whole / 30 + 0.001 && std::fabs(Value - Whole) > 0.01)
            return QStringLiteral("%1/1001").arg(Whole * 1000);
    }
    return Number;
}

// The frame rate the job asks for: "Auto" and "Original" take the source's exact rate (a fraction such as
// 30000/1001) where it is known, the whole number otherwise; a list entry gives its number, an NTSC one as
// its exact fraction.
QString FrameRateOption(const TSplitJob& Job) {
    const QString Rate = Job.FrameRateText.trimmed().toLower();
    if (Rate == QLatin1String("auto") || Rate == QLatin1String("original"))
        return Job.SourceExactFrameRate.isEmpty() ? Job.SourceFrameRate : Job.SourceExactFrameRate;
    // A list entry without a unit ("23.975") is its number.
    const QString Text = Job.FrameRateText.trimmed();
    bool Number = false;
    Text.toDouble(&Number);
    return ExactNtscRate(Number ? Text : PartBeforeFirstBlank(Text));
}

void AddOptionLine(TOutputOptions& Options, const QString& Line) {
    if (!Options.ExtOptions.isEmpty())
        Options.ExtOptions += QLatin1Char('\n');
    Options.ExtOptions += Line;
}

// The encoder settings of a constant-quality format: the quality value (or the bitrate already set), the
// speed preset, the encoder's own threads on every core, the pixel format by the source's depth and the
// tag and index placement the container's players want. False for a value the encoder does not take.
bool SetConstantQuality(const TSplitJob& Job, const Quality& Row, TOutputOptions& Options) {
    const TConstantQualityEncoder* Encoder = FindConstantQualityEncoder(Options.VideoCodec);
    if (!Encoder)
        return false;
    const QString Rate = Job.VideoBitrateText.trimmed();
    if (Rate.startsWith(ConstantQualityPrefix().trimmed())) {
        bool Ok = false;
        const int Value = Rate.mid(ConstantQualityPrefix().size()).trimmed().toInt(&Ok);
        if (!Ok || Value < 0 || Value > Encoder->MaxQuality)
            return false;
        AddOptionLine(Options, QStringLiteral("crf=%1").arg(Value));
        // VP9 is at a constant quality only without a target rate.
        if (Options.VideoCodec == QLatin1String("libvpx-vp9"))
            AddOptionLine(Options, QStringLiteral("vb=0"));
        Options.VideoBitrate = -1;
    }
    const QString Preset = Job.VideoPresetText.trimmed();
    if (!Preset.isEmpty()) {
        if (!ReadSpecElements(Row.PresetSpec).Entries.contains(Preset))
            return false;
        AddOptionLine(Options, QLatin1String(Encoder->PresetOption) + QLatin1Char('=') + Preset);
    }
    if (*Encoder->Options)
        AddOptionLine(Options, QString::fromLatin1(Encoder->Options));
    // Two frame threads: both cores work, and the same settings give the same bytes on every run.
    AddOptionLine(Options, QStringLiteral("vthreads=2"));
    AddOptionLine(Options, QStringLiteral("pix_fmt_by_depth=") + QLatin1String(Encoder->PixFmtsByDepth));
    if (Row.Container == QLatin1String("MP4") && Options.VideoCodec == QLatin1String("libx265"))
        Options.VideoTag = QStringLiteral("hvc1");
    // MP4 has no subtitle form of its own by default: the source's lines are kept as timed text.
    if (Row.Container == QLatin1String("MP4"))
        Options.SubtitleCodec = QStringLiteral("mov_text");
    return true;
}

bool SetVideoBitrate(const TSplitJob& Job, TOutputOptions& Options) {
    bool Ok = false;
    const qint64 Kbps = PartBeforeFirstBlank(Job.VideoBitrateText.trimmed()).toLongLong(&Ok);
    if (!Ok || !FitsInt32(Kbps) || !FitsInt32(Kbps * 1000))
        return false;
    Options.VideoBitrate = static_cast<int32_t>(Kbps * 1000);
    if (Job.HoldVideoBitrate && Options.VideoBitrate > 0) {
        // Lowest and highest rate at the bitrate over a one-second buffer: the encoder pads simple pictures
        // instead of leaving the part short.
        Options.VideoMinRate = Options.VideoBitrate;
        Options.VideoMaxRate = Options.VideoBitrate;
        Options.VideoBufSize = Options.VideoBitrate;
    }
    return true;
}

bool SetVideo(const TSplitJob& Request, TOutputOptions& Options) {
    Options.VideoCodec = GetNewVideoCodec(Request.VideoCodecText);
    const TSplitJob Job = WithShownSource(Request, Options.VideoCodec);
    if (Job.OutputFormatName.contains(QLatin1String("DivX")))
        Options.VideoTag = QStringLiteral("DIVX");
    // The classic formats' H.264 takes the built-in option set; the constant-quality formats take the
    // encoder's own speed preset instead (SetConstantQuality).
    const Quality* Row = FindQualityRow(Job.OutputFormatName);
    const bool ConstantQuality = Row && HasConstantQuality(*Row);
    if (Options.VideoCodec == QLatin1String("libx264") && !ConstantQuality)
        Options.VideoPreset = QStringLiteral("libx264-default");

    if (Job.LetterBox)
        LetterBox(Job, Options);
    else if (!SetPlainSize(Job, Options))
        return false;

    Options.FrameRate = FrameRateOption(Job);

    Options.DisableVideo = false;
    if (ConstantQuality) {
        if (!Job.VideoBitrateText.trimmed().startsWith(ConstantQualityPrefix().trimmed()) &&
            !SetVideoBitrate(Job, Options))
            return false;
        return SetConstantQuality(Job, *Row, Options);
    }
    return SetVideoBitrate(Job, Options);
}

bool SetAudio(const TSplitJob& Job, TOutputOptions& Options) {
    Options.AudioCodec = GetNewAudioCodec(Job.AudioCodecText);

    // A codec that takes no bitrate (a copy, flac, pcm) may come without one.
    if (AudioCodecTakesBitrate(Job.AudioCodecText) || !Job.AudioBitrateText.trimmed().isEmpty()) {
        bool Ok = false;
        const double Kbps = PartBeforeFirstBlank(Job.AudioBitrateText.trimmed()).toDouble(&Ok);
        const double Bits = std::round(Kbps * 1000.0);
        if (!Ok || !std::isfinite(Bits) || Bits < std::numeric_limits<int32_t>::min() ||
            Bits > std::numeric_limits<int32_t>::max())
            return false;
        Options.AudioBitrate = static_cast<int32_t>(Bits);
    }

    if (!ReadInt32(PartBeforeFirstBlank(Job.SampleRateText.trimmed()), Options.AudioSampleRate))
        return false;

    Options.AudioChannels = Job.ChannelsText.trimmed().toLower() == QLatin1String("mono") ? 1 : 2;
    const QString Container = Job.Container.toLower();
    if (Container == QLatin1String("3gp") || Container == QLatin1String("3g2") ||
        Container == QLatin1String("amr"))
        Options.AudioChannels = 1;

    Options.AudioVolume = SetFFEngineVolume(Job.VolumeStep);
    if (Options.AudioVolume == 0)
        Options.DisableAudio = true;
    return true;
}

// Start time and length from the marks. Both marks "0.00" mean the whole file: the length stays unset
// so that nothing at the end is cut off. A mark before zero or an end before the start is refused.
bool SetTimes(const TSplitJob& Job, TOutputOptions& Options) {
    int64_t Start = 0;
    int64_t End = 0;
    if (!ReadMarkTime(Job.StartText, Start) || !ReadMarkTime(Job.EndText, End) || End < Start)
        return false;
    Options.StartTime = Start;
    if (Job.StartText == QLatin1String("0.00") && Job.EndText == QLatin1String("0.00"))
        Options.RecordingTime = AV_NOPTS_VALUE;
    else
        Options.RecordingTime = End - Start;
    return true;
}

enum TJobStep { jsStarted, jsAbandoned, jsInputRefused, jsOutputRefused };

} // namespace

bool ReadMarkTime(const QString& Text, int64_t& Microseconds) {
    const int Point = Text.indexOf(u'.');
    if (Point <= 0 || Point > 12)
        return false;
    int64_t Whole = 0;
    for (int I = 0; I < Point; ++I) {
        if (Text[I].unicode() < u'0' || Text[I].unicode() > u'9')
            return false;
        Whole = Whole * 10 + (Text[I].unicode() - u'0');
    }
    const QString Digits = Text.mid(Point + 1, 2);
    if (Digits.isEmpty())
        return false;
    int64_t Fraction = 0;
    for (int I = 0; I < 2; ++I) {
        int Digit = 0;
        if (I < Digits.size()) {
            if (Digits[I].unicode() < u'0' || Digits[I].unicode() > u'9')
                return false;
            Digit = Digits[I].unicode() - u'0';
        }
        Fraction = Fraction * 10 + Digit;
    }
    Microseconds = Whole * 1000000 + Fraction * 10000;
    return true;
}

QString OutputBaseName(const TSplitJob& Job) {
    // A given name is a plain file name in the output folder: no folder parts, no hidden file, no
    // characters a file name cannot hold. The extension placeholder is replaced by the format's.
    QString Name = Job.OutputName;
    Name.replace(u'/', u'_').replace(QChar(u'\0'), u'_');
    Name = Name.trimmed();
    while (Name.startsWith(u'.'))
        Name.remove(0, 1);
    Name.truncate(200);
    if (!Name.isEmpty())
        return Name + QStringLiteral(".name");
    return Job.InputFileName.mid(Job.InputFileName.lastIndexOf(u'/') + 1);
}

QString SplitOutputPath(const TSplitJob& Job, const QString& Extension) {
    const QString Folder = Job.OutputFolder + QLatin1Char('/');
    const QString Name = OutputBaseName(Job);
    if (Job.OverwriteExisting) {
        // Replacing the input with its own output would destroy the source while it is read.
        const QString Path = ChangeFileExt(Folder + Name, Extension);
        if (!SameFile(Path, Job.InputFileName))
            return Path;
    }
    return MakeUniqueFileName(Folder + Name, Extension);
}

QString ClaimSplitOutputPath(const TSplitJob& Job, const QString& Extension, QString& Problem,
                             bool& Claimed) {
    Claimed = false;
    const QString Folder = Job.OutputFolder + QLatin1Char('/');
    const QString Name = OutputBaseName(Job);
    int Error = 0;
    QString Path;
    if (Job.OverwriteExisting && !SameFile(ChangeFileExt(Folder + Name, Extension), Job.InputFileName)) {
        // The finished output replaces the name; the folder must take the work file beside it.
        Path = ChangeFileExt(Folder + Name, Extension);
        if (::access(QFile::encodeName(Job.OutputFolder).constData(), W_OK | X_OK) != 0)
            Error = errno;
    } else {
        Path = ClaimUniqueFileName(Folder + Name, Extension, Error);
        Claimed = Error == 0;
    }
    if (Error == 0)
        return Path;
    Problem = QStringLiteral("The output folder \"%1\" cannot take the new file:\n\r%2")
                  .arg(Job.OutputFolder, QString::fromLocal8Bit(std::strerror(Error)));
    return QString();
}

bool BuildSplitOutputOptions(const TSplitJob& Job, TOutputOptions& Options) {
    InitOutputOptions(Options);
    if (IsAudio(Job.Container))
        Options.DisableVideo = true;
    else if (!SetVideo(Job, Options))
        return false;
    if (!SetAudio(Job, Options) || !SetTimes(Job, Options))
        return false;
    // The newer MP4 formats put their index in front, so that a player starts before the whole file is in.
    const Quality* Row = FindQualityRow(Job.OutputFormatName);
    const QString Container = Job.Container.toUpper();
    if (Row && Row->RowNumber >= ClassicRowCount &&
        (Container == QLatin1String("MP4") || Container == QLatin1String("M4A")))
        AddOptionLine(Options, QStringLiteral("movflags=+faststart"));
    // An exact lossless cut re-encodes the pictures between each mark and its key frame.
    if (Job.ExactCut && Job.VideoCodecText == QLatin1String("copy"))
        AddOptionLine(Options, QStringLiteral("exactcut=1"));
    return true;
}

bool FFGoConvert(const TSplitJob& Job, IFFmpegEngineHost& Engine, TSplitJobCaller& Caller) {
    if (!CheckBeforeRip(Job, Engine, Caller))
        return false;
    try {
        Engine.Stop(true);
        Engine.ClearTasks();
    } catch (...) {
        return false;
    }
    const QString Extension = OutputExtension(Job.Container);
    Caller.JobRunning();

    // Every failure the steps do not name abandons the job silently; an added task stays in the
    // engine's list until the next reset.
    int TaskIndex = -1;
    TJobStep Step = jsAbandoned;
    QString OutputPath;
    bool Claimed = false;
    try {
        QString Problem;
        OutputPath = ClaimSplitOutputPath(Job, Extension, Problem, Claimed);
        if (OutputPath.isEmpty()) {
            Caller.ShowInformation(Problem);
            Caller.JobIdle();
            return false;
        }
        TInputOptions Input;
        InitInputOptions(Input);
        Input.FileName = Job.InputFileName;
        TaskIndex = Engine.AddTask(Job.InputFileName, &Input);
        if (TaskIndex < 0) {
            Step = jsInputRefused;
        } else {
            TOutputOptions Output;
            if (BuildSplitOutputOptions(Job, Output))
                Step = Engine.SetOutputFile(TaskIndex, OutputPath, &Output) ? jsStarted : jsOutputRefused;
        }
    } catch (...) {
        Step = jsAbandoned;
    }

    if (Step == jsInputRefused) {
        Caller.ShowInformation(QStringLiteral("This file cannot be splitted!"));
    } else if (Step == jsOutputRefused) {
        try {
            Engine.Pause();
            Caller.ShowInformation(QStringLiteral(
                "This file cannot be splitted!\n\rPlease send the file to Corvinta Software."));
            Engine.Stop(true);
            Engine.RemoveTask(TaskIndex);
        } catch (...) {
        }
    } else if (Step == jsStarted) {
        try {
            Engine.StartTask(1);
            return true;
        } catch (...) {
            try {
                Engine.Stop(true);
            } catch (...) {
            }
        }
    }
    // No run took the claimed name over: it goes again.
    if (Claimed)
        ReleaseClaimedFileName(OutputPath);
    Caller.JobIdle();
    return false;
}

QString MarkTimeText(int64_t Microseconds) {
    const int64_t Hundredths = Microseconds < 0 ? 0 : Microseconds / 10000 + (Microseconds % 10000 >= 5000);
    return QStringLiteral("%1.%2").arg(Hundredths / 100).arg(Hundredths % 100, 2, 10, QLatin1Char('0'));
}

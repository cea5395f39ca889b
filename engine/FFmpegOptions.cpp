// The option parser of the engine core: option lines and passes, the table of named options and their value
// syntax.
#include "engine/FFmpeg.h"
#include "engine/FFmpegHookLibrary.h"
#include "media/FFmpegLoader.h"
#include "media/FFmpegLogger.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSet>
#include <QTime>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace {

// Reads a C integer (decimal, 0x hexadecimal, leading-0 octal) at P and moves P past it.
long ReadCInt(const char*& P) {
    // With no digits, strtol leaves End at P, so P stays put and 0 is returned. Values out of
    // range clamp to LONG_MIN or LONG_MAX.
    char* End = nullptr;
    long Value = std::strtol(P, &End, 0);
    P = End;
    return Value;
}

// Skips one character when any is left.
void SkipOne(const char*& P) {
    // Stopping at the terminator keeps the following reads inside the string.
    if (*P)
        ++P;
}

// Any letter but 'v' or 'a' maps to subtitle; AddNewStream passes 's' from "newsubtitle" through
// Name[3].
int KindIndexOfPrefix(QChar First) {
    if (First == 'v')
        return skVideo;
    if (First == 'a')
        return skAudio;
    return skSubtitle;
}

} // namespace

FFmpegException::FFmpegException(const QString& Msg) : std::runtime_error(Msg.toUtf8().toStdString()) {}

// " -$10" gives -16 and "+0x1f" gives 31. "0x" alone and "12a" throw, because the digit part is
// empty or holds a non-digit.
int TCustomFFmpeg::StrToInt(const QString& Text) {
    // Leading blanks and a sign are allowed, then decimal digits or "$"/"0x" and hexadecimal digits.
    const QString Error = QStringLiteral("'%1' is not a valid integer value").arg(Text);
    QString S = Text;
    int Pos = 0;
    while (Pos < S.size() && S[Pos].isSpace())
        ++Pos;
    bool Negative = false;
    if (Pos < S.size() && (S[Pos] == '-' || S[Pos] == '+')) {
        Negative = S[Pos] == '-';
        ++Pos;
    }
    int Base = 10;
    if (Pos < S.size() && S[Pos] == '$') {
        Base = 16;
        ++Pos;
    } else if (Pos + 1 < S.size() && S[Pos] == '0' && (S[Pos + 1] == 'x' || S[Pos + 1] == 'X')) {
        Base = 16;
        Pos += 2;
    }
    const QString Digits = S.mid(Pos);
    if (Digits.isEmpty())
        throw EConvertError(Error);
    // Every remaining character must be a digit of the base, so trailing blanks are rejected.
    for (QChar C : Digits)
        if (!(Base == 16 ? (C.isDigit() || QString("abcdefABCDEF").contains(C)) : C.isDigit()))
            throw EConvertError(Error);
    bool Ok = false;
    const qint64 Value = Digits.toLongLong(&Ok, Base);
    const qint64 Signed = Negative ? -Value : Value;
    // Hexadecimal texts may spell any 32-bit pattern ("$FFFFFFFF" is -1).
    if (!Ok || (Base == 10 && (Signed < INT32_MIN || Signed > INT32_MAX)) ||
        (Base == 16 && Value > qint64(UINT32_MAX)))
        throw EConvertError(Error);
    // A hexadecimal value is negated by multiplying by 0xFFFFFFFF in 32-bit unsigned arithmetic:
    // "-$10" becomes 0xFFFFFFF0, which is -16.
    return Base == 16 ? int(int32_t(uint32_t(Value) * (Negative ? uint32_t(-1) : 1u))) : int(Signed);
}

// Blanks around the number are allowed. Empty text, trailing characters, overflow, NaN, infinity
// and hexadecimal floats that strtod would accept are all rejected. Characters outside Latin-1
// become '?' and fail.
double TCustomFFmpeg::StrToFloat(const QString& Text) {
    const QString Trimmed = Text.trimmed();
    const QByteArray Bytes = Trimmed.toLatin1();
    char* End = nullptr;
    errno = 0;
    const double Value = std::strtod(Bytes.constData(), &End);
    if (Bytes.isEmpty() || End != Bytes.constData() + Bytes.size() || errno == ERANGE || std::isnan(Value) ||
        Trimmed.contains(QLatin1String("0x"), Qt::CaseInsensitive) || std::isinf(Value))
        throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(Text));
    return Value;
}

// R is the low byte, G the next and B the third. 0x0000FF (pure red) gives Y=(78285+512)>>10=76,
// U=(-43604>>10)+128=85 and V=(131071>>10)+128=255.
void TCustomFFmpeg::RgbToYuv(uint32_t Rgb, int Yuv[3]) {
    const int R = int(Rgb & 0xFF), G = int((Rgb >> 8) & 0xFF), B = int((Rgb >> 16) & 0xFF);
    // JFIF full-range equations in 10-bit fixed point; >> on negative ints is arithmetic with GCC.
    Yuv[0] = (307 * R + 602 * G + 117 * B + 512) >> 10;
    Yuv[1] = ((-173 * R - 340 * G + 512 * B + 511) >> 10) + 128;
    Yuv[2] = ((512 * R - 429 * G - 84 * B + 511) >> 10) + 128;
}

// Texts are split into lines by CRLF, CR, LF or the literal "<CRLF>". The name before the first
// '=' is lowercased, and the value keeps the rest as is, so "title=a=b" gives value "a=b". A line
// without '=' gets an empty value, and a blank line inside the text yields a pair with an empty
// name.
std::vector<std::pair<QString, QString>> TCustomFFmpeg::SplitOptionLines(const QString& Text) {
    QString S = Text.trimmed();
    S.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    S.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    S.replace(QLatin1String("<CRLF>"), QLatin1String("\n"));
    std::vector<std::pair<QString, QString>> Lines;
    while (!S.isEmpty()) {
        const qsizetype Lf = S.indexOf(QLatin1Char('\n'));
        const QString Line = Lf < 0 ? S : S.left(Lf);
        S = Lf < 0 ? QString() : S.mid(Lf + 1);
        const qsizetype Eq = Line.indexOf(QLatin1Char('='));
        const QString Name = (Eq < 0 ? Line : Line.left(Eq)).toLower();
        Lines.emplace_back(Name, Eq < 0 ? QString() : Line.mid(Eq + 1));
    }
    return Lines;
}

// Every name falls in exactly one pass; names not listed here go to opGeneral.
TCustomFFmpeg::TOptionPass TCustomFFmpeg::PassOfName(const QString& Name) {
    if (Name == "newvideo" || Name == "newaudio" || Name == "newsubtitle")
        return opNewStreams;
    if (Name == "apre" || Name == "vpre" || Name == "spre")
        return opPresets;
    if (Name == "acodec" || Name == "vcodec" || Name == "scodec")
        return opCodecs;
    if (Name == "s")
        return opSize;
    if (Name == "vfilters")
        return opFilters;
    return opGeneral;
}

// Because the text is re-split for each pass, calling this once per pass applies each line once,
// in text order within its pass.
void TCustomFFmpeg::ApplyOptionString(const QString& Text, TOptionPass Pass) {
    for (const auto& [Name, Value] : SplitOptionLines(Text))
        if (PassOfName(Name) == Pass)
            SetOption(Name, Value);
}

// The result is in microseconds. In duration mode "1:30" gives 90000000; in date mode the text is
// parsed as a date.
int64_t TCustomFFmpeg::ParseTime(const QString& Name, const QString& Value, bool IsDuration) const {
    int64_t Us = 0;
    if (FF.avutil.av_parse_time(&Us, Value.toUtf8().constData(), IsDuration ? 1 : 0) < 0)
        throw FFmpegException(
            QStringLiteral("Invalid %1 value for %2: %3")
                .arg(IsDuration ? QStringLiteral("duration") : QStringLiteral("date"), Name, Value));
    return Us;
}

// Returns true when Name is a flag, stream-disable, integer, frame-count or float option, and
// false to leave it to the rest of SetOption. Bad numbers throw EConvertError from StrToInt or
// StrToFloat.
bool TCustomFFmpeg::SetFlagOrNumberOption(const QString& Name, const QString& Value) {
    // Flags: true unless the value is exactly "0".
    static const QHash<QString, bool TOptionState::*> Flags = {
        {"dump", &TOptionState::DoPktDump},     {"hex", &TOptionState::DoHexDump},
        {"re", &TOptionState::RateEmu},         {"loop_input", &TOptionState::LoopInput},
        {"shortest", &TOptionState::Shortest},  {"intra", &TOptionState::IntraOnly},
        {"sameq", &TOptionState::SameQuality},  {"deinterlace", &TOptionState::DoDeinterlace},
        {"psnr", &TOptionState::DoPsnr},        {"qphist", &TOptionState::QpHist},
        {"force_fps", &TOptionState::ForceFps}, {"isync", &TOptionState::InputSync},
    };
    static const QHash<QString, int TOptionState::*> Ints = {
        {"loop_output", &TOptionState::LoopOutput},
        {"v", &TOptionState::Verbose},
        {"vsync", &TOptionState::VideoSyncMethod},
        {"async", &TOptionState::AudioSyncMethod},
        {"vglobal", &TOptionState::VideoGlobalHeader},
        {"programid", &TOptionState::ProgramId},
        {"copyinkf", &TOptionState::CopyInitialNonKeyframes},
        {"exactcut", &TOptionState::ExactCut},
        {"vdt", &TOptionState::VideoDiscard},
        {"me_threshold", &TOptionState::MeThreshold},
        {"top", &TOptionState::TopFieldFirst},
        {"dc", &TOptionState::IntraDcPrecision},
        {"vol", &TOptionState::AudioVolume},
        {"vc", &TOptionState::VideoChannel},
    };
    static const QHash<QString, float TOptionState::*> Floats = {
        {"adrift_threshold", &TOptionState::AudioDriftThreshold},
        {"dts_delta_threshold", &TOptionState::DtsDeltaThreshold},
        {"aq", &TOptionState::AudioQscale},
        {"muxdelay", &TOptionState::MuxMaxDelay},
        {"muxpreload", &TOptionState::MuxPreload},
    };
    if (auto It = Flags.find(Name); It != Flags.end()) {
        // An empty value also sets the flag, so "re" with no '=' turns rate emulation on.
        FOpt.*(It.value()) = Value != QLatin1String("0");
        return true;
    }
    if (Name == "vn" || Name == "an" || Name == "sn") {
        FOpt.Kind[KindIndexOfPrefix(Name[0])].Disabled = Value != QLatin1String("0");
        return true;
    }
    if (auto It = Ints.find(Name); It != Ints.end()) {
        FOpt.*(It.value()) = StrToInt(Value);
        return true;
    }
    if (Name == "vframes" || Name == "aframes" || Name == "dframes") {
        // MaxFrames holds video at index 0, audio at 1 and data at 2.
        FOpt.MaxFrames[Name == "vframes" ? 0 : Name == "aframes" ? 1 : 2] = StrToInt(Value);
        return true;
    }
    if (auto It = Floats.find(Name); It != Floats.end()) {
        FOpt.*(It.value()) = float(StrToFloat(Value));
        return true;
    }
    return false;
}

// Names are tried in this order: the ignored names, the table options, the explicit names below,
// and finally SetGenericOption for anything else.
void TCustomFFmpeg::SetOption(const QString& Name, const QString& Value) {
    static const QSet<QString> DoNothing = {"L",         "h",       "version", "formats", "codecs",   "bsfs",
                                            "protocols", "filters", "i",       "y",       "benchmark"};
    if (DoNothing.contains(Name)) {
        Log(llInfo, QStringLiteral("Do nothing: option - ") + Name);
        return;
    }
    if (SetFlagOrNumberOption(Name, Value))
        return;
    if (Name == "loglevel") {
        try {
            FFLogger()->SetLogLevelByName(Value);
        } catch (const std::invalid_argument&) {
            // A bad level name is reported with the same text as a bad integer.
            throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(Value));
        }
    } else if (Name == "f") {
        if (Value.isEmpty())
            return;
        // PgmyuvCompat later makes OpenInput force the PGMYUV codec id for the image2 input.
        if (Value == "pgmyuv") {
            FOpt.PgmyuvCompat = true;
            FOpt.ForcedFormat = QStringLiteral("image2");
            Log(llInfo, QStringLiteral("pgmyuv format is deprecated, use image2"));
        } else {
            FOpt.ForcedFormat = Value;
        }
    } else if (Name == "map") {
        SetMap(Value);
    } else if (Name == "map_meta_data") {
        SetMetaDataMap(Value);
    } else if (Name == "t") {
        SetRecordingTime(ParseTime(Name, Value, true));
    } else if (Name == "fs") {
        bool Ok = false;
        // toLongLong reads decimal only, so "$10" is rejected here although StrToInt accepts it.
        const qint64 Size = Value.trimmed().toLongLong(&Ok);
        if (!Ok)
            throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(Value));
        FOpt.LimitFileSize = Size;
    } else if (Name == "ss") {
        FOpt.StartTime = ParseTime(Name, Value, true);
    } else if (Name == "itsoffset") {
        FOpt.InputTsOffset = ParseTime(Name, Value, true);
    } else if (Name == "itsscale") {
        SetTsScale(Value);
    } else if (Name == "timestamp") {
        // Microseconds are rounded to whole seconds, half away from zero: 1500000 becomes 2.
        FOpt.RecordingTimestamp = int64_t(std::llround(double(ParseTime(Name, Value, false)) / 1000000.0));
    } else if (Name == "metadata") {
        SetMetaData(Value);
    } else if (Name == "timelimit") {
        Log(llWarning, QStringLiteral("Warning: -timelimit not implemented on Windows"));
    } else if (Name == "copyts") {
        FOpt.CopyTs = true;
    } else if (Name == "xerror") {
        FOpt.ExitOnError = true;
    } else if (Name == "target") {
        SetTargetOption(Value);
    } else if (Name == "threads") {
        throw FFmpegException(QStringLiteral("TODO: option - ") + Name);
    } else if (Name == "b" || Name == "vb" || Name == "ab") {
        SetBitRate(Name, Value);
    } else if (Name == "r") {
        AVRational Rate{0, 0};
        // av_parse_video_rate accepts "25", "30000/1001" or a named rate such as "ntsc".
        if (FF.avutil.av_parse_video_rate(&Rate, Value.toUtf8().constData()) < 0)
            throw FFmpegException(QStringLiteral("Incorrect frame rate"));
        FOpt.FrameRate = Rate;
    } else if (Name == "s") {
        int W = 0, H = 0;
        if (FF.avutil.av_parse_video_size(&W, &H, Value.toUtf8().constData()) < 0)
            throw FFmpegException(QStringLiteral("Incorrect frame size"));
        FOpt.FrameWidth = W;
        FOpt.FrameHeight = H;
        // Clearing FrameSizeTurnable keeps the explicit size as given; OpenInput sets the flag
        // again from the next input's video stream.
        FOpt.FrameSizeTurnable = false;
    } else if (Name == "aspect") {
        SetAspect(Value);
    } else if (Name == "pix_fmt") {
        SetPixFmt(Value);
    } else if (Name == "pix_fmt_by_depth") {
        // Candidates of the video encoder's pixel format: the first as deep as the source wins.
        FOpt.PixFmtsByDepth.clear();
        // Empty parts are skipped. An unknown name throws, leaving only the formats read before it
        // in the list.
        for (const QString& Part : Value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const AVPixelFormat Fmt = FF.avutil.av_get_pix_fmt(Part.trimmed().toUtf8().constData());
            if (Fmt == AV_PIX_FMT_NONE)
                throw FFmpegException(QStringLiteral("Unknown pixel format requested: %1").arg(Part));
            FOpt.PixFmtsByDepth.push_back(int(Fmt));
        }
    } else if (Name == "vthreads") {
        const int Threads = StrToInt(Value);
        if (Threads < 0)
            throw FFmpegException(QStringLiteral("vthreads takes 0 or more, not %1").arg(Value));
        FOpt.VideoEncoderThreads = Threads;
    } else if (Name.startsWith(QLatin1String("crop")) || Name.startsWith(QLatin1String("pad"))) {
        if (Name == "padcolor") {
            // StrToInt lets the colour be written in hexadecimal, such as $0000FF, whose low byte
            // RgbToYuv reads as red.
            SetPadColorRGB(uint32_t(StrToInt(Value)));
        } else if (Name == "croptop" || Name == "cropbottom" || Name == "cropleft" || Name == "cropright" ||
                   Name == "padtop" || Name == "padbottom" || Name == "padleft" || Name == "padright") {
            SetCropPad(Name, StrToInt(Value));
        } else {
            SetGenericOption(Name, Value);
        }
    } else if (Name == "qscale") {
        const double Q = StrToFloat(Value);
        // Accepted range is above 0 up to and including 255.
        if (Q <= 0 || Q > 255)
            throw FFmpegException(QStringLiteral("qscale must be > 0.0 and <= 255"));
        FOpt.VideoQscale = float(Q);
    } else if (Name == "rc_override") {
        FOpt.VideoRcOverride = Value;
    } else if (Name == "vcodec" || Name == "acodec" || Name == "scodec") {
        SetCodecChoice(TStreamKind(KindIndexOfPrefix(Name[0])), Value);
    } else if (Name == "pass") {
        const int Pass = StrToInt(Value);
        if (Pass != 1 && Pass != 2)
            throw FFmpegException(QStringLiteral("pass number can be only 1 or 2"));
        FOpt.DoPass = Pass;
    } else if (Name == "passlogfile") {
        FOpt.PassLogFileName = Value;
    } else if (Name == "vstats") {
        FOpt.VStatsFileName = QStringLiteral("%1/vstats_%2.log")
                                  .arg(QCoreApplication::applicationDirPath(),
                                       QTime::currentTime().toString(QStringLiteral("hhmmss")));
    } else if (Name == "vstats_file") {
        FOpt.VStatsFileName = Value;
    } else if (Name == "vhook") {
        SetVHook(Value);
    } else if (Name == "vfilters") {
        if (!Value.isEmpty())
            FOpt.VFilters = Value;
    } else if (Name == "intra_matrix") {
        SetMatrix(FOpt.IntraMatrix, Value);
    } else if (Name == "inter_matrix") {
        SetMatrix(FOpt.InterMatrix, Value);
    } else if (Name == "vtag" || Name == "atag" || Name == "stag") {
        SetCodecTag(TStreamKind(KindIndexOfPrefix(Name[0])), Value);
    } else if (Name == "newvideo" || Name == "newaudio" || Name == "newsubtitle") {
        // Name[3] is the letter after "new".
        AddNewStream(TStreamKind(KindIndexOfPrefix(Name[3])));
    } else if (Name == "vlang" || Name == "alang" || Name == "slang") {
        SetLanguage(TStreamKind(KindIndexOfPrefix(Name[0])), Value);
    } else if (Name == "ar") {
        SetSampleRate(StrToInt(Value));
    } else if (Name == "ac") {
        SetChannels(StrToInt(Value));
    } else if (Name == "sample_fmt") {
        SetSampleFmt(Value);
    } else if (Name == "tvstd") {
        FOpt.VideoStandard = Value;
    } else if (Name == "absf" || Name == "vbsf" || Name == "sbsf") {
        SetBitstreamFilter(Name, Value);
    } else if (Name == "apre" || Name == "vpre" || Name == "spre" || Name == "fpre") {
        ApplyPreset(Name, Value);
    } else {
        SetGenericOption(Name, Value);
    }
}

void TCustomFFmpeg::SetBitRate(const QString& Name, const QString& Value) {
    // This generation's "b" also carries the audio flag; the video bit rate stays video-only by
    // addressing it as "vb" (the first-letter rule reaches the video object's "b").
    if (!SetGenericOption(Name == "b" ? QStringLiteral("vb") : Name, Value))
        return;
    int64_t Rate = 0;
    AVCodecContext* Source = CodecOptions(Name == "ab" ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO);
    if (Source && FF.avutil.av_opt_get_int(Source, "b", 0, &Rate) >= 0 && Rate < 1000)
        Log(llWarning,
            QStringLiteral("WARNING: The bitrate parameter is set too low. It takes bits/s as argument, "
                           "not kbits/s"));
}

// "16:9" gives about 1.778; "4:0" leaves 0 and throws. Text without a colon is read as a float,
// and a bad float also ends as 0 and throws.
void TCustomFFmpeg::SetAspect(const QString& Value) {
    double Ratio = 0;
    const qsizetype Colon = Value.indexOf(QLatin1Char(':'));
    if (Colon >= 0) {
        bool OkX = false, OkY = false;
        const int X = Value.left(Colon).trimmed().toInt(&OkX);
        const int Y = Value.mid(Colon + 1).trimmed().toInt(&OkY);
        const double Xd = OkX ? X : 0, Yd = OkY ? Y : 0;
        if (Yd > 0)
            Ratio = Xd / Yd;
    } else {
        try {
            Ratio = StrToFloat(Value);
        } catch (const EConvertError&) {
            Ratio = 0;
        }
    }
    if (Ratio == 0 || !std::isfinite(Ratio))
        throw FFmpegException(QStringLiteral("Incorrect aspect ratio value."));
    FOpt.FrameAspectRatio = float(Ratio);
    // An explicit aspect clears FrameAspectTurnable, as "s" does for the size.
    FOpt.FrameAspectTurnable = false;
}

void TCustomFFmpeg::SetPixFmt(const QString& Value) {
    // "list" only logs the formats and changes no setting.
    if (Value == "list") {
        Log(llInfo, QStringLiteral("Pixel formats:"));
        for (int I = 0; I < AV_PIX_FMT_NB; ++I)
            if (const AVPixFmtDescriptor* D = FF.avutil.av_pix_fmt_desc_get(AVPixelFormat(I)))
                Log(llInfo, QStringLiteral("%1 %2 %3")
                                .arg(QString::fromUtf8(D->name))
                                .arg(D->nb_components)
                                .arg(FF.avutil.av_get_bits_per_pixel(D)));
        return;
    }
    const AVPixelFormat Fmt = FF.avutil.av_get_pix_fmt(Value.toUtf8().constData());
    if (Fmt == AV_PIX_FMT_NONE)
        throw FFmpegException(QStringLiteral("Unknown pixel format requested: %1").arg(Value));
    FOpt.FramePixFmt = Fmt;
}

void TCustomFFmpeg::SetSampleFmt(const QString& Value) {
    if (Value == "list") {
        Log(llInfo, QStringLiteral("name   depth"));
        for (int I = 0; I < AV_SAMPLE_FMT_NB; ++I)
            Log(llInfo, QStringLiteral("%1 %2").arg(
                            QString::fromUtf8(FF.avutil.av_get_sample_fmt_name(AVSampleFormat(I))),
                            QString::number(FF.avutil.av_get_bytes_per_sample(AVSampleFormat(I)) * 8)));
        return;
    }
    // An unknown name is stored as AV_SAMPLE_FMT_NONE without an error.
    FOpt.AudioSampleFmt = FF.avutil.av_get_sample_fmt(Value.toUtf8().constData());
}

// Negative values are ignored. Each crop is checked against and subtracted from the current size,
// so with width 640, cropleft=40 leaves 600, and a later cropright is checked against 600.
void TCustomFFmpeg::SetCrop(const QString& Name, int Value) {
    if (Value < 0)
        return;
    const bool Vertical = Name == "croptop" || Name == "cropbottom";
    if (Vertical ? Value >= FOpt.FrameHeight : Value >= FOpt.FrameWidth)
        throw FFmpegException(
            QStringLiteral(
                "%1 crop dimensions are outside the range of the original image.\nRemember to crop first "
                "and scale second.")
                .arg(Vertical ? QStringLiteral("Vertical") : QStringLiteral("Horizontal")));
    if (Name == "croptop")
        FOpt.FrameTopBand = Value;
    else if (Name == "cropbottom")
        FOpt.FrameBottomBand = Value;
    else if (Name == "cropleft")
        FOpt.FrameLeftBand = Value;
    else
        FOpt.FrameRightBand = Value;
    (Vertical ? FOpt.FrameHeight : FOpt.FrameWidth) -= Value;
}

// "copy" turns stream copy on and leaves no codec name; any other name turns it off.
void TCustomFFmpeg::SetCodecChoice(TStreamKind Kind, const QString& Value) {
    if (Value.isEmpty())
        return;
    TKindSettings& K = FOpt.Kind[Kind];
    K.CodecName.clear();
    K.StreamCopy = Value == "copy";
    if (!K.StreamCopy)
        K.CodecName = Value;
}

void TCustomFFmpeg::SetCodecTag(TStreamKind Kind, const QString& Value) {
    if (Value.isEmpty())
        return;
    static const char* const KindNames[3] = {"video", "audio", "subtitle"};
    const QByteArray Bytes = Value.toLatin1();
    if (Value.size() != 4 || Bytes.size() != 4)
        throw EAssertionFailed(QStringLiteral("%1 tag parameter must be 4 chars (%2)")
                                   .arg(QString::fromLatin1(KindNames[Kind]), Value));
    // The first character goes in the lowest byte: "abcd" puts 'a' in bits 0–7 and 'd' in bits
    // 24–31.
    FOpt.Kind[Kind].Tag = uint32_t(uint8_t(Bytes[0])) | uint32_t(uint8_t(Bytes[1])) << 8 |
                          uint32_t(uint8_t(Bytes[2])) << 16 | uint32_t(uint8_t(Bytes[3])) << 24;
}

void TCustomFFmpeg::SetMatrix(std::vector<uint16_t>& Matrix, const QString& Value) {
    // The matrix is zeroed first, so values read before a syntax error stay in it.
    Matrix.assign(64, 0);
    const QByteArray Bytes = Value.toLatin1();
    const char* P = Bytes.constData();
    for (int I = 0; I < 64; ++I) {
        // atoi stops at the comma. Text after the 64th value is ignored, and "8,16" throws at
        // coeff 1, where no comma follows.
        Matrix[size_t(I)] = uint16_t(std::atoi(P));
        const char* Comma = std::strchr(P, ',');
        if (!Comma && I < 63)
            throw FFmpegException(
                QStringLiteral("Syntax error in matrix \"%1\" at coeff %2").arg(Value).arg(I));
        if (Comma)
            P = Comma + 1;
    }
}

void TCustomFFmpeg::SetBitstreamFilter(const QString& Name, const QString& Value) {
    // An empty value, or one with no name before '=', is ignored without an error.
    if (Value.isEmpty() || Value.startsWith(QLatin1Char('=')))
        return;
    const qsizetype Eq = Value.indexOf(QLatin1Char('='));
    const QString FilterName = Eq < 0 ? Value : Value.left(Eq);
    const AVBitStreamFilter* Filter = FF.avcodec.av_bsf_get_by_name(FilterName.toUtf8().constData());
    AVBSFContext* Context = nullptr;
    if (!Filter || FF.avcodec.av_bsf_alloc(Filter, &Context) < 0)
        throw FFmpegException(QStringLiteral("Unknown bitstream filter %1").arg(Value.trimmed()));
    TBitstreamFilter Entry;
    Entry.Context.reset(Context);
    // The text after the first '=' is kept as the filter's arguments; the allocated context is
    // owned by Entry.
    Entry.Args = Eq < 0 ? QString() : Value.mid(Eq + 1);
    FOpt.Kind[KindIndexOfPrefix(Name[0])].Filters.push_back(std::move(Entry));
}

void TCustomFFmpeg::SetMap(const QString& Value) {
    if (int(FOpt.StreamMaps.size()) >= MAX_STREAM_MAPS)
        throw FFmpegException(
            QStringLiteral("Number of stream maps must be less than %1").arg(MAX_STREAM_MAPS));
    // Any single character separates the numbers, and missing ones read as 0. "0:1" maps file 0,
    // stream 1 and syncs on the same stream; "0:1,1:0" syncs on file 1, stream 0.
    const QByteArray Bytes = Value.toLatin1();
    const char* P = Bytes.constData();
    TStreamMap Map;
    Map.FileIndex = int(ReadCInt(P));
    SkipOne(P);
    Map.StreamIndex = int(ReadCInt(P));
    if (*P) {
        ++P;
        Map.SyncFileIndex = int(ReadCInt(P));
        SkipOne(P);
        Map.SyncStreamIndex = int(ReadCInt(P));
    } else {
        Map.SyncFileIndex = Map.FileIndex;
        Map.SyncStreamIndex = Map.StreamIndex;
    }
    FOpt.StreamMaps.push_back(Map);
}

void TCustomFFmpeg::SetMetaDataMap(const QString& Value) {
    if (int(FOpt.MetaDataMaps.size()) >= MAX_META_DATA_MAPS)
        throw FFmpegException(
            QStringLiteral("Number of meta data maps must be less than %1").arg(MAX_META_DATA_MAPS));
    const QByteArray Bytes = Value.toLatin1();
    const char* P = Bytes.constData();
    TMetaDataMap Map;
    // "1:0" takes output file 1 and input file 0.
    Map.OutFile = int(ReadCInt(P));
    SkipOne(P);
    Map.InFile = int(ReadCInt(P));
    FOpt.MetaDataMaps.push_back(Map);
}

void TCustomFFmpeg::SetTsScale(const QString& Value) {
    const QByteArray Bytes = Value.toLatin1();
    const char* P = Bytes.constData();
    const long Stream = ReadCInt(P);
    SkipOne(P);
    // An unreadable scale gives 0.0 from strtod.
    const double Scale = std::strtod(P, nullptr);
    if (Stream >= MAX_STREAMS || Stream < 0)
        throw FFmpegException(QStringLiteral("stream index over MAX_STREAMS(%1)").arg(MAX_STREAMS));
    if (int(FInputFiles.size()) >= MAX_FILES)
        throw FFmpegException(QStringLiteral("max input files %1 reached").arg(MAX_FILES));
    // The scale goes to the input that will be opened next: with one file open, "1:0.5" sets
    // InputTsScale[1][1].
    FOpt.InputTsScale[FInputFiles.size()][size_t(Stream)] = Scale;
}

void TCustomFFmpeg::SetMetaData(const QString& Value) {
    const qsizetype Eq = Value.indexOf(QLatin1Char('='));
    if (Eq < 0)
        throw FFmpegException(QStringLiteral("Missing ="));
    // The first '=' splits: "title=a=b" stores key "title" and value "a=b".
    FOpt.MetaData.emplace_back(Value.left(Eq), Value.mid(Eq + 1));
}

void TCustomFFmpeg::SetVHook(const QString& Value) {
    // The library is loaded and configured now; its entry runs on every picture of the run.
    const QStringList Args = Value.split(
        Value.contains(QLatin1Char('|')) ? QLatin1Char('|') : QLatin1Char(' '), Qt::SkipEmptyParts);
    if (!FHookLibraries)
        FHookLibraries = std::make_shared<THookLibraryList>();
    if (Args.size() > THookLibraryList::MaxArguments) {
        Log(llError,
            QStringLiteral("A hook library takes at most %1 arguments").arg(THookLibraryList::MaxArguments));
        throw FFmpegException(QStringLiteral("Failed to add video hook function: ") + Value);
    }
    if (FHookLibraries->AddHookLibrary(Args) != 0)
        throw FFmpegException(QStringLiteral("Failed to add video hook function: ") + Value);
    // Args is recorded, and UsingVHook set, only after the library was added.
    FOpt.Hooks.push_back(Args);
    FOpt.UsingVHook = true;
}

void TCustomFFmpeg::SetTargetOption(const QString& Value) {
    QString Type = Value.trimmed();
    QString Norm;
    // "pal-vcd" gives Norm "pal" and Type "vcd"; without a prefix Norm stays empty.
    for (const char* Prefix : {"pal-", "ntsc-", "film-"}) {
        if (Type.startsWith(QLatin1String(Prefix))) {
            Norm = QString::fromLatin1(Prefix).chopped(1);
            Type = Type.mid(int(std::strlen(Prefix)));
            break;
        }
    }
    ApplyTarget(Type, Norm, QStringLiteral("ntsc"));
}

void TCustomFFmpeg::AddNewStream(TStreamKind Kind) {
    if (FOutputFiles.empty())
        throw FFmpegException(QStringLiteral("At least one output file must be specified"));
    // New streams always go to the output file added last.
    NewStream(FOutputFiles.back()->Context, Kind);
}

void TCustomFFmpeg::NewStream(AVFormatContext* Context, TStreamKind Kind) {
    if (Kind == skVideo)
        NewVideoStream(Context);
    else if (Kind == skAudio)
        NewAudioStream(Context);
    else
        NewSubtitleStream(Context);
}

// Typed setters for record fields.

void TCustomFFmpeg::SetStartTime(int64_t Value) {
    // AV_NOPTS_VALUE leaves the start time unchanged.
    if (Value != AV_NOPTS_VALUE)
        FOpt.StartTime = Value;
}

void TCustomFFmpeg::SetRecordingTime(int64_t Value) {
    if (Value == AV_NOPTS_VALUE)
        return;
    FOpt.RecordingTime = Value;
    // 30000000 gives 30.0 seconds. FTotalDuration is set too, and OpenInput only raises it
    // afterwards.
    FOpt.RecordingTimeSeconds = double(Value) / 1000000.0;
    FTotalDuration = Value;
}

void TCustomFFmpeg::SetProgramId(int Value) {
    if (Value >= 0)
        FOpt.ProgramId = Value;
}

void TCustomFFmpeg::SetVolume(int Value) {
    if (Value >= 0)
        FOpt.AudioVolume = Value;
}

void TCustomFFmpeg::SetAudioSync(int Value) {
    FOpt.AudioSyncMethod = Value;
}

void TCustomFFmpeg::SetVideoSync(int Value) {
    FOpt.VideoSyncMethod = Value;
}

void TCustomFFmpeg::SetMuxMaxDelay(float Value) {
    if (Value > 0)
        FOpt.MuxMaxDelay = Value;
}

void TCustomFFmpeg::SetMuxPreload(float Value) {
    if (Value > 0)
        FOpt.MuxPreload = Value;
}

void TCustomFFmpeg::SetSampleRate(int Value) {
    if (Value > 0)
        FOpt.AudioSampleRate = Value;
}

void TCustomFFmpeg::SetChannels(int Value) {
    if (Value > 0)
        FOpt.AudioChannels = Value;
}

void TCustomFFmpeg::SetCropPad(const QString& Name, int Value) {
    if (Name.startsWith(QLatin1String("crop"))) {
        // Crop names go to SetCrop, which checks them against the frame size. Pads are only
        // stored, and negative ones are ignored.
        SetCrop(Name, Value);
        return;
    }
    if (Value < 0)
        return;
    if (Name == "padtop")
        FOpt.FramePadTop = Value;
    else if (Name == "padbottom")
        FOpt.FramePadBottom = Value;
    else if (Name == "padleft")
        FOpt.FramePadLeft = Value;
    else if (Name == "padright")
        FOpt.FramePadRight = Value;
}

void TCustomFFmpeg::SetPadColorRGB(uint32_t Rgb) {
    RgbToYuv(Rgb, FOpt.PadColor);
}

void TCustomFFmpeg::SetDisabled(TStreamKind Kind, bool Value) {
    // These setters only switch on; false never clears an earlier true.
    if (Value)
        FOpt.Kind[Kind].Disabled = true;
}

void TCustomFFmpeg::SetCopyTimestamps(bool Value) {
    if (Value)
        FOpt.CopyTs = true;
}

void TCustomFFmpeg::SetLanguage(TStreamKind Kind, const QString& Value) {
    FOpt.Kind[Kind].Language = Value;
}

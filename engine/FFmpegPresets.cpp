// Presets and target types of the engine core: the built-in x264 presets, preset files, and the vcd, svcd,
// dvd, dv and dv50 targets.
#include "engine/FFmpeg.h"
#include "media/FFmpegLoader.h"
#include "media/FFmpegLogger.h"

#include <QFile>
#include <QFileInfo>
#include <cmath>

namespace {

// A named list of encoder options, one name=value per line.
struct TOptionsPreset {
    // Lookup key for the table. FindBuiltinPreset matches it ignoring case, and ApplyPreset may
    // build a codec-prefixed key such as "libx264-hq" to match it.
    const char* Name;
    // Option lines joined by \n with no trailing newline. ApplyPreset splits them, trims each line
    // and throws on any line that lacks a key or a value.
    const char* Text;
};

// Option lines shared by most presets: the rate-control and GOP settings of the x264 defaults.
#define X264_COMMON "me_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\n"
// Quantiser settings that most presets append after b_strategy. Both macros are undefined after
// the table so they do not reach the code below.
#define X264_QUANT "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\n"

// The built-in presets, written in the option vocabulary of this generation's libx264 encoder:
// weighted B prediction, 8x8 transform, mixed references, fast P-skip, macroblock tree and B-pyramid
// are the encoder's own switches; partitions are a list; direct prediction and constant quantiser
// have their own names.
const TOptionsPreset BuiltinPresets[16] = {
    {"libx264-baseline", "coder=0\nbf=0\nweightb=0\n8x8dct=0\nmbtree=1\nwpredp=0"},
    {"libx264-default",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=i8x8,i4x4,p8x8,b8x8\nme_method=hex\nsubq=7\n" X264_COMMON
     "b_strategy=1\n" X264_QUANT "bf=3\nrefs=3\ndirect-pred=spatial\ntrellis=1\n"
     "mixed-refs=1\nweightb=1\n8x8dct=1\nfast-pskip=1\nmbtree=1\nwpredp=2"},
    {"libx264-fastfirstpass",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=none\nme_method=dia\nsubq=2\n" X264_COMMON
     "b_strategy=1\n" X264_QUANT "bf=3\nrefs=1\ndirect-pred=auto\ntrellis=0\n"
     "b-pyramid=none\nweightb=0\nmixed-refs=0\n8x8dct=0\nfast-pskip=1\nmbtree=1\nwpredp=2"},
    {"libx264-hq",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=i8x8,i4x4,p8x8,b8x8\nme_method=umh\nsubq=8\n" X264_COMMON
     "b_strategy=2\n" X264_QUANT "bf=3\nrefs=4\ndirect-pred=auto\ntrellis=1\n"
     "weightb=1\nmixed-refs=1\n8x8dct=1\nfast-pskip=1\nmbtree=1\nwpredp=2"},
    {"libx264-ipod320",
     "coder=0\nbf=0\nweightb=0\n8x8dct=0\nmbtree=1\nlevel=13\nmaxrate=768000\nbufsize=3000000\nwpredp=0"},
    {"libx264-ipod640", "coder=0\nbf=0\nrefs=1\nweightb=0\n8x8dct=0\nmbtree=1\nlevel=30\nmaxrate="
                        "10000000\nbufsize=10000000\nwpredp=0"},
    {"libx264-lossless_fast",
     "coder=0\nflags=+loop\ncmp=+chroma\npartitions=i4x4,p8x8\nme_method=hex\nsubq=3\n" X264_COMMON
     "b_strategy=1\n" X264_QUANT "direct-pred=spatial\nfast-pskip=1\nmbtree=1\nqp=0\nwpredp=0"},
    {"libx264-lossless_max",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=i8x8,i4x4,p8x8,p4x4\nme_method=esa\nsubq=8\n" X264_COMMON
     "b_strategy=1\n" X264_QUANT "refs=16\ndirect-pred=spatial\n"
     "mixed-refs=1\n8x8dct=1\nfast-pskip=1\nmbtree=1\nqp=0\nwpredp=2"},
    {"libx264-lossless_medium",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=i4x4,p8x8,p4x4\nme_method=hex\nsubq=5\n" X264_COMMON
     "b_strategy=1\n" X264_QUANT "direct-pred=spatial\nfast-pskip=1\nmbtree=1\nqp=0\nwpredp=2"},
    {"libx264-lossless_slow",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=i8x8,i4x4,p8x8,p4x4\nme_method=umh\nsubq=6\n" X264_COMMON
     "b_strategy=1\n" X264_QUANT
     "refs=2\ndirect-pred=spatial\n8x8dct=1\nfast-pskip=1\nmbtree=1\nqp=0\nwpredp=2"},
    {"libx264-lossless_slower",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=i8x8,i4x4,p8x8,p4x4\nme_method=umh\nsubq=8\n" X264_COMMON
     "b_strategy=1\n" X264_QUANT "refs=4\ndirect-pred=spatial\n"
     "mixed-refs=1\n8x8dct=1\nfast-pskip=1\nmbtree=1\nqp=0\nwpredp=2"},
    {"libx264-lossless_ultrafast",
     "coder=0\nflags=+loop\ncmp=+chroma\npartitions=none\nme_method=dia\nsubq=0\n" X264_COMMON
     "b_strategy=1\n" X264_QUANT "direct-pred=spatial\nfast-pskip=1\nmbtree=1\nqp=0"},
    {"libx264-main", "8x8dct=0\nmbtree=1"},
    {"libx264-max",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=all\nme_method=tesa\nsubq=10\nme_range=24\ng=250\n"
     "keyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=2\n" X264_QUANT
     "bf=3\nrefs=16\ndirect-pred=auto\ntrellis=2\n"
     "weightb=1\nmixed-refs=1\n8x8dct=1\nfast-pskip=0\nmbtree=1\nwpredp=2"},
    {"libx264-normal",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=i8x8,i4x4,p8x8,b8x8\nme_method=hex\nsubq=6\n" X264_COMMON
     "b_strategy=1\n" X264_QUANT "bf=3\nrefs=2\ndirect-pred=auto\ntrellis=0\n"
     "weightb=1\n8x8dct=1\nfast-pskip=1\nmbtree=1\nwpredp=2"},
    {"libx264-slowfirstpass",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=i8x8,i4x4,p8x8,b8x8\nme_method=hex\nsubq=6\n" X264_COMMON
     "b_strategy=2\n" X264_QUANT "bf=3\nrefs=1\ndirect-pred=auto\ntrellis=0\n"
     "weightb=1\n8x8dct=1\nfast-pskip=1\nmbtree=1\nwpredp=2"},
};

#undef X264_COMMON
#undef X264_QUANT

// Linear search over the 16 entries ignoring case, so "LIBX264-HQ" finds the libx264-hq text.
// Returns the table's own static text, or null when no name matches, which ApplyPreset takes as
// the cue to try a codec-prefixed name or a file.
const char* FindBuiltinPreset(const QString& Name) {
    for (const TOptionsPreset& Preset : BuiltinPresets)
        if (Name.compare(QLatin1String(Preset.Name), Qt::CaseInsensitive) == 0)
            return Preset.Text;
    return nullptr;
}

// nmFilm shares every NTSC setting except the frame rate, because ApplyTarget's Pal flag is false
// for both.
enum TNorm { nmPal, nmNtsc, nmFilm };

} // namespace

// Lists the names in table order, and each listed name resolves through BuiltinPresetText.
QStringList BuiltinPresetNames() {
    QStringList Names;
    for (const TOptionsPreset& Preset : BuiltinPresets)
        Names << QString::fromLatin1(Preset.Name);
    return Names;
}

// An unknown name gives an empty string; a known name never does, since every table text is
// non-empty.
QString BuiltinPresetText(const QString& Name) {
    const char* Text = FindBuiltinPreset(Name);
    return Text ? QString::fromLatin1(Text) : QString();
}

// Loads the preset named by Value from the table or from a file, then applies its name=value lines
// one by one, so an error thrown partway leaves the earlier lines applied. An empty option name or
// value does nothing.
void TCustomFFmpeg::ApplyPreset(const QString& OptionName, const QString& Value) {
    if (OptionName.isEmpty() || Value.isEmpty())
        return;
    QString PresetName = Value;
    const char* Builtin = nullptr;
    // Option names beginning with 'f' skip the table and always read Value as a file path.
    if (!OptionName.startsWith(QLatin1Char('f'))) {
        Builtin = FindBuiltinPreset(Value);
        if (!Builtin) {
            QString Codec;
            // The first letter picks the stream kind. When that kind has no codec set, the chain
            // falls through to the subtitle codec, so "vpre" with no video codec but a subtitle
            // codec uses the subtitle codec.
            if (OptionName.startsWith(QLatin1Char('v')) && !FOpt.Kind[skVideo].CodecName.isEmpty())
                Codec = FOpt.Kind[skVideo].CodecName;
            else if (OptionName.startsWith(QLatin1Char('a')) && !FOpt.Kind[skAudio].CodecName.isEmpty())
                Codec = FOpt.Kind[skAudio].CodecName;
            else if (!FOpt.Kind[skSubtitle].CodecName.isEmpty())
                Codec = FOpt.Kind[skSubtitle].CodecName;
            if (!Codec.isEmpty()) {
                // With video codec libx264 and Value "hq", this gives "libx264-hq", which is in
                // the table. PresetName also labels the later error messages.
                PresetName = Codec + QLatin1Char('-') + Value;
                Builtin = FindBuiltinPreset(PresetName);
            }
        }
    }
    QString Text;
    if (Builtin) {
        Text = QString::fromLatin1(Builtin);
    } else {
        // With no table match, Value itself, not the prefixed name, is opened as a path; a
        // directory or an unreadable path throws.
        QFile File(Value);
        if (!QFileInfo(Value).isFile() || !File.open(QIODevice::ReadOnly))
            throw FFmpegException(QStringLiteral("Preset \"%1\" not found").arg(Value));
        Text = QString::fromUtf8(File.readAll());
    }
    // Folding CRLF and lone CR into LF makes files from any platform split into the same lines,
    // and blank lines are then skipped.
    Text = Text.trimmed();
    Text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    Text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    for (const QString& Raw : Text.split(QLatin1Char('\n'))) {
        const QString Line = Raw.trimmed();
        if (Line.isEmpty())
            continue;
        // Splits at the first '=', so "a=b=c" gives key "a" and value "b=c". A line with no '=' or
        // with either side empty throws.
        const qsizetype Eq = Line.indexOf(QLatin1Char('='));
        const QString Key = Eq < 0 ? Line : Line.left(Eq);
        const QString Val = Eq < 0 ? QString() : Line.mid(Eq + 1);
        if (Key.isEmpty() || Val.isEmpty())
            throw FFmpegException(QStringLiteral("%1: Invalid syntax: \"%2\"").arg(PresetName, Line));
        const QString Lower = Key.toLower();
        // Codec keys match in any case and are passed on in lower case. Every other key goes to
        // SetGenericOption, and a false return becomes an error naming the preset and the line.
        if (Lower == "acodec" || Lower == "vcodec" || Lower == "scodec") {
            SetOption(Lower, Val);
        } else if (!SetGenericOption(Key, Val)) {
            throw FFmpegException(
                QStringLiteral("%1: Invalid option or argument: \"%2\", parsed as \"%3\" = \"%4\"")
                    .arg(PresetName, Line, Key, Val));
        }
    }
}

// Sets format, codec, size, rate, GOP and bitrate options for a disc or DV target. Norm chooses
// PAL, NTSC or film directly; any other string infers the norm from frame rates, then falls back
// to FallbackNorm.
void TCustomFFmpeg::ApplyTarget(const QString& Type, const QString& Norm, const QString& FallbackNorm) {
    TNorm N = nmPal;
    if (Norm == "pal") {
        N = nmPal;
    } else if (Norm == "ntsc") {
        N = nmNtsc;
    } else if (Norm == "film") {
        N = nmFilm;
    } else {
        // Inference starts from the output frame rate, so a zero denominator is rejected before
        // the division.
        if (FOpt.FrameRate.den == 0)
            throw FFmpegException(QStringLiteral("frame_rate is invalid."));
        // Rates are compared in thousandths rounded to integers. 30000/1001 gives 29970.03, which
        // rounds to 29970 and means NTSC, and 25/1 gives 25000 and means PAL. 24000/1001 rounds to
        // 23976 and also counts as NTSC, never film.
        auto NormOfRate = [](int64_t R, TNorm& Found) {
            if (R == 25000) {
                Found = nmPal;
                return true;
            }
            if (R == 23976 || R == 29970) {
                Found = nmNtsc;
                return true;
            }
            return false;
        };
        bool Decided =
            NormOfRate(std::llround(double(FOpt.FrameRate.num) * 1000.0 / double(FOpt.FrameRate.den)), N);
        // If the output rate fits no norm, the first input video stream whose r_frame_rate fits
        // one decides. Streams with a zero denominator are skipped.
        for (size_t I = 0; !Decided && I < FInputFiles.size(); ++I) {
            const AVFormatContext* Input = FInputFiles[I].Context.get();
            for (unsigned J = 0; !Decided && Input && J < Input->nb_streams; ++J) {
                const AVStream* St = Input->streams[J];
                if (St->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || St->r_frame_rate.den == 0)
                    continue;
                Decided = NormOfRate(
                    std::llround(double(St->r_frame_rate.num) * 1000.0 / double(St->r_frame_rate.den)), N);
            }
        }
        // FallbackNorm is checked only for "film" and "ntsc"; any other value, including empty,
        // means PAL.
        if (!Decided)
            N = FallbackNorm == "film" ? nmFilm : FallbackNorm == "ntsc" ? nmNtsc : nmPal;
        // A fallback to film is logged as NTSC, because only nmPal prints PAL.
        if (FOpt.Verbose > 0)
            Log(llVerbose, QStringLiteral("Assuming %1 for target.").arg(N == nmPal ? "PAL" : "NTSC"));
    }
    const bool Pal = N == nmPal;
    // Film gives 24000/1001, while NTSC gives 30000/1001.
    const QString Rate = Pal           ? QStringLiteral("25")
                         : N == nmNtsc ? QStringLiteral("30000/1001")
                                       : QStringLiteral("24000/1001");
    // Sets the aspect only while FrameAspectRatio is zero, so an aspect set earlier is kept.
    auto Aspect = [this](const char* Value, const char* Message) {
        if (FOpt.FrameAspectRatio == 0) {
            SetOption(QStringLiteral("aspect"), QString::fromLatin1(Value));
            Log(llInfo, QString::fromLatin1(Message));
        }
    };
    auto Opt = [this](const char* Name, const QString& Value) {
        SetOption(QString::fromLatin1(Name), Value);
    };
    // Each branch writes through SetOption, so values set earlier are overwritten. The exceptions
    // are the aspect and, for svcd and dvd, the audio channel count.
    if (Type == "vcd") {
        Opt("vcodec", "mpeg1video");
        Opt("acodec", "mp2");
        Opt("f", "vcd");
        Opt("s", Pal ? "352x288" : "352x240");
        Opt("r", Rate);
        Opt("g", Pal ? "15" : "18");
        Opt("b", "1150000");
        Opt("maxrate", "1150000");
        Opt("minrate", "1150000");
        Opt("bufsize", "327680");
        Opt("ab", "224000");
        FOpt.AudioSampleRate = 44100;
        FOpt.AudioChannels = 2;
        Opt("packetsize", "2324");
        Opt("muxrate", "1411200");
        FOpt.MuxPreload = 0.44f;
        Aspect("4:3", "Assuming 4:3 for aspect ratio");
    } else if (Type == "svcd") {
        Opt("vcodec", "mpeg2video");
        Opt("acodec", "mp2");
        Opt("f", "svcd");
        Opt("s", Pal ? "480x576" : "480x480");
        Opt("r", Rate);
        Opt("g", Pal ? "15" : "18");
        Opt("b", "2040000");
        Opt("maxrate", "2516000");
        Opt("minrate", "0");
        Opt("bufsize", "1835008");
        // The scan offset of SVCD is the MPEG-2 encoder's own switch in this generation.
        Opt("scan_offset", "1");
        Opt("ab", "224000");
        FOpt.AudioSampleRate = 44100;
        Opt("packetsize", "2324");
        // Only mono is raised to stereo; any other channel count, 0 included, is left as it is.
        if (FOpt.AudioChannels == 1)
            FOpt.AudioChannels = 2;
        Aspect("4:3", "Assuming 4:3 for aspect ratio");
    } else if (Type == "dvd") {
        Opt("vcodec", "mpeg2video");
        Opt("acodec", "ac3");
        Opt("f", "dvd");
        Opt("s", Pal ? "720x576" : "720x480");
        Opt("r", Rate);
        Opt("g", Pal ? "15" : "18");
        Opt("b", "6000000");
        Opt("maxrate", "9000000");
        Opt("minrate", "0");
        Opt("bufsize", "1835008");
        Opt("packetsize", "2048");
        Opt("muxrate", "10080000");
        Opt("ab", "448000");
        FOpt.AudioSampleRate = 48000;
        if (FOpt.AudioChannels == 1)
            FOpt.AudioChannels = 2;
        Aspect("16:9", "Assuming 16:9 for aspect ratio");
    } else if (Type == "dv" || Type == "dv50") {
        Opt("f", "dv");
        Opt("s", Pal ? "720x576" : "720x480");
        Opt("pix_fmt", Type == "dv50" ? "yuv422p" : Pal ? "yuv420p" : "yuv411p");
        Opt("r", Rate);
        FOpt.AudioSampleRate = 48000;
        FOpt.AudioChannels = 2;
    } else {
        // The type comparisons are case sensitive, so variants such as "DVD" end up here.
        throw FFmpegException(QStringLiteral("Unknown target type"));
    }
}

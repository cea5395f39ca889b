// The host records applied to the engine core as named options, in the fixed order of task and output
// creation.
#include "engine/FFmpeg.h"

#include <cmath>
#include <ctime>

namespace {

// A record's date-time (days since 1899-12-30, local standard time) in seconds since 1970-01-01 UTC.
int64_t RecordTimeToUnix(double TimeStamp) {
    // tzset refreshes the POSIX timezone global, the offset of local standard time in seconds west
    // of UTC, so daylight saving is not applied.
    tzset();
    const double BiasMinutes = double(timezone) / 60.0;
    // 25569 is the day number of 1970-01-01 in this scale. For example, 25569.5 with a timezone of
    // 0 gives 43200 s; with UTC+1 (timezone -3600), a bias of -60 minutes takes off 1/24 of a day,
    // which gives 39600 s.
    return int64_t(std::llround((TimeStamp - 25569.0 + BiasMinutes / 1440.0) * 86400.0));
}

} // namespace

// The general and codec groups of ExtOptions are applied before the record's named input fields.
void TCustomFFmpeg::ApplyInputOptions(const TInputOptions& Options) {
    ApplyOptionString(Options.ExtOptions, opGeneral);
    ApplyOptionString(Options.ExtOptions, opCodecs);
    if (!Options.FileFormat.isEmpty())
        SetOption(QStringLiteral("f"), Options.FileFormat);
    SetStartTime(Options.StartTime);
    SetProgramId(Options.ProgramID);
}

void TCustomFFmpeg::ApplyOutputOptions(const TOutputOptions& O) {
    auto Opt = [this](const char* Name, const QString& Value) {
        SetOption(QString::fromLatin1(Name), Value);
    };
    // A value below Min, such as 0 for "not set", passes no option, so the core keeps its own
    // default.
    auto IntOpt = [&Opt](const char* Name, int Value, int Min) {
        if (Value >= Min)
            Opt(Name, QString::number(Value));
    };
    auto TextOpt = [&Opt](const char* Name, const QString& Value) {
        if (!Value.isEmpty())
            Opt(Name, Value);
    };

    // Target types 1 to 3 pick vcd, svcd or dvd; norm 1 is pal, 2 is ntsc and any other value is
    // auto. The fallback norm is pal only for 1 and ntsc otherwise.
    if (O.TargetType >= 1 && O.TargetType <= 3) {
        static const char* const Types[3] = {"vcd", "svcd", "dvd"};
        const QString Norm = O.TargetNorm == 1   ? QStringLiteral("pal")
                             : O.TargetNorm == 2 ? QStringLiteral("ntsc")
                                                 : QStringLiteral("auto");
        ApplyTarget(QString::fromLatin1(Types[O.TargetType - 1]), Norm,
                    O.TargetFallbackNorm == 1 ? QStringLiteral("pal") : QStringLiteral("ntsc"));
    }

    // ExtOptions is applied one group at a time, each group just before the record's fields of the
    // same kind.
    ApplyOptionString(O.ExtOptions, opCodecs);
    TextOpt("acodec", O.AudioCodec);
    TextOpt("vcodec", O.VideoCodec);
    TextOpt("scodec", O.SubtitleCodec);

    ApplyOptionString(O.ExtOptions, opPresets);
    TextOpt("apre", O.AudioPreset);
    TextOpt("vpre", O.VideoPreset);
    TextOpt("spre", O.SubtitlePreset);

    ApplyOptionString(O.ExtOptions, opGeneral);
    TextOpt("f", O.FileFormat);
    IntOpt("packetsize", O.PacketSize, 1);
    IntOpt("muxrate", O.MuxRate, 1);
    SetMuxMaxDelay(O.MuxDelay);
    SetMuxPreload(O.MuxPreload);
    SetDisabled(skAudio, O.DisableAudio);
    SetVolume(O.AudioVolume);
    SetChannels(O.AudioChannels);
    SetSampleRate(O.AudioSampleRate);
    IntOpt("ab", O.AudioBitrate, 1);
    IntOpt("abt", O.AudioBitrateTolerance, 1);
    SetLanguage(skAudio, O.AudioLanguage);
    SetAudioSync(O.AudioSync);
    TextOpt("atag", O.AudioTag);
    SetDisabled(skVideo, O.DisableVideo);
    TextOpt("r", O.FrameRate);
    TextOpt("aspect", O.FrameAspectRatio);
    SetCropPad(QStringLiteral("croptop"), O.CropTop);
    SetCropPad(QStringLiteral("cropbottom"), O.CropBottom);
    SetCropPad(QStringLiteral("cropleft"), O.CropLeft);
    SetCropPad(QStringLiteral("cropright"), O.CropRight);
    SetCropPad(QStringLiteral("padtop"), O.PadTop);
    SetCropPad(QStringLiteral("padbottom"), O.PadBottom);
    SetCropPad(QStringLiteral("padleft"), O.PadLeft);
    SetCropPad(QStringLiteral("padright"), O.PadRight);
    // Only the low 24 bits are kept: 0xFF112233 becomes 0x112233.
    SetPadColorRGB(uint32_t(O.PadColor) & 0x00FFFFFFu);
    IntOpt("g", O.GopSize, 1);
    IntOpt("vb", O.VideoBitrate, 1);
    IntOpt("maxrate", O.VideoMaxRate, 1);
    IntOpt("minrate", O.VideoMinRate, 1);
    IntOpt("bt", O.VideoBitrateTolerance, 1);
    IntOpt("bufsize", O.VideoBufSize, 1);
    SetVideoSync(O.VideoSync);
    TextOpt("vtag", O.VideoTag);
    SetLanguage(skVideo, O.VideoLanguage);
    SetDisabled(skSubtitle, O.DisableSubtitle);
    SetLanguage(skSubtitle, O.SubtitleLanguage);
    SetCopyTimestamps(O.CopyTimestamps);
    SetStartTime(O.StartTime);
    SetRecordingTime(O.RecordingTime);
    FStopAtLongestStream = O.StopAtLongestStream;

    // A timestamp of 0 means the current time; a negative one leaves the recording timestamp as it
    // was.
    if (O.Info.TimeStamp == 0)
        FOpt.RecordingTimestamp = int64_t(std::time(nullptr));
    else if (O.Info.TimeStamp > 0)
        FOpt.RecordingTimestamp = RecordTimeToUnix(O.Info.TimeStamp);
    auto Meta = [this](const char* Key, const QString& Value) {
        if (!Value.isEmpty())
            FOpt.MetaData.emplace_back(QString::fromLatin1(Key), Value);
    };
    // Year and track are added only when positive; Meta skips empty texts, so unset fields add no
    // entries.
    if (O.Info.Year > 0)
        Meta("year", QString::number(O.Info.Year));
    if (O.Info.Track > 0)
        Meta("track", QString::number(O.Info.Track));
    Meta("title", O.Info.Title);
    Meta("author", O.Info.Author);
    Meta("copyright", O.Info.Copyright);
    Meta("comment", O.Info.Comment);
    Meta("album", O.Info.Album);
    Meta("genre", O.Info.Genre);

    ApplyOptionString(O.ExtOptions, opSize);
    TextOpt("s", O.FrameSize);

    ApplyOptionString(O.ExtOptions, opFilters);
    TextOpt("vfilters", O.VideoFilters);

    // The flag is only ever set here, never cleared, so one record that asks for the hook keeps it
    // on for the engine.
    if (O.CustomHook)
        FCustomHook = true;
}

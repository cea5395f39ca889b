// The output-format catalogue's rows, compiled in, and the look-up of a row by its display line.
#include "profiles/MagicTablePAS.h"

#include <QStringList>

namespace {

// A row as written in the catalogue: ladders as blank-separated numbers, then the seven specs in the
// order VideoCodec, VideoBitrate, VideoSize, FrameRate, AudioCodec, AudioBitrate, SampleRate.
struct TRawRow {
    // The display line of the format list. FindQualityRow matches it exactly, so no two rows may
    // share a Name.
    const char* Name;
    // The container as an upper-case tag. Several rows share one, such as MP4 or AVI, so it does
    // not identify a row.
    const char* Container;
    // Five video bitrates, one per quality step from Highest to Lowest, such as "2500 1500 1200
    // 512 256" for the AVI row. Audio-only rows leave it empty, which Ladder turns into five empty
    // entries.
    const char* VideoBitrates;
    // The audio counterpart of VideoBitrates. The FLAC and WAV rows leave it empty, matching
    // AudioCodecTakesBitrate, which exempts flac and pcm_ codecs.
    const char* AudioBitrates;
    // Each spec is a "-"-separated list for ReadSpecElements, with "default" glued to the entry it
    // preselects: "h263default-mpeg4" preselects h263. Audio-only rows give empty strings for the
    // four video specs, and the constant-quality rows give an empty video bitrate spec.
    const char* Specs[7];
    // The default initializer lets plain rows give only seven specs. Ladder reads this text like
    // the bitrate ladders, so for x264 "18 21 23 26 29" Highest gets 18 and Normal 23.
    const char* QualityValues = ""; // constant-quality rows: crf per step, "Highest" first
    // A spec in the same "-" and "default" form as Specs. HasConstantQuality tells the
    // constant-quality rows apart by this text alone.
    const char* PresetSpec = "";    // constant-quality rows: the encoder's speed presets
};

// Speed presets fastest first; the preselected one keeps a 1080p cut near real time on two cores.
#define X264_PRESETS "ultrafast-superfast-veryfastdefault-faster-fast-medium-slow-slower-veryslow"
// x265 preselects its fastest preset, ultrafast, where x264 preselects veryfast.
#define X265_PRESETS "ultrafastdefault-superfast-veryfast-faster-fast-medium-slow-slower-veryslow"
// SVT-AV1 presets are numbers. With the fastest first, 13 leads and 11 is preselected.
#define SVTAV1_PRESETS "13-12-11default-10-9-8-7-6-5-4"
// VP9's list holds values of its cpu-used option, the PresetOption FindConstantQualityEncoder
// names, from 8 down to 0, with 7 preselected.
#define VP9_PRESETS "8-7default-6-5-4-3-2-1-0"

// clang-format off
const TRawRow RawRows[MagicTableRowCount] = {
    {"3GP - Mobile Video Format (*.3gp)", "3GP", "512 256 120 80 40", "12.2 10.2 7.4 5.9 4.75",
     {"h263default-mpeg4", "120 KBpsdefault", "1408x1152-704x576-352x288-176x144default-128x96", "Autodefault-11-15", "libopencore_amrnb", "7.4 Kbpsdefault", "8000 HzONLY"}},
    {"3G2 - Mobile Video Format (*.3g2)", "3G2", "512 256 120 80 40", "12.2 10.2 7.4 5.9 4.75",
     {"h263default-mpeg4", "120 KBpsdefault", "1408x1152-704x576-352x288-176x144default-128x96", "Autodefault-11-15", "libopencore_amrnb", "7.4 Kbpsdefault", "8000 HzONLY"}},
    {"ASF - Advance Streaming Format (*.asf)", "ASF", "2000 1500 1200 768 512", "320 192 128 64 32",
     {"msmpeg4", "1200default", "Original Sizedefault", "", "mp3", "128default", "48000default"}},
    {"AVI - Audio Video Interleave (*.avi)", "AVI", "2500 1500 1200 512 256", "320 192 128 64 48",
     {"mpeg4default-h264", "1200default", "Original Sizedefault", "", "pcm_s16ledefault-mp3-ac3", "128default", "44100default"}},
    {"AVI - DivX Video (*.avi)", "AVI", "2500 1500 1200 512 256", "320 192 128 64 48",
     {"mpeg4", "1200default", "Original Sizedefault", "", "MP3", "128default", "44100default"}},
    {"AVI - XVID Video (*.avi)", "AVI", "2500 1500 1200 512 256", "320 192 128 64 48",
     {"xvid", "1200default", "Original Sizedefault", "", "MP3", "128default", "44100default"}},
    {"DVD - VOB (*.vob)", "VOB", "8000 6000 5000 4000 3000", "448 160 96 56 32",
     {"mpeg2video", "6000 KbpsONLY", "720x576-720x480default", "29.97 fps (NTSC)default-25 fps (PAL)", "ac3", "448default", "48000default"}},
    {"FLV - Flash Flv Video (*.flv)", "FLV", "1200 512 368 200 120", "160 128 96 64 48",
     {"flv", "368default", "Original Sizedefault", "15", "MP3", "96default", "44100 Hzdefault-22050 Hz-11025 Hz"}},
    {"MOV - QuickTime Video (*.mov)", "MOV", "2500 2000 1200 768 512", "256 192 128 80 64",
     {"mpeg4", "1200default", "Original Sizedefault", "", "mpeg4aac", "128default", "48000default"}},
    {"MP4 - MPEG4 Video (*.mp4)", "MP4", "2500 1500 1200 768 512", "256 192 128 80 64",
     {"mpeg4default-h264", "1200 Kbpsdefault", "Original Sizedefault", "", "mpeg4aac", "128default", "48000default"}},
    {"MPEG-1 Movie (*.mpg)", "MPG", "2000 1600 1200 1000 768", "224 192 128 80 64",
     {"mpeg1video", "1600 Kbpsdefault", "320x240default", "", "mp2", "192default", "44100default"}},
    {"MPEG-2 Movie (*.mpg)", "MPG", "2000 1600 1200 1000 768", "224 192 128 80 64",
     {"mpeg2video", "1600 Kbpsdefault", "320x240default", "Autodefault-30 fps-29.97 fps (NTSC)-25 fps (PAL)-23.975-14.985 fps-14 fps", "mp2", "192default", "44100default"}},
    {"RM - Real Video (*.rm)", "RM", "1200 512 384 256 128", "160 128 96 64 48",
     {"rv10default-rv20", "384default", "320x240default", "", "ac3", "128default", "44100default"}},
    {"Super Video CD (*.mpg)", "MPG", "2500 2040 2000 1500 768", "320 224 160 96 32",
     {"mpeg2video", "2040default", "480x576-480x480default", "29.97 fps (NTSC)default-25 fps (PAL)", "mp2", "224default", "44100default"}},
    {"SWF - Flash Swf Video (*.swf)", "SWF", "800 400 200 128 100", "160 128 96 64 48",
     {"flv", "200default", "Original Sizedefault", "15", "MP3", "96default", "44100 Hzdefault-22050 Hz-11025 Hz"}},
    {"Video CD (*.mpg)", "MPG", "1150 1000 1000 768 768", "320 160 96 56 32",
     {"mpeg1video", "1150default", "352x288-352x240default", "29.97 fps (NTSC)default-25 fps (PAL)", "mp2", "320default", "44100default"}},
    {"WMV - Windows Media Video (*.wmv)", "WMV", "4000 2000 1500 1200 768", "256 192 128 80 48",
     {"wmv3x", "1500 Kbpsdefault", "Original Sizedefault", "", "wma7x", "128default", "48000default"}},
    {"Apple TV (*.mp4)", "MP4", "2500 1500 1200 800 512", "256 128 64 48 32",
     {"mpeg4default-h264", "1500 Kbpsdefault", "640x480ONLY", "", "mpeg4aac", "128default", "44100default"}},
    {"iPod (*.mp4)", "MP4", "2500 1500 1200 512 256", "256 192 128 96 64",
     {"mpeg4-h264", "1200default", "320x240ONLY", "", "mpeg4aac", "128default", "44100default"}},
    {"iPod Touch (*.mp4)", "MP4", "2500 1500 1200 800 512", "256 192 128 80 64",
     {"mpeg4default-h264", "1200 Kbpsdefault", "480x320ONLY", "", "mpeg4aac", "128default", "44100default"}},
    {"iPod Video For TV (*.mp4)", "MP4", "2500 1500 1200 800 512", "256 192 128 96 64",
     {"mpeg4default-h264", "2500 Kbpsdefault", "640x480ONLY", "", "mpeg4aac", "128default", "44100default"}},
    {"iPhone (*.mp4)", "MP4", "2500 1500 1200 800 512", "256 192 128 80 64",
     {"mpeg4default-h264", "1200 Kbpsdefault", "480x320ONLY", "", "mpeg4aac", "128default", "44100default"}},
    {"BlackBerry MPEG-4 Video (*.mp4)", "MP4", "768 512 300 200 120", "112 96 80 64 40",
     {"mpeg4", "300default", "320x240-240x180-176x144default", "24 fpsONLY", "mpeg4aac", "80default", "44100default"}},
    {"BlackBerry AVI Video (*.avi)", "AVI", "512 300 200 120 80", "256 192 80 64 48",
     {"h263", "300default", "176x144ONLY", "24 fpsONLY", "mpeg4aac", "80default", "44100default"}},
    {"BlackBerry 3GP Video (*.3gp)", "3GP", "512 256 120 80 40", "12.2 10.2 7.4 5.9 4.75",
     {"h263default-mpeg4", "120 KBpsdefault", "352x288-320x240-176x144default-128x96", "Autodefault-11-15", "libopencore_amrnb", "7.4 Kbpsdefault", "8000 HzONLY"}},
    {"BlackBerry AMR Audio (*.amr)", "AMR", "512 300 200 120 80", "12.2 10.2 7.4 5.9 4.75",
     {"", "", "", "", "libopencore_amrnb", "7.4 Hzdefault", "8000 HzONLY"}},
    {"General Pocket PC Video (*.wmv)", "WMV", "1500 1200 768 256 512", "256 192 128 80 48",
     {"wmv3x", "768default", "720x576-640x480-320x240default", "29.97 fpsONLY", "wma7x", "128default", "44100default"}},
    {"PSP Video (*.mp4)", "MP4", "768 512 384 216 128", "160 128 96 64 48",
     {"xviddefault-h264", "384default", "368x208default-320x240-160x112", "29.97 fpsONLY", "mpeg4aac", "96default", "48000 HzONLY"}},
    {"PS3 Video (*.mp4)", "MP4", "3000 2500 2000 1500 1200", "256 192 128 80 64",
     {"h264", "2000default", "1920x1080-1280x720-720x480default-640x480", "29.97 fpsONLY", "mpeg4aac", "128default", "48000 HzONLY"}},
    {"Xbox360 MPEG4 Video (*.mp4)", "MP4", "2500 1500 1200 768 512", "256 192 128 80 64",
     {"mpeg4-h264default", "1200 Kbpsdefault", "640x480default", "", "mpeg4aac", "128default", "48000default"}},
    {"Xbox360 AVI Video (*.avi)", "AVI", "2500 1500 1200 512 256", "320 192 128 64 48",
     {"mpeg4", "1200default", "640x480default", "", "mp3", "128default", "44100default"}},
    {"Xbox360 MPEG2 Video (*.mpg)", "MPG", "2000 1600 1200 1000 768", "224 192 128 80 64",
     {"mpeg2video", "1600 Kbpsdefault", "640x480default", "Autodefault-30 fps-29.97 fps (NTSC)-25 fps (PAL)-23.975-14.985 fps-14 fps", "mp2", "192default", "44100default"}},
    {"Zune Mpeg4 Video (*.mp4)", "MP4", "2000 1500 768 512 256", "256 192 128 80 64",
     {"mpeg4-h264", "768default", "640x480-320x240default", "29.97 fpsONLY", "mpeg4aac", "128default", "44100default"}},
    {"Zune WMV Windows Media Video (*.wmv)", "WMV", "2000 1500 1200 768 256", "256 192 128 80 48",
     {"wmv3x", "1500default", "640x480-320x240default", "29.97 fpsONLY", "wma7x", "128default", "44100default"}},
    {"MP4 - H.264 Video (*.mp4)", "MP4", "8000 5000 3000 2000 1200", "256 192 128 96 64",
     {"h264", "", "Original Sizedefault", "", "aacdefault-copy", "128default", "48000default"}, "18 21 23 26 29", X264_PRESETS},
    {"MP4 - H.265 HEVC Video (*.mp4)", "MP4", "6000 4000 2500 1500 1000", "256 192 128 96 64",
     {"hevc", "", "Original Sizedefault", "", "aacdefault-copy", "128default", "48000default"}, "20 23 26 29 32", X265_PRESETS},
    {"MKV - H.265 HEVC Video (*.mkv)", "MKV", "6000 4000 2500 1500 1000", "192 160 128 96 64",
     {"hevc", "", "Original Sizedefault", "", "opusdefault-copy", "128default", "48000 HzONLY"}, "20 23 26 29 32", X265_PRESETS},
    {"MP4 - AV1 Video (*.mp4)", "MP4", "5000 3000 2000 1200 800", "256 192 128 96 64",
     {"av1", "", "Original Sizedefault", "", "aacdefault-copy", "128default", "48000default"}, "24 30 35 40 46", SVTAV1_PRESETS},
    {"WebM - VP9 Video (*.webm)", "WEBM", "5000 3000 2000 1200 800", "192 160 128 96 64",
     {"vp9", "", "Original Sizedefault", "", "opusdefault-copy", "128default", "48000 HzONLY"}, "24 29 33 38 44", VP9_PRESETS},
    {"MKV - AV1 Video (*.mkv)", "MKV", "5000 3000 2000 1200 800", "192 160 128 96 64",
     {"av1", "", "Original Sizedefault", "", "opusdefault-copy", "128default", "48000 HzONLY"}, "24 30 35 40 46", SVTAV1_PRESETS},
    {"MP3 Audio (*.mp3)", "MP3", "", "320 256 192 128 96",
     {"", "", "", "", "mp3default-copy", "192default", "44100default"}},
    {"M4A - AAC Audio (*.m4a)", "M4A", "", "256 192 128 96 64",
     {"", "", "", "", "aacdefault-copy", "128default", "48000default"}},
    {"Opus Audio (*.opus)", "OPUS", "", "192 160 128 96 64",
     {"", "", "", "", "opusdefault-copy", "128default", "48000 HzONLY"}},
    {"FLAC Audio (*.flac)", "FLAC", "", "",
     {"", "", "", "", "flacdefault-copy", "", "48000default"}},
    {"WAV Audio (*.wav)", "WAV", "", "",
     {"", "", "", "", "pcm_s16ledefault-copy", "", "48000default"}},
};
// clang-format on

#undef X264_PRESETS
#undef X265_PRESETS
#undef SVTAV1_PRESETS
#undef VP9_PRESETS

// The rows' names on the split tool's command line, in table order.
// clang-format off
const char* const ShortNames[MagicTableRowCount] = {
    "3gp", "3g2", "asf", "avi", "avi-divx", "avi-xvid", "dvd-vob", "flv",
    "mov", "mp4-mpeg4", "mpeg1", "mpeg2", "rm", "svcd", "swf", "vcd",
    "wmv", "appletv", "ipod", "ipod-touch", "ipod-tv", "iphone", "blackberry-mp4", "blackberry-avi",
    "blackberry-3gp", "blackberry-amr", "pocketpc-wmv", "psp", "ps3", "xbox360-mp4", "xbox360-avi", "xbox360-mpg",
    "zune-mp4", "zune-wmv", "mp4-h264", "mp4-hevc", "mkv-hevc", "mp4-av1", "webm-vp9", "mkv-av1",
    "mp3", "m4a", "opus", "flac", "wav",
};
// clang-format on

std::array<QString, 5> Ladder(const char* Text) {
    // fromLatin1 suffices because the catalogue text is plain ASCII. SkipEmptyParts keeps doubled
    // or trailing blanks from making empty values.
    const QStringList Values = QString::fromLatin1(Text).split(u' ', Qt::SkipEmptyParts);
    std::array<QString, 5> Result;
    // Values beyond the fifth are dropped and missing ones stay empty QStrings, so an empty Text
    // gives five empty entries. With five values, index 0 is Highest and index 4 is Lowest.
    for (int I = 0; I < 5 && I < Values.size(); ++I)
        Result[I] = Values[I];
    return Result;
}

std::array<Quality, MagicTableRowCount> BuildTable() {
    // Each Quality is default-constructed here, then filled field by field from the raw row of the
    // same index.
    std::array<Quality, MagicTableRowCount> Table;
    for (int I = 0; I < MagicTableRowCount; ++I) {
        const TRawRow& Raw = RawRows[I];
        Quality& Row = Table[I];
        Row.Name = QString::fromLatin1(Raw.Name);
        Row.Container = QString::fromLatin1(Raw.Container);
        Row.VideoBitrates = Ladder(Raw.VideoBitrates);
        Row.AudioBitrates = Ladder(Raw.AudioBitrates);
        Row.VideoCodecSpec = QString::fromLatin1(Raw.Specs[0]);
        Row.VideoBitrateSpec = QString::fromLatin1(Raw.Specs[1]);
        Row.VideoSizeSpec = QString::fromLatin1(Raw.Specs[2]);
        Row.FrameRateSpec = QString::fromLatin1(Raw.Specs[3]);
        Row.AudioCodecSpec = QString::fromLatin1(Raw.Specs[4]);
        Row.AudioBitrateSpec = QString::fromLatin1(Raw.Specs[5]);
        Row.SampleRateSpec = QString::fromLatin1(Raw.Specs[6]);
        // RowNumber equals the row's index in MagicTable, and ShortNames is read with the same
        // index. A row added to or moved in RawRows therefore needs its short name at the same
        // place; for example, index 34 pairs "MP4 - H.264 Video (*.mp4)" with "mp4-h264".
        Row.RowNumber = I;
        Row.ShortName = QString::fromLatin1(ShortNames[I]);
        // QualityValues and PresetSpec come out empty for every row that gave only the seven
        // specs.
        Row.QualityValues = Ladder(Raw.QualityValues);
        Row.PresetSpec = QString::fromLatin1(Raw.PresetSpec);
    }
    return Table;
}

} // namespace

const std::array<Quality, MagicTableRowCount>& MagicTable() {
    // A function-local static is built by BuildTable once, on the first call, and C++ makes that
    // initialization thread-safe. The table lives until exit, so the row pointers the finders hand
    // out stay valid.
    static const std::array<Quality, MagicTableRowCount> Table = BuildTable();
    return Table;
}

const Quality* FindQualityRow(const QString& Name) {
    // A linear scan over all 45 rows with an exact, case-sensitive comparison. A name that differs
    // in any character, blank or bracket gives nullptr, which callers must check.
    for (const Quality& Row : MagicTable())
        if (Row.Name == Name)
            return &Row;
    return nullptr;
}

const Quality* FindQualityRowByShortName(const QString& Name) {
    // The same scan keyed on the command-line name, also case-sensitive, so "MP4-H264" finds
    // nothing while "mp4-h264" finds row 34. The short names are all distinct, so the first match
    // is the only one.
    for (const Quality& Row : MagicTable())
        if (Row.ShortName == Name)
            return &Row;
    return nullptr;
}

bool HasConstantQuality(const Quality& Row) {
    // Only the six rows from "MP4 - H.264 Video" to "MKV - AV1 Video" carry a preset spec. Those
    // same rows also carry QualityValues and an empty video bitrate spec.
    return !Row.PresetSpec.isEmpty();
}

// The choice lists for every output format, their coupling handlers and the spec notation.
#include "profiles/FillOutputFormatPAS.h"
#include "profiles/FillVideoAudioComboPAS.h"
#include "profiles/MagicTablePAS.h"
#include "profiles/SplitJob.h"

#include <gtest/gtest.h>

namespace {

// An expected list as parsed from one table cell. Index -1 means nothing is preselected, which is
// what an empty cell or a cell without a bold entry gives.
struct TExpectedList {
    QStringList Items;
    int Index = -1;
};

// A cell of the expected table: "**a**, b" (bold = preselected), "standard list, "x" preselected" or
// "(empty: audio-only)".
TExpectedList Expected(const char* Cell, const QStringList& Standard) {
    const QString Text = QString::fromLatin1(Cell);
    TExpectedList Result;
    // Both "(empty: audio-only)" and "(empty: no bitrate)" start with "(empty", so either one
    // yields no items and index -1.
    if (Text.startsWith(QLatin1String("(empty")))
        return Result;
    // A standard-list cell takes the whole list passed in and preselects the name found between
    // the first pair of quotes. A name not in that list gives index -1 and fails the check.
    // Columns that never use this form are given an empty list.
    if (Text.startsWith(QLatin1String("standard list, \""))) {
        const QString Name = Text.section(u'"', 1, 1);
        Result.Items = Standard;
        Result.Index = Standard.indexOf(Name);
        EXPECT_GE(Result.Index, 0) << Cell;
        return Result;
    }
    // Any other cell is split on ", ", so no entry may itself contain a comma followed by a blank.
    const QStringList Parts = Text.split(QLatin1String(", "));
    for (int I = 0; I < Parts.size(); ++I) {
        QString Part = Parts[I];
        // A bold entry loses two asterisks on each side: "**512 Kbps**" has size 12, and mid(2, 8)
        // gives "512 Kbps". If several entries are bold, the last one sets the index.
        if (Part.startsWith(QLatin1String("**")) && Part.endsWith(QLatin1String("**"))) {
            Part = Part.mid(2, Part.size() - 4);
            Result.Index = I;
        }
        Result.Items << Part;
    }
    return Result;
}

// Checks items and selection separately, so a failure says whether the content or only the
// preselection differs, and it names the list and the format.
void ExpectList(const TChoiceList& List, const TExpectedList& Want, const char* What, const char* Format) {
    EXPECT_EQ(List.Items, Want.Items) << What << " of " << Format;
    EXPECT_EQ(List.ItemIndex, Want.Index) << What << " of " << Format;
}

// Format, video codec, video bitrate, video size, frame rate, audio codec, audio bitrate, sample rate,
// channels: the lists every format must produce on a format change.
// clang-format off
const char* const ExpectedTable[][9] = {
    {"3GP - Mobile Video Format (*.3gp)", "**h263**, mpeg4", "**512 Kbps**, 256 Kbps, 120 Kbps, 80 Kbps, 40 Kbps", "1408x1152, 704x576, 352x288, **176x144**, 128x96", "**15 fps**", "**libopencore_amrnb**", "12.2 Kbps, 10.2 Kbps, **7.4 Kbps**, 5.9 Kbps, 4.75 Kbps", "**8000 Hz**", "**Mono**"},
    {"3G2 - Mobile Video Format (*.3g2)", "**h263**, mpeg4", "**512 Kbps**, 256 Kbps, 120 Kbps, 80 Kbps, 40 Kbps", "1408x1152, 704x576, 352x288, **176x144**, 128x96", "**15 fps**", "**libopencore_amrnb**", "12.2 Kbps, 10.2 Kbps, **7.4 Kbps**, 5.9 Kbps, 4.75 Kbps", "**8000 Hz**", "**Mono**"},
    {"ASF - Advance Streaming Format (*.asf)", "**msmpeg4**", "2000 Kbps, 1500 Kbps, **1200 Kbps**, 768 Kbps, 512 Kbps", "standard list, \"Original Size\" preselected", "standard list, \"Auto\" preselected", "**mp3**", "320 Kbps, 192 Kbps, **128 Kbps**, 64 Kbps, 32 Kbps", "standard list, \"48000 Hz\" preselected", "**Stereo**, Mono"},
    {"AVI - Audio Video Interleave (*.avi)", "**mpeg4**, h264", "2500 Kbps, 1500 Kbps, **1200 Kbps**, 512 Kbps, 256 Kbps", "standard list, \"Original Size\" preselected", "standard list, \"Auto\" preselected", "**pcm_s16le**, mp3, ac3", "320 Kbps, 192 Kbps, **128 Kbps**, 64 Kbps, 48 Kbps", "standard list, \"44100 Hz\" preselected", "**Stereo**, Mono"},
    {"AVI - DivX Video (*.avi)", "**mpeg4**", "2500 Kbps, 1500 Kbps, **1200 Kbps**, 512 Kbps, 256 Kbps", "standard list, \"Original Size\" preselected", "standard list, \"Auto\" preselected", "**MP3**", "320 Kbps, 192 Kbps, **128 Kbps**, 64 Kbps, 48 Kbps", "standard list, \"44100 Hz\" preselected", "**Stereo**, Mono"},
    {"AVI - XVID Video (*.avi)", "**xvid**", "2500 Kbps, 1500 Kbps, **1200 Kbps**, 512 Kbps, 256 Kbps", "standard list, \"Original Size\" preselected", "standard list, \"Auto\" preselected", "**MP3**", "320 Kbps, 192 Kbps, **128 Kbps**, 64 Kbps, 48 Kbps", "standard list, \"44100 Hz\" preselected", "**Stereo**, Mono"},
    {"DVD - VOB (*.vob)", "**mpeg2video**", "**6000 Kbps**", "**720x576**, 720x480", "**25 fps (PAL)**", "**ac3**", "**448 Kbps**, 160 Kbps, 96 Kbps, 56 Kbps, 32 Kbps", "standard list, \"48000 Hz\" preselected", "**Stereo**, Mono"},
    {"FLV - Flash Flv Video (*.flv)", "**flv**", "1200 Kbps, 512 Kbps, **368 Kbps**, 200 Kbps, 120 Kbps", "standard list, \"Original Size\" preselected", "**15 fps**", "**MP3**", "160 Kbps, 128 Kbps, **96 Kbps**, 64 Kbps, 48 Kbps", "**11025 Hz**", "**Stereo**, Mono"},
    {"MOV - QuickTime Video (*.mov)", "**mpeg4**", "2500 Kbps, 2000 Kbps, **1200 Kbps**, 768 Kbps, 512 Kbps", "standard list, \"Original Size\" preselected", "standard list, \"Auto\" preselected", "**mpeg4aac**", "256 Kbps, 192 Kbps, **128 Kbps**, 80 Kbps, 64 Kbps", "standard list, \"48000 Hz\" preselected", "**Stereo**, Mono"},
    {"MP4 - MPEG4 Video (*.mp4)", "**mpeg4**, h264", "2500 Kbps, 1500 Kbps, **1200 Kbps**, 768 Kbps, 512 Kbps", "standard list, \"Original Size\" preselected", "standard list, \"Auto\" preselected", "**mpeg4aac**", "256 Kbps, 192 Kbps, **128 Kbps**, 80 Kbps, 64 Kbps", "standard list, \"48000 Hz\" preselected", "**Stereo**, Mono"},
    {"MPEG-1 Movie (*.mpg)", "**mpeg1video**", "2000 Kbps, **1600 Kbps**, 1200 Kbps, 1000 Kbps, 768 Kbps", "standard list, \"320x240 (VGA)\" preselected", "standard list, \"Auto\" preselected", "**mp2**", "224 Kbps, **192 Kbps**, 128 Kbps, 80 Kbps, 64 Kbps", "standard list, \"44100 Hz\" preselected", "**Stereo**, Mono"},
    {"MPEG-2 Movie (*.mpg)", "**mpeg2video**", "2000 Kbps, **1600 Kbps**, 1200 Kbps, 1000 Kbps, 768 Kbps", "standard list, \"320x240 (VGA)\" preselected", "**14 fps**", "**mp2**", "224 Kbps, **192 Kbps**, 128 Kbps, 80 Kbps, 64 Kbps", "standard list, \"44100 Hz\" preselected", "**Stereo**, Mono"},
    {"RM - Real Video (*.rm)", "**rv10**, rv20", "1200 Kbps, 512 Kbps, **384 Kbps**, 256 Kbps, 128 Kbps", "standard list, \"320x240 (VGA)\" preselected", "standard list, \"Auto\" preselected", "**ac3**", "160 Kbps, **128 Kbps**, 96 Kbps, 64 Kbps, 48 Kbps", "standard list, \"44100 Hz\" preselected", "**Stereo**, Mono"},
    {"Super Video CD (*.mpg)", "**mpeg2video**", "2500 Kbps, **2040 Kbps**, 2000 Kbps, 1500 Kbps, 768 Kbps", "**480x576**, 480x480", "**25 fps (PAL)**", "**mp2**", "320 Kbps, **224 Kbps**, 160 Kbps, 96 Kbps, 32 Kbps", "standard list, \"44100 Hz\" preselected", "**Stereo**, Mono"},
    {"SWF - Flash Swf Video (*.swf)", "**flv**", "800 Kbps, 400 Kbps, **200 Kbps**, 128 Kbps, 100 Kbps", "standard list, \"Original Size\" preselected", "**15 fps**", "**MP3**", "160 Kbps, 128 Kbps, **96 Kbps**, 64 Kbps, 48 Kbps", "**11025 Hz**", "**Stereo**, Mono"},
    {"Video CD (*.mpg)", "**mpeg1video**", "**1150 Kbps**, 1000 Kbps, 768 Kbps", "**352x288**, 352x240", "**25 fps (PAL)**", "**mp2**", "**320 Kbps**, 160 Kbps, 96 Kbps, 56 Kbps, 32 Kbps", "standard list, \"44100 Hz\" preselected", "**Stereo**, Mono"},
    {"WMV - Windows Media Video (*.wmv)", "**wmv3x**", "4000 Kbps, 2000 Kbps, **1500 Kbps**, 1200 Kbps, 768 Kbps", "standard list, \"Original Size\" preselected", "standard list, \"Auto\" preselected", "**wma7x**", "256 Kbps, 192 Kbps, **128 Kbps**, 80 Kbps, 48 Kbps", "standard list, \"48000 Hz\" preselected", "**Stereo**, Mono"},
    {"Apple TV (*.mp4)", "**mpeg4**, h264", "2500 Kbps, **1500 Kbps**, 1200 Kbps, 800 Kbps, 512 Kbps", "**640x480**", "standard list, \"Auto\" preselected", "**mpeg4aac**", "256 Kbps, **128 Kbps**, 64 Kbps, 48 Kbps, 32 Kbps", "standard list, \"44100 Hz\" preselected", "**Stereo**, Mono"},
    {"iPod (*.mp4)", "**mpeg4**, h264", "2500 Kbps, 1500 Kbps, **1200 Kbps**, 512 Kbps, 256 Kbps", "**320x240**", "standard list, \"Auto\" preselected", "**mpeg4aac**", "256 Kbps, 192 Kbps, **128 Kbps**, 96 Kbps, 64 Kbps", "standard list, \"44100 Hz\" preselected", "**Stereo**, Mono"},
    {"iPod Touch (*.mp4)", "**mpeg4**, h264", "2500 Kbps, 1500 Kbps, **1200 Kbps**, 800 Kbps, 512 Kbps", "**480x320**", "standard list, \"Auto\" preselected", "**mpeg4aac**", "256 Kbps, 192 Kbps, **128 Kbps**, 80 Kbps, 64 Kbps", "standard list, \"44100 Hz\" preselected", "**Stereo**, Mono"},
    {"iPod Video For TV (*.mp4)", "**mpeg4**, h264", "**2500 Kbps**, 1500 Kbps, 1200 Kbps, 800 Kbps, 512 Kbps", "**640x480**", "standard list, \"Auto\" preselected", "**mpeg4aac**", "256 Kbps, 192 Kbps, **128 Kbps**, 96 Kbps, 64 Kbps", "standard list, \"44100 Hz\" preselected", "**Stereo**, Mono"},
    {"iPhone (*.mp4)", "**mpeg4**, h264", "2500 Kbps, 1500 Kbps, **1200 Kbps**, 800 Kbps, 512 Kbps", "**480x320**", "standard list, \"Auto\" preselected", "**mpeg4aac**", "256 Kbps, 192 Kbps, **128 Kbps**, 80 Kbps, 64 Kbps", "standard list, \"44100 Hz\" preselected", "**Stereo**, Mono"},
    {"BlackBerry MPEG-4 Video (*.mp4)", "**mpeg4**", "768 Kbps, 512 Kbps, **300 Kbps**, 200 Kbps, 120 Kbps", "320x240, **240x180**, 176x144", "**24 fps**", "**mpeg4aac**", "112 Kbps, 96 Kbps, **80 Kbps**, 64 Kbps, 40 Kbps", "standard list, \"44100 Hz\" preselected", "**Stereo**, Mono"},
    {"BlackBerry AVI Video (*.avi)", "**h263**", "512 Kbps, **300 Kbps**, 200 Kbps, 120 Kbps, 80 Kbps", "**176x144**", "**24 fps**", "**mpeg4aac**", "256 Kbps, 192 Kbps, **80 Kbps**, 64 Kbps, 48 Kbps", "standard list, \"44100 Hz\" preselected", "**Stereo**, Mono"},
    {"BlackBerry 3GP Video (*.3gp)", "**h263**, mpeg4", "**512 Kbps**, 256 Kbps, 120 Kbps, 80 Kbps, 40 Kbps", "352x288, 320x240, **176x144**, 128x96", "**15 fps**", "**libopencore_amrnb**", "12.2 Kbps, 10.2 Kbps, **7.4 Kbps**, 5.9 Kbps, 4.75 Kbps", "**8000 Hz**", "**Mono**"},
    {"BlackBerry AMR Audio (*.amr)", "(empty: audio-only)", "(empty: audio-only)", "(empty: audio-only)", "(empty: audio-only)", "**libopencore_amrnb**", "**12.2 Kbps**, 10.2 Kbps, 7.4 Kbps, 5.9 Kbps, 4.75 Kbps", "**8000 Hz**", "**Mono**"},
    {"General Pocket PC Video (*.wmv)", "**wmv3x**", "1500 Kbps, 1200 Kbps, **768 Kbps**, 256 Kbps, 512 Kbps", "720x576, **640x480**, 320x240", "**29.97 fps**", "**wma7x**", "256 Kbps, 192 Kbps, **128 Kbps**, 80 Kbps, 48 Kbps", "standard list, \"44100 Hz\" preselected", "**Stereo**, Mono"},
    {"PSP Video (*.mp4)", "**xvid**, h264", "768 Kbps, 512 Kbps, **384 Kbps**, 216 Kbps, 128 Kbps", "**368x208**, 320x240, 160x112", "**29.97 fps**", "**mpeg4aac**", "160 Kbps, 128 Kbps, **96 Kbps**, 64 Kbps, 48 Kbps", "**48000 Hz**", "**Stereo**, Mono"},
    {"PS3 Video (*.mp4)", "**h264**", "3000 Kbps, 2500 Kbps, **2000 Kbps**, 1500 Kbps, 1200 Kbps", "1920x1080, 1280x720, **720x480**, 640x480", "**29.97 fps**", "**mpeg4aac**", "256 Kbps, 192 Kbps, **128 Kbps**, 80 Kbps, 64 Kbps", "**48000 Hz**", "**Stereo**, Mono"},
    {"Xbox360 MPEG4 Video (*.mp4)", "**mpeg4**, h264", "2500 Kbps, 1500 Kbps, **1200 Kbps**, 768 Kbps, 512 Kbps", "standard list, \"640x480\" preselected", "standard list, \"Auto\" preselected", "**mpeg4aac**", "256 Kbps, 192 Kbps, **128 Kbps**, 80 Kbps, 64 Kbps", "standard list, \"48000 Hz\" preselected", "**Stereo**, Mono"},
    {"Xbox360 AVI Video (*.avi)", "**mpeg4**", "2500 Kbps, 1500 Kbps, **1200 Kbps**, 512 Kbps, 256 Kbps", "standard list, \"640x480\" preselected", "standard list, \"Auto\" preselected", "**mp3**", "320 Kbps, 192 Kbps, **128 Kbps**, 64 Kbps, 48 Kbps", "standard list, \"44100 Hz\" preselected", "**Stereo**, Mono"},
    {"Xbox360 MPEG2 Video (*.mpg)", "**mpeg2video**", "2000 Kbps, **1600 Kbps**, 1200 Kbps, 1000 Kbps, 768 Kbps", "standard list, \"640x480\" preselected", "**14 fps**", "**mp2**", "224 Kbps, **192 Kbps**, 128 Kbps, 80 Kbps, 64 Kbps", "standard list, \"44100 Hz\" preselected", "**Stereo**, Mono"},
    {"Zune Mpeg4 Video (*.mp4)", "**mpeg4**, h264", "2000 Kbps, 1500 Kbps, **768 Kbps**, 512 Kbps, 256 Kbps", "**640x480**, 320x240", "**29.97 fps**", "**mpeg4aac**", "256 Kbps, 192 Kbps, **128 Kbps**, 80 Kbps, 64 Kbps", "standard list, \"44100 Hz\" preselected", "**Stereo**, Mono"},
    {"Zune WMV Windows Media Video (*.wmv)", "**wmv3x**", "2000 Kbps, **1500 Kbps**, 1200 Kbps, 768 Kbps, 256 Kbps", "**640x480**, 320x240", "**29.97 fps**", "**wma7x**", "256 Kbps, 192 Kbps, **128 Kbps**, 80 Kbps, 48 Kbps", "standard list, \"44100 Hz\" preselected", "**Stereo**, Mono"},
    {"MP4 - H.264 Video (*.mp4)", "**h264**", "**CRF 18**, CRF 21, CRF 23, CRF 26, CRF 29, 8000 Kbps, 5000 Kbps, 3000 Kbps, 2000 Kbps, 1200 Kbps", "standard list, \"Original Size\" preselected", "standard list, \"Auto\" preselected", "**aac**, copy", "256 Kbps, 192 Kbps, **128 Kbps**, 96 Kbps, 64 Kbps", "standard list, \"48000 Hz\" preselected", "**Stereo**, Mono"},
    {"MP4 - H.265 HEVC Video (*.mp4)", "**hevc**", "**CRF 20**, CRF 23, CRF 26, CRF 29, CRF 32, 6000 Kbps, 4000 Kbps, 2500 Kbps, 1500 Kbps, 1000 Kbps", "standard list, \"Original Size\" preselected", "standard list, \"Auto\" preselected", "**aac**, copy", "256 Kbps, 192 Kbps, **128 Kbps**, 96 Kbps, 64 Kbps", "standard list, \"48000 Hz\" preselected", "**Stereo**, Mono"},
    {"MKV - H.265 HEVC Video (*.mkv)", "**hevc**", "**CRF 20**, CRF 23, CRF 26, CRF 29, CRF 32, 6000 Kbps, 4000 Kbps, 2500 Kbps, 1500 Kbps, 1000 Kbps", "standard list, \"Original Size\" preselected", "standard list, \"Auto\" preselected", "**opus**, copy", "192 Kbps, 160 Kbps, **128 Kbps**, 96 Kbps, 64 Kbps", "**48000 Hz**", "**Stereo**, Mono"},
    {"MP4 - AV1 Video (*.mp4)", "**av1**", "**CRF 24**, CRF 30, CRF 35, CRF 40, CRF 46, 5000 Kbps, 3000 Kbps, 2000 Kbps, 1200 Kbps, 800 Kbps", "standard list, \"Original Size\" preselected", "standard list, \"Auto\" preselected", "**aac**, copy", "256 Kbps, 192 Kbps, **128 Kbps**, 96 Kbps, 64 Kbps", "standard list, \"48000 Hz\" preselected", "**Stereo**, Mono"},
    {"WebM - VP9 Video (*.webm)", "**vp9**", "**CRF 24**, CRF 29, CRF 33, CRF 38, CRF 44, 5000 Kbps, 3000 Kbps, 2000 Kbps, 1200 Kbps, 800 Kbps", "standard list, \"Original Size\" preselected", "standard list, \"Auto\" preselected", "**opus**, copy", "192 Kbps, 160 Kbps, **128 Kbps**, 96 Kbps, 64 Kbps", "**48000 Hz**", "**Stereo**, Mono"},
    {"MKV - AV1 Video (*.mkv)", "**av1**", "**CRF 24**, CRF 30, CRF 35, CRF 40, CRF 46, 5000 Kbps, 3000 Kbps, 2000 Kbps, 1200 Kbps, 800 Kbps", "standard list, \"Original Size\" preselected", "standard list, \"Auto\" preselected", "**opus**, copy", "192 Kbps, 160 Kbps, **128 Kbps**, 96 Kbps, 64 Kbps", "**48000 Hz**", "**Stereo**, Mono"},
    {"MP3 Audio (*.mp3)", "(empty: audio-only)", "(empty: audio-only)", "(empty: audio-only)", "(empty: audio-only)", "**mp3**, copy", "320 Kbps, 256 Kbps, **192 Kbps**, 128 Kbps, 96 Kbps", "standard list, \"44100 Hz\" preselected", "**Stereo**, Mono"},
    {"M4A - AAC Audio (*.m4a)", "(empty: audio-only)", "(empty: audio-only)", "(empty: audio-only)", "(empty: audio-only)", "**aac**, copy", "256 Kbps, 192 Kbps, **128 Kbps**, 96 Kbps, 64 Kbps", "standard list, \"48000 Hz\" preselected", "**Stereo**, Mono"},
    {"Opus Audio (*.opus)", "(empty: audio-only)", "(empty: audio-only)", "(empty: audio-only)", "(empty: audio-only)", "**opus**, copy", "192 Kbps, 160 Kbps, **128 Kbps**, 96 Kbps, 64 Kbps", "**48000 Hz**", "**Stereo**, Mono"},
    {"FLAC Audio (*.flac)", "(empty: audio-only)", "(empty: audio-only)", "(empty: audio-only)", "(empty: audio-only)", "**flac**, copy", "(empty: no bitrate)", "standard list, \"48000 Hz\" preselected", "**Stereo**, Mono"},
    {"WAV Audio (*.wav)", "(empty: audio-only)", "(empty: audio-only)", "(empty: audio-only)", "(empty: audio-only)", "**pcm_s16le**, copy", "(empty: no bitrate)", "standard list, \"48000 Hz\" preselected", "**Stereo**, Mono"},
};
// clang-format on

TOutputChoices ChoicesFor(const QString& Format) {
    // Starts from the start-up state, then selects the format's line and runs the change handler,
    // just as picking the line in the combo does. A name missing from the lines gives index -1,
    // which the check reports.
    TOutputChoices Choices;
    InitOutputChoices(Choices);
    Choices.ComboOutputFormat.Select(OutputFormatLines().indexOf(Format));
    EXPECT_GE(Choices.ComboOutputFormat.ItemIndex, 0) << Format.toStdString();
    ComboOutputFormatChange(Choices);
    return Choices;
}

// Every list of the output settings, for comparing two states.
QList<TChoiceList> AllLists(const TOutputChoices& C) {
    // Fourteen lists in a fixed order. ExpectSameLists pairs them by position, so a failure
    // reports "list I", with the format combo itself as list 0.
    return {C.ComboOutputFormat,  C.ComboVideoQuality, C.ComboAudioQuality, C.ComboVideoSize1,
            C.ComboLetterBox,     C.ComboVideoCodec,   C.ComboAudioCodec,   C.ComboVideoBitrate,
            C.ComboaudioBitrate,  C.ComboVideoSize,    C.ComboSamplingRate, C.ComboVideoFramerate,
            C.ComboAudioChannels, C.ComboVideoPreset};
}

void ExpectSameLists(const TOutputChoices& A, const TOutputChoices& B) {
    const QList<TChoiceList> ListsA = AllLists(A);
    const QList<TChoiceList> ListsB = AllLists(B);
    // Both lists come from AllLists, so they have the same length, and B can be indexed by A's
    // positions.
    for (int I = 0; I < ListsA.size(); ++I) {
        EXPECT_EQ(ListsA[I].Items, ListsB[I].Items) << "list " << I;
        EXPECT_EQ(ListsA[I].ItemIndex, ListsB[I].ItemIndex) << "list " << I;
    }
}

} // namespace

TEST(ChoiceLists, EveryFormatGivesItsListsAndPreselection) {
    // Stops at once if the table and the catalogue differ in row count. Each table row is found by
    // its format name, so the table's order need not match the catalogue's.
    ASSERT_EQ(std::size(ExpectedTable), size_t(MagicTableRowCount));
    for (const auto& Row : ExpectedTable) {
        const char* Format = Row[0];
        // Every row gets fresh choices, so no state carries over from the format checked before
        // it.
        const TOutputChoices C = ChoicesFor(QString::fromLatin1(Format));
        // The codec, audio bitrate and channel columns get an empty standard list, because their
        // cells always spell out their entries.
        ExpectList(C.ComboVideoCodec, Expected(Row[1], {}), "video codec", Format);
        ExpectList(C.ComboVideoBitrate, Expected(Row[2], StandardVideoBitrates()), "video bitrate", Format);
        ExpectList(C.ComboVideoSize, Expected(Row[3], StandardVideoSizes()), "video size", Format);
        // Both size lists are read from the same size column: after a format change they must hold
        // the same items and the same preselection.
        ExpectList(C.ComboVideoSize1, Expected(Row[3], StandardVideoSizes()), "first-page size", Format);
        ExpectList(C.ComboVideoFramerate, Expected(Row[4], StandardFrameRates()), "frame rate", Format);
        ExpectList(C.ComboAudioCodec, Expected(Row[5], {}), "audio codec", Format);
        ExpectList(C.ComboaudioBitrate, Expected(Row[6], {}), "audio bitrate", Format);
        ExpectList(C.ComboSamplingRate, Expected(Row[7], StandardSampleRates()), "sample rate", Format);
        ExpectList(C.ComboAudioChannels, Expected(Row[8], {}), "channels", Format);

        // The quality lists show the remembered steps (0 at start), not the "Normal" of the fill.
        EXPECT_EQ(C.ComboVideoQuality.Items, QualitySteps());
        // With fresh choices, both remembered steps are 0.
        EXPECT_EQ(C.ComboVideoQuality.ItemIndex, 0) << Format;
        EXPECT_EQ(C.ComboAudioQuality.ItemIndex, 0) << Format;
        const Quality* QualityRow = FindQualityRow(QString::fromLatin1(Format));
        ASSERT_NE(QualityRow, nullptr) << Format;
        // CurrentContainer comes from the catalogue row. LastFormatIndex is the line index, which
        // is larger than the row index wherever headings and spacers come before the line.
        EXPECT_EQ(C.CurrentContainer, QualityRow->Container) << Format;
        EXPECT_EQ(C.LastFormatIndex, OutputFormatLines().indexOf(QString::fromLatin1(Format)));
        // After any format change the drop-down count is 25, not the 20 that FillOutputFormat
        // alone sets.
        EXPECT_EQ(C.FormatDropDownCount, 25);
    }
}

TEST(ChoiceLists, StartUpSelectsThe3G2FormatAndNoLetterBox) {
    TOutputChoices C;
    InitOutputChoices(C);
    EXPECT_EQ(C.ComboOutputFormat.ItemIndex, 3);
    EXPECT_EQ(C.ComboOutputFormat.Text(), "3G2 - Mobile Video Format (*.3g2)");
    EXPECT_EQ(C.LastFormatIndex, 3);
    EXPECT_EQ(C.CurrentContainer, "3G2");
    EXPECT_EQ(C.ComboVideoCodec.Text(), "h263");
    EXPECT_EQ(C.ComboLetterBox.Items, QStringList({"None", "Add LetterBox"}));
    EXPECT_EQ(C.ComboLetterBox.ItemIndex, 0);
}

TEST(ChoiceLists, HeadingSpacerOrNoSelectionSnapsBackAndChangesNothing) {
    const TOutputChoices Before = ChoicesFor("MP4 - MPEG4 Video (*.mp4)");
    for (int Line : {0, 1, 19, 20, 27, 28, 29, -1}) {
        TOutputChoices C = Before;
        C.ComboOutputFormat.Select(Line);
        ComboOutputFormatChange(C);
        // The handler puts the selection back on the former MP4 line, leaves all fourteen lists as
        // they were, and keeps the container.
        EXPECT_EQ(C.ComboOutputFormat.Text(), "MP4 - MPEG4 Video (*.mp4)") << Line;
        ExpectSameLists(C, Before);
        EXPECT_EQ(C.CurrentContainer, "MP4");
    }
}

TEST(ChoiceLists, FormatChangeAfterAudioOnlyFormatRefillsVideoLists) {
    // An audio-only format leaves the video lists empty. The next video format must fill them
    // again, e.g. iPod's single "320x240" size and its two channel entries.
    TOutputChoices C = ChoicesFor("BlackBerry AMR Audio (*.amr)");
    EXPECT_TRUE(C.ComboVideoSize1.Items.isEmpty());
    C.ComboOutputFormat.Select(OutputFormatLines().indexOf("iPod (*.mp4)"));
    ComboOutputFormatChange(C);
    EXPECT_EQ(C.ComboVideoSize1.Items, QStringList({"320x240"}));
    EXPECT_EQ(C.ComboAudioChannels.Items, QStringList({"Stereo", "Mono"}));
}

TEST(ChoiceLists, QualityStepAndBitrateEntryFollowEachOther) {
    // One handler serves all four quality and bitrate lists, told apart by the list passed in.
    // MP4's video bitrates are 2500, 1500, 1200, 768 and 512 Kbps, so step 3 picks the entry at
    // the same position, 768 Kbps, and VideoQualityIndex becomes 3.
    TOutputChoices C = ChoicesFor("MP4 - MPEG4 Video (*.mp4)");
    C.ComboVideoQuality.Select(3);
    ComboVideoQualityChange(C, C.ComboVideoQuality);
    EXPECT_EQ(C.ComboVideoBitrate.Text(), "768 Kbps");
    EXPECT_EQ(C.VideoQualityIndex, 3);

    // The other way round: bitrate entry 1 (1500 Kbps) selects step 1, "Higher", and stores it.
    C.ComboVideoBitrate.Select(1);
    ComboVideoQualityChange(C, C.ComboVideoBitrate);
    EXPECT_EQ(C.ComboVideoQuality.Text(), "Higher");
    EXPECT_EQ(C.VideoQualityIndex, 1);

    // The audio bitrates are 256, 192, 128, 80 and 64 Kbps, so audio step 4 gives 64 Kbps.
    C.ComboAudioQuality.Select(4);
    ComboVideoQualityChange(C, C.ComboAudioQuality);
    EXPECT_EQ(C.ComboaudioBitrate.Text(), "64 Kbps");
    EXPECT_EQ(C.AudioQualityIndex, 4);

    C.ComboaudioBitrate.Select(0);
    ComboVideoQualityChange(C, C.ComboaudioBitrate);
    EXPECT_EQ(C.ComboAudioQuality.Text(), "Highest");
    EXPECT_EQ(C.AudioQualityIndex, 0);
    EXPECT_EQ(C.VideoQualityIndex, 1); // the other step is kept

    // The remembered steps come back after a format change; the bitrates keep the format's preselection.
    C.ComboOutputFormat.Select(OutputFormatLines().indexOf("FLV - Flash Flv Video (*.flv)"));
    ComboOutputFormatChange(C);
    EXPECT_EQ(C.ComboVideoQuality.Text(), "Higher");
    EXPECT_EQ(C.ComboAudioQuality.Text(), "Highest");
    EXPECT_EQ(C.ComboVideoBitrate.Text(), "368 Kbps");
}

TEST(ChoiceLists, ShortBitrateListsEndWithNothingSelected) {
    // DVD has a single video bitrate. Step 2 lies past its end, so the list ends with index -1 and
    // empty text; the step is not clamped.
    TOutputChoices Dvd = ChoicesFor("DVD - VOB (*.vob)");
    Dvd.ComboVideoQuality.Select(2);
    ComboVideoQualityChange(Dvd, Dvd.ComboVideoQuality);
    EXPECT_EQ(Dvd.ComboVideoBitrate.ItemIndex, -1);
    EXPECT_EQ(Dvd.ComboVideoBitrate.Text(), "");

    // Video CD has three bitrates: 1150, 1000 and 768 Kbps. Steps 3 and 4 fall past the end, and
    // step 2 picks the last entry.
    TOutputChoices Vcd = ChoicesFor("Video CD (*.mpg)");
    for (int Step : {3, 4}) {
        Vcd.ComboVideoQuality.Select(Step);
        ComboVideoQualityChange(Vcd, Vcd.ComboVideoQuality);
        EXPECT_EQ(Vcd.ComboVideoBitrate.Text(), "") << Step;
    }
    Vcd.ComboVideoQuality.Select(2);
    ComboVideoQualityChange(Vcd, Vcd.ComboVideoQuality);
    EXPECT_EQ(Vcd.ComboVideoBitrate.Text(), "768 Kbps");
}

TEST(ChoiceLists, TheTwoSizeListsFollowEachOther) {
    // Both size lists hold the standard sizes, so an index in one means the same size in the
    // other. Entry 13 is "320x240 (VGA)".
    TOutputChoices C = ChoicesFor("MP4 - MPEG4 Video (*.mp4)");
    C.ComboVideoSize.Select(5);
    ComboVideoSizeChange(C, C.ComboVideoSize);
    EXPECT_EQ(C.ComboVideoSize1.ItemIndex, 5);
    C.ComboVideoSize1.Select(13);
    ComboVideoSizeChange(C, C.ComboVideoSize1);
    EXPECT_EQ(C.ComboVideoSize.Text(), "320x240 (VGA)");
}

TEST(ChoiceLists, SpecElementRule) {
    struct TCase {
        const char* Spec;
        QStringList Entries;
        int Preselected;
    };
    // A spec is split on "-", and a "default" suffix is removed from its entry. The cases fix
    // which entry is preselected. No marker gives 0. With several markers the last one counts, so
    // "a-bdefault-c-ddefault-e" gives 3. A marker on the final entry gives the entry before it, so
    // "a-b-cdefault" gives 1 and both two-entry specs give 0.
    const TCase Cases[] = {
        {"h263default-mpeg4", {"h263", "mpeg4"}, 0},
        {"1408x1152-704x576-352x288-176x144default-128x96",
         {"1408x1152", "704x576", "352x288", "176x144", "128x96"},
         3},
        {"720x576-720x480default", {"720x576", "720x480"}, 0},
        {"mpeg4-h264default", {"mpeg4", "h264"}, 0},
        {"a-bdefault-c-ddefault-e", {"a", "b", "c", "d", "e"}, 3},
        {"a-b-c", {"a", "b", "c"}, 0},
        {"a-b-cdefault", {"a", "b", "c"}, 1},
    };
    for (const TCase& Case : Cases) {
        const TSpecElements Elements = ReadSpecElements(QString::fromLatin1(Case.Spec));
        EXPECT_EQ(Elements.Entries, Case.Entries) << Case.Spec;
        EXPECT_EQ(Elements.Preselected, Case.Preselected) << Case.Spec;
    }
}

TEST(ChoiceLists, SplitJobTakesTheSelectedTexts) {
    // AVI's audio codecs are pcm_s16le, mp3 and ac3, so entry 1 is mp3. The sample rate is left
    // unselected to show that it becomes empty text, and the letter-box choice becomes a flag.
    TOutputChoices C = ChoicesFor("AVI - Audio Video Interleave (*.avi)");
    C.ComboAudioCodec.Select(1);
    C.ComboLetterBox.Select(1);
    C.ComboSamplingRate.Select(-1);
    TSplitJob Job;
    Job.InputFileName = "/in/clip.avi";
    FillSplitJobChoices(Job, C);
    // The fill keeps the input file name already in the job and takes every other text from the
    // current selections.
    EXPECT_EQ(Job.InputFileName, "/in/clip.avi");
    EXPECT_EQ(Job.OutputFormatName, "AVI - Audio Video Interleave (*.avi)");
    EXPECT_EQ(Job.Container, "AVI");
    EXPECT_EQ(Job.VideoCodecText, "mpeg4");
    EXPECT_EQ(Job.VideoBitrateText, "1200 Kbps");
    EXPECT_EQ(Job.VideoSizeText, "Original Size");
    EXPECT_EQ(Job.FrameRateText, "Auto");
    EXPECT_TRUE(Job.LetterBox);
    EXPECT_EQ(Job.AudioCodecText, "mp3");
    EXPECT_EQ(Job.AudioBitrateText, "128 Kbps");
    EXPECT_EQ(Job.SampleRateText, "");
    EXPECT_EQ(Job.ChannelsText, "Stereo");
    // The same job is filled again: LetterBox is rewritten from the current choice each time, so
    // it goes back to false.
    C.ComboLetterBox.Select(0);
    FillSplitJobChoices(Job, C);
    EXPECT_FALSE(Job.LetterBox);
}

TEST(ChoiceLists, ConstantQualityStepsPickTheEncodersValueAndPresetsTheirDefault) {
    struct TCase {
        const char* Format;
        QStringList Crf; // "Highest" first
        QString Preset;  // preselected
        int Presets;
    };
    // Each case gives the CRF number of steps 0 to 4, the preselected preset text and the length
    // of the preset list.
    const TCase Cases[] = {
        {"MP4 - H.264 Video (*.mp4)", {"18", "21", "23", "26", "29"}, "veryfast", 9},
        {"MKV - H.265 HEVC Video (*.mkv)", {"20", "23", "26", "29", "32"}, "ultrafast", 9},
        {"MP4 - AV1 Video (*.mp4)", {"24", "30", "35", "40", "46"}, "11", 10},
        {"WebM - VP9 Video (*.webm)", {"24", "29", "33", "38", "44"}, "7", 9},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Format);
        TOutputChoices C = ChoicesFor(Case.Format);
        EXPECT_EQ(C.ComboVideoPreset.Text(), Case.Preset);
        EXPECT_EQ(C.ComboVideoPreset.Items.size(), Case.Presets);
        // Steps 0 to 4 pick the five CRF entries in order, so step 0 ("Highest") gets the lowest
        // CRF number of each format.
        for (int Step = 0; Step < 5; ++Step) {
            C.ComboVideoQuality.Select(Step);
            ComboVideoQualityChange(C, C.ComboVideoQuality);
            EXPECT_EQ(C.ComboVideoBitrate.Text(), "CRF " + Case.Crf[Step]);
        }
        // A bitrate instead of a quality: no step stands for it.
        C.ComboVideoBitrate.Select(5);
        // Entry 5 is the first of the Kbps entries that follow the five CRF ones, so the quality
        // list is left with index -1.
        ComboVideoQualityChange(C, C.ComboVideoBitrate);
        EXPECT_TRUE(C.ComboVideoBitrate.Text().endsWith(" Kbps"));
        EXPECT_EQ(C.ComboVideoQuality.ItemIndex, -1);
        // The remembered step picks its entry again on the next format change.
        C.ComboVideoQuality.Select(3);
        ComboVideoQualityChange(C, C.ComboVideoQuality);
        // Unlike FLV above, on these rows the remembered step 3 picks the bitrate entry when the
        // lists are filled again. The result is CRF[3], not the bold first CRF entry of the table.
        C.ComboOutputFormat.Select(OutputFormatLines().indexOf(Case.Format));
        ComboOutputFormatChange(C);
        EXPECT_EQ(C.ComboVideoBitrate.Text(), "CRF " + Case.Crf[3]);
    }
    // Formats without a constant quality offer no preset, and the job gets none.
    TOutputChoices Old = ChoicesFor("MP4 - MPEG4 Video (*.mp4)");
    // The old MPEG4 row has no constant quality, so its preset list stays empty.
    EXPECT_TRUE(Old.ComboVideoPreset.Items.isEmpty());
    TSplitJob Job;
    FillSplitJobChoices(Job, ChoicesFor("MP4 - H.264 Video (*.mp4)"));
    EXPECT_EQ(Job.VideoPresetText, "veryfast");
    // The job from the H.264 fill is reused: the second fill clears the preset text instead of
    // keeping "veryfast".
    FillSplitJobChoices(Job, Old);
    EXPECT_EQ(Job.VideoPresetText, "");
}

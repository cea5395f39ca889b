// The output-format list's lines and its filling.
#include "profiles/FillOutputFormatPAS.h"

namespace {

// Twelve leading spaces give every heading a double space, and its dashes give it a "---", so
// IsOutputFormatLine refuses it either way.
QString Heading(const char* Text) {
    return QString(12, u' ') + QString::fromLatin1(Text);
}

// Five spaces make a blank-looking line that IsOutputFormatLine refuses because of its double
// space.
QString Spacer() {
    return QString(5, u' ');
}

// The fixed order sets the indices: heading 0, spacer 1, 3GP 2 and 3G2 3
// (DefaultOutputFormatLine); the groups add up to 2+18+2+6+2+13+2+11 = 56 lines, so an inserted
// line moves the default and any remembered LastFormatIndex.
QStringList BuildLines() {
    QStringList Lines;
    Lines << Heading("----- General Video Formats -----") << Spacer();
    Lines << "3GP - Mobile Video Format (*.3gp)"
          << "3G2 - Mobile Video Format (*.3g2)"
          << "ASF - Advance Streaming Format (*.asf)"
          << "AVI - Audio Video Interleave (*.avi)"
          << "AVI - DivX Video (*.avi)"
          << "AVI - XVID Video (*.avi)"
          << "DVD - VOB (*.vob)"
          << "FLV - Flash Flv Video (*.flv)"
          << "MOV - QuickTime Video (*.mov)"
          << "MP4 - MPEG4 Video (*.mp4)"
          << "MPEG-1 Movie (*.mpg)"
          << "MPEG-2 Movie (*.mpg)"
          << "RM - Real Video (*.rm)"
          << "Super Video CD (*.mpg)"
          << "SWF - Flash Swf Video (*.swf)"
          << "Video CD (*.mpg)"
          << "WMV - Windows Media Video (*.wmv)" << Spacer();
    Lines << Heading("----- Apple iPod & iPhones -----") + QString(3, u' ') << Spacer();
    Lines << "Apple TV (*.mp4)"
          << "iPod (*.mp4)"
          << "iPod Touch (*.mp4)"
          << "iPod Video For TV (*.mp4)"
          << "iPhone (*.mp4)" << Spacer();
    Lines << Heading("-----     Miscellaneous     -----") << Spacer();
    Lines << "BlackBerry MPEG-4 Video (*.mp4)"
          << "BlackBerry AVI Video (*.avi)"
          << "BlackBerry 3GP Video (*.3gp)"
          << "BlackBerry AMR Audio (*.amr)"
          << "General Pocket PC Video (*.wmv)"
          << "PSP Video (*.mp4)"
          << "PS3 Video (*.mp4)"
          << "Xbox360 MPEG4 Video (*.mp4)"
          << "Xbox360 AVI Video (*.avi)"
          << "Xbox360 MPEG2 Video (*.mpg)"
          << "Zune Mpeg4 Video (*.mp4)"
          << "Zune WMV Windows Media Video (*.wmv)" << Spacer();
    Lines << Heading("----- Modern Video & Audio  -----") << Spacer();
    Lines << "MP4 - H.264 Video (*.mp4)"
          << "MP4 - H.265 HEVC Video (*.mp4)"
          << "MKV - H.265 HEVC Video (*.mkv)"
          << "MP4 - AV1 Video (*.mp4)"
          << "WebM - VP9 Video (*.webm)"
          << "MKV - AV1 Video (*.mkv)"
          << "MP3 Audio (*.mp3)"
          << "M4A - AAC Audio (*.m4a)"
          << "Opus Audio (*.opus)"
          << "FLAC Audio (*.flac)"
          << "WAV Audio (*.wav)";
    return Lines;
}

} // namespace

const QStringList& OutputFormatLines() {
    // A function-local static is built on the first call, only once even if first calls race, and
    // then shared by reference.
    static const QStringList Lines = BuildLines();
    return Lines;
}

bool IsOutputFormatLine(const QString& Line) {
    // Format lines must keep single spaces and no "---": "MP4 - H.264 Video (*.mp4)" passes, but a
    // format name with a double space would be taken for a heading.
    return !Line.contains(QLatin1String("  ")) && !Line.contains(QLatin1String("---"));
}

void FillOutputFormat(TChoiceList& List) {
    List.Clear();
    List.Items = OutputFormatLines();
    List.Select(DefaultOutputFormatLine);
}

void FillOutputFormat(TOutputChoices& Choices) {
    FillOutputFormat(Choices.ComboOutputFormat);
    // Twenty rows at first; ComboOutputFormatChange sets 25 once a format is accepted.
    Choices.FormatDropDownCount = 20;
}

// The output-format list and catalogue rows: lines, look-up, containers and extensions.
#include "profiles/FillOutputFormatPAS.h"
#include "profiles/MagicTablePAS.h"
#include "profiles/isAudioPas.h"

#include <gtest/gtest.h>

// Walks all 56 lines in order and requires that exactly the lines IsOutputFormatLine accepts
// resolve to a row, and that the Nth resolving line is MagicTable row N with RowNumber N. Table
// rows and format lines must therefore stay in the same order. The 45 rows plus the 11 heading and
// spacer lines checked below make up the 56.
TEST(Catalogue, FormatLinesFindTheirRowsInTableOrder) {
    const QStringList& Lines = OutputFormatLines();
    ASSERT_EQ(Lines.size(), 56);
    int RowIndex = 0;
    for (int Line = 0; Line < Lines.size(); ++Line) {
        const Quality* Row = FindQualityRow(Lines[Line]);
        EXPECT_EQ(Row != nullptr, IsOutputFormatLine(Lines[Line])) << Line;
        if (!Row)
            continue;
        EXPECT_EQ(Row, &MagicTable()[RowIndex]) << Line;
        EXPECT_EQ(Row->RowNumber, RowIndex);
        ++RowIndex;
    }
    EXPECT_EQ(RowIndex, 45);
    // The 7 spacer lines are five blanks each. Together with the 4 headings at 0, 20, 28 and 43,
    // they are the 11 lines that resolve to no row.
    for (int Line : {1, 19, 21, 27, 29, 42, 44})
        EXPECT_EQ(Lines[Line], "     ") << Line;
    EXPECT_EQ(Lines[0], QString(12, u' ') + "----- General Video Formats -----");
    // Headings are compared exactly, trailing blanks included, because a line is matched as a
    // whole string.
    EXPECT_EQ(Lines[20], QString(12, u' ') + "----- Apple iPod & iPhones -----   ");
    EXPECT_EQ(Lines[28], QString(12, u' ') + "-----     Miscellaneous     -----");
    EXPECT_EQ(Lines[2], "3GP - Mobile Video Format (*.3gp)");
    EXPECT_EQ(Lines[41], "Zune WMV Windows Media Video (*.wmv)");
    EXPECT_EQ(Lines[43], QString(12, u' ') + "----- Modern Video & Audio  -----");
    EXPECT_EQ(Lines[45], "MP4 - H.264 Video (*.mp4)");
    EXPECT_EQ(Lines[55], "WAV Audio (*.wav)");
}

// Look-up matches the whole line text. A lower-case copy, a leading space or an empty string each
// give nullptr.
TEST(Catalogue, LookUpIsExactAndCaseSensitive) {
    EXPECT_EQ(FindQualityRow("mp4 - mpeg4 video (*.mp4)"), nullptr);
    EXPECT_EQ(FindQualityRow(" MP4 - MPEG4 Video (*.mp4)"), nullptr);
    EXPECT_EQ(FindQualityRow(""), nullptr);
    const Quality* Divx = FindQualityRow("AVI - DivX Video (*.avi)");
    const Quality* Xvid = FindQualityRow("AVI - XVID Video (*.avi)");
    ASSERT_TRUE(Divx && Xvid);
    // The DivX and XVID rows share both bitrate lists and differ only in their video codec spec.
    EXPECT_EQ(Divx->VideoBitrates, Xvid->VideoBitrates);
    EXPECT_EQ(Divx->AudioBitrates, Xvid->AudioBitrates);
    EXPECT_EQ(Divx->VideoCodecSpec, "mpeg4");
    EXPECT_EQ(Xvid->VideoCodecSpec, "xvid");
    const Quality* PocketPc = FindQualityRow("General Pocket PC Video (*.wmv)");
    ASSERT_TRUE(PocketPc);
    // The Pocket PC list keeps its stored order, with 256 before 512; it is not sorted.
    EXPECT_EQ(PocketPc->VideoBitrates, (std::array<QString, 5>{"1500", "1200", "768", "256", "512"}));
    const Quality* Amr = FindQualityRow("BlackBerry AMR Audio (*.amr)");
    ASSERT_TRUE(Amr);
    EXPECT_EQ(Amr->AudioBitrateSpec, "7.4 Hzdefault");
    EXPECT_EQ(Amr->AudioBitrates, (std::array<QString, 5>{"12.2", "10.2", "7.4", "5.9", "4.75"}));
    // The AMR row is audio-only, so its video codec spec is empty.
    EXPECT_TRUE(Amr->VideoCodecSpec.isEmpty());
}

TEST(Catalogue, FillOutputFormatSelectsLine3) {
    TOutputChoices Choices;
    Choices.ComboOutputFormat.Items = QStringList({"stale"});
    FillOutputFormat(Choices);
    EXPECT_EQ(Choices.ComboOutputFormat.Items, OutputFormatLines());
    EXPECT_EQ(Choices.ComboOutputFormat.Text(), "3G2 - Mobile Video Format (*.3g2)");
    EXPECT_EQ(Choices.FormatDropDownCount, 20);
}

TEST(Catalogue, AudioContainersAndExtensions) {
    // IsAudio ignores case: "AMR", "amr", "Mp2" and "OPUS" all count as audio.
    for (const char* Audio :
         {"AMR", "amr", "mp3", "Mp2", "wma", "m4a", "wav", "ac3", "ogg", "ra", "au", "aac", "OPUS", "flac"})
        EXPECT_TRUE(IsAudio(Audio)) << Audio;
    // The match is on the whole container name, so "amrx" is not audio, and neither is an empty
    // string.
    for (const char* Video : {"MP4", "3GP", "AVI", "MPG", "", "amrx", "MKV", "WEBM"})
        EXPECT_FALSE(IsAudio(Video)) << Video;
    int AudioRows = 0;
    for (const Quality& Row : MagicTable())
        AudioRows += IsAudio(Row.Container) ? 1 : 0;
    // Six rows have an audio container: AMR, MP3, M4A, Opus, FLAC and WAV.
    EXPECT_EQ(AudioRows, 6);
    // The extension is the container name in lower case with a leading dot, e.g. "MP4" gives
    // ".mp4".
    EXPECT_EQ(OutputExtension("MP4"), ".mp4");
    EXPECT_EQ(OutputExtension("3G2"), ".3g2");
    EXPECT_EQ(OutputExtension("MPG"), ".mpg");
}

// Every short name is non-empty, has no blank and is unique, and it finds back its own row by
// pointer.
TEST(Catalogue, ShortNamesAreUniqueAndFindTheirRows) {
    QStringList Names;
    for (const Quality& Row : MagicTable()) {
        EXPECT_FALSE(Row.ShortName.isEmpty()) << Row.RowNumber;
        EXPECT_FALSE(Row.ShortName.contains(u' ')) << Row.RowNumber;
        EXPECT_EQ(FindQualityRowByShortName(Row.ShortName), &Row);
        EXPECT_FALSE(Names.contains(Row.ShortName)) << Row.ShortName.toStdString();
        Names << Row.ShortName;
        // Only the rows after the classic ones encode at a constant quality.
        EXPECT_EQ(HasConstantQuality(Row), Row.RowNumber >= ClassicRowCount && !IsAudio(Row.Container));
    }
    EXPECT_EQ(FindQualityRowByShortName("mp4-h264")->Name, "MP4 - H.264 Video (*.mp4)");
    EXPECT_EQ(FindQualityRowByShortName("mkv-hevc")->Name, "MKV - H.265 HEVC Video (*.mkv)");
    EXPECT_EQ(FindQualityRowByShortName("webm-vp9")->Name, "WebM - VP9 Video (*.webm)");
    EXPECT_EQ(FindQualityRowByShortName("mp3")->Name, "MP3 Audio (*.mp3)");
    // Short-name look-up is case-sensitive, so "MP3" finds nothing while "mp3" does.
    EXPECT_EQ(FindQualityRowByShortName("MP3"), nullptr);
    // The classic rows keep their places: stored settings point at them by index.
    EXPECT_EQ(MagicTable()[7].Name, "FLV - Flash Flv Video (*.flv)");
    EXPECT_EQ(MagicTable()[33].Name, "Zune WMV Windows Media Video (*.wmv)");
    // The newer rows' containers map to extensions in the same way as the classic ones.
    EXPECT_EQ(OutputExtension(FindQualityRowByShortName("webm-vp9")->Container), ".webm");
    EXPECT_EQ(OutputExtension(FindQualityRowByShortName("opus")->Container), ".opus");
}

// Letterbox bands and the volume table.
#include "profiles/LetterBOXPas.h"
#include "profiles/SetFFEngineVolumePAS.h"

#include <gtest/gtest.h>

// Each multiple of 20 from 0 to 200 has its own volume, with step 100 giving 256. Any other step
// gives 256 as well, whether it falls between entries (50, 1), is negative (-20) or lies past 200
// (220).
TEST(Volume, StepTable) {
    const std::pair<int, int> Cases[] = {{0, 0},     {20, 50},   {40, 100},  {60, 150},  {80, 200},
                                         {100, 256}, {120, 300}, {140, 350}, {160, 400}, {180, 450},
                                         {200, 600}, {50, 256},  {-20, 256}, {220, 256}, {1, 256}};
    for (const auto& [Step, Volume] : Cases)
        EXPECT_EQ(SetFFEngineVolume(Step), Volume) << Step;
}

// Each case fits the source inside the size entry and pads the rest. For 640x480 into 720x576, the
// width 720 is kept and the height becomes 720 × 480 / 640 = 540. The spare 36 rows are split into
// 18 on top and 18 below. Sides that get no band stay at -1. FrameAspectRatio is the entry's own
// ratio, 720/576 = 1.25. It stays empty when no band is needed.
TEST(LetterBox, BandsKeepTheSourceProportions) {
    struct TCase {
        const char* Source;
        const char* SizeEntry;
        const char* FrameSize;
        int Top, Bottom, Left, Right;
        const char* Aspect;
    };
    // A wider target pads the sides instead: 640x480 into 1920x1080 keeps the height, so the width
    // is 1080 × 4/3 = 1440 and each side gets (1920 - 1440) / 2 = 240. The last case shows that an
    // entry with spaces around it, a capital X and a trailing label is still read.
    const TCase Cases[] = {
        {"640x480", "720x576", "720x540", 18, 18, -1, -1, "1.25"},
        {"1280x720", "640x480", "640x360", 60, 60, -1, -1, "1.33333333333333"},
        {"640x480", "1920x1080", "1440x1080", -1, -1, 240, 240, "1.77777777777778"},
        {"720x576", "352x288 (CIF)", "352x284", 2, 2, -1, -1, "1.22222222222222"},
        {"640x480", "320x240 (VGA)", "320x240", -1, -1, -1, -1, ""},
        {"640x480", "Original Size", "640x480", -1, -1, -1, -1, ""},
        {"720x480", " 704X576 (4CIF) ", "704x468", 54, 54, -1, -1, "1.22222222222222"},
    };
    for (const TCase& Case : Cases) {
        TSplitJob Job;
        Job.SourceSize = Case.Source;
        Job.VideoSizeText = Case.SizeEntry;
        TOutputOptions Options;
        EXPECT_TRUE(LetterBox(Job, Options)) << Case.Source << " " << Case.SizeEntry;
        EXPECT_EQ(Options.FrameSize, Case.FrameSize) << Case.Source << " " << Case.SizeEntry;
        EXPECT_EQ(Options.PadTop, Case.Top) << Case.SizeEntry;
        EXPECT_EQ(Options.PadBottom, Case.Bottom) << Case.SizeEntry;
        EXPECT_EQ(Options.PadLeft, Case.Left) << Case.SizeEntry;
        EXPECT_EQ(Options.PadRight, Case.Right) << Case.SizeEntry;
        EXPECT_EQ(Options.FrameAspectRatio, Case.Aspect) << Case.SizeEntry;
    }
}

// Any size that reads as zero, is empty, lacks a height or has a non-numeric part on either side
// makes LetterBox return false. Options then keeps its defaults: an empty FrameSize and aspect,
// and -1 pads.
TEST(LetterBox, UnreadableOrZeroSizesSetNothing) {
    const std::pair<const char*, const char*> Cases[] = {
        {"0x0", "720x576"}, {"640x0", "720x576"},   {"", "720x576"},      {"640x480", "720"},
        {"640x480", ""},    {"abcx480", "720x576"}, {"640x480", "0x576"}, {"640x480", "720x0"},
    };
    for (const auto& [Source, Size] : Cases) {
        TSplitJob Job;
        Job.SourceSize = Source;
        Job.VideoSizeText = Size;
        TOutputOptions Options;
        EXPECT_FALSE(LetterBox(Job, Options)) << Source << " " << Size;
        EXPECT_EQ(Options.FrameSize, "") << Source << " " << Size;
        EXPECT_EQ(Options.PadTop, -1);
        EXPECT_EQ(Options.PadLeft, -1);
        EXPECT_EQ(Options.FrameAspectRatio, "");
    }
}

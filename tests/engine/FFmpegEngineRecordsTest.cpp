// The engine records' defaults as InitInputOptions and InitOutputOptions set them.
#include "engine/FFmpegEngineRecords.h"

#include <gtest/gtest.h>

// Fields holding "no time" use AV_NOPTS_VALUE, so this pins it to the smallest int64_t.
TEST(FFmpegEngineRecords, NoTimeIsTheMostNegativeValue) {
    EXPECT_EQ(AV_NOPTS_VALUE, std::numeric_limits<int64_t>::min());
}

// Each field is moved off its default before the call, so every check proves InitInputOptions
// writes it.
TEST(FFmpegEngineRecords, InitInputOptionsResetsEveryField) {
    TInputOptions In;
    In.FileName = "a";
    In.FileFormat = "b";
    In.StartTime = 5;
    In.ProgramID = 3;
    In.ExtOptions = "x=1";
    InitInputOptions(In);
    EXPECT_EQ(In.FileName, "");
    EXPECT_EQ(In.FileFormat, "");
    EXPECT_EQ(In.StartTime, AV_NOPTS_VALUE);
    EXPECT_EQ(In.ProgramID, -1);
    EXPECT_EQ(In.ExtOptions, "");
}

// Every text, number and flag is first set away from its default, so each later check shows
// InitOutputOptions actually resets that field.
TEST(FFmpegEngineRecords, InitOutputOptionsResetsEveryField) {
    TOutputOptions O;
    // Every text set, every number and flag away from its default.
    for (QString* Text :
         {&O.FileName,         &O.FileFormat,       &O.AudioCodec,   &O.AudioPreset,   &O.AudioLanguage,
          &O.AudioTag,         &O.VideoCodec,       &O.VideoPreset,  &O.FrameRate,     &O.FrameSize,
          &O.FrameAspectRatio, &O.VideoTag,         &O.VideoFilters, &O.VideoLanguage, &O.SubtitleCodec,
          &O.SubtitlePreset,   &O.SubtitleLanguage, &O.ExtOptions,   &O.Info.Title,    &O.Info.Author,
          &O.Info.Copyright,   &O.Info.Comment,     &O.Info.Album,   &O.Info.Genre})
        *Text = "set";
    // All of these 32-bit fields must come back as -1.
    int32_t* Unset[] = {&O.PacketSize,
                        &O.MuxRate,
                        &O.AudioVolume,
                        &O.AudioChannels,
                        &O.AudioSampleRate,
                        &O.AudioBitrate,
                        &O.AudioBitrateTolerance,
                        &O.CropTop,
                        &O.CropBottom,
                        &O.CropLeft,
                        &O.CropRight,
                        &O.PadTop,
                        &O.PadBottom,
                        &O.PadLeft,
                        &O.PadRight,
                        &O.GopSize,
                        &O.VideoBitrate,
                        &O.VideoMaxRate,
                        &O.VideoMinRate,
                        &O.VideoBitrateTolerance,
                        &O.VideoBufSize,
                        &O.VideoSync,
                        &O.Info.Year,
                        &O.Info.Track};
    // 77 differs from the expected -1.
    for (int32_t* Value : Unset)
        *Value = 77;
    // The chained assignment sets all four fields to 5; each must return to 0.
    O.AudioSync = O.PadColor = O.TargetType = O.TargetNorm = 5;
    // 2 is used because this field's default is 1, not 0.
    O.TargetFallbackNorm = 2;
    // These floats default to -1.0f, which is exact, so the later equality checks on them are
    // reliable.
    O.MuxDelay = O.MuxPreload = 0.5f;
    // 123 differs from AV_NOPTS_VALUE, the expected default of both times.
    O.StartTime = O.RecordingTime = 123;
    O.Info.TimeStamp = 40000.5;
    for (bool* Flag : {&O.DisableAudio, &O.DisableVideo, &O.DisableSubtitle, &O.CopyTimestamps, &O.CustomHook,
                       &O.Join, &O.StopAtLongestStream})
        *Flag = true;

    // The call under test.
    InitOutputOptions(O);

    // The same field list as above, so every text that was set must now be empty.
    for (const QString* Text :
         {&O.FileName,         &O.FileFormat,       &O.AudioCodec,   &O.AudioPreset,   &O.AudioLanguage,
          &O.AudioTag,         &O.VideoCodec,       &O.VideoPreset,  &O.FrameRate,     &O.FrameSize,
          &O.FrameAspectRatio, &O.VideoTag,         &O.VideoFilters, &O.VideoLanguage, &O.SubtitleCodec,
          &O.SubtitlePreset,   &O.SubtitleLanguage, &O.ExtOptions,   &O.Info.Title,    &O.Info.Author,
          &O.Info.Copyright,   &O.Info.Comment,     &O.Info.Album,   &O.Info.Genre})
        EXPECT_TRUE(Text->isEmpty());
    // The pointers in Unset still refer to O, so the same fields are read back.
    for (int32_t* Value : Unset)
        EXPECT_EQ(*Value, -1);
    EXPECT_EQ(O.AudioSync, 0);
    EXPECT_EQ(O.PadColor, 0);
    EXPECT_EQ(O.TargetType, 0);
    EXPECT_EQ(O.TargetNorm, 0);
    EXPECT_EQ(O.TargetFallbackNorm, 1);
    EXPECT_EQ(O.MuxDelay, -1.0f);
    EXPECT_EQ(O.MuxPreload, -1.0f);
    EXPECT_EQ(O.StartTime, AV_NOPTS_VALUE);
    EXPECT_EQ(O.RecordingTime, AV_NOPTS_VALUE);
    EXPECT_EQ(O.Info.TimeStamp, -1.0);
    // One combined check: a failure does not say which flag stayed set.
    EXPECT_FALSE(O.DisableAudio || O.DisableVideo || O.DisableSubtitle || O.CopyTimestamps || O.CustomHook ||
                 O.Join || O.StopAtLongestStream);
}

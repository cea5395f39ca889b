// The checks of "Start " (folder, marks, bitrates and sound) shared by the window and the split tool, the
// mark-time text, and the source facts read from real clips.
#include "FakeEngineHost.h"

#include "media/FFmpegLoader.h"
#include "profiles/CheckBeforeRipPAS.h"
#include "profiles/FFGoConvertPAS.h"
#include "profiles/FillOutputFormatPAS.h"
#include "profiles/FillVideoAudioComboPAS.h"
#include "profiles/LosslessCutPAS.h"
#include "profiles/SourceFactsPAS.h"
#include "tests/fixtures/MediaFixtures.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A mark must have exactly two decimals: "5" and "1.2.3" are refused, like an empty mark. Equal
// marks, even 0.00 and 0.00, pass. The order check compares numbers, not text: "3600.00" against
// "59.99" is refused although '3' sorts before '5'.
TEST(StartChecks, MarksAreCheckedAfterTheFolderAndRefusedWithTheirMessages) {
    QTemporaryDir Temp;
    const QString Empty = QString::fromLatin1(MarkNotCorrectText);
    const QString Order = QString::fromLatin1(EndBeforeStartText);
    struct TCase {
        const char* Start;
        const char* End;
        QString Message; // empty: the checks pass
    };
    const TCase Cases[] = {
        {"0.00", "0.00", ""},    {"5.00", "5.00", ""},        {"1.50", "12.35", ""}, {"", "1.00", Empty},
        {"1.00", "", Empty},     {"1.2.3", "5.00", Empty},    {"1.00", "5", Empty},  {"abc", "5.00", Empty},
        {"5.01", "5.00", Order}, {"3600.00", "59.99", Order},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(std::string(Case.Start) + " .. " + Case.End);
        TFakeEngineHost Engine;
        TFakeJobCaller Caller;
        TSplitJob Job;
        Job.InputFileName = "/media/clip.avi";
        Job.OutputFolder = Temp.path();
        Job.StartText = Case.Start;
        Job.EndText = Case.End;
        Job.VideoBitrateText = "1200";
        Job.AudioBitrateText = "128";
        // The result is true exactly when no message is shown. Passing or failing, the checks make
        // no engine call.
        EXPECT_EQ(CheckBeforeStart(Job, Engine, Caller), Case.Message.isEmpty());
        EXPECT_EQ(Caller.Events,
                  Case.Message.isEmpty() ? QStringList() : QStringList{"Info:" + Case.Message});
        EXPECT_TRUE(Engine.Calls.isEmpty());
    }
    // The message texts are pinned so that the window and the split tool show the same wording.
    EXPECT_EQ(Empty,
              "Either the start time or end time is NOT correct.\n\rPlease make the necessary adjustment.");
    EXPECT_EQ(Order, "The end time is smaller than the start time!\n\rPlease make sure that the end time is "
                     "LARGER than the start time.");

    // A missing folder is reported first; the marks are not looked at.
    TFakeEngineHost Engine;
    TFakeJobCaller Caller;
    TSplitJob Job;
    Job.InputFileName = "/media/clip.avi";
    Job.StartText = "9.00";
    Job.EndText = "1.00";
    // No output folder is set here, so the folder message and a Browse request are the only
    // events. The reversed marks 9.00 .. 1.00 are never reported.
    EXPECT_FALSE(CheckBeforeStart(Job, Engine, Caller));
    EXPECT_EQ(Caller.Events, QStringList({"Info:Please select an output folder!", "Browse"}));
}

// The quality step is an index into the format's bitrate list. DVD VOB has one entry, so step 0
// passes and step 2 selects nothing. Video CD has three, so step 2 passes and step 4 does not. A
// sound-only format or a lossless copy never reads the video bitrate.
TEST(StartChecks, AQualityStepBeyondTheBitrateLadderIsRefusedWithAMessage) {
    QTemporaryDir Temp;
    const QString NoVideo = QString::fromLatin1(NoVideoBitrateText);
    struct TCase {
        const char* Format;
        int VideoStep;
        bool Lossless;
        QString Message; // empty: the checks pass and the job starts
    };
    const TCase Cases[] = {
        {"DVD - VOB (*.vob)", 0, false, ""},            // its single entry
        {"DVD - VOB (*.vob)", 2, false, NoVideo},       // "Normal": nothing selected
        {"Video CD (*.mpg)", 2, false, ""},             // 1150, 1000, 768: three entries
        {"Video CD (*.mpg)", 4, false, NoVideo},        //
        {"BlackBerry AMR Audio (*.amr)", 4, false, ""}, // sound only: no video bitrate is read
        {"DVD - VOB (*.vob)", 2, true, ""},             // a copy reads no bitrate
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(std::string(Case.Format) + " step " + std::to_string(Case.VideoStep) +
                     (Case.Lossless ? " lossless" : ""));
        TOutputChoices Choices;
        InitOutputChoices(Choices);
        Choices.ComboOutputFormat.Select(OutputFormatLines().indexOf(Case.Format));
        ComboOutputFormatChange(Choices);
        Choices.ComboVideoQuality.Select(Case.VideoStep);
        // The quality change handler runs after the selection, as in the window, before
        // FillSplitJobChoices copies the result.
        ComboVideoQualityChange(Choices, Choices.ComboVideoQuality);
        TSplitJob Job;
        FillSplitJobChoices(Job, Choices);
        Job.InputFileName = "/media/clip.avi";
        Job.OutputFolder = Temp.path();
        Job.StartText = "1.00";
        Job.EndText = "2.00";
        Job.SourceSize = "640x480";
        Job.SourceFrameRate = "25";
        Job.SourceAspect = "1.3333";
        // SetLosslessChoices is applied after the choices are filled, so it overrides the selected
        // bitrate and codec.
        if (Case.Lossless) {
            ASSERT_TRUE(SetLosslessChoices(Job));
        }
        TFakeEngineHost Engine;
        TFakeJobCaller Caller;
        const bool Passed = CheckBeforeStart(Job, Engine, Caller);
        EXPECT_EQ(Passed, Case.Message.isEmpty());
        // A refused job stops here with one Info event and no engine call. Only jobs that pass go
        // on to a real conversion.
        if (!Passed) {
            EXPECT_EQ(Caller.Events, QStringList{"Info:" + Case.Message});
            EXPECT_TRUE(Engine.Calls.isEmpty());
            continue;
        }
        EXPECT_TRUE(FFGoConvert(Job, Engine, Caller));
        EXPECT_TRUE(Engine.Calls.contains("StartTask(1)"));
        // A lossless run sends the engine a video bitrate of 0 and the codec "copy".
        if (Case.Lossless) {
            ASSERT_TRUE(Engine.Output);
            EXPECT_EQ(Engine.Output->VideoBitrate, 0);
            EXPECT_EQ(Engine.Output->VideoCodec, "copy");
        }
    }
}

// A codec is accepted only by the containers listed for it. WAV takes PCM variants but not aac,
// MP3 takes only mp3, and WEBM takes both vorbis and opus. MKV and M4A take aac.
TEST(StartChecks, ASoundIsCopiedOnlyIntoAContainerThatHoldsIt) {
    struct TCase {
        const char* Container;
        const char* Codec;
        bool Takes;
    };
    const TCase Cases[] = {
        {"WAV", "pcm_s16le", true},   {"WAV", "pcm_f32le", true}, {"WAV", "aac", false},
        {"MP3", "mp3", true},         {"MP3", "mp2", false},      {"FLAC", "flac", true},
        {"FLAC", "pcm_s16le", false}, {"OPUS", "opus", true},     {"OPUS", "vorbis", false},
        {"WEBM", "vorbis", true},     {"WEBM", "opus", true},     {"WEBM", "aac", false},
        {"MKV", "aac", true},         {"M4A", "aac", true},       {"wav", "aac", false},
    };
    for (const TCase& Case : Cases)
        EXPECT_EQ(ContainerTakesSoundCopy(Case.Container, Case.Codec), Case.Takes)
            << Case.Container << " " << Case.Codec;
}

// Microseconds are rounded half up to hundredths of a second: 5000 µs = 0.005 s gives "0.01",
// while 4999 gives "0.00". 99,995,000 carries over to "100.00", and a negative time shows as
// "0.00". 2^40 µs = 1,099,511.627776 s shows that values beyond 32 bits are kept.
TEST(StartChecks, MarkTimeTextRoundsToTwoDecimals) {
    const std::pair<int64_t, const char*> Cases[] = {
        {0, "0.00"},    {5000000, "5.00"},       {61237000, "61.24"},
        {4999, "0.00"}, {5000, "0.01"},          {99995000, "100.00"},
        {-1, "0.00"},   {3600400000, "3600.40"}, {int64_t(1) << 40, "1099511.63"},
    };
    for (const auto& [Microseconds, Text] : Cases)
        EXPECT_EQ(MarkTimeText(Microseconds), Text) << Microseconds;
}

// The engine libraries must be loaded before any probe. The cases read real fixture clips, and the
// expected facts follow from those clips.
TEST(SourceFacts, ReadFromTheFirstVideoStream) {
    ASSERT_TRUE(FFLoader().Load(EngineLibraries));
    struct TCase {
        QString File;
        TSourceProbe Result;
        TSourceFacts Facts;
    };
    // Every case starts from these values, so a file that is refused can be seen to leave Facts
    // unchanged.
    const TSourceFacts Before{"1x1", "9", "9", "9"};
    // The aspect is cut, not rounded, to four decimals: 1280/720 = 1.77777… gives "1.7777", and
    // 641/481 = 1.33264… gives "1.3326". The MP4 reports "30" as its frame rate but keeps
    // 30000/1001 as the exact rate.
    const TCase Cases[] = {
        {TMediaFixtures::Avi(), spFacts, {"640x480", "1.3333", "25", "4", "25/1", false, true, "mp2"}},
        {TMediaFixtures::Mp4(), spFacts, {"1280x720", "1.7777", "30", "2", "30000/1001", false, true, "aac"}},
        {TMediaFixtures::OddSize(), spFacts, {"641x481", "1.3326", "25", "2", "25/1", false, true, "mp2"}},
        {TMediaFixtures::FrameNumbered(),
         spFacts,
         {"320x240", "1.3333", "25", "3", "25/1", false, false, ""}},
        {TMediaFixtures::AudioOnly(), spNoVideo, Before},
        {TMediaFixtures::NotMedia(), spNotOpened, Before},
        {TMediaFixtures::Empty(), spNotOpened, Before},
    };
    // One probe serves all files in turn, including those after a file that failed to open.
    TAVProbe Probe;
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.File.toStdString());
        TSourceFacts Facts = Before;
        EXPECT_EQ(ReadSourceFacts(Probe, Case.File, Facts), Case.Result);
        EXPECT_EQ(Facts.Size, Case.Facts.Size);
        EXPECT_EQ(Facts.Aspect, Case.Facts.Aspect);
        EXPECT_EQ(Facts.FrameRate, Case.Facts.FrameRate);
        EXPECT_EQ(Facts.DurationSeconds, Case.Facts.DurationSeconds);
        EXPECT_EQ(Facts.ExactFrameRate, Case.Facts.ExactFrameRate);
        // None of the fixtures is rotated, so TurnedSideways is expected false in every case.
        EXPECT_FALSE(Facts.TurnedSideways);
        EXPECT_EQ(Facts.HasSound, Case.Facts.HasSound);
        EXPECT_EQ(Facts.SoundCodec, Case.Facts.SoundCodec);
    }
    // This is the message for a source without video, matching the spNoVideo result of the
    // audio-only clip.
    EXPECT_EQ(QString::fromLatin1(NoVideoFrameText),
              "This video file does NOT have any video frame!\n\rThis video file cannot be splitted.");
}

} // namespace

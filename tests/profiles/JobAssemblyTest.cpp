// The job assembly against a recording engine: preconditions, the values the engine receives for a
// split, the failure paths, silent abandonment and free output names.
#include "FakeEngineHost.h"

#include "profiles/CheckBeforeRipPAS.h"
#include "profiles/FFGoConvertPAS.h"
#include "profiles/FillOutputFormatPAS.h"
#include "profiles/FillVideoAudioComboPAS.h"
#include "profiles/GeneralPAS.h"
#include "profiles/GetNewAudioVideoCodecPAS.h"
#include "profiles/MagicTablePAS.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Creates or empties the file at Path; a failed ASSERT here ends only this helper, so the calling
// test goes on.
void Touch(const QString& Path) {
    QFile File(Path);
    ASSERT_TRUE(File.open(QIODevice::WriteOnly)) << Path.toStdString();
}

class JobAssembly : public ::testing::Test {
protected:
    // Each test gets its own temporary output folder, removed with the fixture, so claimed names
    // never carry over between tests.
    QTemporaryDir Temp;
    TFakeEngineHost Engine;
    TFakeJobCaller Caller;

    // A job for Format with the format's preselected choices, a 640x480 source at 30 fps.
    TSplitJob JobFor(const QString& Format) {
        TOutputChoices Choices;
        // The change handler runs after Select so the format's preselection is in the choices
        // before FillSplitJobChoices copies them into the job.
        InitOutputChoices(Choices);
        Choices.ComboOutputFormat.Select(OutputFormatLines().indexOf(Format));
        ComboOutputFormatChange(Choices);
        TSplitJob Job;
        FillSplitJobChoices(Job, Choices);
        // The marks 10.00 to 25.50 give a 15.5 second cut; the source facts are what entries fall
        // back to, as " AUTO " giving "30" and the MP4 size "640x480" show below.
        Job.InputFileName = "/media/video/holiday.avi";
        Job.OutputFolder = Temp.path();
        Job.ProgramFolder = "/opt/splitter/";
        Job.StartText = "10.00";
        Job.EndText = "25.50";
        Job.SourceSize = "640x480";
        Job.SourceFrameRate = "30";
        Job.SourceAspect = "1.3333";
        Job.SourceDurationSeconds = "60";
        return Job;
    }

    QString Out(const QString& Name) const { return Temp.path() + "/" + Name; }

    // The claimed output path of Job as an MP4, empty on failure.
    static QString ClaimSplitOutputPathFor(const TSplitJob& Job) {
        QString Problem;
        bool Claimed = false;
        const QString Path = ClaimSplitOutputPath(Job, ".mp4", Problem, Claimed);
        // Claimed must agree with a non-empty path; Problem is printed only when they disagree.
        EXPECT_EQ(Claimed, !Path.isEmpty()) << Problem.toStdString();
        return Path;
    }

    // The job ran to the engine's output record and stopped silently, leaving the added task.
    void ExpectAbandoned() {
        // Only the two notifications and no "Info:" message: unreadable texts stop the job without
        // telling the user.
        EXPECT_EQ(Caller.Events, QStringList({"JobRunning", "JobIdle"}));
        EXPECT_FALSE(Engine.Calls.contains("SetOutputFile(0)"));
        EXPECT_FALSE(Engine.Calls.contains("StartTask(1)"));
        // The added task is the last engine call, so options are built after AddTask and the task
        // is left in place.
        EXPECT_EQ(Engine.Calls.last(), "AddTask(/media/video/holiday.avi)");
    }
};

} // namespace

TEST_F(JobAssembly, Mp4ExampleGivesTheEngineEveryValue) {
    const TSplitJob Job = JobFor("MP4 - MPEG4 Video (*.mp4)");
    // The default fake accepts everything: AddTask returns 0, so SetOutputFile names task 0;
    // Stop(1) and ClearTasks empty the engine first, and StartTask asks for one concurrent task.
    ASSERT_TRUE(FFGoConvert(Job, Engine, Caller));
    EXPECT_EQ(Engine.Calls, QStringList({"Stop(1)", "ClearTasks", "AddTask(/media/video/holiday.avi)",
                                         "SetOutputFile(0)", "StartTask(1)"}));
    // A started job sends no JobIdle.
    EXPECT_EQ(Caller.Events, QStringList({"JobRunning"}));
    EXPECT_EQ(Engine.OutputFileName, Out("holiday.mp4"));
    ASSERT_TRUE(Engine.Input && Engine.Output);
    EXPECT_EQ(Engine.Input->FileName, "/media/video/holiday.avi");
    // The input gets no start time; the cut is carried only by the output's StartTime and
    // RecordingTime.
    EXPECT_EQ(Engine.Input->StartTime, AV_NOPTS_VALUE);

    const TOutputOptions& O = *Engine.Output;
    // The path goes to SetOutputFile as its own argument, so the options' FileName stays empty.
    EXPECT_EQ(O.FileName, "");
    EXPECT_EQ(O.VideoCodec, "mpeg4");
    EXPECT_EQ(O.VideoBitrate, 1200000);
    EXPECT_EQ(O.FrameSize, "640x480");
    EXPECT_EQ(O.FrameAspectRatio, "1.3333");
    EXPECT_EQ(O.FrameRate, "30");
    EXPECT_EQ(O.PadTop, 0);
    EXPECT_EQ(O.PadBottom, 0);
    EXPECT_EQ(O.PadLeft, 0);
    EXPECT_EQ(O.PadRight, 0);
    EXPECT_EQ(O.VideoTag, "");
    EXPECT_EQ(O.VideoPreset, "");
    EXPECT_FALSE(O.DisableVideo);
    EXPECT_EQ(O.AudioCodec, "libfaac");
    EXPECT_EQ(O.AudioBitrate, 128000);
    EXPECT_EQ(O.AudioSampleRate, 48000);
    EXPECT_EQ(O.AudioChannels, 2);
    EXPECT_EQ(O.AudioVolume, 256);
    EXPECT_FALSE(O.DisableAudio);
    // Times are in millionths of a second: the 10.00 mark gives 10000000, and 25.50 - 10.00 = 15.5
    // seconds gives 15500000.
    EXPECT_EQ(O.StartTime, 10000000);
    EXPECT_EQ(O.RecordingTime, 15500000);
    EXPECT_EQ(O.FileFormat, "");
    EXPECT_EQ(O.ExtOptions, "");
    EXPECT_FALSE(O.CustomHook);
}

TEST_F(JobAssembly, CodecsTagsAndPresetsFollowTheFormat) {
    struct TCase {
        const char* Format;
        const char* VideoCodecText; // nullptr: the format's preselection
        const char* VideoCodec;
        const char* Tag;
        const char* Preset;
        const char* AudioCodec;
    };
    const TCase Cases[] = {
        {"AVI - XVID Video (*.avi)", nullptr, "libxvid", "", "", "libmp3lame"},
        {"AVI - DivX Video (*.avi)", nullptr, "mpeg4", "DIVX", "", "libmp3lame"},
        {"AVI - Audio Video Interleave (*.avi)", "mpeg4", "mpeg4", "", "", "pcm_s16le"},
        {"AVI - DivX Video (*.avi)", "h264", "libx264", "DIVX", "libx264-default", "libmp3lame"},
        {"PS3 Video (*.mp4)", nullptr, "libx264", "", "libx264-default", "libfaac"},
        {"WMV - Windows Media Video (*.wmv)", nullptr, "wmv2", "", "", "wmav2"},
    };
    for (const TCase& Case : Cases) {
        TSplitJob Job = JobFor(Case.Format);
        // A codec text replaces the preselected one, so DivX with "h264" keeps its DIVX tag while
        // codec and preset follow libx264.
        if (Case.VideoCodecText)
            Job.VideoCodecText = Case.VideoCodecText;
        TOutputOptions O;
        ASSERT_TRUE(BuildSplitOutputOptions(Job, O)) << Case.Format;
        EXPECT_EQ(O.VideoCodec, Case.VideoCodec) << Case.Format;
        EXPECT_EQ(O.VideoTag, Case.Tag) << Case.Format;
        EXPECT_EQ(O.VideoPreset, Case.Preset) << Case.Format;
        EXPECT_EQ(O.AudioCodec, Case.AudioCodec) << Case.Format;
    }
    TOutputOptions Xvid;
    ASSERT_TRUE(BuildSplitOutputOptions(JobFor("AVI - XVID Video (*.avi)"), Xvid));
    // The XVID preselection also sets 44100 Hz sound, unlike the 48000 of the MP4 job.
    EXPECT_EQ(Xvid.AudioSampleRate, 44100);
}

TEST_F(JobAssembly, AudioOnlyFormatSetsNoVideoField) {
    const TSplitJob Job = JobFor("BlackBerry AMR Audio (*.amr)");
    ASSERT_TRUE(FFGoConvert(Job, Engine, Caller));
    EXPECT_EQ(Engine.OutputFileName, Out("holiday.amr"));
    const TOutputOptions& O = *Engine.Output;
    // With video off, every video field keeps its unset value: empty strings, and -1 for numbers,
    // pads included.
    EXPECT_TRUE(O.DisableVideo);
    EXPECT_EQ(O.VideoCodec, "");
    EXPECT_EQ(O.FrameSize, "");
    EXPECT_EQ(O.FrameRate, "");
    EXPECT_EQ(O.VideoBitrate, -1);
    EXPECT_EQ(O.PadTop, -1);
    EXPECT_EQ(O.AudioCodec, "libopencore_amrnb");
    // 12200 is the same number the "12.2 Kbps" text reads to in SizesFrameRatesAndBitrateTexts.
    EXPECT_EQ(O.AudioBitrate, 12200);
    EXPECT_EQ(O.AudioSampleRate, 8000);
    EXPECT_EQ(O.AudioChannels, 1);
}

TEST_F(JobAssembly, EveryFormatStartsWithItsPreselectedChoices) {
    for (const Quality& Row : MagicTable()) {
        // A fresh host and caller per row, so each row's records start empty.
        TFakeEngineHost Host;
        TFakeJobCaller JobCaller;
        const TSplitJob Job = JobFor(Row.Name);
        EXPECT_TRUE(FFGoConvert(Job, Host, JobCaller)) << Row.Name.toStdString();
        // The extension is the row's container in lower case.
        EXPECT_EQ(Host.OutputFileName, Out("holiday." + Row.Container.toLower())) << Row.Name.toStdString();
        EXPECT_EQ(JobCaller.Events, QStringList({"JobRunning"})) << Row.Name.toStdString();
        // The started job holds its name as an empty file until the run replaces it.
        EXPECT_EQ(QFileInfo(Host.OutputFileName).size(), 0);
        // Removing the empty claim lets a later row with the same container get the base name
        // again instead of a "-1" name.
        EXPECT_TRUE(QFile::remove(Host.OutputFileName));
    }
}

// A source whose display matrix turns it a quarter: containers that store the matrix keep the coded size,
// others get the turned picture's size and proportions; "Auto" takes the exact rate when the facts have it.
TEST_F(JobAssembly, TurnedSourceAndExactFrameRate) {
    struct TCase {
        const char* Format;
        bool Lossless;
        const char* Size;
        const char* Aspect;
    } const Cases[] = {
        {"MP4 - MPEG4 Video (*.mp4)", false, "480x272", "1.7647"},
        {"MOV - QuickTime Video (*.mov)", false, "480x272", "1.7647"},
        {"AVI - Audio Video Interleave (*.avi)", false, "272x480", "0.5666"},
        {"WMV - Windows Media Video (*.wmv)", false, "272x480", "0.5666"},
        {"AVI - Audio Video Interleave (*.avi)", true, "480x272", "1.7647"}, // copied: not turned
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Format);
        TSplitJob Job = JobFor(Case.Format);
        // The coded size is 480 wide and 272 high; turned cases swap it to 272x480 and take the
        // inverse proportions.
        Job.SourceSize = "480x272";
        Job.SourceAspect = "1.7647";
        Job.SourceTurnedSideways = true;
        // Every case expects this exact rate rather than the plain "30" JobFor set, copied video
        // included.
        Job.SourceExactFrameRate = "30000/1001";
        if (Case.Lossless)
            Job.VideoCodecText = "copy";
        TOutputOptions O;
        ASSERT_TRUE(BuildSplitOutputOptions(Job, O));
        EXPECT_EQ(O.FrameSize, Case.Size);
        EXPECT_EQ(O.FrameAspectRatio, Case.Aspect);
        EXPECT_EQ(O.FrameRate, "30000/1001");
    }
}

TEST_F(JobAssembly, SizesFrameRatesAndBitrateTexts) {
    TSplitJob Job = JobFor("MPEG-2 Movie (*.mpg)");
    TOutputOptions O;
    ASSERT_TRUE(BuildSplitOutputOptions(Job, O));
    // MPEG-2's preselection sets its own size, rate and bitrate instead of the source's 640x480 at
    // 30; the aspect is 320/240 as FloatToStr writes it.
    EXPECT_EQ(O.FrameSize, "320x240");
    EXPECT_EQ(O.FrameAspectRatio, "1.33333333333333");
    EXPECT_EQ(O.FrameRate, "14");
    EXPECT_EQ(O.VideoBitrate, 1600000);

    // Rates of the 1001 family become exact fractions, "23.975" included; others keep their number
    // without " fps", and "30.0" stays unreduced; blanks and case around "Auto" are ignored; an
    // empty text gives an empty rate.
    const std::pair<const char*, const char*> Rates[] = {{"25 fps (PAL)", "25"},
                                                         {"29.97 fps", "30000/1001"},
                                                         {"29.97 fps (NTSC)", "30000/1001"},
                                                         {"23.975", "24000/1001"},
                                                         {"23.976 fps", "24000/1001"},
                                                         {"14.985 fps", "15000/1001"},
                                                         {"59.94 fps", "60000/1001"},
                                                         {"30.0 fps", "30.0"},
                                                         {"14 fps", "14"},
                                                         {"29.5 fps", "29.5"},
                                                         {" AUTO ", "30"},
                                                         {"", ""}};
    for (const auto& [Text, Rate] : Rates) {
        Job.FrameRateText = Text;
        ASSERT_TRUE(BuildSplitOutputOptions(Job, O)) << Text;
        EXPECT_EQ(O.FrameRate, Rate) << Text;
    }

    // A height that is not a number keeps the text as the size but gives no aspect.
    Job.VideoSizeText = "720xabc";
    ASSERT_TRUE(BuildSplitOutputOptions(Job, O));
    EXPECT_EQ(O.FrameSize, "720xabc");
    EXPECT_EQ(O.FrameAspectRatio, "");

    Job.VideoSizeText = "720x576";
    // Letterboxed 720x576 from a 1.3333 source: 720 / 1.3333 gives about 540 rows, the 36 rows
    // left split to 18 on top, side pads stay unset (-1), and 720 / 576 = 1.25.
    Job.LetterBox = true;
    ASSERT_TRUE(BuildSplitOutputOptions(Job, O));
    EXPECT_EQ(O.FrameSize, "720x540");
    EXPECT_EQ(O.PadTop, 18);
    EXPECT_EQ(O.PadLeft, -1);
    EXPECT_EQ(O.FrameAspectRatio, "1.25");

    TSplitJob Amr = JobFor("BlackBerry AMR Audio (*.amr)");
    const std::pair<const char*, int> AudioRates[] = {
        {"12.2 Kbps", 12200}, {"4.75 Kbps", 4750}, {"128 Kbps", 128000}};
    for (const auto& [Text, Bits] : AudioRates) {
        Amr.AudioBitrateText = Text;
        ASSERT_TRUE(BuildSplitOutputOptions(Amr, O)) << Text;
        EXPECT_EQ(O.AudioBitrate, Bits) << Text;
    }
}

TEST_F(JobAssembly, ChannelsAndVolume) {
    TSplitJob Job = JobFor("3GP - Mobile Video Format (*.3gp)");
    Job.ChannelsText = "Stereo";
    TOutputOptions O;
    ASSERT_TRUE(BuildSplitOutputOptions(Job, O));
    // The 3GP format gives one channel even when "Stereo" is asked for.
    EXPECT_EQ(O.AudioChannels, 1);

    Job = JobFor("MP4 - MPEG4 Video (*.mp4)");
    // Channel texts are matched without regard to blanks or case.
    Job.ChannelsText = " MONO ";
    Job.VolumeStep = 0;
    ASSERT_TRUE(BuildSplitOutputOptions(Job, O));
    EXPECT_EQ(O.AudioChannels, 1);
    EXPECT_EQ(O.AudioVolume, 0);
    // Volume step 0 yields volume 0 and turns the sound off entirely.
    EXPECT_TRUE(O.DisableAudio);

    Job.VolumeStep = 200;
    ASSERT_TRUE(BuildSplitOutputOptions(Job, O));
    EXPECT_EQ(O.AudioVolume, 600);
    EXPECT_FALSE(O.DisableAudio);
}

TEST_F(JobAssembly, MarksGiveStartAndLength) {
    struct TCase {
        const char* Start;
        const char* End;
        int64_t StartTime;
        int64_t RecordingTime;
    };
    // Equal non-zero marks give a zero length, not the whole file; an hour's start, 3600000000, is
    // past the 32-bit signed limit; 12.349 counts as 12.34, so 12.34 to 12.50 gives 160000.
    const TCase Cases[] = {
        {"0.00", "0.00", 0, AV_NOPTS_VALUE}, // the whole file, nothing cut off at the end
        {"5.00", "5.00", 5000000, 0},         {"3600.00", "3700.50", 3600000000LL, 100500000},
        {"12.349", "12.5", 12340000, 160000}, {"0.00", "1.00", 0, 1000000},
    };
    for (const TCase& Case : Cases) {
        TSplitJob Job = JobFor("MP4 - MPEG4 Video (*.mp4)");
        Job.StartText = Case.Start;
        Job.EndText = Case.End;
        TOutputOptions O;
        ASSERT_TRUE(BuildSplitOutputOptions(Job, O)) << Case.Start << " " << Case.End;
        EXPECT_EQ(O.StartTime, Case.StartTime) << Case.Start;
        EXPECT_EQ(O.RecordingTime, Case.RecordingTime) << Case.Start << " " << Case.End;
    }
}

TEST_F(JobAssembly, MarkTexts) {
    // Digits past the second decimal are dropped, not rounded, so "12.349" reads as 12.34; one
    // decimal, "12.5", counts as 12.50.
    const std::pair<const char*, int64_t> Good[] = {
        {"12.35", 12350000}, {"12.5", 12500000}, {"12.349", 12340000}, {"0.00", 0}, {"7.05", 7050000}};
    for (const auto& [Text, Value] : Good) {
        int64_t Read = -1;
        EXPECT_TRUE(ReadMarkTime(Text, Read)) << Text;
        EXPECT_EQ(Read, Value) << Text;
    }
    // A mark needs digits on both sides of its point; signs and letters are refused, and
    // 99999999999999 seconds times 1000000 is about 1e20, past the int64 limit of about 9.2e18.
    for (const char* Bad : {"5", "", ".50", "5.", "-1.50", "1a.00", "1.x0", "99999999999999.00"}) {
        int64_t Read = 0;
        EXPECT_FALSE(ReadMarkTime(Bad, Read)) << Bad;
    }
}

TEST_F(JobAssembly, UnreadableTextsAbandonSilently) {
    struct TCase {
        const char* What;
        void (*Change)(TSplitJob&);
    };
    // "9.00" ends before JobFor's 10.00 start; "9999999 Kbps" times 1000 is 9999999000, the case
    // named an overflow.
    const TCase Cases[] = {
        {"mark without point", [](TSplitJob& J) { J.EndText = "5"; }},
        {"end before start", [](TSplitJob& J) { J.EndText = "9.00"; }},
        {"size without x", [](TSplitJob& J) { J.VideoSizeText = "big"; }},
        {"empty video bitrate", [](TSplitJob& J) { J.VideoBitrateText = ""; }},
        {"video bitrate overflow", [](TSplitJob& J) { J.VideoBitrateText = "9999999 Kbps"; }},
        {"empty audio bitrate", [](TSplitJob& J) { J.AudioBitrateText = ""; }},
        {"empty sample rate", [](TSplitJob& J) { J.SampleRateText = ""; }},
    };
    for (const TCase& Case : Cases) {
        // Fresh fakes per case so ExpectAbandoned sees only this case's records.
        Engine = TFakeEngineHost();
        Caller = TFakeJobCaller();
        TSplitJob Job = JobFor("MP4 - MPEG4 Video (*.mp4)");
        Case.Change(Job);
        EXPECT_FALSE(FFGoConvert(Job, Engine, Caller)) << Case.What;
        ExpectAbandoned();
        // An abandoned job leaves no claimed file behind, hidden ones included.
        EXPECT_TRUE(QDir(Temp.path()).entryList(QDir::Files | QDir::Hidden).isEmpty()) << Case.What;
    }

    // A quality step the DVD's single bitrate entry does not have leaves nothing to read.
    Engine = TFakeEngineHost();
    Caller = TFakeJobCaller();
    TOutputChoices Choices;
    InitOutputChoices(Choices);
    Choices.ComboOutputFormat.Select(OutputFormatLines().indexOf("DVD - VOB (*.vob)"));
    ComboOutputFormatChange(Choices);
    Choices.ComboVideoQuality.Select(2);
    ComboVideoQualityChange(Choices, Choices.ComboVideoQuality);
    TSplitJob Dvd = JobFor("DVD - VOB (*.vob)");
    // JobFor builds the job from the preselection, and this second fill puts the changed quality
    // step over it.
    FillSplitJobChoices(Dvd, Choices);
    EXPECT_FALSE(FFGoConvert(Dvd, Engine, Caller));
    ExpectAbandoned();
}

TEST_F(JobAssembly, EngineRefusals) {
    // A negative index is the engine refusing the file; the Output copy stays empty, so
    // SetOutputFile is never reached.
    Engine.AddTaskResult = -1;
    EXPECT_FALSE(FFGoConvert(JobFor("MP4 - MPEG4 Video (*.mp4)"), Engine, Caller));
    EXPECT_EQ(Caller.Events, QStringList({"JobRunning", "Info:This file cannot be splitted!", "JobIdle"}));
    EXPECT_FALSE(Engine.Output.has_value());

    Engine = TFakeEngineHost();
    Caller = TFakeJobCaller();
    // Index 2 shows that the task paused, stopped and removed after the failed SetOutputFile is
    // the one AddTask returned; mid(3) skips Stop, ClearTasks and AddTask.
    Engine.AddTaskResult = 2;
    Engine.SetOutputResult = false;
    EXPECT_FALSE(FFGoConvert(JobFor("MP4 - MPEG4 Video (*.mp4)"), Engine, Caller));
    EXPECT_EQ(Engine.Calls.mid(3), QStringList({"SetOutputFile(2)", "Pause", "Stop(1)", "RemoveTask(2)"}));
    EXPECT_EQ(Caller.Events,
              QStringList({"JobRunning",
                           "Info:This file cannot be splitted!\n\rPlease send the file to Corvinta "
                           "Software.",
                           "JobIdle"}));

    Engine = TFakeEngineHost();
    Caller = TFakeJobCaller();
    // A throwing StartTask is caught: the engine is stopped and the job goes idle without a
    // message; mid(4) skips the four calls before StartTask.
    Engine.StartThrows = true;
    EXPECT_FALSE(FFGoConvert(JobFor("MP4 - MPEG4 Video (*.mp4)"), Engine, Caller));
    EXPECT_EQ(Engine.Calls.mid(4), QStringList({"StartTask(1)", "Stop(1)"}));
    EXPECT_EQ(Caller.Events, QStringList({"JobRunning", "JobIdle"}));
    // A job that did not start gives its claimed name back.
    EXPECT_TRUE(QDir(Temp.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).isEmpty());
}

TEST_F(JobAssembly, OutputNamesAreClaimedAtOnce) {
    // Two jobs side by side get two names; the second sees the first's claim, an empty file.
    const QString First = ClaimSplitOutputPathFor(JobFor("MP4 - MPEG4 Video (*.mp4)"));
    const QString Second = ClaimSplitOutputPathFor(JobFor("MP4 - MPEG4 Video (*.mp4)"));
    // Second gets "-1" because First's empty file already holds the base name.
    EXPECT_EQ(First, Out("holiday.mp4"));
    EXPECT_EQ(Second, Out("holiday-1.mp4"));
    EXPECT_EQ(QFileInfo(First).size(), 0);

    // A link at a free name is passed over, never followed.
    ASSERT_TRUE(QFile::link(Out("elsewhere.mp4"), Out("holiday-2.mp4")));
    EXPECT_EQ(ClaimSplitOutputPathFor(JobFor("MP4 - MPEG4 Video (*.mp4)")), Out("holiday-3.mp4"));
    // The link's target is still missing, so the claim did not write through the link.
    EXPECT_FALSE(QFile::exists(Out("elsewhere.mp4")));

    // Releasing removes only a claim still empty.
    ReleaseClaimedFileName(First);
    EXPECT_FALSE(QFile::exists(First));
    // Touch recreates First empty and the append makes it four bytes long, so the second release
    // must keep it.
    Touch(First);
    QFile Written(First);
    ASSERT_TRUE(Written.open(QIODevice::Append));
    Written.write("data");
    Written.close();
    ReleaseClaimedFileName(First);
    EXPECT_TRUE(QFile::exists(First));

    // A folder that takes no new file is named with the cause, and nothing starts.
    TSplitJob Job = JobFor("MP4 - MPEG4 Video (*.mp4)");
    // "/proc/self" exists, so the folder checks pass and the failure comes from claiming the name.
    Job.OutputFolder = "/proc/self";
    EXPECT_FALSE(FFGoConvert(Job, Engine, Caller));
    // JobRunning, the message, then JobIdle.
    ASSERT_EQ(Caller.Events.size(), 3);
    EXPECT_TRUE(
        Caller.Events[1].startsWith("Info:The output folder \"/proc/self\" cannot take the new file:\n\r"))
        << Caller.Events[1].toStdString();
    EXPECT_EQ(Caller.Events.last(), "JobIdle");
    EXPECT_FALSE(Engine.Calls.contains("AddTask(/media/video/holiday.avi)"));
}

TEST_F(JobAssembly, PreconditionsStopBeforeTheEngineIsTouched) {
    struct TCase {
        const char* What;
        void (*Change)(TSplitJob&, TFakeEngineHost&);
        QStringList Events;
    };
    const QString Missing = "/no/such/folder";
    // Each case breaks one precondition; the expected events hold only the message, with Browse
    // after folder problems, and no JobRunning.
    const TCase Cases[] = {
        {"libraries missing",
         [](TSplitJob&, TFakeEngineHost& E) { E.Loaded = false, E.LoadResult = false; },
         {"Info:Some files are missing or had been deleted!!!\n\rPlease re-install this software."}},
        {"no input",
         [](TSplitJob& J, TFakeEngineHost&) { J.InputFileName = "  "; },
         {"Info:Please add a video file To split!"}},
        {"no folder",
         [](TSplitJob& J, TFakeEngineHost&) { J.OutputFolder = ""; },
         {"Info:Please select an output folder!", "Browse"}},
        {"folder gone",
         [](TSplitJob& J, TFakeEngineHost&) { J.OutputFolder = "/no/such/folder"; },
         {"Info:The output folder \"/no/such/folder\"\n\rdoes not exist or has been deleted!\n\rPlease "
          "choose a "
          "new output folder.",
          "Browse"}},
    };
    for (const TCase& Case : Cases) {
        TFakeEngineHost Host;
        TFakeJobCaller JobCaller;
        TSplitJob Job = JobFor("MP4 - MPEG4 Video (*.mp4)");
        Case.Change(Job, Host);
        EXPECT_FALSE(FFGoConvert(Job, Host, JobCaller)) << Case.What;
        EXPECT_EQ(JobCaller.Events, Case.Events) << Case.What;
        // ClearTasks is never recorded: the engine is not emptied.
        EXPECT_FALSE(Host.Calls.contains("ClearTasks")) << Case.What;
    }

    // Libraries not yet loaded are loaded from the program folder's "Common"; a folder typed with
    // blanks around it still passes.
    Engine.Loaded = false;
    TSplitJob Job = JobFor("MP4 - MPEG4 Video (*.mp4)");
    Job.OutputFolder = " " + Temp.path() + " ";
    // CheckBeforeRip alone loads from ProgramFolder plus "Common" and shows nothing; the blanks
    // around the folder do not make it fail.
    EXPECT_TRUE(CheckBeforeRip(Job, Engine, Caller));
    EXPECT_EQ(Engine.Calls, QStringList({"LoadLibraries(/opt/splitter/Common)"}));
    EXPECT_TRUE(Caller.Events.isEmpty());
}

TEST_F(JobAssembly, OutputNamesNeverReplaceWithoutOverwrite) {
    TSplitJob Job = JobFor("MP4 - MPEG4 Video (*.mp4)");
    Touch(Out("holiday.mp4"));
    // SplitOutputPath only picks a name; each taken name is created here with Touch, pushing the
    // counter on: holiday, holiday-1, holiday-2.
    EXPECT_EQ(SplitOutputPath(Job, ".mp4"), Out("holiday-1.mp4"));
    Touch(Out("holiday-1.mp4"));
    EXPECT_EQ(SplitOutputPath(Job, ".mp4"), Out("holiday-2.mp4"));
    Job.OverwriteExisting = true;
    // With overwrite the base name comes back though the file exists.
    EXPECT_EQ(SplitOutputPath(Job, ".mp4"), Out("holiday.mp4"));

    // An output folder ending in "/" gets another one; the name is the same file.
    Job.OutputFolder = Temp.path() + "/";
    EXPECT_EQ(SplitOutputPath(Job, ".mp4"), Temp.path() + "//holiday.mp4");

    // A dangling link counts as taken: writing through it would create its target.
    Job.OverwriteExisting = false;
    Job.OutputFolder = Temp.path();
    ASSERT_TRUE(QFile::link(Out("nowhere"), Out("holiday-2.mp4")));
    EXPECT_EQ(SplitOutputPath(Job, ".mp4"), Out("holiday-3.mp4"));
}

TEST_F(JobAssembly, OverwriteNeverTargetsTheInputItself) {
    TSplitJob Job = JobFor("MP4 - MPEG4 Video (*.mp4)");
    // Input and output share folder and extension, so the base name would be the input itself.
    Job.InputFileName = Out("clip.mp4");
    Touch(Job.InputFileName);
    Job.OverwriteExisting = true;
    ASSERT_TRUE(FFGoConvert(Job, Engine, Caller));
    // Overwrite still moves to "-1" because the base name is the input.
    EXPECT_EQ(Engine.OutputFileName, Out("clip-1.mp4"));
    ASSERT_TRUE(QFile::remove(Engine.OutputFileName)); // the claim the fake run never replaces

    // The same through a link to the input's folder.
    ASSERT_TRUE(QFile::link(Temp.path(), Out("alias")));
    Job.OutputFolder = Out("alias");
    // The alias path differs from the input's folder as text, yet the name still moves to "-1", so
    // the comparison sees through the link.
    EXPECT_EQ(SplitOutputPath(Job, ".mp4"), Out("alias/clip-1.mp4"));
    Job.InputFileName = Out("other.avi");
    // Another input frees the base name again.
    EXPECT_EQ(SplitOutputPath(Job, ".mp4"), Out("alias/other.mp4"));
}

TEST(General, UniqueNamesAndExtensions) {
    QTemporaryDir Temp;
    // A dot in the folder name checks that only the file name's extension is changed.
    const QString Folder = Temp.path() + "/my.folder";
    ASSERT_TRUE(QDir().mkpath(Folder));
    EXPECT_EQ(ChangeFileExt(Folder + "/clip", ".mp4"), Folder + "/clip.mp4");
    // Only the last extension is replaced.
    EXPECT_EQ(ChangeFileExt(Folder + "/clip.tar.avi", ".mp4"), Folder + "/clip.tar.mp4");
    Touch(Folder + "/clip.mp4");
    EXPECT_EQ(MakeUniqueFileName(Folder + "/clip", ".mp4"), Folder + "/clip-1.mp4");
    // clip.avi does not exist (only clip.mp4 does), so the name comes back unchanged.
    EXPECT_EQ(MakeUniqueFileName(Folder + "/clip.avi", ".avi"), Folder + "/clip.avi");
    // FloatToStr writes 15 significant digits, rounding the last one (…778), and no ".0" on whole
    // numbers.
    EXPECT_EQ(FloatToStr(4.0 / 3.0), "1.33333333333333");
    EXPECT_EQ(FloatToStr(16.0 / 9.0), "1.77777777777778");
    EXPECT_EQ(FloatToStr(540.0), "540");
    EXPECT_TRUE(ProgramFolder().endsWith('/'));
}

TEST(General, CodecNames) {
    // Video texts are trimmed and matched without case; h263 and mpeg2video come back as given.
    const std::pair<const char*, const char*> Video[] = {
        {"h264", "libx264"}, {" H264 ", "libx264"}, {"xvid", "libxvid"},  {"DivX", "mpeg4"},
        {"wmv3x", "wmv2"},   {"MPEG4", "mpeg4"},    {"h263", "h263"},     {"mpeg2video", "mpeg2video"},
        {"hevc", "libx265"}, {"AV1", "libsvtav1"},  {"vp9", "libvpx-vp9"}};
    for (const auto& [Text, Name] : Video)
        EXPECT_EQ(GetNewVideoCodec(Text), Name) << Text;
    // The same for sound: " AC3 " comes back as "ac3", and flac and pcm_s16le pass through.
    const std::pair<const char*, const char*> Audio[] = {{"aac", "libfaac"},
                                                         {"mpeg4aac", "libfaac"},
                                                         {"MP3", "libmp3lame"},
                                                         {"wma7x", "wmav2"},
                                                         {"amr_nb", "libamr_nb"},
                                                         {"vorbis", "libvorbis"},
                                                         {"libopencore_amrnb", "libopencore_amrnb"},
                                                         {"pcm_s16le", "pcm_s16le"},
                                                         {" AC3 ", "ac3"},
                                                         {"opus", "libopus"},
                                                         {"flac", "flac"}};
    for (const auto& [Text, Name] : Audio)
        EXPECT_EQ(GetNewAudioCodec(Text), Name) << Text;
}

TEST_F(JobAssembly, ConstantQualityFormatsGiveTheEncoderItsValuePresetAndThreads) {
    struct TCase {
        const char* Format;
        const char* Video;
        const char* Audio;
        const char* Tag;
        QStringList Lines; // besides vthreads=2; the quality step is "Normal"
    };
    const TCase Cases[] = {
        {"MP4 - H.264 Video (*.mp4)",
         "libx264",
         "libfaac",
         "",
         {"crf=23", "preset=veryfast", "pix_fmt_by_depth=yuv420p", "movflags=+faststart"}},
        {"MP4 - H.265 HEVC Video (*.mp4)",
         "libx265",
         "libfaac",
         "hvc1",
         {"crf=26", "preset=ultrafast", "pix_fmt_by_depth=yuv420p,yuv420p10le", "movflags=+faststart"}},
        {"MKV - H.265 HEVC Video (*.mkv)", "libx265", "libopus", "", {"crf=26", "preset=ultrafast"}},
        {"MP4 - AV1 Video (*.mp4)",
         "libsvtav1",
         "libfaac",
         "",
         {"crf=35", "preset=11", "movflags=+faststart"}},
        {"WebM - VP9 Video (*.webm)",
         "libvpx-vp9",
         "libopus",
         "",
         {"crf=33", "vb=0", "cpu-used=7", "deadline=good", "row-mt=1"}},
        {"MKV - AV1 Video (*.mkv)", "libsvtav1", "libopus", "", {"crf=35", "preset=11"}},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Format);
        TOutputChoices Choices;
        InitOutputChoices(Choices);
        Choices.ComboOutputFormat.Select(OutputFormatLines().indexOf(Case.Format));
        ComboOutputFormatChange(Choices);
        // Quality step 2 is selected through the change handler before the job is filled, as in
        // the DVD case.
        Choices.ComboVideoQuality.Select(2);
        ComboVideoQualityChange(Choices, Choices.ComboVideoQuality);
        TSplitJob Job = JobFor(Case.Format);
        FillSplitJobChoices(Job, Choices);
        TOutputOptions O;
        ASSERT_TRUE(BuildSplitOutputOptions(Job, O));
        EXPECT_EQ(O.VideoCodec, Case.Video);
        EXPECT_EQ(O.AudioCodec, Case.Audio);
        EXPECT_EQ(O.VideoTag, Case.Tag);
        // Constant-quality formats pass no bitrate and no VideoPreset field; value and preset
        // reach the encoder as ExtOptions lines.
        EXPECT_EQ(O.VideoBitrate, -1);
        EXPECT_EQ(O.VideoPreset, "");
        EXPECT_EQ(O.FrameSize, "640x480");
        const QStringList Lines = O.ExtOptions.split('\n');
        EXPECT_TRUE(Lines.contains("vthreads=2")) << O.ExtOptions.toStdString();
        for (const QString& Line : Case.Lines)
            EXPECT_TRUE(Lines.contains(Line)) << Line.toStdString() << " in " << O.ExtOptions.toStdString();
        // The faststart line appears for the MP4 container only.
        EXPECT_EQ(Lines.contains("movflags=+faststart"), Job.Container == "MP4");

        // A bitrate entry instead: the encoder gets the rate and no quality value, the preset stays.
        Job.VideoBitrateText = Choices.ComboVideoBitrate.Items.value(6);
        ASSERT_TRUE(Job.VideoBitrateText.endsWith(" Kbps"));
        TOutputOptions Rate;
        ASSERT_TRUE(BuildSplitOutputOptions(Job, Rate));
        EXPECT_EQ(Rate.VideoBitrate, Job.VideoBitrateText.section(' ', 0, 0).toInt() * 1000);
        EXPECT_FALSE(Rate.ExtOptions.contains("crf=")) << Rate.ExtOptions.toStdString();
        EXPECT_FALSE(Rate.ExtOptions.contains("vb=0"));
        // Exactly one preset or cpu-used line from the quality run must reappear in the rate run.
        const QStringList Preset = Lines.filter(QRegularExpression("^(preset|cpu-used)="));
        ASSERT_EQ(Preset.size(), 1);
        EXPECT_TRUE(Rate.ExtOptions.split('\n').contains(Preset[0])) << Rate.ExtOptions.toStdString();

        // A value or preset the encoder does not take abandons the job.
        for (const auto& [Value, Preset] : {std::pair<QString, QString>{"CRF 64", Job.VideoPresetText},
                                            std::pair<QString, QString>{"CRF 20", "placebo-x"}}) {
            // Wrong is a copy of Job, so only the value or the preset differs: CRF 64 with the
            // format's preset, then CRF 20 with the unknown "placebo-x".
            TSplitJob Wrong = Job;
            Wrong.VideoBitrateText = Value;
            Wrong.VideoPresetText = Preset;
            TOutputOptions Refused;
            EXPECT_FALSE(BuildSplitOutputOptions(Wrong, Refused)) << Value.toStdString();
        }
    }
    // The classic formats keep their bitrate, single-threaded encoders and no index move.
    TOutputOptions Classic;
    TSplitJob Mp4 = JobFor("MP4 - MPEG4 Video (*.mp4)");
    ASSERT_TRUE(BuildSplitOutputOptions(Mp4, Classic));
    // MPEG4 in MP4 gets no ExtOptions lines at all.
    EXPECT_EQ(Classic.ExtOptions, "");
    EXPECT_EQ(Classic.VideoBitrate, 1200000);
}

TEST_F(JobAssembly, SoundOnlyFormatsTakeTheirCodecsAndNeedNoRateForLosslessOrCopy) {
    struct TCase {
        const char* Format;
        const char* Audio;
        int Bitrate; // -1: none
        const char* Extension;
    };
    const TCase Cases[] = {
        {"MP3 Audio (*.mp3)", "libmp3lame", 192000, "mp3"},
        {"M4A - AAC Audio (*.m4a)", "libfaac", 128000, "m4a"},
        {"Opus Audio (*.opus)", "libopus", 128000, "opus"},
        {"FLAC Audio (*.flac)", "flac", -1, "flac"},
        {"WAV Audio (*.wav)", "pcm_s16le", -1, "wav"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Format);
        TFakeEngineHost Host;
        TFakeJobCaller JobCaller;
        TSplitJob Job = JobFor(Case.Format);
        // FLAC and WAV expect -1: these lossless codecs get no rate.
        ASSERT_TRUE(FFGoConvert(Job, Host, JobCaller));
        EXPECT_EQ(Host.OutputFileName, Out(QStringLiteral("holiday.") + Case.Extension));
        const TOutputOptions& O = *Host.Output;
        EXPECT_TRUE(O.DisableVideo);
        EXPECT_EQ(O.AudioCodec, Case.Audio);
        EXPECT_EQ(O.AudioBitrate, Case.Bitrate);
        // Removing the claim keeps later cases from seeing a taken name.
        EXPECT_TRUE(QFile::remove(Host.OutputFileName));
        // "copy" takes the source's sound as it is: no rate needed either.
        Job.AudioCodecText = "copy";
        // An empty rate text abandons other jobs (see UnreadableTextsAbandonSilently); with "copy"
        // it must still build.
        Job.AudioBitrateText.clear();
        TOutputOptions Copy;
        ASSERT_TRUE(BuildSplitOutputOptions(Job, Copy));
        EXPECT_EQ(Copy.AudioCodec, "copy");
        EXPECT_EQ(Copy.AudioBitrate, -1);
    }
}

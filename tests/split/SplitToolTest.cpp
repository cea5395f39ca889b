// The headless split tool run as a process: usage errors, the format list, lossless cuts of the fixtures,
// refused jobs and engine errors with their exit codes, honest endings, output names, and stop signals.
#include "SplitToolRun.h"
#include "media/AVProbe.h"
#include "media/FFmpegLoader.h"
#include "profiles/FillOutputFormatPAS.h"
#include "profiles/MagicTablePAS.h"
#include "tests/fixtures/MediaFixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>

namespace {

// The tool binary is looked for beside the test executable, and every test that starts the tool as
// a process uses this path.
QString ToolPath() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/corvinta-split");
}

// Each test gets a fresh QTemporaryDir as its output folder, removed with its contents when the
// test ends, so file listings only see what that test wrote.
class SplitToolTest : public ::testing::Test {
protected:
    QTemporaryDir Temp;

    // The marks pass through as strings, unparsed, so malformed values such as "zero" or "" reach
    // the tool. The list is returned by value, so callers append --lossless, --format and the rest
    // with <<.
    QStringList Cut(const QString& Input, const char* Start, const char* End) const {
        return {"--input", Input, "--start", Start, "--end", End, "--output-folder", Temp.path()};
    }
    // This lists only visible regular files, so a hidden work file left behind would be missed
    // here. Tests that must prove nothing at all stays use AllFilesInOutput.
    QStringList FilesInOutput() const { return QDir(Temp.path()).entryList(QDir::Files); }
    // Every file, hidden work files too.
    QStringList AllFilesInOutput() const {
        return QDir(Temp.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }
};

// Every case must be refused as bad usage, with exit code 2 and the usage text on stderr. The
// cases are: no arguments at all, no output folder, an unknown catalogue entry, --format together
// with --lossless, neither of them, a start that is no number, encoding options beside --lossless,
// and an unknown option.
TEST_F(SplitToolTest, BadUsageExitsWith2) {
    const QString Avi = TMediaFixtures::Avi();
    const QStringList Cases[] = {
        {},
        {"--input", Avi, "--start", "0", "--end", "1", "--format", "MP4 - MPEG4 Video (*.mp4)"},
        Cut(Avi, "0", "1") << "--format"
                           << "No Such Format (*.xyz)",
        Cut(Avi, "0", "1") << "--format"
                           << "MP4 - MPEG4 Video (*.mp4)"
                           << "--lossless",
        Cut(Avi, "0", "1"),
        Cut(Avi, "zero", "1") << "--lossless",
        Cut(Avi, "0", "1") << "--lossless"
                           << "--volume"
                           << "30",
        Cut(Avi, "0", "1") << "--lossless"
                           << "--video-quality"
                           << "5",
        Cut(Avi, "0", "1") << "--lossless"
                           << "--unknown",
    };
    // SCOPED_TRACE prints the joined command line with any failure, so the failing case can be
    // identified among the nine.
    for (const QStringList& Arguments : Cases) {
        SCOPED_TRACE(Arguments.join(u' ').toStdString());
        const TToolRun Run = RunTool(Arguments);
        EXPECT_EQ(Run.ExitCode, 2);
        EXPECT_TRUE(Run.Err.contains("Usage: corvinta-split")) << Run.Err.toStdString();
    }
    // Eight of the cases name Temp as their output folder, so an empty folder shows that refusal
    // comes before any file is created.
    EXPECT_TRUE(FilesInOutput().isEmpty());
}

// The expected listing is built here from the format catalogue itself: each output-format line is
// prefixed by its short name. Then the tool's whole stdout must equal it line for line, in order.
TEST_F(SplitToolTest, ListFormatsPrintsThe45FormatsWithTheirShortNames) {
    const TToolRun Run = RunTool({"--list-formats"});
    EXPECT_EQ(Run.ExitCode, 0);
    QStringList Formats;
    for (const QString& Line : OutputFormatLines())
        if (IsOutputFormatLine(Line))
            Formats << FindQualityRow(Line)->ShortName.leftJustified(16) + Line;
    // The count is asserted separately, so a change in the catalogue's size fails here with a
    // clear number and not only as a list mismatch.
    EXPECT_EQ(Formats.size(), 45);
    EXPECT_EQ(Run.Out, Formats);
    EXPECT_TRUE(Run.Out.contains("mp4-h264        MP4 - H.264 Video (*.mp4)"));
    EXPECT_TRUE(Run.Out.contains("3gp             3GP - Mobile Video Format (*.3gp)"));
}

// The engine libraries are loaded into this process only to open the outputs through FF.avformat.
// The cut itself runs in the separate tool process.
TEST_F(SplitToolTest, ShortNamesCrfPresetAndDetailedEntriesChooseTheEncoding) {
    ASSERT_TRUE(FFLoader().Load(EngineLibraries));
    const QString Source = TMediaFixtures::Mp4();
    // Each case holds the options to append, the expected extension and video codec, and optional
    // checks. Defaulted members let the short cases leave out width, rate, audio codec and source.
    struct TCase {
        QStringList Options;
        const char* Output;
        AVCodecID Video;
        int Width = 0; // 0: the source's
        AVRational Rate = {0, 1};
        AVCodecID Audio = AV_CODEC_ID_NONE; // NONE: whatever the format encodes
        QString Source = TMediaFixtures::Mp4();
    };
    // A Video of AV_CODEC_ID_NONE (the mp3 case) expects no video stream at all, because Video is
    // only set when a video stream is met.
    const TCase Cases[] = {
        {{"--format", "mp4-h264", "--crf", "30", "--preset", "ultrafast"}, "mp4", AV_CODEC_ID_H264},
        {{"--format", "webm-vp9", "--preset", "8"}, "webm", AV_CODEC_ID_VP9},
        {{"--format", "mp3"}, "mp3", AV_CODEC_ID_NONE},
        {{"--format", "mp4-mpeg4", "--video-size", "320x240 (VGA)", "--frame-rate", "15.0 fps",
          "--video-bitrate", "512 Kbps", "--sample-rate", "22050 Hz"},
         "mp4",
         AV_CODEC_ID_MPEG4,
         320,
         {15, 1}},
        // The source's MPEG audio copied as it is into a modern format's MP4 instead of encoded to AAC
        // (MP4 names MPEG-1 audio by one object type, which reads back as MP3).
        {{"--format", "mp4-h264", "--preset", "ultrafast", "--audio-codec", "copy"},
         "mp4",
         AV_CODEC_ID_H264,
         0,
         {0, 1},
         AV_CODEC_ID_MP3,
         TMediaFixtures::Avi()},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Options.join(' ').toStdString());
        QTemporaryDir Folder;
        // Each case cuts 0.20 to 0.80 s into its own folder, so cases that share a source and
        // extension never meet an existing name and get a numbered one.
        QStringList Arguments = {"--input", Case.Source, "--start",         "0.20",
                                 "--end",   "0.80",      "--output-folder", Folder.path()};
        const TToolRun Run = RunTool(Arguments << Case.Options);
        ASSERT_EQ(Run.ExitCode, 0) << Run.Err.toStdString();
        // The expected name is the source's completeBaseName plus the case's extension, for
        // example "<base>.webm" in the case's folder. It must also be the last line of stdout.
        const QString Output =
            QDir(Folder.path()).filePath(QFileInfo(Case.Source).completeBaseName() + "." + Case.Output);
        ASSERT_TRUE(QFileInfo::exists(Output)) << Run.Out.join('\n').toStdString();
        EXPECT_EQ(Run.Out.last(), Output);
        AVFormatContext* Context = nullptr;
        ASSERT_GE(FF.avformat.avformat_open_input(&Context, QFile::encodeName(Output).constData(), nullptr,
                                                  nullptr),
                  0);
        // The return value is not checked; the stream parameters read below come from whatever
        // this call filled in.
        FF.avformat.avformat_find_stream_info(Context, nullptr);
        AVCodecID Video = AV_CODEC_ID_NONE;
        int Audio = 0, Width = 0, SampleRate = 0;
        AVRational Rate{0, 1};
        // The loop walks every stream and keeps the last video stream's codec, width and average
        // frame rate. It counts the audio streams and checks the audio codec only where the case
        // names one.
        for (unsigned I = 0; I < Context->nb_streams; ++I) {
            const AVCodecParameters* Par = Context->streams[I]->codecpar;
            if (Par->codec_type == AVMEDIA_TYPE_VIDEO) {
                Video = Par->codec_id;
                Width = Par->width;
                Rate = Context->streams[I]->avg_frame_rate;
            }
            if (Par->codec_type == AVMEDIA_TYPE_AUDIO) {
                SampleRate = Par->sample_rate;
                if (Case.Audio != AV_CODEC_ID_NONE) {
                    EXPECT_EQ(Par->codec_id, Case.Audio);
                }
            }
            // The comparison converts to 0 or 1, so this counts the audio streams.
            Audio += Par->codec_type == AVMEDIA_TYPE_AUDIO;
        }
        FF.avformat.avformat_close_input(&Context);
        EXPECT_EQ(Video, Case.Video);
        // Every output, the audio-only mp3 included, must hold exactly one audio stream.
        EXPECT_EQ(Audio, 1);
        // Only the detailed-entries case sets a Width, so only that case also checks the frame
        // rate and the 22050 Hz it asked for with --sample-rate.
        if (Case.Width) {
            EXPECT_EQ(Width, Case.Width);
            // av_cmp_q compares the rationals by value, so a stream rate of 30/2 would still equal
            // the expected 15/1.
            EXPECT_EQ(av_cmp_q(Rate, Case.Rate), 0) << Rate.num << "/" << Rate.den;
            EXPECT_EQ(SampleRate, 22050);
        }
    }
    // --crf and --preset where the format has no such encoder, or a value that encoder does not take.
    const struct {
        QStringList Options;
        const char* Reason;
    } Refused[] = {
        {{"--format", "mp4-mpeg4", "--crf", "20"},
         "--crf and --preset need an H.264, HEVC, AV1 or VP9 format"},
        {{"--format", "mp3", "--preset", "fast"},
         "--crf and --preset need an H.264, HEVC, AV1 or VP9 format"},
        {{"--format", "mkv-hevc", "--crf", "52"}, "--crf takes 0 to 51 for libx265, not 52."},
        {{"--format", "mp4-av1", "--preset", "veryfast"},
         "--preset takes one of 13, 12, 11, 10, 9, 8, 7, 6, 5, 4 "
         "for libsvtav1, not \"veryfast\"."},
        {{"--format", "MP4-H264"}, "Unknown format \"MP4-H264\" (see --list-formats)."},
        {{"--format", "mp4-mpeg4", "--video-size", "321x240"},
         "--video-size takes one of \"Original Size\", \"720x576\""},
    };
    // A refused combination must exit with 2, and stderr must begin with "corvinta-split: "
    // followed by the reason. It is a prefix match, so longer messages, such as the full
    // --video-size list, only need to start with the given text. The case-sensitive "MP4-H264"
    // shows that short names must match exactly.
    for (const auto& Case : Refused) {
        SCOPED_TRACE(Case.Options.join(' ').toStdString());
        const TToolRun Run = RunTool(Cut(Source, "0", "1") << Case.Options);
        EXPECT_EQ(Run.ExitCode, 2);
        EXPECT_TRUE(Run.Err.startsWith(QStringLiteral("corvinta-split: ") + Case.Reason))
            << Run.Err.toStdString();
        EXPECT_TRUE(Run.Err.contains("Usage: corvinta-split")) << Run.Err.toStdString();
    }
    // The accepted cases above wrote into their own folders, so only the refused runs could have
    // written into Temp.
    EXPECT_TRUE(FilesInOutput().isEmpty());
}

// A lossless cut keeps the source container, so the output takes the source's full file name,
// extension included. Gop widens the duration tolerance: with 0.48 for the AVI, any length from
// 0.32 to 1.68 s passes for the 1 s marked.
TEST_F(SplitToolTest, LosslessCutsIntoTheSourceContainer) {
    ASSERT_TRUE(FFLoader().Load(EngineLibraries));
    struct TCase {
        QString Input;
        double Gop;
    };
    for (const TCase& Case : {TCase{TMediaFixtures::Avi(), 0.48}, TCase{TMediaFixtures::Mp4(), 1.01}}) {
        SCOPED_TRACE(Case.Input.toStdString());
        // With --json each stdout line is one JSON object, and the last must be the terminate
        // event.
        const TToolRun Run = RunTool(Cut(Case.Input, "0.50", "1.50") << "--lossless"
                                                                     << "--json");
        ASSERT_EQ(Run.ExitCode, 0) << Run.Err.toStdString();
        ASSERT_FALSE(Run.Out.isEmpty());
        // A last line that is not JSON gives an empty object, so the checks below fail instead of
        // crashing.
        const QJsonObject Last = QJsonDocument::fromJson(Run.Out.last().toUtf8()).object();
        const QString Expected = QDir(Temp.path()).filePath(QFileInfo(Case.Input).fileName());
        EXPECT_EQ(Last.value("event").toString(), "terminate");
        EXPECT_FALSE(Last.value("error").toBool());
        EXPECT_TRUE(Last.value("finished").toBool());
        EXPECT_EQ(Last.value("output").toString(), Expected);

        TAVProbe Probe;
        ASSERT_TRUE(Probe.LoadFile(Expected)) << Probe.LastError().toStdString();
        TFileStreamInfo Info;
        ASSERT_TRUE(Probe.GetFileStreamInfo(Info));
        // Info.Duration is divided by 1e6 to get seconds.
        EXPECT_NEAR(double(Info.Duration) / 1e6, 1.0, Case.Gop + 0.2);
        EXPECT_EQ(Probe.VideoStreamCount(), 1);
        EXPECT_EQ(Probe.AudioStreamCount(), 1);
    }
}

// A catalogue entry given by its full display text re-encodes the segment into that format. The
// output takes the source's base name with .mp4, and the 2 s marked must come out within 0.2 s.
TEST_F(SplitToolTest, CatalogueFormatReencodesTheSegment) {
    ASSERT_TRUE(FFLoader().Load(EngineLibraries));
    const TToolRun Run = RunTool(Cut(TMediaFixtures::Avi(), "1.00", "3.00") << "--format"
                                                                            << "MP4 - MPEG4 Video (*.mp4)");
    ASSERT_EQ(Run.ExitCode, 0) << Run.Err.toStdString();
    const QString Expected =
        QDir(Temp.path()).filePath(QFileInfo(TMediaFixtures::Avi()).completeBaseName() + ".mp4");
    EXPECT_EQ(Run.Out.last(), Expected);
    TAVProbe Probe;
    ASSERT_TRUE(Probe.LoadFile(Expected)) << Probe.LastError().toStdString();
    TFileStreamInfo Info;
    ASSERT_TRUE(Probe.GetFileStreamInfo(Info));
    EXPECT_NEAR(double(Info.Duration) / 1e6, 2.0, 0.2);
    EXPECT_EQ(Probe.VideoStreamCount(), 1);
    EXPECT_EQ(Probe.AudioStreamCount(), 1);
}

// Both runs write the same source into the same folder. The second must take the name with "-1"
// instead of replacing the first file.
TEST_F(SplitToolTest, PlainOutputEndsWithThePathAndAnExistingNameIsNotReplaced) {
    const QString Avi = TMediaFixtures::Avi();
    // The marks 0 to 0 are expected to cut the whole 4 s file, as the "cut" line checked below
    // shows.
    const TToolRun First = RunTool(Cut(Avi, "0", "0") << "--lossless");
    ASSERT_EQ(First.ExitCode, 0) << First.Err.toStdString();
    const TToolRun Second = RunTool(Cut(Avi, "1", "2") << "--lossless");
    ASSERT_EQ(Second.ExitCode, 0) << Second.Err.toStdString();
    EXPECT_EQ(First.Out.last(), QDir(Temp.path()).filePath("clip-mpeg4-mp2.avi"));
    EXPECT_EQ(Second.Out.last(), QDir(Temp.path()).filePath("clip-mpeg4-mp2-1.avi"));
    // Every line before the path is a progress line with its percentage and frame count, and once they are
    // known the speed and the time left, except the line just before it, which tells where the lossless cut
    // really starts and ends.
    ASSERT_GE(First.Out.size(), 2);
    // mid(0, size - 2) leaves out the last two lines, the cut report and the path. The optional
    // group in the pattern allows progress lines written before the speed and time left are known.
    for (const QString& Line : First.Out.mid(0, First.Out.size() - 2))
        EXPECT_TRUE(Line.contains(
            QRegularExpression("^\\d+\\.\\d% frame \\d+(, \\d+\\.\\dx real time, \\d+:\\d\\d left)?$")))
            << Line.toStdString();
    // The report gives the seconds actually cut, then the marks as given.
    EXPECT_EQ(First.Out[First.Out.size() - 2], "cut 0.000 s to 4.000 s (marks 0.00 to 0.00)");
    // For marks 1.00 to 2.00 the lossless cut reports a start of 1.440 s, so the report tells the
    // real range and not the requested one.
    EXPECT_EQ(Second.Out[Second.Out.size() - 2], "cut 1.440 s to 2.000 s (marks 1.00 to 2.00)");
}

// These jobs pass usage checks but are refused by the job checks or fail in the engine. They exit
// with 1, unlike the 2 of bad usage, and each message must appear somewhere in stderr.
TEST_F(SplitToolTest, RefusedJobsAndEngineErrorsExitWith1) {
    struct TCase {
        QStringList Arguments;
        const char* Message;
    };
    const TCase Cases[] = {
        {Cut(TMediaFixtures::NotMedia(), "0", "1") << "--lossless", "This file cannot be splitted!"},
        {Cut(TMediaFixtures::AudioOnly(), "0", "1") << "--lossless",
         "This video file does NOT have any video frame!"},
        {Cut(TMediaFixtures::Avi(), "2", "1") << "--lossless",
         "The end time is smaller than the start time!\nPlease make sure that the end time is LARGER than "
         "the start time."},
        {Cut(TMediaFixtures::Avi(), "", "1") << "--lossless",
         "Either the start time or end time is NOT correct.\nPlease make the necessary adjustment."},
        {Cut(TMediaFixtures::Avi(), "1", "") << "--format"
                                             << "MP4 - MPEG4 Video (*.mp4)",
         "Either the start time or end time is NOT correct."},
        {Cut(TMediaFixtures::FrameNumbered(), "0", "1") << "--format"
                                                        << "mp3",
         "This video file does NOT have any sound!\nPlease choose a video format to split it."},
        {Cut(TMediaFixtures::Mp4(), "0", "1") << "--format"
                                              << "wav"
                                              << "--audio-codec"
                                              << "copy",
         "The sound of this video file (aac) cannot be copied into this format!"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Message);
        const TToolRun Run = RunTool(Case.Arguments);
        EXPECT_EQ(Run.ExitCode, 1);
        EXPECT_TRUE(Run.Err.contains(Case.Message)) << Run.Err.toStdString();
        // The cases share Temp, so the folder is checked after every case; a leftover from one
        // case would otherwise be blamed on a later one.
        EXPECT_TRUE(FilesInOutput().isEmpty()) << FilesInOutput().join(' ').toStdString();
    }
}

// Each case cuts 0 to 4 s. A warning is expected only for the truncated fixture, in both modes,
// and never for the full AVI.
TEST_F(SplitToolTest, ASourceThatEndsBeforeTheEndMarkGivesItsFileWithAWarning) {
    ASSERT_TRUE(FFLoader().Load(EngineLibraries));
    // The file written and the shortfall the warning names add up to the 4 s marked.
    const QRegularExpression Short(
        "warning: The source ends before the end mark: the output stops ([0-9.]+) s short of it");
    struct TCase {
        QString Input;
        QStringList Choice;
        bool Warned;
    };
    const TCase Cases[] = {
        {TMediaFixtures::Truncated(), {"--format", "MP4 - MPEG4 Video (*.mp4)"}, true},
        {TMediaFixtures::Truncated(), {"--lossless"}, true},
        {TMediaFixtures::Avi(), {"--format", "MP4 - MPEG4 Video (*.mp4)"}, false},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE((Case.Input + " " + Case.Choice.join(' ')).toStdString());
        // The previous case's output is removed first, so the one-file check counts only this run
        // and its output keeps the plain name.
        for (const QString& Written : FilesInOutput())
            QFile::remove(Temp.filePath(Written));
        const TToolRun Run = RunTool(Cut(Case.Input, "0", "4") << Case.Choice);
        ASSERT_EQ(Run.ExitCode, 0) << Run.Err.toStdString();
        const QRegularExpressionMatch Warning = Short.match(Run.Err);
        EXPECT_EQ(Warning.hasMatch(), Case.Warned) << Run.Err.toStdString();
        ASSERT_EQ(FilesInOutput().size(), 1);
        TAVProbe Probe;
        ASSERT_TRUE(Probe.LoadFile(Temp.filePath(FilesInOutput().first())))
            << Probe.LastError().toStdString();
        TFileStreamInfo Info;
        ASSERT_TRUE(Probe.GetFileStreamInfo(Info));
        EXPECT_EQ(Probe.VideoStreamCount(), 1);
        const double Lasts = double(Info.Duration) / 1e6;
        // Without a warning the shortfall is 0. For example, 2.6 s written plus a warning of 1.4 s
        // gives 4.0, within 0.2 s of the marks.
        const double Missing = Warning.hasMatch() ? Warning.captured(1).toDouble() : 0.0;
        // The lower bound keeps a nearly empty file from passing behind a large shortfall.
        EXPECT_GT(Lasts, 0.5);
        EXPECT_NEAR(Lasts + Missing, 4.0, 0.2) << Lasts << " + " << Missing;
    }
}

// Every failing ending, whatever stage it fails in, must say so in its terminate line: an error,
// not finished, the message, and no output. It must also leave no file behind, hidden work files
// included.
TEST_F(SplitToolTest, EveryEndingTellsTheTruth) {
    ASSERT_TRUE(FFLoader().Load(EngineLibraries));
    QTemporaryDir Inputs;
    const QString Fifo = Inputs.path() + "/pipe.avi";
    // The named pipe is made in a separate folder with an .avi name, so only the
    // not-a-regular-file check can refuse it, and it never counts as an output.
    ASSERT_EQ(mkfifo(QFile::encodeName(Fifo).constData(), 0600), 0);
    struct TCase {
        QStringList Arguments;
        int ExitCode;
        const char* Message;
    };
    const TCase Cases[] = {
        {Cut(TMediaFixtures::Avi(), "3.40", "3.80") << "--lossless", 1,
         "no key frame between the start and the end"},
        {Cut(TMediaFixtures::Avi(), "1", "1") << "--lossless", 1,
         "no key frame between the start and the end"},
        {Cut(TMediaFixtures::Avi(), "100", "101") << "--format"
                                                  << "MP4 - MPEG4 Video (*.mp4)",
         1, "the segment starts at or after the end of the file (4.02 s); nothing was cut."},
        {Cut(Fifo, "0", "1") << "--lossless", 1, "not a regular file"},
        {Cut(TMediaFixtures::NotMedia(), "0", "1") << "--lossless", 1, "This file cannot be splitted!"},
        {{"--input", "clip.avi"}, 2, "are needed"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Arguments.join(' ').toStdString());
        // The arguments are copied because Case is const; --json is appended so that even the
        // usage failure with exit code 2 ends in a terminate line.
        const TToolRun Run = RunTool(QStringList(Case.Arguments) << "--json");
        EXPECT_EQ(Run.ExitCode, Case.ExitCode) << Run.Err.toStdString();
        const QJsonObject Last = TerminateLine(Run);
        EXPECT_TRUE(Last.value("error").toBool());
        EXPECT_FALSE(Last.value("finished").toBool());
        EXPECT_TRUE(Last.value("message").toString().contains(Case.Message))
            << Last.value("message").toString().toStdString();
        EXPECT_EQ(Last.value("output").toString(), "");
        EXPECT_TRUE(AllFilesInOutput().isEmpty()) << AllFilesInOutput().join(' ').toStdString();
    }
}

// An earlier file at the output name must survive a failed run even with --overwrite. A symbolic
// link at that name must be replaced by the new output, without writing through the link.
TEST_F(SplitToolTest, OverwriteReplacesOnlyWithAFinishedOutputAndNeverFollowsALink) {
    ASSERT_TRUE(FFLoader().Load(EngineLibraries));
    const QString Name = QDir(Temp.path()).filePath("clip-mpeg4-mp2.avi");
    QFile Existing(Name);
    ASSERT_TRUE(Existing.open(QIODevice::WriteOnly));
    Existing.write("an earlier output");
    Existing.close();
    // Marks 100 to 101 lie past the end of the 4.02 s fixture, so this --overwrite run fails after
    // taking up the job.
    const TToolRun Failed = RunTool(Cut(TMediaFixtures::Avi(), "100", "101") << "--lossless"
                                                                             << "--overwrite");
    EXPECT_EQ(Failed.ExitCode, 1);
    ASSERT_TRUE(Existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(Existing.readAll(), "an earlier output");
    Existing.close();
    // Only the earlier file remains, so the failed run left neither a work file nor a suffixed
    // output.
    EXPECT_EQ(AllFilesInOutput(), QStringList{"clip-mpeg4-mp2.avi"});

    // A link at the name is replaced by the output; the file it pointed to stays as it was.
    QTemporaryDir Elsewhere;
    const QString Target = Elsewhere.path() + "/target.avi";
    QFile TargetFile(Target);
    ASSERT_TRUE(TargetFile.open(QIODevice::WriteOnly));
    TargetFile.write("outside the output folder");
    TargetFile.close();
    ASSERT_TRUE(QFile::remove(Name));
    // The earlier file is swapped for a link to a file outside the output folder.
    ASSERT_TRUE(QFile::link(Target, Name));
    const TToolRun Done = RunTool(Cut(TMediaFixtures::Avi(), "1", "2") << "--lossless"
                                                                       << "--overwrite");
    ASSERT_EQ(Done.ExitCode, 0) << Done.Err.toStdString();
    EXPECT_EQ(Done.Out.last(), Name);
    // After the run the name holds a regular playable file, and the link's target still holds its
    // own text.
    EXPECT_FALSE(QFileInfo(Name).isSymLink());
    EXPECT_TRUE(Playable(Name));
    ASSERT_TRUE(TargetFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(TargetFile.readAll(), "outside the output folder");
}

// Three processes are started at once with the same job and folder, so they race for one output
// name. Each must end up with its own name: the plain one, "-1" or "-2".
TEST_F(SplitToolTest, RunsSideBySideGetTheirOwnNames) {
    ASSERT_TRUE(FFLoader().Load(EngineLibraries));
    std::vector<std::unique_ptr<QProcess>> Processes;
    for (int I = 0; I < 3; ++I) {
        Processes.push_back(std::make_unique<QProcess>());
        Processes.back()->start(ToolPath(), Cut(TMediaFixtures::Avi(), "0", "2") << "--lossless");
    }
    QStringList Outputs;
    for (auto& Process : Processes) {
        // Each process gets up to 120 s to finish.
        ASSERT_TRUE(Process->waitForFinished(120000));
        EXPECT_EQ(Process->exitCode(), 0) << Process->readAllStandardError().toStdString();
        const QStringList Lines =
            QString::fromLocal8Bit(Process->readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        ASSERT_FALSE(Lines.isEmpty());
        Outputs << Lines.last();
    }
    // After sorting, "-1" and "-2" come before the plain name, because '-' sorts before '.'.
    Outputs.sort();
    EXPECT_EQ(Outputs, QStringList({QDir(Temp.path()).filePath("clip-mpeg4-mp2-1.avi"),
                                    QDir(Temp.path()).filePath("clip-mpeg4-mp2-2.avi"),
                                    QDir(Temp.path()).filePath("clip-mpeg4-mp2.avi")}));
    for (const QString& Output : Outputs)
        EXPECT_TRUE(Playable(Output)) << Output.toStdString();
    // Three files and nothing else, so no run left a hidden work file or claimed a fourth name.
    EXPECT_EQ(AllFilesInOutput().size(), 3);
}

// A minute-long clip, made once, that a re-encoding cannot finish before a signal arrives.
QString LongClip() {
    // Function-local statics make the clip once, at the first call, and share it among all the
    // signal tests. The folder goes when the program exits.
    static QTemporaryDir Folder;
    static const QString Path = MakeFixture(Folder.path(), LongClipSpec("long.avi", 60'000'000));
    return Path;
}

// Starts a re-encoding of the long clip, waits for its first progress line and sends it Signals.
TToolRun StopBySignals(const QStringList& Arguments, std::initializer_list<int> Signals) {
    // The process's stdout is read until a "progress" event appears; waitForReadyRead returning
    // false, on timeout or exit, also ends the wait. Then each signal is sent in order with no
    // pause between them.
    QProcess Process;
    Process.start(ToolPath(), Arguments);
    TToolRun Run;
    QByteArray Out;
    while (!Out.contains("\"progress\"") && Process.waitForReadyRead(120000))
        Out += Process.readAllStandardOutput();
    EXPECT_TRUE(Out.contains("\"progress\"")) << "no progress before the end";
    for (int Signal : Signals)
        ::kill(Process.processId(), Signal);
    // A tool still running after 120 s fails the test and is killed, and the returned Run keeps
    // its default fields.
    if (!Process.waitForFinished(120000)) {
        ADD_FAILURE() << "the split tool did not stop";
        Process.kill();
        Process.waitForFinished();
        return Run;
    }
    Out += Process.readAllStandardOutput();
    // A process ended by a signal it did not handle counts as -1, so a test expecting 130 fails
    // instead of reading a meaningless exit code.
    Run.ExitCode = Process.exitStatus() == QProcess::NormalExit ? Process.exitCode() : -1;
    Run.Out = QString::fromLocal8Bit(Out).split(u'\n', Qt::SkipEmptyParts);
    Run.Err = QString::fromLocal8Bit(Process.readAllStandardError());
    return Run;
}

TEST_F(SplitToolTest, ASignalStopsTheRunAndKeepsAPlayableFile) {
    ASSERT_TRUE(FFLoader().Load(EngineLibraries));
    const QString Input = LongClip();
    // Each expected exit code is 128 plus the signal's number, following the shell convention: 2
    // for SIGINT, 15 for SIGTERM, 1 for SIGHUP.
    const std::pair<int, int> Cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
    for (const auto& [Signal, ExitCode] : Cases) {
        SCOPED_TRACE(Signal);
        // Marks 0 to 0 ask for the whole minute, which cannot be re-encoded before the signal
        // arrives.
        const TToolRun Run = StopBySignals(Cut(Input, "0", "0") << "--format"
                                                                << "MP4 - MPEG4 Video (*.mp4)"
                                                                << "--json",
                                           {Signal});
        EXPECT_EQ(Run.ExitCode, ExitCode) << Run.Err.toStdString();
        const QJsonObject Last = TerminateLine(Run);
        // A stop is no error: the part written so far is the output.
        EXPECT_FALSE(Last.value("finished").toBool());
        EXPECT_FALSE(Last.value("error").toBool());
        const QString Output = Last.value("output").toString();
        ASSERT_FALSE(Output.isEmpty()) << Last.value("message").toString().toStdString();
        // Closed with its index: it opens, and holds less than the whole minute.
        double Seconds = 0;
        EXPECT_TRUE(Playable(Output, &Seconds));
        EXPECT_LT(Seconds, 59.0);
        // Only the stopped output stays in the folder; its work files are gone.
        EXPECT_EQ(AllFilesInOutput(), QStringList{QFileInfo(Output).fileName()});
        // It is removed so that the next case starts from an empty folder and can get the plain
        // name again.
        QFile::remove(Output);
    }
}

TEST_F(SplitToolTest, ASecondSignalEndsAtOnceAndLeavesNothing) {
    ASSERT_TRUE(FFLoader().Load(EngineLibraries));
    const TToolRun Run = StopBySignals(Cut(LongClip(), "0", "0") << "--format"
                                                                 << "MP4 - MPEG4 Video (*.mp4)"
                                                                 << "--json",
                                       {SIGINT, SIGTERM});
    // Either signal may be the one that ends the run, so both exit codes are accepted. Nothing at
    // all may stay behind.
    EXPECT_TRUE(Run.ExitCode == 130 || Run.ExitCode == 143) << Run.ExitCode;
    EXPECT_TRUE(AllFilesInOutput().isEmpty()) << AllFilesInOutput().join(' ').toStdString();
}

// Two segments, 0-40 and 40-59, are cut in one run. The "outputs" array holds one entry per
// segment, in order.
TEST_F(SplitToolTest, SignalsDuringSeveralSegments) {
    ASSERT_TRUE(FFLoader().Load(EngineLibraries));
    const QStringList Arguments{
        "--input", LongClip(),        "--segment", "0-40",     "--segment",
        "40-59",   "--output-folder", Temp.path(), "--format", "MP4 - MPEG4 Video (*.mp4)",
        "--json"};
    // One stop: the first segment's part is kept, the second is not begun and leaves nothing.
    const TToolRun Stopped = StopBySignals(Arguments, {SIGINT});
    EXPECT_EQ(Stopped.ExitCode, 130) << Stopped.Err.toStdString();
    const QJsonObject Last = TerminateLine(Stopped);
    EXPECT_FALSE(Last.value("error").toBool());
    const QJsonArray Outputs = Last.value("outputs").toArray();
    ASSERT_EQ(Outputs.size(), 2);
    EXPECT_TRUE(Playable(Outputs[0].toString())) << Outputs[0].toString().toStdString();
    // The second segment never began, so its entry is the empty string.
    EXPECT_EQ(Outputs[1].toString(), "");
    EXPECT_EQ(AllFilesInOutput(), QStringList{QFileInfo(Outputs[0].toString()).fileName()});
    // It is removed before the second run, which must start from an empty folder.
    QFile::remove(Outputs[0].toString());

    // Two: every segment's work file and claimed name go, the second's too though it never began.
    const TToolRun Ended = StopBySignals(Arguments, {SIGINT, SIGTERM});
    EXPECT_TRUE(Ended.ExitCode == 130 || Ended.ExitCode == 143) << Ended.ExitCode;
    EXPECT_TRUE(AllFilesInOutput().isEmpty()) << AllFilesInOutput().join(' ').toStdString();
}

} // namespace

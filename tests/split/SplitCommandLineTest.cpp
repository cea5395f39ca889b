// The split tool's command line: help, version, and wrong command lines in the parser's form.
#include "SplitToolRun.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// Both the long and short forms must print to standard output, write nothing to standard error,
// and exit with 0.
TEST(SplitCommandLineTest, HelpAndVersionPrintAndExitWith0) {
    for (const char* Option : {"--help", "-h"}) {
        SCOPED_TRACE(Option);
        const TToolRun Help = RunTool({Option});
        EXPECT_EQ(Help.ExitCode, 0);
        const QString Text = Help.Out.join('\n');
        EXPECT_TRUE(Text.startsWith("Usage: corvinta-split --input FILE")) << Text.toStdString();
        // Each fragment must appear somewhere in the help text, including the list of exit codes.
        for (const char* Listed : {"--segment <S-E>", "--segments-file <F>", "--lossless", "--exact",
                                   "--list-formats", "h:mm:ss.xx", "3 some segments were written"})
            EXPECT_TRUE(Text.contains(Listed)) << Listed;
        EXPECT_TRUE(Help.Err.isEmpty()) << Help.Err.toStdString();
    }
    for (const char* Option : {"--version", "-v"}) {
        SCOPED_TRACE(Option);
        const TToolRun Version = RunTool({Option});
        EXPECT_EQ(Version.ExitCode, 0);
        // Version output is exactly one line: the program name, then a major.minor number.
        ASSERT_EQ(Version.Out.size(), 1);
        EXPECT_TRUE(Version.Out[0].contains(QRegularExpression("^corvinta-split \\d+\\.\\d+")))
            << Version.Out[0].toStdString();
    }
}

TEST(SplitCommandLineTest, WrongCommandLinesExitWith2AndSayWhy) {
    // A valid lossless command line. Each case adds one wrong piece, so the reported error comes
    // from that piece alone.
    const QStringList Run{"--input", "clip.avi", "--output-folder", "out", "--lossless"};
    // Some reasons are only the start of the message, such as a missing file's path before the
    // system's text, or "Give the marks either".
    const struct {
        QStringList Arguments;
        const char* Reason; // the first line of standard error after "corvinta-split: "
    } Cases[] = {
        {{"--bogus"}, "Unknown option 'bogus'."},
        {QStringList(Run) << "--split-scenes"
                          << "--split-black",
         "Give one rule for automatic segments, not several."},
        {QStringList(Run) << "--split-chapters"
                          << "--segment"
                          << "1-2",
         "Give the segments either as marks or by a --split- rule, not both."},
        {QStringList(Run) << "--split-parts"
                          << "1",
         "--split-parts takes 2 to 100, not \"1\"."},
        {QStringList(Run) << "--split-every"
                          << "0.5",
         "--split-every takes a time of at least 1 s"},
        {QStringList(Run) << "--split-size"
                          << "1.5G",
         "--split-size takes a size of at least 64K"},
        {QStringList(Run) << "--split-scenes"
                          << "--scene-threshold"
                          << "0",
         "--scene-threshold takes a number from 0.1 to 100"},
        {QStringList(Run) << "--split-silence"
                          << "--silence-level"
                          << "3",
         "--silence-level takes a number from -100 to 0"},
        {QStringList(Run) << "--input"
                          << "b.avi"
                          << "--split-black"
                          << "--export-segments"
                          << "f.csv",
         "--export-segments writes the segments of one input."},
        {QStringList(Run) << "--input-list"
                          << "/no/such/list.txt"
                          << "--split-black",
         "/no/such/list.txt: "},
        {QStringList(Run) << "--start"
                          << "1"
                          << "--end"
                          << "2"
                          << "--audio-codec"
                          << "copy",
         "--lossless cuts without re-encoding: no --audio-codec."},
        {{"-x"}, "Unknown option 'x'."},
        {{"--input"}, "Missing value after '--input'."},
        {{"--json=yes"}, "Unexpected value after '--json'."},
        {QStringList(Run) << "extra", "Unexpected argument 'extra'."},
        {QStringList(Run) << "--start"
                          << "1"
                          << "--end"
                          << "2"
                          << "--segment"
                          << "3-4",
         "Give the marks either as --start and --end or as --segment and --segments-file, not both."},
        {QStringList(Run) << "--start"
                          << "1"
                          << "--segments-file"
                          << "f",
         "Give the marks either"},
        {QStringList(Run) << "--start"
                          << "1"
                          << "--end"
                          << "2"
                          << "--start"
                          << "3",
         "--start is given more than once."},
        {QStringList(Run) << "--segment"
                          << "1:5-2",
         "--segment takes two times S-E in seconds (12.35), m:ss.xx or h:mm:ss.xx, not \"1:5-2\"."},
        {QStringList(Run) << "--start"
                          << "1:00:60"
                          << "--end"
                          << "2",
         "--start takes a time in"},
        {QStringList(Run) << "--segments-file"
                          << "/no/such/segments.txt",
         "/no/such/segments.txt: "},
        {QStringList(Run) << "--start"
                          << "0"
                          << "--end"
                          << "1"
                          << "--volume"
                          << "120",
         "--lossless cuts without re-encoding: no --letterbox, quality steps or volume change."},
        {QStringList(Run) << "--start"
                          << "1",
         "--input, --output-folder and the marks (--start and --end, --segment or a --split- rule) are "
         "needed."},
        {QStringList(Run) << "--start"
                          << "0"
                          << "--end"
                          << "1"
                          << "--crf"
                          << "20",
         "--lossless cuts without re-encoding: no --crf or --preset."},
        {QStringList(Run) << "--start"
                          << "0"
                          << "--end"
                          << "1"
                          << "--preset"
                          << "fast",
         "--lossless cuts without re-encoding: no --crf or --preset."},
        {QStringList(Run) << "--crf"
                          << "64",
         "--crf takes a whole number from 0 to 63, not \"64\"."},
        {QStringList(Run) << "--crf"
                          << "high",
         "--crf takes a whole number from 0 to 63, not \"high\"."},
        {QStringList(Run) << "--preset"
                          << "",
         "--preset needs the name of a speed preset."},
        {QStringList(Run) << "--crf"
                          << "20"
                          << "--crf"
                          << "21",
         "--crf is given more than once."},
        {{"--input", "clip.avi", "--output-folder", "out", "--format", "mp4-h264", "--start", "0", "--end",
          "1", "--exact"},
         "--exact goes with --lossless."},
    };
    // Every case must exit with 2, write nothing to standard output, and put the reason on
    // standard error's first line, right after the program's prefix.
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Arguments.join(' ').toStdString());
        const TToolRun Result = RunTool(Case.Arguments);
        EXPECT_EQ(Result.ExitCode, 2);
        // split always returns at least one element, even for an empty string, so Lines[0] exists.
        const QStringList Lines = Result.Err.split('\n');
        EXPECT_TRUE(Lines[0].startsWith(QStringLiteral("corvinta-split: ") + Case.Reason))
            << Result.Err.toStdString();
        // The usage text must begin on a new line after the reason.
        EXPECT_TRUE(Result.Err.contains("\nUsage: corvinta-split")) << Result.Err.toStdString();
        EXPECT_TRUE(Result.Out.isEmpty());
    }
}

} // namespace

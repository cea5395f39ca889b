// The split tool's command line: its options on QCommandLineParser, read into the arguments of a run.
#include "app/split/SplitArguments.h"

#include "app/split/SegmentListFiles.h"
#include "app/split/SplitRules.h"
#include "app/split/SplitTimes.h"
#include "profiles/FFGoConvertPAS.h"

#include <QFile>

#include <QCoreApplication>
#include <optional>

namespace {

// This stands in for the parser's own first usage line in HelpText, and UsageText returns it on
// its own.
const char* const Usage =
    "Usage: corvinta-split --input FILE --start S --end E (--format FORMAT | --lossless [--exact])\n"
    "                      --output-folder DIR [--overwrite] [--video-quality N] [--audio-quality N]\n"
    "                      [--crf N] [--preset NAME] [--letterbox] [--volume STEP] [--json]\n"
    "       corvinta-split --input FILE (--segment S-E)... [--segments-file F] ... (as above)\n"
    "       corvinta-split --input FILE... (--split-parts N | --split-every T | --split-size SIZE |\n"
    "                      --split-chapters | --split-scenes | --split-silence | --split-black)\n"
    "                      [--join] [--export-segments F] ... (as above)\n"
    "       corvinta-split --list-formats | --help | --version\n";

// Given to the parser as its application description, so it appears in the help between the usage
// and the option list.
const char* const Description =
    "Splits a video from the command line through the window's job assembly and the engine.\n"
    "\n"
    "Times (S, E) are seconds (12, 12.35), m:ss.xx (1:05.50) or h:mm:ss.xx (1:02:05.25), rounded to\n"
    "hundredths. Both marks 0 convert the whole file. N is 0 (Highest) to 4 (Lowest); STEP is 0 to 200\n"
    "in steps of 20 (100 leaves the volume unchanged).\n"
    "\n"
    "Several segments: --segment S-E as often as needed and --segments-file F (one \"S E\" pair a line;\n"
    "blank lines and everything after a # are ignored), at most 100 in all, in the order given. They are\n"
    "cut one after the other into their own files, named as single outputs are: clip.mp4, clip-1.mp4,\n"
    "... (with --overwrite segment N takes clip-N.mp4 and replaces what is there). Not with --start/--end.\n"
    "\n"
    "Segments files: \"S E\" a line with an optional name in double quotes after the times\n"
    "(12 17.5 \"Intro\"), or a .csv file of start,end,name lines with times in seconds.\n"
    "\n"
    "Automatic segments, made for each input before anything is cut: --split-parts N equal parts,\n"
    "--split-every T parts of T each, --split-size SIZE parts of at most SIZE bytes (700M, 2G: binary\n"
    "multiples; with --lossless they end at the last key frame before the limit, measured from the\n"
    "packets, otherwise their length is set by the format's bitrate), --split-chapters at the chapters\n"
    "(named after them), --split-scenes at scene changes (--scene-threshold P, default 10), --split-silence\n"
    "the parts between silences (--silence-level DB, default -50; --silence-length S, default 1) and\n"
    "--split-black the parts between black stretches (--black-length S, default 0.5). With --lossless\n"
    "every cut point lies on a key frame. --export-segments F writes the segments to F (a .csv file or a\n"
    "segments file) instead of cutting them. --join writes the segments, in order, into one file.\n"
    "--input may be given several times, and --input-list F names a file of inputs, one a line; each\n"
    "input is split in turn with the same settings. A segment that starts at or after the end of its\n"
    "input is refused before anything runs.\n"
    "\n"
    "Exit codes: 0 every segment was written; 1 the job was refused, the engine reported an error or no\n"
    "output was written; 2 wrong usage; 3 some segments were written, others not; 128 + the signal's\n"
    "number when SIGINT, SIGTERM or SIGHUP stopped the run.";

// Options that take one value and are given once.
const char* const SingleValueOptions[] = {"start",         "end",
                                          "format",        "output-folder",
                                          "video-quality", "volume",
                                          "audio-quality", "segments-file",
                                          "crf",           "preset",
                                          "split-parts",   "split-every",
                                          "split-size",    "scene-threshold",
                                          "silence-level", "silence-length",
                                          "black-length",  "export-segments",
                                          "input-list"};

// The rules for automatic segments, by option.
const struct {
    // The option's name without its dashes, as the parser takes it.
    const char* Option;
    TAutoKind Kind;
} RuleOptions[] = {{"split-parts", akParts},       {"split-every", akEvery},   {"split-size", akSize},
                   {"split-chapters", akChapters}, {"split-scenes", akScenes}, {"split-silence", akSilence},
                   {"split-black", akBlack}};

// The range test is written as a negation because every comparison with NaN is false, so a NaN
// value fails it too. Both bounds are inclusive.
std::optional<double> DecimalIn(const QString& Value, double Min, double Max) {
    bool Ok = false;
    const double Number = Value.toDouble(&Ok);
    if (!Ok || !(Number >= Min && Number <= Max))
        return std::nullopt;
    return Number;
}

// toInt fails on fractions ("3.5"), on trailing text and on values beyond int, and each of these
// gives nothing. Both bounds are inclusive.
std::optional<int> NumberIn(const QString& Value, int Min, int Max) {
    bool Ok = false;
    const int Number = Value.toInt(&Ok);
    if (!Ok || Number < Min || Number > Max)
        return std::nullopt;
    return Number;
}

// A mark of --start or --end: empty stays empty, for the job's own check to refuse as the window does.
std::optional<QString> MarkOption(const QString& Value) {
    // An empty --start "" passes on as an empty mark rather than a usage error; any other text
    // must be a time that ToolTimeMark reads.
    return Value.isEmpty() ? std::optional<QString>(QString()) : ToolTimeMark(Value);
}

// The time forms named in every message about a time value.
QString TimeForms() {
    return QStringLiteral("seconds (12.35), m:ss.xx or h:mm:ss.xx");
}

} // namespace

// The help and version options are kept as members so Read can test them with isSet; every other
// option is looked up by its name.
TSplitCommandLine::TSplitCommandLine()
    : HelpOption(QStringList{"h", "help"}, QStringLiteral("Print this help and exit.")),
      VersionOption(QStringList{"v", "version"}, QStringLiteral("Print the version and exit.")) {
    Parser.setApplicationDescription(QString::fromLatin1(Description));
    Parser.addOptions({
        {"input", "The video to split; may be given more than once.", "FILE"},
        {"input-list", "Videos to split read from file F, one path a line.", "F"},
        {"start", "The start mark.", "S"},
        {"end", "The end mark.", "E"},
        {"segment", "One segment from S to E; may be given more than once.", "S-E"},
        {"segments-file", "Segments read from file F: \"S E\" pairs a line, or a .csv file.", "F"},
        {"split-parts", "Cut each input into N equal parts (2 to 100).", "N"},
        {"split-every", "Cut each input into parts of T each.", "T"},
        {"split-size", "Cut each input into parts of at most SIZE bytes (700M, 2G).", "SIZE"},
        {"split-chapters", "Cut each input at its chapters."},
        {"split-scenes", "Cut each input at its scene changes."},
        {"split-silence", "Cut each input into the parts between its silences."},
        {"split-black", "Cut each input into the parts between its black stretches."},
        {"scene-threshold", "Scene score in percent (0.1 to 100) that starts a new scene; 10 unless given.",
         "P"},
        {"silence-level", "Sound below DB decibels (-100 to 0) is silence; -50 unless given.", "DB"},
        {"silence-length", "Silences shorter than S seconds are not counted; 1 unless given.", "S"},
        {"black-length", "Black stretches shorter than S seconds are not counted; 0.5 unless given.", "S"},
        {"join", "Write the segments, in order, into one file instead of a file each."},
        {"export-segments", "Write the segments to F (a .csv file or a segments file) instead of cutting.",
         "F"},
        {"output-folder", "Folder of the new files.", "DIR"},
        {"format", "A format line of --list-formats exactly as printed, or the short name printed before it.",
         "FORMAT"},
        {"lossless", "Instead of --format: cut without re-encoding into the source's own container, "
                     "starting at the first key frame at or after the start mark."},
        {"exact",
         "With --lossless: start and end exactly at the marks, re-encoding only the pictures between "
         "each mark and its nearest key frame inside the segment."},
        {"overwrite", "Replace an existing output of the same name instead of adding -1, -2, ..."},
        {"video-quality", "The video quality step, 0 (Highest) to 4 (Lowest).", "N"},
        {"audio-quality", "The audio quality step, 0 (Highest) to 4 (Lowest).", "N"},
        {"crf",
         "The constant-quality value of an H.264, HEVC, AV1 or VP9 format, instead of its quality step.",
         "N"},
        {"preset", "The speed preset of an H.264, HEVC, AV1 or VP9 format's encoder.", "NAME"},
        {"letterbox", "Add letterbox bands."},
        {"volume", "The volume, 0 to 200 in steps of 20; 100 leaves it unchanged.", "STEP"},
        {"json", "Print one JSON object a line (progress, each segment's end, the result)."},
        {"list-formats", "Print the 45 formats, each as its short name and its line, and exit."},
    });
    // One option is added for each detailed list in OutputDetails, named after the table's Option
    // and described by its Help, each taking an ENTRY value.
    for (const TOutputDetail& Detail : OutputDetails)
        Parser.addOption(QCommandLineOption(QLatin1String(Detail.Option), QLatin1String(Detail.Help),
                                            QStringLiteral("ENTRY")));
    // Both options are added like any other, so -h and -v are reported by isSet rather than acted
    // on by the parser.
    Parser.addOption(HelpOption);
    Parser.addOption(VersionOption);
}

QString TSplitCommandLine::UsageText() {
    return QString::fromLatin1(Usage);
}

QString TSplitCommandLine::HelpText() const {
    // The parser's own help begins with a usage line of its own form: the tool's forms stand there.
    QString Text = Parser.helpText();
    // The parser's first line is dropped and the tool's usage put in its place. Without a newline,
    // indexOf gives -1 and mid(0) keeps the whole text.
    const int FirstLineEnd = Text.indexOf(u'\n');
    return UsageText() + QLatin1Char('\n') + Text.mid(FirstLineEnd + 1);
}

TSplitRequest TSplitCommandLine::Read(const QStringList& Arguments, TSplitArguments& Args, QString& Problem) {
    // parse() reports errors instead of exiting, so an unknown option or a missing value becomes
    // srUsageError with the parser's text.
    if (!Parser.parse(Arguments)) {
        Problem = Parser.errorText();
        return srUsageError;
    }
    // After a successful parse, help and version come before every check on the values, so --help
    // prints even beside a wrong --crf.
    if (Parser.isSet(HelpOption))
        return srHelp;
    if (Parser.isSet(VersionOption))
        return srVersion;
    if (!Parser.positionalArguments().isEmpty()) {
        Problem = QStringLiteral("Unexpected argument '%1'.").arg(Parser.positionalArguments().first());
        return srUsageError;
    }
    // The parser accepts an option given twice and value() then gives only the last one. Repeats
    // are therefore refused here rather than letting one value quietly win.
    for (const char* Name : SingleValueOptions) {
        if (Parser.values(QLatin1String(Name)).size() > 1) {
            Problem = QStringLiteral("--%1 is given more than once.").arg(QLatin1String(Name));
            return srUsageError;
        }
    }
    // The detail options are checked and collected before --list-formats returns, so a repeated
    // detail option is refused even there.
    for (const TOutputDetail& Detail : OutputDetails) {
        const QStringList Values = Parser.values(QLatin1String(Detail.Option));
        if (Values.size() > 1) {
            Problem = QStringLiteral("--%1 is given more than once.").arg(QLatin1String(Detail.Option));
            return srUsageError;
        }
        if (!Values.isEmpty())
            Args.Details.insert(QLatin1String(Detail.Option), Values.first());
    }
    // Listing the formats needs no input, output folder or marks, so it returns before those are
    // read.
    if (Parser.isSet(QStringLiteral("list-formats")))
        return srListFormats;

    Args.Inputs = Parser.values(QStringLiteral("input"));
    if (Parser.isSet(QStringLiteral("input-list"))) {
        const QString ListPath = Parser.value(QStringLiteral("input-list"));
        QFile List(ListPath);
        if (!List.open(QIODevice::ReadOnly)) {
            Problem = QStringLiteral("%1: %2").arg(ListPath, List.errorString());
            return srUsageError;
        }
        // At most 1 MiB (1 << 20 bytes) of the list is read. Each line is trimmed, which drops a
        // '\r'; empty lines and lines starting with # are skipped. The paths follow the --input
        // values in Inputs.
        for (const QByteArray& Line : List.read(1 << 20).split('\n'))
            if (const QString Path = QString::fromUtf8(Line).trimmed();
                !Path.isEmpty() && !Path.startsWith(u'#'))
                Args.Inputs << Path;
    }
    // Input is the first input, or empty when there is none, which the check for needed options
    // refuses.
    Args.Input = Args.Inputs.value(0);
    Args.Join = Parser.isSet(QStringLiteral("join"));
    Args.ExportSegments = Parser.value(QStringLiteral("export-segments"));
    Args.Format = Parser.value(QStringLiteral("format"));
    Args.OutputFolder = Parser.value(QStringLiteral("output-folder"));
    Args.Overwrite = Parser.isSet(QStringLiteral("overwrite"));
    Args.LetterBox = Parser.isSet(QStringLiteral("letterbox"));
    Args.Json = Parser.isSet(QStringLiteral("json"));
    Args.Lossless = Parser.isSet(QStringLiteral("lossless"));
    Args.Exact = Parser.isSet(QStringLiteral("exact"));
    // A step not given keeps its default; the lossless check later counts a step of 0 or more as
    // given.
    for (const char* Name : {"video-quality", "audio-quality"}) {
        const QString Option = QLatin1String(Name);
        if (!Parser.isSet(Option))
            continue;
        const std::optional<int> Step = NumberIn(Parser.value(Option), 0, 4);
        if (!Step) {
            Problem = QStringLiteral("--%1 takes 0 to 4, not \"%2\".").arg(Option, Parser.value(Option));
            return srUsageError;
        }
        (Option == QLatin1String("video-quality") ? Args.VideoQuality : Args.AudioQuality) = *Step;
    }
    if (Parser.isSet(QStringLiteral("crf"))) {
        const QString Text = Parser.value(QStringLiteral("crf"));
        // Any whole number from 0 to 63 passes here, with no check of the format it will be used
        // with.
        const std::optional<int> Value = NumberIn(Text, 0, 63);
        if (!Value) {
            Problem = QStringLiteral("--crf takes a whole number from 0 to 63, not \"%1\".").arg(Text);
            return srUsageError;
        }
        Args.Crf = *Value;
    }
    Args.Preset = Parser.value(QStringLiteral("preset"));
    // value() is also empty when --preset is not given, so isSet tells an unset option from
    // --preset "".
    if (Parser.isSet(QStringLiteral("preset")) && Args.Preset.isEmpty()) {
        Problem = QStringLiteral("--preset needs the name of a speed preset.");
        return srUsageError;
    }
    if (Parser.isSet(QStringLiteral("volume"))) {
        const QString Text = Parser.value(QStringLiteral("volume"));
        const std::optional<int> Step = NumberIn(Text, 0, 200);
        // The value must be a multiple of 20 as well: 90 leaves 10 and is refused, while 100 and
        // 120 pass.
        if (!Step || *Step % 20 != 0) {
            Problem = QStringLiteral("--volume takes 0 to 200 in steps of 20, not \"%1\".").arg(Text);
            return srUsageError;
        }
        Args.Volume = *Step;
    }

    // A rule for automatic segments, with its value and its detector's settings.
    for (const auto& Rule : RuleOptions) {
        if (!Parser.isSet(QLatin1String(Rule.Option)))
            continue;
        // The second rule option found is refused, whichever order they were given in.
        if (Args.Rule.Kind != akNone) {
            Problem = QStringLiteral("Give one rule for automatic segments, not several.");
            return srUsageError;
        }
        Args.Rule.Kind = Rule.Kind;
    }
    // Only parts, every and size read a value; the other kinds take none.
    const QString RuleValue = Args.Rule.Kind == akParts   ? Parser.value(QStringLiteral("split-parts"))
                              : Args.Rule.Kind == akEvery ? Parser.value(QStringLiteral("split-every"))
                                                          : Parser.value(QStringLiteral("split-size"));
    if (Args.Rule.Kind == akParts) {
        // The upper bound is the run's segment limit, so an equal-parts rule never exceeds it.
        const std::optional<int> Parts = NumberIn(RuleValue, 2, MaxToolSegments);
        if (!Parts) {
            Problem = QStringLiteral("--split-parts takes 2 to %1, not \"%2\".")
                          .arg(MaxToolSegments)
                          .arg(RuleValue);
            return srUsageError;
        }
        Args.Rule.Parts = *Parts;
    } else if (Args.Rule.Kind == akEvery) {
        // The time is first rounded to hundredths by ToolTimeMark, then turned into microseconds
        // by ReadMarkTime. For example, 15:00 becomes 900,000,000, and the 1 s minimum is
        // 1,000,000.
        const std::optional<QString> Mark = ToolTimeMark(RuleValue);
        int64_t Every = 0;
        if (!Mark || !ReadMarkTime(*Mark, Every) || Every < 1'000'000) {
            Problem = QStringLiteral("--split-every takes a time of at least 1 s in %1, not \"%2\".")
                          .arg(TimeForms(), RuleValue);
            return srUsageError;
        }
        Args.Rule.Every = Every;
    } else if (Args.Rule.Kind == akSize) {
        // The multiples are binary, so 700M is 700 × 1,048,576 = 734,003,200 bytes and the minimum
        // 64K is 65,536.
        const std::optional<int64_t> Size = ReadByteSize(RuleValue);
        if (!Size || *Size < 64 * 1024) {
            Problem =
                QStringLiteral("--split-size takes a size of at least 64K such as 700M or 2G, not \"%1\".")
                    .arg(RuleValue);
            return srUsageError;
        }
        Args.Rule.SizeLimit = *Size;
    }
    // Each entry writes straight into Args.Rule.Detect through its pointer. A detector option is
    // read whatever the rule is; one not given keeps the settings' default.
    const struct {
        const char* Option;
        double Min, Max;
        double* Value;
    } DetectOptions[] = {
        {"scene-threshold", 0.1, 100.0, &Args.Rule.Detect.SceneThreshold},
        {"silence-level", -100.0, 0.0, &Args.Rule.Detect.SilenceLevel},
        {"silence-length", 0.05, 3600.0, &Args.Rule.Detect.SilenceLength},
        {"black-length", 0.04, 3600.0, &Args.Rule.Detect.BlackLength},
    };
    for (const auto& Option : DetectOptions) {
        const QString Name = QLatin1String(Option.Option);
        if (!Parser.isSet(Name))
            continue;
        // The bounds are inclusive, and the message prints them as given: 0.1, -100, 0.05.
        const std::optional<double> Value = DecimalIn(Parser.value(Name), Option.Min, Option.Max);
        if (!Value) {
            Problem = QStringLiteral("--%1 takes a number from %2 to %3, not \"%4\".")
                          .arg(Name)
                          .arg(Option.Min)
                          .arg(Option.Max)
                          .arg(Parser.value(Name));
            return srUsageError;
        }
        *Option.Value = *Value;
    }

    // The marks: --start with --end for one segment, or segments given one by one and from a file.
    const bool HasStart = Parser.isSet(QStringLiteral("start"));
    const bool HasEnd = Parser.isSet(QStringLiteral("end"));
    const bool HasSegments =
        Parser.isSet(QStringLiteral("segment")) || Parser.isSet(QStringLiteral("segments-file"));
    // The two ways of giving marks exclude each other, even when only one of --start and --end is
    // given.
    if ((HasStart || HasEnd) && HasSegments) {
        Problem = QStringLiteral("Give the marks either as --start and --end or as --segment and "
                                 "--segments-file, not both.");
        return srUsageError;
    }
    // A segment is built only from both marks together. A lone --start or --end adds none, so the
    // run is later refused as missing its marks, or refused as mixed when a rule is also given.
    if (HasStart && HasEnd) {
        std::optional<QString> Marks[2];
        const char* const Names[2] = {"start", "end"};
        for (int I = 0; I < 2; ++I) {
            const QString Text = Parser.value(QLatin1String(Names[I]));
            Marks[I] = MarkOption(Text);
            if (!Marks[I]) {
                Problem = QStringLiteral("--%1 takes a time in %2, not \"%3\".")
                              .arg(QLatin1String(Names[I]), TimeForms(), Text);
                return srUsageError;
            }
        }
        Args.Segments.push_back({*Marks[0], *Marks[1]});
    }
    // --segment values and the file's segments in the order the options were given.
    int SegmentValue = 0;
    const QStringList SegmentTexts = Parser.values(QStringLiteral("segment"));
    // optionNames() lists each occurrence in command-line order, and the counter steps through the
    // --segment values in the same order. For example, --segment 0-5 --segments-file a.csv
    // --segment 9-12 gives 0-5, then the file's segments, then 9-12.
    for (const QString& Name : Parser.optionNames()) {
        if (Name == QLatin1String("segment")) {
            const QString Text = SegmentTexts.value(SegmentValue++);
            const std::optional<TSplitSegment> Segment = ToolSegment(Text);
            if (!Segment) {
                Problem =
                    QStringLiteral("--segment takes two times S-E in %1, not \"%2\".").arg(TimeForms(), Text);
                return srUsageError;
            }
            Args.Segments.push_back(*Segment);
        } else if (Name == QLatin1String("segments-file") &&
                   !ReadSegmentList(Parser.value(Name), Args.Segments, Problem)) {
            return srUsageError;
        }
        // The limit is checked after each option, and it counts a segment from --start and --end
        // as well.
        if (Args.Segments.size() > MaxToolSegments) {
            Problem = QStringLiteral("More than %1 segments in one run.").arg(MaxToolSegments);
            return srUsageError;
        }
    }
    // True for segments given one by one or made by a rule; false only for the single --start and
    // --end pair.
    Args.MarksBySegment = HasSegments || Args.Rule.Kind != akNone;
    if (Args.Rule.Kind != akNone && (HasStart || HasEnd || HasSegments)) {
        Problem = QStringLiteral("Give the segments either as marks or by a --split- rule, not both.");
        return srUsageError;
    }
    const bool Exporting = !Args.ExportSegments.isEmpty();
    // Exporting writes a segment list rather than cut files, so it needs no output folder.
    if (Args.Input.isEmpty() || (Args.OutputFolder.isEmpty() && !Exporting) ||
        (Args.Segments.isEmpty() && Args.Rule.Kind == akNone)) {
        Problem = QStringLiteral("--input, --output-folder and the marks (--start and --end, --segment or a "
                                 "--split- rule) are needed.");
        return srUsageError;
    }
    if (Exporting && Args.Inputs.size() > 1) {
        Problem = QStringLiteral("--export-segments writes the segments of one input.");
        return srUsageError;
    }
    // The two sides are equal when both options are given or when neither is, so exactly one of
    // --format and --lossless must be given.
    if (Args.Lossless == !Args.Format.isEmpty()) {
        Problem = QStringLiteral("Give either --format or --lossless.");
        return srUsageError;
    }
    if (Args.Exact && !Args.Lossless) {
        Problem = QStringLiteral("--exact goes with --lossless.");
        return srUsageError;
    }
    // A volume of 100 leaves the sound unchanged, so only another step counts as a change here.
    if (Args.Lossless &&
        (Args.LetterBox || Args.VideoQuality >= 0 || Args.AudioQuality >= 0 || Args.Volume != 100)) {
        Problem = QStringLiteral(
            "--lossless cuts without re-encoding: no --letterbox, quality steps or volume change.");
        return srUsageError;
    }
    if (Args.Lossless && (Args.Crf >= 0 || !Args.Preset.isEmpty())) {
        Problem = QStringLiteral("--lossless cuts without re-encoding: no --crf or --preset.");
        return srUsageError;
    }
    // QMap keeps its keys sorted, so the option named is the alphabetically first one given, such
    // as audio-codec.
    if (Args.Lossless && !Args.Details.isEmpty()) {
        Problem =
            QStringLiteral("--lossless cuts without re-encoding: no --%1.").arg(Args.Details.firstKey());
        return srUsageError;
    }
    // srRun comes only after every check has passed; an earlier return can leave Args partly
    // filled.
    return srRun;
}

// The batch queue's jobs: the split tool's command line for each and the queue's file.
#include "app/QueueJobs.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSettings>

namespace {

// Indexed by the rule kind; JobFrom matches names against the kinds from akParts to akBlack, so
// the order here has to follow the kinds' values.
const char* const RuleNames[] = {"", "parts", "every", "size", "chapters", "scenes", "silence", "black"};

// Each segment becomes a three-cell array of start text, end text and name. Every and SizeLimit
// are stored as JSON doubles, which hold integers exactly up to 2^53.
QJsonObject JobObject(const TQueueJob& Job) {
    QJsonArray Segments;
    for (const TSplitSegment& Segment : Job.Segments)
        Segments.append(QJsonArray{Segment.StartText, Segment.EndText, Segment.Name});
    QJsonObject Details;
    for (auto Detail = Job.Details.cbegin(); Detail != Job.Details.cend(); ++Detail)
        Details.insert(Detail.key(), Detail.value());
    return QJsonObject{{"input", Job.Input},
                       {"segments", Segments},
                       {"rule", QString::fromLatin1(RuleNames[Job.Rule.Kind])},
                       {"parts", Job.Rule.Parts},
                       {"every", double(Job.Rule.Every)},
                       {"size", double(Job.Rule.SizeLimit)},
                       {"scene_threshold", Job.Rule.Detect.SceneThreshold},
                       {"silence_level", Job.Rule.Detect.SilenceLevel},
                       {"silence_length", Job.Rule.Detect.SilenceLength},
                       {"black_length", Job.Rule.Detect.BlackLength},
                       {"format", Job.Format},
                       {"lossless", Job.Lossless},
                       {"exact", Job.Exact},
                       {"video_quality", Job.VideoQuality},
                       {"audio_quality", Job.AudioQuality},
                       {"letterbox", Job.LetterBox},
                       {"volume", Job.Volume},
                       {"preset", Job.Preset},
                       {"details", Details},
                       {"output_folder", Job.OutputFolder},
                       {"overwrite", Job.Overwrite},
                       {"join", Job.Join},
                       {"state", Job.State == qsDone     ? "done"
                                 : Job.State == qsFailed ? "failed"
                                                         : "waiting"},
                       {"message", Job.Message}};
}

// Missing keys take defaults: parts 2, both qualities -1, volume 100, and the detector settings
// and rule kind of a fresh TQueueJob. An unknown rule name also leaves the fresh kind.
TQueueJob JobFrom(const QJsonObject& Object) {
    TQueueJob Job;
    Job.Input = Object.value("input").toString();
    for (const QJsonValue Value : Object.value("segments").toArray()) {
        const QJsonArray Cells = Value.toArray();
        // QJsonArray::at past the end gives an undefined value whose string is empty, so a short
        // segment array loads with empty fields instead of failing.
        Job.Segments.push_back({Cells.at(0).toString(), Cells.at(1).toString(), Cells.at(2).toString()});
    }
    const QString Rule = Object.value("rule").toString();
    for (int Kind = akParts; Kind <= akBlack; ++Kind)
        if (Rule == QLatin1String(RuleNames[Kind]))
            Job.Rule.Kind = TAutoKind(Kind);
    Job.Rule.Parts = Object.value("parts").toInt(2);
    Job.Rule.Every = int64_t(Object.value("every").toDouble());
    Job.Rule.SizeLimit = int64_t(Object.value("size").toDouble());
    Job.Rule.Detect.SceneThreshold = Object.value("scene_threshold").toDouble(Job.Rule.Detect.SceneThreshold);
    Job.Rule.Detect.SilenceLevel = Object.value("silence_level").toDouble(Job.Rule.Detect.SilenceLevel);
    Job.Rule.Detect.SilenceLength = Object.value("silence_length").toDouble(Job.Rule.Detect.SilenceLength);
    Job.Rule.Detect.BlackLength = Object.value("black_length").toDouble(Job.Rule.Detect.BlackLength);
    Job.Format = Object.value("format").toString();
    Job.Lossless = Object.value("lossless").toBool();
    Job.VideoQuality = Object.value("video_quality").toInt(-1);
    Job.AudioQuality = Object.value("audio_quality").toInt(-1);
    Job.LetterBox = Object.value("letterbox").toBool();
    Job.Exact = Object.value("exact").toBool();
    Job.Volume = Object.value("volume").toInt(100);
    Job.Preset = Object.value("preset").toString();
    const QJsonObject Details = Object.value("details").toObject();
    for (auto Detail = Details.constBegin(); Detail != Details.constEnd(); ++Detail)
        if (Detail.value().isString())
            Job.Details.insert(Detail.key(), Detail.value().toString());
    Job.OutputFolder = Object.value("output_folder").toString();
    Job.Overwrite = Object.value("overwrite").toBool();
    Job.Join = Object.value("join").toBool();
    const QString State = Object.value("state").toString();
    // Any state other than "done" or "failed", including a missing one, loads as waiting, so such
    // a job runs again.
    Job.State = State == QLatin1String("done")     ? qsDone
                : State == QLatin1String("failed") ? qsFailed
                                                   : qsWaiting;
    Job.Message = Object.value("message").toString();
    return Job;
}

} // namespace

// Input, output folder and --json lead every command line; the remaining options follow the job's
// choices.
QStringList QueueJobArguments(const TQueueJob& Job, const QString& SegmentsFile) {
    QStringList Arguments{"--input", Job.Input, "--output-folder", Job.OutputFolder, "--json"};
    if (Job.Lossless)
        Arguments << "--lossless";
    // --exact is sent only together with --lossless. The format, qualities, letterbox, volume,
    // preset and details are sent only when the job re-encodes.
    if (Job.Lossless && Job.Exact)
        Arguments << "--exact";
    if (!Job.Lossless)
        Arguments << "--format" << Job.Format;
    if (!Job.Lossless) {
        // Qualities outside 0..4, such as the -1 a missing key loads as, are left out.
        if (Job.VideoQuality >= 0 && Job.VideoQuality <= 4)
            Arguments << "--video-quality" << QString::number(Job.VideoQuality);
        if (Job.AudioQuality >= 0 && Job.AudioQuality <= 4)
            Arguments << "--audio-quality" << QString::number(Job.AudioQuality);
        if (Job.LetterBox)
            Arguments << "--letterbox";
        // Volume 100 is left out, so only a changed volume reaches the tool.
        if (Job.Volume != 100)
            Arguments << "--volume" << QString::number(Job.Volume);
        if (!Job.Preset.isEmpty())
            Arguments << "--preset" << Job.Preset;
        // Each detail key becomes a long option of its own name, with its value as the next
        // argument: key "x" with value "y" gives "--x y".
        for (auto Detail = Job.Details.cbegin(); Detail != Job.Details.cend(); ++Detail)
            Arguments << QStringLiteral("--") + Detail.key() << Detail.value();
    }
    if (Job.Overwrite)
        Arguments << "--overwrite";
    if (Job.Join)
        Arguments << "--join";
    const TDetectSettings Defaults;
    switch (Job.Rule.Kind) {
    case akNone:
        // With no rule and no segments, the whole file is asked for as start 0 and end 0.
        // Otherwise the segments are passed by the caller's SegmentsFile path.
        if (Job.Segments.isEmpty())
            Arguments << "--start"
                      << "0"
                      << "--end"
                      << "0";
        else
            Arguments << "--segments-file" << SegmentsFile;
        break;
    case akParts:
        Arguments << "--split-parts" << QString::number(Job.Rule.Parts);
        break;
    case akEvery:
        // Every is divided by 1e6 and printed with two decimals: 90500000 becomes "90.50".
        Arguments << "--split-every" << QString::number(double(Job.Rule.Every) / 1e6, 'f', 2);
        break;
    case akSize:
        Arguments << "--split-size" << QString::number(Job.Rule.SizeLimit);
        break;
    case akChapters:
        Arguments << "--split-chapters";
        break;
    case akScenes:
        Arguments << "--split-scenes"
                  << "--scene-threshold" << QString::number(Job.Rule.Detect.SceneThreshold);
        break;
    case akSilence:
        Arguments << "--split-silence"
                  << "--silence-level" << QString::number(Job.Rule.Detect.SilenceLevel) << "--silence-length"
                  << QString::number(Job.Rule.Detect.SilenceLength);
        break;
    case akBlack:
        Arguments << "--split-black"
                  << "--black-length" << QString::number(Job.Rule.Detect.BlackLength);
        break;
    }
    return Arguments;
}

QString QueueJobWhat(const TQueueJob& Job) {
    // The rule's text when a rule is set. Otherwise the segment count: none reads "whole file",
    // one "1 segment", three "3 segments"; a join adds ", joined".
    QString What = Job.Rule.Kind != akNone    ? AutoRuleText(Job.Rule)
                   : Job.Segments.isEmpty()   ? QStringLiteral("whole file")
                   : Job.Segments.size() == 1 ? QStringLiteral("1 segment")
                                              : QStringLiteral("%1 segments").arg(Job.Segments.size());
    if (Job.Join)
        What += QStringLiteral(", joined");
    return What;
}

QString QueueFilePath() {
    // The queue file sits in the folder of the program's QSettings file, so it follows the
    // platform's settings location.
    const QSettings Settings(QStringLiteral("Corvinta"), QStringLiteral("Corvinta Video Splitter"));
    return QFileInfo(Settings.fileName()).absolutePath() + QStringLiteral("/queue.json");
}

// QSaveFile writes aside and replaces Path only on commit, so a failed save leaves the previous
// queue file in place. Problem is set only on failure.
bool SaveQueue(const QString& Path, const QVector<TQueueJob>& Jobs, QString& Problem) {
    QJsonArray Array;
    for (const TQueueJob& Job : Jobs)
        Array.append(JobObject(Job));
    QSaveFile File(Path);
    // The folder is created before opening, since the settings folder need not exist yet when the
    // queue is first saved.
    QFileInfo(Path).absoluteDir().mkpath(QStringLiteral("."));
    // Short-circuiting stops at the first failing step, and errorString then describes that step.
    if (!File.open(QIODevice::WriteOnly) || File.write(QJsonDocument(Array).toJson()) < 0 || !File.commit()) {
        Problem = QStringLiteral("%1: %2").arg(Path, File.errorString());
        return false;
    }
    return true;
}

// An absent or unreadable file gives an empty queue. At most 16 MiB is read, a document that is
// not an array yields no jobs, and jobs without an input are skipped.
QVector<TQueueJob> LoadQueue(const QString& Path) {
    QFile File(Path);
    QVector<TQueueJob> Jobs;
    if (!File.open(QIODevice::ReadOnly))
        return Jobs;
    for (const QJsonValue Value : QJsonDocument::fromJson(File.read(16 << 20)).array())
        if (const TQueueJob Job = JobFrom(Value.toObject()); !Job.Input.isEmpty())
            Jobs.push_back(Job);
    return Jobs;
}

// A rule for automatic segments applied to one file: the source read, the detector run, the cut points
// put on key frames for a lossless cut.
#include "app/split/AutoSegments.h"

#include "app/split/SplitTimes.h"
#include "profiles/GetNewAudioVideoCodecPAS.h"

#include <QRegularExpression>
#include <algorithm>

// Number takes the first space-separated word, and a non-positive value gives 0. Example: "2000
// kb/s" video and "128" audio give 2,128,000. For pcm_s16le, mid(5) is "16le", which gives 16, so
// 48000 stereo gives 48000*2*16 = 1,536,000. Missing digits count as 8. A zero video bitrate
// yields 0 whatever the audio.
int64_t OutputBitsPerSecond(const TSplitJob& Job) {
    const auto Number = [](const QString& Text) {
        bool Ok = false;
        const double Value = Text.trimmed().section(u' ', 0, 0).toDouble(&Ok);
        return Ok && Value > 0 ? Value : 0.0;
    };
    const int64_t Video = int64_t(Number(Job.VideoBitrateText) * 1000.0);
    int64_t Audio = int64_t(Number(Job.AudioBitrateText) * 1000.0);
    const QString AudioCodec = GetNewAudioCodec(Job.AudioCodecText);
    if (AudioCodec.startsWith(QLatin1String("pcm_"))) {
        const QString Digits = AudioCodec.mid(5).remove(QRegularExpression(QStringLiteral("[^0-9]")));
        const int Channels =
            Job.ChannelsText.trimmed().compare(QLatin1String("mono"), Qt::CaseInsensitive) == 0 ? 1 : 2;
        Audio = int64_t(Number(Job.SampleRateText)) * Channels * std::max(Digits.toInt(), 8);
    }
    return Video > 0 ? Video + Audio : 0;
}

QString AutoRuleText(const TAutoRule& Rule) {
    switch (Rule.Kind) {
    case akNone:
        break;
    case akParts:
        return QStringLiteral("%1 equal parts").arg(Rule.Parts);
    case akEvery:
        // Every is in microseconds. SizeLimit is in bytes, shown in MiB with one decimal:
        // 104857600 gives "100.0".
        return QStringLiteral("every %1 s").arg(double(Rule.Every) / 1e6);
    case akSize:
        return QStringLiteral("parts of at most %1 MiB")
            .arg(double(Rule.SizeLimit) / double(1 << 20), 0, 'f', 1);
    case akChapters:
        return QStringLiteral("at the chapters");
    case akScenes:
        return QStringLiteral("at scene changes");
    case akSilence:
        return QStringLiteral("between silences");
    case akBlack:
        return QStringLiteral("between black stretches");
    }
    return QString();
}

TDetectResult MakeAutoSegments(const QString& Path, const TAutoRule& Rule, const TAutoTarget& Target,
                               QVector<TSplitSegment>& Segments, QString& Problem,
                               const TDetectProgress& Progress, const std::atomic<bool>* Cancel) {
    // Cleared first, so every failure returns with no segments.
    Segments.clear();
    TSplitSource Source;
    if (!ReadSplitSource(Path, Source, Problem))
        return drFailed;
    const int64_t Duration = Source.Duration;

    // A detection decodes the file; the key frames of a lossless cut are read from its packets after that.
    const bool NeedKeys = Target.Lossless;
    const bool Detecting = Rule.Kind == akScenes || Rule.Kind == akSilence || Rule.Kind == akBlack;
    // Maps a stage's 0..1 progress onto From..To of the whole run. With both stages, detection
    // takes 0–0.9 and key reading 0.9–1. Example: detection at 0.5 reports 0.45.
    const auto Share = [&Progress](double From, double To) -> TDetectProgress {
        if (!Progress)
            return {};
        return [&Progress, From, To](double Fraction) { Progress(From + (To - From) * Fraction); };
    };
    const double DetectShare = NeedKeys ? 0.9 : 1.0;

    std::vector<TTimeSpan> Spans;
    switch (Rule.Kind) {
    case akNone:
        Problem = QStringLiteral("No rule for the segments");
        return drFailed;
    case akParts:
        Spans = EqualParts(Duration, Rule.Parts);
        break;
    case akEvery:
        Spans = EveryDuration(Duration, Rule.Every);
        break;
    case akChapters:
        Spans = Source.Chapters;
        if (Spans.empty()) {
            Problem = QStringLiteral("%1 has no chapters").arg(Path);
            return drFailed;
        }
        break;
    case akSize:
        // A lossless size split leaves Spans empty here; it is computed from the key frames below.
        if (!Target.Lossless) {
            Spans = BySizeAtBitrate(Duration, Target.BitsPerSecond, Rule.SizeLimit);
            if (Spans.empty()) {
                Problem = Target.BitsPerSecond <= 0
                              ? QStringLiteral("Splitting by size needs a format with a set bitrate")
                              : QStringLiteral("A part of that size holds less than a second at the format's "
                                               "bitrate");
                return drFailed;
            }
        }
        break;
    case akScenes:
    case akSilence:
    case akBlack: {
        TDetection Found;
        const TDetectKind Kind = Rule.Kind == akScenes    ? dkScenes
                                 : Rule.Kind == akSilence ? dkSilence
                                                          : dkBlack;
        const TDetectResult Result =
            Detect(Path, Kind, Rule.Detect, Found, Problem, Share(0.0, DetectShare), Cancel);
        // A non-found result, such as a cancel, is returned unchanged.
        if (Result != drFound)
            return Result;
        Spans = Kind == dkScenes ? BetweenCuts(Duration, Found.Cuts)
                                 : OutsideStretches(Duration, Found.Stretches);
        break;
    }
    }

    if (NeedKeys) {
        std::vector<TKeyPoint> Keys;
        int64_t TotalBytes = 0;
        double Overhead = 1.0;
        const TDetectResult Result = ReadKeyPoints(Path, Keys, TotalBytes, Overhead, Problem,
                                                   Share(Detecting ? DetectShare : 0.0, 1.0), Cancel);
        if (Result != drFound)
            return Result;
        // Size splitting uses packet bytes and overhead at key frames. The other rules have their
        // times moved onto key frames.
        if (Rule.Kind == akSize) {
            Spans = BySizeAtKeyFrames(Duration, Keys, TotalBytes, Overhead, Rule.SizeLimit);
        } else {
            std::vector<int64_t> Times;
            for (const TKeyPoint& Key : Keys)
                Times.push_back(Key.Time);
            Spans = OnKeyFrames(Spans, Times);
        }
    }
    Segments = SpansToSegments(Spans, Duration);
    if (Segments.isEmpty()) {
        Problem = QStringLiteral("The rule gives no segment for %1").arg(Path);
        return drFailed;
    }
    // More than MaxToolSegments fails, as does an empty result, with Problem set.
    if (Segments.size() > MaxToolSegments) {
        Problem = QStringLiteral("The rule gives %1 segments; at most %2 can be cut in one run")
                      .arg(Segments.size())
                      .arg(MaxToolSegments);
        return drFailed;
    }
    return drFound;
}

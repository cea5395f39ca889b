// Automatic segments: a file's length cut by a rule into segments with mark texts.
#include "app/split/SplitRules.h"

#include "profiles/FFGoConvertPAS.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int64_t Second = 1'000'000;

// Formats a count of hundredths as seconds with two decimals: 12345 gives "123.45" and 5 gives
// "0.05".
QString HundredthsText(int64_t Hundredths) {
    return QStringLiteral("%1.%2").arg(Hundredths / 100).arg(Hundredths % 100, 2, 10, QLatin1Char('0'));
}

// Container bytes beyond the packets' own that a re-encoded or copied part is allowed for: headers,
// indexes and interleaving.
constexpr double ContainerMargin = 0.97;

} // namespace

QVector<TSplitSegment> SpansToSegments(const std::vector<TTimeSpan>& Spans, int64_t Duration) {
    QVector<TSplitSegment> Segments;
    for (const TTimeSpan& Span : Spans) {
        // Spans under 50 ms are skipped before any rounding.
        if (Span.End - Span.Start < ShortestRuleSegment)
            continue;
        // A negative start is clamped to 0 before the division turns microseconds into hundredths,
        // rounding down.
        const int64_t Start = std::max<int64_t>(Span.Start, 0) / 10'000;
        // Example: an End of 12'345'678 µs gives 1234 ("12.34") for an inner span, but 1235
        // ("12.35") when it reaches Duration, so the last mark never falls short of the file's
        // end.
        const int64_t End = Span.End >= Duration ? (Span.End + 9'999) / 10'000 : Span.End / 10'000;
        Segments.push_back({HundredthsText(Start), HundredthsText(End), Span.Name});
    }
    return Segments;
}

// Each boundary comes from the full product Duration * Part / Parts, so rounding never adds up and
// the last end is exactly Duration: Duration 10 in 3 parts gives 0-3, 3-6, 6-10. Parts below 1 or
// a Duration of 0 give no spans.
std::vector<TTimeSpan> EqualParts(int64_t Duration, int Parts) {
    std::vector<TTimeSpan> Spans;
    for (int Part = 0; Part < Parts && Duration > 0; ++Part)
        Spans.push_back({Duration * Part / Parts, Duration * (Part + 1) / Parts, {}});
    return Spans;
}

std::vector<TTimeSpan> EveryDuration(int64_t Duration, int64_t Step) {
    std::vector<TTimeSpan> Spans;
    // A Step of 0 or less makes no spans.
    for (int64_t Start = 0; Step > 0 && Start < Duration; Start += Step)
        Spans.push_back({Start, std::min(Start + Step, Duration), {}});
    // A remainder too short to be a part of its own goes with the part before it.
    if (Spans.size() > 1 && Spans.back().End - Spans.back().Start < ShortestRuleSegment) {
        // Example: Duration 10'020'000 and Step 5'000'000 give 0-5 s, 5-10 s and 10-10.02 s; the
        // 20 ms remainder is popped and the second span is stretched to 10.02 s.
        Spans.pop_back();
        Spans.back().End = Duration;
    }
    return Spans;
}

std::vector<TTimeSpan> BetweenCuts(int64_t Duration, std::vector<int64_t> Cuts) {
    // Cuts is a copy, so sorting leaves the caller's list as it was.
    std::sort(Cuts.begin(), Cuts.end());
    std::vector<TTimeSpan> Spans;
    int64_t Start = 0;
    for (const int64_t Cut : Cuts) {
        // A cut is skipped when it is too close to the last kept cut or to the end. This also
        // drops duplicates, cuts at or before 0 and cuts past Duration, since their differences
        // are zero or negative. Example: Duration 60 s and cuts {30, 10, 59.98} s give 0-10, 10-30
        // and 30-60.
        if (Cut - Start < ShortestRuleSegment || Duration - Cut < ShortestRuleSegment)
            continue;
        Spans.push_back({Start, Cut, {}});
        Start = Cut;
    }
    if (Duration > Start)
        Spans.push_back({Start, Duration, {}});
    return Spans;
}

std::vector<TTimeSpan> OutsideStretches(int64_t Duration, std::vector<TTimeSpan> Stretches) {
    std::sort(Stretches.begin(), Stretches.end(),
              [](const TTimeSpan& A, const TTimeSpan& B) { return A.Start < B.Start; });
    std::vector<TTimeSpan> Spans;
    int64_t Start = 0;
    for (const TTimeSpan& Stretch : Stretches) {
        if (Stretch.Start > Start)
            Spans.push_back({Start, std::min(Stretch.Start, Duration), {}});
        // Start keeps the furthest end seen so far, so overlapping or nested stretches act as one:
        // 5-8 s and then 6-7 s leave Start at 8 s.
        Start = std::max(Start, Stretch.End);
    }
    if (Duration > Start)
        Spans.push_back({Start, Duration, {}});
    // Also removes pieces whose start lies past Duration, because clamping their end to Duration
    // makes their length negative.
    std::erase_if(Spans, [](const TTimeSpan& Span) { return Span.End - Span.Start < ShortestRuleSegment; });
    return Spans;
}

std::vector<TTimeSpan> BySizeAtBitrate(int64_t Duration, int64_t BitsPerSecond, int64_t LimitBytes) {
    if (BitsPerSecond <= 0 || LimitBytes <= 0)
        return {};
    // Example: 104'857'600 bytes at 8'000'000 bit/s give 104'857'600 × 8 × 0.97 / 8e6 = 101.711872
    // s. Flooring to hundredths gives 10171, so the step is 101'710'000 µs, which lands on whole
    // marks.
    const double Seconds = double(LimitBytes) * 8.0 * ContainerMargin / double(BitsPerSecond);
    if (Seconds < 1.0)
        return {};
    return EveryDuration(Duration, int64_t(std::floor(Seconds * 100.0)) * 10'000);
}

std::vector<TTimeSpan> BySizeAtKeyFrames(int64_t Duration, const std::vector<TKeyPoint>& Keys,
                                         int64_t TotalBytes, double Overhead, int64_t LimitBytes) {
    std::vector<TTimeSpan> Spans;
    if (Keys.empty() || LimitBytes <= 0)
        return Spans;
    // An Overhead below 1 is taken as 1.
    const double Room = double(LimitBytes) * ContainerMargin / std::max(Overhead, 1.0);
    size_t First = 0;
    while (First < Keys.size()) {
        // The last key frame at which the part's packets still fit; at least the next one.
        size_t Last = First + 1;
        // Last may reach Keys.size(), which stands for the file's end, measured against
        // TotalBytes. Example: BytesBefore 0, 40, 90, 130, TotalBytes 170 and Room 100 give the
        // parts key 0 to key 2, then key 2 to the end.
        while (Last <= Keys.size()) {
            const int64_t Bytes =
                (Last < Keys.size() ? Keys[Last].BytesBefore : TotalBytes) - Keys[First].BytesBefore;
            if (double(Bytes) > Room)
                break;
            ++Last;
        }
        if (Last > First + 1)
            --Last;
        // The first part starts at 0, not at the first key frame's time.
        const int64_t Start = First == 0 ? 0 : Keys[First].Time;
        const int64_t End = Last < Keys.size() ? Keys[Last].Time : Duration;
        Spans.push_back({Start, End, {}});
        First = Last;
    }
    return Spans;
}

std::vector<TTimeSpan> OnKeyFrames(std::vector<TTimeSpan> Spans, const std::vector<int64_t>& KeyTimes) {
    const auto AtOrBefore = [&KeyTimes](int64_t Time) {
        // KeyTimes must be sorted ascending for upper_bound. The lambda gives the largest key time
        // at or before Time, or 0 before every key: with keys {0, 4 s, 8 s}, 6 s gives 4 s and 8 s
        // gives 8 s.
        auto After = std::upper_bound(KeyTimes.begin(), KeyTimes.end(), Time);
        return After == KeyTimes.begin() ? int64_t(0) : *(After - 1);
    };
    if (KeyTimes.empty())
        return Spans;
    for (size_t Index = 0; Index < Spans.size(); ++Index) {
        TTimeSpan& Span = Spans[Index];
        // An end where the next part begins moves with that beginning; any other end stays.
        if (Index + 1 < Spans.size() && Span.End == Spans[Index + 1].Start)
            Span.End = AtOrBefore(Span.End);
        // This runs after the end check, so the next span's Start is still unmoved when it is
        // compared, and both then move to the same key.
        Span.Start = Span.Start == 0 ? 0 : AtOrBefore(Span.Start);
    }
    // Example: keys {0, 10 s} and spans 0-3 s and 3-12 s. The first span becomes 0-0 and is
    // dropped, and the second becomes 0-12 s.
    std::erase_if(Spans, [](const TTimeSpan& Span) { return Span.End <= Span.Start; });
    return Spans;
}

std::optional<int64_t> ReadByteSize(const QString& Text) {
    QString Number = Text.trimmed().toUpper();
    int Shift = 0;
    // A "B" is dropped only after a letter, so "700B" keeps its B and is refused by the digit
    // check below.
    if (Number.endsWith(u'B') && Number.size() > 1 && !Number[Number.size() - 2].isDigit())
        Number.chop(1); // "700MB" is read as "700M"
    if (!Number.isEmpty()) {
        static const QString Multiples = QStringLiteral("KMGT");
        // The multiple is read after toUpper, so "700m" works too. K, M, G and T give shifts of
        // 10, 20, 30 and 40.
        if (const int Found = Multiples.indexOf(Number.back()); Found >= 0) {
            Shift = 10 * (Found + 1);
            Number.chop(1);
        }
    }
    if (Number.isEmpty() || Number.size() > 12)
        return std::nullopt;
    for (const QChar C : Number)
        if (C < u'0' || C > u'9')
            return std::nullopt;
    const int64_t Value = Number.toLongLong();
    // The value before shifting is capped at 2^(50-Shift), so no size passes 2^50 bytes: "1024T"
    // is accepted and "1025T" is not. "700M" gives 734'003'200.
    if (Value <= 0 || Value > (int64_t(1) << (50 - Shift)))
        return std::nullopt;
    return Value << Shift;
}

std::optional<int64_t> MarkMicroseconds(const QString& Text) {
    int64_t Microseconds = 0;
    if (!ReadMarkTime(Text, Microseconds))
        return std::nullopt;
    return Microseconds;
}

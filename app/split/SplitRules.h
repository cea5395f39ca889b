// Automatic segments: a file's length cut by a rule (equal parts, every duration, by size, at chapters,
// between detected stretches) into segments with mark texts.
#pragma once

#include "profiles/SplitSegmentsPAS.h"

#include <QString>
#include <QVector>
#include <cstdint>
#include <optional>
#include <vector>

// A stretch of the file in microseconds from its start, with an optional name.
struct TTimeSpan {
    int64_t Start = 0;
    int64_t End = 0;
    QString Name;
};

// A video key frame found by reading the file's packets: its time (microseconds from the file's start) and
// the bytes of every video and audio packet read before it.
struct TKeyPoint {
    int64_t Time = 0;
    int64_t BytesBefore = 0;
};

// Segments shorter than this are left out of every rule's result (they would round to nothing).
inline constexpr int64_t ShortestRuleSegment = 50'000;

// Spans as segments: the start rounded down to hundredths, the end rounded down too except for the last
// span ending at or after Duration, whose end is rounded up so that the file's last picture is kept.
// Spans shorter than ShortestRuleSegment are dropped.
QVector<TSplitSegment> SpansToSegments(const std::vector<TTimeSpan>& Spans, int64_t Duration);

// Parts equal in length covering Duration; Parts from 1.
std::vector<TTimeSpan> EqualParts(int64_t Duration, int Parts);

// Consecutive parts of Step each (the last one shorter) covering Duration.
std::vector<TTimeSpan> EveryDuration(int64_t Duration, int64_t Step);

// The parts between the cut points Cuts (in any order; those outside the file are ignored).
std::vector<TTimeSpan> BetweenCuts(int64_t Duration, std::vector<int64_t> Cuts);

// The parts outside the stretches Stretches (black pictures, silences): each part ends where a stretch
// begins and the next begins where it ends, so that the stretches themselves are left out.
std::vector<TTimeSpan> OutsideStretches(int64_t Duration, std::vector<TTimeSpan> Stretches);

// Parts of a re-encoded output of BitsPerSecond (picture and sound together) that each fit in LimitBytes,
// with a margin for the container. Empty when the limit holds less than a second at that rate.
std::vector<TTimeSpan> BySizeAtBitrate(int64_t Duration, int64_t BitsPerSecond, int64_t LimitBytes);

// Parts of a lossless cut that fit in LimitBytes, measured from the packets' real sizes: each part runs
// from one key frame to the last key frame at which its packets (times Overhead, the source container's
// bytes per packet byte) still fit. A part whose first key frame interval alone is over the limit ends at
// the next key frame. TotalBytes are the packet bytes of the whole file.
std::vector<TTimeSpan> BySizeAtKeyFrames(int64_t Duration, const std::vector<TKeyPoint>& Keys,
                                         int64_t TotalBytes, double Overhead, int64_t LimitBytes);

// Moves each part's start, and its end where the next part starts, to the key frame at or before it, so
// that a lossless cut of consecutive parts leaves nothing out and repeats nothing. Parts that become
// empty are dropped.
std::vector<TTimeSpan> OnKeyFrames(std::vector<TTimeSpan> Spans, const std::vector<int64_t>& KeyTimes);

// A size as the tool reads it: a whole number of bytes with an optional binary multiple K, M, G or T
// ("700M" is 700 x 1024 x 1024 bytes); nothing for any other text or a size of 0.
std::optional<int64_t> ReadByteSize(const QString& Text);

// A mark text ("12.35") as microseconds; nothing when it is not one.
std::optional<int64_t> MarkMicroseconds(const QString& Text);

// The time line of a media file as the program shows it: where its 0 lies and how long it runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

struct AVFormatContext;

// Streams starting further than this (and further than the claimed duration) from the container's start
// time have their own time origin, microseconds.
inline constexpr int64_t FarStartTime = 10'000'000;

// Sound starting less than this before the first picture does not move the file's origin, microseconds.
inline constexpr int64_t SoundLead = 1'000'000;

// The indexes of the streams a time line is taken from; empty: every video and audio stream of the file.
using TTimeLineStreams = std::vector<int>;

// The origin of the file's time line in microseconds on the container's clock (the time shown as 0): the
// container's start time, unless the streams start far from it (then theirs); the first picture's time when
// only sound starting less than SoundLead before it lies between. Marks are counted from here.
int64_t FileTimeOrigin(const AVFormatContext* Context, const TTimeLineStreams& Streams = {});

// The file's duration on that time line in microseconds (-1 when unknown). A claimed duration that runs
// from the clock's 0 to streams starting more than a minute later is checked by reading the streams'
// packets at its end (the file is then moved back to its origin) and cut to the streams' own length. The
// reading ends early when Abort is set.
int64_t FileTimeLength(AVFormatContext* Context, const TTimeLineStreams& Streams = {},
                       const std::atomic<bool>* Abort = nullptr);

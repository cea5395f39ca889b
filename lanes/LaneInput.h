// Opening a file for reading one of its lanes, and the helpers the lane readers share.
#pragma once

#include "media/FFmpegOwners.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>

// Progress of a lane: the fraction read so far (0..1); returns nothing.
using TLaneProgress = std::function<void(double Fraction)>;

// An input opened for a lane reader: the context, its time origin (microseconds on the container's clock,
// as the player counts from) and the abort flag its blocking reads watch.
struct TLaneInput {
    TFormatInputPtr Context;
    int64_t Origin = 0;
    int64_t Length = -1; // the file's length in microseconds, -1 when unknown
    int64_t Bytes = 0;   // the file's size
};

// Opens File and reads its stream facts; false when it cannot be opened. Abort (may be null) ends blocking
// reads early.
bool OpenLaneInput(const QString& File, const std::atomic<bool>* Abort, TLaneInput& Input);

// The time of Timestamp (in TimeBase) on the file's time line, microseconds.
int64_t LaneTime(const TLaneInput& Input, int64_t Timestamp, AVRational TimeBase);

// Moves Input back to the first packet of the file: by byte position where the container allows it (a
// seek to the start time may land after the first key frame of a stream that starts before the others).
void RewindLaneInput(TLaneInput& Input);

// Fraction of the file read, by the byte position of its I/O.
double ReadFraction(const TLaneInput& Input);

// The key frames of a file's video: from the container's index where it has one, else from its packets.
#pragma once

#include "lanes/LaneInput.h"

#include <vector>

// The key frames' times (microseconds on the file's time line, in order) of the first video stream of
// Input. FromIndex tells whether they came from the container's index (MP4 sync samples, Matroska cues, an
// AVI index) or from reading the packets without decoding them. False when the file has no video or the
// read was aborted.
bool ReadKeyFrames(TLaneInput& Input, const std::atomic<bool>& Abort, const TLaneProgress& Progress,
                   std::vector<int64_t>& KeyFrames, bool& FromIndex);

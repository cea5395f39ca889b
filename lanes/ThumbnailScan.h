// Thumbnails of a file's key frames, decoded at a reduced size.
#pragma once

#include "lanes/LaneData.h"
#include "lanes/LaneInput.h"

#include <vector>

// The key frames to take thumbnails of: at most Count of KeyFrames, spread evenly, in an order that
// covers the file evenly at any moment (the middle, then the quarters, the eighths, ...).
std::vector<int64_t> ThumbnailTimes(const std::vector<int64_t>& KeyFrames, int Count);

// Decodes the key frame at each of Times (in the given order) from the first video stream of Input, scaled
// to Height pixels high in the picture's proportions, and hands each to Found as it comes. False when the
// file has no video that can be decoded, or the read was aborted.
bool ReadThumbnails(TLaneInput& Input, const std::vector<int64_t>& Times, int Height,
                    const std::atomic<bool>& Abort, const std::function<void(TThumbnail&&)>& Found);

inline constexpr int ThumbnailHeight = 72;
inline constexpr int MaxThumbnails = 256;

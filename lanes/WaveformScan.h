// The sound's waveform: the first audio stream decoded and reduced to peaks per bucket of time.
#pragma once

#include "lanes/LaneData.h"
#include "lanes/LaneInput.h"

// Decodes the best audio stream of Input and fills Waveform with its peaks (channels one by one, at most
// MaxChannels of them, and their mix). Partial reports Waveform as far as it is read, now and then. False
// when the file has no sound that can be decoded, or the read was aborted.
bool ReadWaveform(TLaneInput& Input, const std::atomic<bool>& Abort, const TLaneProgress& Progress,
                  TWaveform& Waveform, const std::function<void(const TWaveform&)>& Partial = {});

inline constexpr int MaxWaveformChannels = 8;

// The parameter sets of H.264 and HEVC pictures in Annex B form (units behind start codes): finding them in
// a packet and the place where they go in front of a picture.
#pragma once

#include "media/FFmpegLoader.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// True for the codecs whose pictures decode only after parameter sets a stream may send just once.
bool UsesParameterSets(AVCodecID Codec);

// True when Data begins with an Annex B start code (0 0 1 or 0 0 0 1).
bool IsAnnexB(const uint8_t* Data, size_t Size);

// The parameter-set units (HEVC: VPS, SPS, PPS; H.264: SPS, PPS) of the Annex B data, each with a four-byte
// start code, in their order; empty when it holds none or no sequence parameter set.
std::vector<uint8_t> ParameterSetsOf(AVCodecID Codec, const uint8_t* Data, size_t Size);

// True when the Annex B data holds a sequence parameter set.
bool HasSequenceParameterSet(AVCodecID Codec, const uint8_t* Data, size_t Size);

// The byte offset in an Annex B picture where parameter sets go: behind its access unit delimiter, which
// must stay the first unit, else its start.
size_t ParameterSetPlace(AVCodecID Codec, const uint8_t* Data, size_t Size);

// The joint of re-encoded H.264 pictures and copied ones: parameter-set ids, the sample description that
// lists both sets, and the packet form each container wants.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

// The ids the parameter sets of a stream use (H.264: sequence and picture parameter sets).
struct TParameterSetIds {
    std::set<int> Sequence;
    std::set<int> Picture;
};

// Adds the ids of the H.264 parameter sets found in Data: an avcC sample description (first byte 1) or
// Annex B units. False when an avcC cannot be read.
bool CollectH264Ids(const uint8_t* Data, size_t Size, TParameterSetIds& Ids);

// The smallest id (0..31) that neither a sequence nor a picture parameter set of Ids uses; -1 when none is
// free.
int FreeH264Id(const TParameterSetIds& Ids);

// The NAL units (headers and payloads without start codes) of Annex B data.
std::vector<std::vector<uint8_t>> AnnexBUnits(const uint8_t* Data, size_t Size);

// The sequence and picture parameter-set units listed by an avcC; false when it cannot be read. End is
// where the lists end (the high profiles' extension follows).
bool AvcCLists(const uint8_t* Data, size_t Size, std::vector<std::vector<uint8_t>>& Sequence,
               std::vector<std::vector<uint8_t>>& Picture, size_t& End);

// An avcC sample description: Source's sets with the sets of Extra (Annex B) added to its lists; empty when
// Source is no avcC or a list would overflow.
std::vector<uint8_t> MergeAvcC(const uint8_t* Source, size_t SourceSize, const uint8_t* Extra,
                               size_t ExtraSize);

// The unit length size (1, 2 or 4 bytes) an avcC description gives its packets; 0 when it is none.
int AvcCLengthSize(const uint8_t* Data, size_t Size);

// Annex B data rewritten with each unit behind its length in LengthSize bytes, big-endian.
std::vector<uint8_t> AnnexBToLengthPrefixed(const uint8_t* Data, size_t Size, int LengthSize);

// True when an H.264 picture (units behind LengthSize-byte lengths, or Annex B when LengthSize is 0) is an
// instantaneous decoding refresh.
bool IsH264Idr(const uint8_t* Data, size_t Size, int LengthSize);

// The NAL unit types of the slices of a picture (units behind LengthSize-byte lengths, or Annex B when
// LengthSize is 0), HEVC when Hevc is set, else H.264.
std::vector<int> UnitTypes(const uint8_t* Data, size_t Size, int LengthSize, bool Hevc);

// True when an HEVC picture is an intra random access point (IDR, CRA or BLA).
bool IsHevcIrap(const uint8_t* Data, size_t Size, int LengthSize);

// Turns the clean random access slices of an HEVC picture into broken-link slices without leading pictures
// (the same slice syntax): a decoder starts afresh there, as after an IDR, keeping the picture order count.
void CraToBrokenLink(uint8_t* Data, size_t Size, int LengthSize);

// The parameter sets (VPS, SPS, PPS) an hvcC description lists, as Annex B units; LengthSize receives its
// unit length size. Empty when Data is no hvcC.
std::vector<uint8_t> HvcCParameterSets(const uint8_t* Data, size_t Size, int& LengthSize);

// Annex B parameter sets of H.264 and HEVC: the units are found by their start codes and typed by their
// headers.
#include "engine/FFmpegParameterSets.h"

namespace {

// One unit of Annex B data: where its start code begins, where its header begins, where it ends.
struct TUnit {
    size_t Prefix = 0;
    size_t Begin = 0;
    size_t End = 0;
};

// The units of Annex B data in order.
std::vector<TUnit> Units(const uint8_t* Data, size_t Size) {
    std::vector<TUnit> Found;
    for (size_t I = 0; I + 3 <= Size; ++I) {
        if (Data[I] != 0 || Data[I + 1] != 0 || Data[I + 2] != 1)
            continue;
        const size_t Prefix = I > 0 && Data[I - 1] == 0 ? I - 1 : I;
        if (!Found.empty())
            Found.back().End = Prefix;
        Found.push_back({Prefix, I + 3, Size});
        I += 2;
    }
    // Trailing zero bytes belong to no unit.
    for (TUnit& Unit : Found)
        while (Unit.End > Unit.Begin && Data[Unit.End - 1] == 0)
            --Unit.End;
    return Found;
}

// The unit type of the header at Data.
int UnitType(AVCodecID Codec, uint8_t Header) {
    return Codec == AV_CODEC_ID_HEVC ? (Header >> 1) & 0x3f : Header & 0x1f;
}

bool IsParameterSet(AVCodecID Codec, int Type) {
    return Codec == AV_CODEC_ID_HEVC ? Type >= 32 && Type <= 34 : Type == 7 || Type == 8;
}

bool IsSequenceParameterSet(AVCodecID Codec, int Type) {
    return Codec == AV_CODEC_ID_HEVC ? Type == 33 : Type == 7;
}

bool IsDelimiter(AVCodecID Codec, int Type) {
    return Codec == AV_CODEC_ID_HEVC ? Type == 35 : Type == 9;
}

} // namespace

bool UsesParameterSets(AVCodecID Codec) {
    return Codec == AV_CODEC_ID_H264 || Codec == AV_CODEC_ID_HEVC;
}

bool IsAnnexB(const uint8_t* Data, size_t Size) {
    return Data && Size >= 4 && Data[0] == 0 && Data[1] == 0 &&
           (Data[2] == 1 || (Data[2] == 0 && Data[3] == 1));
}

std::vector<uint8_t> ParameterSetsOf(AVCodecID Codec, const uint8_t* Data, size_t Size) {
    std::vector<uint8_t> Sets;
    if (!IsAnnexB(Data, Size))
        return Sets;
    bool Sequence = false;
    for (const TUnit& Unit : Units(Data, Size)) {
        if (Unit.End <= Unit.Begin)
            continue;
        const int Type = UnitType(Codec, Data[Unit.Begin]);
        if (!IsParameterSet(Codec, Type))
            continue;
        Sequence = Sequence || IsSequenceParameterSet(Codec, Type);
        Sets.insert(Sets.end(), {0, 0, 0, 1});
        Sets.insert(Sets.end(), Data + Unit.Begin, Data + Unit.End);
    }
    if (!Sequence)
        Sets.clear();
    return Sets;
}

bool HasSequenceParameterSet(AVCodecID Codec, const uint8_t* Data, size_t Size) {
    if (!IsAnnexB(Data, Size))
        return false;
    for (const TUnit& Unit : Units(Data, Size))
        if (Unit.End > Unit.Begin && IsSequenceParameterSet(Codec, UnitType(Codec, Data[Unit.Begin])))
            return true;
    return false;
}

size_t ParameterSetPlace(AVCodecID Codec, const uint8_t* Data, size_t Size) {
    const std::vector<TUnit> Found = Units(Data, Size);
    if (Found.empty() || Found[0].End <= Found[0].Begin ||
        !IsDelimiter(Codec, UnitType(Codec, Data[Found[0].Begin])))
        return 0;
    return Found.size() > 1 ? Found[1].Prefix : Size;
}

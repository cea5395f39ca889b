// H.264 parameter-set ids, avcC lists and unit framing for the joint of an exact cut.
#include "engine/FFmpegExactJoin.h"

#include "engine/RbspBits.h"

namespace {

// Adds the id of one H.264 parameter-set unit (header byte first).
void CollectUnit(const uint8_t* Unit, size_t Size, TParameterSetIds& Ids) {
    // A unit needs its header byte and at least one byte of payload.
    if (Size < 2)
        return;
    // The low five bits of the header are the unit type: 7 is a sequence set and 8 a picture set.
    const int Type = Unit[0] & 0x1f;
    if (Type == 7 && Size >= 5) {
        // seq_parameter_set_id is a ue(v) after the header, profile_idc, constraint flags and
        // level_idc. Emulation-prevention bytes are removed before reading.
        const std::vector<uint8_t> Payload = UnescapeRbsp(Unit + 4, Size - 4); // after profile and level
        TRbspReader Reader(Payload);
        const uint32_t Id = Reader.Ue();
        if (!Reader.Failed)
            Ids.Sequence.insert(int(Id));
    } else if (Type == 8) {
        // In a picture set the id is the first field after the header byte.
        const std::vector<uint8_t> Payload = UnescapeRbsp(Unit + 1, Size - 1);
        TRbspReader Reader(Payload);
        const uint32_t Id = Reader.Ue();
        if (!Reader.Failed)
            Ids.Picture.insert(int(Id));
    }
}

} // namespace

// Parses an avcC record (version 1): a five-byte head, a sequence-set count in the low five bits
// of byte 5, then a picture-set count byte, each unit behind a 16-bit length. For example, 0xe1 at
// byte 5 means one sequence set. End is set to the offset after both lists. On truncation the
// result is false, and the lists may be partly filled.
bool AvcCLists(const uint8_t* Data, size_t Size, std::vector<std::vector<uint8_t>>& Sequence,
               std::vector<std::vector<uint8_t>>& Picture, size_t& End) {
    if (Size < 7 || Data[0] != 1)
        return false;
    size_t At = 5;
    for (int List = 0; List < 2; ++List) {
        if (At >= Size)
            return false;
        const int Count = List == 0 ? Data[At] & 0x1f : Data[At];
        ++At;
        for (int I = 0; I < Count; ++I) {
            if (At + 2 > Size)
                return false;
            const size_t Length = ReadBig(Data + At, 2);
            At += 2;
            if (At + Length > Size)
                return false;
            (List == 0 ? Sequence : Picture).emplace_back(Data + At, Data + At + Length);
            At += Length;
        }
    }
    End = At;
    return true;
}

// A zero before a three-byte start code makes it a four-byte prefix, so the previous unit ends
// before that zero. Trailing zeros are trimmed and empty units are dropped. For example, 00 00 00
// 01 67 … 00 00 01 68 gives units starting at bytes 4 and after the second code.
std::vector<std::vector<uint8_t>> AnnexBUnits(const uint8_t* Data, size_t Size) {
    std::vector<std::vector<uint8_t>> Found;
    std::vector<size_t> Begins;
    std::vector<size_t> Prefixes;
    for (size_t I = 0; I + 3 <= Size; ++I) {
        if (Data[I] == 0 && Data[I + 1] == 0 && Data[I + 2] == 1) {
            Prefixes.push_back(I > 0 && Data[I - 1] == 0 ? I - 1 : I);
            Begins.push_back(I + 3);
            I += 2;
        }
    }
    for (size_t U = 0; U < Begins.size(); ++U) {
        size_t End = U + 1 < Begins.size() ? Prefixes[U + 1] : Size;
        while (End > Begins[U] && Data[End - 1] == 0)
            --End;
        if (End > Begins[U])
            Found.emplace_back(Data + Begins[U], Data + End);
    }
    return Found;
}

// Null or empty data counts as success. A first byte of 1 is parsed as avcC, anything else as
// Annex B, which always succeeds.
bool CollectH264Ids(const uint8_t* Data, size_t Size, TParameterSetIds& Ids) {
    if (!Data || Size == 0)
        return true;
    if (Data[0] == 1) {
        std::vector<std::vector<uint8_t>> Sequence, Picture;
        size_t End = 0;
        if (!AvcCLists(Data, Size, Sequence, Picture, End))
            return false;
        for (const auto* List : {&Sequence, &Picture})
            for (const std::vector<uint8_t>& Unit : *List)
                CollectUnit(Unit.data(), Unit.size(), Ids);
        return true;
    }
    for (const std::vector<uint8_t>& Unit : AnnexBUnits(Data, Size))
        CollectUnit(Unit.data(), Unit.size(), Ids);
    return true;
}

// Returns the lowest id below 32 that neither list uses, so one id serves a new sequence set and
// picture set alike; -1 when all 32 are taken.
int FreeH264Id(const TParameterSetIds& Ids) {
    for (int Id = 0; Id < 32; ++Id)
        if (!Ids.Sequence.count(Id) && !Ids.Picture.count(Id))
            return Id;
    return -1;
}

// Keeps the source's five-byte head and its bytes after the lists, and appends Extra's sets after
// the source's. The limits of 31 and 255 come from the five-bit and eight-bit counts; going over
// them, or a bad source, gives an empty result.
std::vector<uint8_t> MergeAvcC(const uint8_t* Source, size_t SourceSize, const uint8_t* Extra,
                               size_t ExtraSize) {
    std::vector<std::vector<uint8_t>> Sequence, Picture;
    size_t End = 0;
    if (!AvcCLists(Source, SourceSize, Sequence, Picture, End))
        return {};
    for (const std::vector<uint8_t>& Unit : AnnexBUnits(Extra, ExtraSize)) {
        // AnnexBUnits never returns an empty unit, so Unit[0] exists.
        const int Type = Unit[0] & 0x1f;
        if (Type == 7)
            Sequence.push_back(Unit);
        else if (Type == 8)
            Picture.push_back(Unit);
    }
    if (Sequence.size() > 31 || Picture.size() > 255)
        return {};
    std::vector<uint8_t> Out(Source, Source + 5);
    auto PutList = [&](const std::vector<std::vector<uint8_t>>& List) {
        for (const std::vector<uint8_t>& Unit : List) {
            Out.push_back(uint8_t(Unit.size() >> 8));
            Out.push_back(uint8_t(Unit.size()));
            Out.insert(Out.end(), Unit.begin(), Unit.end());
        }
    };
    // The top three reserved bits are written as ones around the five-bit count.
    Out.push_back(uint8_t(0xe0 | Sequence.size()));
    PutList(Sequence);
    Out.push_back(uint8_t(Picture.size()));
    PutList(Picture);
    Out.insert(Out.end(), Source + End, Source + SourceSize);
    return Out;
}

// lengthSizeMinusOne is the low two bits of byte 4; for example, 0xff gives 4.
int AvcCLengthSize(const uint8_t* Data, size_t Size) {
    if (!Data || Size < 7 || Data[0] != 1)
        return 0;
    return (Data[4] & 3) + 1;
}

// Each unit gets a big-endian length of LengthSize bytes; with 4, a ten-byte unit is preceded by
// 00 00 00 0a.
std::vector<uint8_t> AnnexBToLengthPrefixed(const uint8_t* Data, size_t Size, int LengthSize) {
    std::vector<uint8_t> Out;
    for (const std::vector<uint8_t>& Unit : AnnexBUnits(Data, Size)) {
        for (int I = LengthSize - 1; I >= 0; --I)
            Out.push_back(uint8_t(Unit.size() >> (8 * I)));
        Out.insert(Out.end(), Unit.begin(), Unit.end());
    }
    return Out;
}

namespace {

// Calls Visit with each unit of a picture (its header first) in framing LengthSize (0: Annex B); Visit gets
// the unit's offset in Data and its size.
template <typename TVisit> void EachUnit(const uint8_t* Data, size_t Size, int LengthSize, TVisit Visit) {
    // In Annex B the size passed is the rest of the buffer after each start code, not the unit's
    // length; only the length-prefixed path passes exact sizes. That path stops at a zero or
    // overrunning length.
    if (!Data)
        return;
    if (LengthSize == 0) {
        for (size_t I = 0; I + 3 <= Size; ++I)
            if (Data[I] == 0 && Data[I + 1] == 0 && Data[I + 2] == 1) {
                if (I + 3 < Size)
                    Visit(I + 3, Size - I - 3);
                I += 2;
            }
        return;
    }
    size_t At = 0;
    while (At + size_t(LengthSize) < Size) {
        const size_t Length = ReadBig(Data + At, LengthSize);
        At += size_t(LengthSize);
        if (Length == 0 || At + Length > Size)
            return;
        Visit(At, Length);
        At += Length;
    }
}

} // namespace

std::vector<int> UnitTypes(const uint8_t* Data, size_t Size, int LengthSize, bool Hevc) {
    std::vector<int> Types;
    EachUnit(Data, Size, LengthSize,
             [&](size_t At, size_t) { Types.push_back(Hevc ? (Data[At] >> 1) & 0x3f : Data[At] & 0x1f); });
    return Types;
}

// Type 5 is an IDR slice.
bool IsH264Idr(const uint8_t* Data, size_t Size, int LengthSize) {
    for (int Type : UnitTypes(Data, Size, LengthSize, false))
        if (Type == 5)
            return true;
    return false;
}

// HEVC types 16 to 21 are the random-access types from broken-link to clean random access.
bool IsHevcIrap(const uint8_t* Data, size_t Size, int LengthSize) {
    for (int Type : UnitTypes(Data, Size, LengthSize, true))
        if (Type >= 16 && Type <= 21)
            return true;
    return false;
}

// Rewrites each clean-random-access unit in place as a broken link without leading pictures (type
// 18). The 0x81 mask keeps the forbidden bit and the layer id's top bit, and the size never
// changes.
void CraToBrokenLink(uint8_t* Data, size_t Size, int LengthSize) {
    constexpr int Cra = 21;
    constexpr int BrokenLinkNoLeading = 18;
    EachUnit(Data, Size, LengthSize, [&](size_t At, size_t) {
        if (((Data[At] >> 1) & 0x3f) == Cra)
            Data[At] = uint8_t((Data[At] & 0x81) | (BrokenLinkNoLeading << 1));
    });
}

// Parses an hvcC record. The length size is the low two bits of byte 21, byte 22 counts arrays,
// and each array has one type byte, a 16-bit unit count, then units behind 16-bit lengths. The
// units come out as Annex B with four-byte start codes. On truncation the result is empty while
// LengthSize stays set.
std::vector<uint8_t> HvcCParameterSets(const uint8_t* Data, size_t Size, int& LengthSize) {
    std::vector<uint8_t> Sets;
    LengthSize = 0;
    if (!Data || Size < 23 || Data[0] != 1)
        return Sets;
    LengthSize = (Data[21] & 3) + 1;
    const int Arrays = Data[22];
    size_t At = 23;
    for (int A = 0; A < Arrays; ++A) {
        if (At + 3 > Size)
            return {};
        const int Count = int(ReadBig(Data + At + 1, 2));
        At += 3;
        for (int U = 0; U < Count; ++U) {
            if (At + 2 > Size)
                return {};
            const size_t Length = ReadBig(Data + At, 2);
            At += 2;
            if (At + Length > Size)
                return {};
            Sets.insert(Sets.end(), {0, 0, 0, 1});
            Sets.insert(Sets.end(), Data + At, Data + At + Length);
            At += Length;
        }
    }
    return Sets;
}

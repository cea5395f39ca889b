// Reading MPEG-4 Part 2 headers: the video object layer's coding tools and the planes' coding types.
#include "engine/Mpeg4Headers.h"

namespace {

// The zigzag scan: position in the stream's order to position in raster order.
constexpr uint8_t ZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

class TBits {
public:
    TBits(const uint8_t* Data, size_t Size) : FData(Data), FSize(Size) {}
    // The next Count bits (up to 32), most significant first; past the end reads as zero and sets Over.
    uint32_t Read(int Count) {
        uint32_t Value = 0;
        for (int I = 0; I < Count; ++I, ++FPos) {
            const size_t Byte = FPos / 8;
            if (Byte >= FSize) {
                Over = true;
                Value <<= 1;
                continue;
            }
            Value = Value << 1 | ((FData[Byte] >> (7 - FPos % 8)) & 1);
        }
        return Value;
    }
    bool Flag() { return Read(1) != 0; }
    bool Over = false;

private:
    const uint8_t* FData;
    size_t FSize;
    size_t FPos = 0;
};

// A quantiser matrix as the layer sends it: up to 64 values in zigzag order, ended by a 0 after which the
// last value repeats.
std::vector<uint16_t> ReadMatrix(TBits& Bits) {
    std::vector<uint16_t> Matrix(64, 0);
    uint16_t Last = 0;
    int I = 0;
    for (; I < 64; ++I) {
        const uint16_t Value = uint16_t(Bits.Read(8));
        if (Value == 0)
            break;
        Matrix[ZigZag[I]] = Last = Value;
    }
    for (; I < 64; ++I)
        Matrix[ZigZag[I]] = Last;
    return Matrix;
}

} // namespace

long Mpeg4VolOffset(const uint8_t* Data, size_t Size) {
    for (size_t I = 0; I + 3 < Size; ++I)
        if (Data[I] == 0 && Data[I + 1] == 0 && Data[I + 2] == 1 && (Data[I + 3] & 0xf0) == 0x20)
            return long(I);
    return -1;
}

bool ParseMpeg4Vol(const uint8_t* Data, size_t Size, TMpeg4Vol& Vol) {
    const long Offset = Mpeg4VolOffset(Data, Size);
    if (Offset < 0)
        return false;
    Vol = TMpeg4Vol{};
    TBits Bits(Data + Offset + 4, Size - size_t(Offset) - 4);
    Bits.Read(1); // random_accessible_vol
    Vol.ObjectType = int(Bits.Read(8));
    int Version = 1;
    if (Bits.Flag()) {
        Version = int(Bits.Read(4));
        Bits.Read(3); // priority
    }
    if (Bits.Read(4) == 15) // extended pixel aspect
        Bits.Read(16);
    // Without control parameters the simple object types have no B-planes, the others may.
    Vol.LowDelay = Vol.ObjectType == 1 || Vol.ObjectType == 2;
    if (Bits.Flag()) {
        Bits.Read(2); // chroma format
        Vol.LowDelay = Bits.Flag();
        if (Bits.Flag()) // buffer parameters
            Bits.Read(15 + 1 + 15 + 1 + 15 + 1 + 3 + 11 + 1 + 15 + 1);
    }
    const uint32_t Shape = Bits.Read(2);
    Vol.Rectangular = Shape == 0;
    if (!Vol.Rectangular)
        return !Bits.Over;
    Bits.Read(1); // marker
    Vol.TimeResolution = int(Bits.Read(16));
    Bits.Read(1);
    if (Bits.Flag()) { // fixed rate: the increment takes as many bits as the resolution needs
        int Length = 1;
        while (Length < 16 && (1 << Length) < Vol.TimeResolution)
            ++Length;
        Bits.Read(Length);
    }
    Bits.Read(1);
    Vol.Width = int(Bits.Read(13));
    Bits.Read(1);
    Vol.Height = int(Bits.Read(13));
    Bits.Read(1);
    Vol.Interlaced = Bits.Flag();
    Bits.Read(1); // overlapped block motion compensation disabled
    Vol.Sprites = Bits.Read(Version == 1 ? 1 : 2) != 0;
    if (Vol.Sprites)
        return !Bits.Over; // the rest depends on the sprite's description
    Vol.NotEightBit = Bits.Flag();
    if (Vol.NotEightBit)
        return !Bits.Over;
    Vol.MpegQuant = Bits.Flag();
    if (Vol.MpegQuant) {
        if (Bits.Flag())
            Vol.IntraMatrix = ReadMatrix(Bits);
        if (Bits.Flag())
            Vol.InterMatrix = ReadMatrix(Bits);
    }
    if (Version != 1)
        Vol.QuarterPel = Bits.Flag();
    return !Bits.Over && Vol.TimeResolution > 0;
}

std::vector<char> Mpeg4VopTypes(const uint8_t* Data, size_t Size) {
    std::vector<char> Types;
    for (size_t I = 0; I + 4 < Size; ++I)
        if (Data[I] == 0 && Data[I + 1] == 0 && Data[I + 2] == 1 && Data[I + 3] == 0xb6)
            Types.push_back("IPBS"[Data[I + 4] >> 6]);
    return Types;
}

std::vector<uint8_t> Mpeg4LayerHeaders(const uint8_t* Data, size_t Size) {
    size_t End = Size;
    for (size_t I = 0; I + 3 < Size; ++I)
        if (Data[I] == 0 && Data[I + 1] == 0 && Data[I + 2] == 1 &&
            (Data[I + 3] == 0xb3 || Data[I + 3] == 0xb6)) {
            End = I;
            break;
        }
    if (Mpeg4VolOffset(Data, End) < 0)
        return {};
    return std::vector<uint8_t>(Data, Data + End);
}

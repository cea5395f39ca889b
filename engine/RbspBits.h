// The bit level of H.264 and HEVC units: their big-endian lengths, payloads without and with their
// emulation prevention bytes, and a reader of bits and Exp-Golomb codes over an unescaped payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The unsigned big-endian number in the Size bytes at Data (a unit's length in front of it).
inline uint32_t ReadBig(const uint8_t* Data, int Size) {
    uint32_t Value = 0;
    for (int I = 0; I < Size; ++I)
        Value = (Value << 8) | Data[I];
    return Value;
}

// The payload of a unit without its emulation prevention bytes.
inline std::vector<uint8_t> UnescapeRbsp(const uint8_t* Data, size_t Size) {
    std::vector<uint8_t> Bytes;
    Bytes.reserve(Size);
    int Zeros = 0;
    for (size_t I = 0; I < Size; ++I) {
        if (Zeros >= 2 && Data[I] == 3) {
            Zeros = 0;
            continue;
        }
        Zeros = Data[I] == 0 ? Zeros + 1 : 0;
        Bytes.push_back(Data[I]);
    }
    return Bytes;
}

// A payload with emulation prevention bytes put where three bytes would look like a start code.
inline std::vector<uint8_t> EscapeRbsp(const std::vector<uint8_t>& Bytes) {
    std::vector<uint8_t> Out;
    Out.reserve(Bytes.size() + Bytes.size() / 64 + 2);
    int Zeros = 0;
    for (uint8_t Byte : Bytes) {
        if (Zeros >= 2 && Byte <= 3) {
            Out.push_back(3);
            Zeros = 0;
        }
        Zeros = Byte == 0 ? Zeros + 1 : 0;
        Out.push_back(Byte);
    }
    if (Zeros > 0 && Out.size() >= 2 && Out[Out.size() - 1] == 0 && Out[Out.size() - 2] == 0)
        Out.push_back(3); // a unit does not end in zero bytes
    return Out;
}

// Reads bits and Exp-Golomb codes from an unescaped payload; past its end it reads zeros and sets Failed.
class TRbspReader {
public:
    explicit TRbspReader(const std::vector<uint8_t>& Bytes) : Data(Bytes) {}
    uint32_t Bit() {
        if (At >= Data.size() * 8) {
            Failed = true;
            return 0;
        }
        const uint32_t Value = (Data[At / 8] >> (7 - At % 8)) & 1;
        ++At;
        return Value;
    }
    uint32_t Bits(int Count) {
        uint32_t Value = 0;
        for (int I = 0; I < Count; ++I)
            Value = (Value << 1) | Bit();
        return Value;
    }
    uint32_t Ue() {
        int Zeros = 0;
        while (Bit() == 0) {
            if (Failed || ++Zeros > 31) {
                Failed = true;
                return 0;
            }
        }
        return uint32_t((uint64_t(1) << Zeros) - 1 + Bits(Zeros));
    }
    int32_t Se() {
        const uint32_t Code = Ue();
        return Code & 1 ? int32_t((Code + 1) / 2) : -int32_t(Code / 2);
    }
    size_t Position() const { return At; }
    size_t Size() const { return Data.size() * 8; }
    bool Failed = false;

private:
    const std::vector<uint8_t>& Data;
    size_t At = 0;
};

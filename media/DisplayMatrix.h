// How a video stream's display matrix turns its coded pictures upright, and which containers keep the matrix.
#pragma once

#include <QString>

#include <cmath>
#include <cstddef>
#include <cstdint>

// The turn a display matrix asks for: the coded picture is turned clockwise by Quarters quarter turns and
// then, with Mirror, mirrored left to right. Scaling and shearing in the matrix are ignored.
struct TPictureTurn {
    int Quarters = 0; // 0 .. 3
    bool Mirror = false;

    bool IsNone() const { return Quarters == 0 && !Mirror; }
    // Whether the turned picture swaps width and height.
    bool SwapsSides() const { return Quarters % 2 != 0; }
};

// Reads a display matrix (nine 32-bit numbers, the 2x2 part in 16.16 fixed point, applied to row vectors:
// x' = a x + c y, y' = b x + d y) as a turn; a missing, short or singular matrix turns nothing. Angles are
// rounded to the nearest quarter turn.
inline TPictureTurn PictureTurnOf(const uint8_t* Data, size_t Size) {
    TPictureTurn Turn;
    if (!Data || Size < 9 * sizeof(int32_t))
        return Turn;
    int32_t Matrix[9];
    for (int I = 0; I < 9; ++I) {
        uint32_t Word = 0;
        for (int B = 0; B < 4; ++B) // stored in the host's byte order
            reinterpret_cast<uint8_t*>(&Word)[B] = Data[I * 4 + B];
        Matrix[I] = int32_t(Word);
    }
    double A = Matrix[0] / 65536.0, B = Matrix[1] / 65536.0;
    double C = Matrix[3] / 65536.0, D = Matrix[4] / 65536.0;
    const double Determinant = A * D - B * C;
    if (Determinant == 0 || !std::isfinite(Determinant))
        return Turn;
    // A mirrored matrix is a rotation followed by negating x': undo the mirror to find the rotation.
    Turn.Mirror = Determinant < 0;
    if (Turn.Mirror) {
        A = -A;
        C = -C;
    }
    // The rotation maps (1, 0) to (a, b); with y pointing down a positive angle turns clockwise.
    const double Degrees = std::atan2(B, A) * 180.0 / 3.14159265358979323846;
    Turn.Quarters = int(((std::lround(Degrees / 90.0) % 4) + 4) % 4);
    return Turn;
}

// The width and height of a Width x Height picture after Turn.
inline void TurnedSize(const TPictureTurn& Turn, int& Width, int& Height) {
    if (Turn.SwapsSides()) {
        const int Old = Width;
        Width = Height;
        Height = Old;
    }
}

// Whether an output muxer (by its short name) writes a stream's display matrix into the file: the
// QuickTime family does (its track header holds one), every other container shows the coded picture.
inline bool MuxerKeepsDisplayMatrix(const QString& MuxerName) {
    static const char* const Names[] = {"mov", "mp4", "3gp", "3g2", "psp", "ipod", "ismv", "f4v"};
    for (const char* Name : Names)
        if (MuxerName == QLatin1String(Name))
            return true;
    return false;
}

// The headers of an MPEG-4 Part 2 (visual) stream the exact cut matches its re-encoded edges to: the video
// object layer's coding tools, and the coding type of each video object plane.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// What a video object layer header says about how its planes are coded.
struct TMpeg4Vol {
    int ObjectType = 0;     // video_object_type_indication (1 simple, 17 advanced simple)
    int TimeResolution = 0; // vop_time_increment_resolution: ticks per second
    int Width = 0;
    int Height = 0;
    bool Rectangular = true; // the shape is a plain rectangle
    bool Interlaced = false;
    bool Sprites = false; // static sprites or global motion compensation
    bool NotEightBit = false;
    bool MpegQuant = false; // quant_type: MPEG quantisation with matrices (else H.263)
    bool LowDelay = true;   // no B-planes (from the control parameters, or the object type)
    bool QuarterPel = false;
    std::vector<uint16_t> IntraMatrix; // raster order; empty: the default matrix
    std::vector<uint16_t> InterMatrix;
};

// Reads the first video object layer header found in Data (start codes 00 00 01 20..2F). False when there
// is none or it cannot be read.
bool ParseMpeg4Vol(const uint8_t* Data, size_t Size, TMpeg4Vol& Vol);

// The byte offset of the first video object layer header of Data; -1 when there is none.
long Mpeg4VolOffset(const uint8_t* Data, size_t Size);

// The coding types of the video object planes in Data, in order: 'I', 'P', 'B' or 'S'. More than one means
// a packed bitstream (a B-plane stored with the reference before it).
std::vector<char> Mpeg4VopTypes(const uint8_t* Data, size_t Size);

// The headers in front of the first group or plane of Data (visual object sequence, object and layer)
// when they hold a video object layer header; empty otherwise.
std::vector<uint8_t> Mpeg4LayerHeaders(const uint8_t* Data, size_t Size);

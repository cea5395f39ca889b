// The state of an exact cut inside a transcode run: the source's video packets around the segment, the
// plan, the decoder and the encoder of the re-encoded edges, and what the run reports of them.
#pragma once

#include "engine/FFmpegExactPlan.h"
#include "engine/H264IdrRewrite.h"
#include "engine/Mpeg4Headers.h"
#include "media/FFmpegOwners.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

struct TOutputStreamState;

// Which stretch of the segment the decoder is working on.
enum class TExactPart : int { epNone, epHead, epTail };

struct TExactCutState {
    TOutputStreamState* Video = nullptr;         // the copied video stream the cut is exact for
    int InputIndex = 0;                          // its input stream in the run's table
    int StreamIndex = 0;                         // its index in the input file
    AVRational Base{1, 1};                       // the input stream's time base
    std::vector<TExactEntry> Entries;            // its packets around the segment, decode order
    std::unordered_map<int64_t, int> IndexOfPts; // entry index by presentation time
    TExactPlan Plan;
    int64_t SeekTarget = AV_NOPTS_VALUE; // where the input is moved before reading (file time, microseconds)
    int64_t StartTime = 0;               // the marks in the stream's time base
    int64_t EndTime = INT64_MAX;
    int64_t Shift = 0; // ticks of Base every output time is moved back: the first picture shows at 0
    int64_t LastDts = AV_NOPTS_VALUE; // the last video decode time written (Base)
    int LengthSize = 0;               // unit length size of the container's packets; 0: Annex B
    std::vector<uint8_t> SourceSets;  // the source's parameter sets (Annex B), put before the first copy
    bool DescriptionSets = false;     // they come from the sample description (hvcC)
    bool SetsPut = false;             // they were put (or the first copy had its own)
    // An H.264 copy that starts at a recovery point: rewritten to start with an IDR.
    std::unique_ptr<TH264IdrRewrite> IdrRewrite;
    TCodecContextPtr Decoder; // decodes the source for the re-encoded edges
    TCodecContextPtr Encoder; // the open encoder of the current edge
    const AVCodec* EncoderCodec = nullptr;
    TDictionaryPtr EncoderSettings; // the encoder's options (a copy is used for each edge)
    AVPixelFormat PixelFormat = AV_PIX_FMT_NONE;
    AVRational FrameRate{0, 1};
    AVRational EncoderBase{0, 1}; // the encoder's time base when it must be the frame period (MPEG-2)
    TExactPart Part = TExactPart::epNone;
    int NextEntry = 0;                  // index of the next video packet read, decode order
    bool HeadDone = true;               // the head is written: copies need not wait
    std::vector<TPacketPtr> HeldCopies; // copied pictures read while the head was being re-encoded
    int HeadEncoded = 0;                // pictures the encoder was given at the head and the tail
    int TailEncoded = 0;
    int64_t AudioOffset = AV_NOPTS_VALUE; // first sound minus first picture, microseconds
    double Quality = 0;                   // the constant quality the edges are encoded at
    // MPEG-4 Part 2: the presentation times were rebuilt from the planes' coding types (AVI keeps decode
    // times only), so packets are found by their decode times; the edges' B-planes at most in a row.
    bool RebuiltTimes = false;
    std::unordered_map<int64_t, int> IndexOfDts;
    int BFrames = 0;
    std::shared_ptr<TMpeg4Vol> Mpeg4Vol; // the source's layer settings the edges match
};

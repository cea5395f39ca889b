// The engine's own AMR-NB encoder on the opencore-amrnb library, standing in for "libopencore_amrnb" when the
// media libraries lack one.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

// One AMR-NB encoder instance: 8000 Hz mono signed 16-bit input in frames of 160 samples, one
// storage-format frame (header byte plus speech bits) out per input frame.
class TAmrNbEncoder {
public:
    static constexpr const char* Name = "libopencore_amrnb";
    static constexpr int SampleRate = 8000;
    static constexpr int FrameSize = 160;
    static constexpr int MaxFrameBytes = 32;

    // True when the opencore-amrnb library is loaded.
    static bool Available();
    // The mode whose rate is nearest to BitRate (bit/s), and that mode's rate.
    static int ModeForBitRate(int64_t BitRate, int* ModeRate = nullptr);
    // Sets an encoder context up for this encoder (type, id, rate, layout, sample format, frame size, bit
    // rate).
    static void SetupContext(AVCodecContext* Context, int64_t BitRate);

    // Creates the encoder for the mode nearest to BitRate; throws FFmpegException when it cannot.
    explicit TAmrNbEncoder(int64_t BitRate);
    ~TAmrNbEncoder();
    TAmrNbEncoder(const TAmrNbEncoder&) = delete;
    TAmrNbEncoder& operator=(const TAmrNbEncoder&) = delete;

    // Encodes FrameSize samples into Out (at least MaxFrameBytes); the bytes written, or -1.
    int EncodeFrame(const int16_t* Samples, uint8_t* Out, int OutSize);
    // The mode in use (0 = 4.75 kbit/s ... 7 = 12.2 kbit/s) and its rate in bit/s.
    int Mode() const { return FMode; }
    int BitRate() const { return FBitRate; }

private:
    void* FState = nullptr;
    int FMode = 0;
    int FBitRate = 0;
};

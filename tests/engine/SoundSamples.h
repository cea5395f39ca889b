// Helper of the engine and split tests: one sample of a decoded sound frame as a number.
#pragma once

#include "media/FFmpegLoader.h"

#include <cstdint>

// Channel 0 of sample I of a decoded sound frame, scaled to -1 .. 1 (0 for a sample format it does not read).
inline double SampleAt(const AVFrame* Frame, int I) {
    const AVSampleFormat Format = AVSampleFormat(Frame->format);
    const bool Planar = FF.avutil.av_sample_fmt_is_planar(Format);
    const int Slot = Planar ? I : I * Frame->ch_layout.nb_channels;
    const uint8_t* Data = Frame->extended_data[0];
    switch (FF.avutil.av_get_packed_sample_fmt(Format)) {
    case AV_SAMPLE_FMT_U8:
        return (Data[Slot] - 128) / 128.0;
    case AV_SAMPLE_FMT_S16:
        return reinterpret_cast<const int16_t*>(Data)[Slot] / 32768.0;
    case AV_SAMPLE_FMT_S32:
        return reinterpret_cast<const int32_t*>(Data)[Slot] / 2147483648.0;
    case AV_SAMPLE_FMT_FLT:
        return reinterpret_cast<const float*>(Data)[Slot];
    case AV_SAMPLE_FMT_DBL:
        return reinterpret_cast<const double*>(Data)[Slot];
    default:
        return 0;
    }
}

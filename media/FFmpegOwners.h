// RAII owners of media-library objects: std::unique_ptr with deleters that call the loader's tables.
#pragma once

#include "media/FFmpegLoader.h"
#include "media/UnicodeProtocol.h"

#include <memory>

// An input format context opened with FFOpenInput (closed with its I/O).
struct TFormatInputDeleter {
    // FFCloseInput receives the address of the deleter's own copy, so whatever it writes there
    // does not touch the unique_ptr.
    void operator()(AVFormatContext* Context) const { FFCloseInput(&Context); }
};
using TFormatInputPtr = std::unique_ptr<AVFormatContext, TFormatInputDeleter>;

// An output format context; its I/O (opened with FFOpenIO) is closed first when still open.
struct TFormatOutputDeleter {
    void operator()(AVFormatContext* Context) const {
        // Formats flagged AVFMT_NOFILE own no I/O, so pb is closed only for the others, and always
        // before the context itself is freed.
        if (Context->pb && !(Context->oformat && (Context->oformat->flags & AVFMT_NOFILE)))
            FFCloseIO(&Context->pb);
        FF.avformat.avformat_free_context(Context);
    }
};
using TFormatOutputPtr = std::unique_ptr<AVFormatContext, TFormatOutputDeleter>;

// A codec context, freed under the codec lock.
struct TCodecContextDeleter {
    // Freeing goes through the codec lock, the same lock that guards every open.
    void operator()(AVCodecContext* Context) const { FreeCodecContextLocked(&Context); }
};
using TCodecContextPtr = std::unique_ptr<AVCodecContext, TCodecContextDeleter>;

struct TFrameDeleter {
    // Deleters that take a pointer's address pass their parameter copy; the owner has already
    // given up the pointer.
    void operator()(AVFrame* Frame) const { FF.avutil.av_frame_free(&Frame); }
};
using TFramePtr = std::unique_ptr<AVFrame, TFrameDeleter>;

struct TPacketDeleter {
    void operator()(AVPacket* Packet) const { FF.avcodec.av_packet_free(&Packet); }
};
using TPacketPtr = std::unique_ptr<AVPacket, TPacketDeleter>;

struct TSwsContextDeleter {
    // These frees take the pointer itself rather than its address.
    void operator()(SwsContext* Context) const { FF.swscale.sws_freeContext(Context); }
};
using TSwsContextPtr = std::unique_ptr<SwsContext, TSwsContextDeleter>;

struct TSwrContextDeleter {
    void operator()(SwrContext* Context) const { FF.swresample.swr_free(&Context); }
};
using TSwrContextPtr = std::unique_ptr<SwrContext, TSwrContextDeleter>;

struct TAudioFifoDeleter {
    void operator()(AVAudioFifo* Fifo) const { FF.avutil.av_audio_fifo_free(Fifo); }
};
using TAudioFifoPtr = std::unique_ptr<AVAudioFifo, TAudioFifoDeleter>;

struct TDictionaryDeleter {
    void operator()(AVDictionary* Dictionary) const { FF.avutil.av_dict_free(&Dictionary); }
};
using TDictionaryPtr = std::unique_ptr<AVDictionary, TDictionaryDeleter>;

struct TFilterGraphDeleter {
    void operator()(AVFilterGraph* Graph) const { FF.avfilter.avfilter_graph_free(&Graph); }
};
using TFilterGraphPtr = std::unique_ptr<AVFilterGraph, TFilterGraphDeleter>;

struct TBSFContextDeleter {
    void operator()(AVBSFContext* Context) const { FF.avcodec.av_bsf_free(&Context); }
};
using TBSFContextPtr = std::unique_ptr<AVBSFContext, TBSFContextDeleter>;

struct TCodecParametersDeleter {
    void operator()(AVCodecParameters* Parameters) const { FF.avcodec.avcodec_parameters_free(&Parameters); }
};
using TCodecParametersPtr = std::unique_ptr<AVCodecParameters, TCodecParametersDeleter>;

// Memory from av_malloc and friends.
struct TAVMemoryDeleter {
    void operator()(void* Memory) const { FF.avutil.av_free(Memory); }
};
// Usable for any type whose memory came from the library's allocator, e.g. TAVMemoryPtr<uint8_t>
// for a buffer.
template <class T> using TAVMemoryPtr = std::unique_ptr<T, TAVMemoryDeleter>;

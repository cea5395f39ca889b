// The video filter chain of a re-encoded video stream: source -> deinterlace -> turn -> crop -> scale -> the
// user's graph -> sink, on the filter library.
#pragma once

#include "media/DisplayMatrix.h"
#include "media/FFmpegOwners.h"

#include <QString>
#include <cstdint>

// What a chain is built from.
struct TVideoFilterSetup {
    int InWidth = 0, InHeight = 0; // the decoded pictures
    AVPixelFormat InFormat = AV_PIX_FMT_NONE;
    AVRational SampleAspect{0, 1};
    AVRational FrameRate{0, 1}; // 0/1 when unknown
    bool Deinterlace = false;
    TPictureTurn Turn; // turns the decoded pictures upright (their display matrix); the bands and the
                       // scale step apply to the turned picture
    int CutTop = 0, CutBottom = 0, CutLeft = 0, CutRight = 0; // bands removed from the decoded pictures
    int OutWidth = 0, OutHeight = 0;                          // what the scale step makes
    AVPixelFormat OutFormat = AV_PIX_FMT_NONE;                // the only format the sink gives
    int SwsFlags = 4;                                         // the scaler flags of every scale step
    QString Graph;                                            // the user's graph text; empty: none
};

// One configured chain. Pictures go in with their time in microseconds; filtered pictures come out with
// theirs. A chain that cannot be built raises FFmpegException with a text starting "Error opening filters",
// one that fails while running with "Error while filtering the video".
class TVideoFilter {
public:
    // Builds and configures the chain.
    explicit TVideoFilter(const TVideoFilterSetup& Setup);

    // The size and pixel format of the filtered pictures.
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    AVPixelFormat Format() const { return FFormat; }
    const TVideoFilterSetup& Setup() const { return FSetup; }
    // True when Picture has the size and pixel format the chain was built for.
    bool Accepts(const AVFrame* Picture) const;

    // Adds a picture shown at Time (microseconds); the caller keeps its picture. nullptr ends the stream,
    // so that pictures the filters hold come out.
    void Add(const AVFrame* Picture, int64_t Time);
    // Takes the next filtered picture into Out (unreferenced first) and its time in microseconds; false
    // when none is ready.
    bool Take(AVFrame* Out, int64_t& Time);

    // The bands of Setup re-derived for pictures of Width x Height: each in proportion to the first size
    // (both as turned), its lowest bit cleared.
    static TVideoFilterSetup ForInputSize(const TVideoFilterSetup& First, int Width, int Height,
                                          AVPixelFormat Format);

private:
    TVideoFilterSetup FSetup;
    TFilterGraphPtr FGraph;
    AVFilterContext* FSource = nullptr;
    AVFilterContext* FSink = nullptr;
    TFramePtr FPending; // the reference handed to the source, reused for every picture
    int FWidth = 0, FHeight = 0;
    AVPixelFormat FFormat = AV_PIX_FMT_NONE;
};

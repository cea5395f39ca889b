// The progress report's figures and texts: the status line, the closing summary, the video statistics line,
// and what an encoder tells about each frame it coded.
#pragma once

#include "engine/FFmpegEngineRecords.h"

#include <QString>
#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

struct AVPacket;

// The library's quality scale: a quantiser of 1 is 118 units of the encoder's quality.
constexpr double QualityPerQuantiser = 118.0;

// What the encoder of a video stream reported of the frames it coded (the packet's quality side data).
struct TCodedFrameStats {
    int Quality = 0;                  // the last coded frame's quality (quantiser x 118); 0 when not told
    char PictureType = '?';           // the last coded frame's picture type letter ("I", "P", "B", ...)
    int ErrorCount = 0;               // planes the encoder gave a squared error for (0 without PSNR)
    std::array<uint64_t, 4> Error{};  // the last coded frame's squared error per plane
    std::array<uint64_t, 4> Summed{}; // the squared errors of every coded frame so far, per plane
    int64_t Frames = 0;               // coded frames (packets the encoder gave)
    int64_t EndTime = 0;              // end of the last coded frame in the encoder's time base
    // Takes the quality, picture type and errors from a packet the encoder gave; the picture type comes
    // from the library's letter for it. True when the packet carried the figures.
    bool TakePacket(const AVPacket* Packet);
};

// One output stream as the progress report sees it.
struct TReportStream {
    bool Video = false;
    bool Active = false;       // counts for the report (join mode: the entries of the file being read)
    bool Copy = false;         // stream copy: no coded quality
    int FrameNumber = 0;       // frames written (video) or packets (copy)
    int Width = 0, Height = 0; // the encoded picture size
    bool Psnr = false;         // the encoder was asked for its errors
    TCodedFrameStats Coded;    // what the encoder told
    double Position = 0;       // seconds written
};

// The figures of one report.
struct TReportFigures {
    bool Last = false;     // the closing report: accumulated errors, "L"
    int FileIndex = 0;     // the input file being read; -1 in the last report
    double Elapsed = 0;    // seconds since the run started
    int64_t TotalSize = 0; // bytes of output file 0
    int64_t TotalDuration = -1;
    int Duplicated = 0;  // frames the sync rule repeated
    int Dropped = 0;     // frames the sync rule left out
    bool QpHist = false; // append the quantiser histogram
    std::vector<TReportStream> Streams;
};

// What a report gives: the values for the host and the status text for the log.
struct TProgressReport {
    TProgressInfo Values;
    QString Text;
};

// The process-wide quantiser histogram: one counter per quantiser 0..51, never reset.
using TQpHistogram = std::array<std::atomic<int>, 52>;
TQpHistogram& ProcessQpHistogram();

// Builds one report from Figures; the histogram gets the first video stream's quantiser when QpHist is set.
// False when the report is abandoned (a video stream has not written its first frame yet).
bool BuildProgressReport(const TReportFigures& Figures, TQpHistogram& Histogram, TProgressReport& Report);

// The closing line: bytes of video, audio and global headers and the container's share of the file.
QString MuxingSummaryText(int64_t VideoBytes, int64_t AudioBytes, int64_t ExtendedSize, int64_t TotalSize);

// The figures of one line of the video statistics file.
struct TVideoStatsFigures {
    int FrameNumber = 0;
    int Quality = 0;     // coded quality (quantiser x 118)
    bool Psnr = false;   // the encoder gives its errors
    uint64_t ErrorY = 0; // the frame's squared error of the luma plane
    int Width = 0, Height = 0;
    int FrameSize = 0;        // bytes of the coded frame
    int64_t VideoBytes = 0;   // bytes of video written so far
    double Time = 0;          // seconds of video coded so far
    double FrameDuration = 0; // seconds of one frame (the encoder's time base)
    char PictureType = '?';
};

// One line of the video statistics file, ending in a line feed.
QString VideoStatsLine(const TVideoStatsFigures& Figures);

// The media probe: opens a file (or looks at another component's context) and answers stream facts.
#pragma once

#include "media/DisplayMatrix.h"
#include "media/FFBaseComponent.h"
#include "media/FFmpegLogger.h"

#include <QString>
#include <cstdint>

struct AVFormatContext;
struct AVCodecParameters;

// File-level facts; numbers are -1 and texts empty when unknown.
struct TFileStreamInfo {
    int64_t StartTime = -1; // microseconds
    int64_t Duration = -1;  // microseconds
    int32_t BitRate = -1;   // bit/s (0 when the library does not know it)
    int64_t Timestamp = -1; // creation time, microseconds since 1970
    int32_t Year = -1;
    int32_t Track = -1;
    QString Title, Author, Copyright, Comment, Album, Genre;
};

// Facts of one video stream; numbers are -1, the ratio -1.0 and texts empty until filled.
struct TVideoStreamInfo {
    QString Language;
    QString CodecName;
    int64_t StartTime = -1;   // in the stream's time base (AV_NOPTS_VALUE passes through)
    int64_t StartTimeUS = -1; // microseconds, -1 when StartTime has no value
    int64_t Duration = -1;    // in the stream's time base (AV_NOPTS_VALUE passes through)
    int64_t DurationUS = -1;  // microseconds, -1 when Duration has no value
    int32_t BitRate = -1;
    int32_t Height = -1;
    int32_t Width = -1;
    float DisplayAspectRatio = -1.0f; // Width x sample aspect / Height; 0 without a sample aspect
    int32_t PixelFormat = -1;
    int32_t FrameRateNum = -1; // the stream's real frame rate
    int32_t FrameRateDen = -1;
    TPictureTurn Turn; // how the stream's display matrix turns the coded pictures upright
};

// The probe component. It either owns the context it opened (LoadFile) or only looks at another
// component's context (Attach). Used by one thread at a time.
class TCustomAVProbe : public TFFBaseComponent {
    Q_OBJECT
public:
    explicit TCustomAVProbe(QObject* Owner = nullptr);
    ~TCustomAVProbe() override;

    // Opens FileName (FormatName forces an input format; empty detects it) and reads its stream
    // information. Throws std::runtime_error when a needed library is not loaded; any other failure
    // returns false with the reason in LastError.
    bool LoadFile(const QString& FileName, const QString& FormatName = QString());
    // Closes an owned context, forgets a borrowed one; the facts become -1.
    void CloseFile();
    // Looks at Context without owning it (nullptr leaves the probe empty). Throws like LoadFile.
    void Attach(AVFormatContext* Context);
    // Fills Info with the file-level facts; false (and Info cleared) when no file is loaded.
    bool GetFileStreamInfo(TFileStreamInfo& Info);
    // Fills Info for the first video stream; false (and Info cleared) on failure.
    bool GetVideoStreamInfo(TVideoStreamInfo& Info);
    // Fills Info for stream StreamIndex (-1: the first video stream); false (and Info cleared) on failure.
    bool GetVideoStreamInfo(int StreamIndex, TVideoStreamInfo& Info);

    // The facts of the open file; all -1 while none is open.
    int64_t FileSize() const { return FFileSize; }
    int32_t StreamCount() const { return FStreamCount; }
    int32_t ProgramCount() const { return FProgramCount; }
    int32_t AudioStreamCount() const { return FAudioStreamCount; }
    int32_t VideoStreamCount() const { return FVideoStreamCount; }
    int32_t SubtitleStreamCount() const { return FSubtitleStreamCount; }
    int32_t FirstAudioStream() const { return FFirstAudioStream; }
    int32_t FirstVideoStream() const { return FFirstVideoStream; }
    int32_t FirstSubtitleStream() const { return FFirstSubtitleStream; }
    // The text of the last failure.
    QString LastError() const { return FLastError; }
    // The open (or attached) context, nullptr when empty.
    AVFormatContext* FormatContext() const { return FFormatContext; }
    // True when the probe opened the context itself.
    bool OwnsContext() const { return FOwnsContext; }
    // The input format forced at the last successful LoadFile (empty: detected).
    QString FormatName() const { return FFormatName; }

    // The display name of a stream's codec: "short(long name)", or a name made from its codec tag.
    static QString CodecName(const AVCodecParameters* Parameters);

private:
    void CheckLibraries() const;
    void Analyse();
    void Report(TLogLevel Level, const QString& Msg);

    AVFormatContext* FFormatContext = nullptr;
    bool FOwnsContext = false;
    QString FLastError;
    QString FFormatName;
    int64_t FFileSize = -1;
    int32_t FStreamCount = -1;
    int32_t FProgramCount = -1;
    int32_t FAudioStreamCount = -1;
    int32_t FVideoStreamCount = -1;
    int32_t FSubtitleStreamCount = -1;
    int32_t FFirstAudioStream = -1;
    int32_t FFirstVideoStream = -1;
    int32_t FFirstSubtitleStream = -1;
};

// The probe as hosts place it.
class TAVProbe : public TCustomAVProbe {
    Q_OBJECT
public:
    explicit TAVProbe(QObject* Owner = nullptr) : TCustomAVProbe(Owner) {}
};

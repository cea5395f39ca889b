// The engine's task and report records and the host interface through which the program drives the engine.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

// The engine's "no time set" value: the most negative 64-bit integer. Spelled exactly as the media
// libraries spell it, so that either definition may come first in a translation unit.
#ifndef AV_NOPTS_VALUE
#define AV_NOPTS_VALUE ((int64_t)UINT64_C(0x8000000000000000))
#endif
static_assert(AV_NOPTS_VALUE == INT64_MIN, "AV_NOPTS_VALUE must be the most negative 64-bit value");

// Progress of a running task, raised at most once per progress interval. Times in microseconds.
struct TProgressInfo {
    int32_t TaskIndex = 0;       // index of the reporting task in the task list
    int32_t FileIndex = 0;       // index of the input file being read; -1 in the final report
    int32_t FrameNumber = -1;    // frames encoded in the first video output stream; -1 without video
    int32_t FPS = -1;            // frames per second since the start; -1 without video
    float FrameQuality = -1.0f;  // quality of the last encoded video frame; -1.0 when unknown
    float BitRate = 0.0f;        // kbit/s of the output so far
    int64_t TotalSize = 0;       // bytes written to the first output file
    int64_t CurrentDuration = 0; // output position
    int64_t TotalDuration = -1;  // expected length; -1 when unknown
};
using PProgressInfo = TProgressInfo*;

// The end of one task (TaskIndex >= 0) or of all tasks (TaskIndex -1, the all-done report).
struct TTerminateInfo {
    int32_t TaskIndex = -1;
    bool Finished = false;  // the run reached its end without a stop request
    bool Exception = false; // the run (or its start) ended with an error
    QString ExceptionMsg;   // the error text
    int64_t CutStart = -1; // stream copy: where the copy really started (its first key frame's time), -1 none
    int64_t CutEnd = -1;   // stream copy: where the last picture it copied ends, -1 none
    // An exact cut: the time of its last picture, the pictures re-encoded at its head and its tail, and where
    // its sound starts against its first picture (microseconds); -1, -1, -1 and 0 for other runs.
    int64_t LastPicture = -1;
    int32_t HeadPictures = -1;
    int32_t TailPictures = -1;
    int64_t AudioOffset = 0;
    QStringList Warnings; // the task's warnings (streams an output left out)
};

// The host's description of a task's input. Call InitInputOptions before filling it.
struct TInputOptions {
    QString FileName;                   // informational; AddTask fills it when empty
    QString FileFormat;                 // forced input container format when not empty
    int64_t StartTime = AV_NOPTS_VALUE; // microseconds; where the input is moved to on opening, when set
    int32_t ProgramID = -1;             // the program to keep, when 0 or more
    QString ExtOptions;                 // extra options as name=value lines
};

// Time stamp and meta data of an output file.
struct TStreamInfo {
    double TimeStamp = -1.0; // days since 1899-12-30, local time; 0: now, > 0: this time, < 0: none
    int32_t Year = -1;       // meta data "year" when > 0
    int32_t Track = -1;      // meta data "track" when > 0
    QString Title;
    QString Author;
    QString Copyright;
    QString Comment;
    QString Album;
    QString Genre;
};

// The host's description of one output file. Not set: -1 for integers, -1.0 for floats, empty for
// texts, AV_NOPTS_VALUE for times, false for flags. Call InitOutputOptions before filling it.
struct TOutputOptions {
    QString FileName;          // informational; SetOutputFile fills it when empty
    QString FileFormat;        // forced output container format
    int32_t PacketSize = -1;   // muxer packet size
    int32_t MuxRate = -1;      // muxer rate
    float MuxDelay = -1.0f;    // seconds
    float MuxPreload = -1.0f;  // seconds
    QString AudioCodec;        // audio encoder name
    QString AudioPreset;       // audio preset name
    bool DisableAudio = false; // no audio in the output
    int32_t AudioVolume = -1;  // 256 = unchanged
    int32_t AudioChannels = -1;
    int32_t AudioSampleRate = -1;
    int32_t AudioBitrate = -1; // bit/s
    int32_t AudioBitrateTolerance = -1;
    QString AudioLanguage;
    int32_t AudioSync = 0;
    QString AudioTag;
    QString VideoCodec;        // video encoder name
    QString VideoPreset;       // video preset name
    bool DisableVideo = false; // no video in the output
    QString FrameRate;         // frames per second as text
    QString FrameSize;         // width x height as text
    QString FrameAspectRatio;  // display aspect ratio as text
    int32_t CropTop = -1;
    int32_t CropBottom = -1;
    int32_t CropLeft = -1;
    int32_t CropRight = -1;
    int32_t PadTop = -1;
    int32_t PadBottom = -1;
    int32_t PadLeft = -1;
    int32_t PadRight = -1;
    int32_t PadColor = 0; // colour of the pad bands, 0x00BBGGRR; 0 is black
    int32_t GopSize = -1;
    int32_t VideoBitrate = -1; // bit/s
    int32_t VideoMaxRate = -1;
    int32_t VideoMinRate = -1;
    int32_t VideoBitrateTolerance = -1;
    int32_t VideoBufSize = -1;
    int32_t VideoSync = -1; // -1 = automatic
    QString VideoTag;
    QString VideoFilters;
    QString VideoLanguage;
    QString SubtitleCodec;
    QString SubtitlePreset;
    bool DisableSubtitle = false;
    QString SubtitleLanguage;
    bool CopyTimestamps = false;
    int64_t StartTime = AV_NOPTS_VALUE;     // microseconds
    int64_t RecordingTime = AV_NOPTS_VALUE; // microseconds
    TStreamInfo Info;
    int32_t TargetType = 0;         // 0 none, 1 "vcd", 2 "svcd", 3 "dvd"
    int32_t TargetNorm = 0;         // 0 "auto", 1 "pal", 2 "ntsc"
    int32_t TargetFallbackNorm = 1; // 1 "pal", other values "ntsc"
    bool CustomHook = false;        // call the custom hook for every decoded video frame
    bool Join = false;              // join mode for this output
    bool StopAtLongestStream = false;
    QString ExtOptions; // extra options as name=value lines
};

// Resets every field of an input record to its default.
void InitInputOptions(TInputOptions& Options);
// Resets every field of an output record (its stream info included) to its default.
void InitOutputOptions(TOutputOptions& Options);

// The operations the program uses to hand tasks to the engine component and to control their run.
// Records are passed by pointer (nullptr: defaults) and stay the caller's; the engine keeps copies.
class IFFmpegEngineHost {
public:
    virtual ~IFFmpegEngineHost() = default;

    // Whether the engine's media libraries are loaded.
    virtual bool LibrariesLoaded() const = 0;
    // Loads the media libraries from Folder; false with the reason in LastErrorMessage.
    virtual bool LoadLibraries(const QString& Folder) = 0;
    // The reason of the last failed LoadLibraries, AddTask or SetOutputFile; cleared by ClearTasks.
    virtual QString LastErrorMessage() const = 0;
    // Opens the input and appends a task; gives its index, or -1 with the reason in LastErrorMessage.
    virtual int AddTask(const QString& FileName, const TInputOptions* Options) = 0;
    // Adds one output file (at most 20) to a task and creates it; false with the reason in LastErrorMessage.
    virtual bool SetOutputFile(int TaskIndex, const QString& FileName, const TOutputOptions* Options) = 0;
    // Runs the tasks in list order: MaxConcurrent <= 0 runs them all inside the call, otherwise at most
    // that many at once on worker threads and the call returns at once.
    virtual void StartTask(int MaxConcurrent) = 0;
    // Starts no further task and tells every running task to stop; with Wait, returns when all ended.
    virtual void Stop(bool Wait) = 0;
    // Holds the worker threads of the running tasks.
    virtual void Pause() = 0;
    // Releases the worker threads held by Pause.
    virtual void Resume() = 0;
    // Frees every task.
    virtual void ClearTasks() = 0;
    // Frees one task and closes the gap in the task list.
    virtual void RemoveTask(int TaskIndex) = 0;
};

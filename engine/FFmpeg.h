// The engine core: one conversion's option state, its option parser, presets and targets, and the set-up of
// its input and output files.
#pragma once

#include "engine/FFmpegEngineRecords.h"
#include "media/FFmpegLogger.h"
#include "media/FFmpegOwners.h"

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

class TAmrNbEncoder;
class THookLibraryList;
struct TTranscodeControl;
class TTranscodeRun;
struct TInputStreamState;
struct TOutputStreamState;

// The engine's exception: its message is the text the host sees.
class FFmpegException : public std::runtime_error {
public:
    explicit FFmpegException(const QString& Msg);
    // The message as the host shows it.
    QString Message() const { return QString::fromUtf8(what()); }
};

// A value that does not convert to a number ("'%s' is not a valid integer value").
class EConvertError : public FFmpegException {
public:
    using FFmpegException::FFmpegException;
};

// A broken precondition of an option value (the codec tag checks).
class EAssertionFailed : public FFmpegException {
public:
    using FFmpegException::FFmpegException;
};

// Bounds of the engine's tables.
constexpr int MAX_FILES = 20;
constexpr int MAX_STREAMS = 20;
constexpr int MAX_STREAM_MAPS = MAX_FILES * MAX_STREAMS;
constexpr int MAX_META_DATA_MAPS = 20;

// Owners of library objects not covered by the media layer's owners.
struct TFormatOptionsDeleter {
    void operator()(AVFormatContext* Context) const; // a bare context used as the container option object
};
struct TAmrNbEncoderDeleter {
    void operator()(TAmrNbEncoder* Encoder) const;
};
using TFormatOptionsPtr = std::unique_ptr<AVFormatContext, TFormatOptionsDeleter>;
using TAmrNbEncoderPtr = std::unique_ptr<TAmrNbEncoder, TAmrNbEncoderDeleter>;

// The three kinds of stream that options address one by one ("v", "a", "s" prefixes).
enum TStreamKind { skVideo = 0, skAudio = 1, skSubtitle = 2 };

// One entry of a stream map ("map"): input file and stream, and the stream it syncs to.
struct TStreamMap {
    int FileIndex = 0;
    int StreamIndex = 0;
    int SyncFileIndex = 0;
    int SyncStreamIndex = 0;
};

// One meta-data map ("map_meta_data"): which input's meta data an output takes.
struct TMetaDataMap {
    int OutFile = 0;
    int InFile = 0;
};

// One bitstream filter of a chain: the library's filter context and the text after its name's "=".
struct TBitstreamFilter {
    TBSFContextPtr Context;
    QString Args;
};
using TBitstreamFilterChain = std::vector<TBitstreamFilter>;

// The result of a codec look-up: a library codec, or the engine's own AMR-NB encoder.
struct TCodecRef {
    const AVCodec* Codec = nullptr;  // the library's codec, when it has one
    AVCodecID Id = AV_CODEC_ID_NONE; // the codec id (also set for the engine's own encoder)
    bool OwnAmrNb = false;           // the engine's AMR-NB encoder stands in for the library
    explicit operator bool() const { return Codec != nullptr || OwnAmrNb; }
};

// Settings kept per stream kind (video, audio, subtitle).
struct TKindSettings {
    QString CodecName;             // encoder or decoder name; empty: none
    bool StreamCopy = false;       // "copy" was chosen
    bool Disabled = false;         // "vn", "an", "sn"
    QString Language;              // "vlang", "alang", "slang"
    uint32_t Tag = 0;              // "vtag", "atag", "stag"
    TBitstreamFilterChain Filters; // "vbsf", "absf", "sbsf"
};

// The option state of one task with the defaults of SetDefaults (the member initialisers).
struct TOptionState {
    QString ForcedFormat;
    bool PgmyuvCompat = false;
    std::vector<TStreamMap> StreamMaps;
    std::vector<TMetaDataMap> MetaDataMaps;
    int64_t RecordingTime = INT64_MAX;
    double RecordingTimeSeconds = double(INT64_MAX) / 1000000.0;
    int64_t StartTime = 0;
    int64_t InputTsOffset = 0;
    std::array<std::array<double, MAX_STREAMS>, MAX_FILES> InputTsScale{};
    int64_t RecordingTimestamp = 0;
    std::vector<std::pair<QString, QString>> MetaData;
    int64_t LimitFileSize = 0;
    int MaxFrames[4] = {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}; // video, audio, data, subtitle
    bool DoPktDump = false;
    bool DoHexDump = false;
    bool RateEmu = false;
    bool LoopInput = false;
    int LoopOutput = -1;
    int Verbose = 1;
    int ThreadCount = 1;
    int VideoEncoderThreads = -1; // "vthreads": the video encoders' own threads (0 = as many as the
                                  // encoder likes); -1 leaves them at ThreadCount
    int VideoSyncMethod = -1;
    int AudioSyncMethod = 0;
    float AudioDriftThreshold = 0.1f;
    int VideoGlobalHeader = 0;
    bool CopyTs = false;
    bool Shortest = false;
    float DtsDeltaThreshold = 10.0f;
    int ProgramId = 0;
    bool ExitOnError = false;
    int CopyInitialNonKeyframes = 0;
    int ExactCut = 0; // "exactcut": a stream copy re-encodes the pictures between each mark and its key frame
    AVRational FrameRate{0, 0};
    int FrameWidth = 0;
    int FrameHeight = 0;
    float FrameAspectRatio = 0.0f;
    // The last input's video is turned a quarter by its display matrix while the frame size (the aspect
    // ratio) is still taken over from its coded pictures: an output that turns the pictures swaps it.
    bool FrameSizeTurnable = false;
    bool FrameAspectTurnable = false;
    int FramePixFmt = -1;
    std::vector<int> PixFmtsByDepth; // "pix_fmt_by_depth": output formats by depth, lowest first
    int FrameTopBand = 0, FrameBottomBand = 0, FrameLeftBand = 0, FrameRightBand = 0;
    int FramePadTop = 0, FramePadBottom = 0, FramePadLeft = 0, FramePadRight = 0;
    int PadColor[3] = {16, 128, 128}; // Y, U, V
    bool IntraOnly = false;
    int VideoDiscard = 0;
    float VideoQscale = 0.0f;
    QString VideoRcOverride;
    int MeThreshold = 0;
    bool SameQuality = false;
    int DoPass = 0;
    QString PassLogFileName;
    bool DoDeinterlace = false;
    bool DoPsnr = false;
    QString VStatsFileName;
    std::vector<QStringList> Hooks; // argument lists of the hook modules
    bool UsingVHook = false;
    QString VFilters;
    std::vector<uint16_t> IntraMatrix; // 64 entries when set
    std::vector<uint16_t> InterMatrix;
    int TopFieldFirst = -1;
    int IntraDcPrecision = 8;
    bool QpHist = false;
    bool ForceFps = false;
    float AudioQscale = -99999.0f;
    int AudioSampleRate = 44100;
    int AudioChannels = 2;
    uint64_t ChannelLayout = 0;
    int AudioVolume = 256;
    int AudioSampleFmt = -1;
    int VideoChannel = 0;
    QString VideoStandard;
    bool InputSync = false;
    float MuxMaxDelay = 0.7f;
    float MuxPreload = 0.5f;
    int SwsFlags = 4; // bicubic
    TKindSettings Kind[3];
};

// A decoding context kept for one stream of an opened input (the transcode opens it).
struct TInputStream {
    TCodecContextPtr DecoderContext;
};

// One opened input file.
struct TInputFile {
    TFormatInputPtr Context;
    int64_t TsOffset = 0; // added to every timestamp read from this input
    std::vector<TInputStream> Streams;
    QString FileName;
};

// One created output stream with the encoder context the engine owns for it.
struct TOutputStream {
    TCodecContextPtr EncoderContext; // none for a copy stream
    TCodecRef Encoder;               // encoder named by the codec setting, else the guessed one
    bool NamedEncoder = false;       // the encoder came from a codec name
    bool StreamCopy = false;
    TAmrNbEncoderPtr AmrNb; // the engine's own AMR-NB encoder, when it stands in
    TBitstreamFilterChain Filters;
    int SourceFile = -1; // an output copying every stream: the input file and stream this one copies
    int SourceStream = -1;
};

// One created output file; in join mode several output entries share one. A file on disk is written under
// a hidden work name beside its final name and takes the final name only when Keep finds it finished.
struct TOutputFile {
    AVFormatContext* Context = nullptr;
    QString FileName;          // the final name (empty when the format writes no file)
    QByteArray WorkName;       // the file being written; empty when writing straight to FileName
    bool ClaimedEmpty = false; // FileName was an empty regular file at creation (the job's claim of
    uint64_t ClaimDevice = 0;  // the name): such a file is removed again when nothing replaces it
    uint64_t ClaimInode = 0;
    bool TrailerWritten = false; // the run ended the file properly
    bool Closed = false;         // Keep or Drop has run
    int64_t VideoPackets = 0;    // packets written, by kind of stream
    int64_t AudioPackets = 0;
    int64_t OtherPackets = 0;
    std::vector<TOutputStream> Streams;
    ~TOutputFile();

    // True when the file holds what an output needs: a video frame when it has video, else audio when it has
    // audio, else any packet; and its trailer.
    bool HasContent() const;
    // Closes the file and gives it its final name; empty, or the reason it could not be kept (the work file
    // is then removed).
    QString Keep();
    // Closes the file and removes what the run wrote (the work file, or a file still empty at its name).
    void Drop();
};

// The name of the hidden work file for FinalName that this process tries first: "." + the final name's
// file name + "." + the process id + ".part" beside it. A host that must end at once removes it.
QByteArray PreferredWorkName(const QString& FinalName);
// Creates a new hidden work file beside FinalName (never an existing file or link): the preferred name, or a
// random one when that is taken. The open handle, or -errno; WorkName receives its name.
int CreateWorkFile(const QString& FinalName, QByteArray& WorkName);
// The text of a failed write to FileName: the cause for storage errors ("No space left on device"), else
// the output format's refusal with the library's own reason.
QString WriteErrorText(const QString& FileName, int Code);

// The names of the built-in presets and the text of one (empty when there is none of that name).
QStringList BuiltinPresetNames();
QString BuiltinPresetText(const QString& Name);

// The engine core: the option state of one conversion and the set-up of its files. Not thread-safe;
// one thread sets a task up, and later one worker runs it.
class TCustomFFmpeg {
public:
    TCustomFFmpeg();
    virtual ~TCustomFFmpeg();
    TCustomFFmpeg(const TCustomFFmpeg&) = delete;
    TCustomFFmpeg& operator=(const TCustomFFmpeg&) = delete;

    // Closes everything, sets the defaults and creates the option contexts (libraries must be loaded).
    void Prepare();
    // Gives every setting its default and empties every list.
    void SetDefaults();
    // Frees the option contexts and closes every input and output file; outputs not kept are removed.
    void CloseAll();
    // Closes every output file and gives each finished one its final name. Stopped: a file without content
    // is removed quietly. Empty, or the reason an output could not be kept (that file is removed).
    QString KeepOutputs(bool Stopped);

    // Passes of ApplyOptionString: which option names a call applies.
    enum TOptionPass { opNewStreams, opPresets, opCodecs, opSize, opFilters, opGeneral };
    // Splits Text into name=value lines and applies those whose name belongs to Pass.
    void ApplyOptionString(const QString& Text, TOptionPass Pass);
    // Applies one named option; raises FFmpegException (or EConvertError / EAssertionFailed).
    void SetOption(const QString& Name, const QString& Value);
    // Sets a library option by name on the option contexts; true when one accepted the value.
    bool SetGenericOption(const QString& Name, const QString& Value);
    // Copies every set generic option whose flags contain Flags from Source onto Target.
    void ApplyGenericOptions(void* Target, void* Source, int Flags);
    // Looks a codec up by name; false with the task's error text set. An empty name succeeds with none.
    bool FindCodec(const QString& Name, AVMediaType MediaType, bool Encoder, TCodecRef& Result);

    // Converts the input files into the output files: stream mapping, codec opening, headers, the packet
    // loop until the inputs end, a limit is reached or a stop is requested, then drain, trailers, codecs
    // closed. Raises FFmpegException on a fatal failure. Control carries the task's stop request, pause gate
    // and progress event.
    void Transcode(const TTranscodeControl& Control);

    // Applies a built-in or file preset ("apre", "vpre", "spre", "fpre").
    void ApplyPreset(const QString& OptionName, const QString& Value);
    // Applies a target type ("vcd", "svcd", "dvd", "dv", "dv50") for a norm ("pal", "ntsc", "film", else
    // auto).
    void ApplyTarget(const QString& Type, const QString& Norm, const QString& FallbackNorm);

    // Opens an input file with the current settings; false with ErrorMessage set.
    bool OpenInput(const QString& FileName);
    // Creates an output file and its streams; the number of output entries, or -1 with ErrorMessage set.
    int OpenOutput(const QString& FileName, bool Join);
    // Adds a video, audio or subtitle stream to an output context from the current settings.
    void NewVideoStream(AVFormatContext* Context);
    void NewAudioStream(AVFormatContext* Context);
    void NewSubtitleStream(AVFormatContext* Context);
    // What a subtitle output without a named codec does with the inputs' subtitles.
    enum TSubtitlePlan { spAsAsked, spCopy, spConvert, spLeaveOut };
    // The plan for the subtitles in an output of Format; Target is the codec they are converted to.
    TSubtitlePlan PlanSubtitles(const AVOutputFormat* Format, AVCodecID& Target) const;
    // The first subtitle stream of the inputs (the one an unmapped subtitle output is fed from), or null.
    const AVCodecParameters* FirstInputSubtitle() const;
    // Adds a stream of Kind to the output Context (one of the three above).
    void NewStream(AVFormatContext* Context, TStreamKind Kind);

    // The input record's options, in the order of task creation: ExtOptions general and codecs
    // passes, then FileFormat, StartTime, ProgramID.
    void ApplyInputOptions(const TInputOptions& Options);
    // The output record's options before the file is created, in the fixed order of the fields (the
    // target, codecs, presets, general fields, size, filters). The host then calls OpenOutput and
    // afterwards ApplyOptionString(ExtOptions, opNewStreams).
    void ApplyOutputOptions(const TOutputOptions& Options);

    // Typed setters used for record fields (each ignores the values its field leaves unset).
    void SetStartTime(int64_t Value);
    void SetRecordingTime(int64_t Value);
    void SetProgramId(int Value);
    void SetVolume(int Value);
    void SetAudioSync(int Value);
    void SetVideoSync(int Value);
    void SetMuxMaxDelay(float Value);
    void SetMuxPreload(float Value);
    void SetSampleRate(int Value);
    void SetChannels(int Value);
    void SetCropPad(const QString& Name, int Value);
    void SetPadColorRGB(uint32_t Rgb);
    void SetDisabled(TStreamKind Kind, bool Value);
    void SetCopyTimestamps(bool Value);
    void SetLanguage(TStreamKind Kind, const QString& Value);

    // State readers for the component, the transcode and the tests.
    const TOptionState& Options() const { return FOpt; }
    TOptionState& MutableOptions() { return FOpt; }
    const QString& ErrorMessage() const { return FErrorMessage; }
    int64_t TotalDuration() const { return FTotalDuration; }
    void SetTotalDuration(int64_t Value) { FTotalDuration = Value; }
    bool JoinMode() const { return FJoinMode; }
    bool FiltersInUse() const { return FFiltersInUse; }
    bool CustomHook() const { return FCustomHook; }
    bool StopAtLongestStream() const { return FStopAtLongestStream; }
    // Warnings of the task's set-up (streams an output leaves out), in order; each was logged too.
    const QStringList& Warnings() const { return FWarnings; }
    // Where the last run's stream copy really started and ended, in microseconds of input time (the
    // presentation time of the key frame it started on, the end of the last picture it copied); -1 when
    // the run copied nothing.
    int64_t CopyCutStart() const { return FCopyCutStart; }
    int64_t CopyCutEnd() const { return FCopyCutEnd; }
    // An exact cut's pictures re-encoded at its head and its tail, and where its sound starts against its
    // first picture (microseconds); -1, -1 and 0 for other runs.
    int ExactHeadPictures() const { return FExactHead; }
    int ExactTailPictures() const { return FExactTail; }
    int64_t ExactAudioOffset() const { return FExactAudioOffset; }
    // An exact cut's last picture: its presentation time in microseconds of input time; -1 for other runs.
    int64_t ExactLastPicture() const { return FExactLastPicture; }
    const std::vector<TInputFile>& InputFiles() const { return FInputFiles; }
    const std::vector<std::shared_ptr<TOutputFile>>& OutputFiles() const { return FOutputFiles; }
    const std::vector<const AVCodec*>& InputDecoders() const { return FInputDecoders; }
    const QStringList& GenericOptionNames() const { return FGenericNames; }
    const std::vector<std::pair<QString, QString>>& PrivateOptions() const { return FPrivateOptions; }
    AVCodecContext* CodecOptions(AVMediaType Type) const;
    AVFormatContext* FormatOptions() const { return FFormatOpts.get(); }
    SwsContext* ScalerOptions() const { return FSwsOpts.get(); }

    // Splits option text into (name, value) lines as ApplyOptionString does (names lower-cased).
    static std::vector<std::pair<QString, QString>> SplitOptionLines(const QString& Text);
    // The pass an option name belongs to.
    static TOptionPass PassOfName(const QString& Name);
    // The framework's number syntax: decimal or "$" hexadecimal integers, C-locale floats.
    static int StrToInt(const QString& Text);
    static double StrToFloat(const QString& Text);
    // Pad colour 0x00BBGGRR to full-range Y, U, V.
    static void RgbToYuv(uint32_t Rgb, int Yuv[3]);
    // Successor of a codec name this library generation no longer has ("libfaac" gives "aac").
    static QString CodecSuccessor(const QString& Name);

protected:
    void Log(TLogLevel Level, const QString& Msg) const;
    void CheckLibraries() const;

    // The re-encoding paths and the progress report, called by the transcode run. SetupVideoPath and
    // SetupAudioPath prepare an output stream that re-encodes; PrepareVideoFrame and AdjustVolume work on
    // decoded data once per input stream; EncodeVideoFrame (gives the bytes of the last frame written) and
    // EncodeAudioSamples encode it for one output stream; FlushAudioEncoder writes what an audio path still
    // buffers before its encoder is drained; ReportProgress makes one progress report.
    virtual void SetupVideoPath(TTranscodeRun& Run, TOutputStreamState& Ost, TInputStreamState& Ist);
    virtual void SetupAudioPath(TTranscodeRun& Run, TOutputStreamState& Ost, TInputStreamState& Ist);
    virtual void PrepareVideoFrame(TTranscodeRun& Run, TInputStreamState& Ist, AVFrame* Picture);
    virtual void AdjustVolume(TTranscodeRun& Run, TInputStreamState& Ist, AVFrame* Samples);
    virtual int EncodeVideoFrame(TTranscodeRun& Run, TOutputStreamState& Ost, TInputStreamState& Ist,
                                 AVFrame* Picture);
    virtual void EncodeAudioSamples(TTranscodeRun& Run, TOutputStreamState& Ost, TInputStreamState& Ist,
                                    AVFrame* Samples);
    virtual void FlushAudioEncoder(TTranscodeRun& Run, TOutputStreamState& Ost);
    // The video filter chain (FFmpegVideo.cpp): SetupVideoFilter builds it for a stream whose pictures are
    // filtered (a filter graph is given or pictures are deinterlaced); EncodeVideoPicture encodes one
    // picture that needs no filtering (or comes from the chain); EncodeFilteredPictures encodes every
    // picture the chain has ready; FlushVideoFilter ends the chain and encodes what it still held.
    void SetupVideoFilter(TOutputStreamState& Ost, TInputStreamState& Ist, bool Known);
    int EncodeVideoPicture(TTranscodeRun& Run, TOutputStreamState& Ost, TInputStreamState& Ist,
                           AVFrame* Picture);
    int EncodeFilteredPictures(TTranscodeRun& Run, TOutputStreamState& Ost, TInputStreamState& Ist);
    void FlushVideoFilter(TTranscodeRun& Run, TOutputStreamState& Ost);
    virtual void ReportProgress(TTranscodeRun& Run, bool Last, int FileIndex);
    friend class TTranscodeRun;

    TOptionState FOpt;
    QString FErrorMessage;
    bool FFiltersInUse = false;        // the output being created uses the video filter graph
    bool FCustomHook = false;          // an output record asked for the per-frame custom hook
    bool FStopAtLongestStream = false; // the recording time ends the run when every stream reached it
    int64_t FTotalDuration = -1;
    bool FJoinMode = false;
    QStringList FWarnings;
    int64_t FCopyCutStart = -1;
    int64_t FCopyCutEnd = -1;
    int FExactHead = -1;
    int FExactTail = -1;
    int64_t FExactAudioOffset = 0;
    int64_t FExactLastPicture = -1;

    // Option contexts: one codec option object per media type, the container option object, the
    // scaler context, the names of set generic options and the options kept for private classes.
    TCodecContextPtr FCodecOpts[AVMEDIA_TYPE_NB];
    TFormatOptionsPtr FFormatOpts;
    TSwsContextPtr FSwsOpts;
    QStringList FGenericNames;
    std::vector<std::pair<QString, QString>> FPrivateOptions;

    std::vector<TInputFile> FInputFiles;
    std::vector<const AVCodec*> FInputDecoders;
    std::vector<std::shared_ptr<TOutputFile>> FOutputFiles;
    TOutputFile* FPendingOutput = nullptr; // the output file OpenOutput is creating
    // The hook library entries added by "vhook"; CloseAll releases them.
    std::shared_ptr<THookLibraryList> FHookLibraries;

private:
    // Option handlers by concern.
    bool SetFlagOrNumberOption(const QString& Name, const QString& Value);
    void SetBitRate(const QString& Name, const QString& Value);
    void SetAspect(const QString& Value);
    void SetPixFmt(const QString& Value);
    void SetSampleFmt(const QString& Value);
    void SetCrop(const QString& Name, int Value);
    void SetCodecChoice(TStreamKind Kind, const QString& Value);
    void SetCodecTag(TStreamKind Kind, const QString& Value);
    void SetMatrix(std::vector<uint16_t>& Matrix, const QString& Value);
    void SetBitstreamFilter(const QString& Name, const QString& Value);
    void SetMap(const QString& Value);
    void SetMetaDataMap(const QString& Value);
    void SetTsScale(const QString& Value);
    void SetMetaData(const QString& Value);
    void SetVHook(const QString& Value);
    void SetTargetOption(const QString& Value);
    void AddNewStream(TStreamKind Kind);
    int64_t ParseTime(const QString& Name, const QString& Value, bool IsDuration) const;
    // Private options: checked against the chosen encoders and muxer, kept for stream and file creation.
    int FindPrivateOption(const QString& Name, const QString& Value);
    void ApplyPrivateOptions(void* PrivData) const;
    void KeepPrivateOption(const QString& Name, const QString& Value);

    // Output set-up steps.
    void CheckInputKinds(bool Join, bool& HasVideo, bool& HasAudio, bool& HasSubtitle) const;
    // An output that copies both video and audio copies every stream of its inputs: true when so.
    bool CopiesEveryStream() const;
    // Adds a copy stream of Kind for every input stream of that kind the container can carry (the first
    // input only when Join); the others are named in a warning.
    void NewCopyStreams(AVFormatContext* Context, TStreamKind Kind, bool Join);
    // Chooses a video or audio stream's encoder (the named one, or the format's guessed codec) and makes
    // its context with the generic and private options applied.
    AVCodecContext* CreateStreamEncoder(AVFormatContext* Context, const TKindSettings& K, AVMediaType Type,
                                        TOutputStream& Out);
    AVStream* CreateStream(AVFormatContext* Context, TStreamKind Kind, TOutputStream& Out);
    TOutputFile* OutputFileOf(AVFormatContext* Context) const;
    void SetRcOverride(AVCodecContext* Enc, const QString& Text);
};

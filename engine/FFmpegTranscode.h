// The records of one transcode run: input and output state tables, the loop state, and the run itself.
#pragma once

#include "engine/FFmpeg.h"
#include "engine/FFmpegProgress.h"
#include "media/MyUtils.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct TVideoPath; // a re-encoded video stream's scaler, work picture and bands (FFmpegVideo.cpp)
struct TAudioPath; // a re-encoded audio stream's resampler and sample FIFO (FFmpegAudio.cpp)

// The decode threads of a run and what they decoded (FFmpegDecodeThread.cpp).
class TDecodeAhead;
// The writer thread of a copy-only run (FFmpegCopyWriter.h).
class TCopyWriter;

// The state of an exact cut (FFmpegExactCut.h).
struct TExactCutState;
enum class TExactPart : int;

// What the task hands to a run: its stop request, its pause gate, its progress event and its settings.
struct TTranscodeControl {
    std::function<bool()> StopRequested; // read at the top of every loop iteration
    std::function<void()> PauseGate;     // holds the worker while paused; called holding no lock
    std::function<void(const TProgressInfo&)> Progress; // the engine's progress event (TaskIndex left 0)
    int64_t ProgressInterval = 500000;                  // microseconds between progress reports
    uint8_t PreviewFlags = 0; // bit 0 preview window, bit 1 preview bitmaps, as they were at set-up
    // The preview step: offered every video frame handed to an encoder (the encoder's context, the frame,
    // its time in microseconds and the hook frame counter). Unset: no previews.
    std::function<void(const AVCodecContext* Encoder, const AVFrame* Frame, int64_t PTS, int FrameNumber)>
        Preview;
    // The custom hook: the picture as a 24-bit bitmap to look at or draw on (under CanvasLock), Update (true
    // on entry) copies it back, StopHook ends all hooking for the run. Called only when an output asked for
    // it.
    std::function<void(QImage* Bitmap, std::mutex* CanvasLock, bool& StopHook, bool& Update, int64_t PTS,
                       int FrameNumber)>
        CustomHook;
    bool SeekToSegment = true; // move inputs to the key frame at or before an output start time; false
                               // reads every input from its beginning (same output, more work)

    // Decode on threads of their own while the worker encodes (the same output); false decodes on the
    // worker.
    bool ThreadedCoding = true;
    // Write a copy-only run's packets on a thread of their own while the worker reads (the same output).
    // Off by default: measured on two cores, handing the packets over cost more than the writes it took
    // off the worker (a 1 GB Matroska copy took 1.7 s threaded against 1.5 s on the worker alone).
    bool ThreadedCopy = false;
};

// One input file of the run.
struct TInputFileState {
    bool AtEnd = false;  // reading returned end of file or an error
    int FirstInput = 0;  // index of the file's first stream in the input stream table
    int StreamCount = 0; // streams at set-up; packets of later streams are ignored
    bool Moved = false;  // the seek moved the file to shortly before the segment's start
};

// One stream of an input file (the input stream table).
struct TInputStreamState {
    int FileIndex = 0;
    int Index = 0;
    AVStream* Stream = nullptr;
    AVCodecContext* Decoder = nullptr; // the input's decoding context (owned by the input file)
    bool Idle = true;                  // no output stream takes data from it: its packets are dropped unread
    bool Decode = false;               // some output stream re-encodes from it
    bool DecoderOpen = false;          // the run opened Decoder
    int64_t Start = 0;                 // wall clock at set-up (rate emulation), microseconds
    int64_t ExpectedTime = AV_NOPTS_VALUE; // predicted time of the next data, microseconds
    int64_t CurrentTime = 0;               // time of the data being processed, microseconds
    bool FirstCorrection = true;           // no audio drift correction made yet
    bool MultiFrameWarned = false;         // the multiple-frames warning was given
    bool Drained = false;                  // join mode: drained when its file ended
    float Quality = 0;                     // quality of the last decoded picture
    int64_t PacketTime = AV_NOPTS_VALUE;   // dts of the last packet read, microseconds
};

// One stream of an output file (the output stream table; its position is the stream's global index).
struct TOutputStreamState {
    int FileIndex = 0;
    int Index = 0;
    int InputIndex = 0;                // the input stream that feeds it
    AVFormatContext* File = nullptr;   // the output file's context
    AVStream* Stream = nullptr;        // the library stream (owned by the output file)
    TOutputStream* Setup = nullptr;    // the stream as the output set-up made it: encoder, bitstream filters
    AVCodecContext* Encoder = nullptr; // encoding context; none for a copy
    bool Reencode = false;             // false: stream copy
    bool EncoderOpen = false;          // the run opened Encoder
    int FrameNumber = 0;               // frames (video) or packets (copy) written
    TInputStreamState* ClockSource = nullptr; // the stream whose time drives A/V sync
    int64_t OutputPosition = 0;               // encoder time-base units: frames (video) or samples (audio)
    AVRational TimeBase{0, 1};                // time base of the packets handed to MuxPacket
    int64_t EndTime = AV_NOPTS_VALUE; // end of the last packet written, in TimeBase (the stream's position)
    int64_t CopyStartPts = AV_NOPTS_VALUE; // stream copy: pts (input) of the key frame the output started on
    bool CopyStarted = false;              // stream copy: the first packet was written
    int ReorderDepth = 0;                  // stream copy: pictures a decoder holds back (B-frames)
    std::vector<int64_t> PendingShown;     // stream copy with reordering: presentation times (TimeBase) not
                                           // yet handed out as decode times, a min-heap
    int64_t FirstShown = AV_NOPTS_VALUE;   // stream copy with reordering: pts of the first packet (TimeBase)
    int64_t FirstStep = 1;                 // stream copy with reordering: duration of the first packet
    int64_t LastDts = AV_NOPTS_VALUE;      // stream copy: decode time of the last packet written (TimeBase)
    int64_t ShiftTicks = AV_NOPTS_VALUE;   // stream copy: how far its times are moved back (TimeBase)
    bool SetsInFront = false; // stream copy of H.264/HEVC into a container without a header for parameter
                              // sets: the first picture copied must carry them
    std::vector<uint8_t> ParameterSets; // the latest parameter sets of the source (Annex B), put in front
                                        // of the first picture copied when it lacks its own
    bool Active = false;                // counts for progress reports
    bool Ended = false;                 // reached the end of the segment: takes no more data
    FILE* PassLog = nullptr;            // two-pass statistics being written (pass 1)
    AVCodecID JoinCodecId = AV_CODEC_ID_NONE; // join mode: the encoder's codec id, restored on re-opening
    std::vector<AVBSFContext*> Filters;       // initialised bitstream filters of Setup, in chain order
    std::shared_ptr<TVideoPath> VideoPath;    // re-encoded video: made by SetupVideoPath
    std::shared_ptr<TAudioPath> AudioPath;    // re-encoded audio: made by SetupAudioPath
    TCodedFrameStats Coded;                   // re-encoded video: what the encoder told of its frames
    std::shared_ptr<AVFrame> LastPicture;     // constant-rate video: the last picture encoded
    int64_t LastPictureEnd = AV_NOPTS_VALUE;  // when that picture's time ends, microseconds

    // The stream's position in seconds (0 before its first packet).
    double Position() const;
};

// The video path's A/V sync rule: how many output frames a picture becomes (0: dropped, more than 1:
// duplicated). InFrames is the picture's time in frames of the encoder's time base; VideoSync is the
// "vsync" setting (-1 automatic, 0 pass-through, 1 constant rate, 2 variable rate); VariableRate tells that
// the output format takes variable frame rates. Pass-through and variable rate may move OutputPosition to
// the picture's position.
int VideoFrameCopies(int VideoSync, bool VariableRate, double InFrames, int64_t& OutputPosition);

// Copies the stream-level side data of In (only that of type Only, when given) onto Out; a type Out already
// has is left as it is.
void CopyStreamSideData(const AVStream* In, AVStream* Out, AVPacketSideDataType Only = AV_PKT_DATA_NB);

// The volume step: scales every sample of Frame (any sample format, planar or packed) by Volume / 256,
// rounded and clipped to the format's range. 256 leaves the samples unchanged.
void ApplyVolume(AVFrame* Frame, int Volume);

// The samples of a decoded audio frame inside a segment. The frame starts at Time and holds Samples samples
// at Rate per second; the segment runs from Start to End (microseconds; AV_NOPTS_VALUE: open on that side).
// First is the first sample kept (the one at Start), Count how many are kept (0: none).
struct TSampleSpan {
    int First = 0;
    int Count = 0;
};
TSampleSpan SegmentSamples(int64_t Time, int Samples, int Rate, int64_t Start, int64_t End);

// The stream clock at a packet read from Ist: takes its decode time, and for a stream that is not decoded
// moves the clock past the packet. Gives the packet's time in microseconds and its Duration.
int64_t FollowPacketClock(TInputStreamState& Ist, const AVPacket* Packet, int64_t& Duration);
// The stream clock at a decoded frame of Ist: its time becomes the current time, the next is expected one
// frame later.
void FollowFrameClock(TInputStreamState& Ist, const AVFrame* Frame);

// One run of Transcode: the tables, the loop and the per-packet routines. Lives for one call of Transcode;
// its destructor releases what the run still holds (codecs it opened, statistics files).
class TTranscodeRun {
public:
    TTranscodeRun(TCustomFFmpeg& Engine, const TTranscodeControl& Control);
    ~TTranscodeRun();
    TTranscodeRun(const TTranscodeRun&) = delete;
    TTranscodeRun& operator=(const TTranscodeRun&) = delete;

    // Set-up, packet loop and shut-down; raises FFmpegException on a fatal failure.
    void Execute();

    // Per-packet work for one input stream: Packet, or nullptr to drain its decoder. 0, or -1 when decoding
    // failed.
    int ProcessPacket(TInputStreamState& Ist, int IstIndex, const AVPacket* Packet);
    // The custom hook on Picture, a decoded picture of Ist about to be encoded: Picture is first given its
    // own buffers when the decoder still refers to them, so a drawing never reaches later pictures.
    void RunCustomHook(TInputStreamState& Ist, AVFrame* Picture);
    // The frame hooks on Picture: the custom hook when an output asked for it, else the hook libraries;
    // none once a hook asked to stop.
    void RunFrameHooks(TInputStreamState& Ist, AVFrame* Picture);
    // The hook libraries on a private copy of Picture (made only when the decoder still refers to it).
    void RunHookLibraries(TInputStreamState& Ist, AVFrame* Picture);
    // Takes what the encoder told of a coded video frame of Ost (its quality, picture type and errors) and
    // writes the frame's line to the video statistics file when one is set.
    void NoteCodedVideoPacket(TOutputStreamState& Ost, const AVPacket* Packet);
    // Writes a packet of Ost (in Ost.TimeBase) through the stream's bitstream filters; takes the packet's
    // data.
    void MuxPacket(TOutputStreamState& Ost, AVPacket* Packet);
    // Encodes and writes a decoded subtitle with the packet time Pts (input stream time base).
    void EncodeSubtitle(TOutputStreamState& Ost, TInputStreamState& Ist, AVSubtitle* Subtitle, int64_t Pts);
    // Keeps Frame, the picture just handed to the encoder of Ost (a constant-rate output), so that the end
    // of the segment can repeat it; Reused tells that its buffer is reused for the next picture.
    void KeepLastPicture(TOutputStreamState& Ost, const TInputStreamState& Ist, const AVFrame* Frame,
                         bool Reused);
    // Frames a constant-rate output of Ost may still write before the end mark (its length at the output
    // rate, rounded); unlimited for other outputs and without an end mark.
    int64_t FramesLeftInSegment(const TOutputStreamState& Ost) const;
    // Repeats the kept picture until the output reaches the end of its time (at most the end mark).
    void RepeatLastPicture(TOutputStreamState& Ost);
    // Drains the encoder of Ost, writing what it still holds.
    void DrainEncoder(TOutputStreamState& Ost);
    // Sends a frame (nullptr: drain) to Ost's encoder and writes every packet it gives; 0 or the bytes
    // written.
    int64_t EncodeFrame(TOutputStreamState& Ost, const AVFrame* Frame);

    TCustomFFmpeg& Engine;
    const TTranscodeControl& Control;
    std::vector<TInputFileState> InputFiles;
    std::vector<TInputStreamState> InputStreams;
    std::vector<TOutputStreamState> OutputStreams;
    int GroupSize = 0; // join mode: output streams per input file
    bool JoinMode = false;
    int64_t RunStartTime = 0;                    // wall clock when the loop began, microseconds
    int64_t VideoBytes = 0;                      // bytes written by video streams
    int64_t AudioBytes = 0;                      // bytes written by audio streams
    int64_t ExtendedSize = 0;                    // bytes of codec global headers
    int64_t LastReportTime = 0;                  // wall clock of the last progress report
    int HookFrameCounter = 0;                    // decoded pictures that reached a video encoder's stage
    int DuplicatedFrames = 0;                    // frames the video sync rule repeated
    int DroppedFrames = 0;                       // pictures the video sync rule left out
    bool DupDropChanged = false;                 // the two counts changed since the log last showed them
    int64_t WrittenDuration = -1;                // the output's length at the last report, microseconds
    bool HooksStopped = false;                   // the custom hook asked to stop, or its conversion failed
    std::unique_ptr<TFrameBitmap> HookConverter; // the custom hook's bitmap, made on first use
    std::vector<uint8_t> SubtitleBuffer;         // output buffer of the subtitle encoder, made on first use

    // The video statistics file, opened on first use.
    struct TFileCloser {
        void operator()(FILE* File) const { std::fclose(File); }
    };
    std::unique_ptr<FILE, TFileCloser> VideoStatsFile;

    // Stream copy. The first copied video stream leads: the copy starts on its first key frame presented at
    // or after the start time; the other copied streams start there too (their packets are held until that
    // key frame is found). When every output stream is a copy, times are shifted so that key frame is
    // shown at 0; otherwise by the start time, as the re-encoded streams are.
    bool CopyCut = false;                   // some output stream is a copy
    bool ShiftToCut = false;                // every output stream is a copy
    TOutputStreamState* CopyLead = nullptr; // the leading copied video stream, when there is one
    int64_t CutStart = AV_NOPTS_VALUE;      // presentation time the copy starts at, microseconds
    int64_t CutStartPts = AV_NOPTS_VALUE;   // the same in the leading stream's time base
    AVRational CutStartBase{1, 1000000};    // that time base
    int64_t CutEnd = AV_NOPTS_VALUE;        // end of the last picture (or packet, without video) copied
    struct THeldPacket {
        size_t OutputIndex;
        size_t InputIndex;
        TPacketPtr Packet;
        int64_t Time;
        int64_t Duration;
    };
    std::vector<THeldPacket> HeldPackets; // copied packets read before the leading key frame, in read order
    TPacketPtr CopyOut;                   // the packet each copied packet is written through, made once

    // Decoding ahead: the inputs with decoded streams are read and decoded on threads of their own; the loop
    // takes each packet with the frames it gave, in read order, so the run makes the same output as one
    // that decodes on the worker. Empty when the run decodes on the worker.
    std::shared_ptr<TDecodeAhead> Ahead;

    // Writing on a thread of its own: set while a run that only copies packets hands them to a writer
    // thread (FFmpegCopyWriter.cpp). Empty when the loop writes itself.
    std::unique_ptr<TCopyWriter> Writer;

    // An exact cut: set when the run re-encodes the edges of a copied video stream
    // (FFmpegTranscodeExact.cpp).
    std::shared_ptr<TExactCutState> Exact;

private:
    // Set-up steps.
    void BuildInputTables();
    void BuildOutputTable();
    void MapStreams();
    void SetStreamParameters();
    void SetCopyParameters(TOutputStreamState& Ost, TInputStreamState& Ist);
    void OpenPassLog(TOutputStreamState& Ost, int GlobalIndex);
    // Opens the encoders of the re-encoded streams: the subtitle ones (Subtitles) or all others.
    void OpenEncoders(bool Subtitles);
    void OpenDecoders();
    void SeekToSegment();
    // Microseconds input file F is read from before a segment's start: its decoded sound's preroll.
    int64_t SegmentPreroll(size_t F) const;
    // True when, read from where input file F now stands, each of its decoded video streams reaches a key
    // frame shown at or before FileStart (file time, microseconds) and its other sound and video streams
    // begin at or before it (decoded sound: Preroll before it). Reads packets: the caller seeks again.
    bool ReadFromEarlyEnough(size_t F, int64_t FileStart, int64_t Preroll);
    // Copies the source's file and stream tags into each output (without overriding what the job set)
    // and its chapters inside the segment, moved to the output's time line and clipped to it.
    void KeepSourceMetadata();
    // Adds to Out the chapters of In (whose times move by TsOffset) that overlap the segment.
    void KeepChapters(AVFormatContext* Out, const AVFormatContext* In, int64_t TsOffset);
    void MapMetaData();
    void InitBitstreamFilters(TOutputStreamState& Ost);
    void WriteHeaders();
    // Sets the transport stream outputs that copy an AVCHD input to its 192-byte packets.
    void KeepTransportPacketSize();
    // Sets the Matroska and WebM outputs to write no CRC-32 elements.
    void LeaveOutMatroskaChecksums();
    void ReportMapping();
    void DumpOutputs();
    [[noreturn]] void Fail(const QString& Message, bool Dump, bool LogIt);

    // Exact cut (FFmpegTranscodeExact.cpp). PrepareExactCut reads the source's video packets around the
    // segment, plans the cut, opens the edge encoder and gives the output's sample description both
    // parameter sets; it refuses (FFmpegException) a stream it cannot join. ExactLoop reads, re-encodes and
    // copies in one pass.
    void PrepareExactCut();
    void ExactLoop();
    void ScanExactEntries(TExactCutState& State);
    void MeasureExactQuality(TExactCutState& State, const std::vector<TPacketPtr>& Head);
    void OpenExactEncoder(TExactCutState& State);
    void OpenHevcEncoder(TExactCutState& State);
    void OpenMpeg2Encoder(TExactCutState& State);
    void OpenMpeg4Encoder(TExactCutState& State);
    void PrepareFirstCopy(TExactCutState& State, AVPacket* Out);
    void RewriteCopied(TExactCutState& State, AVPacket* Out);
    void StartExactPart(TExactCutState& State, TExactPart Part);
    void FinishExactPart(TExactCutState& State);
    void DecodeExact(TExactCutState& State, const AVPacket* Packet);
    void EncodeExact(TExactCutState& State, AVFrame* Frame);
    void WriteExactVideo(TExactCutState& State, AVPacket* Packet, bool Encoded);
    void CopyExactOther(TOutputStreamState& Ost, TInputStreamState& Ist, const AVPacket* Packet);

    // Loop and shut-down.
    void Loop();
    void EndOfJoinedFile(int FileIndex, double& MaxOutputTime);
    void ShutDown();
    // Adds a warning when the output ended more than a second before the end mark without a stop.
    void WarnOfAShortSource();
    void CloseCodecs();
    void CorrectTimestamps(AVPacket* Packet, TInputStreamState& Ist, TInputFileState& File);

    // Per-packet steps.
    void OutputDecoded(TInputStreamState& Ist, int IstIndex, const AVPacket* Packet, AVFrame* Frame,
                       AVSubtitle* Subtitle);
    void CopyPacket(TOutputStreamState& Ost, TInputStreamState& Ist, const AVPacket* Packet, int64_t Time,
                    int64_t Duration);
    void WriteCopy(TOutputStreamState& Ost, TInputStreamState& Ist, const AVPacket* Packet, int64_t Time,
                   int64_t Duration, int64_t Shown);
    // Keeps the parameter sets of a packet of Ost that the copy leaves out (before its start).
    void NoteParameterSets(TOutputStreamState& Ost, const AVPacket* Packet) const;
    // Puts the kept parameter sets in front of Out, the first picture Ost copies, unless it has its own.
    void PutParameterSetsInFront(TOutputStreamState& Ost, AVPacket* Out) const;
    // The decode time of the next copied packet of a reordered stream shown at Pts (TimeBase units).
    int64_t ReorderedDts(TOutputStreamState& Ost, int64_t Pts, int64_t Duration);
    // How far copied times of a stream in Base are moved back.
    int64_t CopyShift(AVRational Base) const;
    void ReleaseHeldPackets();
    void SetUpCopyCut();
    // Ends the run with an error when the segment holds no key frame to start on; the output, which would
    // hold no picture, is closed and removed.
    [[noreturn]] void FailWithoutKeyFrame();
    void RateEmulation(const TInputStreamState& Ist) const;
    int DecodePacket(TInputStreamState& Ist, int IstIndex, const AVPacket* Packet);
    void FilterAndWrite(TOutputStreamState& Ost, AVPacket* Packet, size_t FilterIndex);
    void WritePacket(TOutputStreamState& Ost, AVPacket* Packet);
    bool EncoderIsOpen(const TOutputStreamState& Ost) const;
    bool BeforeStart(const TInputStreamState& Ist, int64_t Time) const;
    // Cuts a decoded audio frame of Ist to the segment in samples (re-encoding only); false when none of it
    // is inside. A frame at or after the end ends the re-encoded outputs of IstIndex.
    bool TrimAudioToSegment(TInputStreamState& Ist, int IstIndex, AVFrame* Frame);
    // Whether the decoded picture of Ist now in hand belongs to the segment (re-encoding only): the picture
    // that covers most of the first output frame's time is the first one, the end is alike. A picture past
    // the end ends the re-encoded outputs of IstIndex.
    bool PictureInSegment(TInputStreamState& Ist, int IstIndex);
    bool AfterEnd(int64_t Time) const;
    // Microseconds from Time to the end of the segment (0 past it, INT64_MAX without an end).
    int64_t SegmentTimeLeft(int64_t Time) const;
    // One decoded frame of Ist from Packet (nullptr: drained), the Count-th of that packet: stream clock,
    // then the output steps.
    void OutputFrame(TInputStreamState& Ist, int IstIndex, const AVPacket* Packet, AVFrame* Frame, int Count);

    // Decoding ahead (FFmpegDecodeThread.cpp).
    friend class TDecodeAhead;
    // Starts a decode thread for each input file with a decoded video or audio stream, when the run may.
    void StartDecodeThreads();
    // The next read result of input file F: from its decode thread, else read here. The packet comes with
    // its timestamps corrected when Corrected is set.
    int ReadPacket(int F, AVPacket* Packet, bool& Corrected);
    // True when Ist's frames come from a decode thread.
    bool DecodedAhead(int IstIndex) const;
    // Outputs the frames decoded ahead for the packet the loop took last (nullptr: what draining the decoder
    // after it gives); 0, or -1 when decoding failed.
    int OutputDecodedAhead(TInputStreamState& Ist, int IstIndex, const AVPacket* Packet);
    // Ends the decode threads; what the decoders hold of the packets the loop took is kept for the drain.
    void FinishDecodeThreads();
    // Ends the decode threads and drops what they decoded (a run that failed).
    void EndDecodeThreads();
    // Starts the writer thread when the run only copies packets and may write on another thread.
    void StartCopyWriter();
};

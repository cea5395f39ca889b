// The transcode of one task: the run's steps in order and its shut-down. The set-up, the seek and the packet
// loop are in FFmpegTranscodeMapping/Codecs/Seek/Headers/Loop.cpp.
#include "engine/FFmpegTranscode.h"

#include "engine/FFmpegCopyWriter.h"
#include "engine/FFmpegExactCut.h"

#include "media/FFmpegLoader.h"
#include "media/FFmpegLogger.h"
#include "media/MyUtils.h"

namespace {} // namespace

double TOutputStreamState::Position() const {
    if (EndTime == AV_NOPTS_VALUE)
        return 0.0;
    return double(EndTime) * av_q2d(TimeBase);
}

void TCustomFFmpeg::Transcode(const TTranscodeControl& Control) {
    CheckLibraries();
    TTranscodeRun Run(*this, Control);
    Run.Execute();
}

TTranscodeRun::TTranscodeRun(TCustomFFmpeg& AEngine, const TTranscodeControl& AControl)
    : Engine(AEngine), Control(AControl) {}

TTranscodeRun::~TTranscodeRun() {
    // A run that failed drops what its writer thread has not written; the files are dropped after it.
    Writer.reset();
    EndDecodeThreads();
    for (TOutputStreamState& Ost : OutputStreams) {
        if (Ost.PassLog)
            std::fclose(Ost.PassLog);
        Ost.PassLog = nullptr;
    }
    // After a failure the codecs the run opened are closed here; the contexts stay with their files.
    CloseCodecs();
}

void TTranscodeRun::Fail(const QString& Message, bool Dump, bool LogIt) {
    if (Dump)
        DumpOutputs();
    if (LogIt)
        Engine.Log(llError, Message);
    throw FFmpegException(Message);
}

void TTranscodeRun::Execute() {
    JoinMode = Engine.FJoinMode;
    BuildInputTables();
    BuildOutputTable();
    MapStreams();
    SetStreamParameters();
    OpenEncoders(false);
    OpenDecoders();
    OpenEncoders(true); // after the decoders: subtitle encoders take their decoder's header
    for (TInputStreamState& Ist : InputStreams) {
        Ist.CurrentTime = 0;
        Ist.ExpectedTime = AV_NOPTS_VALUE;
        Ist.FirstCorrection = true;
    }
    SetUpCopyCut();
    if (Engine.FOpt.ExactCut)
        PrepareExactCut();
    if (!Exact)
        SeekToSegment();
    KeepSourceMetadata();
    MapMetaData();
    WriteHeaders();
    ReportMapping();
    RunStartTime = FF.avutil.av_gettime();
    LastReportTime = RunStartTime;
    if (Exact) {
        ExactLoop();
    } else {
        StartDecodeThreads();
        StartCopyWriter();
        Loop();
    }
    ShutDown();
}

// ---- Shut-down ----

void TTranscodeRun::ShutDown() {
    if (Writer)
        Writer->Finish();
    FinishDecodeThreads();
    for (size_t I = 0; I < InputStreams.size(); ++I) {
        TInputStreamState& Ist = InputStreams[I];
        if (Ist.Decode && !Ist.Drained)
            ProcessPacket(Ist, int(I), nullptr);
    }
    if (CopyLead && CutStart == AV_NOPTS_VALUE)
        FailWithoutKeyFrame();
    if (CopyCut) {
        Engine.FCopyCutStart = CutStart == AV_NOPTS_VALUE ? -1 : std::max<int64_t>(CutStart, 0);
        Engine.FCopyCutEnd = CutEnd == AV_NOPTS_VALUE ? -1 : std::max<int64_t>(CutEnd, 0);
    }
    const int Count = JoinMode ? 1 : int(Engine.FOutputFiles.size());
    for (int F = 0; F < Count; ++F) {
        TOutputFile& File = *Engine.FOutputFiles[F];
        TakeLibraryError();
        if (!File.WorkName.isEmpty()) {
            // A muxer that moves its index to the front ("faststart") reads the file back by its name:
            // that is the work file until the run is finished.
            if (char* Url = FF.avutil.av_strdup(("file:" + File.WorkName).constData())) {
                FF.avutil.av_freep(&File.Context->url);
                File.Context->url = Url;
            }
        }
        const int Ret = FF.avformat.av_write_trailer(File.Context);
        if (Ret < 0)
            throw FFmpegException(WriteErrorText(File.FileName, Ret));
        File.TrailerWritten = true;
    }
    Engine.ReportProgress(*this, true, -1);
    WarnOfAShortSource();
    CloseCodecs();
    // A finished or stopped run gives its outputs their names; one that holds nothing, or cannot be written
    // to its end, is a failure and leaves no file.
    const QString Failure = Engine.KeepOutputs(Control.StopRequested && Control.StopRequested());
    if (!Failure.isEmpty())
        throw FFmpegException(Failure);
}

// How far an output may end before its end mark without a word: more than a picture or a sound packet,
// less than any real shortfall.
constexpr int64_t ShortfallTolerance = 1000000;

void TTranscodeRun::WarnOfAShortSource() {
    const TOptionState& Opt = Engine.FOpt;
    const bool Stopped = Control.StopRequested && Control.StopRequested();
    if (JoinMode || Stopped || Opt.RecordingTime == INT64_MAX)
        return;
    // A copy starts at a key frame after the start mark, so its own end is measured against the end mark;
    // a re-encoded output starts at the mark, so its length is measured against the marked length.
    int64_t Shortfall = 0;
    if (CopyCut && CutEnd != AV_NOPTS_VALUE)
        Shortfall = Opt.StartTime + Opt.RecordingTime - CutEnd;
    else if (WrittenDuration >= 0)
        Shortfall = Opt.RecordingTime - WrittenDuration;
    if (Shortfall <= ShortfallTolerance)
        return;
    // The source's data ended first: a file cut short, or a header that promises more than the file holds.
    const QString Warning =
        QStringLiteral("The source ends before the end mark: the output stops %1 s short of it")
            .arg(double(Shortfall) / 1e6, 0, 'f', 2);
    Engine.FWarnings << Warning;
    Engine.Log(llWarning, Warning);
}

void TTranscodeRun::CloseCodecs() {
    const int Count = JoinMode ? GroupSize : int(OutputStreams.size());
    for (int G = 0; G < Count && G < int(OutputStreams.size()); ++G) {
        TOutputStreamState& Ost = OutputStreams[G];
        if (!Ost.EncoderOpen)
            continue;
        std::lock_guard<std::mutex> Lock(CodecLock);
        FF.avutil.av_freep(&Ost.Encoder->stats_in);
        FF.avcodec.avcodec_close(Ost.Encoder);
        Ost.EncoderOpen = false;
    }
    for (TInputStreamState& Ist : InputStreams) {
        if (!Ist.DecoderOpen)
            continue;
        std::lock_guard<std::mutex> Lock(CodecLock);
        FF.avcodec.avcodec_close(Ist.Decoder);
        Ist.DecoderOpen = false;
    }
}

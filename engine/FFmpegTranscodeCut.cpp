// The edges of a re-encoded segment: sound cut at the marks to the sample, and the last picture of a
// constant-rate output repeated until its time (or the end mark) is filled.
#include "engine/FFmpegTranscode.h"

#include "media/FFmpegLoader.h"

#include <algorithm>
#include <cmath>

namespace {

// The index of the sample at Time (microseconds) in a frame that starts at FrameTime, rounded to the nearest.
int64_t SampleIndex(int64_t Time, int64_t FrameTime, int Rate) {
    const int64_t Offset = Time - FrameTime;
    const int64_t Scaled = Offset * Rate;
    return Scaled >= 0 ? (Scaled + 500000) / 1000000 : -((-Scaled + 500000) / 1000000);
}

// Replaces Frame by its samples First .. First + Count - 1 (a new buffer; the decoder's stays untouched).
void KeepSamples(AVFrame* Frame, int First, int Count) {
    TFramePtr Part(FF.avutil.av_frame_alloc());
    if (!Part)
        throw FFmpegException(QStringLiteral("Out of memory in do_audio_out"));
    Part->format = Frame->format;
    Part->sample_rate = Frame->sample_rate;
    Part->nb_samples = Count;
    if (FF.avutil.av_channel_layout_copy(&Part->ch_layout, &Frame->ch_layout) < 0 ||
        FF.avutil.av_frame_get_buffer(Part.get(), 0) < 0 ||
        FF.avutil.av_frame_copy_props(Part.get(), Frame) < 0)
        throw FFmpegException(QStringLiteral("Out of memory in do_audio_out"));
    if (FF.avutil.av_samples_copy(Part->extended_data, Frame->extended_data, 0, First, Count,
                                  Frame->ch_layout.nb_channels, AVSampleFormat(Frame->format)) < 0)
        throw FFmpegException(QStringLiteral("av_audio_convert() failed"));
    FF.avutil.av_frame_unref(Frame);
    FF.avutil.av_frame_move_ref(Frame, Part.get());
}

// A new empty frame held by a shared owner.
std::shared_ptr<AVFrame> NewSharedFrame() {
    AVFrame* Frame = FF.avutil.av_frame_alloc();
    if (!Frame)
        throw FFmpegException(QStringLiteral("av_mallocz fail"));
    return std::shared_ptr<AVFrame>(Frame, TFrameDeleter());
}

// True when the frame-rate rule of an output repeats pictures to keep a constant rate.
bool ConstantRate(int VideoSync, bool VariableRateFormat) {
    return VideoSync != 0 && VideoSync != 2 && !(VideoSync < 0 && VariableRateFormat);
}

} // namespace

TSampleSpan SegmentSamples(int64_t Time, int Samples, int Rate, int64_t Start, int64_t End) {
    TSampleSpan Span;
    if (Samples <= 0 || Rate <= 0)
        return Span;
    int64_t First = 0;
    int64_t Last = Samples; // one past the last sample kept
    if (Start != AV_NOPTS_VALUE)
        First = std::clamp<int64_t>(SampleIndex(Start, Time, Rate), 0, Samples);
    if (End != AV_NOPTS_VALUE)
        Last = std::clamp<int64_t>(SampleIndex(End, Time, Rate), 0, Samples);
    if (Last > First) {
        Span.First = int(First);
        Span.Count = int(Last - First);
    }
    return Span;
}

bool TTranscodeRun::TrimAudioToSegment(TInputStreamState& Ist, int IstIndex, AVFrame* Frame) {
    const TOptionState& Opt = Engine.FOpt;
    const int Rate = Frame->sample_rate;
    if (AfterEnd(Ist.CurrentTime)) {
        for (TOutputStreamState& Ost : OutputStreams)
            if (Ost.InputIndex == IstIndex && Ost.Reencode)
                Ost.Ended = true;
        return false;
    }
    if (Rate <= 0)
        return !BeforeStart(Ist, Ist.CurrentTime);
    const int64_t Start = Opt.StartTime != 0 ? Opt.StartTime : AV_NOPTS_VALUE;
    const int64_t End = Opt.RecordingTime != INT64_MAX ? Opt.StartTime + Opt.RecordingTime : AV_NOPTS_VALUE;
    const TSampleSpan Span = SegmentSamples(Ist.CurrentTime, Frame->nb_samples, Rate, Start, End);
    if (Span.Count <= 0)
        return false;
    if (Span.First == 0 && Span.Count == Frame->nb_samples)
        return true;
    KeepSamples(Frame, Span.First, Span.Count);
    // The sound now begins at its first kept sample: the audio path places it by this time.
    Ist.CurrentTime += FF.avutil.av_rescale(Span.First, 1000000, Rate);
    return true;
}

bool TTranscodeRun::PictureInSegment(TInputStreamState& Ist, int IstIndex) {
    const TOptionState& Opt = Engine.FOpt;
    // A picture lasts until the next one is due; half of that decides on which side of a mark it falls.
    const int64_t Half = std::max<int64_t>(Ist.ExpectedTime - Ist.CurrentTime, 0) / 2;
    if (AfterEnd(Ist.CurrentTime + Half)) {
        for (TOutputStreamState& Ost : OutputStreams)
            if (Ost.InputIndex == IstIndex && Ost.Reencode)
                Ost.Ended = true;
        return false;
    }
    return Opt.StartTime == 0 || Ist.CurrentTime + Half >= Opt.StartTime;
}

void TTranscodeRun::KeepLastPicture(TOutputStreamState& Ost, const TInputStreamState& Ist,
                                    const AVFrame* Frame, bool Reused) {
    const bool VariableRateFormat = Ost.File->oformat->flags & AVFMT_VARIABLE_FPS;
    if (!ConstantRate(Engine.FOpt.VideoSyncMethod, VariableRateFormat))
        return;
    Ost.LastPictureEnd = Ist.ExpectedTime;
    if (!Reused) {
        // A picture of the decoder's pool: holding a reference costs nothing.
        if (!Ost.LastPicture)
            Ost.LastPicture = NewSharedFrame();
        else
            FF.avutil.av_frame_unref(Ost.LastPicture.get());
        if (FF.avutil.av_frame_ref(Ost.LastPicture.get(), Frame) < 0)
            throw FFmpegException(QStringLiteral("av_mallocz fail"));
        return;
    }
    // The video path reuses its work picture for the next frame: the picture is copied into a buffer of its
    // own, made once.
    AVFrame* Last = Ost.LastPicture.get();
    if (!Last || !Last->buf[0] || !FF.avutil.av_frame_is_writable(Last) || Last->format != Frame->format ||
        Last->width != Frame->width || Last->height != Frame->height) {
        Ost.LastPicture = NewSharedFrame();
        Last = Ost.LastPicture.get();
        Last->format = Frame->format;
        Last->width = Frame->width;
        Last->height = Frame->height;
        if (FF.avutil.av_frame_get_buffer(Last, 0) < 0)
            throw FFmpegException(QStringLiteral("Cannot allocate temp picture, check pix fmt"));
    }
    if (FF.avutil.av_frame_copy(Last, Frame) < 0 || FF.avutil.av_frame_copy_props(Last, Frame) < 0)
        throw FFmpegException(QStringLiteral("Cannot allocate temp picture, check pix fmt"));
}

int64_t TTranscodeRun::FramesLeftInSegment(const TOutputStreamState& Ost) const {
    const TOptionState& Opt = Engine.FOpt;
    const bool VariableRateFormat = Ost.File->oformat->flags & AVFMT_VARIABLE_FPS;
    if (Opt.RecordingTime == INT64_MAX || !ConstantRate(Opt.VideoSyncMethod, VariableRateFormat))
        return INT64_MAX;
    const int64_t Length =
        std::llround(double(Opt.RecordingTime) / 1000000.0 / av_q2d(Ost.Encoder->time_base));
    return std::max<int64_t>(Length - Ost.OutputPosition, 0);
}

// A constant-rate output would otherwise end where its last picture begins: a 25 fps source converted to
// 50 fps would lose the second half of that picture's time and end short of the segment.
void TTranscodeRun::RepeatLastPicture(TOutputStreamState& Ost) {
    if (!Ost.LastPicture || Ost.LastPictureEnd == AV_NOPTS_VALUE)
        return;
    const TOptionState& Opt = Engine.FOpt;
    AVCodecContext* Enc = Ost.Encoder;
    int64_t End = Ost.LastPictureEnd;
    if (Opt.RecordingTime != INT64_MAX)
        End = std::min(End, Opt.StartTime + Opt.RecordingTime);
    const double EndFrames = double(End - Opt.StartTime) / 1000000.0 / av_q2d(Enc->time_base);
    const int64_t Target = std::llround(EndFrames);
    while (Ost.OutputPosition < Target && Ost.FrameNumber < Opt.MaxFrames[AVMEDIA_TYPE_VIDEO]) {
        if (Control.StopRequested && Control.StopRequested())
            break;
        TFramePtr Frame(FF.avutil.av_frame_clone(Ost.LastPicture.get()));
        if (!Frame)
            throw FFmpegException(QStringLiteral("av_mallocz fail"));
        Frame->pts = Ost.OutputPosition;
        Frame->pict_type = AV_PICTURE_TYPE_NONE;
        Frame->key_frame = 0;
        if (Control.Preview)
            Control.Preview(Enc, Frame.get(),
                            FF.avutil.av_rescale_q(Frame->pts, Enc->time_base, AVRational{1, AV_TIME_BASE}),
                            HookFrameCounter);
        EncodeFrame(Ost, Frame.get());
        ++Ost.OutputPosition;
        ++Ost.FrameNumber;
    }
    Ost.LastPicture.reset();
    Ost.LastPictureEnd = AV_NOPTS_VALUE;
}

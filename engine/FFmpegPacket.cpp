// Per-packet work of a transcode run: the stream clocks, decoding, the start-time gate, rate emulation,
// stream copy with its start offset and key-frame rule, encoder drain, subtitle encoding and the packet
// writer.
#include "engine/FFmpegTranscode.h"

#include "engine/FFmpegCopyWriter.h"
#include "engine/FFmpegParameterSets.h"
#include "media/FFmpegLoader.h"
#include "media/FFmpegLogger.h"
#include "media/MyUtils.h"

#include <QByteArray>
#include <QThread>
#include <algorithm>
#include <cstring>
#include <functional>

namespace {

constexpr AVRational MicrosecondBase{1, 1000000};

// Microseconds one packet of a stream lasts when the packet does not say: a codec frame of audio, one
// picture of video; 0 when unknown.
int64_t NominalDuration(const AVStream* Stream) {
    const AVCodecParameters* Par = Stream->codecpar;
    if (Par->codec_type == AVMEDIA_TYPE_AUDIO) {
        if (Par->sample_rate > 0 && Par->frame_size > 0)
            return int64_t(1000000) * Par->frame_size / Par->sample_rate;
        return 0;
    }
    if (Par->codec_type == AVMEDIA_TYPE_VIDEO) {
        const AVRational Rate =
            Stream->avg_frame_rate.num > 0 ? Stream->avg_frame_rate : Stream->r_frame_rate;
        if (Rate.num > 0 && Rate.den > 0)
            return int64_t(1000000) * Rate.den / Rate.num;
    }
    return 0;
}

// Value moved from time base From to To; copied packets mostly keep their base, so that case costs nothing.
int64_t RescaleTime(int64_t Value, AVRational From, AVRational To) {
    if (From.num == To.num && From.den == To.den)
        return Value;
    return FF.avutil.av_rescale_q(Value, From, To);
}

// Ticks (of Base) a Matroska reader moves the blocks of a copied stream back: the codec delay of an Opus
// track (its pre-skip), which the reader subtracts from every block time while this library's writer stores
// the times as given. 0 for other streams and containers.
int64_t ReaderCodecDelay(const AVFormatContext* Output, const AVCodecParameters* Par, AVRational Base) {
    const char* Name = Output->oformat->name;
    const bool Matroska = qstrcmp(Name, "matroska") == 0 || qstrcmp(Name, "webm") == 0;
    if (!Matroska || Par->codec_id != AV_CODEC_ID_OPUS || Par->initial_padding <= 0 || Par->sample_rate <= 0)
        return 0;
    return FF.avutil.av_rescale_q(Par->initial_padding, AVRational{1, Par->sample_rate}, Base);
}

} // namespace

bool TTranscodeRun::BeforeStart(const TInputStreamState& Ist, int64_t Time) const {
    (void)Ist;
    const int64_t StartTime = Engine.FOpt.StartTime;
    return StartTime != 0 && Time < StartTime;
}

// Data at or after the end of the segment (start time + recording time) goes to no output: a stream read
// ahead of the others in its file would otherwise run past the marked end.
bool TTranscodeRun::AfterEnd(int64_t Time) const {
    const TOptionState& Opt = Engine.FOpt;
    return Opt.RecordingTime != INT64_MAX && Time >= Opt.StartTime + Opt.RecordingTime;
}

int64_t TTranscodeRun::SegmentTimeLeft(int64_t Time) const {
    const TOptionState& Opt = Engine.FOpt;
    if (Opt.RecordingTime == INT64_MAX)
        return INT64_MAX;
    return std::max<int64_t>(Opt.StartTime + Opt.RecordingTime - Time, 0);
}

void TTranscodeRun::RateEmulation(const TInputStreamState& Ist) const {
    if (!Engine.FOpt.RateEmu)
        return;
    const int64_t Now = FF.avutil.av_gettime() - Ist.Start;
    const int64_t Ahead = Ist.CurrentTime - Now;
    if (Ahead > 1000)
        QThread::msleep(static_cast<unsigned long>(Ahead / 1000));
}

int64_t FollowPacketClock(TInputStreamState& Ist, const AVPacket* Packet, int64_t& Duration) {
    const AVRational Base = Ist.Stream->time_base;
    if (Packet->dts != AV_NOPTS_VALUE) {
        Ist.ExpectedTime = FF.avutil.av_rescale_q(Packet->dts, Base, MicrosecondBase);
        Ist.PacketTime = Ist.ExpectedTime;
    }
    // The packet's own time drives stream copy: one output packet per input packet.
    const int64_t Time = Ist.ExpectedTime;
    Duration = Packet->duration > 0 ? FF.avutil.av_rescale_q(Packet->duration, Base, MicrosecondBase)
                                    : NominalDuration(Ist.Stream);
    if (!Ist.Decode) {
        Ist.CurrentTime = Time;
        Ist.ExpectedTime = Time + Duration;
    }
    return Time;
}

void FollowFrameClock(TInputStreamState& Ist, const AVFrame* Frame) {
    const int64_t Stamp = Frame->best_effort_timestamp;
    Ist.CurrentTime = Stamp != AV_NOPTS_VALUE
                          ? FF.avutil.av_rescale_q(Stamp, Ist.Stream->time_base, MicrosecondBase)
                          : Ist.ExpectedTime;
    int64_t Duration = 0;
    if (Ist.Stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
        if (Frame->sample_rate > 0)
            Duration = int64_t(1000000) * Frame->nb_samples / Frame->sample_rate;
    } else {
        Ist.Quality = float(Frame->quality);
        const int64_t Nominal = NominalDuration(Ist.Stream);
        Duration = Nominal + Nominal * Frame->repeat_pict / 2;
    }
    Ist.ExpectedTime = Ist.CurrentTime + Duration;
}

int TTranscodeRun::ProcessPacket(TInputStreamState& Ist, int IstIndex, const AVPacket* Packet) {
    if (Ist.ExpectedTime == AV_NOPTS_VALUE)
        Ist.ExpectedTime = Ist.CurrentTime;

    if (Packet) {
        int64_t Duration = 0;
        const int64_t Time = FollowPacketClock(Ist, Packet, Duration);
        bool Copies = false;
        for (const TOutputStreamState& Ost : OutputStreams)
            Copies = Copies || (Ost.InputIndex == IstIndex && !Ost.Reencode);
        if (Copies) {
            if (!Ist.Decode)
                RateEmulation(Ist);
            for (TOutputStreamState& Ost : OutputStreams)
                if (Ost.InputIndex == IstIndex && !Ost.Reencode)
                    CopyPacket(Ost, Ist, Packet, Time, Duration);
        }
    }

    if (Ist.Decode && DecodePacket(Ist, IstIndex, Packet) < 0)
        return -1;

    if (!Packet)
        for (TOutputStreamState& Ost : OutputStreams)
            if (Ost.InputIndex == IstIndex && Ost.Reencode)
                DrainEncoder(Ost);
    return 0;
}

int TTranscodeRun::DecodePacket(TInputStreamState& Ist, int IstIndex, const AVPacket* Packet) {
    AVCodecContext* Dec = Ist.Decoder;
    const AVMediaType Type = Ist.Stream->codecpar->codec_type;

    if (Type == AVMEDIA_TYPE_SUBTITLE) {
        if (!Packet)
            return 0;
        AVSubtitle Subtitle{};
        int Got = 0;
        if (FF.avcodec.avcodec_decode_subtitle2(Dec, &Subtitle, &Got, const_cast<AVPacket*>(Packet)) < 0)
            return -1;
        Ist.CurrentTime = Ist.ExpectedTime;
        if (Got) {
            struct TSubtitleGuard {
                AVSubtitle* Subtitle;
                ~TSubtitleGuard() { FF.avcodec.avsubtitle_free(Subtitle); }
            } Guard{&Subtitle};
            OutputDecoded(Ist, IstIndex, Packet, nullptr, &Subtitle);
        }
        return 0;
    }
    if (Type != AVMEDIA_TYPE_VIDEO && Type != AVMEDIA_TYPE_AUDIO)
        return -1;

    if (DecodedAhead(IstIndex))
        return OutputDecodedAhead(Ist, IstIndex, Packet);

    TFramePtr Frame(FF.avutil.av_frame_alloc());
    if (!Frame)
        throw FFmpegException(QStringLiteral("av_mallocz fail"));
    int Frames = 0;
    // Takes every frame the decoder has ready; false on a decoding error.
    auto ReceiveAll = [&]() -> bool {
        for (;;) {
            const int Ret = FF.avcodec.avcodec_receive_frame(Dec, Frame.get());
            if (Ret == AVERROR(EAGAIN) || Ret == AVERROR_EOF)
                return true;
            if (Ret < 0)
                return false;
            OutputFrame(Ist, IstIndex, Packet, Frame.get(), ++Frames);
            FF.avutil.av_frame_unref(Frame.get());
        }
    };

    for (;;) {
        const int Ret = FF.avcodec.avcodec_send_packet(Dec, Packet);
        if (Ret == AVERROR(EAGAIN)) {
            // The decoder wants its output taken first; then the packet goes in.
            if (!ReceiveAll())
                return -1;
            continue;
        }
        if (Ret < 0 && Ret != AVERROR_EOF)
            return -1;
        break;
    }
    return ReceiveAll() ? 0 : -1;
}

void TTranscodeRun::OutputFrame(TInputStreamState& Ist, int IstIndex, const AVPacket* Packet, AVFrame* Frame,
                                int Count) {
    const TOptionState& Opt = Engine.FOpt;
    if (Count == 2 && Packet && ((!Ist.MultiFrameWarned && Opt.Verbose > 0) || Opt.Verbose > 1)) {
        Engine.Log(llError,
                   QStringLiteral("Multiple frames in a packet from stream %1").arg(Packet->stream_index));
        Ist.MultiFrameWarned = true;
    }
    FollowFrameClock(Ist, Frame);
    OutputDecoded(Ist, IstIndex, Packet, Frame, nullptr);
}

void TTranscodeRun::OutputDecoded(TInputStreamState& Ist, int IstIndex, const AVPacket* Packet,
                                  AVFrame* Frame, AVSubtitle* Subtitle) {
    const AVMediaType Type = Ist.Stream->codecpar->codec_type;
    if (Frame && Type == AVMEDIA_TYPE_VIDEO)
        Engine.PrepareVideoFrame(*this, Ist, Frame);
    if (Frame && Type == AVMEDIA_TYPE_AUDIO)
        Engine.AdjustVolume(*this, Ist, Frame);
    RateEmulation(Ist);
    if (Frame && Type == AVMEDIA_TYPE_AUDIO) {
        if (!TrimAudioToSegment(Ist, IstIndex, Frame))
            return;
    } else if (Frame && Type == AVMEDIA_TYPE_VIDEO) {
        if (!PictureInSegment(Ist, IstIndex))
            return;
    } else if (BeforeStart(Ist, Ist.CurrentTime)) {
        // Data before the start time is decoded and dropped.
        return;
    } else if (AfterEnd(Ist.CurrentTime)) {
        for (TOutputStreamState& Ost : OutputStreams)
            if (Ost.InputIndex == IstIndex && Ost.Reencode)
                Ost.Ended = true;
        return;
    }
    for (TOutputStreamState& Ost : OutputStreams) {
        if (Ost.InputIndex != IstIndex || !Ost.Reencode)
            continue;
        switch (Ost.Stream->codecpar->codec_type) {
        case AVMEDIA_TYPE_AUDIO:
            if (Frame)
                Engine.EncodeAudioSamples(*this, Ost, Ist, Frame);
            break;
        case AVMEDIA_TYPE_VIDEO:
            if (Frame)
                Engine.EncodeVideoFrame(*this, Ost, Ist, Frame);
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            if (Subtitle)
                EncodeSubtitle(Ost, Ist, Subtitle, Packet ? Packet->pts : AV_NOPTS_VALUE);
            break;
        default:
            throw FFmpegException(QStringLiteral("invalid codec_type"));
        }
    }
}

// The start and end rules of stream copy work on presentation times: a packet shown at or after the end of
// the segment ends its stream (decode order: pictures shown before the end that need a later one are left
// out with it); before the leading key frame is found the other streams' packets are held.
void TTranscodeRun::CopyPacket(TOutputStreamState& Ost, TInputStreamState& Ist, const AVPacket* Packet,
                               int64_t Time, int64_t Duration) {
    if (Ost.Ended)
        return;
    const int64_t Shown = Packet->pts != AV_NOPTS_VALUE
                              ? FF.avutil.av_rescale_q(Packet->pts, Ist.Stream->time_base, MicrosecondBase)
                              : Time;
    const bool Lead = &Ost == CopyLead;
    if (AfterEnd(Shown)) {
        Ost.Ended = true;
        if (Lead && CutStart == AV_NOPTS_VALUE)
            FailWithoutKeyFrame();
        return;
    }
    if (CutStart == AV_NOPTS_VALUE) {
        // A picture the source hides (one before its edit's start) is never shown: the cut starts on a key
        // frame the source shows.
        if (BeforeStart(Ist, Shown) || (Lead && (Packet->flags & AV_PKT_FLAG_DISCARD))) {
            NoteParameterSets(Ost, Packet);
            return;
        }
        if (!Lead) {
            TPacketPtr Held(FF.avcodec.av_packet_clone(Packet));
            if (!Held)
                throw FFmpegException(QStringLiteral("av_mallocz fail"));
            HeldPackets.push_back({size_t(&Ost - OutputStreams.data()), size_t(&Ist - InputStreams.data()),
                                   std::move(Held), Time, Duration});
            return;
        }
        if (!(Packet->flags & AV_PKT_FLAG_KEY) && !Engine.FOpt.CopyInitialNonKeyframes) {
            NoteParameterSets(Ost, Packet);
            return;
        }
        CutStart = Shown;
        CutStartBase = Ist.Stream->time_base;
        CutStartPts = Packet->pts != AV_NOPTS_VALUE
                          ? Packet->pts
                          : FF.avutil.av_rescale_q(Time, MicrosecondBase, CutStartBase);
        WriteCopy(Ost, Ist, Packet, Time, Duration, Shown);
        ReleaseHeldPackets();
        return;
    }
    WriteCopy(Ost, Ist, Packet, Time, Duration, Shown);
}

void TTranscodeRun::ReleaseHeldPackets() {
    std::vector<THeldPacket> Held = std::move(HeldPackets);
    HeldPackets.clear();
    for (THeldPacket& P : Held)
        CopyPacket(OutputStreams[P.OutputIndex], InputStreams[P.InputIndex], P.Packet.get(), P.Time,
                   P.Duration);
}

int64_t TTranscodeRun::CopyShift(AVRational Base) const {
    if (ShiftToCut && CopyLead && CutStartPts != AV_NOPTS_VALUE)
        return FF.avutil.av_rescale_q(CutStartPts, CutStartBase, Base);
    return FF.avutil.av_rescale_q(Engine.FOpt.StartTime, MicrosecondBase, Base);
}

int64_t TTranscodeRun::ReorderedDts(TOutputStreamState& Ost, int64_t Pts, int64_t Duration) {
    // The n-th packet in decode order is decoded at the n-th presentation time, moved back by the reorder
    // depth: the first packets get times one picture apart before the first picture is shown.
    std::vector<int64_t>& Pending = Ost.PendingShown;
    Pending.push_back(Pts);
    std::push_heap(Pending.begin(), Pending.end(), std::greater<>());
    if (Ost.FrameNumber == 0) {
        Ost.FirstShown = Pts;
        Ost.FirstStep = std::max<int64_t>(Duration, 1);
    }
    if (Ost.FrameNumber < Ost.ReorderDepth)
        return Ost.FirstShown - (Ost.ReorderDepth - Ost.FrameNumber) * Ost.FirstStep;
    std::pop_heap(Pending.begin(), Pending.end(), std::greater<>());
    const int64_t Dts = Pending.back();
    Pending.pop_back();
    return Dts;
}

void TTranscodeRun::WriteCopy(TOutputStreamState& Ost, TInputStreamState& Ist, const AVPacket* Packet,
                              int64_t Time, int64_t Duration, int64_t Shown) {
    const bool AnyStart = Engine.FOpt.CopyInitialNonKeyframes != 0;
    const AVMediaType Type = Ost.Stream->codecpar->codec_type;
    if (!Ost.CopyStarted) {
        // Each stream starts with the cut (its own first key frame at or after it, for video).
        const bool Early = CopyLead ? Shown < CutStart : BeforeStart(Ist, Shown);
        const bool Hidden = Type == AVMEDIA_TYPE_VIDEO && (Packet->flags & AV_PKT_FLAG_DISCARD);
        if (Early || Hidden || (!(Packet->flags & AV_PKT_FLAG_KEY) && !AnyStart)) {
            NoteParameterSets(Ost, Packet);
            return;
        }
        Ost.CopyStarted = true;
        Ost.CopyStartPts = Packet->pts;
    } else if (Type == AVMEDIA_TYPE_VIDEO && Packet->pts != AV_NOPTS_VALUE &&
               Ost.CopyStartPts != AV_NOPTS_VALUE && Packet->pts < Ost.CopyStartPts && !AnyStart) {
        // Pictures shown before the first key frame but sent after it refer to pictures before the cut (an
        // open group of pictures): they cannot be decoded and are left out.
        return;
    }
    const AVRational InBase = Ist.Stream->time_base;
    const AVRational OutBase = Ost.TimeBase;
    // The shift is fixed once the cut start is known, which it is before a stream writes.
    if (Ost.ShiftTicks == AV_NOPTS_VALUE)
        Ost.ShiftTicks = CopyShift(OutBase);
    const int64_t Shift = Ost.ShiftTicks;
    int64_t Pts =
        Packet->pts != AV_NOPTS_VALUE ? RescaleTime(Packet->pts, InBase, OutBase) - Shift : AV_NOPTS_VALUE;
    int64_t Dts = (Packet->dts == AV_NOPTS_VALUE ? FF.avutil.av_rescale_q(Time, MicrosecondBase, OutBase)
                                                 : RescaleTime(Packet->dts, InBase, OutBase)) -
                  Shift;
    int64_t OutDuration = Packet->duration > 0 ? RescaleTime(Packet->duration, InBase, OutBase)
                                               : FF.avutil.av_rescale_q(Duration, MicrosecondBase, OutBase);
    int64_t ShownDuration =
        Packet->duration > 0 ? FF.avutil.av_rescale_q(Packet->duration, InBase, MicrosecondBase) : Duration;
    // A subtitle shown before the end mark is shown up to it: past it the file would outlast its pictures.
    if (Type == AVMEDIA_TYPE_SUBTITLE && ShownDuration > SegmentTimeLeft(Shown)) {
        ShownDuration = SegmentTimeLeft(Shown);
        OutDuration = std::min(OutDuration, FF.avutil.av_rescale_q(ShownDuration, MicrosecondBase, OutBase));
    }
    if (Ost.ReorderDepth > 0 && Pts != AV_NOPTS_VALUE)
        Dts = ReorderedDts(Ost, Pts, OutDuration);
    // Sound whose reader moves it back by its codec delay is written that much later: it is read at the
    // same distance from the pictures as in the source.
    if (Type == AVMEDIA_TYPE_AUDIO) {
        const int64_t Delay = ReaderCodecDelay(Ost.File, Ost.Stream->codecpar, OutBase);
        if (Pts != AV_NOPTS_VALUE)
            Pts += Delay;
        Dts += Delay;
    }
    // Decode times the source lacks or repeats move just past the last one written.
    if (Ost.LastDts != AV_NOPTS_VALUE && Dts <= Ost.LastDts) {
        Dts = Ost.LastDts + 1;
        if (Pts != AV_NOPTS_VALUE && Pts < Dts)
            Pts = Dts;
    }
    Ost.LastDts = Dts;

    if (Type == AVMEDIA_TYPE_VIDEO || !CopyLead) {
        if (CutEnd == AV_NOPTS_VALUE || Shown + ShownDuration > CutEnd)
            CutEnd = Shown + ShownDuration;
    }

    // One packet serves every copy: the writer takes its data and leaves it blank for the next.
    if (!CopyOut)
        CopyOut.reset(FF.avcodec.av_packet_alloc());
    AVPacket* Out = CopyOut.get();
    if (!Out || FF.avcodec.av_packet_ref(Out, Packet) < 0)
        throw FFmpegException(QStringLiteral("av_mallocz fail"));
    struct TUnref {
        AVPacket* Packet;
        ~TUnref() { FF.avcodec.av_packet_unref(Packet); }
    } Release{Out};
    if (Ost.FrameNumber == 0)
        PutParameterSetsInFront(Ost, Out);
    Out->pts = Pts;
    Out->dts = Dts;
    Out->duration = OutDuration;
    Out->flags = Packet->flags;
    Out->pos = -1;
    if (Type == AVMEDIA_TYPE_AUDIO) {
        AudioBytes += Packet->size;
    } else if (Type == AVMEDIA_TYPE_VIDEO) {
        VideoBytes += Packet->size;
        ++Ost.OutputPosition;
    }
    MuxPacket(Ost, Out);
    ++Ost.FrameNumber;
}

void TTranscodeRun::NoteParameterSets(TOutputStreamState& Ost, const AVPacket* Packet) const {
    if (!Ost.SetsInFront || !Packet->data)
        return;
    std::vector<uint8_t> Sets =
        ParameterSetsOf(Ost.Stream->codecpar->codec_id, Packet->data, size_t(Packet->size));
    if (!Sets.empty())
        Ost.ParameterSets = std::move(Sets);
}

void TTranscodeRun::PutParameterSetsInFront(TOutputStreamState& Ost, AVPacket* Out) const {
    const AVCodecID Codec = Ost.Stream->codecpar->codec_id;
    if (!Ost.SetsInFront || Ost.ParameterSets.empty() || !IsAnnexB(Out->data, size_t(Out->size)) ||
        HasSequenceParameterSet(Codec, Out->data, size_t(Out->size)))
        return;
    const size_t Size = size_t(Out->size);
    const size_t Place = ParameterSetPlace(Codec, Out->data, Size);
    const size_t Sets = Ost.ParameterSets.size();
    TPacketPtr Joined(FF.avcodec.av_packet_alloc());
    if (!Joined || FF.avcodec.av_new_packet(Joined.get(), int(Size + Sets)) < 0 ||
        FF.avcodec.av_packet_copy_props(Joined.get(), Out) < 0)
        throw FFmpegException(QStringLiteral("av_mallocz fail"));
    std::memcpy(Joined->data, Out->data, Place);
    std::memcpy(Joined->data + Place, Ost.ParameterSets.data(), Sets);
    std::memcpy(Joined->data + Place + Sets, Out->data + Place, Size - Place);
    FF.avcodec.av_packet_unref(Out);
    FF.avcodec.av_packet_move_ref(Out, Joined.get());
}

bool TTranscodeRun::EncoderIsOpen(const TOutputStreamState& Ost) const {
    const size_t Index = size_t(&Ost - OutputStreams.data());
    if (JoinMode && GroupSize > 0)
        return OutputStreams[Index % size_t(GroupSize)].EncoderOpen;
    return Ost.EncoderOpen;
}

void TTranscodeRun::DrainEncoder(TOutputStreamState& Ost) {
    // The audio path's leftovers go out first, also to the engine's own encoders (not opened by the library).
    if (Ost.Encoder && Ost.Encoder->codec_type == AVMEDIA_TYPE_AUDIO)
        Engine.FlushAudioEncoder(*this, Ost);
    if (!EncoderIsOpen(Ost))
        return;
    switch (Ost.Encoder->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
        EncodeFrame(Ost, nullptr);
        break;
    case AVMEDIA_TYPE_VIDEO:
        Engine.FlushVideoFilter(*this, Ost);
        RepeatLastPicture(Ost);
        EncodeFrame(Ost, nullptr);
        break;
    default:
        break;
    }
}

int64_t TTranscodeRun::EncodeFrame(TOutputStreamState& Ost, const AVFrame* Frame) {
    AVCodecContext* Enc = Ost.Encoder;
    const bool Video = Enc->codec_type == AVMEDIA_TYPE_VIDEO;
    const QString Failure =
        Video ? QStringLiteral("Video encoding failed") : QStringLiteral("Audio encoding failed");
    int Ret = FF.avcodec.avcodec_send_frame(Enc, Frame);
    if (Ret < 0 && Ret != AVERROR_EOF)
        throw FFmpegException(Failure);
    TPacketPtr Packet(FF.avcodec.av_packet_alloc());
    if (!Packet)
        throw FFmpegException(QStringLiteral("av_mallocz fail"));
    int64_t Written = 0;
    for (;;) {
        Ret = FF.avcodec.avcodec_receive_packet(Enc, Packet.get());
        if (Ret == AVERROR(EAGAIN) || Ret == AVERROR_EOF)
            break;
        if (Ret < 0)
            throw FFmpegException(Failure);
        const int Size = Packet->size;
        // A picture lasts one frame of the encoder's rate when the encoder does not say.
        if (Video && Packet->duration <= 0 && Enc->framerate.num > 0 && Enc->framerate.den > 0)
            Packet->duration =
                FF.avutil.av_rescale_q(1, AVRational{Enc->framerate.den, Enc->framerate.num}, Enc->time_base);
        (Video ? VideoBytes : AudioBytes) += Size;
        if (Video && Ost.PassLog && Enc->stats_out)
            std::fprintf(Ost.PassLog, "%s", Enc->stats_out);
        if (Video)
            NoteCodedVideoPacket(Ost, Packet.get());
        MuxPacket(Ost, Packet.get());
        FF.avcodec.av_packet_unref(Packet.get());
        Written = Size;
    }
    return Written;
}

void TTranscodeRun::EncodeSubtitle(TOutputStreamState& Ost, TInputStreamState& Ist, AVSubtitle* Subtitle,
                                   int64_t Pts) {
    if (Pts == AV_NOPTS_VALUE) {
        const QString Msg = QStringLiteral("Subtitle packets must have a pts");
        if (Engine.FOpt.ExitOnError)
            throw FFmpegException(Msg);
        Engine.Log(llError, Msg);
        return;
    }
    if (SubtitleBuffer.empty())
        SubtitleBuffer.resize(1 << 20);
    AVCodecContext* Enc = Ost.Encoder;
    const bool Dvb = Enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE;
    const unsigned Rects = Subtitle->num_rects;
    for (int Pass = 0; Pass < (Dvb ? 2 : 1); ++Pass) {
        // On the segment's clock the subtitle shows from the packet's time plus its start delay; it is
        // shown up to the end mark at most.
        const int64_t ShownAt = Ist.CurrentTime + int64_t(Subtitle->start_display_time) * 1000;
        Subtitle->pts = FF.avutil.av_rescale_q(Pts, Ist.Stream->time_base, MicrosecondBase) +
                        int64_t(Subtitle->start_display_time) * 1000;
        Subtitle->end_display_time -= Subtitle->start_display_time;
        Subtitle->start_display_time = 0;
        if (const int64_t Left = SegmentTimeLeft(ShownAt); Left / 1000 < int64_t(Subtitle->end_display_time))
            Subtitle->end_display_time = uint32_t(Left / 1000);
        if (Pass == 1)
            Subtitle->num_rects = 0; // the second DVB packet clears the picture
        const int Size = FF.avcodec.avcodec_encode_subtitle(Enc, SubtitleBuffer.data(),
                                                            int(SubtitleBuffer.size()), Subtitle);
        Subtitle->num_rects = Rects;
        if (Size < 0)
            throw FFmpegException(QStringLiteral("Subtitle encoding failed"));
        TPacketPtr Packet(FF.avcodec.av_packet_alloc());
        if (!Packet || FF.avcodec.av_new_packet(Packet.get(), Size) < 0)
            throw FFmpegException(QStringLiteral("av_mallocz fail"));
        std::memcpy(Packet->data, SubtitleBuffer.data(), size_t(Size));
        Packet->pts = FF.avutil.av_rescale_q(Subtitle->pts, MicrosecondBase, Ost.TimeBase);
        if (Dvb)
            Packet->pts += FF.avutil.av_rescale_q(
                90 * int64_t(Pass == 0 ? Subtitle->start_display_time : Subtitle->end_display_time),
                AVRational{1, 90000}, Ost.TimeBase);
        Packet->dts = Packet->pts;
        // Text subtitles carry how long they show in the packet (the muxers of WebVTT and timed text
        // write it as the line's end).
        if (!Dvb)
            Packet->duration =
                FF.avutil.av_rescale_q(Subtitle->end_display_time, AVRational{1, 1000}, Ost.TimeBase);
        MuxPacket(Ost, Packet.get());
    }
}

void TTranscodeRun::MuxPacket(TOutputStreamState& Ost, AVPacket* Packet) {
    Packet->stream_index = Ost.Stream->index;
    const int64_t Stamp = Packet->dts != AV_NOPTS_VALUE ? Packet->dts : Packet->pts;
    if (Stamp != AV_NOPTS_VALUE) {
        const int64_t End = Stamp + (Packet->duration > 0 ? Packet->duration : 0);
        if (Ost.EndTime == AV_NOPTS_VALUE || End > Ost.EndTime)
            Ost.EndTime = End;
    }
    FilterAndWrite(Ost, Packet, 0);
}

void TTranscodeRun::FilterAndWrite(TOutputStreamState& Ost, AVPacket* Packet, size_t FilterIndex) {
    if (FilterIndex >= Ost.Filters.size()) {
        WritePacket(Ost, Packet);
        return;
    }
    AVBSFContext* Filter = Ost.Filters[FilterIndex];
    auto Failed = [&](int Code) {
        const QString Subject =
            QStringLiteral("%1 failed for stream %2, codec %3")
                .arg(QString::fromUtf8(Filter->filter->name))
                .arg(Packet->stream_index)
                .arg(Ost.Encoder && Ost.Encoder->codec ? QString::fromUtf8(Ost.Encoder->codec->name)
                                                       : QStringLiteral("copy"));
        const QString Msg = OpenErrorText(Subject, Code);
        if (Engine.FOpt.ExitOnError)
            throw FFmpegException(Msg);
        Engine.Log(llError, Msg);
    };
    TPacketPtr Copy(FF.avcodec.av_packet_alloc());
    if (!Copy || FF.avcodec.av_packet_ref(Copy.get(), Packet) < 0)
        throw FFmpegException(QStringLiteral("av_mallocz fail"));
    int Ret = FF.avcodec.av_bsf_send_packet(Filter, Copy.get());
    if (Ret < 0) {
        // The packet goes on unfiltered.
        Failed(Ret);
        FilterAndWrite(Ost, Packet, FilterIndex + 1);
        return;
    }
    FF.avcodec.av_packet_unref(Packet);
    for (;;) {
        Ret = FF.avcodec.av_bsf_receive_packet(Filter, Copy.get());
        if (Ret == AVERROR(EAGAIN) || Ret == AVERROR_EOF)
            break;
        if (Ret < 0) {
            Failed(Ret);
            break;
        }
        FilterAndWrite(Ost, Copy.get(), FilterIndex + 1);
        FF.avcodec.av_packet_unref(Copy.get());
    }
}

void TTranscodeRun::WritePacket(TOutputStreamState& Ost, AVPacket* Packet) {
    Packet->stream_index = Ost.Stream->index;
    FF.avcodec.av_packet_rescale_ts(Packet, Ost.TimeBase, Ost.Stream->time_base);
    const AVMediaType Type = Ost.Stream->codecpar->codec_type;
    TOutputFile& File = *Engine.FOutputFiles[Ost.FileIndex];
    if (Writer) {
        Writer->Put(Ost.FileIndex, Packet);
    } else {
        TakeLibraryError();
        const int Ret = FF.avformat.av_interleaved_write_frame(Ost.File, Packet);
        if (Ret < 0)
            throw FFmpegException(WriteErrorText(File.FileName, Ret));
    }
    ++(Type == AVMEDIA_TYPE_VIDEO   ? File.VideoPackets
       : Type == AVMEDIA_TYPE_AUDIO ? File.AudioPackets
                                    : File.OtherPackets);
}

// The exact cut of a copied video stream: the pictures between each mark and the nearest key frame inside
// the segment are decoded from the key frame before them and re-encoded as closed groups that begin with
// an instantaneous refresh; everything between those key frames is copied packet for packet; all of it is
// written in one pass. Sound and the other copied streams are cut at their packets nearest the marks.
#include "engine/FFmpegExactCut.h"
#include "engine/FFmpegExactJoin.h"
#include "engine/FFmpegParameterSets.h"
#include "engine/FFmpegTranscode.h"
#include "engine/Mpeg4Headers.h"

#include "media/FFmpegLoader.h"
#include "media/FFmpegLogger.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/video_enc_params.h>
}

namespace {

constexpr AVRational MicrosecondBase{1, 1000000};

// How far before the start mark reading begins on the first try, and how much further back each retry
// goes when the input (a transport stream without an index) landed after the key frame it needs.
constexpr int64_t ReadAhead = 1000000;
constexpr int64_t RetryStep = 2000000;

// Video packets read past the first key frame after the end mark: the leading pictures of an open group.
constexpr int TrailingPackets = 32;

// Pictures decoded at the start to measure the source's quantiser.
constexpr int MeasuredPictures = 16;

// Sound and other streams are read this far past the end mark at most once the pictures are done.
constexpr int64_t OtherStreamsAfter = 2000000;

[[noreturn]] void Refuse(const QString& Why) {
    throw FFmpegException(
        QStringLiteral("The exact cut cannot join this video because %1: cut at key frames or "
                       "re-encode the whole segment instead.")
            .arg(Why));
}

// The libx265 profile name of an HEVC profile; empty for profiles it is not matched to here.
const char* X265Profile(int Profile) {
    switch (Profile) {
    case FF_PROFILE_HEVC_MAIN:
        return "main";
    case FF_PROFILE_HEVC_MAIN_10:
        return "main10";
    default:
        return nullptr;
    }
}

// The libx264 profile name of an H.264 profile; empty for profiles it cannot write.
const char* X264Profile(int Profile) {
    switch (Profile & ~FF_PROFILE_H264_CONSTRAINED) {
    case FF_PROFILE_H264_BASELINE:
        return "baseline";
    case FF_PROFILE_H264_MAIN:
        return "main";
    case FF_PROFILE_H264_HIGH:
        return "high";
    case FF_PROFILE_H264_HIGH_10:
    case FF_PROFILE_H264_HIGH_10_INTRA:
        return "high10";
    case FF_PROFILE_H264_HIGH_422:
    case FF_PROFILE_H264_HIGH_422_INTRA:
        return "high422";
    case FF_PROFILE_H264_HIGH_444_PREDICTIVE:
    case FF_PROFILE_H264_HIGH_444_INTRA:
        return "high444";
    default:
        return nullptr;
    }
}

bool TakesPixelFormat(const AVCodec* Codec, AVPixelFormat Format) {
    if (!Codec->pix_fmts)
        return true;
    for (const AVPixelFormat* F = Codec->pix_fmts; *F != AV_PIX_FMT_NONE; ++F)
        if (*F == Format)
            return true;
    return false;
}

// The mean quantiser of a decoded picture's blocks, from the encoding parameters the decoder exports; -1
// without them.
double MeanQuantiser(const AVFrame* Frame) {
    const AVFrameSideData* Data = FF.avutil.av_frame_get_side_data(Frame, AV_FRAME_DATA_VIDEO_ENC_PARAMS);
    if (!Data)
        return -1;
    const auto* Params = reinterpret_cast<const AVVideoEncParams*>(Data->data);
    if (Params->nb_blocks == 0)
        return Params->qp;
    double Sum = 0;
    // (The blocks are read in place: the header's accessor calls the logger, which is loaded at run time.)
    for (unsigned I = 0; I < Params->nb_blocks; ++I)
        Sum += Params->qp + reinterpret_cast<const AVVideoBlockParams*>(Data->data + Params->blocks_offset +
                                                                        size_t(I) * Params->block_size)
                                ->delta_qp;
    return Sum / Params->nb_blocks;
}

// Moves the input to its beginning: streams without an index (transport and program streams) to their
// first byte, which a seek by time would pass over, the others by time, which their index serves.
void SeekToOrigin(AVFormatContext* Context) {
    const int64_t Origin = Context->start_time == AV_NOPTS_VALUE ? 0 : Context->start_time;
    const bool ByByte = Context->iformat->flags & AVFMT_TS_DISCONT;
    if (ByByte && FF.avformat.av_seek_frame(Context, -1, 0, AVSEEK_FLAG_BYTE) >= 0)
        return;
    if (FF.avformat.avformat_seek_file(Context, -1, INT64_MIN, Origin, Origin, 0) < 0 &&
        FF.avformat.av_seek_frame(Context, -1, 0, AVSEEK_FLAG_BYTE) < 0)
        throw FFmpegException(QStringLiteral("Could not seek back to the beginning of the input"));
}

// MPEG-4 Part 2 B-planes are never references, so a stream is shown one picture after it is decoded: a
// B-plane shows at its own decode time, a reference plane (I, P or S) at the decode time of the next
// reference plane, after the B-planes that follow it in decode order. With RebuiltTimes the entries' times
// are set so (the last reference plane read shows after the last packet read); in any case the longest
// run of B-planes is counted.
void RebuildMpeg4Times(TExactCutState& State, const std::vector<char>& Types) {
    int Run = 0;
    int Pending = -1; // the latest reference plane whose time is not known yet
    for (size_t I = 0; I < State.Entries.size() && I < Types.size(); ++I) {
        TExactEntry& Entry = State.Entries[I];
        Run = Types[I] == 'B' ? Run + 1 : 0;
        State.BFrames = std::max(State.BFrames, Run);
        if (!State.RebuiltTimes)
            continue;
        if (Types[I] == 'B') {
            Entry.Pts = Entry.Dts;
            continue;
        }
        if (Pending >= 0)
            State.Entries[size_t(Pending)].Pts = Entry.Dts;
        Pending = int(I);
    }
    if (State.RebuiltTimes && Pending >= 0) {
        const TExactEntry& Last = State.Entries.back();
        State.Entries[size_t(Pending)].Pts = Last.Dts + std::max<int64_t>(Last.Duration, 1);
    }
}

} // namespace

// ---- Set-up ----

void TTranscodeRun::PrepareExactCut() {
    TOutputStreamState* Video = nullptr;
    for (TOutputStreamState& Ost : OutputStreams) {
        if (Ost.Stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
            continue;
        if (Ost.Reencode)
            return; // a re-encoded output is exact already
        if (Video)
            Refuse(QStringLiteral("it has more than one video stream"));
        Video = &Ost;
    }
    if (!Video || JoinMode || InputFiles.size() != 1)
        return;
    auto State = std::make_shared<TExactCutState>();
    State->Video = Video;
    State->InputIndex = Video->InputIndex;
    const TInputStreamState& Ist = InputStreams[size_t(Video->InputIndex)];
    State->StreamIndex = Ist.Index;
    State->Base = Ist.Stream->time_base;
    const AVCodecParameters* Par = Ist.Stream->codecpar;
    const bool Hevc = Par->codec_id == AV_CODEC_ID_HEVC;
    const bool Mpeg2 = Par->codec_id == AV_CODEC_ID_MPEG2VIDEO;
    const bool Mpeg4 = Par->codec_id == AV_CODEC_ID_MPEG4;
    if (Par->codec_id != AV_CODEC_ID_H264 && !Hevc && !Mpeg2 && !Mpeg4)
        Refuse(QStringLiteral("its codec (%1) is not supported")
                   .arg(QString::fromUtf8(FF.avcodec.avcodec_get_name(Par->codec_id))));
    if (Par->field_order != AV_FIELD_UNKNOWN && Par->field_order != AV_FIELD_PROGRESSIVE)
        Refuse(QStringLiteral("its pictures are interlaced"));
    if (!Mpeg2 && !Mpeg4 && !(Hevc ? X265Profile(Par->profile) : X264Profile(Par->profile)))
        Refuse(QStringLiteral("its profile cannot be matched"));
    // Program streams: their writer moved the sound about 20 ms against re-encoded pictures in tests, more
    // than half a sound packet; transport streams keep it in place.
    const QByteArray Container = Video->File->oformat->name;
    if (Container == "mpeg" || Container == "vob" || Container == "dvd" || Container == "svcd" ||
        Container == "vcd")
        Refuse(QStringLiteral("an MPEG program stream does not keep its sound in place at the joint"));
    State->EncoderCodec = FF.avcodec.avcodec_find_encoder_by_name(Hevc    ? "libx265"
                                                                  : Mpeg2 ? "mpeg2video"
                                                                  : Mpeg4 ? "mpeg4"
                                                                          : "libx264");
    if (!State->EncoderCodec)
        Refuse(QStringLiteral("no encoder for it is available"));

    const TOptionState& Opt = Engine.FOpt;
    const int64_t Offset = Engine.FInputFiles[0].TsOffset;
    State->StartTime = FF.avutil.av_rescale_q(Opt.StartTime - Offset, MicrosecondBase, State->Base);
    if (Opt.RecordingTime != INT64_MAX)
        State->EndTime =
            FF.avutil.av_rescale_q(Opt.StartTime + Opt.RecordingTime - Offset, MicrosecondBase, State->Base);
    // The packets of the container: avcC or hvcC descriptions with length-prefixed units, or Annex B.
    if (Hevc) {
        State->SourceSets = HvcCParameterSets(Par->extradata, size_t(Par->extradata_size), State->LengthSize);
        State->DescriptionSets = !State->SourceSets.empty();
    } else if (Mpeg4) {
        // The layer's headers from the description, else the latest ones in the stream before the start.
        State->SourceSets = Mpeg4LayerHeaders(Par->extradata, size_t(std::max(Par->extradata_size, 0)));
        State->DescriptionSets = !State->SourceSets.empty();
        // AVI keeps decode times only: where each plane is shown follows from the coding types.
        State->RebuiltTimes = QByteArray(Engine.FInputFiles[0].Context->iformat->name).contains("avi");
    } else {
        State->LengthSize = AvcCLengthSize(Par->extradata, size_t(Par->extradata_size));
    }
    ScanExactEntries(*State);
    if (!PlanExactCut(State->Entries, State->StartTime, State->EndTime, State->Plan))
        FailWithoutKeyFrame();
    const TExactPlan& Plan = State->Plan;
    State->Shift = Plan.FirstPts;
    // AVI stores one picture per packet at its decode time, and a stream with B-planes is shown one
    // picture after it is decoded: the first picture is shown one picture period in, so its first packet
    // is decoded at 0.
    if (Mpeg4 && State->BFrames > 0 && Container == "avi" && !State->Entries.empty())
        State->Shift -= State->Entries.front().Duration;
    for (size_t I = 0; I < State->Entries.size(); ++I) {
        State->IndexOfPts[State->Entries[I].Pts] = int(I);
        State->IndexOfDts[State->Entries[I].Dts] = int(I);
    }
    State->FrameRate =
        Ist.Stream->avg_frame_rate.num > 0 ? Ist.Stream->avg_frame_rate : Ist.Stream->r_frame_rate;

    // Re-encoded pictures end with the decoder's state reset by their own refresh picture: the copy must
    // start on one too. An H.264 key frame of an open group of pictures (a recovery point) keeps counting
    // picture numbers and order from the group before: its slices are rewritten into an IDR's and the
    // pictures after it renumbered. (HEVC clean random access pictures are made broken links, which start
    // afresh; MPEG-2 intra pictures need nothing before them.)
    const bool FromRecoveryPoint = Plan.CopyFrom >= 0 && !State->Entries[size_t(Plan.CopyFrom)].Refresh;
    if (FromRecoveryPoint && Plan.HeadPictures > 0 && Par->codec_id != AV_CODEC_ID_H264)
        Refuse(QStringLiteral("its key frames are not instantaneous refreshes"));
    if (FromRecoveryPoint && Par->codec_id == AV_CODEC_ID_H264) {
        auto Rewrite = std::make_unique<TH264IdrRewrite>();
        if (!Rewrite->AddSets(Par->extradata, size_t(std::max(Par->extradata_size, 0))) ||
            !Rewrite->AddSets(State->SourceSets.data(), State->SourceSets.size()))
            Refuse(QStringLiteral("its parameter sets cannot be read"));
        if (const std::string Why = Rewrite->Unsupported(); !Why.empty())
            Refuse(QString::fromStdString(Why));
        State->IdrRewrite = std::move(Rewrite);
    }
    Exact = State;
    CutStart = FF.avutil.av_rescale_q(Plan.FirstPts, State->Base, MicrosecondBase) + Offset;
    CutEnd = FF.avutil.av_rescale_q(Plan.LastEnd, State->Base, MicrosecondBase) + Offset;
    if (Plan.HeadPictures + Plan.TailPictures == 0)
        return; // both marks on key frames: a plain copy
    OpenExactEncoder(*State);
}

// Reads the video packets from the last key frame shown at or before the start mark to a little past the
// first key frame after the end mark, moving the input further back until that key frame is among them.
// The packets from that key frame on are kept for measuring the source's quantiser.
void TTranscodeRun::ScanExactEntries(TExactCutState& State) {
    AVFormatContext* Context = Engine.FInputFiles[0].Context.get();
    const AVStream* Stream = InputStreams[size_t(State.InputIndex)].Stream;
    const AVCodecID Codec = Stream->codecpar->codec_id;
    const bool Hevc = Codec == AV_CODEC_ID_HEVC;
    const bool Mpeg4 = Codec == AV_CODEC_ID_MPEG4;
    std::vector<char> Types; // MPEG-4: the coding type of each entry's plane
    const int64_t FileOrigin = Context->start_time == AV_NOPTS_VALUE ? 0 : Context->start_time;
    const int64_t FileStart = FF.avutil.av_rescale_q(State.StartTime, State.Base, MicrosecondBase);
    TPacketPtr Packet(FF.avcodec.av_packet_alloc());
    if (!Packet)
        throw FFmpegException(QStringLiteral("av_mallocz fail"));
    std::vector<TPacketPtr> Group; // the packets from the latest key frame at or before the start
    for (int64_t Back = ReadAhead;; Back += RetryStep) {
        int64_t Target = FileStart - Back;
        const bool FromOrigin = Target <= FileOrigin;
        if (FromOrigin) {
            Target = AV_NOPTS_VALUE;
            SeekToOrigin(Context);
        } else if (FF.avformat.avformat_seek_file(Context, -1, INT64_MIN, Target, Target, 0) < 0) {
            continue;
        }
        State.SeekTarget = Target;
        State.Entries.clear();
        Types.clear();
        if (!State.DescriptionSets && !Mpeg4)
            State.SourceSets = ParameterSetsOf(Codec, Stream->codecpar->extradata,
                                               size_t(std::max(Stream->codecpar->extradata_size, 0)));
        Group.clear();
        bool Started = false, Late = false;
        int After = -1; // packets read since the first key frame after the end mark
        int Before = -1;
        while (FF.avformat.av_read_frame(Context, Packet.get()) >= 0) {
            struct TUnref {
                AVPacket* P;
                ~TUnref() { FF.avcodec.av_packet_unref(P); }
            } Release{Packet.get()};
            if (Packet->stream_index != State.StreamIndex)
                continue;
            const bool Key = Packet->flags & AV_PKT_FLAG_KEY;
            char Type = 0;
            if (Mpeg4) {
                const std::vector<char> Planes = Mpeg4VopTypes(Packet->data, size_t(Packet->size));
                if (Planes.size() > 1)
                    Refuse(
                        QStringLiteral("its packets hold more than one picture each (a packed bitstream)"));
                Type = Planes.empty() ? 'P' : Planes.front();
            }
            // Rebuilt times: until the next reference plane is read, a reference plane counts as shown one
            // picture after it is decoded (exact times follow once the scan is done).
            int64_t Pts = Packet->pts;
            if (State.RebuiltTimes && Packet->dts != AV_NOPTS_VALUE)
                Pts = Packet->dts + (Type == 'B' ? 0 : std::max<int64_t>(Packet->duration, 1));
            if (Pts == AV_NOPTS_VALUE)
                Refuse(QStringLiteral("its pictures carry no presentation times"));
            if (!Started) {
                if (!Key)
                    continue;
                if (Pts > State.StartTime) {
                    Late = true;
                    break;
                }
                Started = true;
            }
            // The latest sets before the copy starts: the ones its first picture refers to.
            std::vector<uint8_t> Sets = State.LengthSize > 0 || (Mpeg4 && State.DescriptionSets)
                                            ? std::vector<uint8_t>{}
                                        : Mpeg4 ? Mpeg4LayerHeaders(Packet->data, size_t(Packet->size))
                                                : ParameterSetsOf(Codec, Packet->data, size_t(Packet->size));
            if (!Sets.empty() && Pts <= State.StartTime)
                State.SourceSets = Sets;
            TExactEntry Entry;
            Entry.Pts = Pts;
            Entry.Dts = Packet->dts != AV_NOPTS_VALUE ? Packet->dts : Packet->pts;
            Entry.Duration = Packet->duration;
            Entry.Key = Key;
            // (An MPEG-2 or MPEG-4 intra picture needs nothing before it once its leading pictures are left
            // out.)
            Entry.Refresh = Key && (Codec == AV_CODEC_ID_MPEG2VIDEO || Mpeg4 ||
                                    (Hevc ? IsHevcIrap(Packet->data, size_t(Packet->size), State.LengthSize)
                                          : IsH264Idr(Packet->data, size_t(Packet->size), State.LengthSize)));
            if (Key && Pts <= State.StartTime) {
                Before = int(State.Entries.size());
                Group.clear();
            }
            if (Before >= 0 && int(Group.size()) < MeasuredPictures)
                Group.emplace_back(FF.avcodec.av_packet_clone(Packet.get()));
            State.Entries.push_back(Entry);
            Types.push_back(Type);
            if (After >= 0 && (++After > TrailingPackets || Key))
                break;
            if (After < 0 && Key && State.EndTime != INT64_MAX && Pts >= State.EndTime)
                After = 0;
        }
        if (!Late || FromOrigin)
            break;
    }
    if (Mpeg4)
        RebuildMpeg4Times(State, Types);
    // Pictures without durations last until the next one is shown.
    std::vector<int64_t> Times;
    for (const TExactEntry& Entry : State.Entries)
        Times.push_back(Entry.Pts);
    std::sort(Times.begin(), Times.end());
    for (TExactEntry& Entry : State.Entries) {
        if (Entry.Duration > 0)
            continue;
        const auto Next = std::upper_bound(Times.begin(), Times.end(), Entry.Pts);
        Entry.Duration = Next != Times.end() ? *Next - Entry.Pts : 0;
    }
    // Drop what lies before the key frame decoding starts from.
    int Before = -1;
    for (size_t I = 0; I < State.Entries.size(); ++I)
        if (State.Entries[I].Key && State.Entries[I].Pts <= State.StartTime)
            Before = int(I);
    if (Before > 0)
        State.Entries.erase(State.Entries.begin(), State.Entries.begin() + Before);
    if (!Group.empty())
        MeasureExactQuality(State, Group);
}

// Decodes the first pictures from the key frame before the start: their quantiser sets the edges' constant
// quality, and their pixel format, size and flags are checked against what the encoder can match.
void TTranscodeRun::MeasureExactQuality(TExactCutState& State, const std::vector<TPacketPtr>& Head) {
    const AVStream* Stream = InputStreams[size_t(State.InputIndex)].Stream;
    const AVCodec* Codec = FF.avcodec.avcodec_find_decoder(Stream->codecpar->codec_id);
    TCodecContextPtr Decoder(FF.avcodec.avcodec_alloc_context3(Codec));
    if (!Codec || !Decoder || FF.avcodec.avcodec_parameters_to_context(Decoder.get(), Stream->codecpar) < 0)
        Refuse(QStringLiteral("it cannot be decoded"));
    Decoder->pkt_timebase = Stream->time_base;
    Decoder->export_side_data |= AV_CODEC_EXPORT_DATA_VIDEO_ENC_PARAMS;
    if (OpenCodecLocked(Decoder.get(), Codec, nullptr) < 0)
        Refuse(QStringLiteral("it cannot be decoded"));
    TFramePtr Frame(FF.avutil.av_frame_alloc());
    double Sum = 0;
    int Count = 0;
    bool Interlaced = false;
    auto Take = [&]() {
        while (FF.avcodec.avcodec_receive_frame(Decoder.get(), Frame.get()) >= 0) {
            const double Q = MeanQuantiser(Frame.get());
            if (Q >= 0) {
                Sum += Q;
                ++Count;
            }
            Interlaced = Interlaced || Frame->interlaced_frame;
            State.PixelFormat = AVPixelFormat(Frame->format);
            FF.avutil.av_frame_unref(Frame.get());
        }
    };
    for (const TPacketPtr& Packet : Head) {
        FF.avcodec.avcodec_send_packet(Decoder.get(), Packet.get());
        Take();
    }
    FF.avcodec.avcodec_send_packet(Decoder.get(), nullptr);
    Take();
    if (Interlaced)
        Refuse(QStringLiteral("its pictures are interlaced"));
    // The source's mean quantiser as the constant-quality value (the scale of 8-bit pictures; deeper
    // pictures count 6 steps per bit more).
    const AVPixFmtDescriptor* Desc = FF.avutil.av_pix_fmt_desc_get(State.PixelFormat);
    const int Depth = Desc ? Desc->comp[0].depth : 8;
    State.Quality = Count > 0 ? Sum / Count - 6.0 * (Depth - 8) : 23.0;
    if (Stream->codecpar->codec_id == AV_CODEC_ID_MPEG2VIDEO ||
        Stream->codecpar->codec_id == AV_CODEC_ID_MPEG4)
        State.Quality = Count > 0 ? Sum / Count : 4.0; // the quantiser scale itself
    State.Quality = std::clamp(State.Quality, 0.0, 51.0);
}

void TTranscodeRun::OpenExactEncoder(TExactCutState& State) {
    const AVStream* Stream = InputStreams[size_t(State.InputIndex)].Stream;
    const AVCodecParameters* Par = Stream->codecpar;
    if (State.PixelFormat == AV_PIX_FMT_NONE)
        State.PixelFormat = AVPixelFormat(Par->format);
    if (!TakesPixelFormat(State.EncoderCodec, State.PixelFormat))
        Refuse(QStringLiteral("the encoder cannot write its pixel format"));
    if (Par->codec_id == AV_CODEC_ID_HEVC) {
        OpenHevcEncoder(State);
        return;
    }
    if (Par->codec_id == AV_CODEC_ID_MPEG2VIDEO) {
        OpenMpeg2Encoder(State);
        return;
    }
    if (Par->codec_id == AV_CODEC_ID_MPEG4) {
        OpenMpeg4Encoder(State);
        return;
    }
    // Parameter-set ids the source does not use: from its sample description and its in-band sets.
    TParameterSetIds Ids;
    if (!CollectH264Ids(Par->extradata, size_t(Par->extradata_size), Ids))
        Refuse(QStringLiteral("its parameter sets cannot be read"));
    CollectH264Ids(State.SourceSets.data(), State.SourceSets.size(), Ids);
    const int Id = FreeH264Id(Ids);
    if (Id < 0)
        Refuse(QStringLiteral("no parameter-set id is free"));

    AVDictionary* Settings = nullptr;
    FF.avutil.av_dict_set(&Settings, "preset", "medium", 0);
    FF.avutil.av_dict_set(&Settings, "profile", X264Profile(Par->profile), 0);
    if (Par->level > 0)
        FF.avutil.av_dict_set(&Settings, "level", QByteArray::number(Par->level).constData(), 0);
    FF.avutil.av_dict_set(&Settings, "crf", QByteArray::number(State.Quality, 'f', 2).constData(), 0);
    // Stitchable headers stay the same whatever the quality, so every edge uses the one pair of sets.
    FF.avutil.av_dict_set(&Settings, "x264-params",
                          QByteArray("sps-id=" + QByteArray::number(Id) + ":stitchable=1").constData(), 0);
    State.EncoderSettings.reset(Settings);
    StartExactPart(State, TExactPart::epHead); // opens the encoder: its sets go into the description
    AVCodecContext* Enc = State.Encoder.get();
    AVCodecParameters* Out = State.Video->Stream->codecpar;
    if (State.LengthSize > 0) {
        const std::vector<uint8_t> Merged = MergeAvcC(Par->extradata, size_t(Par->extradata_size),
                                                      Enc->extradata, size_t(Enc->extradata_size));
        if (Merged.empty())
            Refuse(QStringLiteral("its sample description cannot list another parameter set"));
        FF.avutil.av_freep(&Out->extradata);
        Out->extradata =
            static_cast<uint8_t*>(FF.avutil.av_mallocz(Merged.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!Out->extradata)
            throw FFmpegException(QStringLiteral("av_mallocz fail"));
        std::memcpy(Out->extradata, Merged.data(), Merged.size());
        Out->extradata_size = int(Merged.size());
    }
    State.Part = TExactPart::epNone;
    State.Encoder.reset();
}

// HEVC edges carry their own parameter sets in front of their IDR, under the ids the source's use (libx265
// cannot choose others): the source's sets are sent again in front of the first copied picture, an
// intra random access point that may activate them. Both containers allow sets in the stream (hev1).
void TTranscodeRun::OpenHevcEncoder(TExactCutState& State) {
    const AVCodecParameters* Par = InputStreams[size_t(State.InputIndex)].Stream->codecpar;
    if (State.SourceSets.empty())
        Refuse(QStringLiteral("its parameter sets cannot be read"));
    AVDictionary* Settings = nullptr;
    FF.avutil.av_dict_set(&Settings, "preset", "medium", 0);
    FF.avutil.av_dict_set(&Settings, "profile", X265Profile(Par->profile), 0);
    FF.avutil.av_dict_set(&Settings, "crf", QByteArray::number(State.Quality, 'f', 2).constData(), 0);
    QByteArray Params = "repeat-headers=1:open-gop=0:scenecut=0:info=0:log-level=error";
    if (Par->level > 0)
        Params += ":level-idc=" + QByteArray::number(Par->level / 3);
    FF.avutil.av_dict_set(&Settings, "x265-params", Params.constData(), 0);
    State.EncoderSettings.reset(Settings);
    StartExactPart(State, TExactPart::epHead); // checks that the encoder takes the settings
    AVCodecParameters* Out = State.Video->Stream->codecpar;
    if (Out->codec_tag == MKTAG('h', 'v', 'c', '1'))
        Out->codec_tag = MKTAG('h', 'e', 'v', '1'); // sets in the stream are allowed with this tag only
    State.Part = TExactPart::epNone;
    State.Encoder.reset();
}

// MPEG-2 edges: the library's encoder at the source's mean quantiser, closed groups without B-frames, each
// with its own sequence header (which MPEG-2 streams repeat anyway); the first copied picture gets the
// source's sequence header in front when it has none, so the source's matrices and sizes apply again.
void TTranscodeRun::OpenMpeg2Encoder(TExactCutState& State) {
    const AVStream* Stream = InputStreams[size_t(State.InputIndex)].Stream;
    State.EncoderBase = AVRational{State.FrameRate.den, State.FrameRate.num};
    if (State.FrameRate.num <= 0)
        Refuse(QStringLiteral("its frame rate is not known"));
    const AVCodecParameters* Par = Stream->codecpar;
    if (Par->extradata_size > 0)
        State.SourceSets.assign(Par->extradata, Par->extradata + Par->extradata_size);
    // Closed groups: the encoder starts no group of its own at a scene change.
    AVDictionary* Settings = nullptr;
    FF.avutil.av_dict_set(&Settings, "sc_threshold", "1000000000", 0);
    State.EncoderSettings.reset(Settings);
    StartExactPart(State, TExactPart::epHead); // checks that the encoder takes the settings
    State.Part = TExactPart::epNone;
    State.Encoder.reset();
}

// MPEG-4 Part 2 edges: the library's encoder at the source's mean quantiser, one closed group each, with
// the source's layer settings (time resolution, quantisation type and matrices, quarter-pel motion,
// B-planes when the source has them, so the decoder's one-picture delay holds through the joints). Each
// edge carries its own layer headers in front of its intra plane; the first copied plane gets the source's
// in front when it has none.
void TTranscodeRun::OpenMpeg4Encoder(TExactCutState& State) {
    const AVCodecParameters* Par = InputStreams[size_t(State.InputIndex)].Stream->codecpar;
    TMpeg4Vol Vol;
    if (State.SourceSets.empty() || !ParseMpeg4Vol(State.SourceSets.data(), State.SourceSets.size(), Vol))
        Refuse(QStringLiteral("its video object layer header cannot be read"));
    if (!Vol.Rectangular || Vol.Sprites || Vol.NotEightBit)
        Refuse(QStringLiteral("its layer uses shapes, sprites or global motion compensation, or more than "
                              "8 bits"));
    if (Vol.Interlaced)
        Refuse(QStringLiteral("its pictures are interlaced"));
    if (Vol.Width != Par->width || Vol.Height != Par->height)
        Refuse(QStringLiteral("its layer's picture size differs from the stream's"));
    if (Vol.LowDelay && State.BFrames > 0)
        Refuse(QStringLiteral("its layer says it has no B-planes, but it has"));
    if (!Vol.LowDelay && State.BFrames == 0)
        State.BFrames = 1; // the layer allows B-planes, so its pictures are shown one picture late
    State.EncoderBase = AVRational{1, Vol.TimeResolution};
    State.Mpeg4Vol = std::make_shared<TMpeg4Vol>(Vol);
    AVDictionary* Settings = nullptr;
    FF.avutil.av_dict_set(&Settings, "sc_threshold", "1000000000", 0); // no groups of its own
    FF.avutil.av_dict_set(&Settings, "mpeg_quant", Vol.MpegQuant ? "1" : "0", 0);
    State.EncoderSettings.reset(Settings);
    StartExactPart(State, TExactPart::epHead); // checks that the encoder takes the settings
    State.Part = TExactPart::epNone;
    State.Encoder.reset();
}

// ---- Edges ----

void TTranscodeRun::StartExactPart(TExactCutState& State, TExactPart Part) {
    const AVStream* Stream = InputStreams[size_t(State.InputIndex)].Stream;
    if (!State.Decoder) {
        const AVCodec* Codec = FF.avcodec.avcodec_find_decoder(Stream->codecpar->codec_id);
        State.Decoder.reset(FF.avcodec.avcodec_alloc_context3(Codec));
        if (!State.Decoder ||
            FF.avcodec.avcodec_parameters_to_context(State.Decoder.get(), Stream->codecpar) < 0)
            throw FFmpegException(QStringLiteral("av_mallocz fail"));
        State.Decoder->pkt_timebase = Stream->time_base;
        State.Decoder->thread_count = 0;
        if (OpenCodecLocked(State.Decoder.get(), Codec, nullptr) < 0)
            Refuse(QStringLiteral("it cannot be decoded"));
    } else {
        FF.avcodec.avcodec_flush_buffers(State.Decoder.get());
    }
    const AVCodecParameters* Par = Stream->codecpar;
    State.Encoder.reset(FF.avcodec.avcodec_alloc_context3(State.EncoderCodec));
    AVCodecContext* Enc = State.Encoder.get();
    if (!Enc)
        throw FFmpegException(QStringLiteral("av_mallocz fail"));
    Enc->width = Par->width;
    Enc->height = Par->height;
    Enc->pix_fmt = State.PixelFormat;
    Enc->sample_aspect_ratio = Par->sample_aspect_ratio;
    Enc->time_base = State.EncoderBase.num > 0 ? State.EncoderBase : State.Base;
    Enc->framerate = State.FrameRate;
    Enc->color_primaries = Par->color_primaries;
    Enc->color_trc = Par->color_trc;
    Enc->colorspace = Par->color_space;
    Enc->color_range = Par->color_range;
    Enc->chroma_sample_location = Par->chroma_location;
    Enc->field_order = AV_FIELD_PROGRESSIVE;
    Enc->max_b_frames = 0; // pictures in presentation order: the copied part's decode times stay free
    Enc->gop_size = 100000;
    Enc->thread_count = 0;
    if (State.LengthSize > 0 && Par->codec_id == AV_CODEC_ID_H264)
        Enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (Par->codec_id == AV_CODEC_ID_MPEG4 && State.Mpeg4Vol) {
        const TMpeg4Vol& Vol = *State.Mpeg4Vol;
        Enc->flags |= AV_CODEC_FLAG_QSCALE | AV_CODEC_FLAG_CLOSED_GOP;
        if (Vol.QuarterPel)
            Enc->flags |= AV_CODEC_FLAG_QPEL;
        Enc->global_quality = int(std::lround(std::clamp(State.Quality, 2.0, 31.0) * FF_QP2LAMBDA));
        Enc->max_b_frames = State.BFrames;
        Enc->profile = Par->profile;
        Enc->level = Par->level;
        // The matrices the layer loads (the encoder frees them with its context).
        auto Matrix = [&](const std::vector<uint16_t>& Values) -> uint16_t* {
            if (Values.size() != 64)
                return nullptr;
            auto* Copy = static_cast<uint16_t*>(FF.avutil.av_malloc(64 * sizeof(uint16_t)));
            if (!Copy)
                throw FFmpegException(QStringLiteral("av_mallocz fail"));
            std::copy(Values.begin(), Values.end(), Copy);
            return Copy;
        };
        Enc->intra_matrix = Matrix(Vol.IntraMatrix);
        Enc->inter_matrix = Matrix(Vol.InterMatrix);
    }
    if (Par->codec_id == AV_CODEC_ID_MPEG2VIDEO) {
        // A constant quantiser at the source's, the source's buffer and rate limits for the stream's
        // buffer model.
        Enc->flags |= AV_CODEC_FLAG_QSCALE | AV_CODEC_FLAG_CLOSED_GOP;
        Enc->global_quality = int(std::lround(std::clamp(State.Quality, 2.0, 31.0) * FF_QP2LAMBDA));
        Enc->profile = Par->profile;
        Enc->level = Par->level;
        Enc->rc_max_rate = Par->bit_rate > 0 ? Par->bit_rate : 9'000'000;
        Enc->rc_buffer_size = 1'835'008;
        for (int I = 0; I < Stream->nb_side_data; ++I)
            if (Stream->side_data[I].type == AV_PKT_DATA_CPB_PROPERTIES) {
                const auto* Cpb = reinterpret_cast<const AVCPBProperties*>(Stream->side_data[I].data);
                if (Cpb->max_bitrate > 0)
                    Enc->rc_max_rate = Cpb->max_bitrate;
                if (Cpb->buffer_size > 0)
                    Enc->rc_buffer_size = int(Cpb->buffer_size);
            }
    }
    AVDictionary* Settings = nullptr;
    FF.avutil.av_dict_copy(&Settings, State.EncoderSettings.get(), 0);
    TDictionaryPtr Owner(Settings);
    AVDictionary* Passed = Owner.release();
    const int Ret = OpenCodecLocked(Enc, State.EncoderCodec, &Passed);
    Owner.reset(Passed);
    if (Ret < 0)
        Refuse(QStringLiteral("the encoder does not take its profile, level or size"));
    State.Part = Part;
}

void TTranscodeRun::FinishExactPart(TExactCutState& State) {
    if (State.Part == TExactPart::epNone)
        return;
    DecodeExact(State, nullptr);
    EncodeExact(State, nullptr);
    State.Encoder.reset();
    const bool Head = State.Part == TExactPart::epHead;
    State.Part = TExactPart::epNone;
    if (Head) {
        State.HeadDone = true;
        std::vector<TPacketPtr> Held = std::move(State.HeldCopies);
        State.HeldCopies.clear();
        for (TPacketPtr& Packet : Held)
            WriteExactVideo(State, Packet.get(), false);
    }
}

void TTranscodeRun::DecodeExact(TExactCutState& State, const AVPacket* Packet) {
    AVCodecContext* Dec = State.Decoder.get();
    if (FF.avcodec.avcodec_send_packet(Dec, Packet) < 0 && Packet)
        throw FFmpegException(QStringLiteral("Error while decoding the pictures at a mark"));
    TFramePtr Frame(FF.avutil.av_frame_alloc());
    if (!Frame)
        throw FFmpegException(QStringLiteral("av_mallocz fail"));
    const TExactPlan& Plan = State.Plan;
    while (FF.avcodec.avcodec_receive_frame(Dec, Frame.get()) >= 0) {
        const int64_t Pts = Frame->best_effort_timestamp;
        const bool Head = State.Part == TExactPart::epHead;
        const int64_t From = Head ? Plan.FirstPts : Plan.TailFromPts;
        const int64_t To = Head ? Plan.CopyFromPts : Plan.LastPts + 1;
        if (Pts != AV_NOPTS_VALUE && Pts >= From && Pts < To && Pts <= Plan.LastPts &&
            State.IndexOfPts.count(Pts)) {
            if (Frame->interlaced_frame)
                Refuse(QStringLiteral("its pictures are interlaced"));
            Frame->pts =
                State.EncoderBase.num > 0 ? FF.avutil.av_rescale_q(Pts, State.Base, State.EncoderBase) : Pts;
            Frame->pict_type = AV_PICTURE_TYPE_NONE;
            EncodeExact(State, Frame.get());
            ++(Head ? State.HeadEncoded : State.TailEncoded);
        }
        FF.avutil.av_frame_unref(Frame.get());
    }
}

void TTranscodeRun::EncodeExact(TExactCutState& State, AVFrame* Frame) {
    AVCodecContext* Enc = State.Encoder.get();
    if (FF.avcodec.avcodec_send_frame(Enc, Frame) < 0)
        throw FFmpegException(QStringLiteral("Video encoding failed"));
    TPacketPtr Packet(FF.avcodec.av_packet_alloc());
    if (!Packet)
        throw FFmpegException(QStringLiteral("av_mallocz fail"));
    while (FF.avcodec.avcodec_receive_packet(Enc, Packet.get()) >= 0) {
        if (State.EncoderBase.num > 0)
            FF.avcodec.av_packet_rescale_ts(Packet.get(), State.EncoderBase, State.Base);
        if (Packet->duration <= 0 && State.FrameRate.num > 0)
            Packet->duration =
                FF.avutil.av_rescale_q(1, AVRational{State.FrameRate.den, State.FrameRate.num}, State.Base);
        if (State.LengthSize > 0) {
            const std::vector<uint8_t> Units =
                AnnexBToLengthPrefixed(Packet->data, size_t(Packet->size), State.LengthSize);
            TPacketPtr Framed(FF.avcodec.av_packet_alloc());
            if (!Framed || FF.avcodec.av_new_packet(Framed.get(), int(Units.size())) < 0 ||
                FF.avcodec.av_packet_copy_props(Framed.get(), Packet.get()) < 0)
                throw FFmpegException(QStringLiteral("av_mallocz fail"));
            std::memcpy(Framed->data, Units.data(), Units.size());
            WriteExactVideo(State, Framed.get(), true);
        } else {
            WriteExactVideo(State, Packet.get(), true);
        }
        FF.avcodec.av_packet_unref(Packet.get());
    }
}

namespace {

// Puts Front in front of the data of Packet.
void PrependToPacket(AVPacket* Packet, const std::vector<uint8_t>& Front) {
    TPacketPtr Joined(FF.avcodec.av_packet_alloc());
    if (!Joined || FF.avcodec.av_new_packet(Joined.get(), int(size_t(Packet->size) + Front.size())) < 0 ||
        FF.avcodec.av_packet_copy_props(Joined.get(), Packet) < 0)
        throw FFmpegException(QStringLiteral("av_mallocz fail"));
    std::memcpy(Joined->data, Front.data(), Front.size());
    std::memcpy(Joined->data + Front.size(), Packet->data, size_t(Packet->size));
    FF.avcodec.av_packet_unref(Packet);
    FF.avcodec.av_packet_move_ref(Packet, Joined.get());
}

} // namespace

// The first copied picture: HEVC gets the source's parameter sets in front (the edges' replaced them) and a
// clean random access becomes a broken link; an Annex B H.264 picture gets them when it has none.
void TTranscodeRun::PrepareFirstCopy(TExactCutState& State, AVPacket* Out) {
    State.SetsPut = true;
    const AVCodecID Codec = State.Video->Stream->codecpar->codec_id;
    const bool Hevc = Codec == AV_CODEC_ID_HEVC;
    if (FF.avcodec.av_packet_make_writable(Out) < 0)
        throw FFmpegException(QStringLiteral("av_mallocz fail"));
    if (Hevc)
        CraToBrokenLink(Out->data, size_t(Out->size), State.LengthSize);
    if (Codec == AV_CODEC_ID_MPEG4) {
        if (State.SourceSets.empty() || !Mpeg4LayerHeaders(Out->data, size_t(Out->size)).empty())
            return;
        PrependToPacket(Out, State.SourceSets);
        return;
    }
    if (Codec == AV_CODEC_ID_MPEG2VIDEO) {
        const bool OwnHeader = Out->size >= 4 && Out->data[0] == 0 && Out->data[1] == 0 &&
                               Out->data[2] == 1 && Out->data[3] == 0xb3;
        if (OwnHeader || State.SourceSets.empty())
            return;
    }
    if (State.SourceSets.empty() || (!Hevc && State.LengthSize > 0))
        return;
    if (State.LengthSize == 0 && Codec != AV_CODEC_ID_MPEG2VIDEO &&
        HasSequenceParameterSet(Codec, Out->data, size_t(Out->size)))
        return;
    const std::vector<uint8_t> Sets =
        State.LengthSize > 0
            ? AnnexBToLengthPrefixed(State.SourceSets.data(), State.SourceSets.size(), State.LengthSize)
            : State.SourceSets;
    const size_t Size = size_t(Out->size);
    const size_t Place = State.LengthSize > 0 || Codec == AV_CODEC_ID_MPEG2VIDEO
                             ? 0
                             : ParameterSetPlace(Codec, Out->data, Size);
    TPacketPtr Joined(FF.avcodec.av_packet_alloc());
    if (!Joined || FF.avcodec.av_new_packet(Joined.get(), int(Size + Sets.size())) < 0 ||
        FF.avcodec.av_packet_copy_props(Joined.get(), Out) < 0)
        throw FFmpegException(QStringLiteral("av_mallocz fail"));
    std::memcpy(Joined->data, Out->data, Place);
    std::memcpy(Joined->data + Place, Sets.data(), Sets.size());
    std::memcpy(Joined->data + Place + Sets.size(), Out->data + Place, Size - Place);
    FF.avcodec.av_packet_unref(Out);
    FF.avcodec.av_packet_move_ref(Out, Joined.get());
}

// An H.264 copied picture from a recovery point on: the first becomes an IDR, the ones after it are
// renumbered to follow it (up to the source's own next IDR).
void TTranscodeRun::RewriteCopied(TExactCutState& State, AVPacket* Out) {
    std::vector<uint8_t> Units;
    std::string Why;
    if (!State.IdrRewrite->Rewrite(Out->data, size_t(Out->size), State.LengthSize, Units, Why))
        Refuse(QString::fromStdString(Why));
    TPacketPtr Rewritten(FF.avcodec.av_packet_alloc());
    if (!Rewritten || FF.avcodec.av_new_packet(Rewritten.get(), int(Units.size())) < 0 ||
        FF.avcodec.av_packet_copy_props(Rewritten.get(), Out) < 0)
        throw FFmpegException(QStringLiteral("av_mallocz fail"));
    std::memcpy(Rewritten->data, Units.data(), Units.size());
    FF.avcodec.av_packet_unref(Out);
    FF.avcodec.av_packet_move_ref(Out, Rewritten.get());
}

// Writes a video packet (source time base, source times) moved to the output's time line. Copied packets
// keep their decode times; re-encoded ones (shown in decode order) are decoded the source's reordering
// delay before they are shown, so the decode times rise through the joints.
void TTranscodeRun::WriteExactVideo(TExactCutState& State, AVPacket* Packet, bool Encoded) {
    TOutputStreamState& Ost = *State.Video;
    const int64_t Pts = Packet->pts - State.Shift;
    // (MPEG-4 edges keep the encoder's decode times: its delay is the source's, one picture.)
    const bool OwnDts = Encoded && State.Mpeg4Vol && Packet->dts != AV_NOPTS_VALUE;
    int64_t Dts = Encoded && !OwnDts
                      ? Pts - State.Plan.Delay
                      : (Packet->dts != AV_NOPTS_VALUE ? Packet->dts : Packet->pts) - State.Shift;
    if (State.LastDts != AV_NOPTS_VALUE && Dts <= State.LastDts)
        Dts = State.LastDts + 1;
    State.LastDts = Dts;
    TPacketPtr Out(FF.avcodec.av_packet_alloc());
    if (!Out || FF.avcodec.av_packet_ref(Out.get(), Packet) < 0)
        throw FFmpegException(QStringLiteral("av_mallocz fail"));
    if (!Encoded && !State.SetsPut)
        PrepareFirstCopy(State, Out.get());
    if (!Encoded && State.IdrRewrite && !State.IdrRewrite->Done())
        RewriteCopied(State, Out.get());
    Out->pts = Pts;
    Out->dts = Dts;
    Out->pos = -1;
    Out->flags = Packet->flags & AV_PKT_FLAG_KEY;
    FF.avcodec.av_packet_rescale_ts(Out.get(), State.Base, Ost.TimeBase);
    VideoBytes += Out->size;
    ++Ost.OutputPosition;
    MuxPacket(Ost, Out.get());
    ++Ost.FrameNumber;
}

// ---- Sound and the other streams ----

// A copied packet of another stream: sound is kept from the packet that starts nearest the first picture
// to the one that ends nearest the end of the last; other streams keep what is shown inside the segment.
void TTranscodeRun::CopyExactOther(TOutputStreamState& Ost, TInputStreamState& Ist, const AVPacket* Packet) {
    if (Ost.Ended || (Packet->pts == AV_NOPTS_VALUE && Packet->dts == AV_NOPTS_VALUE))
        return;
    TExactCutState& State = *Exact;
    const AVRational Base = Ist.Stream->time_base;
    const int64_t Time = Packet->pts != AV_NOPTS_VALUE ? Packet->pts : Packet->dts;
    const int64_t Shown = FF.avutil.av_rescale_q(Time, Base, MicrosecondBase);
    int64_t Duration =
        Packet->duration > 0 ? FF.avutil.av_rescale_q(Packet->duration, Base, MicrosecondBase) : 0;
    // Where the output's time line begins: at the first picture, or one picture period before it in an AVI
    // with B-frames, which begins every stream at 0 and shows the first picture one period later.
    const int64_t First = FF.avutil.av_rescale_q(State.Shift, State.Base, MicrosecondBase);
    const int64_t End = FF.avutil.av_rescale_q(State.Plan.LastEnd, State.Base, MicrosecondBase);
    const bool Audio = Ist.Stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
    if (Audio && Duration <= 0) {
        const AVCodecParameters* Par = Ist.Stream->codecpar;
        if (Par->frame_size > 0 && Par->sample_rate > 0)
            Duration = int64_t(1000000) * Par->frame_size / Par->sample_rate;
    }
    // An MP4 writer hides the samples of a track that starts before 0 with an edit list: the sound starts
    // with the packet that holds the first picture's time, exactly in place. Elsewhere it starts with the
    // packet that starts nearest the first picture.
    const QByteArray Format = Ost.File->oformat->name;
    const bool EditList = Audio && (Format == "mp4" || Format == "mov");
    const int64_t Half = Audio ? Duration / 2 : 0;
    if (EditList ? Shown + std::max<int64_t>(Duration, 1) <= First : Shown + Half < First)
        return;
    if (Shown + Half >= End || (!Audio && Shown >= End)) {
        if (Audio)
            Ost.Ended = true;
        return;
    }
    if (Audio && State.AudioOffset == AV_NOPTS_VALUE)
        State.AudioOffset = EditList ? std::max<int64_t>(Shown - First, 0) : Shown - First;
    const int64_t Shift = FF.avutil.av_rescale_q(State.Shift, State.Base, Base);
    TPacketPtr Out(FF.avcodec.av_packet_alloc());
    if (!Out || FF.avcodec.av_packet_ref(Out.get(), Packet) < 0)
        throw FFmpegException(QStringLiteral("av_mallocz fail"));
    Out->pts = Packet->pts != AV_NOPTS_VALUE ? Packet->pts - Shift : AV_NOPTS_VALUE;
    Out->dts = (Packet->dts != AV_NOPTS_VALUE ? Packet->dts : Packet->pts) - Shift;
    if (!Audio && Out->duration > 0 &&
        Shown + FF.avutil.av_rescale_q(Out->duration, Base, MicrosecondBase) > End)
        Out->duration = FF.avutil.av_rescale_q(End - Shown, MicrosecondBase, Base);
    const int64_t LastDts = Ost.LastDts == AV_NOPTS_VALUE
                                ? AV_NOPTS_VALUE
                                : FF.avutil.av_rescale_q(Ost.LastDts, Ost.TimeBase, Base);
    if (LastDts != AV_NOPTS_VALUE && Out->dts <= LastDts) {
        Out->dts = LastDts + 1;
        if (Out->pts != AV_NOPTS_VALUE && Out->pts < Out->dts)
            Out->pts = Out->dts;
    }
    Out->pos = -1;
    FF.avcodec.av_packet_rescale_ts(Out.get(), Base, Ost.TimeBase);
    Ost.LastDts = Out->dts;
    (Audio ? AudioBytes : VideoBytes) += Out->size;
    MuxPacket(Ost, Out.get());
    ++Ost.FrameNumber;
}

// ---- The pass ----

void TTranscodeRun::ExactLoop() {
    TExactCutState& State = *Exact;
    const TExactPlan& Plan = State.Plan;
    AVFormatContext* Context = Engine.FInputFiles[0].Context.get();
    if (State.SeekTarget == AV_NOPTS_VALUE) {
        SeekToOrigin(Context);
    } else {
        FF.avformat.avformat_seek_file(Context, -1, INT64_MIN, State.SeekTarget, State.SeekTarget, 0);
    }
    const int LastVideo = std::max({Plan.HeadFeedTo, Plan.TailFeedTo, Plan.CopyTo - 1});
    const int64_t EndMicro = FF.avutil.av_rescale_q(Plan.LastEnd, State.Base, MicrosecondBase);
    bool VideoDone = false;
    TPacketPtr Packet(FF.avcodec.av_packet_alloc());
    if (!Packet)
        throw FFmpegException(QStringLiteral("av_mallocz fail"));
    const TInputFileState& File = InputFiles[0];
    auto FinishVideo = [&]() {
        if (VideoDone)
            return;
        FinishExactPart(State);
        VideoDone = true;
        State.Video->Ended = true;
    };
    for (;;) {
        if (Control.StopRequested && Control.StopRequested())
            break;
        if (Control.PauseGate)
            Control.PauseGate();
        if (FF.avformat.av_read_frame(Context, Packet.get()) < 0)
            break;
        struct TUnref {
            AVPacket* P;
            ~TUnref() { FF.avcodec.av_packet_unref(P); }
        } Release{Packet.get()};
        const int Index = Packet->stream_index;
        if (Index >= File.StreamCount)
            continue;
        const int IstIndex = File.FirstInput + Index;
        TInputStreamState& Ist = InputStreams[size_t(IstIndex)];
        if (Ist.Idle)
            continue;
        if (IstIndex == State.InputIndex) {
            const auto& Index = State.RebuiltTimes ? State.IndexOfDts : State.IndexOfPts;
            const auto Found = Index.find(State.RebuiltTimes ? Packet->dts : Packet->pts);
            if (Found == Index.end() || VideoDone)
                continue;
            const int I = Found->second;
            Packet->pts = State.Entries[size_t(I)].Pts;
            if (I < State.NextEntry)
                continue; // read again after the input moved back
            State.NextEntry = I + 1;
            // The edges: start decoding at their first packet, finish at their last.
            if (I == Plan.HeadDecodeFrom) {
                StartExactPart(State, TExactPart::epHead);
                State.HeadDone = false;
            }
            if (I == Plan.TailDecodeFrom) {
                FinishExactPart(State);
                StartExactPart(State, TExactPart::epTail);
            }
            if (IsCopied(Plan, State.Entries, I)) {
                if (State.HeadDone) {
                    WriteExactVideo(State, Packet.get(), false);
                } else {
                    State.HeldCopies.emplace_back(FF.avcodec.av_packet_clone(Packet.get()));
                    if (!State.HeldCopies.back())
                        throw FFmpegException(QStringLiteral("av_mallocz fail"));
                }
            }
            if (State.Part != TExactPart::epNone)
                DecodeExact(State, Packet.get());
            if (State.Part == TExactPart::epHead && I == Plan.HeadFeedTo)
                FinishExactPart(State);
            if (I >= LastVideo)
                FinishVideo();
        } else {
            for (TOutputStreamState& Ost : OutputStreams)
                if (Ost.InputIndex == IstIndex && !Ost.Reencode)
                    CopyExactOther(Ost, Ist, Packet.get());
            // Past the end, once the pictures are done, the rest of the file is not read.
            const int64_t Time = Packet->dts != AV_NOPTS_VALUE ? Packet->dts : Packet->pts;
            if (VideoDone && Time != AV_NOPTS_VALUE &&
                FF.avutil.av_rescale_q(Time, Ist.Stream->time_base, MicrosecondBase) >
                    EndMicro + OtherStreamsAfter)
                break;
        }
        // Once the pictures and every sound are done (and nothing else is copied) nothing more is read.
        if (VideoDone &&
            std::all_of(OutputStreams.begin(), OutputStreams.end(), [](const TOutputStreamState& O) {
                return O.Ended && O.Stream->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE;
            }))
            break;
        const int64_t Now = FF.avutil.av_gettime();
        if (Now - LastReportTime > Control.ProgressInterval) {
            LastReportTime = Now;
            Engine.ReportProgress(*this, false, 0);
        }
    }
    FinishVideo();
    Engine.FExactHead = State.HeadEncoded;
    Engine.FExactTail = State.TailEncoded;
    Engine.FExactAudioOffset = State.AudioOffset == AV_NOPTS_VALUE ? 0 : State.AudioOffset;
    Engine.FExactLastPicture =
        FF.avutil.av_rescale_q(Plan.LastPts, State.Base, MicrosecondBase) + Engine.FInputFiles[0].TsOffset;
}

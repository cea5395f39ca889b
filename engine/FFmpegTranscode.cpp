// The transcode of one task: stream mapping, stream-copy parameters, codec opening, meta data, headers, the
// stream-mapping report, the late-segment seek, the packet loop with its limits and timestamp corrections,
// join mode and the shut-down.
#include "engine/FFmpegTranscode.h"

#include "media/FFmpegLoader.h"
#include "media/FFmpegLogger.h"
#include "media/MyUtils.h"
#include "media/UnicodeProtocol.h"

#include <QFile>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr AVRational MicrosecondBase{1, 1000000};

// How far before an output start time the inputs are read, so that decoders have settled by then.
constexpr int64_t SeekPreroll = 1000000;

QString TypeName(AVMediaType Type) {
    return StreamTypeName(int(Type));
}

} // namespace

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
    OpenEncoders();
    OpenDecoders();
    for (TInputStreamState& Ist : InputStreams) {
        Ist.CurrentTime = 0;
        Ist.ExpectedTime = AV_NOPTS_VALUE;
        Ist.FirstCorrection = true;
    }
    SetUpCopyCut();
    SeekToSegment();
    MapMetaData();
    WriteHeaders();
    ReportMapping();
    RunStartTime = FF.avutil.av_gettime();
    LastReportTime = RunStartTime;
    Loop();
    ShutDown();
}

// ---- Set-up ----

void TTranscodeRun::BuildInputTables() {
    const int64_t Now = FF.avutil.av_gettime();
    int Total = 0;
    for (size_t F = 0; F < Engine.FInputFiles.size(); ++F) {
        TInputFile& File = Engine.FInputFiles[F];
        TInputFileState State;
        State.FirstInput = Total;
        State.StreamCount = int(File.Context->nb_streams);
        Total += State.StreamCount;
        InputFiles.push_back(State);
        for (int S = 0; S < State.StreamCount; ++S) {
            TInputStreamState Ist;
            Ist.FileIndex = int(F);
            Ist.Index = S;
            Ist.Stream = File.Context->streams[S];
            Ist.Decoder = S < int(File.Streams.size()) ? File.Streams[S].DecoderContext.get() : nullptr;
            if (Engine.FOpt.RateEmu)
                Ist.Start = Now;
            InputStreams.push_back(Ist);
        }
    }
}

void TTranscodeRun::BuildOutputTable() {
    int Total = 0;
    for (size_t F = 0; F < Engine.FOutputFiles.size(); ++F) {
        AVFormatContext* Context = Engine.FOutputFiles[F]->Context;
        if (Context->nb_streams == 0) {
            FF.avformat.av_dump_format(Context, int(F), Context->url, 1);
            throw FFmpegException(QStringLiteral("Output file #%1 does not contain any stream").arg(F));
        }
        Total += int(Context->nb_streams);
    }
    const std::vector<TStreamMap>& Maps = Engine.FOpt.StreamMaps;
    if (!Maps.empty() && int(Maps.size()) != Total)
        throw FFmpegException(QStringLiteral("Number of stream maps must match number of output streams"));
    const int FileCount = int(InputFiles.size());
    for (const TStreamMap& Map : Maps) {
        if (Map.FileIndex < 0 || Map.FileIndex >= FileCount || Map.StreamIndex < 0 ||
            Map.StreamIndex >= InputFiles[Map.FileIndex].StreamCount)
            throw FFmpegException(
                QStringLiteral("Could not find input stream #%1.%2").arg(Map.FileIndex).arg(Map.StreamIndex));
        if (Map.SyncFileIndex < 0 || Map.SyncFileIndex >= FileCount || Map.SyncStreamIndex < 0 ||
            Map.SyncStreamIndex >= InputFiles[Map.SyncFileIndex].StreamCount)
            throw FFmpegException(QStringLiteral("Could not find sync stream #%1.%2")
                                      .arg(Map.SyncFileIndex)
                                      .arg(Map.SyncStreamIndex));
    }
    for (size_t F = 0; F < Engine.FOutputFiles.size(); ++F) {
        TOutputFile& File = *Engine.FOutputFiles[F];
        for (unsigned S = 0; S < File.Context->nb_streams; ++S) {
            TOutputStreamState Ost;
            Ost.FileIndex = int(F);
            Ost.Index = int(S);
            Ost.File = File.Context;
            Ost.Stream = File.Context->streams[S];
            Ost.Setup = S < File.Streams.size() ? &File.Streams[S] : nullptr;
            Ost.Encoder = Ost.Setup ? Ost.Setup->EncoderContext.get() : nullptr;
            OutputStreams.push_back(Ost);
        }
    }
    GroupSize = JoinMode ? int(Engine.FOutputFiles[0]->Context->nb_streams) : int(OutputStreams.size());
}

void TTranscodeRun::MapStreams() {
    const std::vector<TStreamMap>& Maps = Engine.FOpt.StreamMaps;
    const int ProgramId = Engine.FOpt.ProgramId;
    for (size_t G = 0; G < OutputStreams.size(); ++G) {
        TOutputStreamState& Ost = OutputStreams[G];
        const AVMediaType Type = Ost.Stream->codecpar->codec_type;
        auto Matches = [&](const TInputStreamState& Ist, bool NeedIdle) {
            return (!NeedIdle || Ist.Idle) && Ist.Stream->codecpar->codec_type == Type &&
                   (!JoinMode || Ist.FileIndex == Ost.FileIndex);
        };
        int Found = -1;
        if (!JoinMode && Ost.Setup && Ost.Setup->SourceFile >= 0 &&
            Ost.Setup->SourceFile < int(InputFiles.size()) &&
            Ost.Setup->SourceStream < InputFiles[Ost.Setup->SourceFile].StreamCount) {
            // A stream of an output that copies every stream was made for one input stream (join mode maps
            // each group to its own input by kind).
            Found = InputFiles[Ost.Setup->SourceFile].FirstInput + Ost.Setup->SourceStream;
        } else if (!Maps.empty()) {
            const TStreamMap& Map = Maps[G];
            Found = InputFiles[Map.FileIndex].FirstInput + Map.StreamIndex;
            const AVMediaType InType = InputStreams[Found].Stream->codecpar->codec_type;
            if (InType != Type) {
                FF.avformat.av_dump_format(Ost.File, Ost.FileIndex, Ost.File->url, 1);
                throw FFmpegException(
                    QStringLiteral("Codec type mismatch for mapping #%1.%2 (%3) -> #%4.%5 (%6)")
                        .arg(Map.FileIndex)
                        .arg(Map.StreamIndex)
                        .arg(TypeName(InType))
                        .arg(Ost.FileIndex)
                        .arg(Ost.Index)
                        .arg(TypeName(Type)));
            }
        } else {
            if (ProgramId != 0) {
                // The first program of that id, over the inputs in order; its streams in the program's order.
                const AVProgram* Program = nullptr;
                int ProgramFile = -1;
                for (size_t F = 0; F < InputFiles.size() && !Program; ++F) {
                    const AVFormatContext* Input = Engine.FInputFiles[F].Context.get();
                    for (unsigned P = 0; P < Input->nb_programs && !Program; ++P)
                        if (Input->programs[P]->id == ProgramId) {
                            Program = Input->programs[P];
                            ProgramFile = int(F);
                        }
                }
                for (unsigned K = 0; Program && K < Program->nb_stream_indexes; ++K) {
                    const int Index = InputFiles[ProgramFile].FirstInput + int(Program->stream_index[K]);
                    if (Index < int(InputStreams.size()) && Matches(InputStreams[Index], true)) {
                        Found = Index;
                        break;
                    }
                }
            } else {
                for (size_t I = 0; I < InputStreams.size(); ++I)
                    if (Matches(InputStreams[I], true)) {
                        Found = int(I);
                        break;
                    }
            }
            if (Found < 0 && ProgramId == 0 && !JoinMode)
                for (size_t I = 0; I < InputStreams.size(); ++I)
                    if (Matches(InputStreams[I], false))
                        Found = int(I); // the last one: one input stream may feed several outputs
            if (Found < 0) {
                FF.avformat.av_dump_format(Ost.File, Ost.FileIndex, Ost.File->url, 1);
                throw FFmpegException(
                    QStringLiteral("Could not find input stream matching output stream #%1.%2 (%3)")
                        .arg(Ost.FileIndex)
                        .arg(Ost.Index)
                        .arg(TypeName(Type)));
            }
        }
        Ost.InputIndex = Found;
        InputStreams[Found].Idle = false;
        Ost.ClockSource = &InputStreams[Found];
        if (!Maps.empty()) {
            const TStreamMap& Map = Maps[G];
            Ost.ClockSource = &InputStreams[InputFiles[Map.SyncFileIndex].FirstInput + Map.SyncStreamIndex];
        }
        Ost.Active = true;
    }
}

void TTranscodeRun::SetStreamParameters() {
    for (size_t G = 0; G < OutputStreams.size(); ++G) {
        TOutputStreamState& Ost = OutputStreams[G];
        TInputStreamState& Ist = InputStreams[Ost.InputIndex];
        AVStream* In = Ist.Stream;
        AVStream* Out = Ost.Stream;
        if (const AVDictionaryEntry* Lang = FF.avutil.av_dict_get(In->metadata, "language", nullptr, 0);
            Lang && !FF.avutil.av_dict_get(Out->metadata, "language", nullptr, 0))
            FF.avutil.av_dict_set(&Out->metadata, "language", Lang->value, 0);
        Out->disposition = In->disposition;

        const bool Copy = !Ost.Setup || Ost.Setup->StreamCopy || !Ost.Encoder;
        if (Copy && JoinMode && int(G) >= GroupSize) {
            // Later groups write into the streams the first group set up.
            Ost.TimeBase = OutputStreams[G % GroupSize].TimeBase;
            continue;
        }
        if (Copy) {
            SetCopyParameters(Ost, Ist);
            continue;
        }
        AVCodecContext* Enc = Ost.Encoder;
        Enc->bits_per_raw_sample = In->codecpar->bits_per_raw_sample;
        Enc->chroma_sample_location = In->codecpar->chroma_location;
        switch (Enc->codec_type) {
        case AVMEDIA_TYPE_AUDIO:
            Engine.SetupAudioPath(*this, Ost, Ist);
            break;
        case AVMEDIA_TYPE_VIDEO:
            if (Enc->pix_fmt == AV_PIX_FMT_NONE)
                throw FFmpegException(
                    QStringLiteral("Video pixel format is unknown, stream cannot be decoded"));
            Engine.SetupVideoPath(*this, Ost, Ist);
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            break;
        default:
            throw FFmpegException(QStringLiteral("invalid codec_type of output stream"));
        }
        Ost.Reencode = true;
        Ist.Decode = true;
        Ost.TimeBase = Enc->time_base;
        OpenPassLog(Ost, int(G));
    }
}

void TTranscodeRun::SetCopyParameters(TOutputStreamState& Ost, TInputStreamState& Ist) {
    const AVCodecParameters* In = Ist.Stream->codecpar;
    AVCodecParameters* Out = Ost.Stream->codecpar;
    const TOptionState& Opt = Engine.FOpt;
    switch (In->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
        if (Engine.FCustomHook)
            throw FFmpegException(
                QStringLiteral("-vcodec copy and CustomHook are incompatible (frames are not decoded)"));
        if (Opt.UsingVHook)
            throw FFmpegException(
                QStringLiteral("-vcodec copy and -vhook are incompatible (frames are not decoded)"));
        if (Control.PreviewFlags != 0)
            throw FFmpegException(
                QStringLiteral("-vcodec copy and PostHooks are incompatible (frames are not decoded)"));
        break;
    case AVMEDIA_TYPE_AUDIO:
        if (Opt.AudioVolume != 256)
            throw FFmpegException(
                QStringLiteral("-acodec copy and -vol are incompatible (frames are not decoded)"));
        break;
    case AVMEDIA_TYPE_SUBTITLE:
        break;
    default:
        throw FFmpegException(QStringLiteral("invalid codec_type of output stream"));
    }

    // Every parameter of the source travels; the output's own tag and aspect stay when they were set.
    const uint32_t OwnTag = Out->codec_tag;
    const AVRational OwnAspect = Ost.Stream->sample_aspect_ratio;
    if (FF.avcodec.avcodec_parameters_copy(Out, In) < 0)
        throw FFmpegException(QStringLiteral("av_mallocz fail"));
    Out->codec_tag = OwnTag;
    if (Out->codec_tag == 0) {
        const AVOutputFormat* Format = Ost.File->oformat;
        const AVCodecTag* const* Table = Format->codec_tag;
        if (!Table || FF.avformat.av_codec_get_id(Table, In->codec_tag) == In->codec_id ||
            FF.avformat.av_codec_get_tag(Table, In->codec_id) == 0)
            Out->codec_tag = In->codec_tag;
    }
    if (In->codec_type == AVMEDIA_TYPE_VIDEO && OwnAspect.num > 0) {
        Ost.Stream->sample_aspect_ratio = OwnAspect;
        Out->sample_aspect_ratio = OwnAspect;
    }
    if (In->codec_type == AVMEDIA_TYPE_AUDIO &&
        ((Out->block_align == 1 && Out->codec_id == AV_CODEC_ID_MP3) || Out->codec_id == AV_CODEC_ID_AC3))
        Out->block_align = 0;

    // Copied packets keep the input stream's own time base: a coarser one (one over the frame rate) would
    // round the times of a variable-rate stream onto each other and move pictures off their sound.
    Ost.TimeBase = Ist.Stream->time_base;
    Ost.Stream->time_base = Ost.TimeBase;
    Ost.Stream->avg_frame_rate = Ist.Stream->avg_frame_rate;
    Ost.Stream->r_frame_rate = Ist.Stream->r_frame_rate;
    // Pictures a decoder holds back for reordering (B-frames): decode times are made from presentation times.
    Ost.ReorderDepth = In->codec_type == AVMEDIA_TYPE_VIDEO ? std::max(In->video_delay, 0) : 0;
    Ost.Reencode = false;
}

void TTranscodeRun::OpenPassLog(TOutputStreamState& Ost, int GlobalIndex) {
    AVCodecContext* Enc = Ost.Encoder;
    if (!Enc || !(Enc->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2)))
        return;
    const QString Prefix =
        Engine.FOpt.PassLogFileName.isEmpty() ? QStringLiteral("ffmpeg2pass") : Engine.FOpt.PassLogFileName;
    const QString Name =
        (Prefix + QLatin1Char('-') + QString::number(GlobalIndex) + QStringLiteral(".log")).left(1023);
    const QByteArray Path = QFile::encodeName(Name);
    if (Enc->flags & AV_CODEC_FLAG_PASS1) {
        Ost.PassLog = std::fopen(Path.constData(), "w");
        if (!Ost.PassLog)
            throw FFmpegException(QStringLiteral("Cannot write log file %1 for pass-1 encoding").arg(Name));
        return;
    }
    FILE* Log = std::fopen(Path.constData(), "r");
    if (!Log)
        throw FFmpegException(QStringLiteral("Cannot read log file %1 for pass-2 encoding").arg(Name));
    std::fseek(Log, 0, SEEK_END);
    const long Size = std::ftell(Log);
    std::fseek(Log, 0, SEEK_SET);
    char* Buffer = Size >= 0 ? static_cast<char*>(FF.avutil.av_malloc(size_t(Size) + 1)) : nullptr;
    if (!Buffer) {
        std::fclose(Log);
        throw FFmpegException(QStringLiteral("Could not allocate log buffer"));
    }
    const size_t Read = std::fread(Buffer, 1, size_t(Size), Log);
    std::fclose(Log);
    Buffer[Read] = 0;
    FF.avutil.av_freep(&Enc->stats_in);
    Enc->stats_in = Buffer;
}

void TTranscodeRun::OpenEncoders() {
    const int Count = JoinMode ? GroupSize : int(OutputStreams.size());
    for (int G = 0; G < Count; ++G) {
        TOutputStreamState& Ost = OutputStreams[G];
        if (!Ost.Reencode)
            continue;
        AVCodecContext* Enc = Ost.Encoder;
        const QString Where = QStringLiteral("output stream #%1.%2 (%3)")
                                  .arg(Ost.FileIndex)
                                  .arg(Ost.Index)
                                  .arg(TypeName(Enc->codec_type));
        if (Ost.Setup->Encoder.OwnAmrNb)
            continue; // the engine's own AMR-NB encoder is driven by the audio path itself
        const AVCodec* Codec = Ost.Setup->Encoder.Codec ? Ost.Setup->Encoder.Codec
                                                        : FF.avcodec.avcodec_find_encoder(Enc->codec_id);
        if (!Codec)
            Fail(QStringLiteral("Encoder (codec id %1) not found for %2").arg(int(Enc->codec_id)).arg(Where),
                 true, true);
        if (Enc->codec_type == AVMEDIA_TYPE_SUBTITLE && (Enc->time_base.num <= 0 || Enc->time_base.den <= 0))
            Enc->time_base = AVRational{1, 1000000}; // subtitle times travel in microseconds
        if (JoinMode)
            Ost.JoinCodecId = Enc->codec_id;
        if (OpenCodecLocked(Enc, Codec, nullptr) < 0)
            Fail(QStringLiteral(
                     "Error while opening encoder for %1 - maybe incorrect parameters such as bit_rate, "
                     "rate, width or height")
                     .arg(Where),
                 true, true);
        Ost.EncoderOpen = true;
        ExtendedSize += Enc->extradata_size;
        FF.avcodec.avcodec_parameters_from_context(Ost.Stream->codecpar, Enc);
        // The encoder's side data (its buffer and rate settings) goes on the stream: program-stream muxers
        // size their buffers from it.
        for (int I = 0; I < Enc->nb_coded_side_data; ++I) {
            const AVPacketSideData& Side = Enc->coded_side_data[I];
            if (uint8_t* Data = FF.avformat.av_stream_new_side_data(Ost.Stream, Side.type, Side.size))
                std::memcpy(Data, Side.data, Side.size);
        }
        Ost.TimeBase = Enc->time_base;
        Ost.Stream->time_base = Enc->time_base;
    }
    if (JoinMode)
        for (size_t G = GroupSize; G < OutputStreams.size(); ++G)
            OutputStreams[G].TimeBase = OutputStreams[G % GroupSize].TimeBase;
}

void TTranscodeRun::OpenDecoders() {
    // The forced decoders of the inputs, one entry per stream that is not a data stream.
    const std::vector<const AVCodec*>& Forced = Engine.FInputDecoders;
    size_t ForcedIndex = 0;
    for (size_t I = 0; I < InputStreams.size(); ++I) {
        TInputStreamState& Ist = InputStreams[I];
        const AVCodecParameters* Par = Ist.Stream->codecpar;
        const AVCodec* Named = nullptr;
        if (Par->codec_type != AVMEDIA_TYPE_DATA && ForcedIndex < Forced.size())
            Named = Forced[ForcedIndex++];
        if (!Ist.Decode)
            continue;
        const QString Where = QStringLiteral("input stream #%1.%2 (%3)")
                                  .arg(Ist.FileIndex)
                                  .arg(Ist.Index)
                                  .arg(TypeName(Par->codec_type));
        const AVCodec* Codec = Named ? Named : FF.avcodec.avcodec_find_decoder(Par->codec_id);
        if (!Codec)
            Fail(QStringLiteral("Decoder (codec id %1) not found for %2").arg(int(Par->codec_id)).arg(Where),
                 true, true);
        TInputStream& Owner = Engine.FInputFiles[Ist.FileIndex].Streams[Ist.Index];
        if (!Owner.DecoderContext || (Owner.DecoderContext->codec && Owner.DecoderContext->codec != Codec)) {
            // A forced decoder other than the one the context was made for needs a context of its own.
            TCodecContextPtr Context(FF.avcodec.avcodec_alloc_context3(Codec));
            if (!Context || FF.avcodec.avcodec_parameters_to_context(Context.get(), Par) < 0)
                throw FFmpegException(QStringLiteral("av_mallocz fail"));
            Context->pkt_timebase = Ist.Stream->time_base;
            Context->thread_count = Engine.FOpt.ThreadCount;
            Owner.DecoderContext = std::move(Context);
        }
        Ist.Decoder = Owner.DecoderContext.get();
        if (OpenCodecLocked(Ist.Decoder, Codec, nullptr) < 0)
            Fail(QStringLiteral("Error while opening decoder for %1").arg(Where), true, true);
        Ist.DecoderOpen = true;
    }
}

// A segment that starts late in its input does not need everything before it: each input is moved back to
// a key frame shortly before the start time, so the start-time gate sees the same data from there on as it
// would after reading from the beginning. Some containers (transport and program streams) have no index and
// may land after the key frame the start needs; the decoder would then skip to the next key frame and the
// segment would begin with one picture repeated. So the landing place is checked, and the input moved
// further back (or to its beginning) until decoding starts on a key frame at or before the start.
void TTranscodeRun::SeekToSegment() {
    const int64_t StartTime = Engine.FOpt.StartTime;
    if (!Control.SeekToSegment || StartTime <= SeekPreroll || JoinMode || Engine.FOpt.RateEmu)
        return;
    for (size_t F = 0; F < InputFiles.size(); ++F) {
        TInputFile& File = Engine.FInputFiles[F];
        AVFormatContext* Context = File.Context.get();
        const int64_t FileOrigin = Context->start_time == AV_NOPTS_VALUE ? 0 : Context->start_time;
        // Engine time = file time + the file's offset.
        const int64_t FileStart = StartTime - File.TsOffset;
        bool Moved = false;
        bool Placed = false;
        for (int64_t Back = SeekPreroll; FileStart - Back > FileOrigin && !Placed; Back *= 2) {
            const int64_t Target = FileStart - Back;
            if (FF.avformat.avformat_seek_file(Context, -1, INT64_MIN, Target, Target, 0) < 0)
                break;
            Moved = true;
            Placed = KeyFrameBeforeStart(F, FileStart) &&
                     FF.avformat.avformat_seek_file(Context, -1, INT64_MIN, Target, Target, 0) >= 0;
            if (Placed && Engine.FOpt.Verbose > 1)
                Engine.Log(llVerbose, QStringLiteral("Input #%1 moved to %2 s for the segment start")
                                          .arg(F)
                                          .arg(double(Target) / 1000000.0, 0, 'f', 2));
        }
        // No place found after moving: read from the beginning (the same output, only later).
        if (Moved && !Placed && FF.avformat.av_seek_frame(Context, -1, 0, AVSEEK_FLAG_BYTE) < 0 &&
            FF.avformat.avformat_seek_file(Context, -1, INT64_MIN, FileOrigin, FileOrigin, 0) < 0)
            throw FFmpegException(QStringLiteral("Could not seek back to the beginning of input #%1").arg(F));
    }
}

bool TTranscodeRun::KeyFrameBeforeStart(size_t F, int64_t FileStart) {
    AVFormatContext* Context = Engine.FInputFiles[F].Context.get();
    const TInputFileState& File = InputFiles[F];
    std::vector<int> Waiting; // decoded video streams (their index in the file) without a key frame yet
    for (int I = 0; I < File.StreamCount; ++I) {
        const TInputStreamState& Ist = InputStreams[size_t(File.FirstInput + I)];
        if (Ist.Decode && Ist.Stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            Waiting.push_back(Ist.Index);
    }
    TPacketPtr Packet(FF.avcodec.av_packet_alloc());
    if (!Packet)
        throw FFmpegException(QStringLiteral("av_mallocz fail"));
    while (!Waiting.empty() && FF.avformat.av_read_frame(Context, Packet.get()) >= 0) {
        const auto Stream = std::find(Waiting.begin(), Waiting.end(), Packet->stream_index);
        if (Stream != Waiting.end()) {
            const AVRational Base = Context->streams[Packet->stream_index]->time_base;
            auto Micro = [&](int64_t T) {
                return T == AV_NOPTS_VALUE ? AV_NOPTS_VALUE
                                           : FF.avutil.av_rescale_q(T, Base, MicrosecondBase);
            };
            const int64_t Shown = Micro(Packet->pts != AV_NOPTS_VALUE ? Packet->pts : Packet->dts);
            const int64_t Decoded = Micro(Packet->dts != AV_NOPTS_VALUE ? Packet->dts : Packet->pts);
            if (Packet->flags & AV_PKT_FLAG_KEY) {
                if (Shown == AV_NOPTS_VALUE || Shown > FileStart)
                    return false;
                Waiting.erase(Stream);
            } else if (Decoded != AV_NOPTS_VALUE && Decoded > FileStart) {
                return false; // past the start without a key frame
            }
        }
        FF.avcodec.av_packet_unref(Packet.get());
    }
    return Waiting.empty();
}

void TTranscodeRun::SetUpCopyCut() {
    CopyCut = false;
    ShiftToCut = !OutputStreams.empty();
    for (TOutputStreamState& Ost : OutputStreams) {
        CopyCut = CopyCut || !Ost.Reencode;
        ShiftToCut = ShiftToCut && !Ost.Reencode;
        // Join mode keeps each stream's own start and the inputs' decode times; a segment has one leading
        // video stream.
        if (JoinMode)
            Ost.ReorderDepth = 0;
        if (!JoinMode && !CopyLead && !Ost.Reencode && Ost.Stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            CopyLead = &Ost;
    }
    // Without a leading stream the copy starts at the start time itself.
    if (!CopyLead)
        CutStart = Engine.FOpt.StartTime;
}

void TTranscodeRun::FailWithoutKeyFrame() {
    // The failed run drops its outputs' work files; an existing file at the name stays as it was.
    throw FFmpegException(QStringLiteral("The video has no key frame between the start and the end mark: the "
                                         "segment cannot be cut without re-encoding"));
}

void TTranscodeRun::MapMetaData() {
    const int Outputs = int(Engine.FOutputFiles.size());
    const int Inputs = int(Engine.FInputFiles.size());
    for (const TMetaDataMap& Map : Engine.FOpt.MetaDataMaps) {
        if (Map.OutFile < 0 || Map.OutFile >= Outputs)
            Fail(QStringLiteral("Invalid output file index %1 map_meta_data(%1,%2)")
                     .arg(Map.OutFile)
                     .arg(Map.InFile),
                 true, true);
        if (Map.InFile < 0 || Map.InFile >= Inputs)
            Fail(QStringLiteral("Invalid input file index %1 map_meta_data(%2,%1)")
                     .arg(Map.InFile)
                     .arg(Map.OutFile),
                 true, true);
        AVFormatContext* Out = Engine.FOutputFiles[Map.OutFile]->Context;
        const AVFormatContext* In = Engine.FInputFiles[Map.InFile].Context.get();
        const AVDictionaryEntry* Entry = nullptr;
        while ((Entry = FF.avutil.av_dict_get(In->metadata, "", Entry, AV_DICT_IGNORE_SUFFIX)))
            FF.avutil.av_dict_set(&Out->metadata, Entry->key, Entry->value, 0);
    }
}

void TTranscodeRun::InitBitstreamFilters(TOutputStreamState& Ost) {
    if (!Ost.Setup)
        return;
    const AVCodecParameters* Par = Ost.Stream->codecpar;
    AVRational Base = Ost.TimeBase;
    for (TBitstreamFilter& Filter : Ost.Setup->Filters) {
        AVBSFContext* Context = Filter.Context.get();
        if (!Context)
            continue;
        if (FF.avcodec.avcodec_parameters_copy(Context->par_in, Par) < 0)
            throw FFmpegException(QStringLiteral("av_mallocz fail"));
        Context->time_base_in = Base;
        if (!Filter.Args.isEmpty() && Context->priv_data) {
            AVDictionary* Args = nullptr;
            FF.avutil.av_dict_parse_string(&Args, Filter.Args.toUtf8().constData(), "=", ":", 0);
            FF.avutil.av_opt_set_dict2(Context->priv_data, &Args, AV_OPT_SEARCH_CHILDREN);
            FF.avutil.av_dict_free(&Args);
        }
        const int Ret = FF.avcodec.av_bsf_init(Context);
        if (Ret < 0)
            throw FFmpegException(OpenErrorText(QString::fromUtf8(Context->filter->name), Ret));
        Par = Context->par_out;
        Base = Context->time_base_out;
        Ost.Filters.push_back(Context);
    }
    if (!Ost.Filters.empty())
        FF.avcodec.avcodec_parameters_copy(Ost.Stream->codecpar, Par);
}

void TTranscodeRun::WriteHeaders() {
    for (size_t G = 0; G < OutputStreams.size(); ++G) {
        if (!JoinMode || int(G) < GroupSize)
            InitBitstreamFilters(OutputStreams[G]);
        else
            OutputStreams[G].Filters = OutputStreams[G % GroupSize].Filters;
    }
    const int Count = JoinMode ? 1 : int(Engine.FOutputFiles.size());
    for (int F = 0; F < Count; ++F) {
        AVFormatContext* Context = Engine.FOutputFiles[F]->Context;
        TakeLibraryError();
        if (const int Ret = FF.avformat.avformat_write_header(Context, nullptr); Ret < 0) {
            // The library's reason (or the storage's) follows the message.
            const QString Reason = WriteErrorText(Engine.FOutputFiles[F]->FileName, Ret);
            Fail(QStringLiteral("Could not write header for output file #%1 (incorrect codec parameters ?)")
                         .arg(F) +
                     QStringLiteral("\n") + Reason,
                 true, true);
        }
    }
    bool AllRtp = !Engine.FOutputFiles.empty();
    for (const auto& File : Engine.FOutputFiles)
        AllRtp = AllRtp && qstrcmp(File->Context->oformat->name, "rtp") == 0;
    if (AllRtp) {
        std::vector<AVFormatContext*> Contexts;
        for (const auto& File : Engine.FOutputFiles)
            Contexts.push_back(File->Context);
        char Sdp[2048] = {0};
        FF.avformat.av_sdp_create(Contexts.data(), int(Contexts.size()), Sdp, sizeof(Sdp));
        Engine.Log(llInfo, QStringLiteral("SDP:\r\n") + QString::fromUtf8(Sdp).trimmed());
    }
}

void TTranscodeRun::DumpOutputs() {
    const int Count = JoinMode ? 1 : int(Engine.FOutputFiles.size());
    for (int F = 0; F < Count; ++F) {
        AVFormatContext* Context = Engine.FOutputFiles[F]->Context;
        FF.avformat.av_dump_format(Context, F, Context->url, 1);
    }
    if (Engine.FOpt.Verbose < 0)
        return;
    Engine.Log(llVerbose, QStringLiteral("Stream mapping:"));
    for (const TOutputStreamState& Ost : OutputStreams) {
        const TInputStreamState& Ist = InputStreams[Ost.InputIndex];
        const QString Type = TypeName(Ost.Stream->codecpar->codec_type);
        Engine.Log(llVerbose, QStringLiteral("  Stream #%1.%2 -> #%3.%4 (%5)")
                                  .arg(Ist.FileIndex)
                                  .arg(Ist.Index)
                                  .arg(JoinMode ? 0 : Ost.FileIndex)
                                  .arg(Ost.Index)
                                  .arg(Type));
        if (Ost.ClockSource && Ost.ClockSource != &Ist)
            Engine.Log(llVerbose, QStringLiteral(" [sync #%1.%2 (%3)]")
                                      .arg(Ost.ClockSource->FileIndex)
                                      .arg(Ost.ClockSource->Index)
                                      .arg(Type));
    }
}

void TTranscodeRun::ReportMapping() {
    DumpOutputs();
}

// ---- Packet loop ----

void TTranscodeRun::CorrectTimestamps(AVPacket* Packet, TInputStreamState& Ist, TInputFileState& File) {
    const TOptionState& Opt = Engine.FOpt;
    const AVRational Base = Ist.Stream->time_base;
    const int64_t Offset =
        FF.avutil.av_rescale_q(Engine.FInputFiles[Ist.FileIndex].TsOffset, MicrosecondBase, Base);
    if (Packet->dts != AV_NOPTS_VALUE)
        Packet->dts += Offset;
    if (Packet->pts != AV_NOPTS_VALUE)
        Packet->pts += Offset;
    if (Ist.FileIndex < MAX_FILES && Ist.Index < MAX_STREAMS) {
        const double Scale = Opt.InputTsScale[Ist.FileIndex][Ist.Index];
        if (Scale != 0) {
            if (Packet->pts != AV_NOPTS_VALUE)
                Packet->pts = int64_t(std::llround(double(Packet->pts) * Scale));
            if (Packet->dts != AV_NOPTS_VALUE)
                Packet->dts = int64_t(std::llround(double(Packet->dts) * Scale));
        }
    }
    const AVFormatContext* Context = Engine.FInputFiles[Ist.FileIndex].Context.get();
    if (Packet->dts != AV_NOPTS_VALUE && Ist.ExpectedTime != AV_NOPTS_VALUE &&
        (Context->iformat->flags & AVFMT_TS_DISCONT)) {
        const int64_t PktDts = FF.avutil.av_rescale_q(Packet->dts, Base, MicrosecondBase);
        const int64_t Delta = PktDts - Ist.ExpectedTime;
        if ((std::llabs(Delta) > int64_t(double(Opt.DtsDeltaThreshold) * 1000000) ||
             (Ist.PacketTime != AV_NOPTS_VALUE && PktDts + 1 < Ist.PacketTime)) &&
            !Opt.CopyTs) {
            int64_t& FileOffset = Engine.FInputFiles[Ist.FileIndex].TsOffset;
            FileOffset -= Delta;
            if (Opt.Verbose > 2)
                Engine.Log(
                    llVerbose,
                    QStringLiteral("timestamp discontinuity %1, new offset= %2").arg(Delta).arg(FileOffset));
            const int64_t Shift = FF.avutil.av_rescale_q(Delta, MicrosecondBase, Base);
            Packet->dts -= Shift;
            if (Packet->pts != AV_NOPTS_VALUE)
                Packet->pts -= Shift;
        }
    }
    (void)File;
}

void TTranscodeRun::Loop() {
    const TOptionState& Opt = Engine.FOpt;
    std::vector<bool> Waiting(InputFiles.size(), false);
    int WaitingCount = 0;
    int CurrentFile = 0; // join mode: the file being consumed
    double MaxOutputTime = 0;
    TPacketPtr Packet(FF.avcodec.av_packet_alloc());
    if (!Packet)
        throw FFmpegException(QStringLiteral("av_mallocz fail"));

    for (;;) {
        if (Control.StopRequested && Control.StopRequested())
            break;
        if (Control.PauseGate)
            Control.PauseGate();
        if (Control.StopRequested && Control.StopRequested())
            break;

        double MinInputTime = 1e100;
        double MinOutputTime = 1e100;
        MaxOutputTime = 0;
        int FileIndex = -1;
        if (!JoinMode) {
            for (const TOutputStreamState& Ost : OutputStreams) {
                const TInputStreamState& Ist = InputStreams[Ost.InputIndex];
                if (Waiting[Ist.FileIndex] || InputFiles[Ist.FileIndex].AtEnd || Ost.Ended)
                    continue;
                const double InTime = double(Ist.CurrentTime);
                const double OutTime = Ost.Position();
                if (InTime < MinInputTime) {
                    MinInputTime = InTime;
                    if (Opt.InputSync)
                        FileIndex = Ist.FileIndex;
                }
                if (OutTime < MinOutputTime) {
                    MinOutputTime = OutTime;
                    if (!Opt.InputSync)
                        FileIndex = Ist.FileIndex;
                }
                MaxOutputTime = std::max(MaxOutputTime, OutTime);
            }
            for (const TOutputStreamState& Ost : OutputStreams) {
                const TInputStreamState& Ist = InputStreams[Ost.InputIndex];
                if (Waiting[Ist.FileIndex])
                    continue;
                const int Type = int(Ost.Stream->codecpar->codec_type);
                if (Type >= 0 && Type < 4 && Ost.FrameNumber >= Opt.MaxFrames[Type]) {
                    FileIndex = -1;
                    break;
                }
            }
        } else {
            FileIndex = CurrentFile;
            const int First = CurrentFile * GroupSize;
            for (int G = First; G < First + GroupSize && G < int(OutputStreams.size()); ++G) {
                const double OutTime = OutputStreams[G].Position();
                MinOutputTime = std::min(MinOutputTime, OutTime);
                MaxOutputTime = std::max(MaxOutputTime, OutTime);
            }
            for (int G = First; G < First + GroupSize && G < int(OutputStreams.size()); ++G) {
                const int Type = int(OutputStreams[G].Stream->codecpar->codec_type);
                if (Type >= 0 && Type < 4 && OutputStreams[G].FrameNumber >= Opt.MaxFrames[Type]) {
                    FileIndex = -1;
                    break;
                }
            }
        }

        if (FileIndex < 0) {
            if (JoinMode || WaitingCount == 0)
                break;
            std::fill(Waiting.begin(), Waiting.end(), false);
            WaitingCount = 0;
            QThread::msleep(10);
            continue;
        }
        if ((Engine.FStopAtLongestStream ? MaxOutputTime : MinOutputTime) >= Opt.RecordingTimeSeconds)
            break;
        if (Opt.LimitFileSize != 0) {
            AVIOContext* Io = Engine.FOutputFiles[0]->Context->pb;
            if (Io && FF.avformat.avio_seek(Io, 0, SEEK_CUR) > Opt.LimitFileSize)
                break;
        }

        AVFormatContext* Input = Engine.FInputFiles[FileIndex].Context.get();
        const int Ret = FF.avformat.av_read_frame(Input, Packet.get());
        if (Ret == AVERROR(EAGAIN)) {
            Waiting[FileIndex] = true;
            ++WaitingCount;
            continue;
        }
        if (Ret < 0) {
            InputFiles[FileIndex].AtEnd = true;
            if (!JoinMode) {
                if (Opt.Shortest)
                    break;
                continue;
            }
            EndOfJoinedFile(FileIndex, MaxOutputTime);
            if (FileIndex + 1 >= int(InputFiles.size()))
                break;
            CurrentFile = FileIndex + 1;
            continue;
        }
        std::fill(Waiting.begin(), Waiting.end(), false);
        WaitingCount = 0;
        if (Opt.DoPktDump)
            FF.avformat.av_pkt_dump_log2(nullptr, AV_LOG_DEBUG, Packet.get(), Opt.DoHexDump,
                                         Input->streams[Packet->stream_index]);

        TInputFileState& File = InputFiles[FileIndex];
        const int IstIndex = File.FirstInput + Packet->stream_index;
        if (Packet->stream_index < File.StreamCount && !InputStreams[IstIndex].Idle) {
            TInputStreamState& Ist = InputStreams[IstIndex];
            CorrectTimestamps(Packet.get(), Ist, File);
            if (ProcessPacket(Ist, IstIndex, Packet.get()) < 0) {
                const QString Msg = QStringLiteral("Error while decoding stream #%1.%2 (%3)")
                                        .arg(Ist.FileIndex)
                                        .arg(Ist.Index)
                                        .arg(TypeName(Ist.Stream->codecpar->codec_type));
                if (Opt.ExitOnError)
                    throw FFmpegException(Msg);
                if (Opt.Verbose >= 0)
                    Engine.Log(llVerbose, Msg);
                FF.avcodec.av_packet_unref(Packet.get());
                continue;
            }
        }
        FF.avcodec.av_packet_unref(Packet.get());
        const int64_t Now = FF.avutil.av_gettime();
        if (Now - LastReportTime > Control.ProgressInterval) {
            LastReportTime = Now;
            Engine.ReportProgress(*this, false, FileIndex);
        }
    }
}

void TTranscodeRun::EndOfJoinedFile(int FileIndex, double& MaxOutputTime) {
    const TInputFileState& File = InputFiles[FileIndex];
    for (int I = File.FirstInput; I < File.FirstInput + File.StreamCount; ++I) {
        TInputStreamState& Ist = InputStreams[I];
        if (!Ist.Decode)
            continue;
        ProcessPacket(Ist, I, nullptr);
        if (Ist.DecoderOpen)
            FF.avcodec.avcodec_flush_buffers(Ist.Decoder);
        Ist.Drained = true;
    }
    for (int G = 0; G < GroupSize; ++G)
        if (OutputStreams[G].Reencode && OutputStreams[G].EncoderOpen)
            FF.avcodec.avcodec_flush_buffers(OutputStreams[G].Encoder);
    const bool Last = FileIndex + 1 >= int(InputFiles.size());
    if (!Last) {
        // Drained encoders take no more frames: each is opened again for the next file.
        for (int G = 0; G < GroupSize; ++G) {
            TOutputStreamState& Ost = OutputStreams[G];
            if (!Ost.Reencode || !Ost.EncoderOpen)
                continue;
            const QString Where = QStringLiteral("output stream #%1.%2 (%3)")
                                      .arg(Ost.FileIndex)
                                      .arg(Ost.Index)
                                      .arg(TypeName(Ost.Encoder->codec_type));
            {
                std::lock_guard<std::mutex> Lock(CodecLock);
                FF.avcodec.avcodec_close(Ost.Encoder);
            }
            Ost.EncoderOpen = false;
            Ost.Encoder->codec_id = Ost.JoinCodecId;
            const AVCodec* Codec = Ost.Setup->Encoder.Codec
                                       ? Ost.Setup->Encoder.Codec
                                       : FF.avcodec.avcodec_find_encoder(Ost.JoinCodecId);
            if (!Codec)
                throw FFmpegException(QStringLiteral("Unsupported codec for %1").arg(Where));
            if (OpenCodecLocked(Ost.Encoder, Codec, nullptr) < 0)
                throw FFmpegException(
                    QStringLiteral("Error while opening codec for %1 - maybe incorrect parameters "
                                   "such as bit_rate, rate, width or height")
                        .arg(Where));
            Ost.EncoderOpen = true;
        }
    }
    const int First = FileIndex * GroupSize;
    for (int G = First + GroupSize; G < int(OutputStreams.size()); ++G) {
        OutputStreams[G].OutputPosition = OutputStreams[G - GroupSize].OutputPosition;
        OutputStreams[G].FrameNumber = OutputStreams[G - GroupSize].FrameNumber;
        OutputStreams[G].EndTime = OutputStreams[G - GroupSize].EndTime;
        OutputStreams[G].CopyStarted = OutputStreams[G - GroupSize].CopyStarted;
        OutputStreams[G].LastDts = OutputStreams[G - GroupSize].LastDts;
    }
    if (!Last) {
        MaxOutputTime = 0;
        for (int G = First; G < First + GroupSize; ++G)
            MaxOutputTime = std::max(MaxOutputTime, OutputStreams[G].Position());
    }
    for (int G = First; G < First + GroupSize && G < int(OutputStreams.size()); ++G)
        OutputStreams[G].Active = false;
    if (!Last)
        Engine.FInputFiles[FileIndex + 1].TsOffset += int64_t(std::llround(MaxOutputTime * 1000000.0));
}

// ---- Shut-down ----

void TTranscodeRun::ShutDown() {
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
        const int Ret = FF.avformat.av_write_trailer(File.Context);
        if (Ret < 0)
            throw FFmpegException(WriteErrorText(File.FileName, Ret));
        File.TrailerWritten = true;
    }
    Engine.ReportProgress(*this, true, -1);
    CloseCodecs();
    // A finished or stopped run gives its outputs their names; one that holds nothing, or cannot be written
    // to its end, is a failure and leaves no file.
    const QString Failure = Engine.KeepOutputs(Control.StopRequested && Control.StopRequested());
    if (!Failure.isEmpty())
        throw FFmpegException(Failure);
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

// Set-up of a transcode run: stream-copy parameters, two-pass logs, and opening the encoders and decoders.
#include "engine/FFmpegTranscode.h"

#include "engine/FFmpegHdrMetadata.h"
#include "engine/FFmpegParameterSets.h"
#include "media/FFmpegLoader.h"
#include "media/FFmpegLogger.h"
#include "media/MyUtils.h"
#include "media/UnicodeProtocol.h"

#include <QFile>
#include <algorithm>
#include <cmath>
#include <cstring>

void CopyStreamSideData(const AVStream* In, AVStream* Out, AVPacketSideDataType Only) {
    for (int I = 0; I < In->nb_side_data; ++I) {
        const AVPacketSideData& Side = In->side_data[I];
        if ((Only != AV_PKT_DATA_NB && Side.type != Only) ||
            FF.avformat.av_stream_get_side_data(Out, Side.type, nullptr))
            continue;
        uint8_t* Data = FF.avformat.av_stream_new_side_data(Out, Side.type, Side.size);
        if (!Data)
            throw FFmpegException(QStringLiteral("av_mallocz fail"));
        std::memcpy(Data, Side.data, Side.size);
    }
}

void TTranscodeRun::SetStreamParameters() {
    for (size_t G = 0; G < OutputStreams.size(); ++G) {
        TOutputStreamState& Ost = OutputStreams[G];
        TInputStreamState& Ist = InputStreams[Ost.InputIndex];
        AVStream* In = Ist.Stream;
        AVStream* Out = Ost.Stream;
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
            // The colour description travels: the pictures keep their primaries, transfer and matrix,
            // and an encoder that writes them lets players show the colours the source had.
            if (Enc->color_primaries == AVCOL_PRI_UNSPECIFIED)
                Enc->color_primaries = In->codecpar->color_primaries;
            if (Enc->color_trc == AVCOL_TRC_UNSPECIFIED)
                Enc->color_trc = In->codecpar->color_trc;
            if (Enc->colorspace == AVCOL_SPC_UNSPECIFIED)
                Enc->colorspace = In->codecpar->color_space;
            KeepHdrDescription(In, Out, Enc);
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
    // The stream's side data travels too: a display matrix keeps the pictures turned as the source shows
    // them.
    CopyStreamSideData(Ist.Stream, Ost.Stream);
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
    // A stream that sends its parameter sets once (or only in its container's header) would leave a copy
    // that starts later without them: a container that has no header for them (a transport stream) gets them
    // in front of the first picture. The source's header, when it holds them in Annex B form, is the first
    // guess; sets read later replace it.
    Ost.SetsInFront = In->codec_type == AVMEDIA_TYPE_VIDEO && UsesParameterSets(In->codec_id) &&
                      !(Ost.File->oformat->flags & AVFMT_GLOBALHEADER);
    if (Ost.SetsInFront && In->extradata)
        Ost.ParameterSets = ParameterSetsOf(In->codec_id, In->extradata, size_t(In->extradata_size));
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

void TTranscodeRun::OpenEncoders(bool Subtitles) {
    const int Count = JoinMode ? GroupSize : int(OutputStreams.size());
    for (int G = 0; G < Count; ++G) {
        TOutputStreamState& Ost = OutputStreams[G];
        if (!Ost.Reencode || (Ost.Encoder->codec_type == AVMEDIA_TYPE_SUBTITLE) != Subtitles)
            continue;
        AVCodecContext* Enc = Ost.Encoder;
        // A text subtitle encoder writes its lines in the styles of the decoder's header (the ASS header
        // a SubRip or timed-text decoder makes when it opens).
        const AVCodecContext* Source = InputStreams[size_t(Ost.InputIndex)].Decoder;
        if (Subtitles && Source && Source->subtitle_header && !Enc->subtitle_header) {
            Enc->subtitle_header =
                static_cast<uint8_t*>(FF.avutil.av_mallocz(Source->subtitle_header_size + 1));
            if (!Enc->subtitle_header)
                throw FFmpegException(QStringLiteral("av_mallocz fail"));
            std::memcpy(Enc->subtitle_header, Source->subtitle_header, size_t(Source->subtitle_header_size));
            Enc->subtitle_header_size = Source->subtitle_header_size;
        }
        const QString Where = QStringLiteral("output stream #%1.%2 (%3)")
                                  .arg(Ost.FileIndex)
                                  .arg(Ost.Index)
                                  .arg(StreamTypeName(int(Enc->codec_type)));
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
        if (FF.avcodec.avcodec_parameters_from_context(Ost.Stream->codecpar, Enc) < 0)
            Fail(QStringLiteral("Could not copy the encoder's parameters to %1").arg(Where), true, true);
        // The encoder's side data (its buffer and rate settings) goes on the stream: program-stream muxers
        // size their buffers from it.
        for (int I = 0; I < Enc->nb_coded_side_data; ++I) {
            const AVPacketSideData& Side = Enc->coded_side_data[I];
            uint8_t* Data = FF.avformat.av_stream_new_side_data(Ost.Stream, Side.type, Side.size);
            if (!Data)
                Fail(QStringLiteral("Could not copy the encoder's parameters to %1").arg(Where), true, true);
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
                                  .arg(StreamTypeName(int(Par->codec_type)));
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

// Opening an input file for the engine core: forced format, open parameters, stream information, start-time
// seek and the takeover of the input's properties.
#include "engine/FFmpeg.h"
#include "media/DisplayMatrix.h"
#include "media/FFmpegLoader.h"
#include "media/FileTimeLine.h"
#include "media/MyUtils.h"
#include "media/UnicodeProtocol.h"

namespace {

// Open parameters go to the open call only where the forced format knows them.
void AddOpenParameter(AVDictionary** Dict, const AVInputFormat* Format, const char* Key,
                      const QString& Value) {
    // Nothing is added without a forced format, for a format with no private options, or for an
    // empty value. So when the format is probed, sample rate, size and similar settings never
    // reach the open call.
    if (!Format || !Format->priv_class || Value.isEmpty())
        return;
    // AV_OPT_SEARCH_FAKE_OBJ lets av_opt_find search the format's AVClass without an allocated
    // context. The key is set only when the forced format declares that option.
    if (FF.avutil.av_opt_find(const_cast<AVClass**>(&Format->priv_class), Key, nullptr, 0,
                              AV_OPT_SEARCH_FAKE_OBJ))
        FF.avutil.av_dict_set(Dict, Key, Value.toUtf8().constData(), 0);
}

} // namespace

// Opens FileName as the next input and appends the opened context, with one TInputStream per
// container stream, to FInputFiles. Frame size, rate, pixel format and audio options are
// overwritten by the last stream of each kind. Returns false with FErrorMessage set on the input
// limit, a special file, a codec lookup or an open failure; allocation failures and an unhandled
// stream type throw.
bool TCustomFFmpeg::OpenInput(const QString& FileName) {
    CheckLibraries();
    // This return comes before any per-input setting is consumed, so the forced format, codec
    // names and channel stay set.
    if (int(FInputFiles.size()) >= MAX_FILES) {
        FErrorMessage = QStringLiteral("max input files %1 reached").arg(MAX_FILES);
        return false;
    }
    // Settings that apply to this input only are consumed whatever happens.
    auto ReleaseNextFileSettings = [this] {
        FOpt.VideoChannel = 0;
        for (TKindSettings& Kind : FOpt.Kind)
            Kind.CodecName.clear();
    };

    const AVInputFormat* Format = nullptr;
    // ForcedFormat is cleared as soon as it is read, so it applies to this input only. An unknown
    // name leaves Format null and the file is probed instead.
    if (!FOpt.ForcedFormat.isEmpty()) {
        Format = FF.avformat.av_find_input_format(FOpt.ForcedFormat.toUtf8().constData());
        FOpt.ForcedFormat.clear();
    }
    if (IsSpecialFile(FileName)) {
        FErrorMessage = SpecialFileText(FileName);
        ReleaseNextFileSettings();
        return false;
    }

    // Until FFOpenInput succeeds the context is held raw, so the codec-lookup failure below frees
    // it itself.
    AVFormatContext* Context = FF.avformat.avformat_alloc_context();
    if (!Context)
        throw FFmpegException(QStringLiteral("avformat_alloc_context failed"));

    AVDictionary* Params = nullptr;
    // QString::number never gives an empty text, so these two go whenever the forced format knows
    // the key, even when the value is 0.
    AddOpenParameter(&Params, Format, "sample_rate", QString::number(FOpt.AudioSampleRate));
    AddOpenParameter(&Params, Format, "channels", QString::number(FOpt.AudioChannels));
    if (FOpt.FrameRate.num > 0 && FOpt.FrameRate.den > 0)
        AddOpenParameter(&Params, Format, "framerate",
                         QStringLiteral("%1/%2").arg(FOpt.FrameRate.num).arg(FOpt.FrameRate.den));
    // Padding is added to the requested size: 320x240 with padleft=8 and padright=8 asks for
    // "336x240".
    const int Width = FOpt.FrameWidth + FOpt.FramePadLeft + FOpt.FramePadRight;
    const int Height = FOpt.FrameHeight + FOpt.FramePadTop + FOpt.FramePadBottom;
    if (Width > 0 && Height > 0)
        AddOpenParameter(&Params, Format, "video_size", QStringLiteral("%1x%2").arg(Width).arg(Height));
    if (FOpt.FramePixFmt >= 0)
        AddOpenParameter(&Params, Format, "pixel_format",
                         QString::fromUtf8(FF.avutil.av_get_pix_fmt_name(AVPixelFormat(FOpt.FramePixFmt))));
    if (FOpt.VideoChannel != 0)
        AddOpenParameter(&Params, Format, "channel", QString::number(FOpt.VideoChannel));
    AddOpenParameter(&Params, Format, "standard", FOpt.VideoStandard);

    ApplyGenericOptions(Context, FFormatOpts.get(), AV_OPT_FLAG_DECODING_PARAM);

    // KindTypes follows the order skVideo, skAudio, skSubtitle, by which Forced is indexed below.
    TCodecRef Forced[3];
    static const AVMediaType KindTypes[3] = {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_SUBTITLE};
    for (int K = 0; K < 3; ++K) {
        // A failed lookup of any forced codec name ends the open. Context and parameters are freed
        // here because nothing owns them yet.
        if (!FindCodec(FOpt.Kind[K].CodecName, KindTypes[K], false, Forced[K])) {
            ReleaseNextFileSettings();
            FF.avformat.avformat_free_context(Context);
            FF.avutil.av_dict_free(&Params);
            return false;
        }
    }
    Context->video_codec_id = Forced[skVideo].Id;
    Context->audio_codec_id = Forced[skAudio].Id;
    Context->subtitle_codec_id = Forced[skSubtitle].Id;
    // With AVFMT_FLAG_NONBLOCK, reads return EAGAIN instead of waiting for data that is not ready.
    Context->flags |= AVFMT_FLAG_NONBLOCK;
    // This replaces any video codec id forced just above.
    if (FOpt.PgmyuvCompat)
        Context->video_codec_id = AV_CODEC_ID_PGMYUV;

    const int Ret = FFOpenInput(&Context, FFmpegFileName(FileName), Format, &Params);
    // Params is freed whatever the result; entries the demuxer did not consume are dropped with
    // it.
    FF.avutil.av_dict_free(&Params);
    if (Ret < 0) {
        FErrorMessage = OpenErrorText(FileName, Ret);
        ReleaseNextFileSettings();
        return false;
    }
    // From here TFormatInputPtr owns the context, so every return below releases it.
    TFormatInputPtr Input(Context);

    // ProgramId 0 keeps every program; any other value discards all programs with a different id.
    if (FOpt.ProgramId != 0)
        for (unsigned I = 0; I < Context->nb_programs; ++I)
            if (Context->programs[I]->id != FOpt.ProgramId)
                Context->programs[I]->discard = AVDISCARD_ALL;

    int InfoRet = 0;
    {
        // The stream probe runs under CodecLock, serialized with the other code that takes it.
        std::lock_guard<std::mutex> Lock(CodecLock);
        InfoRet = FF.avformat.avformat_find_stream_info(Context, nullptr);
    }
    // With Verbose below 0, a failed probe is ignored and opening goes on with whatever the probe
    // found.
    if (InfoRet < 0 && FOpt.Verbose >= 0) {
        FErrorMessage = QStringLiteral("%1: could not find codec parameters").arg(FileName);
        Log(llVerbose, FErrorMessage);
        ReleaseNextFileSettings();
        return false;
    }

    // Marks count on the file's own time line, the one the preview player shows: from the container's
    // start, or from the streams' start when they begin far from it.
    const int64_t Origin = FileTimeOrigin(Context);
    const int64_t Length = FileTimeLength(Context);
    // Start time and origin are in AV_TIME_BASE microseconds. -ss 10 s (10000000) with an origin
    // of 1.4 s seeks to 11400000, landing on the keyframe at or before it because of
    // AVSEEK_FLAG_BACKWARD.
    int64_t Timestamp = FOpt.StartTime + Origin;
    if (FOpt.StartTime != 0) {
        FF.avformat.av_seek_frame(Context, -1, Timestamp, AVSEEK_FLAG_BACKWARD);
        // StartTime is cleared so it applies to this input only. Timestamp still holds the origin
        // when no start was given, which the offset below uses.
        FOpt.StartTime = 0;
    }

    TInputFile File;
    File.FileName = FileName;
    for (unsigned I = 0; I < Context->nb_streams; ++I) {
        AVStream* St = Context->streams[I];
        AVCodecParameters* Par = St->codecpar;
        TInputStream In;
        // An unknown codec id gives a null decoder; avcodec_alloc_context3 then allocates a
        // context with defaults.
        const AVCodec* Decoder = FF.avcodec.avcodec_find_decoder(Par->codec_id);
        In.DecoderContext.reset(FF.avcodec.avcodec_alloc_context3(Decoder));
        if (!In.DecoderContext || FF.avcodec.avcodec_parameters_to_context(In.DecoderContext.get(), Par) < 0)
            throw FFmpegException(QStringLiteral("avcodec_alloc_context failed"));
        AVCodecContext* Dec = In.DecoderContext.get();
        Dec->thread_count = FOpt.ThreadCount;
        // pkt_timebase tells the decoder the time base in which packet timestamps are expressed.
        Dec->pkt_timebase = St->time_base;
        TCodecRef Named;
        switch (Par->codec_type) {
        case AVMEDIA_TYPE_VIDEO: {
            ApplyGenericOptions(Dec, CodecOptions(AVMEDIA_TYPE_VIDEO),
                                AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_DECODING_PARAM);
            FOpt.FrameHeight = Dec->height;
            FOpt.FrameWidth = Dec->width;
            // The stream's SAR is preferred over the codec's, and a zero denominator gives 0 for
            // "unknown". 720x576 with SAR 16/15 gives 720*1.0667/576 ≈ 1.333; without a size, the
            // SAR or 4:3 is used.
            const AVRational Sar =
                St->sample_aspect_ratio.num ? St->sample_aspect_ratio : Dec->sample_aspect_ratio;
            const double Ratio = Sar.den ? av_q2d(Sar) : 0.0;
            if (Dec->width * Dec->height != 0)
                FOpt.FrameAspectRatio =
                    float(Ratio != 0 ? Dec->width * Ratio / Dec->height : double(Dec->width) / Dec->height);
            else
                FOpt.FrameAspectRatio = float(Ratio != 0 ? Ratio : 4.0 / 3.0);
            // A missing pixel format becomes format 0, so FramePixFmt is non-negative after any
            // video stream and counts as set for the next input's "pixel_format" parameter.
            if (Dec->pix_fmt == AV_PIX_FMT_NONE)
                Dec->pix_fmt = AVPixelFormat(0);
            FOpt.FramePixFmt = Dec->pix_fmt;
            size_t MatrixSize = 0;
            const uint8_t* Matrix =
                FF.avformat.av_stream_get_side_data(St, AV_PKT_DATA_DISPLAYMATRIX, &MatrixSize);
            // Both flags come from the stream's display-matrix side data. Without side data,
            // Matrix is null and MatrixSize 0.
            FOpt.FrameSizeTurnable = FOpt.FrameAspectTurnable =
                PictureTurnOf(Matrix, MatrixSize).SwapsSides();
            // lowres halves each side per step: 1920x1080 with lowres 1 gives 960x540. The aspect
            // ratio, computed above, is unchanged.
            if (Dec->lowres > 0) {
                FOpt.FrameWidth >>= Dec->lowres;
                FOpt.FrameHeight >>= Dec->lowres;
            }
            if (FOpt.MeThreshold)
                Dec->export_side_data |= AV_CODEC_EXPORT_DATA_MVS;
            // A mismatch is only logged; FrameRate always takes r_frame_rate.
            const AVRational CodecRate = St->avg_frame_rate;
            const AVRational StreamRate = St->r_frame_rate;
            if (FOpt.Verbose >= 0 && CodecRate.den && StreamRate.den &&
                (CodecRate.num != StreamRate.num || CodecRate.den != StreamRate.den))
                Log(llInfo,
                    QString::asprintf("Seems stream %d codec frame rate differs from container frame rate: "
                                      "%2.2f (%d/%d) -> %2.2f (%d/%d)",
                                      int(I), av_q2d(CodecRate), CodecRate.num, CodecRate.den,
                                      av_q2d(StreamRate), StreamRate.num, StreamRate.den));
            FOpt.FrameRate = StreamRate;
            FindCodec(FOpt.Kind[skVideo].CodecName, AVMEDIA_TYPE_VIDEO, false, Named);
            FInputDecoders.push_back(Named.Codec);
            // A disabled kind discards every packet of the stream; otherwise a nonzero
            // VideoDiscard is used as the discard level.
            if (FOpt.Kind[skVideo].Disabled)
                St->discard = AVDISCARD_ALL;
            else if (FOpt.VideoDiscard)
                St->discard = AVDiscard(FOpt.VideoDiscard);
            break;
        }
        case AVMEDIA_TYPE_AUDIO:
            ApplyGenericOptions(Dec, CodecOptions(AVMEDIA_TYPE_AUDIO),
                                AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_DECODING_PARAM);
            // Only native-order layouts yield a channel mask; other orders give 0 while the
            // channel count is still taken.
            FOpt.ChannelLayout = Dec->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? Dec->ch_layout.u.mask : 0;
            FOpt.AudioChannels = Dec->ch_layout.nb_channels;
            FOpt.AudioSampleRate = Dec->sample_rate;
            FOpt.AudioSampleFmt = Dec->sample_fmt;
            FindCodec(FOpt.Kind[skAudio].CodecName, AVMEDIA_TYPE_AUDIO, false, Named);
            FInputDecoders.push_back(Named.Codec);
            if (FOpt.Kind[skAudio].Disabled)
                St->discard = AVDISCARD_ALL;
            break;
        // Data streams add no entry to FInputDecoders, unlike every other stream type handled
        // here.
        case AVMEDIA_TYPE_DATA:
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            FindCodec(FOpt.Kind[skSubtitle].CodecName, AVMEDIA_TYPE_SUBTITLE, false, Named);
            FInputDecoders.push_back(Named.Codec);
            if (FOpt.Kind[skSubtitle].Disabled)
                St->discard = AVDISCARD_ALL;
            break;
        case AVMEDIA_TYPE_ATTACHMENT:
        case AVMEDIA_TYPE_UNKNOWN:
            FInputDecoders.push_back(nullptr);
            break;
        default:
            throw FFmpegException(QStringLiteral("invalid codec_type"));
        }
        File.Streams.push_back(std::move(In));
    }

    // FTotalDuration only grows: it keeps the longest input and any earlier value, such as one set
    // by -t.
    if (Length > FTotalDuration)
        FTotalDuration = Length;

    // Without CopyTs the seek target is subtracted so timestamps start near zero. itsoffset 0 with
    // the 11400000 target above gives -11400000; with CopyTs only InputTsOffset counts.
    File.TsOffset = FOpt.InputTsOffset - (FOpt.CopyTs ? 0 : Timestamp);
    File.Context = std::move(Input);
    FInputFiles.push_back(std::move(File));

    // The dump index is this input's position in FInputFiles.
    if (FOpt.Verbose >= 0)
        FF.avformat.av_dump_format(Context, int(FInputFiles.size()) - 1, FFmpegFileName(FileName).constData(),
                                   0);

    // The per-input settings are consumed on success too.
    ReleaseNextFileSettings();
    return true;
}

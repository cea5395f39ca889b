// Creating an output file for the engine core: output format, stream kinds, the video, audio and subtitle
// streams with their encoder contexts, meta data and file creation.
#include "engine/AmrNbEncoder.h"
#include "engine/FFmpeg.h"
#include "media/DisplayMatrix.h"
#include "media/FFmpegLoader.h"
#include "media/MyUtils.h"
#include "media/UnicodeProtocol.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <cstdlib>
#include <sys/stat.h>
#include <utility>

namespace {

// The rational nearest to Value with numerator and denominator at most 255.
AVRational NearestRational(double Value) {
    return FF.avutil.av_d2q(Value, 255);
}

// Adds a configured stream to its file with its language tag; the kind's per-stream settings (language,
// disabled, codec, stream copy) are reset so that the next stream of that kind starts afresh.
void AddStream(TOutputFile* File, AVStream* St, TKindSettings& K, TOutputStream&& Out) {
    // An empty language leaves the stream's metadata untouched, but the language is cleared either
    // way, so a language given for one stream never carries over to the next stream of that kind.
    if (!K.Language.isEmpty())
        FF.avutil.av_dict_set(&St->metadata, "language", K.Language.toUtf8().constData(), 0);
    K.Language.clear();
    // Out is moved into the file's list, so callers that need the new entry afterwards, such as
    // NewCopyStreams, read it back through Streams.back() rather than through their own moved-from
    // object.
    File->Streams.push_back(std::move(Out));
    K.Disabled = false;
    K.CodecName.clear();
    K.StreamCopy = false;
}

// Of Candidates (lowest depth first) the first whose components are as deep as Source's; the deepest when
// none is; the first when Source is unknown.
AVPixelFormat PixFmtForDepth(const std::vector<int>& Candidates, AVPixelFormat Source) {
    // Candidates must not be empty, because front() and back() are read without a check. Only
    // component 0's depth is compared. Example: a 10-bit source with 8-, 10- and 12-bit candidates
    // gets the 10-bit one. A 16-bit source with the same list matches none and gets the last, the
    // 12-bit one.
    const AVPixFmtDescriptor* SourceDesc = FF.avutil.av_pix_fmt_desc_get(Source);
    if (!SourceDesc)
        return AVPixelFormat(Candidates.front());
    const int Depth = SourceDesc->comp[0].depth;
    // A candidate that has no descriptor is skipped rather than chosen.
    for (int Candidate : Candidates)
        if (const AVPixFmtDescriptor* Desc = FF.avutil.av_pix_fmt_desc_get(AVPixelFormat(Candidate)))
            if (Desc->comp[0].depth >= Depth)
                return AVPixelFormat(Candidate);
    return AVPixelFormat(Candidates.back());
}

// Opens the I/O of an output that writes a file. A plain file (new, or an existing file or link that is to
// be replaced) is written to a work file beside it and takes its name when finished; devices, pipes and
// protocol names are written to directly. Returns 0 or a negative library error code.
int OpenOutputIO(TOutputFile& File, const QString& FileName) {
    const QByteArray Name = FFmpegFileName(FileName);
    const int Colon = FileName.indexOf(u':');
    bool Protocol = Colon > 1 && !IsUnicodeFileName(Name.constData());
    for (int I = 0; Protocol && I < Colon; ++I)
        Protocol = FileName[I].isLetterOrNumber() && FileName[I].unicode() < 128;
    struct stat Info;
    // lstat examines a link itself, not its target, so an existing link counts as replaceable. A
    // protocol name is never passed to lstat.
    const bool Exists = !Protocol && lstat(QFile::encodeName(FileName).constData(), &Info) == 0;
    // Devices, pipes and other special files that already exist are opened in place, because a
    // work file could not stand in for them.
    if (Protocol || (Exists && !S_ISREG(Info.st_mode) && !S_ISLNK(Info.st_mode))) {
        const int Ret = FFOpenIO(&File.Context->pb, Name, AVIO_FLAG_WRITE);
        if (Ret >= 0)
            File.FileName = FileName;
        return Ret;
    }
    // A negative Handle is passed on through AVERROR(-Handle), so the caller sees a negative
    // result just like the library's own open errors.
    const int Handle = CreateWorkFile(FileName, File.WorkName);
    if (Handle < 0)
        return AVERROR(-Handle);
    const int Ret = FFOpenWriteHandle(&File.Context->pb, Handle);
    // When the write handle cannot be opened, the work file is removed and WorkName is emptied, so
    // that no later step tries to give the work file the final name.
    if (Ret < 0) {
        ::unlink(File.WorkName.constData());
        File.WorkName.clear();
        return Ret;
    }
    File.FileName = FileName;
    // Device and inode are recorded only for an existing regular file of size zero. Links,
    // non-empty files and new names leave ClaimedEmpty unset.
    if (Exists && S_ISREG(Info.st_mode) && Info.st_size == 0) {
        File.ClaimedEmpty = true;
        File.ClaimDevice = uint64_t(Info.st_dev);
        File.ClaimInode = uint64_t(Info.st_ino);
    }
    return 0;
}

} // namespace

void TFormatOptionsDeleter::operator()(AVFormatContext* Context) const {
    // A null context is ignored, so an empty owner can be destroyed without a call into the
    // library.
    if (Context)
        FF.avformat.avformat_free_context(Context);
}

TOutputFile* TCustomFFmpeg::OutputFileOf(AVFormatContext* Context) const {
    // The pending output is checked first because, while OpenOutput is adding streams, its file is
    // not yet in FOutputFiles. The list is then searched newest first, and in join mode the same
    // file appears there several times. An unknown context throws instead of returning null.
    if (FPendingOutput && FPendingOutput->Context == Context)
        return FPendingOutput;
    for (auto It = FOutputFiles.rbegin(); It != FOutputFiles.rend(); ++It)
        if ((*It)->Context == Context)
            return It->get();
    throw FFmpegException(QStringLiteral("Unknown output file"));
}

// The three flags are in-out and can only be cleared, never set. A kind the caller did not want
// stays off even if the inputs have it. With no inputs the flags are left exactly as given. With
// Join only the first input is examined.
void TCustomFFmpeg::CheckInputKinds(bool Join, bool& HasVideo, bool& HasAudio, bool& HasSubtitle) const {
    if (FInputFiles.empty())
        return;
    bool Video = false, Audio = false, Subtitle = false;
    const size_t Count = Join ? 1 : FInputFiles.size();
    for (size_t I = 0; I < Count; ++I) {
        const AVFormatContext* Input = FInputFiles[I].Context.get();
        for (unsigned J = 0; J < Input->nb_streams; ++J) {
            // Data, attachment and unknown streams are ignored. Any other media type ends the
            // check with an exception, which OpenOutput turns into an error message.
            switch (Input->streams[J]->codecpar->codec_type) {
            case AVMEDIA_TYPE_VIDEO:
                Video = true;
                break;
            case AVMEDIA_TYPE_AUDIO:
                Audio = true;
                break;
            case AVMEDIA_TYPE_SUBTITLE:
                Subtitle = true;
                break;
            case AVMEDIA_TYPE_DATA:
            case AVMEDIA_TYPE_ATTACHMENT:
            case AVMEDIA_TYPE_UNKNOWN:
                break;
            default:
                throw FFmpegException(QStringLiteral("invalid codec_type of input file"));
            }
        }
    }
    // Example: the caller wants audio, but no examined input has an audio stream, so HasAudio
    // becomes false.
    HasVideo = HasVideo && Video;
    HasAudio = HasAudio && Audio;
    HasSubtitle = HasSubtitle && Subtitle;
}

// Returns the new number of entries in FOutputFiles, or -1 with FErrorMessage set. A failed
// context allocation throws instead.
int TCustomFFmpeg::OpenOutput(const QString& FileName, bool Join) {
    CheckLibraries();
    // After a join, no further output can be opened on this object.
    if (FJoinMode) {
        FErrorMessage = QStringLiteral("Cannot join more than one output file.");
        return -1;
    }
    if (int(FOutputFiles.size()) >= MAX_FILES) {
        FErrorMessage = QStringLiteral("max output files %1 reached").arg(MAX_FILES);
        return -1;
    }
    FFiltersInUse = !FOpt.VFilters.isEmpty();

    const QByteArray Name = FileName.toUtf8();
    const AVOutputFormat* Format = nullptr;
    if (!FOpt.ForcedFormat.isEmpty()) {
        Format = FF.avformat.av_guess_format(FOpt.ForcedFormat.toUtf8().constData(), nullptr, nullptr);
        if (!Format) {
            FErrorMessage = QStringLiteral("Requested output format '%1' is not a suitable output format")
                                .arg(FOpt.ForcedFormat);
            return -1;
        }
        // A forced format applies to one output only. It is cleared only after it was found, so a
        // bad name still stands for the next attempt.
        FOpt.ForcedFormat.clear();
    } else {
        Format = FF.avformat.av_guess_format(nullptr, Name.constData(), nullptr);
        // The library guesses the SVCD muxer for ".vob"; a VOB file is the DVD program stream.
        if (Format && qstrcmp(Format->name, "svcd") == 0 &&
            QFileInfo(FileName).suffix().compare(QLatin1String("vob"), Qt::CaseInsensitive) == 0)
            Format = FF.avformat.av_guess_format("dvd", nullptr, nullptr);
        if (!Format) {
            FErrorMessage = QStringLiteral("Unable to find a suitable output format for '%1'").arg(FileName);
            return -1;
        }
    }

    AVFormatContext* Context = nullptr;
    // The format was already chosen, so no format name or file name is passed for the library to
    // guess from.
    if (FF.avformat.avformat_alloc_output_context2(&Context, Format, nullptr, nullptr) < 0 || !Context)
        throw FFmpegException(QStringLiteral("avformat_alloc_context failed"));
    // Packets go out through the write buffer in large pieces: without this the library flushes the
    // buffer after every packet, a system call per picture for the formats that write packets directly.
    Context->flush_packets = 0;
    auto File = std::make_shared<TOutputFile>();
    File->Context = Context;
    // The URL holds at most the first 1023 bytes of the UTF-8 name.
    Context->url = FF.avutil.av_strdup(Name.left(1023).constData());

    // A kind is wanted when it is copied, when the format has a default codec for it, or when a
    // codec was named for it. The inputs and the disable switches narrow this further below.
    bool UseVideo = FOpt.Kind[skVideo].StreamCopy || Format->video_codec != AV_CODEC_ID_NONE ||
                    !FOpt.Kind[skVideo].CodecName.isEmpty();
    bool UseAudio = FOpt.Kind[skAudio].StreamCopy || Format->audio_codec != AV_CODEC_ID_NONE ||
                    !FOpt.Kind[skAudio].CodecName.isEmpty();
    // An output that copies every stream takes the subtitles along too.
    const bool CopyEverything = CopiesEveryStream();
    bool UseSubtitle = FOpt.Kind[skSubtitle].StreamCopy || Format->subtitle_codec != AV_CODEC_ID_NONE ||
                       !FOpt.Kind[skSubtitle].CodecName.isEmpty() || CopyEverything;
    // CheckInputKinds can only switch kinds off, so calling it after the wishes are formed removes
    // kinds the inputs do not have.
    try {
        CheckInputKinds(Join, UseVideo, UseAudio, UseSubtitle);
    } catch (const FFmpegException& E) {
        FErrorMessage = QStringLiteral("check_audio_video_sub_inputs fail: %1").arg(E.Message());
        return -1;
    }
    // Disable switches are applied last, so they win over both the format defaults and the inputs.
    UseVideo = UseVideo && !FOpt.Kind[skVideo].Disabled;
    UseAudio = UseAudio && !FOpt.Kind[skAudio].Disabled;
    UseSubtitle = UseSubtitle && !FOpt.Kind[skSubtitle].Disabled;

    // The stream creators look up the file through OutputFileOf, which needs FPendingOutput.
    // TPendingReset clears it again on every way out of this method, whether by return or by
    // exception.
    FPendingOutput = File.get();
    struct TPendingReset {
        TOutputFile*& Pending;
        ~TPendingReset() { Pending = nullptr; }
    } PendingReset{FPendingOutput};
    // The loop index K is used as a TStreamKind and compared with skVideo and skAudio, so the rows
    // must stay in the order video, audio, subtitle.
    const std::pair<bool, const char*> Steps[3] = {{UseVideo, "new_video_stream fail: %1"},
                                                   {UseAudio, "new_audio_stream fail: %1"},
                                                   {UseSubtitle, "new_subtitle_stream fail: %1"}};
    for (int K = 0; K < 3; ++K) {
        if (!Steps[K].first)
            continue;
        try {
            // With CopyEverything, each wanted kind adds one copied stream for every matching
            // input stream, instead of a single stream built from the options.
            if (CopyEverything)
                NewCopyStreams(Context, TStreamKind(K), Join);
            else if (K == skVideo)
                NewVideoStream(Context);
            else if (K == skAudio)
                NewAudioStream(Context);
            else
                NewSubtitleStream(Context);
        } catch (const FFmpegException& E) {
            FErrorMessage = QString::fromLatin1(Steps[K].second).arg(E.Message());
            return -1;
        }
    }

    // A timestamp of 0 means none. Any other value is written as UTC with zero microseconds.
    if (FOpt.RecordingTimestamp != 0)
        FF.avutil.av_dict_set(&Context->metadata, "creation_time",
                              QDateTime::fromSecsSinceEpoch(FOpt.RecordingTimestamp, Qt::UTC)
                                  .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.000000Z"))
                                  .toUtf8()
                                  .constData(),
                              0);
    // MetaData is walked backwards and av_dict_set with flags 0 overwrites, so for a repeated key
    // the earliest entry in MetaData is the one that remains. An entry named creation_time also
    // replaces the recording timestamp set above.
    for (auto It = FOpt.MetaData.rbegin(); It != FOpt.MetaData.rend(); ++It)
        FF.avutil.av_dict_set(&Context->metadata, It->first.toUtf8().constData(),
                              It->second.toUtf8().constData(), 0);
    FOpt.MetaData.clear();

    // Formats flagged AVFMT_NEEDNUMBER need a number pattern in the file name. Without one, the
    // error is reported as EDOM.
    if ((Format->flags & AVFMT_NEEDNUMBER) && !FF.avformat.av_filename_number_test(Name.constData())) {
        FErrorMessage = OpenErrorText(FileName, AVERROR(EDOM));
        return -1;
    }
    // Muxers flagged AVFMT_NOFILE do their own I/O and get no pb.
    if (!(Format->flags & AVFMT_NOFILE)) {
        if (const int Ret = OpenOutputIO(*File, FileName); Ret < 0) {
            char Reason[256] = {0};
            FF.avutil.av_strerror(Ret, Reason, sizeof(Reason));
            FErrorMessage =
                QStringLiteral("Could not open '%1': %2").arg(FileName, QString::fromUtf8(Reason));
            return -1;
        }
    }

    // MuxMaxDelay is in seconds and max_delay is in microseconds. Example: 0.7 becomes 700000.
    Context->max_delay = int(FOpt.MuxMaxDelay * 1000000);
    Context->flags |= AVFMT_FLAG_NONBLOCK;
    ApplyGenericOptions(Context, FFormatOpts.get(), AV_OPT_FLAG_ENCODING_PARAM);
    // Each muxer option is set only if this muxer declares it, so formats without preload or loop
    // get no error. A negative LoopOutput leaves the muxer's default loop count.
    if (Context->priv_data) {
        // Preload and loop count are muxer options in this generation.
        if (FF.avutil.av_opt_find(Context->priv_data, "preload", nullptr, 0, 0))
            FF.avutil.av_opt_set_int(Context->priv_data, "preload", int64_t(FOpt.MuxPreload * 1000000), 0);
        if (FOpt.LoopOutput >= 0 && FF.avutil.av_opt_find(Context->priv_data, "loop", nullptr, 0, 0))
            FF.avutil.av_opt_set_int(Context->priv_data, "loop", FOpt.LoopOutput, 0);
        ApplyPrivateOptions(Context->priv_data);
    }

    // The file is listed only after every step succeeded. An early return leaves FOutputFiles as
    // it was.
    FOutputFiles.push_back(File);
    // In a join, the same file is listed once per input. Example: with three inputs the returned
    // count grows by 3. FTotalDuration is the sum of the known input durations, or -1 if none is
    // known.
    if (Join && FInputFiles.size() > 1) {
        FJoinMode = true;
        int64_t Sum = 0;
        for (const TInputFile& Input : FInputFiles)
            if (Input.Context->duration != AV_NOPTS_VALUE)
                Sum += Input.Context->duration;
        FTotalDuration = Sum == 0 ? -1 : Sum;
        for (size_t I = 1; I < FInputFiles.size(); ++I)
            FOutputFiles.push_back(File);
    }
    return int(FOutputFiles.size());
}

bool TCustomFFmpeg::CopiesEveryStream() const {
    // A full copy needs both video and audio copying, no explicit stream maps and at least one
    // input.
    return FOpt.Kind[skVideo].StreamCopy && FOpt.Kind[skAudio].StreamCopy && FOpt.StreamMaps.empty() &&
           !FInputFiles.empty();
}

void TCustomFFmpeg::NewCopyStreams(AVFormatContext* Context, TStreamKind Kind, bool Join) {
    static const AVMediaType Types[3] = {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_SUBTITLE};
    TKindSettings& K = FOpt.Kind[Kind];
    // AddStream resets StreamCopy and the per-stream settings after each stream. The tag is saved
    // here and set again before every stream, so each copied stream gets the same tag.
    const uint32_t Tag = K.Tag;
    const size_t Inputs = Join ? 1 : FInputFiles.size();
    for (size_t F = 0; F < Inputs; ++F) {
        const AVFormatContext* Input = FInputFiles[F].Context.get();
        for (unsigned S = 0; S < Input->nb_streams; ++S) {
            const AVCodecParameters* Par = Input->streams[S]->codecpar;
            if (Par->codec_type != Types[Kind])
                continue;
            // Only a definite 0 from avformat_query_codec leaves a stream out. A negative
            // "unknown" answer still lets the stream be copied.
            if (FF.avformat.avformat_query_codec(Context->oformat, Par->codec_id, FF_COMPLIANCE_NORMAL) ==
                0) {
                const QString Warning =
                    QStringLiteral(
                        "Stream #%1.%2 (%3 %4) is left out: the output format '%5' cannot carry it")
                        .arg(F)
                        .arg(S)
                        .arg(StreamTypeName(int(Par->codec_type)))
                        .arg(QString::fromUtf8(FF.avcodec.avcodec_get_name(Par->codec_id)))
                        .arg(QString::fromUtf8(Context->oformat->name));
                FWarnings << Warning;
                Log(llWarning, Warning);
                continue;
            }
            // StreamCopy has to be set again for every stream, because the previous AddStream
            // cleared it.
            K.StreamCopy = true;
            K.Tag = Tag;
            NewStream(Context, Kind);
            // Streams.back() is taken as the stream just added, and its source is recorded as
            // input F, stream S, for the copying step.
            TOutputStream& Added = OutputFileOf(Context)->Streams.back();
            Added.SourceFile = int(F);
            Added.SourceStream = int(S);
        }
    }
    // The flag is cleared at the end even when nothing was added, so it never leaks into the next
    // kind or output.
    K.StreamCopy = false;
}

AVStream* TCustomFFmpeg::CreateStream(AVFormatContext* Context, TStreamKind Kind, TOutputStream& Out) {
    // The count is checked before allocating, so the output never holds more than MAX_STREAMS
    // streams.
    if (int(Context->nb_streams) >= MAX_STREAMS)
        throw FFmpegException(QStringLiteral("Could not alloc stream"));
    AVStream* St = FF.avformat.avformat_new_stream(Context, nullptr);
    if (!St)
        throw FFmpegException(QStringLiteral("Could not alloc stream"));
    // The stream id is simply its index in the file.
    St->id = St->index;
    // The kind's pending filters belong to this one stream. The clear() after the move leaves them
    // in a known empty state for the next stream.
    Out.Filters = std::move(FOpt.Kind[Kind].Filters);
    FOpt.Kind[Kind].Filters.clear();
    return St;
}

// Creates the encoder context for a stream: the named encoder, or the one of the format's guessed codec.
static TCodecContextPtr CreateEncoderContext(const TCodecRef& Encoder, AVMediaType Type, int ThreadCount) {
    // Encoder.Codec can be null when the guessed codec has no encoder. The library then gives a
    // context with defaults only.
    TCodecContextPtr Enc(FF.avcodec.avcodec_alloc_context3(Encoder.Codec));
    if (!Enc)
        throw FFmpegException(QStringLiteral("avcodec_alloc_context failed"));
    Enc->codec_type = Type;
    Enc->codec_id = Encoder.Id;
    Enc->thread_count = ThreadCount;
    return Enc;
}

AVCodecContext* TCustomFFmpeg::CreateStreamEncoder(AVFormatContext* Context, const TKindSettings& K,
                                                   AVMediaType Type, TOutputStream& Out) {
    if (!K.CodecName.isEmpty()) {
        // FindCodec's failure message becomes the exception text. A named encoder is marked with
        // NamedEncoder.
        if (!FindCodec(K.CodecName, Type, true, Out.Encoder))
            throw FFmpegException(FErrorMessage);
        Out.NamedEncoder = true;
    } else {
        Out.Encoder.Id = FF.avformat.av_guess_codec(Context->oformat, nullptr, Context->url, nullptr, Type);
        Out.Encoder.Codec = FF.avcodec.avcodec_find_encoder(Out.Encoder.Id);
    }
    // VideoEncoderThreads overrides the thread count only for video, and only when it is 0 or
    // more. Every other case uses ThreadCount.
    const int Threads = Type == AVMEDIA_TYPE_VIDEO && FOpt.VideoEncoderThreads >= 0 ? FOpt.VideoEncoderThreads
                                                                                    : FOpt.ThreadCount;
    Out.EncoderContext = CreateEncoderContext(Out.Encoder, Type, Threads);
    AVCodecContext* Enc = Out.EncoderContext.get();
    const int Flags = Type == AVMEDIA_TYPE_VIDEO ? AV_OPT_FLAG_VIDEO_PARAM : AV_OPT_FLAG_AUDIO_PARAM;
    // Any type other than video is given the audio option flag here. The shared per-type options
    // are applied before the private ones.
    ApplyGenericOptions(Enc, CodecOptions(Type), Flags | AV_OPT_FLAG_ENCODING_PARAM);
    ApplyPrivateOptions(Enc->priv_data);
    return Enc;
}

void TCustomFFmpeg::NewVideoStream(AVFormatContext* Context) {
    TOutputFile* File = OutputFileOf(Context);
    TOutputStream Out;
    AVStream* St = CreateStream(Context, skVideo, Out);
    TKindSettings& K = FOpt.Kind[skVideo];
    AVCodecContext* VideoOpts = CodecOptions(AVMEDIA_TYPE_VIDEO);
    // Bit 0 of VideoGlobalHeader forces a global header, the value 0 follows the container's flag,
    // and bit 1 asks for local headers. Example: 2 gives local headers only, 3 gives both. The
    // flags are also OR-ed into the shared video option context, and nothing here clears them
    // again.
    const bool GlobalHeader = (FOpt.VideoGlobalHeader & 1) ||
                              (FOpt.VideoGlobalHeader == 0 && (Context->oformat->flags & AVFMT_GLOBALHEADER));
    const bool LocalHeader = FOpt.VideoGlobalHeader & 2;
    if (GlobalHeader)
        VideoOpts->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (LocalHeader)
        VideoOpts->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;
    St->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;

    if (K.StreamCopy) {
        Out.StreamCopy = true;
        // The sample aspect ratio is derived from the display aspect as FrameAspectRatio × height
        // / width. Example: 16/9 at 720×576 gives 1.4222, which becomes 64/45. Without a frame
        // size, a 4:3 frame is assumed.
        const double Ratio = FOpt.FrameWidth * FOpt.FrameHeight != 0
                                 ? double(FOpt.FrameAspectRatio) * FOpt.FrameHeight / FOpt.FrameWidth
                                 : double(FOpt.FrameAspectRatio) * 3.0 / 4.0;
        St->sample_aspect_ratio = St->codecpar->sample_aspect_ratio = NearestRational(Ratio);
        if (K.Tag)
            St->codecpar->codec_tag = K.Tag;
    } else {
        // Without a requested frame rate, 25 fps is used.
        AVRational Rate = FOpt.FrameRate.num ? FOpt.FrameRate : AVRational{25, 1};
        // A container without a display matrix gets the pictures turned upright: a size and aspect ratio
        // still taken over from a turned input's coded pictures turn with them.
        const bool TurnsPictures = !MuxerKeepsDisplayMatrix(QString::fromUtf8(Context->oformat->name));
        int FrameWidth = FOpt.FrameWidth, FrameHeight = FOpt.FrameHeight;
        if (TurnsPictures && FOpt.FrameSizeTurnable)
            std::swap(FrameWidth, FrameHeight);
        // Only a positive aspect is inverted when the pictures turn. Example: 16/9 becomes 9/16,
        // which is 0.5625.
        const double FrameAspect = TurnsPictures && FOpt.FrameAspectTurnable && FOpt.FrameAspectRatio > 0
                                       ? 1.0 / double(FOpt.FrameAspectRatio)
                                       : double(FOpt.FrameAspectRatio);
        AVCodecContext* Enc = CreateStreamEncoder(Context, K, AVMEDIA_TYPE_VIDEO, Out);
        if (GlobalHeader)
            Enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (LocalHeader)
            Enc->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;
        if (K.Tag)
            Enc->codec_tag = K.Tag;
        const AVCodec* Codec = Out.Encoder.Codec;
        // The requested rate is snapped to the nearest rate the encoder supports unless ForceFps
        // is set.
        if (Codec && Codec->supported_framerates && !FOpt.ForceFps)
            Rate = Codec->supported_framerates[FF.avutil.av_find_nearest_q_idx(Rate,
                                                                               Codec->supported_framerates)];
        // The time base is the inverse of the frame rate. Example: 25/1 gives 1/25.
        Enc->time_base = AVRational{Rate.den, Rate.num};
        Enc->framerate = Rate;
        // Padding is added to the frame size. Example: 720×576 with 72 rows padded top and bottom
        // gives 720×720. The aspect below is computed on the padded size.
        Enc->width = FrameWidth + FOpt.FramePadLeft + FOpt.FramePadRight;
        Enc->height = FrameHeight + FOpt.FramePadTop + FOpt.FramePadBottom;
        const double Ratio =
            Enc->width * Enc->height != 0 ? FrameAspect * Enc->height / Enc->width : FrameAspect * 3.0 / 4.0;
        Enc->sample_aspect_ratio = St->sample_aspect_ratio = NearestRational(Ratio);
        // The pixel format comes from the request, then from the depth list, and at last must be
        // one the encoder lists, otherwise the encoder's first format is taken.
        Enc->pix_fmt = AVPixelFormat(FOpt.FramePixFmt);
        if (!FOpt.PixFmtsByDepth.empty())
            Enc->pix_fmt = PixFmtForDepth(FOpt.PixFmtsByDepth, Enc->pix_fmt);
        if (Codec && Codec->pix_fmts) {
            const AVPixelFormat* P = Codec->pix_fmts;
            while (*P != AV_PIX_FMT_NONE && *P != Enc->pix_fmt)
                ++P;
            if (*P == AV_PIX_FMT_NONE)
                Enc->pix_fmt = Codec->pix_fmts[0];
        }
        // A GOP size of 0 makes every picture a key picture.
        if (FOpt.IntraOnly)
            Enc->gop_size = 0;
        // A fixed quantiser is turned into lambda units through FF_QP2LAMBDA. Example: qscale 2
        // becomes 236.
        if (FOpt.VideoQscale != 0 || FOpt.SameQuality) {
            Enc->flags |= AV_CODEC_FLAG_QSCALE;
            Enc->global_quality = int(FF_QP2LAMBDA * FOpt.VideoQscale);
        }
        for (auto [Matrix, Target] : {std::pair{&FOpt.IntraMatrix, &Enc->intra_matrix},
                                      std::pair{&FOpt.InterMatrix, &Enc->inter_matrix}}) {
            // A matrix is used only when it has exactly 64 entries, anything else is ignored. It
            // is copied into memory from the library's allocator, and any matrix already on the
            // context is freed first.
            if (Matrix->size() != 64)
                continue;
            auto* Copy = static_cast<uint16_t*>(FF.avutil.av_mallocz(64 * sizeof(uint16_t)));
            if (!Copy)
                throw FFmpegException(QStringLiteral("Could not alloc stream"));
            std::copy(Matrix->begin(), Matrix->end(), Copy);
            FF.avutil.av_free(*Target);
            *Target = Copy;
        }
        SetRcOverride(Enc, FOpt.VideoRcOverride);
        // Without a given value, the initial occupancy is 3/4 of the buffer. Example: 1835008
        // becomes 1376256.
        if (!Enc->rc_initial_buffer_occupancy)
            Enc->rc_initial_buffer_occupancy = Enc->rc_buffer_size * 3 / 4;
        // The precision is given in bits and stored as bits minus 8. Example: 9 becomes 1.
        Enc->intra_dc_precision = FOpt.IntraDcPrecision - 8;
        if (FOpt.DoPsnr)
            Enc->flags |= AV_CODEC_FLAG_PSNR;
        if (FOpt.DoPass == 1)
            Enc->flags |= AV_CODEC_FLAG_PASS1;
        else if (FOpt.DoPass == 2)
            Enc->flags |= AV_CODEC_FLAG_PASS2;
        // The stream takes the encoder's time base, and its parameters are filled from the
        // finished context.
        St->time_base = Enc->time_base;
        if (FF.avcodec.avcodec_parameters_from_context(St->codecpar, Enc) < 0)
            throw FFmpegException(QStringLiteral("Could not alloc stream"));
    }
    AddStream(File, St, K, std::move(Out));
}

void TCustomFFmpeg::NewAudioStream(AVFormatContext* Context) {
    TOutputFile* File = OutputFileOf(Context);
    TOutputStream Out;
    AVStream* St = CreateStream(Context, skAudio, Out);
    TKindSettings& K = FOpt.Kind[skAudio];
    AVCodecContext* AudioOpts = CodecOptions(AVMEDIA_TYPE_AUDIO);
    // Audio gets a global header only when the container asks for it. There is no option to force
    // one, as there is for video.
    const bool GlobalHeader = Context->oformat->flags & AVFMT_GLOBALHEADER;
    if (GlobalHeader)
        AudioOpts->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    St->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    if (K.StreamCopy) {
        Out.StreamCopy = true;
        // A copied stream's existing layout is released before a default layout for AudioChannels
        // is set.
        FF.avutil.av_channel_layout_uninit(&St->codecpar->ch_layout);
        FF.avutil.av_channel_layout_default(&St->codecpar->ch_layout, FOpt.AudioChannels);
        St->codecpar->sample_rate = FOpt.AudioSampleRate;
        if (K.Tag)
            St->codecpar->codec_tag = K.Tag;
    } else {
        AVCodecContext* Enc = CreateStreamEncoder(Context, K, AVMEDIA_TYPE_AUDIO, Out);
        if (GlobalHeader)
            Enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (K.Tag)
            Enc->codec_tag = K.Tag;
        // Only values above -99999 turn on fixed-quality audio.
        if (FOpt.AudioQscale > -99999) {
            Enc->flags |= AV_CODEC_FLAG_QSCALE;
            Enc->global_quality = int(FF_QP2LAMBDA * FOpt.AudioQscale);
        }
        // The mask is used only if it converts and has exactly AudioChannels channels. Otherwise
        // the default layout for that count is used. Example: a stereo mask with 6 channels asked
        // for falls back to the 6-channel default.
        FF.avutil.av_channel_layout_uninit(&Enc->ch_layout);
        AVChannelLayout Layout{};
        if (FOpt.ChannelLayout && FF.avutil.av_channel_layout_from_mask(&Layout, FOpt.ChannelLayout) == 0 &&
            Layout.nb_channels == FOpt.AudioChannels)
            Enc->ch_layout = Layout;
        else
            FF.avutil.av_channel_layout_default(&Enc->ch_layout, FOpt.AudioChannels);
        // The sample format is chosen like the pixel format: the requested one if the encoder
        // lists it, else the encoder's first.
        Enc->sample_fmt = AVSampleFormat(FOpt.AudioSampleFmt);
        if (const AVCodec* Codec = Out.Encoder.Codec; Codec && Codec->sample_fmts) {
            const AVSampleFormat* P = Codec->sample_fmts;
            while (*P != AV_SAMPLE_FMT_NONE && *P != Enc->sample_fmt)
                ++P;
            if (*P == AV_SAMPLE_FMT_NONE)
                Enc->sample_fmt = Codec->sample_fmts[0];
        }
        Enc->sample_rate = FOpt.AudioSampleRate;
        // The time base counts samples. Example: 48000 Hz gives 1/48000.
        Enc->time_base = AVRational{1, Enc->sample_rate};
        if (Out.Encoder.OwnAmrNb) {
            // The engine's own encoder takes 8000 Hz mono 16-bit sound at a mode's rate.
            TAmrNbEncoder::SetupContext(Enc, Enc->bit_rate);
            Out.AmrNb.reset(new TAmrNbEncoder(Enc->bit_rate));
        }
        St->time_base = Enc->time_base;
        if (FF.avcodec.avcodec_parameters_from_context(St->codecpar, Enc) < 0)
            throw FFmpegException(QStringLiteral("Could not alloc stream"));
    }
    AddStream(File, St, K, std::move(Out));
}

const AVCodecParameters* TCustomFFmpeg::FirstInputSubtitle() const {
    // Inputs are searched in order regardless of Join, and the first subtitle stream found decides
    // for all of them. Null means no input has subtitles.
    for (const TInputFile& Input : FInputFiles)
        for (unsigned S = 0; S < Input.Context->nb_streams; ++S)
            if (Input.Context->streams[S]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE)
                return Input.Context->streams[S]->codecpar;
    return nullptr;
}

// Text subtitles (SubRip, timed text, WebVTT, ASS) can be converted into each other; pictures cannot.
static bool IsTextSubtitle(AVCodecID Id) {
    const AVCodecDescriptor* Descriptor = FF.avcodec.avcodec_descriptor_get(Id);
    // A codec without a descriptor counts as not text.
    return Descriptor && (Descriptor->props & AV_CODEC_PROP_TEXT_SUB);
}

// Target is set only once the guess step is reached, otherwise it stays AV_CODEC_ID_NONE. Copying,
// missing input subtitles and a usable named encoder all give spAsAsked.
TCustomFFmpeg::TSubtitlePlan TCustomFFmpeg::PlanSubtitles(const AVOutputFormat* Format,
                                                          AVCodecID& Target) const {
    Target = AV_CODEC_ID_NONE;
    const TKindSettings& K = FOpt.Kind[skSubtitle];
    const AVCodecParameters* Source = FirstInputSubtitle();
    if (K.StreamCopy || !Source)
        return spAsAsked;
    if (!K.CodecName.isEmpty()) {
        // A named text encoder cannot take subtitles drawn as pictures.
        const AVCodec* Named = FF.avcodec.avcodec_find_encoder_by_name(K.CodecName.toUtf8().constData());
        // Only a named text encoder facing picture subtitles leaves them out. Every other named
        // encoder is used as asked.
        return Named && IsTextSubtitle(Named->id) && !IsTextSubtitle(Source->codec_id) ? spLeaveOut
                                                                                       : spAsAsked;
    }
    // Kept as they are where the container takes them (SubRip in Matroska), else converted into the
    // container's own text form (timed text in MP4, WebVTT in WebM).
    if (FF.avformat.avformat_query_codec(Format, Source->codec_id, FF_COMPLIANCE_NORMAL) == 1)
        return spCopy;
    Target = FF.avformat.av_guess_codec(Format, nullptr, nullptr, nullptr, AVMEDIA_TYPE_SUBTITLE);
    // Conversion needs both sides to be text and an encoder for the target. Example: picture
    // subtitles bound for a container whose own form is text are left out.
    if (Target != AV_CODEC_ID_NONE && IsTextSubtitle(Source->codec_id) && IsTextSubtitle(Target) &&
        FF.avcodec.avcodec_find_encoder(Target))
        return spConvert;
    return spLeaveOut;
}

void TCustomFFmpeg::NewSubtitleStream(AVFormatContext* Context) {
    TOutputFile* File = OutputFileOf(Context);
    TOutputStream Out;
    AVCodecID Target = AV_CODEC_ID_NONE;
    const TSubtitlePlan Plan = PlanSubtitles(Context->oformat, Target);
    // spLeaveOut is returned only when a source exists, so Source is not null here. This return
    // skips AddStream, so the kind's language, codec name and copy switch are not reset.
    if (Plan == spLeaveOut) {
        const AVCodecParameters* Source = FirstInputSubtitle();
        const QString Warning =
            QStringLiteral("The subtitles (%1) are left out: the output format '%2' cannot carry them")
                .arg(QString::fromUtf8(FF.avcodec.avcodec_get_name(Source->codec_id)))
                .arg(QString::fromUtf8(Context->oformat->name));
        FWarnings << Warning;
        Log(llWarning, Warning);
        return;
    }
    AVStream* St = CreateStream(Context, skSubtitle, Out);
    TKindSettings& K = FOpt.Kind[skSubtitle];
    St->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
    if (K.Tag)
        St->codecpar->codec_tag = K.Tag;
    // A planned copy is handled like a requested stream copy: no encoder context is made.
    if (K.StreamCopy || Plan == spCopy) {
        Out.StreamCopy = true;
    } else {
        // FindCodec still has to succeed when converting, and its failure aborts with its message.
        // The convert target then replaces whatever it chose.
        if (!FindCodec(K.CodecName, AVMEDIA_TYPE_SUBTITLE, true, Out.Encoder))
            throw FFmpegException(FErrorMessage);
        if (Plan == spConvert) {
            Out.Encoder.Codec = FF.avcodec.avcodec_find_encoder(Target);
            Out.Encoder.Id = Target;
        }
        // NamedEncoder is set only when a codec name was given, not for a conversion target.
        Out.NamedEncoder = !K.CodecName.isEmpty();
        Out.EncoderContext = CreateEncoderContext(Out.Encoder, AVMEDIA_TYPE_SUBTITLE, FOpt.ThreadCount);
        AVCodecContext* Enc = Out.EncoderContext.get();
        ApplyGenericOptions(Enc, CodecOptions(AVMEDIA_TYPE_SUBTITLE),
                            AV_OPT_FLAG_SUBTITLE_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
        ApplyPrivateOptions(Enc->priv_data);
        if (K.Tag)
            Enc->codec_tag = K.Tag;
        // Only the codec id is written to the stream parameters here, not a full copy from the
        // context.
        St->codecpar->codec_id = Out.Encoder.Id;
    }
    AddStream(File, St, K, std::move(Out));
}

// Empty text leaves any existing table in place.
void TCustomFFmpeg::SetRcOverride(AVCodecContext* Enc, const QString& Text) {
    if (Text.isEmpty())
        return;
    std::vector<RcOverride> Entries;
    // Entries "start,end,q" separated by "/"; each number ends at its first non-digit.
    for (const QByteArray& Segment : Text.toLatin1().split('/')) {
        const char* P = Segment.constData();
        auto ReadInt = [&P](bool NeedMore) {
            char* End = nullptr;
            const long Value = std::strtol(P, &End, 10);
            if (NeedMore && !*End)
                throw FFmpegException(QStringLiteral("error parsing rc_override"));
            // After each number, exactly one character is skipped, whatever it is.
            P = *End ? End + 1 : End;
            return int(Value);
        };
        RcOverride Entry{};
        Entry.start_frame = ReadInt(true);
        Entry.end_frame = ReadInt(true);
        const int Q = ReadInt(false);
        // A positive q is a fixed qscale. Zero or a negative q becomes a quality factor of -q/100.
        Entry.qscale = Q > 0 ? Q : 0;
        Entry.quality_factor = Q > 0 ? 1.0f : -float(Q) / 100.0f;
        Entries.push_back(Entry);
    }
    // A new table from the library's allocator replaces the old one, which is freed, and the count
    // is set to match.
    auto* Table = static_cast<RcOverride*>(FF.avutil.av_mallocz(Entries.size() * sizeof(RcOverride)));
    if (!Table)
        throw FFmpegException(QStringLiteral("Could not alloc stream"));
    std::copy(Entries.begin(), Entries.end(), Table);
    FF.avutil.av_free(Enc->rc_override);
    Enc->rc_override = Table;
    Enc->rc_override_count = int(Entries.size());
}

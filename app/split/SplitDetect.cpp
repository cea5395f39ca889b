// Reading a file for the automatic segments: length, chapters, key frames and the filter library's
// scene, silence and black detectors over the one decoded stream they need.
#include "app/split/SplitDetect.h"

#include "media/FFmpegOwners.h"
#include "media/FileTimeLine.h"
#include "media/UnicodeProtocol.h"

#include <algorithm>
#include <cmath>

namespace {

// The microsecond time base that FromOrigin rescales into, so every time handed out is in
// microseconds whatever the stream's own base.
constexpr AVRational Microseconds{1, 1'000'000};
// The width pictures are scaled down to before the detectors look at them.
constexpr int DetectWidth = 192;

// Turns a negative library error code into its message; the buffer is zero-filled so it holds a
// terminated string before av_strerror writes into it.
QString ErrorText(int Code) {
    char Text[256] = {};
    FF.avutil.av_strerror(Code, Text, sizeof(Text));
    return QString::fromUtf8(Text);
}

// A null Cancel means the pass cannot be cancelled.
bool Cancelled(const std::atomic<bool>* Cancel) {
    return Cancel && Cancel->load();
}

// Opens Path and reads its stream facts.
bool OpenInput(const QString& Path, TFormatInputPtr& Format, QString& Problem) {
    AVFormatContext* Context = nullptr;
    // On failure Context is not yet owned by Format, and Problem names Path with the library's
    // message.
    const int Ret = FFOpenInput(&Context, FFmpegFileName(Path), nullptr, nullptr);
    if (Ret < 0) {
        Problem = QStringLiteral("%1: %2").arg(Path, ErrorText(Ret));
        return false;
    }
    // Format takes ownership before the stream facts are read, so the input is closed on every
    // later return, including the failure just below.
    Format.reset(Context);
    // Reading stream info fills in the codec parameters and durations that the decoder and
    // FileTimeLength rely on.
    if (const int Info = FF.avformat.avformat_find_stream_info(Context, nullptr); Info < 0) {
        Problem = QStringLiteral("%1: %2").arg(Path, ErrorText(Info));
        return false;
    }
    return true;
}

// A packet's or frame's time in microseconds from the file's time origin.
int64_t FromOrigin(int64_t Time, AVRational Base, int64_t Origin) {
    // Rescales, then subtracts the origin. Example: pts 180000 in base 1/90000 is 2,000,000 µs,
    // and with an origin of 1,000,000 it gives 1,000,000.
    return FF.avutil.av_rescale_q(Time, Base, Microseconds) - Origin;
}

// A decoder for Stream, using every core.
TCodecContextPtr OpenDecoder(const AVStream* Stream, QString& Problem) {
    // An unknown codec id yields a null Codec, hence a null context and the "No decoder" problem.
    const AVCodec* Codec = FF.avcodec.avcodec_find_decoder(Stream->codecpar->codec_id);
    TCodecContextPtr Context(Codec ? FF.avcodec.avcodec_alloc_context3(Codec) : nullptr);
    if (!Context || FF.avcodec.avcodec_parameters_to_context(Context.get(), Stream->codecpar) < 0) {
        Problem = QStringLiteral("No decoder for the stream");
        return nullptr;
    }
    // A thread count of 0 lets the library choose the number of threads.
    Context->thread_count = 0;
    // Decoded timestamps stay in the stream's time base, which is the base Detect hands to the
    // filter source.
    Context->pkt_timebase = Stream->time_base;
    // The detectors look at small pictures: the loop filter's finishing of the full-size one is not needed.
    if (Codec->type == AVMEDIA_TYPE_VIDEO)
        Context->skip_loop_filter = AVDISCARD_ALL;
    if (const int Ret = OpenCodecLocked(Context.get(), Codec, nullptr); Ret < 0) {
        Problem = QStringLiteral("The decoder does not open: %1").arg(ErrorText(Ret));
        return nullptr;
    }
    return Context;
}

// A filter chain from a picture or sound source through Chain into a sink.
class TDetectChain {
public:
    // Creates the graph, a source matching the decoder's output, and a sink, then parses Chain
    // between them and configures the graph. It must succeed before Feed is called, and calling it
    // again replaces the graph.
    bool Build(const AVCodecContext* Decoder, AVRational TimeBase, const QString& Chain, QString& Problem) {
        Graph.reset(FF.avfilter.avfilter_graph_alloc());
        if (!Graph) {
            Problem = QStringLiteral("No memory for the filter graph");
            return false;
        }
        // Filtering runs on the calling thread only.
        Graph->nb_threads = 1;
        const bool Video = Decoder->codec_type == AVMEDIA_TYPE_VIDEO;
        QString SourceArgs;
        if (Video) {
            // Example: "video_size=1920x1080:pix_fmt=0:time_base=1/90000:pixel_aspect=1/1". The
            // pixel format goes in as its numeric enum value, and the pixel aspect is forced to
            // 1/1.
            SourceArgs = QStringLiteral("video_size=%1x%2:pix_fmt=%3:time_base=%4/%5:pixel_aspect=1/1")
                             .arg(Decoder->width)
                             .arg(Decoder->height)
                             .arg(int(Decoder->pix_fmt))
                             .arg(TimeBase.num)
                             .arg(TimeBase.den);
        } else {
            // The decoder's layout is used when it is valid and has a known order; otherwise the
            // default layout for its channel count is used, with at least one channel, so a stream
            // reporting 0 channels is treated as mono.
            char Layout[128] = {};
            AVChannelLayout Channels{};
            if (FF.avutil.av_channel_layout_check(&Decoder->ch_layout) &&
                Decoder->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC)
                FF.avutil.av_channel_layout_copy(&Channels, &Decoder->ch_layout);
            else
                FF.avutil.av_channel_layout_default(&Channels, std::max(Decoder->ch_layout.nb_channels, 1));
            // The description (such as "stereo") is written into Layout, and the copy is released
            // afterwards.
            FF.avutil.av_channel_layout_describe(&Channels, Layout, sizeof(Layout));
            FF.avutil.av_channel_layout_uninit(&Channels);
            SourceArgs = QStringLiteral("time_base=%1/%2:sample_rate=%3:sample_fmt=%4:channel_layout=%5")
                             .arg(TimeBase.num)
                             .arg(TimeBase.den)
                             .arg(Decoder->sample_rate)
                             .arg(QString::fromUtf8(FF.avutil.av_get_sample_fmt_name(Decoder->sample_fmt)))
                             .arg(QString::fromUtf8(Layout));
        }
        // Each filter instance is named after its filter, and the sink takes no arguments.
        if (!Add(Video ? "buffer" : "abuffer", SourceArgs, Source, Problem) ||
            !Add(Video ? "buffersink" : "abuffersink", QString(), Sink, Problem))
            return false;
        // These are the open ends of Chain: its input "in" is fed by Source, and its output "out"
        // goes to Sink. Ret starts as ENOMEM, so a failed allocation is reported as a lack of
        // memory.
        AVFilterInOut* Outputs = FF.avfilter.avfilter_inout_alloc();
        AVFilterInOut* Inputs = FF.avfilter.avfilter_inout_alloc();
        int Ret = AVERROR(ENOMEM);
        if (Outputs && Inputs) {
            Outputs->name = FF.avutil.av_strdup("in");
            Outputs->filter_ctx = Source;
            Inputs->name = FF.avutil.av_strdup("out");
            Inputs->filter_ctx = Sink;
            Ret = FF.avfilter.avfilter_graph_parse_ptr(Graph.get(), Chain.toUtf8().constData(), &Inputs,
                                                       &Outputs, nullptr);
        }
        // Both lists are freed whether or not parsing succeeded.
        FF.avfilter.avfilter_inout_free(&Inputs);
        FF.avfilter.avfilter_inout_free(&Outputs);
        // Configuration runs only after a successful parse; it links the filters and agrees their
        // formats.
        if (Ret >= 0)
            Ret = FF.avfilter.avfilter_graph_config(Graph.get(), nullptr);
        if (Ret < 0) {
            Problem = QStringLiteral("The detector \"%1\" cannot be set up: %2").arg(Chain, ErrorText(Ret));
            return false;
        }
        return true;
    }

    // Hands Frame (nullptr: the end) to the chain and gives every frame that comes out to Take.
    template <class TTake> bool Feed(AVFrame* Frame, AVFrame* Out, TTake&& Take, QString& Problem) {
        // KEEP_REF gives the source its own reference, so the caller still owns Frame and unrefs
        // it. A null Frame marks the end and flushes the chain. EOF is accepted because a source
        // that has already ended reports it.
        int Ret = FF.avfilter.av_buffersrc_add_frame_flags(Source, Frame, AV_BUFFERSRC_FLAG_KEEP_REF);
        if (Ret < 0 && Ret != AVERROR_EOF) {
            Problem = QStringLiteral("The detector refused a frame: %1").arg(ErrorText(Ret));
            return false;
        }
        // Every frame that is ready gets drained. The loop stops on EAGAIN (more input needed) or
        // EOF, and neither counts as a failure; Out is reused and unreffed after each Take.
        while ((Ret = FF.avfilter.av_buffersink_get_frame(Sink, Out)) >= 0) {
            Take(Out);
            FF.avutil.av_frame_unref(Out);
        }
        return true;
    }

private:
    // A filter missing from the library yields AVERROR_FILTER_NOT_FOUND. The UTF-8 temporary for
    // Args lives until the end of the full expression, so it outlasts the call.
    bool Add(const char* Name, const QString& Args, AVFilterContext*& Context, QString& Problem) {
        const AVFilter* Filter = FF.avfilter.avfilter_get_by_name(Name);
        const int Ret = Filter
                            ? FF.avfilter.avfilter_graph_create_filter(
                                  &Context, Filter, Name,
                                  Args.isEmpty() ? nullptr : Args.toUtf8().constData(), nullptr, Graph.get())
                            : AVERROR_FILTER_NOT_FOUND;
        if (Ret < 0) {
            Problem =
                QStringLiteral("The filter %1 cannot be set up: %2").arg(QLatin1String(Name), ErrorText(Ret));
            return false;
        }
        return true;
    }

    // Source and Sink belong to Graph and are valid only while it lives.
    TFilterGraphPtr Graph;
    AVFilterContext* Source = nullptr;
    AVFilterContext* Sink = nullptr;
};

// The detector's chain for Kind: pictures scaled down (keeping their proportions) first.
QString DetectorChain(TDetectKind Kind, const TDetectSettings& Settings) {
    // The width is min(192, iw), so small pictures are never enlarged, and h=-2 keeps the
    // proportions with an even height. Example: 1920x1080 becomes 192x108, and 160x120 stays as it
    // is.
    const QString Scale =
        QStringLiteral("scale=w='min(%1,iw)':h=-2:flags=fast_bilinear,format=yuv420p,").arg(DetectWidth);
    switch (Kind) {
    case dkScenes:
        // Example: a threshold of 10.0 gives "scdet=threshold=10.000".
        return Scale + QStringLiteral("scdet=threshold=%1").arg(Settings.SceneThreshold, 0, 'f', 3);
    case dkBlack:
        // Every black picture is marked; the length of a stretch is judged here.
        return Scale + QStringLiteral("blackdetect=d=0:pix_th=%1").arg(Settings.BlackPixelLevel, 0, 'f', 3);
    case dkSilence:
        // Silence, and any value outside the enum, falls through to the sound chain, which has no
        // scaling. Example: -50 dB and 1 s give "silencedetect=noise=-50.00dB:d=1.000".
        break;
    }
    return QStringLiteral("silencedetect=noise=%1dB:d=%2")
        .arg(Settings.SilenceLevel, 0, 'f', 2)
        .arg(Settings.SilenceLength, 0, 'f', 3);
}

// The detectors mark frames with metadata keys, and only the key's presence matters here.
bool HasTag(const AVFrame* Frame, const char* Key) {
    return FF.avutil.av_dict_get(Frame->metadata, Key, nullptr, 0) != nullptr;
}

// A missing tag, or one that does not parse, reads as 0.0 seconds.
double TagSeconds(const AVFrame* Frame, const char* Key) {
    const AVDictionaryEntry* Entry = FF.avutil.av_dict_get(Frame->metadata, Key, nullptr, 0);
    return Entry ? QString::fromUtf8(Entry->value).toDouble() : 0.0;
}

} // namespace

// Source is reset only after the file opens, so a failure to open leaves the caller's Source
// unchanged.
bool ReadSplitSource(const QString& Path, TSplitSource& Source, QString& Problem) {
    TFormatInputPtr Format;
    if (!OpenInput(Path, Format, Problem))
        return false;
    AVFormatContext* Context = Format.get();
    Source = TSplitSource();
    Source.Duration = FileTimeLength(Context);
    if (Source.Duration <= 0) {
        Problem = QStringLiteral("%1: the length of the file is not known").arg(Path);
        return false;
    }
    // FileSize is -1 when there is no I/O context, and it can also be negative when avio_size
    // cannot tell.
    Source.FileSize = Context->pb ? FF.avformat.avio_size(Context->pb) : -1;
    const int64_t Origin = FileTimeOrigin(Context);
    // Chapters are shifted by the origin and clamped to [0, Duration]. Example: with a 1 s origin,
    // a chapter from 0 s to 5 s becomes 0 to 4 s. Empty or inverted spans are dropped.
    for (unsigned Index = 0; Index < Context->nb_chapters; ++Index) {
        const AVChapter* Chapter = Context->chapters[Index];
        const AVDictionaryEntry* Title = FF.avutil.av_dict_get(Chapter->metadata, "title", nullptr, 0);
        TTimeSpan Span{std::max<int64_t>(FromOrigin(Chapter->start, Chapter->time_base, Origin), 0),
                       std::min(FromOrigin(Chapter->end, Chapter->time_base, Origin), Source.Duration),
                       Title ? QString::fromUtf8(Title->value).trimmed() : QString()};
        if (Span.End > Span.Start)
            Source.Chapters.push_back(Span);
    }
    return true;
}

TDetectResult Detect(const QString& Path, TDetectKind Kind, const TDetectSettings& Settings,
                     TDetection& Found, QString& Problem, const TDetectProgress& Progress,
                     const std::atomic<bool>* Cancel) {
    Found = TDetection();
    // The filter library is loaded on demand here; failing to load it ends the pass before the
    // file is opened.
    if (!FFLoader().Load(FilterLibraries)) {
        Problem = QStringLiteral("The filter library cannot be loaded: %1").arg(FFLoader().LastError());
        return drFailed;
    }
    TFormatInputPtr Format;
    if (!OpenInput(Path, Format, Problem))
        return drFailed;
    AVFormatContext* Context = Format.get();
    // Scenes and black are found in video, and silence in audio.
    const bool Video = Kind != dkSilence;
    const int Index = FF.avformat.av_find_best_stream(
        Context, Video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (Index < 0) {
        Problem = Video ? QStringLiteral("%1 has no pictures to look at").arg(Path)
                        : QStringLiteral("%1 has no sound to listen to").arg(Path);
        return drFailed;
    }
    // Only the one stream is read on: the demuxer drops the others' packets.
    for (unsigned Other = 0; Other < Context->nb_streams; ++Other)
        if (int(Other) != Index)
            Context->streams[Other]->discard = AVDISCARD_ALL;
    AVStream* Stream = Context->streams[Index];
    const int64_t Origin = FileTimeOrigin(Context);
    const int64_t Length = FileTimeLength(Context);
    TCodecContextPtr Decoder = OpenDecoder(Stream, Problem);
    if (!Decoder)
        return drFailed;
    TDetectChain Chain;
    if (!Chain.Build(Decoder.get(), Stream->time_base, DetectorChain(Kind, Settings), Problem))
        return drFailed;

    // A single packet, decoded frame and filtered frame are reused for the whole pass.
    TPacketPtr Packet(FF.avcodec.av_packet_alloc());
    TFramePtr Frame(FF.avutil.av_frame_alloc());
    TFramePtr Out(FF.avutil.av_frame_alloc());
    if (!Packet || !Frame || !Out) {
        Problem = QStringLiteral("No memory for decoding");
        return drFailed;
    }
    int64_t OpenStart = -1; // the start of a black stretch or silence still going on
    int64_t LastTime = 0;
    // Turns tagged frames into cuts or stretches. A frame without a pts takes the latest time
    // seen, and LastTime never goes backwards.
    const auto Take = [&](const AVFrame* Filtered) {
        const int64_t Time =
            Filtered->pts == AV_NOPTS_VALUE ? LastTime : FromOrigin(Filtered->pts, Stream->time_base, Origin);
        LastTime = std::max(LastTime, Time);
        switch (Kind) {
        case dkScenes:
            // A cut at or before the file's start is skipped.
            if (HasTag(Filtered, "lavfi.scd.time") && Time > 0)
                Found.Cuts.push_back(Time);
            break;
        case dkBlack:
            // A stretch opens on the first start tag and closes on its end tag, using the filtered
            // frame's own time. It is kept only when it lasts at least BlackLength. Example: with
            // 0.5 s, black from 10.0 s to 10.4 s (400,000 µs) is dropped.
            if (HasTag(Filtered, "lavfi.black_start") && OpenStart < 0)
                OpenStart = Time;
            if (HasTag(Filtered, "lavfi.black_end") && OpenStart >= 0) {
                if (Time - OpenStart >= int64_t(Settings.BlackLength * 1e6))
                    Found.Stretches.push_back({std::max<int64_t>(OpenStart, 0), Time, {}});
                OpenStart = -1;
            }
            break;
        case dkSilence: {
            // The detector gives its times in seconds on the stream's clock.
            const double OriginSeconds = double(Origin) / 1e6;
            // Example: with a 1.4 s origin, silence_start 3.0 becomes 1,600,000 µs, clamped at 0.
            // Silences are not length-checked here because the detector's d option already drops
            // short ones.
            if (HasTag(Filtered, "lavfi.silence_start") && OpenStart < 0)
                OpenStart = std::max<int64_t>(
                    int64_t(
                        std::llround((TagSeconds(Filtered, "lavfi.silence_start") - OriginSeconds) * 1e6)),
                    0);
            if (HasTag(Filtered, "lavfi.silence_end") && OpenStart >= 0) {
                const int64_t End =
                    int64_t(std::llround((TagSeconds(Filtered, "lavfi.silence_end") - OriginSeconds) * 1e6));
                Found.Stretches.push_back({OpenStart, End, {}});
                OpenStart = -1;
            }
            break;
        }
        }
    };
    // Sends a packet (nullptr drains the decoder) and passes every decoded frame through the
    // chain. A packet with invalid data is skipped instead of failing the pass.
    // best_effort_timestamp stands in for the pts, so frames missing one still get a time. The
    // result is true when the decoder wants more input or has finished.
    const auto Decode = [&](const AVPacket* Input) {
        int Ret = FF.avcodec.avcodec_send_packet(Decoder.get(), Input);
        if (Ret < 0 && Ret != AVERROR_EOF && Ret != AVERROR_INVALIDDATA)
            return false;
        while ((Ret = FF.avcodec.avcodec_receive_frame(Decoder.get(), Frame.get())) >= 0) {
            Frame->pts = Frame->best_effort_timestamp;
            const bool Fed = Chain.Feed(Frame.get(), Out.get(), Take, Problem);
            FF.avutil.av_frame_unref(Frame.get());
            if (!Fed)
                return false;
        }
        return Ret == AVERROR(EAGAIN) || Ret == AVERROR_EOF;
    };

    // Starting at -1 makes the first progress report fire.
    double Reported = -1.0;
    while (FF.avformat.av_read_frame(Context, Packet.get()) >= 0) {
        // The cancel flag is checked once per packet, and the packet is released before returning.
        if (Cancelled(Cancel)) {
            FF.avcodec.av_packet_unref(Packet.get());
            return drCancelled;
        }
        bool Ok = true;
        if (Packet->stream_index == Index) {
            // Progress follows packet time over the file's length and is reported each time it
            // grows by at least 1%. Example: for 100 s, a report roughly every second.
            if (Progress && Length > 0 && Packet->pts != AV_NOPTS_VALUE) {
                const double Fraction = std::clamp(
                    double(FromOrigin(Packet->pts, Stream->time_base, Origin)) / double(Length), 0.0, 1.0);
                if (Fraction - Reported >= 0.01) {
                    Reported = Fraction;
                    Progress(Fraction);
                }
            }
            Ok = Decode(Packet.get());
        }
        FF.avcodec.av_packet_unref(Packet.get());
        // Problem may already hold the chain's reason; otherwise the generic text is used.
        if (!Ok) {
            if (Problem.isEmpty())
                Problem = QStringLiteral("%1: the stream cannot be decoded").arg(Path);
            return drFailed;
        }
    }
    // The decoder is drained first so its last frames reach the chain; the chain's end then
    // flushes the detector's final tags.
    if (!Decode(nullptr) || !Chain.Feed(nullptr, Out.get(), Take, Problem)) {
        if (Problem.isEmpty())
            Problem = QStringLiteral("%1: the stream cannot be decoded").arg(Path);
        return drFailed;
    }
    // A stretch still going on at the end lasts to the end.
    const int64_t End = std::max(Length, LastTime);
    // Black still going on at the end is kept under BlackLength, and silence under SilenceLength.
    if (OpenStart >= 0 && Kind == dkBlack && End - OpenStart >= int64_t(Settings.BlackLength * 1e6))
        Found.Stretches.push_back({OpenStart, End, {}});
    if (OpenStart >= 0 && Kind == dkSilence && End - OpenStart >= int64_t(Settings.SilenceLength * 1e6))
        Found.Stretches.push_back({OpenStart, End, {}});
    if (Progress)
        Progress(1.0);
    return drFound;
}

TDetectResult ReadKeyPoints(const QString& Path, std::vector<TKeyPoint>& Keys, int64_t& TotalBytes,
                            double& Overhead, QString& Problem, const TDetectProgress& Progress,
                            const std::atomic<bool>* Cancel) {
    // The outputs are reset first, so on failure they read no keys, 0 bytes and an overhead of 1.
    Keys.clear();
    TotalBytes = 0;
    Overhead = 1.0;
    TFormatInputPtr Format;
    if (!OpenInput(Path, Format, Problem))
        return drFailed;
    AVFormatContext* Context = Format.get();
    const int Video = FF.avformat.av_find_best_stream(Context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (Video < 0) {
        Problem = QStringLiteral("%1 has no pictures").arg(Path);
        return drFailed;
    }
    const int64_t Origin = FileTimeOrigin(Context);
    const int64_t FileSize = Context->pb ? FF.avformat.avio_size(Context->pb) : -1;
    TPacketPtr Packet(FF.avcodec.av_packet_alloc());
    if (!Packet) {
        Problem = QStringLiteral("No memory for reading");
        return drFailed;
    }
    double Reported = -1.0;
    while (FF.avformat.av_read_frame(Context, Packet.get()) >= 0) {
        if (Cancelled(Cancel)) {
            FF.avcodec.av_packet_unref(Packet.get());
            return drCancelled;
        }
        const AVStream* Stream = Context->streams[Packet->stream_index];
        const AVMediaType Type = Stream->codecpar->codec_type;
        // Only key packets with a pts count. Their time is clamped at 0, and a key is kept only if
        // it is later than the previous one, so duplicate or out-of-order keys are dropped. Each
        // key records the bytes counted before its own packet.
        if (Packet->stream_index == Video && (Packet->flags & AV_PKT_FLAG_KEY) &&
            Packet->pts != AV_NOPTS_VALUE) {
            const int64_t Time = std::max<int64_t>(FromOrigin(Packet->pts, Stream->time_base, Origin), 0);
            if (Keys.empty() || Time > Keys.back().Time)
                Keys.push_back({Time, TotalBytes});
        }
        // Only video and audio bytes are counted; everything else ends up in Overhead.
        if (Type == AVMEDIA_TYPE_VIDEO || Type == AVMEDIA_TYPE_AUDIO)
            TotalBytes += Packet->size;
        if (Progress && FileSize > 0 && Context->pb) {
            const double Fraction = std::clamp(
                double(FF.avformat.avio_seek(Context->pb, 0, SEEK_CUR)) / double(FileSize), 0.0, 1.0);
            if (Fraction - Reported >= 0.01) {
                Reported = Fraction;
                Progress(Fraction);
            }
        }
        FF.avcodec.av_packet_unref(Packet.get());
    }
    if (Keys.empty()) {
        Problem = QStringLiteral("%1 has no key frames").arg(Path);
        return drFailed;
    }
    if (FileSize > 0 && TotalBytes > 0)
        Overhead = std::max(1.0, double(FileSize) / double(TotalBytes));
    if (Progress)
        Progress(1.0);
    return drFound;
}

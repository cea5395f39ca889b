// The video filter chain of a re-encoded video stream: building the graph, feeding it and taking its output.
#include "engine/FFmpegVideoFilter.h"

#include "engine/FFmpeg.h"
#include "media/FFmpegLogger.h"

namespace {

constexpr AVRational MicrosecondBase{1, 1000000};

// The library's text for an error code.
QString ErrorCodeText(int Code) {
    char Text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (FF.avutil.av_strerror(Code, Text, sizeof(Text)) < 0)
        return QStringLiteral("error %1").arg(Code);
    return QString::fromUtf8(Text);
}

// Forgets the error lines the libraries logged so far on this thread.
void ForgetLibraryErrors() {
    TakeLibraryError();
    TakeLibraryErrors();
}

// The reason a library call failed: the error lines the library logged since ForgetLibraryErrors, with the
// code's own text.
QString LibraryReason(int Code) {
    TakeLibraryError();
    const QString Logged = TakeLibraryErrors().join(QStringLiteral("; "));
    const QString Coded = ErrorCodeText(Code);
    if (Logged.isEmpty() || Logged.compare(Coded, Qt::CaseInsensitive) == 0)
        return Coded;
    return QStringLiteral("%1 (%2)").arg(Logged, Coded);
}

[[noreturn]] void Refuse(const QString& Step, int Code) {
    throw FFmpegException(QStringLiteral("Error opening filters: %1: %2").arg(Step, LibraryReason(Code)));
}

// Owns the open ends handed to the graph parser.
struct TInOutDeleter {
    void operator()(AVFilterInOut* InOut) const { FF.avfilter.avfilter_inout_free(&InOut); }
};
using TInOutPtr = std::unique_ptr<AVFilterInOut, TInOutDeleter>;

// An open end named Name at pad 0 of Filter.
TInOutPtr OpenEnd(const char* Name, AVFilterContext* Filter) {
    TInOutPtr End(FF.avfilter.avfilter_inout_alloc());
    if (!End || !(End->name = FF.avutil.av_strdup(Name)))
        throw FFmpegException(QStringLiteral("Error opening filters: out of memory"));
    End->filter_ctx = Filter;
    End->pad_idx = 0;
    End->next = nullptr;
    return End;
}

// Band Base of a picture First long, for a picture Size long: in proportion, its lowest bit cleared.
int ScaledBand(int Size, int Base, int First) {
    return First > 0 ? int((int64_t(Size) * Base / First) & ~int64_t(1)) : Base;
}

} // namespace

TVideoFilter::TVideoFilter(const TVideoFilterSetup& Setup) : FSetup(Setup) {
    // The filter library is not part of the engine's start-up set: the first chain of the process loads it.
    if (!FFLoader().Load(FilterLibraries))
        throw FFmpegException(QStringLiteral("Error opening filters: %1").arg(FFLoader().LastError()));
    ForgetLibraryErrors();
    FGraph.reset(FF.avfilter.avfilter_graph_alloc());
    FPending.reset(FF.avutil.av_frame_alloc());
    if (!FGraph || !FPending)
        Refuse(QStringLiteral("the filter graph"), AVERROR(ENOMEM));
    AVFilterGraph* Graph = FGraph.get();
    // The chain runs on the worker's thread alone, as the codecs do: the decoder already has a thread of
    // its own, and the library's slice threads hand pictures back through atomics the thread checker
    // cannot follow.
    Graph->nb_threads = 1;

    // Adds filter Name initialised with Args after Last (when given) and returns it.
    auto AddFilter = [Graph](const char* Name, const char* Instance, const QString& Args,
                             AVFilterContext* Last, const QString& Step) {
        const AVFilter* Filter = FF.avfilter.avfilter_get_by_name(Name);
        if (!Filter)
            Refuse(Step, AVERROR_FILTER_NOT_FOUND);
        AVFilterContext* Context = nullptr;
        int Ret = FF.avfilter.avfilter_graph_create_filter(&Context, Filter, Instance,
                                                           Args.toUtf8().constData(), nullptr, Graph);
        if (Ret >= 0 && Last)
            Ret = FF.avfilter.avfilter_link(Last, 0, Context, 0);
        if (Ret < 0)
            Refuse(Step, Ret);
        return Context;
    };

    const AVRational Aspect =
        Setup.SampleAspect.num > 0 && Setup.SampleAspect.den > 0 ? Setup.SampleAspect : AVRational{0, 1};
    QString SourceArgs = QStringLiteral("video_size=%1x%2:pix_fmt=%3:time_base=%4/%5:pixel_aspect=%6/%7")
                             .arg(Setup.InWidth)
                             .arg(Setup.InHeight)
                             .arg(int(Setup.InFormat))
                             .arg(MicrosecondBase.num)
                             .arg(MicrosecondBase.den)
                             .arg(Aspect.num)
                             .arg(Aspect.den);
    if (Setup.FrameRate.num > 0 && Setup.FrameRate.den > 0)
        SourceArgs += QStringLiteral(":frame_rate=%1/%2").arg(Setup.FrameRate.num).arg(Setup.FrameRate.den);
    FSource = AddFilter("buffer", "src", SourceArgs, nullptr, QStringLiteral("the picture source"));
    AVFilterContext* Last = FSource;

    // The sink gives only the encoder's pixel format; a conversion is put in front of it where needed.
    const AVFilter* SinkFilter = FF.avfilter.avfilter_get_by_name("buffersink");
    FSink = SinkFilter ? FF.avfilter.avfilter_graph_alloc_filter(Graph, SinkFilter, "out") : nullptr;
    if (!FSink)
        Refuse(QStringLiteral("the picture sink"), AVERROR_FILTER_NOT_FOUND);
    const AVPixelFormat SinkFormats[1] = {Setup.OutFormat};
    int Ret = FF.avutil.av_opt_set_bin(FSink, "pix_fmts", reinterpret_cast<const uint8_t*>(SinkFormats),
                                       int(sizeof(SinkFormats)), AV_OPT_SEARCH_CHILDREN);
    if (Ret >= 0)
        Ret = FF.avfilter.avfilter_init_str(FSink, nullptr);
    if (Ret < 0)
        Refuse(QStringLiteral("the picture sink"), Ret);

    // Deinterlacing by bwdif: motion-adaptive like yadif, but it interpolates the missing lines with the
    // w3fdif and cubic kernels, which keeps more vertical detail and leaves fewer jagged edges at about
    // yadif's cost. One picture out for every picture in (send_frame), so the frame rate and the A/V sync
    // stay as they are, and every picture is treated (deint=all), as the option always did, since many
    // files do not flag their interlaced pictures.
    if (Setup.Deinterlace)
        Last = AddFilter("bwdif", "deinterlace", QStringLiteral("mode=send_frame:parity=auto:deint=all"),
                         Last, QStringLiteral("the deinterlacing filter"));

    // The turn comes after deinterlacing, which needs the coded picture's lines, and before the bands and
    // the scale step, which are given for the picture as it is shown.
    const TPictureTurn& Turn = Setup.Turn;
    const QString TurnStep = QStringLiteral("the turn of the picture");
    if (Turn.Quarters == 1 || Turn.Quarters == 3)
        Last = AddFilter("transpose", "turn",
                         Turn.Quarters == 1 ? QStringLiteral("dir=clock") : QStringLiteral("dir=cclock"),
                         Last, TurnStep);
    // Half a turn is a mirror both ways; mirrored once more left to right it leaves the upside-down mirror.
    const bool MirrorAcross = Turn.Quarters == 2 ? !Turn.Mirror : Turn.Mirror;
    if (MirrorAcross)
        Last = AddFilter("hflip", "mirror", QString(), Last, TurnStep);
    if (Turn.Quarters == 2)
        Last = AddFilter("vflip", "upside-down", QString(), Last, TurnStep);
    int TurnedWidth = Setup.InWidth, TurnedHeight = Setup.InHeight;
    TurnedSize(Turn, TurnedWidth, TurnedHeight);

    const int CutWidth = TurnedWidth - Setup.CutLeft - Setup.CutRight;
    const int CutHeight = TurnedHeight - Setup.CutTop - Setup.CutBottom;
    if (Setup.CutTop || Setup.CutBottom || Setup.CutLeft || Setup.CutRight)
        Last = AddFilter("crop", "crop",
                         QStringLiteral("w=%1:h=%2:x=%3:y=%4")
                             .arg(CutWidth)
                             .arg(CutHeight)
                             .arg(Setup.CutLeft)
                             .arg(Setup.CutTop),
                         Last, QStringLiteral("the crop"));
    if (CutWidth != Setup.OutWidth || CutHeight != Setup.OutHeight)
        Last = AddFilter(
            "scale", "scale",
            QStringLiteral("w=%1:h=%2:flags=%3").arg(Setup.OutWidth).arg(Setup.OutHeight).arg(Setup.SwsFlags),
            Last, QStringLiteral("the scaler"));

    const QByteArray ScaleOptions = QStringLiteral("flags=%1").arg(Setup.SwsFlags).toUtf8();
    FF.avutil.av_opt_set(Graph, "scale_sws_opts", ScaleOptions.constData(), 0);

    const QString GraphStep = QStringLiteral("the video filter graph \"%1\"").arg(Setup.Graph);
    if (!Setup.Graph.isEmpty()) {
        // The user's graph reads from the end of the chain ("in") and writes into the sink ("out").
        TInOutPtr Outputs = OpenEnd("in", Last);
        TInOutPtr Inputs = OpenEnd("out", FSink);
        AVFilterInOut* RawInputs = Inputs.release();
        AVFilterInOut* RawOutputs = Outputs.release();
        ForgetLibraryErrors();
        Ret = FF.avfilter.avfilter_graph_parse_ptr(Graph, Setup.Graph.toUtf8().constData(), &RawInputs,
                                                   &RawOutputs, nullptr);
        Inputs.reset(RawInputs);
        Outputs.reset(RawOutputs);
        if (Ret < 0)
            Refuse(GraphStep, Ret);
    } else if ((Ret = FF.avfilter.avfilter_link(Last, 0, FSink, 0)) < 0) {
        Refuse(QStringLiteral("the picture sink"), Ret);
    }
    ForgetLibraryErrors();
    Ret = FF.avfilter.avfilter_graph_config(Graph, nullptr);
    if (Ret < 0)
        Refuse(Setup.Graph.isEmpty() ? QStringLiteral("the filter chain") : GraphStep, Ret);
    FWidth = FF.avfilter.av_buffersink_get_w(FSink);
    FHeight = FF.avfilter.av_buffersink_get_h(FSink);
    FFormat = AVPixelFormat(FF.avfilter.av_buffersink_get_format(FSink));
}

bool TVideoFilter::Accepts(const AVFrame* Picture) const {
    return Picture->width == FSetup.InWidth && Picture->height == FSetup.InHeight &&
           Picture->format == FSetup.InFormat;
}

void TVideoFilter::Add(const AVFrame* Picture, int64_t Time) {
    int Ret = 0;
    if (!Picture) {
        Ret = FF.avfilter.av_buffersrc_add_frame_flags(FSource, nullptr, 0);
    } else {
        FF.avutil.av_frame_unref(FPending.get());
        Ret = FF.avutil.av_frame_ref(FPending.get(), Picture);
        if (Ret >= 0) {
            FPending->pts = Time;
            // The source takes the reference and leaves FPending empty for the next picture.
            Ret = FF.avfilter.av_buffersrc_add_frame_flags(FSource, FPending.get(), 0);
        }
    }
    if (Ret < 0)
        throw FFmpegException(QStringLiteral("Error while filtering the video: %1").arg(ErrorCodeText(Ret)));
}

bool TVideoFilter::Take(AVFrame* Out, int64_t& Time) {
    FF.avutil.av_frame_unref(Out);
    const int Ret = FF.avfilter.av_buffersink_get_frame(FSink, Out);
    if (Ret == AVERROR(EAGAIN) || Ret == AVERROR_EOF)
        return false;
    if (Ret < 0)
        throw FFmpegException(QStringLiteral("Error while filtering the video: %1").arg(ErrorCodeText(Ret)));
    Time = Out->pts == AV_NOPTS_VALUE
               ? AV_NOPTS_VALUE
               : FF.avutil.av_rescale_q(Out->pts, FF.avfilter.av_buffersink_get_time_base(FSink),
                                        MicrosecondBase);
    return true;
}

TVideoFilterSetup TVideoFilter::ForInputSize(const TVideoFilterSetup& First, int Width, int Height,
                                             AVPixelFormat Format) {
    TVideoFilterSetup Setup = First;
    Setup.InWidth = Width;
    Setup.InHeight = Height;
    Setup.InFormat = Format;
    if (First.InWidth > 0 && First.InHeight > 0) {
        int FirstWidth = First.InWidth, FirstHeight = First.InHeight;
        TurnedSize(First.Turn, FirstWidth, FirstHeight);
        TurnedSize(First.Turn, Width, Height);
        Setup.CutTop = ScaledBand(Height, First.CutTop, FirstHeight);
        Setup.CutBottom = ScaledBand(Height, First.CutBottom, FirstHeight);
        Setup.CutLeft = ScaledBand(Width, First.CutLeft, FirstWidth);
        Setup.CutRight = ScaledBand(Width, First.CutRight, FirstWidth);
    }
    return Setup;
}

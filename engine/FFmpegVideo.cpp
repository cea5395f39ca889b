// The video path of the transcode: set-up of an encoded video stream, the A/V sync rule, crop, scale, pad
// (or the filter chain in their place) and the encoding of each output frame.
#include "engine/FFmpegTranscode.h"
#include "engine/FFmpegVideoFilter.h"

#include "media/FFmpegLoader.h"
#include "media/MyUtils.h"

#include <cmath>
#include <cstring>

// The per-stream state of a re-encoded video stream.
struct TVideoPath {
    bool Rescale = false;  // the scaler converts size or pixel format
    bool Cropped = false;  // some crop band is non-zero
    bool Bordered = false; // some pad band is non-zero
    TFramePtr WorkPicture; // output size and format: the scaler's target and the padded picture
    bool BordersPainted = false;
    TFramePtr
        PadTemplate; // packed and RGB formats: a picture of the pad colour, copied into new work pictures
    TSwsContextPtr Scaler;
    int SwsFlags = 4;
    int ScalerInWidth = 0, ScalerInHeight = 0;
    AVPixelFormat ScalerInFormat = AV_PIX_FMT_NONE;
    int FirstWidth = 0, FirstHeight = 0;
    int CutTop = 0, CutBottom = 0, CutLeft = 0, CutRight = 0;
    int BaseCutTop = 0, BaseCutBottom = 0, BaseCutLeft = 0, BaseCutRight = 0;
    int BorderTop = 0, BorderBottom = 0, BorderLeft = 0, BorderRight = 0;
    // The filter chain, used when a filter graph is given or pictures are deinterlaced: it crops and
    // scales in place of the steps above, which then only pad what leaves it.
    bool FilterChain = false;
    TVideoFilterSetup FilterSetup; // what the chain is built from; its input size 0 until known
    std::unique_ptr<TVideoFilter> Filter;
    TFramePtr Filtered; // the picture taken from the chain, reused
};

namespace {

// A pixel format's name, "unknown" for values the library does not know.
QString PixelFormatName(AVPixelFormat Format) {
    const char* Name =
        FF.avutil.av_pix_fmt_desc_get(Format) ? FF.avutil.av_get_pix_fmt_name(Format) : nullptr;
    return Name ? QString::fromUtf8(Name) : QStringLiteral("unknown");
}

// Gives the work picture the encoder's size and format.
void AllocateWorkPicture(TVideoPath& V, const AVCodecContext* Enc) {
    V.WorkPicture.reset(FF.avutil.av_frame_alloc());
    if (!V.WorkPicture)
        throw FFmpegException(QStringLiteral("Cannot allocate temp picture, check pix fmt"));
    V.WorkPicture->format = Enc->pix_fmt;
    V.WorkPicture->width = Enc->width;
    V.WorkPicture->height = Enc->height;
    if (FF.avutil.av_frame_get_buffer(V.WorkPicture.get(), 0) < 0)
        throw FFmpegException(V.Rescale ? QStringLiteral("Cannot allocate temp picture, check pix fmt")
                                        : QStringLiteral("avpicture_alloc fail"));
    V.BordersPainted = false;
}

// Makes the scaler from the cropped input to the encoder's picture inside the pad bands. The flags are
// those of the scaler option object when one is set, else Flags.
void CreateScaler(TVideoPath& V, SwsContext* Options, AVPixelFormat InFormat, const AVCodecContext* Enc,
                  int64_t Flags) {
    // The scaler aborts the process on formats it does not know: every value is checked first.
    const int OutWidth = Enc->width - V.BorderLeft - V.BorderRight;
    const int OutHeight = Enc->height - V.BorderTop - V.BorderBottom;
    if (V.ScalerInWidth <= 0 || V.ScalerInHeight <= 0 || !FF.avutil.av_pix_fmt_desc_get(InFormat) ||
        FF.swscale.sws_isSupportedInput(InFormat) <= 0)
        throw FFmpegException(
            QStringLiteral("The input pictures (%1x%2, pixel format %3) cannot be converted")
                .arg(V.ScalerInWidth)
                .arg(V.ScalerInHeight)
                .arg(PixelFormatName(InFormat)));
    if (OutWidth <= 0 || OutHeight <= 0 || !FF.avutil.av_pix_fmt_desc_get(Enc->pix_fmt) ||
        FF.swscale.sws_isSupportedOutput(Enc->pix_fmt) <= 0)
        throw FFmpegException(QStringLiteral("The output pictures (%1x%2, pixel format %3) cannot be made")
                                  .arg(OutWidth)
                                  .arg(OutHeight)
                                  .arg(PixelFormatName(Enc->pix_fmt)));
    if (Options)
        FF.avutil.av_opt_get_int(Options, "sws_flags", 0, &Flags);
    V.SwsFlags = int(Flags);
    V.Scaler.reset(FF.swscale.sws_getContext(
        V.ScalerInWidth, V.ScalerInHeight, InFormat, Enc->width - V.BorderLeft - V.BorderRight,
        Enc->height - V.BorderTop - V.BorderBottom, Enc->pix_fmt, V.SwsFlags, nullptr, nullptr, nullptr));
    if (!V.Scaler)
        throw FFmpegException(QStringLiteral("Cannot get resampling context"));
}

// Planar formats with 8-bit components, one component per plane: the formats the line blend and the band
// painting work on directly.
bool IsPlanar8(AVPixelFormat Format) {
    const AVPixFmtDescriptor* Desc = FF.avutil.av_pix_fmt_desc_get(Format);
    if (!Desc || !(Desc->flags & AV_PIX_FMT_FLAG_PLANAR) || (Desc->flags & AV_PIX_FMT_FLAG_HWACCEL))
        return false;
    for (int C = 0; C < Desc->nb_components; ++C)
        if (Desc->comp[C].depth != 8 || Desc->comp[C].step != 1)
            return false;
    return true;
}

// Moves the planes of a picture by Top rows and Left columns (in luma units); false for formats whose
// planes cannot be addressed that way (bitstreams, palettes, hardware surfaces).
bool OffsetPlanes(uint8_t* Data[4], const int LineSize[4], AVPixelFormat Format, int Top, int Left) {
    const AVPixFmtDescriptor* Desc = FF.avutil.av_pix_fmt_desc_get(Format);
    if (!Desc || (Desc->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_PAL)))
        return false;
    const bool Yuv = !(Desc->flags & AV_PIX_FMT_FLAG_RGB);
    for (int P = 0; P < 4 && Data[P]; ++P) {
        // Bytes per pixel of the plane's first component: in packed 4:2:2 (YUYV) a luma step, not the
        // step of a chroma sample that two pixels share.
        int Step = 0;
        for (int C = 0; C < Desc->nb_components && Step == 0; ++C)
            if (Desc->comp[C].plane == P)
                Step = Desc->comp[C].step;
        const bool Chroma = Yuv && (P == 1 || P == 2);
        const int Rows = Chroma ? Top >> Desc->log2_chroma_h : Top;
        const int Columns = Chroma ? Left >> Desc->log2_chroma_w : Left;
        Data[P] += ptrdiff_t(Rows) * LineSize[P] + ptrdiff_t(Columns) * Step;
    }
    return true;
}

// Fills rows [Y0, Y1) and columns [X0, X1) (luma units) of a planar 8-bit picture with the pad colour.
void PaintRect(AVFrame* Picture, const int Color[3], int Y0, int Y1, int X0, int X1) {
    const AVPixFmtDescriptor* Desc = FF.avutil.av_pix_fmt_desc_get(AVPixelFormat(Picture->format));
    const bool Yuv = !(Desc->flags & AV_PIX_FMT_FLAG_RGB);
    for (int P = 0; P < 4 && Picture->data[P]; ++P) {
        const bool Chroma = Yuv && (P == 1 || P == 2);
        const int ShiftH = Chroma ? Desc->log2_chroma_h : 0;
        const int ShiftW = Chroma ? Desc->log2_chroma_w : 0;
        const int Value = Yuv && P < 3 ? Color[P] : (P == 3 ? 255 : 0);
        const int R0 = Y0 >> ShiftH, R1 = -((-Y1) >> ShiftH);
        const int C0 = X0 >> ShiftW, C1 = -((-X1) >> ShiftW);
        for (int R = R0; R < R1; ++R)
            std::memset(Picture->data[P] + ptrdiff_t(R) * Picture->linesize[P] + C0, Value, size_t(C1 - C0));
    }
}

// Whether pad bands can be laid around pictures of Format: the inner area must be addressable by plane
// offsets and the converter must be able to make the band colour in the format.
bool CanPad(AVPixelFormat Format) {
    const AVPixFmtDescriptor* Desc = FF.avutil.av_pix_fmt_desc_get(Format);
    if (!Desc || (Desc->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_PAL)))
        return false;
    return IsPlanar8(Format) || FF.swscale.sws_isSupportedOutput(Format) > 0;
}

// Fills the whole of Picture with the pad colour (Y, U, V in full range), converted into the picture's
// format: for the formats whose bands PaintRect cannot paint (packed, RGB, deeper than 8 bits). YUV
// formats take the values as they are, as PaintRect writes them; RGB formats get the colour they stand for.
bool FillWithColor(AVFrame* Picture, const int Color[3]) {
    const AVPixelFormat Format = AVPixelFormat(Picture->format);
    TFramePtr Plain(FF.avutil.av_frame_alloc());
    if (!Plain)
        return false;
    Plain->format = AV_PIX_FMT_YUV444P;
    Plain->width = Picture->width;
    Plain->height = Picture->height;
    if (FF.avutil.av_frame_get_buffer(Plain.get(), 0) < 0)
        return false;
    for (int P = 0; P < 3; ++P)
        for (int Y = 0; Y < Plain->height; ++Y)
            std::memset(Plain->data[P] + ptrdiff_t(Y) * Plain->linesize[P], Color[P], size_t(Plain->width));
    TSwsContextPtr Converter(FF.swscale.sws_getContext(Plain->width, Plain->height, AV_PIX_FMT_YUV444P,
                                                       Picture->width, Picture->height, Format, SWS_POINT,
                                                       nullptr, nullptr, nullptr));
    if (!Converter)
        return false;
    const AVPixFmtDescriptor* Desc = FF.avutil.av_pix_fmt_desc_get(Format);
    if (Desc->flags & AV_PIX_FMT_FLAG_RGB) {
        const int* Coefficients = FF.swscale.sws_getCoefficients(SWS_CS_DEFAULT);
        FF.swscale.sws_setColorspaceDetails(Converter.get(), Coefficients, 1, Coefficients, 1, 0, 1 << 16,
                                            1 << 16);
    }
    return FF.swscale.sws_scale(Converter.get(), Plain->data, Plain->linesize, 0, Plain->height,
                                Picture->data, Picture->linesize) == Picture->height;
}

// Paints the pad bands of the work picture (before its inner area is written: packed and RGB formats get
// a copy of a whole picture of the pad colour, made once).
bool PaintBands(TVideoPath& V, AVFrame* Work, const int Color[3]) {
    const AVPixelFormat Format = AVPixelFormat(Work->format);
    if (!IsPlanar8(Format) || (FF.avutil.av_pix_fmt_desc_get(Format)->flags & AV_PIX_FMT_FLAG_RGB)) {
        if (!V.PadTemplate) {
            TFramePtr Template(FF.avutil.av_frame_alloc());
            if (!Template)
                return false;
            Template->format = Work->format;
            Template->width = Work->width;
            Template->height = Work->height;
            if (FF.avutil.av_frame_get_buffer(Template.get(), 0) < 0 || !FillWithColor(Template.get(), Color))
                return false;
            V.PadTemplate = std::move(Template);
        }
        return FF.avutil.av_frame_copy(Work, V.PadTemplate.get()) >= 0;
    }
    const int W = Work->width, H = Work->height;
    PaintRect(Work, Color, 0, V.BorderTop, 0, W);
    PaintRect(Work, Color, H - V.BorderBottom, H, 0, W);
    PaintRect(Work, Color, V.BorderTop, H - V.BorderBottom, 0, V.BorderLeft);
    PaintRect(Work, Color, V.BorderTop, H - V.BorderBottom, W - V.BorderRight, W);
    return true;
}

// Builds the filter chain from Setup; the picture taken from it is kept for reuse.
void StartFilterChain(TVideoPath& V, const TVideoFilterSetup& Setup) {
    V.Filter = std::make_unique<TVideoFilter>(Setup);
    if (!V.Filtered) {
        V.Filtered.reset(FF.avutil.av_frame_alloc());
        if (!V.Filtered)
            throw FFmpegException(QStringLiteral("av_mallocz fail"));
    }
}

} // namespace

int VideoFrameCopies(int VideoSync, bool VariableRate, double InFrames, int64_t& OutputPosition) {
    if (VideoSync == 0) {
        OutputPosition = std::llround(InFrames);
        return 1;
    }
    const double Drift = InFrames - double(OutputPosition);
    if (Drift < -1.1)
        return 0;
    if (VideoSync == 2 || (VideoSync < 0 && VariableRate)) {
        if (Drift <= -0.6)
            return 0;
        if (Drift > 0.6)
            OutputPosition = std::llround(InFrames);
        return 1;
    }
    if (Drift > 1.1)
        return int(std::llround(Drift));
    return 1;
}

void TCustomFFmpeg::SetupVideoPath(TTranscodeRun&, TOutputStreamState& Ost, TInputStreamState& Ist) {
    const AVCodecParameters* In = Ist.Stream->codecpar;
    AVCodecContext* Enc = Ost.Encoder;
    auto Path = std::make_shared<TVideoPath>();
    TVideoPath& V = *Path;
    const TOptionState& O = FOpt;
    const AVPixelFormat InFormat = AVPixelFormat(In->format);
    V.Cropped = O.FrameTopBand + O.FrameBottomBand + O.FrameLeftBand + O.FrameRightBand != 0;
    V.Bordered = O.FramePadTop + O.FramePadBottom + O.FramePadLeft + O.FramePadRight != 0;
    V.Rescale =
        !(Enc->width == In->width - O.FrameLeftBand - O.FrameRightBand + O.FramePadLeft + O.FramePadRight &&
          Enc->height == In->height - O.FrameTopBand - O.FrameBottomBand + O.FramePadTop + O.FramePadBottom &&
          Enc->pix_fmt == InFormat);
    if (V.Cropped) {
        V.CutTop = V.BaseCutTop = O.FrameTopBand;
        V.CutBottom = V.BaseCutBottom = O.FrameBottomBand;
        V.CutLeft = V.BaseCutLeft = O.FrameLeftBand;
        V.CutRight = V.BaseCutRight = O.FrameRightBand;
    }
    if (V.Bordered) {
        V.BorderTop = O.FramePadTop;
        V.BorderBottom = O.FramePadBottom;
        V.BorderLeft = O.FramePadLeft;
        V.BorderRight = O.FramePadRight;
        if (!CanPad(Enc->pix_fmt))
            throw FFmpegException(QStringLiteral("Padding is not supported for the pixel format %1")
                                      .arg(QString::fromUtf8(FF.avutil.av_get_pix_fmt_name(Enc->pix_fmt))));
    }
    V.ScalerInWidth = In->width - V.CutLeft - V.CutRight;
    V.ScalerInHeight = In->height - V.CutTop - V.CutBottom;
    V.ScalerInFormat = InFormat;
    // A stream whose header names no usable size or pixel format gets its scaler from its first picture.
    const bool Known = V.ScalerInWidth > 0 && V.ScalerInHeight > 0 &&
                       FF.avutil.av_pix_fmt_desc_get(InFormat) &&
                       FF.swscale.sws_isSupportedInput(InFormat) > 0;
    if (!Known) {
        V.Rescale = true;
        V.ScalerInWidth = V.ScalerInHeight = 0;
        V.ScalerInFormat = AV_PIX_FMT_NONE;
    }
    // A display matrix stays with the pictures: written on the output stream where the container stores
    // one, else the pictures are turned upright in the filter chain.
    size_t MatrixSize = 0;
    const uint8_t* Matrix =
        FF.avformat.av_stream_get_side_data(Ist.Stream, AV_PKT_DATA_DISPLAYMATRIX, &MatrixSize);
    if (Matrix && MuxerKeepsDisplayMatrix(QString::fromUtf8(Ost.File->oformat->name))) {
        CopyStreamSideData(Ist.Stream, Ost.Stream, AV_PKT_DATA_DISPLAYMATRIX);
    } else {
        V.FilterSetup.Turn = PictureTurnOf(Matrix, MatrixSize);
    }
    if (FFiltersInUse || FOpt.DoDeinterlace || !V.FilterSetup.Turn.IsNone()) {
        Ost.VideoPath = std::move(Path);
        SetupVideoFilter(Ost, Ist, Known);
        return;
    }
    if (V.Rescale || V.Bordered)
        AllocateWorkPicture(V, Enc);
    if (Known) {
        V.FirstWidth = In->width;
        V.FirstHeight = In->height;
    }
    if (V.Rescale && Known)
        CreateScaler(V, FSwsOpts.get(), InFormat, Enc, FOpt.SwsFlags);
    if (V.Rescale)
        Enc->bits_per_raw_sample = 0;
    Ost.VideoPath = std::move(Path);
}

// Deinterlacing is a step of each output stream's filter chain (SetupVideoFilter): nothing is done to the
// decoded picture here.
void TCustomFFmpeg::PrepareVideoFrame(TTranscodeRun&, TInputStreamState&, AVFrame*) {}

int TCustomFFmpeg::EncodeVideoPicture(TTranscodeRun& Run, TOutputStreamState& Ost, TInputStreamState& Ist,
                                      AVFrame* Picture) {
    TVideoPath& V = *Ost.VideoPath;
    AVCodecContext* Enc = Ost.Encoder;
    ++Run.HookFrameCounter;
    Run.RunFrameHooks(Ist, Picture);

    // 1. How many frames the picture becomes.
    const double InTime = double(Ost.ClockSource->CurrentTime - FOpt.StartTime) / 1000000.0;
    const double InFrames = InTime / av_q2d(Enc->time_base);
    const bool VariableRate = Ost.File->oformat->flags & AVFMT_VARIABLE_FPS;
    int Copies = VideoFrameCopies(FOpt.VideoSyncMethod, VariableRate, InFrames, Ost.OutputPosition);
    if (Copies == 0) {
        ++Run.DroppedFrames;
        Run.DupDropChanged = true;
        if (FOpt.Verbose > 2)
            Log(llVerbose, QStringLiteral("*** drop!"));
    } else if (Copies > 1) {
        Run.DuplicatedFrames += Copies - 1;
        Run.DupDropChanged = true;
        if (FOpt.Verbose > 2)
            Log(llVerbose, QStringLiteral("*** %1 dup!").arg(Copies - 1));
    }
    Copies = int(std::min<int64_t>(Copies, int64_t(FOpt.MaxFrames[0]) - Ost.FrameNumber));
    Copies = int(std::min<int64_t>(Copies, Run.FramesLeftInSegment(Ost)));
    if (Copies <= 0)
        return 0;

    // 2. The input geometry: a change makes new bands and a new scaler.
    const AVPixelFormat InFormat = AVPixelFormat(Picture->format);
    if (Picture->height - (V.CutTop + V.CutBottom) != V.ScalerInHeight ||
        Picture->width - (V.CutLeft + V.CutRight) != V.ScalerInWidth || InFormat != V.ScalerInFormat) {
        if (V.ScalerInFormat != AV_PIX_FMT_NONE)
            Log(llQuiet, QStringLiteral("Input Stream #%1.%2 frame size changed to %3x%4, %5")
                             .arg(Ist.FileIndex)
                             .arg(Ist.Index)
                             .arg(Picture->width)
                             .arg(Picture->height)
                             .arg(PixelFormatName(InFormat)));
        // A stream that needed no scaling so far needs it now.
        if (!V.Rescale) {
            V.Rescale = true;
            AllocateWorkPicture(V, Enc);
        }
        auto Band = [](int Size, int Base, int First) {
            return First > 0 ? int((int64_t(Size) * Base / First) & ~int64_t(1)) : Base;
        };
        V.CutTop = Band(Picture->height, V.BaseCutTop, V.FirstHeight);
        V.CutBottom = Band(Picture->height, V.BaseCutBottom, V.FirstHeight);
        V.CutLeft = Band(Picture->width, V.BaseCutLeft, V.FirstWidth);
        V.CutRight = Band(Picture->width, V.BaseCutRight, V.FirstWidth);
        V.ScalerInHeight = Picture->height - V.CutTop - V.CutBottom;
        V.ScalerInWidth = Picture->width - V.CutLeft - V.CutRight;
        V.ScalerInFormat = InFormat;
        CreateScaler(V, FSwsOpts.get(), InFormat, Enc, V.SwsFlags);
    }

    // 3. Crop: a view of the picture moved by the cut bands.
    auto SkipFrame = [this](const QString& Msg) {
        if (FOpt.ExitOnError)
            throw FFmpegException(Msg);
        Log(llError, Msg);
    };
    TFramePtr Formatted(FF.avutil.av_frame_alloc());
    if (!Formatted || FF.avutil.av_frame_ref(Formatted.get(), Picture) < 0)
        throw FFmpegException(QStringLiteral("av_mallocz fail"));
    if (V.Cropped) {
        if (!OffsetPlanes(Formatted->data, Formatted->linesize, InFormat, V.CutTop, V.CutLeft)) {
            SkipFrame(QStringLiteral("error cropping picture"));
            return 0;
        }
        Formatted->width = V.ScalerInWidth;
        Formatted->height = V.ScalerInHeight;
    }

    // 4. Scale and pad into the work picture. The encoder may still hold the last one: then a fresh buffer.
    AVFrame* Final = Formatted.get();
    if (V.WorkPicture) {
        AVFrame* Work = V.WorkPicture.get();
        if (!FF.avutil.av_frame_is_writable(Work)) {
            FF.avutil.av_frame_unref(Work);
            Work->format = Enc->pix_fmt;
            Work->width = Enc->width;
            Work->height = Enc->height;
            if (FF.avutil.av_frame_get_buffer(Work, 0) < 0)
                throw FFmpegException(QStringLiteral("Cannot allocate temp picture, check pix fmt"));
            V.BordersPainted = false;
        }
        uint8_t* Inner[4] = {Work->data[0], Work->data[1], Work->data[2], Work->data[3]};
        if (V.Bordered && !OffsetPlanes(Inner, Work->linesize, Enc->pix_fmt, V.BorderTop, V.BorderLeft)) {
            SkipFrame(QStringLiteral("error padding picture"));
            return 0;
        }
        if (V.Bordered && !V.BordersPainted) {
            if (!PaintBands(V, Work, FOpt.PadColor)) {
                SkipFrame(QStringLiteral("error padding picture"));
                return 0;
            }
            V.BordersPainted = true;
        }
        if (V.Rescale) {
            // A picture the scaler could not write would be encoded as whatever the buffer held before.
            if (FF.swscale.sws_scale(V.Scaler.get(), Formatted->data, Formatted->linesize, 0,
                                     V.ScalerInHeight, Inner, Work->linesize) <= 0)
                throw FFmpegException(QStringLiteral("Error scaling picture"));
        } else {
            FF.avutil.av_image_copy(Inner, Work->linesize, const_cast<const uint8_t**>(Formatted->data),
                                    Formatted->linesize, Enc->pix_fmt, V.ScalerInWidth, V.ScalerInHeight);
        }
        Final = Work;
    }

    // 5. The frames.
    int Size = 0;
    for (int I = 0; I < Copies; ++I) {
        if (Run.Control.StopRequested && Run.Control.StopRequested())
            break;
        TFramePtr Frame(FF.avutil.av_frame_alloc());
        if (!Frame || FF.avutil.av_frame_ref(Frame.get(), Final) < 0)
            throw FFmpegException(QStringLiteral("av_mallocz fail"));
        Frame->format = Enc->pix_fmt;
        Frame->width = Enc->width;
        Frame->height = Enc->height;
        Frame->sample_aspect_ratio = Enc->sample_aspect_ratio;
        Frame->interlaced_frame = Picture->interlaced_frame;
        Frame->top_field_first = Picture->top_field_first;
        if ((Enc->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME)) &&
            FOpt.TopFieldFirst != -1)
            Frame->top_field_first = FOpt.TopFieldFirst;
        Frame->quality = FOpt.SameQuality ? int(std::lround(Ist.Quality)) : Enc->global_quality;
        if (FOpt.MeThreshold == 0)
            Frame->pict_type = AV_PICTURE_TYPE_NONE;
        Frame->pts = Ost.OutputPosition;
        Frame->pkt_duration = 1;
        if (Run.Control.Preview)
            Run.Control.Preview(
                Enc, Frame.get(),
                FF.avutil.av_rescale_q(Frame->pts, Enc->time_base, AVRational{1, AV_TIME_BASE}),
                Run.HookFrameCounter);
        const int64_t Written = Run.EncodeFrame(Ost, Frame.get());
        if (Written > 0)
            Size = int(Written);
        ++Ost.OutputPosition;
        ++Ost.FrameNumber;
        if (I + 1 == Copies)
            Run.KeepLastPicture(Ost, Ist, Frame.get(), Final == V.WorkPicture.get());
    }
    return Size;
}

// ---- The filter chain ----

void TCustomFFmpeg::SetupVideoFilter(TOutputStreamState& Ost, TInputStreamState& Ist, bool Known) {
    TVideoPath& V = *Ost.VideoPath;
    AVCodecContext* Enc = Ost.Encoder;
    const AVStream* Stream = Ist.Stream;
    TVideoFilterSetup& S = V.FilterSetup;
    S.SampleAspect = Stream->sample_aspect_ratio.num > 0 ? Stream->sample_aspect_ratio
                                                         : Stream->codecpar->sample_aspect_ratio;
    S.FrameRate = Stream->avg_frame_rate.num > 0 ? Stream->avg_frame_rate : Stream->r_frame_rate;
    S.Deinterlace = FOpt.DoDeinterlace;
    S.CutTop = V.CutTop;
    S.CutBottom = V.CutBottom;
    S.CutLeft = V.CutLeft;
    S.CutRight = V.CutRight;
    S.OutWidth = Enc->width - V.BorderLeft - V.BorderRight;
    S.OutHeight = Enc->height - V.BorderTop - V.BorderBottom;
    S.OutFormat = Enc->pix_fmt;
    int64_t Flags = FOpt.SwsFlags;
    if (FSwsOpts)
        FF.avutil.av_opt_get_int(FSwsOpts.get(), "sws_flags", 0, &Flags);
    S.SwsFlags = int(Flags);
    S.Graph = FFiltersInUse ? FOpt.VFilters : QString();
    V.FilterChain = true;
    V.SwsFlags = S.SwsFlags;
    // The chain crops; the encoding steps see no bands to cut.
    V.Cropped = false;
    V.CutTop = V.CutBottom = V.CutLeft = V.CutRight = 0;
    V.BaseCutTop = V.BaseCutBottom = V.BaseCutLeft = V.BaseCutRight = 0;
    if (Known) {
        const AVCodecParameters* In = Stream->codecpar;
        S.InWidth = In->width;
        S.InHeight = In->height;
        S.InFormat = AVPixelFormat(In->format);
        StartFilterChain(V, S);
        // The encoder takes the chain's pictures, whatever size the user's graph gives them, inside the
        // pad bands. Without a known input size the chain is built on the first picture and its pictures
        // are fitted to the size set here.
        Enc->width = V.Filter->Width() + V.BorderLeft + V.BorderRight;
        Enc->height = V.Filter->Height() + V.BorderTop + V.BorderBottom;
    }
    V.ScalerInWidth = V.FirstWidth = Enc->width - V.BorderLeft - V.BorderRight;
    V.ScalerInHeight = V.FirstHeight = Enc->height - V.BorderTop - V.BorderBottom;
    V.ScalerInFormat = Enc->pix_fmt;
    V.Rescale = false;
    if (V.Bordered)
        AllocateWorkPicture(V, Enc);
    Enc->bits_per_raw_sample = 0;
}

int TCustomFFmpeg::EncodeVideoFrame(TTranscodeRun& Run, TOutputStreamState& Ost, TInputStreamState& Ist,
                                    AVFrame* Picture) {
    TVideoPath& V = *Ost.VideoPath;
    if (!V.FilterChain)
        return EncodeVideoPicture(Run, Ost, Ist, Picture);
    int Size = 0;
    if (!V.Filter || !V.Filter->Accepts(Picture)) {
        const AVPixelFormat Format = AVPixelFormat(Picture->format);
        if (V.Filter) {
            Log(llQuiet, QStringLiteral("Input Stream #%1.%2 frame size changed to %3x%4, %5")
                             .arg(Ist.FileIndex)
                             .arg(Ist.Index)
                             .arg(Picture->width)
                             .arg(Picture->height)
                             .arg(PixelFormatName(Format)));
            // The old chain gives what it still holds; a new one is built for the new size, its bands in
            // proportion to the first.
            V.Filter->Add(nullptr, 0);
            Size = EncodeFilteredPictures(Run, Ost, Ist);
        }
        StartFilterChain(V,
                         TVideoFilter::ForInputSize(V.FilterSetup, Picture->width, Picture->height, Format));
        if (V.FilterSetup.InWidth <= 0)
            V.FilterSetup = V.Filter->Setup();
    }
    V.Filter->Add(Picture, Ist.CurrentTime);
    const int Written = EncodeFilteredPictures(Run, Ost, Ist);
    return Written > 0 ? Written : Size;
}

int TCustomFFmpeg::EncodeFilteredPictures(TTranscodeRun& Run, TOutputStreamState& Ost,
                                          TInputStreamState& Ist) {
    TVideoPath& V = *Ost.VideoPath;
    // Each filtered picture is encoded at its own time (a deinterlacer gives the picture before the one
    // just added), as if the decoder had given it then.
    const int64_t Now = Ist.CurrentTime;
    int Size = 0;
    int64_t Time = 0;
    while (V.Filter->Take(V.Filtered.get(), Time)) {
        if (Time != AV_NOPTS_VALUE)
            Ist.CurrentTime = Time;
        if (const int Written = EncodeVideoPicture(Run, Ost, Ist, V.Filtered.get()); Written > 0)
            Size = Written;
        FF.avutil.av_frame_unref(V.Filtered.get());
    }
    Ist.CurrentTime = Now;
    return Size;
}

void TCustomFFmpeg::FlushVideoFilter(TTranscodeRun& Run, TOutputStreamState& Ost) {
    if (!Ost.VideoPath || !Ost.VideoPath->Filter)
        return;
    TVideoPath& V = *Ost.VideoPath;
    V.Filter->Add(nullptr, 0);
    EncodeFilteredPictures(Run, Ost, Run.InputStreams[size_t(Ost.InputIndex)]);
    // A chain at its end takes no more pictures: a later one (the next file of a join) starts a new chain.
    V.Filter.reset();
}

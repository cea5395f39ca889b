// The source facts of an added file read through a media probe.
#include "profiles/SourceFactsPAS.h"

#include "media/FFmpegLoader.h"
#include "profiles/GeneralPAS.h"

#include <cmath>
#include <exception>
#include <numeric>

namespace {

QString AspectText(int Width, int Height) {
    const double Aspect = Height > 0 ? double(Width) / Height : NAN;
    return std::isfinite(Aspect) ? FloatToStr(Aspect).left(6) : QStringLiteral("1.3333");
}

QString FrameRateText(int Num, int Den) {
    if (Num <= 0 || Den <= 0)
        return QStringLiteral("25");
    // nearbyint rounds halves to even in the default rounding mode.
    return QString::number(int64_t(std::nearbyint(double(Num) / Den)));
}

// The rate as a reduced fraction, "30000/1001", "25/1"; empty when unknown. A fraction beyond what every
// encoder's time base takes (a numerator above 65535, as MPEG-4 Part 2 limits it, or a denominator above
// NTSC's 1001: a rate the demuxer guessed from odd time stamps) is left out too: the whole rate serves.
QString ExactFrameRateText(int Num, int Den) {
    if (Num <= 0 || Den <= 0)
        return QString();
    const int Divisor = std::gcd(Num, Den);
    Num /= Divisor;
    Den /= Divisor;
    if (Num > 65535 || Den > 1001)
        return QString();
    return QStringLiteral("%1/%2").arg(Num).arg(Den);
}

// The registered name of the first audio stream's codec; empty without one.
QString SoundCodecName(const TAVProbe& Probe) {
    const AVFormatContext* Context = Probe.FormatContext();
    const int Index = Probe.FirstAudioStream();
    if (!Context || Index < 0 || unsigned(Index) >= Context->nb_streams)
        return QString();
    const AVCodecDescriptor* Descriptor =
        FF.avcodec.avcodec_descriptor_get(Context->streams[Index]->codecpar->codec_id);
    return Descriptor ? QString::fromLatin1(Descriptor->name) : QString();
}

} // namespace

TSourceProbe ReadSourceFacts(TAVProbe& Probe, const QString& FileName, TSourceFacts& Facts) {
    try {
        if (!Probe.LoadFile(FileName))
            return spNotOpened;
    } catch (const std::exception&) {
        return spNotOpened; // the media libraries are not loaded
    }
    TSourceProbe Result = spNoVideo;
    TVideoStreamInfo Video;
    if (Probe.VideoStreamCount() > 0 && Probe.GetVideoStreamInfo(Video)) {
        Facts.Size = QStringLiteral("%1x%2").arg(Video.Width).arg(Video.Height);
        Facts.Aspect = AspectText(Video.Width, Video.Height);
        Facts.FrameRate = FrameRateText(Video.FrameRateNum, Video.FrameRateDen);
        Facts.ExactFrameRate = ExactFrameRateText(Video.FrameRateNum, Video.FrameRateDen);
        Facts.TurnedSideways = Video.Turn.SwapsSides();
        TFileStreamInfo File;
        const bool Known = Probe.GetFileStreamInfo(File) && File.Duration > 0;
        Facts.DurationSeconds = QString::number(Known ? File.Duration / 1000000 : 0);
        Facts.HasSound = Probe.AudioStreamCount() > 0;
        Facts.SoundCodec = SoundCodecName(Probe);
        Result = spFacts;
    }
    Probe.CloseFile();
    return Result;
}

// Carrying the HDR10 description over to re-encoded streams.
#include "engine/FFmpegHdrMetadata.h"

#include "engine/FFmpeg.h"
#include "engine/FFmpegTranscode.h"

#include <cmath>
#include <cstring>

namespace {

// With Unit 1 the value is written as a decimal with four places (0.3127 gives "0.3127");
// otherwise it is scaled and rounded to an integer (0.3127 × 50000 gives "15635").
QByteArray Scaled(AVRational Value, int Unit) {
    const double Number = av_q2d(Value) * Unit;
    return Unit == 1 ? QByteArray::number(Number, 'f', 4) : QByteArray::number(std::llround(Number));
}

// Adds Entries ("name=value:name=value") to the encoder's dictionary option Name, keeping what is set.
void AddEncoderParameters(AVCodecContext* Encoder, const char* Name, const QByteArray& Entries) {
    // A failed read means the encoder's private object has no such option, and nothing is added.
    uint8_t* Current = nullptr;
    if (FF.avutil.av_opt_get(Encoder->priv_data, Name, 0, &Current) < 0)
        return; // not this encoder's option
    // Existing entries are kept, and the new ones are appended after a ':' separator.
    QByteArray Text(reinterpret_cast<const char*>(Current));
    FF.avutil.av_free(Current);
    if (!Text.isEmpty())
        Text += ':';
    Text += Entries;
    if (FF.avutil.av_opt_set(Encoder->priv_data, Name, Text.constData(), 0) < 0)
        throw FFmpegException(QStringLiteral("Could not pass the HDR description to the encoder"));
}

} // namespace

// Both flags are needed because the text always carries primaries, white point and luminance
// together.
QByteArray MasteringDisplayText(const AVMasteringDisplayMetadata& Display, int ChromaUnit, int LightUnit) {
    if (!Display.has_primaries || !Display.has_luminance)
        return {};
    auto Point = [&](const AVRational* XY) {
        return "(" + Scaled(XY[0], ChromaUnit) + "," + Scaled(XY[1], ChromaUnit) + ")";
    };
    // The order the encoders take: green, blue, red (the metadata's order is red, green, blue).
    return "G" + Point(Display.display_primaries[1]) + "B" + Point(Display.display_primaries[2]) + "R" +
           Point(Display.display_primaries[0]) + "WP" + Point(Display.white_point) + "L(" +
           Scaled(Display.max_luminance, LightUnit) + "," + Scaled(Display.min_luminance, LightUnit) + ")";
}

// The side data is copied for any encoder; only x265 and SVT-AV1 also get their parameter option.
void KeepHdrDescription(const AVStream* In, AVStream* Out, AVCodecContext* Encoder) {
    CopyStreamSideData(In, Out, AV_PKT_DATA_MASTERING_DISPLAY_METADATA);
    CopyStreamSideData(In, Out, AV_PKT_DATA_CONTENT_LIGHT_LEVEL);
    size_t DisplaySize = 0, LightSize = 0;
    const uint8_t* DisplayData =
        FF.avformat.av_stream_get_side_data(In, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, &DisplaySize);
    const uint8_t* LightData =
        FF.avformat.av_stream_get_side_data(In, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, &LightSize);
    // The side data is read as the struct only when it is at least the struct's size; anything
    // shorter is treated as absent.
    const auto* Display = DisplaySize >= sizeof(AVMasteringDisplayMetadata)
                              ? reinterpret_cast<const AVMasteringDisplayMetadata*>(DisplayData)
                              : nullptr;
    const auto* Light = LightSize >= sizeof(AVContentLightMetadata)
                            ? reinterpret_cast<const AVContentLightMetadata*>(LightData)
                            : nullptr;
    if ((!Display && !Light) || !Encoder->codec)
        return;
    const bool X265 = std::strcmp(Encoder->codec->name, "libx265") == 0;
    const bool SvtAv1 = std::strcmp(Encoder->codec->name, "libsvtav1") == 0;
    if (!X265 && !SvtAv1)
        return;
    QByteArray Entries;
    // For x265 a peak of 1000 cd/m² is written as 10000000 and a white point x of 0.3127 as 15635;
    // for SVT-AV1 both stay plain decimals.
    const QByteArray DisplayText =
        Display ? MasteringDisplayText(*Display, X265 ? 50000 : 1, X265 ? 10000 : 1) : QByteArray();
    if (!DisplayText.isEmpty())
        Entries += (X265 ? "master-display=" : "mastering-display=") + DisplayText;
    if (Light) {
        if (!Entries.isEmpty())
            Entries += ':';
        // Both levels are written as "MaxCLL,MaxFALL", e.g. "max-cll=1000,400" for x265.
        Entries += (X265 ? "max-cll=" : "content-light=") + QByteArray::number(Light->MaxCLL) + "," +
                   QByteArray::number(Light->MaxFALL);
    }
    if (!Entries.isEmpty())
        AddEncoderParameters(Encoder, X265 ? "x265-params" : "svtav1-params", Entries);
}

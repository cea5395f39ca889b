// The HDR10 description of a video stream (its mastering display and content light level) carried over to a
// re-encoded stream.
#pragma once

#include "media/FFmpegLoader.h"

#include <QByteArray>

extern "C" {
#include <libavutil/mastering_display_metadata.h>
}

// The mastering display as encoder parameter text "G(x,y)B(x,y)R(x,y)WP(x,y)L(max,min)": chromaticities in
// units of ChromaUnit and luminances in units of LightUnit (x265: 50000 and 10000 per 1; SVT-AV1 takes
// plain numbers, units of 1). Empty without primaries or luminance.
QByteArray MasteringDisplayText(const AVMasteringDisplayMetadata& Display, int ChromaUnit, int LightUnit);

// Carries the HDR10 description of the source stream In over to the re-encoded stream Out: as stream side
// data (which the Matroska and MP4 writers turn into their own colour elements) and, for the encoders that
// write it into the bitstream themselves (x265, SVT-AV1), as their parameters. Sets nothing when In has
// none.
void KeepHdrDescription(const AVStream* In, AVStream* Out, AVCodecContext* Encoder);

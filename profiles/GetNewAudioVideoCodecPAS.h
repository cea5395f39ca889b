// The mapping of the codec names the choice lists show to the engine's encoder names.
#pragma once

#include <QString>

// Trimmed, lower case, then h264 -> libx264, xvid -> libxvid, divx -> mpeg4, wmv3x -> wmv2, hevc -> libx265,
// av1 -> libsvtav1, vp9 -> libvpx-vp9.
QString GetNewVideoCodec(const QString& Text);

// Trimmed, lower case, then aac and mpeg4aac -> libfaac, mp3 -> libmp3lame, wma7x -> wmav2,
// amr_nb -> libamr_nb, vorbis -> libvorbis, opus -> libopus. The engine resolves names its libraries no
// longer have.
QString GetNewAudioCodec(const QString& Text);

// Whether the audio codec choice Text needs a bitrate: not "copy", flac or a pcm_ codec.
bool AudioCodecTakesBitrate(const QString& Text);

// A video encoder that encodes at a constant quality: the name of its speed preset option, the highest
// quality value it takes (lowest quality), its pixel formats by depth and its own further option lines.
struct TConstantQualityEncoder {
    const char* Encoder;
    const char* PresetOption;
    int MaxQuality;
    const char* PixFmtsByDepth;
    const char* Options;
};

// The entry of a constant-quality encoder by its engine name, or nullptr.
const TConstantQualityEncoder* FindConstantQualityEncoder(const QString& Encoder);

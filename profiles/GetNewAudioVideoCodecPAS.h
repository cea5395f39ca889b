// The mapping of the codec names the choice lists show to the engine's encoder names.
#pragma once

#include <QString>

// Trimmed, lower case, then h264 -> libx264, xvid -> libxvid, divx -> mpeg4, wmv3x -> wmv2.
QString GetNewVideoCodec(const QString& Text);

// Trimmed, lower case, then aac and mpeg4aac -> libfaac, mp3 -> libmp3lame, wma7x -> wmav2,
// amr_nb -> libamr_nb, vorbis -> libvorbis. The engine resolves names its libraries no longer have.
QString GetNewAudioCodec(const QString& Text);

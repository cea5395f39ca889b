// Container tests: whether a container is audio-only, and the output file extension it gives.
#pragma once

#include <QString>

// True when Container, in any letter case, names an audio-only container (mp3, amr, wav, ...).
bool IsAudio(const QString& Container);

// "." followed by Container in lower case ("MP4" gives ".mp4").
QString OutputExtension(const QString& Container);

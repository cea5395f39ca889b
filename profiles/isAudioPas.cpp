// Container tests: audio-only containers and output file extensions.
#include "profiles/isAudioPas.h"

#include <QStringList>

// Matches the container name against a fixed list of audio-only containers regardless of letter
// case; any other name is not audio.
bool IsAudio(const QString& Container) {
    static const QStringList AudioContainers = {"mp3", "mp2", "wma", "m4a", "amr",  "wav", "ac3",
                                                "ogg", "ra",  "au",  "aac", "opus", "flac"};
    return AudioContainers.contains(Container, Qt::CaseInsensitive);
}

// Lowers the container name and prefixes a dot: "MP4" gives ".mp4".
QString OutputExtension(const QString& Container) {
    return QLatin1Char('.') + Container.toLower();
}

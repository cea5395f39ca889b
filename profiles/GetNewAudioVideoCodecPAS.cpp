// Codec names of the choice lists mapped to the engine's encoder names.
#include "profiles/GetNewAudioVideoCodecPAS.h"

QString GetNewVideoCodec(const QString& Text) {
    const QString Name = Text.trimmed().toLower();
    if (Name == QLatin1String("h264"))
        return QStringLiteral("libx264");
    if (Name == QLatin1String("xvid"))
        return QStringLiteral("libxvid");
    if (Name == QLatin1String("divx"))
        return QStringLiteral("mpeg4");
    if (Name == QLatin1String("wmv3x"))
        return QStringLiteral("wmv2");
    return Name;
}

QString GetNewAudioCodec(const QString& Text) {
    const QString Name = Text.trimmed().toLower();
    if (Name == QLatin1String("aac") || Name == QLatin1String("mpeg4aac"))
        return QStringLiteral("libfaac");
    if (Name == QLatin1String("mp3"))
        return QStringLiteral("libmp3lame");
    if (Name == QLatin1String("wma7x"))
        return QStringLiteral("wmav2");
    if (Name == QLatin1String("amr_nb"))
        return QStringLiteral("libamr_nb");
    if (Name == QLatin1String("vorbis"))
        return QStringLiteral("libvorbis");
    return Name;
}

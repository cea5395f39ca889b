// Codec names of the choice lists mapped to the engine's encoder names.
#include "profiles/GetNewAudioVideoCodecPAS.h"

QString GetNewVideoCodec(const QString& Text) {
    // Names are trimmed and lower-cased first, so " H264" and "h264" both give libx264. A name
    // with no mapping comes back in that normalized form, e.g. "MPEG4" as "mpeg4".
    const QString Name = Text.trimmed().toLower();
    if (Name == QLatin1String("h264"))
        return QStringLiteral("libx264");
    if (Name == QLatin1String("xvid"))
        return QStringLiteral("libxvid");
    if (Name == QLatin1String("divx"))
        return QStringLiteral("mpeg4");
    if (Name == QLatin1String("wmv3x"))
        return QStringLiteral("wmv2");
    if (Name == QLatin1String("hevc"))
        return QStringLiteral("libx265");
    if (Name == QLatin1String("av1"))
        return QStringLiteral("libsvtav1");
    if (Name == QLatin1String("vp9"))
        return QStringLiteral("libvpx-vp9");
    return Name;
}

QString GetNewAudioCodec(const QString& Text) {
    const QString Name = Text.trimmed().toLower();
    // Both AAC spellings the catalogue uses lead to the same encoder.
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
    if (Name == QLatin1String("opus"))
        return QStringLiteral("libopus");
    return Name;
}

bool AudioCodecTakesBitrate(const QString& Text) {
    const QString Name = Text.trimmed().toLower();
    // Lower-casing lets "PCM_S16LE" match the pcm_ prefix; an empty choice counts as taking a
    // bitrate.
    return Name != QLatin1String("copy") && Name != QLatin1String("flac") &&
           !Name.startsWith(QLatin1String("pcm_"));
}

const TConstantQualityEncoder* FindConstantQualityEncoder(const QString& Encoder) {
    // x264 stays 8-bit: 10-bit H.264 plays almost nowhere. The others keep a 10-bit source's depth.
    static const TConstantQualityEncoder Encoders[] = {
        {"libx264", "preset", 51, "yuv420p", ""},
        {"libx265", "preset", 51, "yuv420p,yuv420p10le", ""},
        {"libsvtav1", "preset", 63, "yuv420p,yuv420p10le", ""},
        {"libvpx-vp9", "cpu-used", 63, "yuv420p,yuv420p10le", "deadline=good\nrow-mt=1\ntile-columns=1"},
    };
    // The match is exact and case-sensitive on the engine name, so pass GetNewVideoCodec's result,
    // e.g. "libx264", not the list's "h264".
    for (const TConstantQualityEncoder& Entry : Encoders)
        if (Encoder == QLatin1String(Entry.Encoder))
            return &Entry;
    return nullptr;
}

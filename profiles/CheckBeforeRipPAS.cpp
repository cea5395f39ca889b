// The preconditions of a split and their messages.
#include "profiles/CheckBeforeRipPAS.h"

#include "profiles/GetNewAudioVideoCodecPAS.h"

#include "profiles/FFGoConvertPAS.h"
#include "profiles/GeneralPAS.h"
#include "profiles/isAudioPas.h"

#include <QFileInfo>

// Checks run in order: libraries, input file, output folder, then sound. The first one that fails
// shows its message and returns false.
bool CheckBeforeRip(const TSplitJob& Job, IFFmpegEngineHost& Engine, TSplitJobCaller& Caller) {
    if (!Engine.LibrariesLoaded()) {
        // "Common" is appended directly, with no separator added here.
        const QString Folder = Job.ProgramFolder.isEmpty() ? ProgramFolder() : Job.ProgramFolder;
        if (!Engine.LoadLibraries(Folder + QStringLiteral("Common"))) {
            Caller.ShowInformation(QStringLiteral(
                "Some files are missing or had been deleted!!!\n\rPlease re-install this software."));
            return false;
        }
    }
    if (Job.InputFileName.trimmed().isEmpty()) {
        Caller.ShowInformation(QStringLiteral("Please add a video file To split!"));
        return false;
    }
    // This test uses the untrimmed text. A folder of only spaces passes it, then fails the isDir
    // test on the trimmed text below.
    if (Job.OutputFolder.isEmpty()) {
        Caller.ShowInformation(QStringLiteral("Please select an output folder!"));
        Caller.BrowseOutputFolder();
        return false;
    }
    if (!QFileInfo(Job.OutputFolder.trimmed()).isDir()) {
        Caller.ShowInformation(QStringLiteral("The output folder \"") + Job.OutputFolder +
                               QStringLiteral("\"\n\rdoes not exist or has been deleted!\n\rPlease choose a "
                                              "new output folder."));
        Caller.BrowseOutputFolder();
        return false;
    }
    // Without sound a sound-only format would have nothing to write.
    if (!Job.SourceHasSound && IsAudio(Job.Container)) {
        Caller.ShowInformation(QString::fromLatin1(NoSoundText));
        return false;
    }
    // Skipped when the source's sound codec is unknown (empty). Only a stream copy is checked.
    if (Job.AudioCodecText == QLatin1String("copy") && !Job.SourceSoundCodec.isEmpty() &&
        !ContainerTakesSoundCopy(Job.Container, Job.SourceSoundCodec)) {
        Caller.ShowInformation(QString::fromLatin1(SoundNotCopyableText).arg(Job.SourceSoundCodec));
        return false;
    }
    return true;
}

// The container is compared without regard to case, and the codec as given. For example, WAV with
// pcm_s16le is accepted, MP3 with mp3 is accepted, and MP3 with aac is refused. WEBM accepts only
// opus or vorbis, and any other container accepts every codec.
bool ContainerTakesSoundCopy(const QString& Container, const QString& Codec) {
    const QString Kind = Container.toUpper();
    if (Kind == QLatin1String("WAV"))
        return Codec.startsWith(QLatin1String("pcm_"));
    if (Kind == QLatin1String("MP3") || Kind == QLatin1String("FLAC") || Kind == QLatin1String("OPUS"))
        return Codec == Kind.toLower();
    if (Kind == QLatin1String("WEBM"))
        return Codec == QLatin1String("opus") || Codec == QLatin1String("vorbis");
    return true;
}

// Both marks must be present and must parse. An end equal to the start passes.
bool CheckMarks(const TSplitJob& Job, TSplitJobCaller& Caller) {
    int64_t Start = 0;
    int64_t End = 0;
    if (Job.StartText.isEmpty() || Job.EndText.isEmpty() || !ReadMarkTime(Job.StartText, Start) ||
        !ReadMarkTime(Job.EndText, End)) {
        Caller.ShowInformation(QString::fromLatin1(MarkNotCorrectText));
        return false;
    }
    if (End < Start) {
        Caller.ShowInformation(QString::fromLatin1(EndBeforeStartText));
        return false;
    }
    return true;
}

// A video bitrate is required unless the container is sound-only. An audio bitrate is required
// only when the chosen audio codec takes one.
bool CheckBitrates(const TSplitJob& Job, TSplitJobCaller& Caller) {
    if (!IsAudio(Job.Container) && Job.VideoBitrateText.trimmed().isEmpty()) {
        Caller.ShowInformation(QString::fromLatin1(NoVideoBitrateText));
        return false;
    }
    if (Job.AudioBitrateText.trimmed().isEmpty() && AudioCodecTakesBitrate(Job.AudioCodecText)) {
        Caller.ShowInformation(QString::fromLatin1(NoAudioBitrateText));
        return false;
    }
    return true;
}

// Short-circuits: the mark and bitrate checks run only after the earlier ones pass, so at most one
// message is shown.
bool CheckBeforeStart(const TSplitJob& Job, IFFmpegEngineHost& Engine, TSplitJobCaller& Caller) {
    return CheckBeforeRip(Job, Engine, Caller) && CheckMarks(Job, Caller) && CheckBitrates(Job, Caller);
}

// The preconditions of a split and their messages.
#include "profiles/CheckBeforeRipPAS.h"

#include "profiles/GeneralPAS.h"

#include <QFileInfo>

bool CheckBeforeRip(const TSplitJob& Job, IFFmpegEngineHost& Engine, TSplitJobCaller& Caller) {
    if (!Engine.LibrariesLoaded()) {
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
    if (Job.OutputFolder.isEmpty()) {
        Caller.ShowInformation(QStringLiteral("Please select an output folder!"));
        Caller.BrowseOutputFolder();
        return false;
    }
    if (QFileInfo(Job.OutputFolder.trimmed()).isDir())
        return true;
    Caller.ShowInformation(QStringLiteral("The output folder \"") + Job.OutputFolder +
                           QStringLiteral("\"\n\rdoes not exist or has been deleted!\n\rPlease choose a new "
                                          "output folder."));
    Caller.BrowseOutputFolder();
    return false;
}

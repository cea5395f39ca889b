// Joining segments into one file: the segments are cut into parts in a hidden work folder inside the
// output folder, then the parts are copied one after the other into the output without re-encoding.
#pragma once

#include "profiles/SplitJob.h"

#include <QString>
#include <QStringList>

// The name pattern of the work folder inside the output folder (for QTemporaryDir).
QString JoinWorkFolderPattern(const QString& OutputFolder);

// The job that cuts the parts: Job writing into WorkFolder under plain numbered names, never replacing.
TSplitJob JoinPartsJob(const TSplitJob& Job, const QString& WorkFolder);

// Writes the list of Parts (files in Folder) that the container library's concat reader takes, as
// Folder/join.ffconcat; its path in ListPath. False with the reason in Problem.
bool WriteJoinList(const QString& Folder, const QStringList& Parts, QString& ListPath, QString& Problem);

// The job that copies the parts listed at ListPath (files like FirstPart) into Job's output folder,
// without re-encoding, in FirstPart's container: named after Job's own output name, else after its input,
// and replacing an existing file only when Job does.
TSplitJob JoinOutputJob(const TSplitJob& Job, const QString& FirstPart, const QString& ListPath);

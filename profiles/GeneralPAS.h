// General helpers of the job assembly: free output names, extensions, number texts, the program folder.
#pragma once

#include <QString>

// Path with the extension of its file name part (from its last ".", point included) replaced by
// Extension; a name without a point gets Extension appended.
QString ChangeFileExt(const QString& Path, const QString& Extension);

// The first path that names no existing file: Path with its extension replaced by Extension, else the
// same with "-1", "-2", ... before the extension.
QString MakeUniqueFileName(const QString& Path, const QString& Extension);

// The name MakeUniqueFileName gives, claimed at once by creating it as an empty file (an exclusive create
// that never follows a link), so that jobs running side by side never share a name. Empty, with Error set
// to the system's error number, when the folder takes no new file.
QString ClaimUniqueFileName(const QString& Path, const QString& Extension, int& Error);

// Removes a name claimed by ClaimUniqueFileName when it is still an empty regular file.
void ReleaseClaimedFileName(const QString& Path);

// Value in general form with up to 15 significant digits (4/3 gives 1.33333333333333, 540 gives 540).
QString FloatToStr(double Value);

// The folder of the running executable, ending in "/".
QString ProgramFolder();

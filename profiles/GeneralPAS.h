// General helpers of the job assembly: free output names, extensions, number texts, the program folder.
#pragma once

#include <QString>

// Path with the extension of its file name part (from its last ".", point included) replaced by
// Extension; a name without a point gets Extension appended.
QString ChangeFileExt(const QString& Path, const QString& Extension);

// The first path that names no existing file: Path with its extension replaced by Extension, else the
// same with "-1", "-2", ... before the extension.
QString MakeUniqueFileName(const QString& Path, const QString& Extension);

// Value in general form with up to 15 significant digits (4/3 gives 1.33333333333333, 540 gives 540).
QString FloatToStr(double Value);

// The folder of the running executable, ending in "/".
QString ProgramFolder();

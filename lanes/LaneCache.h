// The lanes of files kept in the user's cache folder, one file per media file, found again by the media
// file's path, size and time of change.
#pragma once

#include "lanes/LaneData.h"

#include <QString>

// The cache folder: QStandardPaths' cache location + "/lanes".
QString DefaultLaneCacheFolder();

// The cache file of File in Folder: named after a hash of File's absolute path, size and time of change
// (empty when File does not exist).
QString LaneCacheFile(const QString& Folder, const QString& File);

// Reads the lanes of File from the cache; false when none are kept or they cannot be read.
bool LoadCachedLanes(const QString& Folder, const QString& File, TLanes& Lanes);

// Keeps Lanes of File in the cache (written to a temporary file and renamed into place); false when the
// folder cannot be written.
bool StoreCachedLanes(const QString& Folder, const QString& File, const TLanes& Lanes);

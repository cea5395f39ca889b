// The preconditions of a split: media libraries loaded, an input file, an existing output folder.
#pragma once

#include "engine/FFmpegEngineRecords.h"
#include "profiles/SplitJob.h"

// Loads the engine's libraries from the program folder's "Common" subfolder when they are not loaded,
// then checks the input file name and the output folder. Shows the message of the first failed check
// through Caller (and opens the output-folder dialog for a folder failure) and returns false.
bool CheckBeforeRip(const TSplitJob& Job, IFFmpegEngineHost& Engine, TSplitJobCaller& Caller);

// The preconditions of a split: media libraries, input file, output folder, and the two marks.
#pragma once

#include "engine/FFmpegEngineRecords.h"
#include "profiles/SplitJob.h"

// Loads the engine's libraries from the program folder's "Common" subfolder when they are not loaded,
// then checks the input file name and the output folder. Shows the message of the first failed check
// through Caller (and opens the output-folder dialog for a folder failure) and returns false.
bool CheckBeforeRip(const TSplitJob& Job, IFFmpegEngineHost& Engine, TSplitJobCaller& Caller);

// The refusal of an empty or unreadable mark, and of an end mark before the start mark ("\n\r" breaks
// the line).
inline constexpr const char* MarkNotCorrectText =
    "Either the start time or end time is NOT correct.\n\rPlease make the necessary adjustment.";
inline constexpr const char* EndBeforeStartText =
    "The end time is smaller than the start time!\n\rPlease make "
    "sure that the end time is LARGER than the start time.";

// Checks the two marks of the job: both given and readable as mark times (seconds with "." and up to two
// decimals), and the end not before the start (equal marks pass). Shows the message through Caller and
// returns false on the first failure.
bool CheckMarks(const TSplitJob& Job, TSplitJobCaller& Caller);

// The checks of "Start " before the job is handed over: CheckBeforeRip, then CheckMarks.
bool CheckBeforeStart(const TSplitJob& Job, IFFmpegEngineHost& Engine, TSplitJobCaller& Caller);

// The job assembly: a split request turned into one engine task with one output file, and started.
#pragma once

#include "engine/FFmpegEngineRecords.h"
#include "profiles/SplitJob.h"

// Checks the preconditions, resets the engine, adds the input as a task, fills and sets its output
// record and starts it on one worker thread. Caller gets JobRunning once the engine is reset and
// JobIdle on every later path without a started task. Returns true when the engine was started.
bool FFGoConvert(const TSplitJob& Job, IFFmpegEngineHost& Engine, TSplitJobCaller& Caller);

// The output path of the job: in OutputFolder, named after the input with Extension; without
// OverwriteExisting (or when the path would be the input file itself) the first free name.
QString SplitOutputPath(const TSplitJob& Job, const QString& Extension);

// The file name the job's output is named after (its extension is replaced): the job's OutputName made a
// plain file name (no folder parts, no leading dot), else the input's file name.
QString OutputBaseName(const TSplitJob& Job);

// The output path of the job as SplitOutputPath names it, made safe for jobs running side by side: a new
// name is claimed at once (ClaimUniqueFileName); a name to be replaced needs a writable folder. Empty, with
// the message for the user in Problem, when the output folder takes no file. Claimed tells whether the
// caller must release the claim when the job does not start.
QString ClaimSplitOutputPath(const TSplitJob& Job, const QString& Extension, QString& Problem, bool& Claimed);

// Fills Options (after InitOutputOptions) from the job as the engine is to receive them. False when a
// choice or mark text cannot be read: the job is then abandoned.
bool BuildSplitOutputOptions(const TSplitJob& Job, TOutputOptions& Options);

// Reads a mark text ("12.35") into microseconds: the whole seconds and at most two decimals.
// False for a text without ".", with a sign or with other characters.
bool ReadMarkTime(const QString& Text, int64_t& Microseconds);

// A time in microseconds as a mark text: seconds rounded to two decimals with "." ("61.24", "5.00");
// a negative time (unknown) gives "0.00".
QString MarkTimeText(int64_t Microseconds);

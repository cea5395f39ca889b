// The job assembly for several segments of one input: one engine task per segment, run one after the other.
#pragma once

#include "engine/FFmpegEngineRecords.h"
#include "profiles/SplitJob.h"

#include <QStringList>
#include <QVector>

// One segment of the input: its marks as mark texts ("12.35"), both "0.00" being the whole file, and the
// name of its file.
struct TSplitSegment {
    QString StartText;
    QString EndText;
    QString Name; // the output's name without extension; empty: named after the input
};

// The job's output path for segment Index (from 0) of a run, claimed as ClaimSplitOutputPath claims it.
// Without OverwriteExisting every segment takes the first free name ("clip.mp4", "clip-1.mp4", ...); with
// it segment 0 takes the job's own name and segment N the name with "-N", replacing what is there, unless
// that name is the input or already one of Taken (then the first free name). A segment with a name is
// named after it instead ("Intro.mp4", free or replaced as above). Problem and Claimed as in
// ClaimSplitOutputPath.
QString ClaimSegmentOutputPath(const TSplitJob& Job, const QString& Extension, int Index,
                               const QStringList& Taken, QString& Problem, bool& Claimed);

// Checks the preconditions, resets the engine, adds one task per segment (the job with the segment's
// marks, each with its own output) and starts them one after the other on one worker thread.
// OutputPaths receives the outputs in segment order; task N of the engine is segment N. Caller as in
// FFGoConvert. Returns true when the engine was started; otherwise nothing was started, no task is left
// and every name claimed for the run is free again.
bool FFGoConvertSegments(const TSplitJob& Job, const QVector<TSplitSegment>& Segments,
                         IFFmpegEngineHost& Engine, TSplitJobCaller& Caller, QStringList& OutputPaths);

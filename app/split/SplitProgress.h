// The split tool's progress lines: which segment, how far, the frame count, the speed and the time left.
#pragma once

#include "engine/FFmpegEngineRecords.h"
#include "profiles/RunPace.h"

#include <QJsonObject>
#include <QString>
#include <vector>

// Follows the progress reports of a run over several segments (task N of the engine is segment N). The
// speed and the time left count the whole run: what the earlier segments converted, the current one's
// length and the lengths of the segments still to come.
class TSplitProgress {
public:
    // Lengths holds each segment's expected length in microseconds, -1 where unknown.
    explicit TSplitProgress(std::vector<int64_t> Lengths);
    // One report of the engine at Seconds on a steady clock.
    void Report(const TProgressInfo& Info, double Seconds);
    // The report as a plain line: "[segment 2/3: ]45.0% frame 123[, 2.4x real time, 0:12 left]".
    QString Line(const TProgressInfo& Info) const;
    // The report as a JSON "progress" object: frame, time, size, percent, segment, segments, speed and
    // time_left (the last two once known).
    QJsonObject Json(const TProgressInfo& Info) const;
    // The run ends with a step that joins the segments into one file: its reports come with the task
    // index after the last segment's and are shown as "joining". The step's length is the last of Lengths.
    void SetJoinStep(bool Value) { JoinStep = Value; }
    // The pace of the whole run.
    const TRunPace& Pace() const { return RunPace; }

private:
    std::vector<int64_t> Lengths;
    bool JoinStep = false;
    int Current = -1;       // the segment of the last report
    int64_t DoneBefore = 0; // output converted by the segments before it
    int64_t LastDone = 0;   // its own output so far
    TRunPace RunPace;
};

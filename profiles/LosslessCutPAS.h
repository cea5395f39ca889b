// The lossless cut: the job's choices that copy every stream into the source's own container, and the key
// frame such a cut starts at.
#pragma once

#include "profiles/SplitJob.h"

#include <QString>
#include <cstdint>

class TCustomAVProbe;

// Sets Job's choices for a cut without re-encoding: every video and audio stream copied, the container
// named by the input file's extension, no scaling, frame-rate change, letterbox or volume change (the
// choices the window turns off for it, whatever they were left at); a bitrate with
// nothing chosen becomes "0 Kbps" (none set). False (Job unchanged) when the input file name has no
// extension.
bool SetLosslessChoices(TSplitJob& Job);

// The times (microseconds from the file's start) of the video key frames around a mark: the last at or
// before it and the first at or after it (the same one for a mark on a key frame); -1 where there is none.
struct TKeyFramesAround {
    int64_t Before = -1;
    int64_t After = -1;
};

// The key frames around Mark in the file Probe has loaded; both -1 when the file has no video.
TKeyFramesAround KeyFramesAround(TCustomAVProbe& Probe, int64_t Mark);

// The time of the first video key frame at or after Mark in the file Probe has loaded; -1 when there is
// none or the file has no video.
int64_t KeyFrameAtOrAfter(TCustomAVProbe& Probe, int64_t Mark);

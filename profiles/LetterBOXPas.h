// Letterbox bands: the frame size, bands and aspect ratio that keep the source's proportions inside
// the chosen frame size.
#pragma once

#include "engine/FFmpegEngineRecords.h"
#include "profiles/SplitJob.h"

// Sets Options' FrameSize, the two pads of the banded sides and FrameAspectRatio for the job's
// SourceSize and VideoSizeText. Equal proportions set FrameSize only; unreadable sizes, a zero source
// side or a band of half a pixel set nothing. Returns whether any field was set.
bool LetterBox(const TSplitJob& Job, TOutputOptions& Options);

// The source facts of an added file (size, aspect, frame rate, whole seconds) read through a media probe.
#pragma once

#include "media/AVProbe.h"

#include <QString>

// The facts of a file's first video stream as the split job takes them.
struct TSourceFacts {
    QString Size;            // width "x" height, "640x480"
    QString Aspect;          // width / height cut to 6 characters, "1.3333"
    QString FrameRate;       // whole frames per second, halves to even, "30"
    QString DurationSeconds; // whole seconds, the fraction dropped; "0" when unknown
    QString ExactFrameRate;  // the rate as a reduced fraction, "30000/1001"; empty when unknown or unusual
    bool TurnedSideways = false; // the display matrix turns the picture a quarter: it shows Size's sides
                                 // swapped
    bool HasSound = true;        // the file has an audio stream
    QString SoundCodec; // the first audio stream's codec by its registered name ("aac", "pcm_s16le");
                        // empty without sound or when the codec has no name
};

// What reading the facts found.
enum TSourceProbe {
    spFacts,     // the file has video: the facts were filled
    spNotOpened, // the probe could not open the file: the facts are unchanged
    spNoVideo    // the file has no video stream: the facts are unchanged
};

// The refusal of a file without video ("\n\r" breaks the line).
inline constexpr const char* NoVideoFrameText =
    "This video file does NOT have any video frame!\n\rThis video file cannot be splitted.";

// Opens FileName with Probe (without the media libraries loaded: spNotOpened), fills Facts from its first
// video stream and closes the file again. A frame rate the probe does not know (a denominator or numerator of
// 0 or less) gives "25" and no exact rate.
TSourceProbe ReadSourceFacts(TAVProbe& Probe, const QString& FileName, TSourceFacts& Facts);

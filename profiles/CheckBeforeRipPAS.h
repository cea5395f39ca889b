// The preconditions of a split: media libraries, input file, output folder, and the two marks.
#pragma once

#include "engine/FFmpegEngineRecords.h"
#include "profiles/SplitJob.h"

// The refusal of a sound-only format for a source without an audio stream ("\n\r" breaks the line).
inline constexpr const char* NoSoundText =
    "This video file does NOT have any sound!\n\rPlease choose a video format to split it.";

// The refusal of "copy" as the audio codec when the format's container cannot hold the source's sound
// unchanged; %1 is the sound's codec.
inline constexpr const char* SoundNotCopyableText =
    "The sound of this video file (%1) cannot be copied into this format!\n\rPlease choose an audio codec "
    "to convert it.";

// Whether Container ("WAV", "MP3") holds a sound of Codec (a registered codec name, "aac") copied
// unchanged. The sound-only containers and WebM take only their own codecs; the others are left to their
// writer, which names what it refuses.
bool ContainerTakesSoundCopy(const QString& Container, const QString& Codec);

// Loads the engine's libraries from the program folder's "Common" subfolder when they are not loaded,
// then checks the input file name, the output folder, that a sound-only format has sound to take and that
// a sound to be copied fits the container.
// Shows the message of the first failed check through Caller (and opens the output-folder dialog for a
// folder failure) and returns false.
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

// The refusal of a quality step the format's bitrate ladder does not have: the bitrate list then has
// nothing selected, and the job could not read it.
inline constexpr const char* NoVideoBitrateText =
    "The chosen video quality has no bitrate in this format.\n\rPlease choose another video quality or a "
    "video bitrate.";
inline constexpr const char* NoAudioBitrateText =
    "The chosen audio quality has no bitrate in this format.\n\rPlease choose another audio quality or an "
    "audio bitrate.";

// Checks that the bitrates the job reads are chosen: the video bitrate unless the format is sound only,
// and the audio bitrate. Shows the message through Caller and returns false on the first failure.
bool CheckBitrates(const TSplitJob& Job, TSplitJobCaller& Caller);

// The checks of "Start " before the job is handed over: CheckBeforeRip, CheckMarks, then CheckBitrates.
bool CheckBeforeStart(const TSplitJob& Job, IFFmpegEngineHost& Engine, TSplitJobCaller& Caller);

// The clips the benchmark programs measure on, made once into a work folder and kept there.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

// Length of the long clips: 10 minutes.
inline constexpr int64_t LongClipLength = 600'000'000;

// A 10-minute Matroska file of about 60 MB: H.264 640x360 at 25 fps with B-frames and a key frame every
// 2 s, AAC 48000 Hz stereo. Made on first use; returns its path; throws std::runtime_error.
QString LongMatroskaClip(const QString& Folder);

// A 10 s MP4 file: H.264 1280x720 at 25 fps with B-frames and a key frame every 2 s, AAC 48000 Hz stereo,
// carrying the frame-number stripe. Made on first use; returns its path; throws std::runtime_error.
QString Hd720Clip(const QString& Folder);

// A 70 s MP4 file: H.264 High 1920x1080 at 25 fps with B-frames and a key frame every 5 s, AAC 48000 Hz
// stereo. Made on first use; returns its path; throws std::runtime_error.
QString Hd1080Gop5Clip(const QString& Folder);
// A 10-minute MP4 file: H.264 1280x720 at 25 fps with B-frames, AAC 48000 Hz stereo, made of still test
// cards that change every 30 s (19 hard cuts). Made on first use; returns its path; throws.
QString Scene720pClip(const QString& Folder);

// The median of Values (the upper middle one of an even count); 0 when empty.
double Median(std::vector<double> Values);

// Prints one row of the benchmark table: figure, value and a note, separated by tabs.
void PrintRow(const QString& Figure, const QString& Value, const QString& Note = QString());

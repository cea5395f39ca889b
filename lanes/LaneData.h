// What the time line shows of a file beside its pictures: key frames, thumbnails and the sound's peaks.
#pragma once

#include <QImage>
#include <cstdint>
#include <vector>

// The sound's peaks: per bucket of 1/BucketsPerSecond s, the lowest and highest sample of each channel and
// of their mix, scaled to -127..127.
struct TWaveform {
    static constexpr int DefaultBucketsPerSecond = 100;
    int BucketsPerSecond = DefaultBucketsPerSecond;
    int Channels = 0; // channels kept one by one; the mix comes after them
    // Peaks[c] for c < Channels is channel c, Peaks[Channels] the mix; each holds min, max pairs.
    std::vector<std::vector<int8_t>> Peaks;
    // Buckets filled so far (of the mix).
    int64_t Buckets() const { return Peaks.empty() ? 0 : int64_t(Peaks.back().size() / 2); }
};

// One thumbnail: the picture of the key frame at Time (microseconds on the file's time line).
struct TThumbnail {
    int64_t Time = 0;
    QImage Picture;
};

// The lanes of one file, as far as they have been read. Times are microseconds from the file's start as
// the player counts them.
struct TLanes {
    int64_t Duration = 0;               // the file's length (0: unknown)
    std::vector<int64_t> KeyFrames;     // times of the video's key frames, in order
    bool KeyFramesFromIndex = false;    // taken from the container's index, not from reading its packets
    std::vector<TThumbnail> Thumbnails; // in order of time
    TWaveform Waveform;
    // Fractions read of each lane, 0..1 (1: complete).
    double KeyFrameProgress = 0;
    double ThumbnailProgress = 0;
    double WaveformProgress = 0;
    bool HasVideo = false; // lanes that the file cannot have count as complete
    bool HasSound = false;
};

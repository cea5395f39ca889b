// What the automatic segments are made from: a file's length, chapters and key frames read from its
// container, and scene changes, silences and black stretches found by decoding it through the filter
// library's detectors.
#pragma once

#include "app/split/SplitRules.h"

#include <QString>
#include <atomic>
#include <functional>
#include <vector>

// The file's facts the rules need.
struct TSplitSource {
    int64_t Duration = -1;           // microseconds on the file's time line
    int64_t FileSize = -1;           // bytes
    std::vector<TTimeSpan> Chapters; // from the file's start, named after their titles
};

// Reads Path's length and chapters. False with the reason in Problem when it cannot be opened or has no
// length. The media libraries must be loaded.
bool ReadSplitSource(const QString& Path, TSplitSource& Source, QString& Problem);

// The detectors and their settings; the defaults are the window's.
enum TDetectKind { dkScenes, dkSilence, dkBlack };
struct TDetectSettings {
    double SceneThreshold = 10.0;  // scene score in percent (0..100) from which a picture starts a new scene
    double SilenceLevel = -50.0;   // dB: sound below this level is silence
    double SilenceLength = 1.0;    // seconds: shorter silences are not counted
    double BlackLength = 0.5;      // seconds: shorter black stretches are not counted
    double BlackPixelLevel = 0.10; // a pixel at or below this share of the brightness range is black
};

// Progress of a reading pass (0..1), called on the thread that runs it.
using TDetectProgress = std::function<void(double Fraction)>;

// What a detection found: the scene cuts (times of the first pictures of new scenes) or the stretches of
// silence or black, in microseconds from the file's start.
struct TDetection {
    std::vector<int64_t> Cuts;
    std::vector<TTimeSpan> Stretches;
};

enum TDetectResult { drFound, drCancelled, drFailed };

// Decodes the one stream the detector needs (the first video stream for scenes and black, the first audio
// stream for silence), pictures at a reduced size, and runs the filter library's detector (scdet,
// silencedetect, blackdetect) over it. Stops early with drCancelled once Cancel is set. The filter library
// is loaded when needed. Safe on any thread; each call has its own contexts.
TDetectResult Detect(const QString& Path, TDetectKind Kind, const TDetectSettings& Settings,
                     TDetection& Found, QString& Problem, const TDetectProgress& Progress = {},
                     const std::atomic<bool>* Cancel = nullptr);

// Reads every packet of Path without decoding: the key frames of its first video stream with the bytes of
// video and audio packets before each, the total of those bytes, and the file's bytes per packet byte
// (its container's share). Cancellable like Detect.
TDetectResult ReadKeyPoints(const QString& Path, std::vector<TKeyPoint>& Keys, int64_t& TotalBytes,
                            double& Overhead, QString& Problem, const TDetectProgress& Progress = {},
                            const std::atomic<bool>* Cancel = nullptr);

// Reads the lanes of one file at a time on a thread of its own, at low priority, and reports each step.
#pragma once

#include "lanes/LaneData.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

class TLaneReader : public QObject {
    Q_OBJECT
public:
    explicit TLaneReader(QObject* Owner = nullptr);
    // Cancels a read in progress and waits for its thread.
    ~TLaneReader() override;

    // Cancels the read in progress, then shows the cached lanes of File at once (OnChanged before Start
    // returns) or starts reading them: key frames, then thumbnails, then the sound. Needs the media
    // libraries loaded; without them, or with an empty File, nothing is read.
    void Start(const QString& File);
    // Cancels the read in progress and forgets its lanes.
    void Cancel();
    // The lanes read so far.
    TLanes Lanes() const;
    // The file being read (or shown); empty without one.
    QString File() const { return Current; }
    // True once every lane of the file is complete (read or from the cache).
    bool Complete() const;
    // True when the lanes shown came from the cache.
    bool FromCache() const { return Cached; }

    // The folder of the cache files (default: the user's cache folder).
    QString CacheFolder;
    // Thumbnails taken across the file at most.
    int ThumbnailCount = 0; // 0: the default
    // Called on the main thread whenever lanes have grown (at most every ReportMs) and when done.
    std::function<void(QObject* Sender)> OnChanged;
    static constexpr int ReportMs = 150;

private:
    void Run(QString File, uint64_t Generation);
    // Hands a change to the main thread (Now: without waiting for the report interval).
    void Report(uint64_t Generation, bool Now);

    mutable std::mutex Lock; // guards Data
    TLanes Data;
    QString Current;
    bool Cached = false;
    std::thread Worker;
    std::atomic<bool> Abort{false};
    std::atomic<uint64_t> Generation{0};
    std::atomic<bool> ReportPending{false};
    std::atomic<int64_t> LastReportMs{0};
};

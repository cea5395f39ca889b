// The lane reader's thread: cache, key frames, thumbnails, waveform, and the reports to the main thread.
#include "lanes/LaneReader.h"

#include "lanes/KeyFrameScan.h"
#include "lanes/LaneCache.h"
#include "lanes/ThumbnailScan.h"
#include "lanes/WaveformScan.h"

#include <QDateTime>
#include <QPointer>

#include <algorithm>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Start does nothing unless every one of these libraries is loaded.
const TLibraries LaneLibraries{lkAVUtil, lkSwResample, lkSwScale, lkAVCodec, lkAVFormat};

// Thumbnails for about two screens' width of the strip.
constexpr int DefaultThumbnailCount = 64;

int64_t NowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

TLaneReader::TLaneReader(QObject* Owner) : QObject(Owner), CacheFolder(DefaultLaneCacheFolder()) {}

// Joining here keeps the worker from touching a destroyed reader.
TLaneReader::~TLaneReader() {
    Cancel();
}

// Abort and the new Generation are set before the join, so the worker stops at its next check and
// any report it already queued is dropped. Abort is cleared only after the join, so the next
// worker starts unaborted.
void TLaneReader::Cancel() {
    Abort = true;
    ++Generation;
    if (Worker.joinable())
        Worker.join();
    Abort = false;
    std::lock_guard<std::mutex> Guard(Lock);
    Data = TLanes{};
    Current.clear();
    Cached = false;
}

void TLaneReader::Start(const QString& File) {
    // Only one worker runs at a time: the previous one is stopped first.
    Cancel();
    if (File.isEmpty() || !FFLoader().Loaded(LaneLibraries))
        return;
    Current = File;
    // Taken after Cancel's increment; every report of this run carries it.
    const uint64_t Mine = Generation.load();
    TLanes FromDisk;
    // On a cache hit no thread starts, and OnChanged is called at once on the caller's thread.
    if (LoadCachedLanes(CacheFolder, File, FromDisk)) {
        {
            std::lock_guard<std::mutex> Guard(Lock);
            Data = std::move(FromDisk);
            Cached = true;
        }
        if (OnChanged)
            OnChanged(this);
        return;
    }
    Worker = std::thread([this, File, Mine] { Run(File, Mine); });
}

TLanes TLaneReader::Lanes() const {
    std::lock_guard<std::mutex> Guard(Lock);
    // A copy under the lock, so a caller never sees a half-applied update.
    return Data;
}

bool TLaneReader::Complete() const {
    std::lock_guard<std::mutex> Guard(Lock);
    return !Current.isEmpty() && Data.KeyFrameProgress >= 1 && Data.ThumbnailProgress >= 1 &&
           Data.WaveformProgress >= 1;
}

void TLaneReader::Report(uint64_t Mine, bool Now) {
    // Unless Now, reports closer than ReportMs to the last are dropped.
    if (!Now && NowMs() - LastReportMs < ReportMs)
        return;
    // At most one report is queued; while one waits, more are dropped, since Data already holds
    // their changes when it runs.
    if (ReportPending.exchange(true))
        return;
    LastReportMs = NowMs();
    QMetaObject::invokeMethod(
        this,
        [this, Mine] {
            // Cleared before OnChanged so changes made during the callback can queue another
            // report.
            ReportPending = false;
            // Reports from a cancelled run carry an old generation and are ignored.
            if (Mine == Generation && OnChanged)
                OnChanged(this);
        },
        Qt::QueuedConnection);
}

void TLaneReader::Run(QString File, uint64_t Mine) {
    // The lanes wait for the player: this thread runs at the lowest priority.
    setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), 19);
    // Change runs under the lock; Report runs outside it.
    const auto Update = [&](auto&& Change, bool Now) {
        {
            std::lock_guard<std::mutex> Guard(Lock);
            Change(Data);
        }
        Report(Mine, Now);
    };

    std::vector<int64_t> Keys;
    {
        TLaneInput Input;
        if (!OpenLaneInput(File, &Abort, Input)) {
            // Every lane is marked complete, so Complete() turns true and nothing waits on a file
            // that cannot be opened.
            Update([](TLanes& D) { D.KeyFrameProgress = D.ThumbnailProgress = D.WaveformProgress = 1; },
                   true);
            return;
        }
        AVFormatContext* Context = Input.Context.get();
        bool Video = false, Sound = false;
        for (unsigned I = 0; I < Context->nb_streams; ++I) {
            const AVMediaType Type = Context->streams[I]->codecpar->codec_type;
            // Attached pictures such as cover art do not count as video.
            Video = Video || (Type == AVMEDIA_TYPE_VIDEO &&
                              !(Context->streams[I]->disposition & AV_DISPOSITION_ATTACHED_PIC));
            Sound = Sound || Type == AVMEDIA_TYPE_AUDIO;
        }
        // An unknown length (-1) is kept as Duration 0.
        const int64_t Length = std::max<int64_t>(Input.Length, 0);
        Update(
            [&](TLanes& D) {
                D.Duration = Length;
                D.HasVideo = Video;
                D.HasSound = Sound;
            },
            true);
        bool FromIndex = false;
        const bool Read =
            Video &&
            ReadKeyFrames(
                Input, Abort, [&](double F) { Update([F](TLanes& D) { D.KeyFrameProgress = F; }, false); },
                Keys, FromIndex);
        // An aborted run stores nothing and leaves progress as it was.
        if (Abort)
            return;
        Update(
            [&](TLanes& D) {
                D.KeyFrames = Keys;
                D.KeyFramesFromIndex = FromIndex;
                D.KeyFrameProgress = 1;
            },
            true);
        // After a failed read no thumbnails are taken.
        if (!Read)
            Keys.clear();
    }

    if (!Keys.empty()) {
        TLaneInput Input;
        const std::vector<int64_t> Times =
            ThumbnailTimes(Keys, ThumbnailCount > 0 ? ThumbnailCount : DefaultThumbnailCount);
        size_t Done = 0;
        if (OpenLaneInput(File, &Abort, Input))
            ReadThumbnails(Input, Times, ThumbnailHeight, Abort, [&](TThumbnail&& Thumb) {
                ++Done;
                Update(
                    [&](TLanes& D) {
                        // Thumbnails stay sorted by time; one whose time is already present is
                        // dropped.
                        auto At = std::lower_bound(D.Thumbnails.begin(), D.Thumbnails.end(), Thumb.Time,
                                                   [](const TThumbnail& T, int64_t V) { return T.Time < V; });
                        if (At == D.Thumbnails.end() || At->Time != Thumb.Time)
                            D.Thumbnails.insert(At, std::move(Thumb));
                        // Capped at 0.99 so the lane completes only below; 32 of 64 done gives
                        // 0.5.
                        D.ThumbnailProgress = std::min(0.99, double(Done) / double(Times.size()));
                    },
                    false);
            });
    }
    if (Abort)
        return;
    // Set even when there were no key frames or the input failed to open.
    Update([](TLanes& D) { D.ThumbnailProgress = 1; }, true);

    {
        TLaneInput Input;
        TWaveform Wave;
        // If opening fails, the empty Wave is still stored with progress 1.
        if (OpenLaneInput(File, &Abort, Input))
            ReadWaveform(
                Input, Abort,
                [&](double F) { Update([F](TLanes& D) { D.WaveformProgress = std::min(F, 0.99); }, false); },
                Wave,
                [&](const TWaveform& Partial) {
                    // The partial waveform is copied only when a report is due.
                    if (NowMs() - LastReportMs >= ReportMs)
                        Update([&](TLanes& D) { D.Waveform = Partial; }, false);
                });
        if (Abort)
            return;
        Update(
            [&](TLanes& D) {
                D.Waveform = std::move(Wave);
                D.WaveformProgress = 1;
            },
            true);
    }
    // Only runs that reach the end are cached; the next Start of the same unchanged file loads
    // them instead of reading.
    TLanes Done = Lanes();
    StoreCachedLanes(CacheFolder, File, Done);
}

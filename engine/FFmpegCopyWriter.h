// The write side of a run that only copies packets, on a thread of its own: the packet loop reads, demuxes
// and times the packets on its thread; this one interleaves and writes them. The two are joined by a bounded
// queue, so the second processor core does the writing while the first reads.
#pragma once

#include "media/FFmpegOwners.h"

#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct TCopyBuffer;

// A writer thread for the output files of one run. Packets reach each file in the order they are handed
// over, so the files are the ones the loop would write itself. A packet's data travels in a buffer from a
// pool the handing-over thread owns and reuses once the muxer let it go; the writer makes the packet's
// reference to it on its own thread, where the muxer frees it: no packet memory is allocated on one thread
// and freed on the other, which would make the two contend for the allocator.
class TCopyWriter {
public:
    // An output file: its format context, and its name for error messages.
    struct TTarget {
        AVFormatContext* Context = nullptr;
        QString FileName;
    };

    // Starts the thread for Targets.
    explicit TCopyWriter(std::vector<TTarget> Targets);
    // Ends the thread like Abandon.
    ~TCopyWriter();
    TCopyWriter(const TCopyWriter&) = delete;
    TCopyWriter& operator=(const TCopyWriter&) = delete;

    // Hands Packet (its data and properties; it is left blank) to be written to Targets[Target], waiting
    // while the queue is full. Raises FFmpegException with the write error once a write failed.
    void Put(int Target, AVPacket* Packet);
    // Waits until everything handed over is written and ends the thread; raises FFmpegException with the
    // write error when a write failed. The files' trailers are the caller's.
    void Finish();
    // Ends the thread, dropping what is not written yet (a run that failed or is thrown away).
    void Abandon();
    // True until Finish or Abandon ended the thread: the files' I/O belongs to the thread meanwhile.
    bool Running() const { return FThread.joinable(); }
    // Bytes written to the first target's file so far (for progress while the thread runs).
    int64_t FirstFileBytes() const { return FFirstFileBytes.load(std::memory_order_relaxed); }

private:
    struct TItem {
        int Target = 0;
        AVPacket* Packet = nullptr;
        size_t Bytes = 0;
        TCopyBuffer* Buffer = nullptr; // the pool's buffer holding the data; none for a packet too large
    };

    void Body();
    // Waits on FChanged with Guard until Ready; on the main thread it lets other threads hand work over
    // meanwhile (a library log line of the writer).
    template <typename TReady> void WaitFor(std::unique_lock<std::mutex>& Guard, TReady Ready);
    // A free buffer of the pool for Bytes (nullptr: too large for the pool).
    TCopyBuffer* BufferFor(size_t Bytes);
    // Drops an item that is not written; its packet becomes spare.
    void Release(const TItem& Item);
    // Wakes the thread and waits until it has ended.
    void EndThread();
    [[noreturn]] void RaiseFailure();

    std::vector<TTarget> FTargets;
    std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<TItem> FItems;                // handed over, not yet taken by the writer
    size_t FQueuedBytes = 0;                 // packet bytes in FItems
    std::vector<AVPacket*> FReturnedPackets; // blank packets the writer is done with
    bool FClosing = false;                   // no more packets come: write what is queued, then end
    bool FDropping = false;                  // end at once, dropping what is queued
    bool FFailed = false;                    // a write failed: FFailure tells how
    bool FLoopWaiting = false;               // the loop waits for room in the queue
    bool FWriterWaiting = false;             // the writer waits for a batch
    bool FEnded = false;                     // the thread has left its body
    QString FFailure;
    std::atomic<int64_t> FFirstFileBytes{0};

    // Handing-over thread only: spare packets and the buffer pool, by size class, oldest first.
    std::vector<AVPacket*> FSparePackets;
    std::vector<std::deque<std::unique_ptr<TCopyBuffer>>> FPool;
    std::thread FThread;
};

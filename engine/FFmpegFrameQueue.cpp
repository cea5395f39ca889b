// The bounded queue of decoded packets between a decode thread and the packet loop.
#include "engine/FFmpegFrameQueue.h"

#include <chrono>
#include <utility>

// Adds up the size of every buffer reference the frame holds: the fixed buf slots that are set,
// then the extended_buf list that frames with more planes than buf can hold use.
size_t TFrameQueue::FrameBytes(const AVFrame* Frame) {
    size_t Bytes = 0;
    for (const AVBufferRef* Buffer : Frame->buf)
        if (Buffer)
            Bytes += Buffer->size;
    for (int I = 0; I < Frame->nb_extended_buf; ++I)
        Bytes += Frame->extended_buf[I]->size;
    return Bytes;
}

// The frame bytes are summed before the lock is taken, so the lock is held only for the wait and
// the bookkeeping.
bool TFrameQueue::Push(TDecodedPacket&& Item) {
    size_t Bytes = 0;
    for (const TFramePtr& Frame : Item.Frames)
        Bytes += FrameBytes(Frame.get());
    std::unique_lock Guard(FLock);
    // An empty queue takes any item, however large; otherwise both bounds must hold, e.g. with
    // FMaxBytes 100 and FBytes 60 an item of 50 bytes waits until pops bring FBytes to 50 or less.
    FChanged.wait(Guard, [&] {
        return FClosed || FItems.empty() || (FItems.size() < FMaxPackets && FBytes + Bytes <= FMaxBytes);
    });
    if (FClosed)
        return false;
    FItems.push_back(std::move(Item));
    FItemBytes.push_back(Bytes);
    FBytes += Bytes;
    Guard.unlock();
    FChanged.notify_all();
    return true;
}

bool TFrameQueue::Pop(TDecodedPacket& Item, const std::function<void()>& Idle) {
    std::unique_lock Guard(FLock);
    const auto Ready = [&] { return FClosed || !FItems.empty(); };
    if (Idle) {
        // The lock is released while Idle runs, so pushes and Close can go ahead meanwhile; the
        // loop ends as soon as the queue is closed or holds an item.
        while (!FChanged.wait_for(Guard, std::chrono::milliseconds(2), Ready)) {
            Guard.unlock();
            Idle();
            Guard.lock();
        }
    } else {
        FChanged.wait(Guard, Ready);
    }
    // A closed queue still gives its remaining items one by one; only closed and empty ends with
    // false.
    if (FItems.empty())
        return false;
    Item = std::move(FItems.front());
    FItems.pop_front();
    // FItemBytes runs in step with FItems, so the front entry is the popped item's share of
    // FBytes.
    FBytes -= FItemBytes.front();
    FItemBytes.pop_front();
    Guard.unlock();
    // Wakes pushers waiting for room.
    FChanged.notify_all();
    return true;
}

void TFrameQueue::Close() {
    {
        std::lock_guard Guard(FLock);
        FClosed = true;
    }
    FChanged.notify_all();
}

std::deque<TDecodedPacket> TFrameQueue::TakeAll() {
    std::lock_guard Guard(FLock);
    // The moved-from deque is cleared explicitly, since a move leaves it in an unspecified state.
    std::deque<TDecodedPacket> Items = std::move(FItems);
    FItems.clear();
    FItemBytes.clear();
    FBytes = 0;
    return Items;
}

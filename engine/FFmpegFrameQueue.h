// The bounded queue that carries read packets and the frames decoded from them from a decode thread to the
// packet loop.
#pragma once

#include "media/FFmpegOwners.h"

#include <QString>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

// One read result of an input file, with what decoding its packet gave.
struct TDecodedPacket {
    int ReadResult = 0;            // the reader's result: 0, AVERROR(EAGAIN), end of file or a read error
    int64_t Sequence = 0;          // the packet's place in its file's read order, from 1; 0 without a packet
    TPacketPtr Packet;             // the packet with its timestamps corrected (ReadResult 0)
    std::vector<TFramePtr> Frames; // the frames the decoder gave after taking the packet, in order
    bool DecodeFailed = false;     // the decoder reported an error for the packet (after Frames)
    QString Failure;               // not empty: the decode thread failed with this message and ended
};

// A first-in first-out queue of decoded packets, bounded by a number of packets and by the bytes of the
// frames it holds (a packet whose frames alone exceed the bound still passes when the queue is empty).
class TFrameQueue {
public:
    TFrameQueue(size_t MaxPackets, size_t MaxFrameBytes)
        : FMaxPackets(MaxPackets), FMaxBytes(MaxFrameBytes) {}

    // Appends Item, waiting while the queue is full; false once the queue is closed (Item is then left as
    // it was).
    bool Push(TDecodedPacket&& Item);
    // Takes the oldest item, waiting while the queue is empty; false when it is closed and empty. Waiting
    // calls Idle every few milliseconds, when given.
    bool Pop(TDecodedPacket& Item, const std::function<void()>& Idle = nullptr);
    // Closes the queue for good: waiting pushes fail, pops give what is left, then fail.
    void Close();
    // Takes every item left.
    std::deque<TDecodedPacket> TakeAll();

    // The bytes of picture or sample buffers Frame refers to.
    static size_t FrameBytes(const AVFrame* Frame);

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<TDecodedPacket> FItems;
    std::deque<size_t> FItemBytes; // frame bytes of each item
    size_t FBytes = 0;
    bool FClosed = false;
    const size_t FMaxPackets;
    const size_t FMaxBytes;
};

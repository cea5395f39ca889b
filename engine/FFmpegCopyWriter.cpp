// The writer thread of a copy-only run and the hand-over of packets to it.
#include "engine/FFmpegCopyWriter.h"

#include "engine/FFmpeg.h"
#include "engine/FFmpegTranscode.h"
#include "media/FFmpegLogger.h"
#include "media/MyUtils.h"

#include <chrono>
#include <cstring>
#include <utility>

namespace {

// How far the loop may read ahead of the writer: packets, and bytes of packet data.
constexpr size_t QueuePackets = 256;
constexpr size_t QueueBytes = size_t(2) << 20;
// The writer takes the queue in batches of at least this much (or what is left at the end): waking it for
// every packet would cost more than writing the packet.
constexpr size_t BatchPackets = 64;
constexpr size_t BatchBytes = size_t(512) << 10;
// The size classes of the packet buffers: 4 KiB to 16 MiB.
constexpr size_t SmallestBuffer = size_t(4) << 10;
constexpr int BufferClasses = 13;

bool Full(size_t Packets, size_t Bytes) {
    return Packets >= QueuePackets || Bytes >= QueueBytes;
}

bool BatchReady(size_t Packets, size_t Bytes) {
    return Packets >= BatchPackets || Bytes >= BatchBytes;
}

// The size class of a buffer of Bytes: the smallest power-of-two multiple of the smallest class that holds
// it; -1 beyond the largest.
int ClassOf(size_t Bytes) {
    for (int Class = 0; Class < BufferClasses; ++Class)
        if (SmallestBuffer << Class >= Bytes)
            return Class;
    return -1;
}

void FreeData(void* /*Opaque*/, uint8_t* Data) {
    FF.avutil.av_free(Data);
}

} // namespace

// A buffer of the pool. The pool holds one reference; the writer adds the packet's own reference on its
// thread (the muxer frees it there) before it clears Queued, so the buffer is free again once it is no
// longer queued and the pool's reference is the only one.
struct TCopyBuffer {
    AVBufferRef* Data = nullptr;
    std::atomic<bool> Queued{false};

    ~TCopyBuffer() { FF.avutil.av_buffer_unref(&Data); }
    bool Free() const {
        return !Queued.load(std::memory_order_acquire) && FF.avutil.av_buffer_is_writable(Data);
    }
};

TCopyWriter::TCopyWriter(std::vector<TTarget> Targets) : FTargets(std::move(Targets)) {
    FPool.resize(BufferClasses);
    FThread = std::thread([this] { Body(); });
}

TCopyWriter::~TCopyWriter() {
    Abandon();
    FSparePackets.insert(FSparePackets.end(), FReturnedPackets.begin(), FReturnedPackets.end());
    for (AVPacket* Packet : FSparePackets)
        FF.avcodec.av_packet_free(&Packet);
    // A buffer a muxer still holds (a failed run frees its files later) lives on with the muxer's reference.
    FPool.clear();
}

template <typename TReady> void TCopyWriter::WaitFor(std::unique_lock<std::mutex>& Guard, TReady Ready) {
    if (!OnMainThread()) {
        FChanged.wait(Guard, Ready);
        return;
    }
    while (!Ready()) {
        FChanged.wait_for(Guard, std::chrono::milliseconds(2));
        if (Ready())
            return;
        Guard.unlock();
        ServeMainThreadHandOvers();
        Guard.lock();
    }
}

TCopyBuffer* TCopyWriter::BufferFor(size_t Bytes) {
    const int Class = ClassOf(Bytes);
    if (Class < 0)
        return nullptr;
    // Buffers come back about in the order they went: the oldest one is tried, else the pool grows.
    std::deque<std::unique_ptr<TCopyBuffer>>& Ring = FPool[size_t(Class)];
    if (!Ring.empty() && Ring.front()->Free()) {
        Ring.push_back(std::move(Ring.front()));
        Ring.pop_front();
        return Ring.back().get();
    }
    auto Buffer = std::make_unique<TCopyBuffer>();
    const size_t Capacity = SmallestBuffer << Class;
    auto* Data = static_cast<uint8_t*>(FF.avutil.av_malloc(Capacity));
    if (Data)
        Buffer->Data = FF.avutil.av_buffer_create(Data, Capacity, FreeData, nullptr, 0);
    if (!Buffer->Data) {
        FF.avutil.av_free(Data);
        throw FFmpegException(QStringLiteral("av_mallocz fail"));
    }
    Ring.push_back(std::move(Buffer));
    return Ring.back().get();
}

void TCopyWriter::Put(int Target, AVPacket* Packet) {
    // The data goes into a buffer of the pool and the reader's buffer goes at once, so the reader reuses it
    // as it does when the loop writes itself. A packet too large for the pool goes as it is.
    TCopyBuffer* Buffer = nullptr;
    if (Packet->size > 0)
        Buffer = BufferFor(size_t(Packet->size) + AV_INPUT_BUFFER_PADDING_SIZE);
    if (Buffer) {
        const size_t Size = size_t(Packet->size);
        std::memcpy(Buffer->Data->data, Packet->data, Size);
        std::memset(Buffer->Data->data + Size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
        FF.avutil.av_buffer_unref(&Packet->buf);
        Packet->data = Buffer->Data->data;
        Buffer->Queued.store(true, std::memory_order_relaxed);
    } else if (!Packet->buf && FF.avcodec.av_packet_make_refcounted(Packet) < 0) {
        throw FFmpegException(QStringLiteral("av_mallocz fail"));
    }
    AVPacket* Item = nullptr;
    if (FSparePackets.empty()) {
        std::lock_guard<std::mutex> Guard(FLock);
        FSparePackets.swap(FReturnedPackets);
    }
    if (FSparePackets.empty()) {
        Item = FF.avcodec.av_packet_alloc();
        if (!Item) {
            if (Buffer)
                Buffer->Queued.store(false, std::memory_order_release);
            FF.avcodec.av_packet_unref(Packet);
            throw FFmpegException(QStringLiteral("av_mallocz fail"));
        }
    } else {
        Item = FSparePackets.back();
        FSparePackets.pop_back();
    }
    const size_t Bytes = size_t(Packet->size);
    FF.avcodec.av_packet_move_ref(Item, Packet);
    bool Wake = false;
    {
        std::unique_lock<std::mutex> Guard(FLock);
        if (!FFailed && Full(FItems.size(), FQueuedBytes)) {
            FLoopWaiting = true;
            WaitFor(Guard, [this] { return FFailed || !Full(FItems.size(), FQueuedBytes); });
            FLoopWaiting = false;
        }
        if (FFailed) {
            Guard.unlock();
            Release({Target, Item, Bytes, Buffer});
            RaiseFailure();
        }
        FItems.push_back({Target, Item, Bytes, Buffer});
        FQueuedBytes += Bytes;
        Wake = FWriterWaiting && BatchReady(FItems.size(), FQueuedBytes);
    }
    if (Wake)
        FChanged.notify_all();
}

void TCopyWriter::Release(const TItem& Item) {
    FF.avcodec.av_packet_unref(Item.Packet);
    if (Item.Buffer)
        Item.Buffer->Queued.store(false, std::memory_order_release);
    FSparePackets.push_back(Item.Packet);
}

void TCopyWriter::Body() {
    bool Failed = false;
    std::deque<TItem> Batch;
    std::vector<AVPacket*> Done;
    for (;;) {
        bool Wake = false;
        {
            std::unique_lock<std::mutex> Guard(FLock);
            FReturnedPackets.insert(FReturnedPackets.end(), Done.begin(), Done.end());
            Done.clear();
            FWriterWaiting = true;
            FChanged.wait(
                Guard, [this] { return FDropping || FClosing || BatchReady(FItems.size(), FQueuedBytes); });
            FWriterWaiting = false;
            if (FDropping || FItems.empty())
                break;
            Wake = FLoopWaiting;
            Batch.swap(FItems);
            FQueuedBytes = 0;
        }
        if (Wake)
            FChanged.notify_all();
        for (TItem& Item : Batch) {
            AVPacket* Packet = Item.Packet;
            int Ret = 0;
            if (Item.Buffer) {
                // The packet's reference is made here, so the muxer frees it on the thread that made it.
                Packet->buf = FF.avutil.av_buffer_ref(Item.Buffer->Data);
                Item.Buffer->Queued.store(false, std::memory_order_release);
                if (!Packet->buf)
                    Ret = AVERROR(ENOMEM);
            }
            if (!Failed && Ret >= 0) {
                TakeLibraryError();
                Ret = FF.avformat.av_interleaved_write_frame(FTargets[size_t(Item.Target)].Context, Packet);
            }
            if (!Failed && Ret < 0) {
                // The reason is read here: the library logs it on this thread.
                const QString Message = WriteErrorText(FTargets[size_t(Item.Target)].FileName, Ret);
                Failed = true;
                {
                    std::lock_guard<std::mutex> Guard(FLock);
                    FFailed = true;
                    FFailure = Message;
                }
                FChanged.notify_all();
            }
            FF.avcodec.av_packet_unref(Packet);
            Done.push_back(Packet);
        }
        Batch.clear();
        if (!Failed && FTargets[0].Context->pb)
            FFirstFileBytes.store(FF.avformat.avio_seek(FTargets[0].Context->pb, 0, SEEK_CUR),
                                  std::memory_order_relaxed);
    }
    std::lock_guard<std::mutex> Guard(FLock);
    FReturnedPackets.insert(FReturnedPackets.end(), Done.begin(), Done.end());
    FEnded = true;
    FChanged.notify_all();
}

void TCopyWriter::EndThread() {
    if (!FThread.joinable())
        return;
    FChanged.notify_all();
    {
        std::unique_lock<std::mutex> Guard(FLock);
        WaitFor(Guard, [this] { return FEnded; });
    }
    FThread.join();
}

void TCopyWriter::Finish() {
    {
        std::lock_guard<std::mutex> Guard(FLock);
        FClosing = true;
    }
    EndThread();
    std::lock_guard<std::mutex> Guard(FLock);
    if (FFailed)
        RaiseFailure();
}

void TCopyWriter::Abandon() {
    {
        std::lock_guard<std::mutex> Guard(FLock);
        FDropping = true;
    }
    EndThread();
    for (const TItem& Item : FItems)
        Release(Item);
    FItems.clear();
    FQueuedBytes = 0;
}

void TCopyWriter::RaiseFailure() {
    throw FFmpegException(FFailure);
}

// ---- The run's use of the writer ----

void TTranscodeRun::StartCopyWriter() {
    // The loop writes itself unless the writer thread is asked for, when anything is decoded or encoded,
    // and when it checks the file's size as it writes (a size limit).
    if (!Control.ThreadedCopy || Ahead || OutputStreams.empty() || Engine.FOpt.LimitFileSize != 0)
        return;
    for (const TInputStreamState& Ist : InputStreams)
        if (Ist.Decode)
            return;
    for (const TOutputStreamState& Ost : OutputStreams)
        if (Ost.Reencode || Ost.FileIndex < 0 || size_t(Ost.FileIndex) >= Engine.FOutputFiles.size() ||
            Ost.File != Engine.FOutputFiles[size_t(Ost.FileIndex)]->Context)
            return;
    std::vector<TCopyWriter::TTarget> Targets;
    for (const auto& File : Engine.FOutputFiles)
        Targets.push_back({File->Context, File->FileName});
    Writer = std::make_unique<TCopyWriter>(std::move(Targets));
}

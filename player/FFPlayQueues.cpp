// The playback object's parts: packet queues, picture buffers, the SDL side and the playback's end.
#include "player/FFPlayInternal.h"

// ---- Packet queue ----

int TPacketQueue::Put(AVPacket* Packet) {
    // Flush markers are copied field by field and keep pointing at the marker text. The
    // end-of-file packet stays empty. Every other packet gets its own reference, so the caller
    // still owns and unrefs its packet. On failure -1 is returned and nothing is queued.
    AVPacket* Copy = LAVC(av_packet_alloc)();
    if (!Copy)
        return -1;
    // A marker has size 0 and holds no buffer: its serial, target and flush flag travel in pos,
    // pts and stream_index.
    if (IsFlushPacket(Packet)) {
        Copy->data = Packet->data;
        Copy->size = 0;
        Copy->pos = Packet->pos;
        Copy->pts = Packet->pts;
        Copy->stream_index = Packet->stream_index;
    } else if (!Packet->data && Packet->size == 0) {
        // The end-of-file packet stays empty (no buffer), so that the decoder is drained by it.
        Copy->stream_index = Packet->stream_index;
    } else if (LAVC(av_packet_ref)(Copy, Packet) < 0) {
        LAVC(av_packet_free)(&Copy);
        return -1;
    }
    {
        std::lock_guard<std::mutex> Guard(Lock);
        Packets.push_back(Copy);
        ++Count;
        // Each packet counts its payload plus a fixed overhead, so markers and empty packets also
        // weigh in; Get and Flush take off the same amounts.
        Bytes += Copy->size + PlayConst::PacketOverhead;
    }
    Cond.notify_one();
    return 0;
}

int TPacketQueue::PutFlush(int Serial, bool Flush, int64_t Target) {
    // The marker carries the seek's serial in pos, its target in pts and whether to flush in stream_index.
    AVPacket Marker{};
    Marker.data = reinterpret_cast<uint8_t*>(const_cast<char*>(FlushMarkerText));
    Marker.pos = Serial;
    Marker.pts = Target;
    Marker.stream_index = Flush ? 1 : 0;
    // Gives Put's result: 0, or -1 when no packet could be allocated.
    return Put(&Marker);
}

int TPacketQueue::Get(AVPacket* Packet, bool Block) {
    std::unique_lock<std::mutex> Guard(Lock);
    for (;;) {
        // Abort is checked first, so an aborted queue returns -1 even while packets remain.
        if (Abort)
            return -1;
        if (!Packets.empty()) {
            AVPacket* Node = Packets.front();
            Packets.pop_front();
            --Count;
            Bytes -= Node->size + PlayConst::PacketOverhead;
            // A marker's fields are copied by hand into the caller's packet, and the node's data
            // pointer is cleared before the node is freed.
            if (IsFlushPacket(Node)) {
                // Drops whatever the caller's packet still held before it is filled.
                LAVC(av_packet_unref)(Packet);
                Packet->data = Node->data;
                Packet->size = 0;
                Packet->pos = Node->pos;
                Packet->pts = Node->pts;
                Packet->stream_index = Node->stream_index;
                Node->data = nullptr;
            } else {
                // Ordinary packets hand their reference over, so the node is left empty for
                // av_packet_free.
                LAVC(av_packet_move_ref)(Packet, Node);
            }
            LAVC(av_packet_free)(&Node);
            return 1;
        }
        // Returns 0 at once when empty and not blocking; 1 means a packet was handed out.
        if (!Block)
            return 0;
        // Woken by Put or SetAbort; the loop checks Abort and the list again after each wake.
        Cond.wait(Guard);
    }
}

// Empties the queue, markers included, and leaves Abort as it was; the read thread puts the seek's
// marker in afterwards.
void TPacketQueue::Flush() {
    std::lock_guard<std::mutex> Guard(Lock);
    for (AVPacket* Node : Packets) {
        if (IsFlushPacket(Node))
            Node->data = nullptr;
        LAVC(av_packet_free)(&Node);
    }
    Packets.clear();
    Count = 0;
    Bytes = 0;
}

void TPacketQueue::SetAbort() {
    {
        std::lock_guard<std::mutex> Guard(Lock);
        Abort = true;
    }
    // Wakes every waiting Get, so each one returns -1.
    Cond.notify_all();
}

int TPacketQueue::PacketCount() {
    std::lock_guard<std::mutex> Guard(Lock);
    return Count;
}

int64_t TPacketQueue::ByteCount() {
    std::lock_guard<std::mutex> Guard(Lock);
    return Bytes;
}

// ---- Picture buffers and the SDL side ----

bool TPictureBuffer::Allocate(int W, int H) {
    // Freeing first lets the buffer be allocated again at a new size; on any failure it stays
    // empty with size 0.
    Free();
    if (W <= 0 || H <= 0)
        return false;
    // One block holds all YUV 4:2:0 planes with 32-byte aligned lines; Data[0] owns it, so Free
    // releases only that pointer.
    if (LAVU(av_image_alloc)(Data, Linesize, W, H, AV_PIX_FMT_YUV420P, 32) < 0) {
        Data[0] = nullptr;
        return false;
    }
    Width = W;
    Height = H;
    return true;
}

// Calling Free twice is harmless: every pointer is cleared and HasPicture is reset.
void TPictureBuffer::Free() {
    if (Data[0])
        LAVU(av_freep)(&Data[0]);
    for (int I = 0; I < 4; ++I) {
        Data[I] = nullptr;
        Linesize[I] = 0;
    }
    Width = Height = 0;
    HasPicture = false;
}

// Texture, renderer and window are destroyed in that order, each before what it was made from.
void TPlayerSdl::Destroy() {
    if (Texture)
        SDLF(SDL_DestroyTexture)(Texture);
    if (Renderer)
        SDLF(SDL_DestroyRenderer)(Renderer);
    if (Window)
        SDLF(SDL_DestroyWindow)(Window);
    if (WakeWindow)
        SDLF(SDL_DestroyWindow)(WakeWindow);
    WakeWindow = nullptr;
    Texture = nullptr;
    Renderer = nullptr;
    Window = nullptr;
    Handle = 0;
    TextureWidth = TextureHeight = 0;
    TextureFilled = false;
}

TPlayback::~TPlayback() {
    // Joins here too in case ClosePlayback has not ended the read thread.
    if (ReadThread.joinable())
        ReadThread.join();
    if (Scaler)
        LSWS(sws_freeContext)(Scaler);
    if (Resampler)
        LSWR(swr_free)(&Resampler);
    if (AudioPacket)
        LAVC(av_packet_free)(&AudioPacket);
    if (AudioFrame)
        LAVU(av_frame_free)(&AudioFrame);
    if (AudioBuffer)
        LAVU(av_freep)(&AudioBuffer);
    if (WaveRing)
        LAVU(av_freep)(&WaveRing);
}

// Decoding ahead of the packet loop: a thread per input file with decoded streams reads the file, corrects
// the timestamps and decodes, and hands each packet with its frames to the loop through a bounded queue. The
// loop takes them in read order and encodes and writes on the worker as before, so the output is the one a
// run that decodes on the worker makes.
#include "engine/FFmpegFrameQueue.h"
#include "engine/FFmpegTranscode.h"

#include "media/FFmpegLoader.h"
#include "media/MyUtils.h"

#include <QThread>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <thread>

namespace {

// How much the decode threads may run ahead of the loop: packets, and bytes of decoded frames (some 720p
// pictures).
constexpr size_t AheadPackets = 256;
constexpr size_t AheadFrameBytes = size_t(8) << 20;

// The packet a frame was decoded from: decode threads number the packets they send in the position field,
// which the decoder copies to the frames it makes from them. 0 when the frame does not say.
int64_t SourceOf(const AVFrame* Frame) {
    return Frame->pkt_pos > 0 ? Frame->pkt_pos : 0;
}

} // namespace

// The decode threads of a run and what they decoded.
class TDecodeAhead {
public:
    // One input file read and decoded on its own thread.
    struct TReader {
        int File = 0;
        AVFormatContext* Input = nullptr; // the file, read only by this thread while it runs
        bool Dump = false;                // the packet dump option and its hex flag
        bool HexDump = false;
        TFrameQueue Queue{AheadPackets, AheadFrameBytes};
        std::thread Thread;
        // The thread's own copies of the file's stream records: the clocks the timestamp corrections read,
        // moved on as the loop moves the records on.
        std::vector<TInputStreamState> Clocks;
        std::atomic<bool> Ended{false}; // the thread has left its body
        TDecodedPacket Current;         // what the loop took last
        int64_t Taken = 0;              // the sequence of the last packet the loop took
        // What the thread held when the queue closed: frames in it may come from packets the loop took
        // (a decoder gives a held-back picture after a later packet). Read only after the thread ended.
        TDecodedPacket Unsent;
    };

    std::vector<std::unique_ptr<TReader>> Readers; // by input file; none for a file the loop reads itself
    std::vector<bool> Decoded;                     // by input stream: its frames come from a reader
    std::vector<std::vector<TFramePtr>> Drained;   // by input stream: what draining after the loop gives
    bool Finished = false;

    ~TDecodeAhead() { End(); }

    // Closes every queue and waits for every thread. On the main thread it serves the hand-overs a thread may
    // be waiting for meanwhile (a library log line).
    void End() {
        for (auto& Reader : Readers)
            if (Reader)
                Reader->Queue.Close();
        for (auto& Reader : Readers) {
            if (!Reader || !Reader->Thread.joinable())
                continue;
            if (OnMainThread())
                while (!Reader->Ended.load()) {
                    ServeMainThreadHandOvers();
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            Reader->Thread.join();
        }
    }

    // The body of a reader's thread.
    static void Read(TTranscodeRun& Run, TReader& Reader);
    // Sends Packet (nullptr: drain) to Clock's decoder and takes every frame it gives into Item; the clock
    // follows each frame. False on a decoding error.
    static bool Decode(TInputStreamState& Clock, AVPacket* Packet, int64_t Sequence, TDecodedPacket& Item);
};

bool TDecodeAhead::Decode(TInputStreamState& Clock, AVPacket* Packet, int64_t Sequence,
                          TDecodedPacket& Item) {
    AVCodecContext* Dec = Clock.Decoder;
    auto ReceiveAll = [&]() -> bool {
        for (;;) {
            TFramePtr Frame(FF.avutil.av_frame_alloc());
            if (!Frame)
                throw FFmpegException(QStringLiteral("av_mallocz fail"));
            const int Ret = FF.avcodec.avcodec_receive_frame(Dec, Frame.get());
            if (Ret == AVERROR(EAGAIN) || Ret == AVERROR_EOF)
                return true;
            if (Ret < 0)
                return false;
            FollowFrameClock(Clock, Frame.get());
            Item.Frames.push_back(std::move(Frame));
        }
    };
    const int64_t Position = Packet ? Packet->pos : -1;
    for (;;) {
        if (Packet)
            Packet->pos = Sequence;
        const int Ret = FF.avcodec.avcodec_send_packet(Dec, Packet);
        if (Packet)
            Packet->pos = Position;
        if (Ret == AVERROR(EAGAIN)) {
            if (!ReceiveAll())
                return false;
            continue;
        }
        if (Ret < 0 && Ret != AVERROR_EOF)
            return false;
        break;
    }
    return ReceiveAll();
}

void TDecodeAhead::Read(TTranscodeRun& Run, TReader& Reader) {
    struct TEndedGuard {
        std::atomic<bool>& Ended;
        ~TEndedGuard() { Ended.store(true); }
    } Guard{Reader.Ended};
    AVFormatContext* Input = Reader.Input;
    TInputFileState& File = Run.InputFiles[Reader.File];
    int64_t Sequence = 0;
    for (;;) {
        TDecodedPacket Item;
        try {
            Item.Packet.reset(FF.avcodec.av_packet_alloc());
            if (!Item.Packet)
                throw FFmpegException(QStringLiteral("av_mallocz fail"));
            AVPacket* Packet = Item.Packet.get();
            Item.ReadResult = FF.avformat.av_read_frame(Input, Packet);
            if (Item.ReadResult == AVERROR(EAGAIN)) {
                if (!Reader.Queue.Push(std::move(Item)))
                    return;
                QThread::msleep(10);
                continue;
            }
            if (Item.ReadResult < 0) {
                Reader.Queue.Push(std::move(Item));
                return;
            }
            Item.Sequence = ++Sequence;
            if (Reader.Dump)
                FF.avformat.av_pkt_dump_log2(nullptr, AV_LOG_DEBUG, Packet, Reader.HexDump,
                                             Input->streams[Packet->stream_index]);
            if (Packet->stream_index < File.StreamCount) {
                TInputStreamState& Clock = Reader.Clocks[size_t(Packet->stream_index)];
                if (!Clock.Idle) {
                    // The same steps, on the same records, as the loop and its per-packet routine take.
                    Run.CorrectTimestamps(Packet, Clock, File);
                    if (Clock.ExpectedTime == AV_NOPTS_VALUE)
                        Clock.ExpectedTime = Clock.CurrentTime;
                    int64_t Duration = 0;
                    FollowPacketClock(Clock, Packet, Duration);
                    const AVMediaType Type = Clock.Stream->codecpar->codec_type;
                    if (Clock.Decode && (Type == AVMEDIA_TYPE_VIDEO || Type == AVMEDIA_TYPE_AUDIO))
                        Item.DecodeFailed = !Decode(Clock, Packet, Item.Sequence, Item);
                    else if (Clock.Decode && Type == AVMEDIA_TYPE_SUBTITLE)
                        Clock.CurrentTime = Clock.ExpectedTime;
                }
            }
        } catch (const std::exception& E) {
            Item.Failure = QString::fromUtf8(E.what());
        } catch (...) {
            Item.Failure = QStringLiteral("Unknown error while decoding");
        }
        const bool Failed = !Item.Failure.isEmpty();
        if (!Reader.Queue.Push(std::move(Item))) {
            Reader.Unsent = std::move(Item); // a refused push leaves the item as it was
            return;
        }
        if (Failed)
            return;
    }
}

void TTranscodeRun::StartDecodeThreads() {
    if (!Control.ThreadedCoding || JoinMode || Engine.FOpt.RateEmu)
        return;
    auto Threads = std::make_shared<TDecodeAhead>();
    Threads->Decoded.assign(InputStreams.size(), false);
    Threads->Drained.resize(InputStreams.size());
    Threads->Readers.resize(InputFiles.size());
    bool Any = false;
    for (size_t F = 0; F < InputFiles.size(); ++F) {
        const TInputFileState& File = InputFiles[F];
        std::unique_ptr<TDecodeAhead::TReader> Reader;
        for (int I = File.FirstInput; I < File.FirstInput + File.StreamCount; ++I) {
            const TInputStreamState& Ist = InputStreams[size_t(I)];
            const AVMediaType Type = Ist.Stream->codecpar->codec_type;
            if (!Ist.Decode || !Ist.DecoderOpen || (Type != AVMEDIA_TYPE_VIDEO && Type != AVMEDIA_TYPE_AUDIO))
                continue;
            if (!Reader)
                Reader = std::make_unique<TDecodeAhead::TReader>();
            Threads->Decoded[size_t(I)] = true;
        }
        if (!Reader)
            continue;
        Reader->File = int(F);
        Reader->Input = Engine.FInputFiles[F].Context.get();
        Reader->Dump = Engine.FOpt.DoPktDump;
        Reader->HexDump = Engine.FOpt.DoHexDump;
        Reader->Clocks.assign(InputStreams.begin() + File.FirstInput,
                              InputStreams.begin() + File.FirstInput + File.StreamCount);
        Threads->Readers[F] = std::move(Reader);
        Any = true;
    }
    if (!Any)
        return;
    Ahead = Threads;
    for (auto& Reader : Ahead->Readers)
        if (Reader)
            Reader->Thread = std::thread(&TDecodeAhead::Read, std::ref(*this), std::ref(*Reader));
}

int TTranscodeRun::ReadPacket(int F, AVPacket* Packet, bool& Corrected) {
    TDecodeAhead::TReader* Reader = Ahead ? Ahead->Readers[size_t(F)].get() : nullptr;
    if (!Reader) {
        Corrected = false;
        return FF.avformat.av_read_frame(Engine.FInputFiles[F].Context.get(), Packet);
    }
    Corrected = true;
    Reader->Current = TDecodedPacket();
    // A run on the main thread lets the decode thread hand its log lines over while it waits for it.
    static const std::function<void()> ServeHandOvers = [] { ServeMainThreadHandOvers(); };
    if (!Reader->Queue.Pop(Reader->Current, OnMainThread() ? ServeHandOvers : nullptr))
        return AVERROR_EOF;
    if (!Reader->Current.Failure.isEmpty())
        throw FFmpegException(Reader->Current.Failure);
    if (Reader->Current.ReadResult >= 0) {
        FF.avcodec.av_packet_move_ref(Packet, Reader->Current.Packet.get());
        Reader->Taken = Reader->Current.Sequence;
    }
    return Reader->Current.ReadResult;
}

bool TTranscodeRun::DecodedAhead(int IstIndex) const {
    return Ahead && Ahead->Decoded[size_t(IstIndex)];
}

int TTranscodeRun::OutputDecodedAhead(TInputStreamState& Ist, int IstIndex, const AVPacket* Packet) {
    int Count = 0;
    if (!Packet) {
        std::vector<TFramePtr> Frames = std::move(Ahead->Drained[size_t(IstIndex)]);
        Ahead->Drained[size_t(IstIndex)].clear();
        for (TFramePtr& Frame : Frames) {
            OutputFrame(Ist, IstIndex, nullptr, Frame.get(), ++Count);
            Frame.reset();
        }
        return 0;
    }
    TDecodedPacket& Current = Ahead->Readers[size_t(Ist.FileIndex)]->Current;
    for (TFramePtr& Frame : Current.Frames) {
        OutputFrame(Ist, IstIndex, Packet, Frame.get(), ++Count);
        Frame.reset();
    }
    Current.Frames.clear();
    return Current.DecodeFailed ? -1 : 0;
}

void TTranscodeRun::FinishDecodeThreads() {
    if (!Ahead || Ahead->Finished)
        return;
    Ahead->End();
    Ahead->Finished = true;
    // The decoders have taken packets the loop did not: of what they gave and still hold, the frames made
    // from packets the loop took are what draining them right after the loop's last packet would give.
    // Such a frame would have come out of the drain, which gives frames their own presentation time.
    for (auto& Reader : Ahead->Readers) {
        if (!Reader)
            continue;
        const TInputFileState& File = InputFiles[size_t(Reader->File)];
        std::deque<TDecodedPacket> Left = Reader->Queue.TakeAll();
        Left.push_back(std::move(Reader->Unsent));
        for (TDecodedPacket& Item : Left) {
            if (Item.ReadResult < 0 || Item.Frames.empty())
                continue;
            const int IstIndex = File.FirstInput + Item.Packet->stream_index;
            for (TFramePtr& Frame : Item.Frames) {
                const int64_t Source = SourceOf(Frame.get());
                if (Source == 0 || Source > Reader->Taken)
                    continue;
                Frame->best_effort_timestamp = Frame->pts;
                Ahead->Drained[size_t(IstIndex)].push_back(std::move(Frame));
            }
        }
        for (int I = 0; I < File.StreamCount; ++I) {
            const int IstIndex = File.FirstInput + I;
            if (!Ahead->Decoded[size_t(IstIndex)])
                continue;
            TDecodedPacket Rest;
            TInputStreamState Clock = Reader->Clocks[size_t(I)];
            TDecodeAhead::Decode(Clock, nullptr, 0, Rest);
            for (TFramePtr& Frame : Rest.Frames) {
                const int64_t Source = SourceOf(Frame.get());
                if (Source > Reader->Taken)
                    continue;
                Ahead->Drained[size_t(IstIndex)].push_back(std::move(Frame));
            }
        }
    }
}

void TTranscodeRun::EndDecodeThreads() {
    if (!Ahead)
        return;
    Ahead->End();
    Ahead->Readers.clear();
    Ahead->Drained.clear();
}

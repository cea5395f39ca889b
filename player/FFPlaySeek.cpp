// Seeking: requests, the key frame at or before a target, and carrying a request out on the read thread.
#include "player/FFPlayInternal.h"

#include <climits>

namespace {

using TA = TPlaybackAccess;

enum TKeySearch { ksFound, ksTooLate, ksInterrupted };

// Reads on from the current place to the first video key frame. ksFound leaves it in Packet when it is
// shown at or before Target (microseconds); ksTooLate when it (or any picture met on the way) comes later,
// or none comes; ksInterrupted on abort or a newer seek request.
TKeySearch FindKeyFrame(TPlayback* P, AVPacket* Packet, int64_t Target) {
    const AVRational Tb = P->VideoStream->time_base;
    for (int N = 0; N < PlayConst::KeySearchPackets; ++N) {
        if (P->Abort || P->SeekRequest)
            return ksInterrupted;
        P->Reading = true;
        const int Ret = LAVF(av_read_frame)(P->Format, Packet);
        P->Reading = false;
        if (Ret < 0)
            return ksTooLate;
        if (Packet->stream_index == P->VideoStreamIndex) {
            const int64_t Pts = ToMicroseconds(Packet->pts != AV_NOPTS_VALUE ? Packet->pts : Packet->dts, Tb);
            if (Packet->flags & AV_PKT_FLAG_KEY) {
                if (Pts == AV_NOPTS_VALUE || Pts <= Target)
                    return ksFound;
                LAVC(av_packet_unref)(Packet);
                return ksTooLate;
            }
            // Decoding times only rise: once one passes the target, so does the next key frame.
            const int64_t Dts = Packet->dts != AV_NOPTS_VALUE ? ToMicroseconds(Packet->dts, Tb) : Pts;
            if (Dts != AV_NOPTS_VALUE && Dts > Target) {
                LAVC(av_packet_unref)(Packet);
                return ksTooLate;
            }
        }
        LAVC(av_packet_unref)(Packet);
    }
    return ksTooLate;
}

// Seeks to the nearest seek point at or before Ts (microseconds); the library's result.
int SeekAtOrBefore(AVFormatContext* Ic, int64_t Ts, int Flags) {
    int Ret = LAVF(avformat_seek_file)(Ic, -1, INT64_MIN, Ts, Ts, Flags);
    if (Ret < 0)
        Ret = LAVF(av_seek_frame)(Ic, -1, Ts, Flags | AVSEEK_FLAG_BACKWARD);
    if (Ret < 0)
        Ret = LAVF(av_seek_frame)(Ic, -1, Ts, Flags & ~AVSEEK_FLAG_BACKWARD);
    return Ret;
}

// Moves the read position to the file's first key frame, leaving it in Packet (HasKey) when there is
// video. Where the container can, this is a byte seek to the start: a time seek lands on any packet near
// the first time in a transport or program stream, maybe after the first key frame.
int SeekToStart(TPlayback* P, int Flags, AVPacket* Packet, bool& HasKey) {
    AVFormatContext* Ic = P->Format;
    int Ret = -1;
    if (Ic->iformat && !(Ic->iformat->flags & AVFMT_NO_BYTE_SEEK) && (Ic->iformat->flags & AVFMT_TS_DISCONT))
        Ret = LAVF(av_seek_frame)(Ic, -1, 0, AVSEEK_FLAG_BYTE);
    if (Ret < 0)
        Ret = SeekAtOrBefore(Ic, std::min<int64_t>(P->StartTime, 0) - 1, Flags);
    if (Ret < 0)
        Ret = SeekAtOrBefore(Ic, P->StartTime, Flags);
    if (Ret < 0 || !P->VideoStream)
        return Ret;
    const TKeySearch Found = FindKeyFrame(P, Packet, INT64_MAX);
    if (Found == ksInterrupted)
        return 1;
    HasKey = Found == ksFound;
    return 0;
}

// Moves the read position to the video key frame at or before Target (microseconds on the streams' time
// line). Containers without an index (transport and program streams) land anywhere near a time, so
// earlier points are tried, each twice as far back, until a key frame at or before the target is met.
// 0 on success, with the key frame's packet in Packet when HasKey; below 0 when seeking failed; 1 when a
// newer request or the end of playback interrupted it.
int SeekToKeyFrame(TPlayback* P, int64_t Target, int Flags, AVPacket* Packet, bool& HasKey) {
    HasKey = false;
    int64_t Back = 0;
    for (int Attempt = 1;; ++Attempt) {
        const int64_t SeekTs = Target - Back;
        // At or before the first picture, or no key frame found in time: start from the beginning.
        if (SeekTs <= P->StartTime || Attempt > PlayConst::MaxSeekAttempts)
            return SeekToStart(P, Flags, Packet, HasKey);
        const int Ret = SeekAtOrBefore(P->Format, SeekTs, Flags);
        if (Ret < 0)
            return Attempt == 1 ? Ret : SeekToStart(P, Flags, Packet, HasKey);
        if (!P->VideoStream)
            return 0;
        const TKeySearch Found = FindKeyFrame(P, Packet, Target);
        if (Found == ksInterrupted)
            return 1;
        if (Found == ksFound) {
            HasKey = true;
            return 0;
        }
        Back = Back ? Back * 2 : 1000000;
    }
}

// Carries out the newest seek request: the queues start again behind a flush marker that tells the

} // namespace

// video thread the seek's number and target.
void CarryOutSeek(TPlayback* P, AVPacket* Packet) {
    TCustomPlayer* Pl = P->Player;
    int64_t Target;
    int Flags, Serial;
    {
        std::lock_guard<std::mutex> Guard(P->SeekLock);
        Target = P->SeekTarget;
        Flags = P->SeekFlags;
        Serial = P->SeekSerial;
        P->SeekRequest = false;
    }
    const bool ByteSeek = Flags & AVSEEK_FLAG_BYTE;
    bool HasKey = false;
    int Ret;
    if (ByteSeek) {
        Ret = LAVF(avformat_seek_file)(P->Format, -1, INT64_MIN, Target, INT64_MAX, Flags);
        if (Ret < 0)
            Ret = LAVF(av_seek_frame)(P->Format, -1, Target, Flags);
    } else {
        // The key frame at or before the target; the pictures up to the target are decoded and passed over.
        Ret = SeekToKeyFrame(P, Target, Flags & ~(AVSEEK_FLAG_ANY | AVSEEK_FLAG_BACKWARD), Packet, HasKey);
    }
    if (Ret > 0)
        return; // a newer request or the end of playback came first
    const int64_t Exact = ByteSeek ? AV_NOPTS_VALUE : Target;
    if (Ret < 0) {
        TA::Report(Pl, QStringLiteral("%1: error while seeking").arg(P->FileName), false);
        if (P->VideoStream) {
            P->VideoQueue.PutFlush(Serial, false, AV_NOPTS_VALUE);
            TA::FrameShown(Pl).Set();
        }
    } else {
        if (P->AudioStream) {
            P->AudioQueue.Flush();
            P->AudioQueue.PutFlush(Serial, true, Exact);
            if (Exact != AV_NOPTS_VALUE)
                P->AudioClockValue = double(Exact) / 1000000.0; // until the first sound after the seek
        }
        P->AudioDropBefore = Exact;
        if (P->VideoStream) {
            P->VideoQueue.Flush();
            P->VideoQueue.PutFlush(Serial, true, Exact);
            TA::FrameShown(Pl).Reset();
            if (HasKey)
                P->VideoQueue.Put(Packet);
        } else {
            P->SeekSinceReport = true;
        }
    }
    LAVC(av_packet_unref)(Packet);
    if (!P->VideoStream)
        P->StepSerial = Serial;
    P->EofReported = false;
    P->ReachedEnd = false;
    P->EndStateSent = false;
    TA::SeekDone(Pl).Set();
}

void RequestSeek(TPlayback* P, int64_t Target, int64_t Rel, int Flags) {
    std::lock_guard<std::mutex> Guard(P->SeekLock);
    P->SeekTarget = Target;
    P->SeekRel = Rel;
    P->SeekFlags = Flags & 0x0F;
    TA::SeekDone(P->Player).Reset();
    ++P->SeekSerial;
    P->StepsWanted = 0;
    P->SeekRequest = true;
}

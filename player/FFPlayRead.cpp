// The read thread: opens the file, chooses the streams and feeds their packet queues.
#include "player/FFPlayInternal.h"

#include "media/FileTimeLine.h"

#include <chrono>

namespace {

using TA = TPlaybackAccess;

// Lets blocking library I/O of this playback's read thread end when the playback is aborted, and
// opening end when it takes longer than the player's time limit.
int DecodeInterrupt(void* Opaque) {
    TPlayback* P = static_cast<TPlayback*>(Opaque);
    if (P->Abort)
        return 1;
    // Deadline 0 means no time limit. The deadline only counts while OpenStatus is still 0: once
    // opening has ended, only Abort interrupts. Example: with OpenTimeLimit 5000 the deadline lies
    // 5 000 000 µs after the open began.
    const int64_t Deadline = P->OpenDeadline;
    return P->OpenStatus == 0 && Deadline > 0 && LAVU(av_gettime)() > Deadline ? 1 : 0;
}

// it ends the filtering.
bool AudioBeforeSeekTarget(TPlayback* P, const AVPacket* Packet) {
    // Nothing is filtered when no seek target is set.
    if (P->AudioDropBefore == AV_NOPTS_VALUE)
        return false;
    const AVRational Tb = P->AudioStream->time_base;
    const int64_t Start = ToMicroseconds(Packet->pts, Tb);
    // Drops a packet that ends at or before the target. Example: target 10 000 000 µs; a packet at
    // 9.96 s lasting 0.04 s ends at 10.0 s and is dropped. The next one, starting at 10.0 s, is
    // kept and clears the target.
    if (Start != AV_NOPTS_VALUE && Start + ToMicroseconds(Packet->duration, Tb) <= P->AudioDropBefore)
        return true;
    P->AudioDropBefore = AV_NOPTS_VALUE;
    return false;
}

// Sets the file's own time line from the played streams: its start (the time shown as 0) and duration, in
// microseconds, by the rule the engine counts marks with.
void ChooseTimeLine(TPlayback* P) {
    TTimeLineStreams Played;
    if (P->VideoStream)
        Played.push_back(P->VideoStreamIndex);
    if (P->AudioStream)
        Played.push_back(P->AudioStreamIndex);
    P->StartTime = FileTimeOrigin(P->Format, Played);
    // Hands over the abort flag along with the played streams.
    P->Duration = FileTimeLength(P->Format, Played, &P->Abort);
}

} // namespace

void SleepMs(int Ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
}

int64_t ToMicroseconds(int64_t Ts, AVRational TimeBase) {
    // AV_NOPTS_VALUE passes through unchanged. Example: 90000 in a 1/90000 time base gives 1 000
    // 000.
    return Ts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE
                                : LAVU(av_rescale_q)(Ts, TimeBase, AVRational{1, AV_TIME_BASE});
}

void ReadThreadRun(TPlayback* P) {
    TCustomPlayer* Pl = P->Player;
    AVFormatContext*& Ic = P->Format;
    // Stays true until a stream is open and the time line is set. It decides whether the read loop
    // runs and whether a quit event is pushed at the end.
    bool Failed = true;
    AVPacket* Packet = LAVC(av_packet_alloc)();
    AVDictionary* Options = nullptr;
    if (Pl->FrameWidth > 0 && Pl->FrameHeight > 0)
        LAVU(av_dict_set)
    (&Options, "video_size",
     QStringLiteral("%1x%2").arg(Pl->FrameWidth).arg(Pl->FrameHeight).toUtf8().constData(), 0);
    const AVIOInterruptCB Interrupt{DecodeInterrupt, P};
    // Without a packet nothing is opened and the result is ENOMEM.
    int OpenResult = Packet ? 0 : AVERROR(ENOMEM);
    // A named pipe gets its own I/O context, whose reads wait in short steps and ask the interrupt
    // in between.
    if (OpenResult == 0 && IsNamedPipe(P->FileName)) {
        P->Pipe = OpenPipeInput(P->FileName, Interrupt);
        if (!P->Pipe)
            OpenResult = AVERROR(errno ? errno : EIO);
    }
    if (OpenResult == 0)
        OpenResult = PlayerOpenInput(&Ic, P->FileName, &Options, Interrupt, P->Pipe ? P->Pipe->IO : nullptr);
    LAVU(av_dict_free)(&Options);
    if (OpenResult < 0) {
        // Cleared so the closing step below skips the input.
        Ic = nullptr;
        TA::SetLastError(Pl, PlayerOpenErrorText(P->FileName, OpenResult));
    } else if (LAVF(avformat_find_stream_info)(Ic, nullptr) < 0) {
        TA::SetLastError(Pl, QStringLiteral("%1: could not find codec parameters").arg(P->FileName));
    } else {
        // The stream probe may have read to the end; clearing the flag keeps the read loop from
        // taking that as the file's end.
        if (Ic->pb)
            Ic->pb->eof_reached = 0;
        const QByteArray FormatName = Ic->iformat ? QByteArray(Ic->iformat->name) : QByteArray();
        P->ImageSequence = FormatName == "image2";
        P->Capture = FormatName == "vfwcap" || FormatName == "video4linux2,v4l2";

        int ACounter, VCounter, SCounter;
        // Each stream of a type lowers that type's counter, and a stream is chosen while the
        // counter is still 0 or more. Example: counter 1 with audio at indexes 0, 2 and 3 chooses
        // 0, then 2, and skips 3, so the second audio stream is played. A counter above the count
        // chooses the last stream; a negative counter chooses none.
        TA::Counters(Pl, ACounter, VCounter, SCounter);
        int AudioIndex = -1, VideoIndex = -1;
        for (unsigned I = 0; I < Ic->nb_streams; ++I) {
            AVStream* St = Ic->streams[I];
            // Every stream starts out discarded.
            St->discard = AVDISCARD_ALL;
            switch (St->codecpar->codec_type) {
            case AVMEDIA_TYPE_AUDIO:
                if (ACounter >= 0 && !Pl->DisableAudio)
                    AudioIndex = int(I);
                --ACounter;
                break;
            case AVMEDIA_TYPE_VIDEO:
                if (VCounter >= 0 && !Pl->DisableVideo)
                    VideoIndex = int(I);
                --VCounter;
                break;
            case AVMEDIA_TYPE_SUBTITLE:
                // Subtitle streams are never opened: their packets are dropped.
                --SCounter;
                break;
            default:
                break;
            }
        }
        // The streams' sound device and the refresh timer are SDL's.
        while (!P->SdlReady.WaitFor(5) && !P->Abort) {
        }
        // Aborted during the wait: no stream is opened.
        if (P->Abort) {
            AudioIndex = -1;
            VideoIndex = -1;
        }
        if (AudioIndex >= 0)
            StreamComponentOpen(P, AudioIndex);
        if (VideoIndex >= 0)
            StreamComponentOpen(P, VideoIndex);
        // Without video, the sound is shown as a waveform unless display is disabled.
        if (VideoIndex < 0 && !Pl->DisableDisplay)
            P->ShowWaveform = true;

        if (P->Abort) {
            // Given up while SDL started: whoever ended it reports why.
        } else if (P->VideoStreamIndex < 0 && P->AudioStreamIndex < 0) {
            TA::SetLastError(
                Pl, QStringLiteral("%1: could not open codecs, no stream to play.").arg(P->FileName));
        } else {
            ChooseTimeLine(P);
            Failed = false;
            // Ends OpenPlayback's wait with success; it is set only after the time line is known.
            P->OpenStatus = 1;
        }
    }

    if (!Failed) {
        bool Eof = false;
        bool EofQueued = false; // the empty packet that drains the video decoder is queued
        while (!P->Abort) {
            // The input is told of each change of pause once.
            if (P->Paused != P->LastPaused) {
                P->LastPaused = P->Paused;
                if (P->LastPaused)
                    LAVF(av_read_pause)(Ic);
                else
                    LAVF(av_read_play)(Ic);
            }
            // After a seek, the end of the file may be met again, so the end state starts over.
            if (P->SeekRequest) {
                CarryOutSeek(P, Packet);
                Eof = false;
                EofQueued = false;
                continue;
            }
            // Holds off reading while the queues together pass MaxQueueBytes, or while each played
            // stream has enough: audio by bytes, video by packet count. A stream that is not
            // played counts as full.
            if (P->AudioQueue.ByteCount() + P->VideoQueue.ByteCount() > PlayConst::MaxQueueBytes ||
                ((P->AudioQueue.ByteCount() > PlayConst::AudioQueueFill || !P->AudioStream) &&
                 (P->VideoQueue.PacketCount() > PlayConst::VideoQueueFill || !P->VideoStream))) {
                SleepMs(10);
                continue;
            }
            if ((Ic->pb && Ic->pb->eof_reached) || Eof) {
                // Only one draining packet is queued per end; a seek allows another.
                if (P->VideoStream && !EofQueued) {
                    EofQueued = true;
                    // An empty packet makes the decoder hand out the pictures it still holds.
                    AVPacket* Empty = LAVC(av_packet_alloc)();
                    if (Empty) {
                        Empty->stream_index = P->VideoStreamIndex;
                        P->VideoQueue.Put(Empty);
                        LAVC(av_packet_free)(&Empty);
                    }
                    TA::FrameShown(Pl).Set();
                }
                // At the end the loop idles in 10 ms steps until a seek or an abort.
                P->ReachedEnd = true;
                SleepMs(10);
                continue;
            }
            // Reading marks that the thread is inside av_read_frame.
            P->Reading = true;
            const int Ret = LAVF(av_read_frame)(Ic, Packet);
            P->Reading = false;
            // Aborted during the read: the packet is dropped and the loop ends.
            if (P->Abort) {
                LAVC(av_packet_unref)(Packet);
                break;
            }
            if (Ret < 0) {
                if (P->VideoStream)
                    TA::FrameShown(Pl).Set();
                // Reported once until a seek clears EofReported; image sequences are never
                // reported.
                if (!P->ImageSequence && !P->EofReported) {
                    // The end of the file is where reading stops, not a fault: only a read error is one.
                    P->EofReported = true;
                    if (Ret == AVERROR_EOF)
                        TA::Log(Pl, plInfo, QStringLiteral("%1: end of file").arg(P->FileName));
                    else
                        TA::Report(Pl, QStringLiteral("%1: read error").arg(P->FileName), false);
                }
                if (Ret == AVERROR_EOF)
                    Eof = true;
                // Only an I/O error that is not the end ends the loop; other failures are retried
                // after 100 ms.
                if (Ic->pb && Ic->pb->error && Ret != AVERROR_EOF)
                    break;
                SleepMs(Eof ? 10 : 100);
                continue;
            }
            // Audio from before a seek target is dropped; packets of any other stream are only
            // unreffed.
            if (Packet->stream_index == P->AudioStreamIndex && !AudioBeforeSeekTarget(P, Packet))
                P->AudioQueue.Put(Packet);
            else if (Packet->stream_index == P->VideoStreamIndex)
                P->VideoQueue.Put(Packet);
            LAVC(av_packet_unref)(Packet);
        }
        // After an I/O error the thread waits for the abort, so ClosePlayback ends it.
        while (!P->Abort)
            SleepMs(100);
    }

    // Any status other than success becomes -1, which ends OpenPlayback's wait; -2 is set only
    // after the cleanup below.
    if (P->OpenStatus != 1)
        P->OpenStatus = -1;
    if (P->AudioStreamIndex >= 0)
        StreamComponentClose(P, P->AudioStreamIndex);
    if (P->VideoStreamIndex >= 0)
        StreamComponentClose(P, P->VideoStreamIndex);
    if (Ic)
        PlayerCloseInput(&Ic);
    P->Pipe.reset();
    LAVC(av_packet_free)(&Packet);
    // A quit event for this playback is pushed only when opening failed.
    if (Failed)
        TA::PushPlaybackEvent(Pl, P, ueQuit);
    if (P->OpenStatus == -1)
        P->OpenStatus = -2;
}

// The packet loop of a transcode run: reading, timestamp corrections, limits, progress and join mode.
#include "engine/FFmpegTranscode.h"

#include "media/FFmpegLoader.h"
#include "media/FFmpegLogger.h"
#include "media/MyUtils.h"

#include <QThread>
#include <algorithm>
#include <cmath>

namespace {

// File offsets, expected and last packet times, and the start time are held in microseconds. This
// base converts between them and a stream's own time base.
constexpr AVRational MicrosecondBase{1, 1000000};

} // namespace

// ---- Packet loop ----

void TTranscodeRun::CorrectTimestamps(AVPacket* Packet, TInputStreamState& Ist, TInputFileState& File) {
    const TOptionState& Opt = Engine.FOpt;
    const AVRational Base = Ist.Stream->time_base;
    // The file's offset is converted into stream ticks. With TsOffset 2,000,000 µs and a base of
    // 1/90000, 180000 is added to dts and pts.
    const int64_t Offset =
        FF.avutil.av_rescale_q(Engine.FInputFiles[Ist.FileIndex].TsOffset, MicrosecondBase, Base);
    if (Packet->dts != AV_NOPTS_VALUE)
        Packet->dts += Offset;
    if (Packet->pts != AV_NOPTS_VALUE)
        Packet->pts += Offset;
    // Scaling is done only for streams inside the fixed option tables, and a scale of 0 means none
    // is set. For example, pts 1000 with scale 1.5 becomes 1500.
    if (Ist.FileIndex < MAX_FILES && Ist.Index < MAX_STREAMS) {
        const double Scale = Opt.InputTsScale[Ist.FileIndex][Ist.Index];
        if (Scale != 0) {
            if (Packet->pts != AV_NOPTS_VALUE)
                Packet->pts = int64_t(std::llround(double(Packet->pts) * Scale));
            if (Packet->dts != AV_NOPTS_VALUE)
                Packet->dts = int64_t(std::llround(double(Packet->dts) * Scale));
        }
    }
    const AVFormatContext* Context = Engine.FInputFiles[Ist.FileIndex].Context.get();
    // Jumps are looked for only in formats flagged with timestamp discontinuities, and only when
    // the packet has a dts and the stream already has an expected time.
    if (Packet->dts != AV_NOPTS_VALUE && Ist.ExpectedTime != AV_NOPTS_VALUE &&
        (Context->iformat->flags & AVFMT_TS_DISCONT)) {
        const int64_t PktDts = FF.avutil.av_rescale_q(Packet->dts, Base, MicrosecondBase);
        // Right after the seek before a segment the demuxer guesses the decode times of pictures whose
        // stream gives none, and a guess may run ahead of the next packet's own time: that step back is
        // no discontinuity. Before the start nothing is output, so nothing there moves the file's times.
        if (File.Moved && PktDts < Opt.StartTime)
            return;
        // A jump is a gap larger than the threshold (given in seconds), or a dts that falls back
        // behind the stream's last packet time. For example, expected 10,000,000 µs, packet
        // 40,000,000 µs and threshold 10 give Delta 30,000,000. The file offset then drops by that
        // amount, and this packet is pulled back to 10 s. CopyTs turns this off.
        const int64_t Delta = PktDts - Ist.ExpectedTime;
        if ((std::llabs(Delta) > int64_t(double(Opt.DtsDeltaThreshold) * 1000000) ||
             (Ist.PacketTime != AV_NOPTS_VALUE && PktDts + 1 < Ist.PacketTime)) &&
            !Opt.CopyTs) {
            int64_t& FileOffset = Engine.FInputFiles[Ist.FileIndex].TsOffset;
            // The offset belongs to the file, so later packets of every stream in that file get
            // the same shift through the rescale at the top.
            FileOffset -= Delta;
            if (Opt.Verbose > 2)
                Engine.Log(
                    llVerbose,
                    QStringLiteral("timestamp discontinuity %1, new offset= %2").arg(Delta).arg(FileOffset));
            const int64_t Shift = FF.avutil.av_rescale_q(Delta, MicrosecondBase, Base);
            Packet->dts -= Shift;
            if (Packet->pts != AV_NOPTS_VALUE)
                Packet->pts -= Shift;
        }
    }
}

// Each pass checks for a stop, waits at the pause gate, then checks again, so a stop requested
// during a pause ends the run without another read. The pass then picks one input file, checks the
// time and size limits, reads one packet, and processes it.
void TTranscodeRun::Loop() {
    const TOptionState& Opt = Engine.FOpt;
    // Files whose read returned EAGAIN are marked here. They are skipped when choosing until any
    // read succeeds or until every candidate is waiting.
    std::vector<bool> Waiting(InputFiles.size(), false);
    int WaitingCount = 0;
    int CurrentFile = 0; // join mode: the file being consumed
    double MaxOutputTime = 0;
    TPacketPtr Packet(FF.avcodec.av_packet_alloc());
    if (!Packet)
        throw FFmpegException(QStringLiteral("av_mallocz fail"));

    for (;;) {
        if (Control.StopRequested && Control.StopRequested())
            break;
        if (Control.PauseGate)
            Control.PauseGate();
        if (Control.StopRequested && Control.StopRequested())
            break;

        // 1e100 acts as "no candidate yet". If every stream is skipped, FileIndex stays -1.
        double MinInputTime = 1e100;
        double MinOutputTime = 1e100;
        MaxOutputTime = 0;
        int FileIndex = -1;
        if (!JoinMode) {
            for (const TOutputStreamState& Ost : OutputStreams) {
                const TInputStreamState& Ist = InputStreams[Ost.InputIndex];
                if (Waiting[Ist.FileIndex] || InputFiles[Ist.FileIndex].AtEnd || Ost.Ended)
                    continue;
                const double InTime = double(Ist.CurrentTime);
                const double OutTime = Ost.Position();
                // InputSync decides which minimum chooses the file. For example, stream A (input
                // 5, output 3) and stream B (input 4, output 6) give B's file with InputSync and
                // A's file without it.
                if (InTime < MinInputTime) {
                    MinInputTime = InTime;
                    if (Opt.InputSync)
                        FileIndex = Ist.FileIndex;
                }
                if (OutTime < MinOutputTime) {
                    MinOutputTime = OutTime;
                    if (!Opt.InputSync)
                        FileIndex = Ist.FileIndex;
                }
                MaxOutputTime = std::max(MaxOutputTime, OutTime);
            }
            for (const TOutputStreamState& Ost : OutputStreams) {
                const TInputStreamState& Ist = InputStreams[Ost.InputIndex];
                if (Waiting[Ist.FileIndex])
                    continue;
                const int Type = int(Ost.Stream->codecpar->codec_type);
                // Media types 0–3 index MaxFrames. Once any stream reaches its type's frame limit,
                // no file is chosen, which ends the loop unless some file is waiting.
                if (Type >= 0 && Type < 4 && Ost.FrameNumber >= Opt.MaxFrames[Type]) {
                    FileIndex = -1;
                    break;
                }
            }
        } else {
            // Join mode reads only the current file and looks only at its group of output streams.
            // With GroupSize 2, file 1 covers streams 2 and 3.
            FileIndex = CurrentFile;
            const int First = CurrentFile * GroupSize;
            for (int G = First; G < First + GroupSize && G < int(OutputStreams.size()); ++G) {
                const double OutTime = OutputStreams[G].Position();
                MinOutputTime = std::min(MinOutputTime, OutTime);
                MaxOutputTime = std::max(MaxOutputTime, OutTime);
            }
            for (int G = First; G < First + GroupSize && G < int(OutputStreams.size()); ++G) {
                const int Type = int(OutputStreams[G].Stream->codecpar->codec_type);
                if (Type >= 0 && Type < 4 && OutputStreams[G].FrameNumber >= Opt.MaxFrames[Type]) {
                    FileIndex = -1;
                    break;
                }
            }
        }

        // When files are waiting, their marks are cleared and the loop sleeps 10 ms before trying
        // again. Otherwise nothing is left to read and the run ends.
        if (FileIndex < 0) {
            if (JoinMode || WaitingCount == 0)
                break;
            std::fill(Waiting.begin(), Waiting.end(), false);
            WaitingCount = 0;
            QThread::msleep(10);
            continue;
        }
        // The recording-time limit is tested against the furthest stream when the engine stops at
        // the longest stream, and against the slowest stream otherwise.
        if ((Engine.FStopAtLongestStream ? MaxOutputTime : MinOutputTime) >= Opt.RecordingTimeSeconds)
            break;
        if (Opt.LimitFileSize != 0) {
            // Only the first output file's current byte position is compared with the size limit.
            AVIOContext* Io = Engine.FOutputFiles[0]->Context->pb;
            if (Io && FF.avformat.avio_seek(Io, 0, SEEK_CUR) > Opt.LimitFileSize)
                break;
        }

        AVFormatContext* Input = Engine.FInputFiles[FileIndex].Context.get();
        bool Corrected = false;
        // ReadPacket sets Corrected when the packet's times are already final. Such a packet skips
        // both the dump and CorrectTimestamps.
        const int Ret = ReadPacket(FileIndex, Packet.get(), Corrected);
        if (Ret == AVERROR(EAGAIN)) {
            Waiting[FileIndex] = true;
            ++WaitingCount;
            continue;
        }
        // Any other error ends that input. Outside join mode, Shortest ends the whole run and
        // otherwise the other files carry on. In join mode the file is drained and the next one is
        // taken, and after the last file the loop ends.
        if (Ret < 0) {
            InputFiles[FileIndex].AtEnd = true;
            if (!JoinMode) {
                if (Opt.Shortest)
                    break;
                continue;
            }
            EndOfJoinedFile(FileIndex, MaxOutputTime);
            if (FileIndex + 1 >= int(InputFiles.size()))
                break;
            CurrentFile = FileIndex + 1;
            continue;
        }
        std::fill(Waiting.begin(), Waiting.end(), false);
        WaitingCount = 0;
        if (Opt.DoPktDump && !Corrected)
            FF.avformat.av_pkt_dump_log2(nullptr, AV_LOG_DEBUG, Packet.get(), Opt.DoHexDump,
                                         Input->streams[Packet->stream_index]);

        TInputFileState& File = InputFiles[FileIndex];
        // Input streams are numbered across all files. A packet whose stream index lies beyond the
        // count taken at set-up, or that belongs to an unmapped (idle) stream, is dropped
        // unprocessed.
        const int IstIndex = File.FirstInput + Packet->stream_index;
        if (Packet->stream_index < File.StreamCount && !InputStreams[IstIndex].Idle) {
            TInputStreamState& Ist = InputStreams[IstIndex];
            if (!Corrected)
                CorrectTimestamps(Packet.get(), Ist, File);
            // A processing error throws when ExitOnError is set. Otherwise it is logged and the
            // packet is released before the next pass.
            if (ProcessPacket(Ist, IstIndex, Packet.get()) < 0) {
                const QString Msg = QStringLiteral("Error while decoding stream #%1.%2 (%3)")
                                        .arg(Ist.FileIndex)
                                        .arg(Ist.Index)
                                        .arg(StreamTypeName(int(Ist.Stream->codecpar->codec_type)));
                if (Opt.ExitOnError)
                    throw FFmpegException(Msg);
                if (Opt.Verbose >= 0)
                    Engine.Log(llVerbose, Msg);
                FF.avcodec.av_packet_unref(Packet.get());
                continue;
            }
        }
        FF.avcodec.av_packet_unref(Packet.get());
        const int64_t Now = FF.avutil.av_gettime();
        // Progress is reported at most once per ProgressInterval, measured in av_gettime
        // microseconds.
        if (Now - LastReportTime > Control.ProgressInterval) {
            LastReportTime = Now;
            Engine.ReportProgress(*this, false, FileIndex);
        }
    }
}

// The decoders of the finished file are drained by a null packet and then reset. After that, the
// encoders of the first GroupSize output streams are reset and, unless this is the last file,
// reopened. Positions, counters and last times are carried into the later groups, and the next
// file's offset is moved past the finished output.
void TTranscodeRun::EndOfJoinedFile(int FileIndex, double& MaxOutputTime) {
    const TInputFileState& File = InputFiles[FileIndex];
    for (int I = File.FirstInput; I < File.FirstInput + File.StreamCount; ++I) {
        TInputStreamState& Ist = InputStreams[I];
        if (!Ist.Decode)
            continue;
        ProcessPacket(Ist, I, nullptr);
        if (Ist.DecoderOpen)
            FF.avcodec.avcodec_flush_buffers(Ist.Decoder);
        Ist.Drained = true;
    }
    for (int G = 0; G < GroupSize; ++G)
        if (OutputStreams[G].Reencode && OutputStreams[G].EncoderOpen)
            FF.avcodec.avcodec_flush_buffers(OutputStreams[G].Encoder);
    // After the last file the encoders stay closed-off from reopening and no offset is carried
    // forward.
    const bool Last = FileIndex + 1 >= int(InputFiles.size());
    if (!Last) {
        // Drained encoders take no more frames: each is opened again for the next file.
        for (int G = 0; G < GroupSize; ++G) {
            TOutputStreamState& Ost = OutputStreams[G];
            if (!Ost.Reencode || !Ost.EncoderOpen)
                continue;
            const QString Where = QStringLiteral("output stream #%1.%2 (%3)")
                                      .arg(Ost.FileIndex)
                                      .arg(Ost.Index)
                                      .arg(StreamTypeName(int(Ost.Encoder->codec_type)));
            {
                // Closing is serialised with other codec opens and closes through CodecLock.
                std::lock_guard<std::mutex> Lock(CodecLock);
                FF.avcodec.avcodec_close(Ost.Encoder);
            }
            Ost.EncoderOpen = false;
            // The encoder is reopened with the join codec id. The set-up's codec is used if one
            // was chosen, otherwise the default encoder for that id.
            Ost.Encoder->codec_id = Ost.JoinCodecId;
            const AVCodec* Codec = Ost.Setup->Encoder.Codec
                                       ? Ost.Setup->Encoder.Codec
                                       : FF.avcodec.avcodec_find_encoder(Ost.JoinCodecId);
            if (!Codec)
                throw FFmpegException(QStringLiteral("Unsupported codec for %1").arg(Where));
            if (OpenCodecLocked(Ost.Encoder, Codec, nullptr) < 0)
                throw FFmpegException(
                    QStringLiteral("Error while opening codec for %1 - maybe incorrect parameters "
                                   "such as bit_rate, rate, width or height")
                        .arg(Where));
            Ost.EncoderOpen = true;
        }
    }
    const int First = FileIndex * GroupSize;
    // The loop runs upward, so values cascade through all later groups. With GroupSize 2 after
    // file 0, streams 2,3 copy from 0,1 and then streams 4,5 copy from the updated 2,3.
    for (int G = First + GroupSize; G < int(OutputStreams.size()); ++G) {
        OutputStreams[G].OutputPosition = OutputStreams[G - GroupSize].OutputPosition;
        OutputStreams[G].FrameNumber = OutputStreams[G - GroupSize].FrameNumber;
        OutputStreams[G].EndTime = OutputStreams[G - GroupSize].EndTime;
        OutputStreams[G].CopyStarted = OutputStreams[G - GroupSize].CopyStarted;
        OutputStreams[G].LastDts = OutputStreams[G - GroupSize].LastDts;
        OutputStreams[G].Coded = OutputStreams[G - GroupSize].Coded;
    }
    // Only the finished group's positions are measured, so MaxOutputTime becomes how far that
    // file's output reached.
    if (!Last) {
        MaxOutputTime = 0;
        for (int G = First; G < First + GroupSize; ++G)
            MaxOutputTime = std::max(MaxOutputTime, OutputStreams[G].Position());
    }
    for (int G = First; G < First + GroupSize && G < int(OutputStreams.size()); ++G)
        OutputStreams[G].Active = false;
    // The next file's timestamps are shifted past the finished output. For example, 12.5 s adds
    // 12,500,000 µs to its offset.
    if (!Last)
        Engine.FInputFiles[FileIndex + 1].TsOffset += int64_t(std::llround(MaxOutputTime * 1000000.0));
}

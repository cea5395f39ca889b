// What an encoder tells of each coded video frame (the packet's quality side data) and the video statistics
// file with one line per coded frame.
#include "engine/FFmpegTranscode.h"

#include "media/FFmpegLoader.h"

#include <QFile>
#include <cstdio>

namespace {

// Builds the value from four bytes, lowest byte first, so the result does not depend on the host's
// byte order.
uint32_t ReadLe32(const uint8_t* Data) {
    return uint32_t(Data[0]) | uint32_t(Data[1]) << 8 | uint32_t(Data[2]) << 16 | uint32_t(Data[3]) << 24;
}

// The low half comes from the first four bytes and the high half from the next four.
uint64_t ReadLe64(const uint8_t* Data) {
    return uint64_t(ReadLe32(Data)) | uint64_t(ReadLe32(Data + 4)) << 32;
}

} // namespace

// Frames and EndTime are updated for every packet, even when it has no quality side data and false
// is returned. EndTime only grows, and a packet of zero duration still counts one tick.
bool TCodedFrameStats::TakePacket(const AVPacket* Packet) {
    ++Frames;
    if (Packet->pts != AV_NOPTS_VALUE)
        EndTime = std::max(EndTime, Packet->pts + std::max<int64_t>(Packet->duration, 1));
    // The quality statistics: quality (32-bit little-endian), picture type, count of errors, two reserved
    // bytes, then that many 64-bit little-endian squared errors, one per plane.
    size_t Size = 0;
    const uint8_t* Data = FF.avcodec.av_packet_get_side_data(Packet, AV_PKT_DATA_QUALITY_STATS, &Size);
    if (!Data || Size < 8)
        return false;
    Quality = int(ReadLe32(Data));
    PictureType = FF.avutil.av_get_picture_type_char(AVPictureType(Data[4]));
    // The count is capped by the size of Error and then by the bytes present. For example, Size 20
    // with a count of 4 would need 40 bytes, so ErrorCount becomes (20 - 8) / 8 = 1.
    ErrorCount = std::min<int>(Data[5], int(Error.size()));
    if (Size < 8 + size_t(ErrorCount) * 8)
        ErrorCount = int((Size - 8) / 8);
    // Planes past ErrorCount read as 0; Summed gathers each plane's errors across all packets.
    Error.fill(0);
    for (int I = 0; I < ErrorCount; ++I) {
        Error[size_t(I)] = ReadLe64(Data + 8 + 8 * I);
        Summed[size_t(I)] += Error[size_t(I)];
    }
    return true;
}

void TTranscodeRun::NoteCodedVideoPacket(TOutputStreamState& Ost, const AVPacket* Packet) {
    Ost.Coded.TakePacket(Packet);
    const QString& FileName = Engine.FOpt.VStatsFileName;
    if (FileName.isEmpty())
        return;
    // The file is opened on the first coded packet, and mode "w" empties any file already there.
    if (!VideoStatsFile) {
        VideoStatsFile.reset(std::fopen(QFile::encodeName(FileName).constData(), "w"));
        if (!VideoStatsFile)
            throw FFmpegException(QStringLiteral("fopen fail: ") + FileName);
    }
    const AVCodecContext* Enc = Ost.Encoder;
    TVideoStatsFigures Figures;
    Figures.FrameNumber = int(Ost.Coded.Frames);
    Figures.Quality = Ost.Coded.Quality;
    // PSNR is reported only when the encoder computes it and this packet carried at least one
    // error.
    Figures.Psnr = (Enc->flags & AV_CODEC_FLAG_PSNR) && Ost.Coded.ErrorCount > 0;
    Figures.ErrorY = Ost.Coded.Error[0];
    Figures.Width = Enc->width;
    Figures.Height = Enc->height;
    Figures.FrameSize = Packet->size;
    Figures.VideoBytes = VideoBytes;
    // EndTime is counted in ticks of the encoder's time base, so one tick gives the frame
    // duration.
    Figures.Time = double(Ost.Coded.EndTime) * av_q2d(Enc->time_base);
    Figures.FrameDuration = av_q2d(Enc->time_base);
    Figures.PictureType = Ost.Coded.PictureType;
    const QByteArray Line = VideoStatsLine(Figures).toLatin1();
    if (std::fwrite(Line.constData(), 1, size_t(Line.size()), VideoStatsFile.get()) != size_t(Line.size()))
        throw FFmpegException(QStringLiteral("Error writing the video statistics file ") + FileName);
}

// The bytes a file spends on a span of its time line: the packets of every stream shown from START up to
// END (seconds from the file's first picture), for comparing a cut's size with its source's.
// Usage: cvs_span_bytes FILE START END
#include "media/FFmpegLoader.h"
#include "media/FFmpegOwners.h"

#include <QCoreApplication>
#include <QFile>
#include <cmath>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    QCoreApplication App(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: cvs_span_bytes FILE START END\n");
        return 2;
    }
    if (!FFLoader().Load(EngineLibraries)) {
        std::fprintf(stderr, "cvs_span_bytes: the media libraries cannot be loaded\n");
        return 1;
    }
    AVFormatContext* Raw = nullptr;
    if (FF.avformat.avformat_open_input(&Raw, argv[1], nullptr, nullptr) < 0) {
        std::fprintf(stderr, "cvs_span_bytes: cannot open %s\n", argv[1]);
        return 1;
    }
    TFormatInputPtr Context(Raw);
    FF.avformat.avformat_find_stream_info(Raw, nullptr);
    const double Start = std::atof(argv[2]);
    const double End = std::atof(argv[3]);
    // The time line begins at the first picture.
    double Origin = INFINITY;
    for (unsigned I = 0; I < Raw->nb_streams; ++I)
        if (Raw->streams[I]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            Raw->streams[I]->start_time != AV_NOPTS_VALUE)
            Origin =
                std::fmin(Origin, double(Raw->streams[I]->start_time) * av_q2d(Raw->streams[I]->time_base));
    if (!std::isfinite(Origin))
        Origin = 0;
    TPacketPtr Packet(FF.avcodec.av_packet_alloc());
    long long Bytes = 0;
    while (FF.avformat.av_read_frame(Raw, Packet.get()) >= 0) {
        const int64_t Stamp = Packet->pts != AV_NOPTS_VALUE ? Packet->pts : Packet->dts;
        const double Time = double(Stamp) * av_q2d(Raw->streams[Packet->stream_index]->time_base) - Origin;
        if (Stamp != AV_NOPTS_VALUE && Time >= Start - 1e-6 && Time < End - 1e-6)
            Bytes += Packet->size;
        FF.avcodec.av_packet_unref(Packet.get());
    }
    std::printf("%lld\n", Bytes);
    return 0;
}

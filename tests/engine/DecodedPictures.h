// Helper of the engine tests: the frame-number stripe of every picture of a written file's first video
// stream, decoded back.
#pragma once

#include "media/FFmpegLoader.h"
#include "media/FFmpegOwners.h"
#include "media/MyUtils.h"
#include "tests/fixtures/MediaFixtures.h"

#include <QFile>
#include <QString>
#include <gtest/gtest.h>
#include <vector>

// The stripe number of each decoded picture in order (-1 where a picture has no readable stripe); empty
// when the file cannot be opened or has no video.
inline std::vector<int> DecodedPictureNumbers(const QString& Path) {
    std::vector<int> Numbers;
    AVFormatContext* Raw = nullptr;
    if (FF.avformat.avformat_open_input(&Raw, QFile::encodeName(Path).constData(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << Path.toStdString();
        return Numbers;
    }
    TFormatInputPtr Context(Raw);
    FF.avformat.avformat_find_stream_info(Raw, nullptr);
    const int Video = FF.avformat.av_find_best_stream(Raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (Video < 0)
        return Numbers;
    const AVCodec* Codec = FF.avcodec.avcodec_find_decoder(Raw->streams[Video]->codecpar->codec_id);
    TCodecContextPtr Decoder(FF.avcodec.avcodec_alloc_context3(Codec));
    FF.avcodec.avcodec_parameters_to_context(Decoder.get(), Raw->streams[Video]->codecpar);
    if (OpenCodecLocked(Decoder.get(), Codec, nullptr) < 0) {
        ADD_FAILURE() << "cannot decode " << Path.toStdString();
        return Numbers;
    }
    TPacketPtr Packet(FF.avcodec.av_packet_alloc());
    TFramePtr Frame(FF.avutil.av_frame_alloc());
    auto Drain = [&] {
        while (FF.avcodec.avcodec_receive_frame(Decoder.get(), Frame.get()) >= 0) {
            Numbers.push_back(
                ReadFrameNumber(Frame->data[0], Frame->linesize[0], Frame->width, Frame->height));
            FF.avutil.av_frame_unref(Frame.get());
        }
    };
    while (FF.avformat.av_read_frame(Raw, Packet.get()) >= 0) {
        if (Packet->stream_index == Video && FF.avcodec.avcodec_send_packet(Decoder.get(), Packet.get()) >= 0)
            Drain();
        FF.avcodec.av_packet_unref(Packet.get());
    }
    FF.avcodec.avcodec_send_packet(Decoder.get(), nullptr);
    Drain();
    return Numbers;
}

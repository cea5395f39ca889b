// Helpers of the engine tests: the pictures of a written file's first video stream, decoded back, and the
// frame-number stripe of each.
#pragma once

#include "media/FFmpegLoader.h"
#include "media/FFmpegOwners.h"
#include "media/MyUtils.h"
#include "tests/fixtures/MediaFixtures.h"

#include <QFile>
#include <QString>
#include <gtest/gtest.h>
#include <string>
#include <vector>

// Every picture of the first video stream of a file, decoded, and the stream's size.
struct TPictures {
    int Width = 0, Height = 0;
    std::vector<TFramePtr> Pictures;
    std::string Problem; // why nothing was decoded: the file cannot be opened or its video not decoded
};

inline TPictures DecodePictures(const QString& Path) {
    TPictures R;
    AVFormatContext* Raw = nullptr;
    if (FF.avformat.avformat_open_input(&Raw, QFile::encodeName(Path).constData(), nullptr, nullptr) < 0) {
        R.Problem = "cannot open " + Path.toStdString();
        return R;
    }
    TFormatInputPtr Context(Raw);
    FF.avformat.avformat_find_stream_info(Raw, nullptr);
    const int Index = FF.avformat.av_find_best_stream(Raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (Index < 0)
        return R;
    const AVCodecParameters* Par = Raw->streams[Index]->codecpar;
    R.Width = Par->width;
    R.Height = Par->height;
    const AVCodec* Codec = FF.avcodec.avcodec_find_decoder(Par->codec_id);
    TCodecContextPtr Decoder(FF.avcodec.avcodec_alloc_context3(Codec));
    FF.avcodec.avcodec_parameters_to_context(Decoder.get(), Par);
    if (!Codec || OpenCodecLocked(Decoder.get(), Codec, nullptr) < 0) {
        R.Problem = "cannot decode " + Path.toStdString();
        return R;
    }
    TPacketPtr Packet(FF.avcodec.av_packet_alloc());
    auto Drain = [&] {
        for (TFramePtr Frame(FF.avutil.av_frame_alloc());
             FF.avcodec.avcodec_receive_frame(Decoder.get(), Frame.get()) >= 0;
             Frame.reset(FF.avutil.av_frame_alloc()))
            R.Pictures.push_back(std::move(Frame));
    };
    while (FF.avformat.av_read_frame(Raw, Packet.get()) >= 0) {
        if (Packet->stream_index == Index) {
            FF.avcodec.avcodec_send_packet(Decoder.get(), Packet.get());
            Drain();
        }
        FF.avcodec.av_packet_unref(Packet.get());
    }
    FF.avcodec.avcodec_send_packet(Decoder.get(), nullptr);
    Drain();
    return R;
}

// The stripe number of each decoded picture in order (-1 where a picture has no readable stripe); empty
// when the file cannot be opened or has no video.
inline std::vector<int> DecodedPictureNumbers(const QString& Path) {
    const TPictures Decoded = DecodePictures(Path);
    if (!Decoded.Problem.empty())
        ADD_FAILURE() << Decoded.Problem;
    std::vector<int> Numbers;
    for (const TFramePtr& Frame : Decoded.Pictures)
        Numbers.push_back(ReadFrameNumber(Frame->data[0], Frame->linesize[0], Frame->width, Frame->height));
    return Numbers;
}

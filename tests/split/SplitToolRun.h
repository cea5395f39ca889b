// Runs the headless split tool as a separate process, collects its exit code and output, and checks its
// files.
#pragma once

#include "media/AVProbe.h"
#include "media/FFmpegLoader.h"
#include "media/FFmpegOwners.h"
#include "tests/fixtures/MediaFixtures.h"

#include <QFile>
#include <vector>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <gtest/gtest.h>

struct TToolRun {
    int ExitCode = -1;
    QStringList Out; // standard output lines
    QString Err;
};

// Runs corvinta-split (next to the test binary) with Arguments and waits for it to end.
inline TToolRun RunTool(const QStringList& Arguments) {
    QProcess Process;
    Process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/corvinta-split"), Arguments);
    TToolRun Run;
    if (!Process.waitForFinished(120000)) {
        ADD_FAILURE() << "the split tool did not end";
        Process.kill();
        Process.waitForFinished();
        return Run;
    }
    Run.ExitCode = Process.exitStatus() == QProcess::NormalExit ? Process.exitCode() : -1;
    Run.Out = QString::fromLocal8Bit(Process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    Run.Err = QString::fromLocal8Bit(Process.readAllStandardError());
    return Run;
}

// The last standard-output line read as the JSON terminate object.
inline QJsonObject TerminateLine(const TToolRun& Run) {
    if (Run.Out.isEmpty())
        return {};
    QJsonObject Last = QJsonDocument::fromJson(Run.Out.last().toUtf8()).object();
    EXPECT_EQ(Last.value("event").toString(), "terminate") << Run.Out.last().toStdString();
    return Last;
}

// True when the file opens and holds a video stream with a duration.
inline bool Playable(const QString& Path, double* Seconds = nullptr) {
    TAVProbe Probe;
    TFileStreamInfo Info;
    if (!Probe.LoadFile(Path) || !Probe.GetFileStreamInfo(Info) || Probe.VideoStreamCount() < 1)
        return false;
    if (Seconds)
        *Seconds = double(Info.Duration) / 1e6;
    return Info.Duration > 0;
}

// The pictures of a file's first video stream, decoded: how many, and the frame numbers of the first and
// the last.
struct TDecoded {
    int Pictures = 0;
    int First = -1;
    int Last = -1;
};

inline TDecoded DecodeVideo(const QString& Path) {
    TDecoded Decoded;
    AVFormatContext* Raw = nullptr;
    if (FF.avformat.avformat_open_input(&Raw, QFile::encodeName(Path).constData(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << Path.toStdString();
        return Decoded;
    }
    TFormatInputPtr Context(Raw);
    FF.avformat.avformat_find_stream_info(Raw, nullptr);
    const int Stream = FF.avformat.av_find_best_stream(Raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (Stream < 0) {
        ADD_FAILURE() << "no video in " << Path.toStdString();
        return Decoded;
    }
    const AVCodec* Codec = FF.avcodec.avcodec_find_decoder(Raw->streams[Stream]->codecpar->codec_id);
    TCodecContextPtr Decoder(FF.avcodec.avcodec_alloc_context3(Codec));
    FF.avcodec.avcodec_parameters_to_context(Decoder.get(), Raw->streams[Stream]->codecpar);
    if (OpenCodecLocked(Decoder.get(), Codec, nullptr) < 0) {
        ADD_FAILURE() << "no decoder for " << Path.toStdString();
        return Decoded;
    }
    TPacketPtr Packet(FF.avcodec.av_packet_alloc());
    TFramePtr Frame(FF.avutil.av_frame_alloc());
    auto Drain = [&] {
        while (FF.avcodec.avcodec_receive_frame(Decoder.get(), Frame.get()) >= 0) {
            const int Number =
                ReadFrameNumber(Frame->data[0], Frame->linesize[0], Frame->width, Frame->height);
            if (Decoded.Pictures++ == 0)
                Decoded.First = Number;
            Decoded.Last = Number;
            FF.avutil.av_frame_unref(Frame.get());
        }
    };
    while (FF.avformat.av_read_frame(Raw, Packet.get()) >= 0) {
        if (Packet->stream_index == Stream) {
            FF.avcodec.avcodec_send_packet(Decoder.get(), Packet.get());
            Drain();
        }
        FF.avcodec.av_packet_unref(Packet.get());
    }
    FF.avcodec.avcodec_send_packet(Decoder.get(), nullptr);
    Drain();
    return Decoded;
}

// The JSON objects of a run's standard output.
inline std::vector<QJsonObject> JsonLines(const TToolRun& Run) {
    std::vector<QJsonObject> Objects;
    for (const QString& Line : Run.Out)
        Objects.push_back(QJsonDocument::fromJson(Line.toUtf8()).object());
    return Objects;
}

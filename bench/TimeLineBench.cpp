// The time line's figures for a 2-hour file: the key-frame lane from an index (MP4, Matroska) and from a
// packet scan (TS), the waveform against the file's length, thumbnails for a screen's width, and one
// repaint of the time line while zooming. The 2-hour files are a generated minute repeated by copying its
// packets, so they are cheap to make.
// Usage: cvs_timeline_bench WORK_FOLDER [ROUNDS]
#include "app/TimeLine.h"
#include "bench/BenchClips.h"
#include "lanes/KeyFrameScan.h"
#include "lanes/ThumbnailScan.h"
#include "lanes/WaveformScan.h"
#include "media/FFmpegOwners.h"
#include "tests/fixtures/MediaFixtures.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <stdexcept>
#include <vector>

namespace {

// Generates one minute of 320x180 H.264 with AAC, then copies its packets 120 times into MP4,
// Matroska and TS files; each file is reused on later runs when it exists and is non-empty.
// Medians of Rounds runs are timed for reading each long file's key-frame lane and for thumbnails
// for a screen's width from MP4 and TS. One waveform read is timed once. A TTimeLine fed with
// these lanes is then rendered at 1920x220 through a zoom in and back out. The abort flags passed
// to the readers are never set, so every read runs to its end.
constexpr int64_t ClipLength = 60'000'000; // the generated minute
constexpr int Repeats = 120;               // minutes in the long files
// 120 x 60,000,000 µs = 7,200,000,000 µs, two hours, beyond the range of int and so held in
// int64_t.
constexpr int64_t LongLength = Repeats * ClipLength;
constexpr int ScreenThumbnails = 20; // 1920 pixels of 96-pixel thumbnails

QString Minute(const QString& Folder) {
    const QString Path = QDir(Folder).filePath("minute-320x180.mp4");
    // A missing or empty file is made again; any non-empty file is trusted as a finished minute.
    if (QFileInfo(Path).size() > 0)
        return Path;
    TFixtureSpec Spec;
    Spec.FileName = "minute-320x180.mp4";
    Spec.VideoCodec = "libx264";
    Spec.Width = 320;
    Spec.Height = 180;
    // A 50-picture GOP with scene-cut key frames turned off keeps the key frames evenly spaced.
    Spec.Gop = 50;
    Spec.BFrames = 2;
    Spec.SceneCutKeyFrames = false;
    Spec.VideoBitRate = 120'000;
    Spec.Duration = ClipLength;
    Spec.AudioCodec = "aac";
    Spec.SampleRate = 48000;
    Spec.Channels = 2;
    Spec.AudioBitRate = 64'000;
    Spec.ToneBursts = true;
    return MakeFixture(Folder, Spec);
}

// Writes Source's packets Repeats times one after the other into Target (container by its extension).
QString Repeat(const QString& Source, const QString& Folder, const QString& Name) {
    const QString Target = QDir(Folder).filePath(Name);
    if (QFileInfo(Target).size() > 0)
        return Target;
    std::fprintf(stderr, "making %s ...\n", qPrintable(Target));
    AVFormatContext* In = nullptr;
    if (FFOpenInput(&In, FFmpegFileName(Source), nullptr, nullptr) < 0)
        throw std::runtime_error("cannot open the minute");
    TFormatInputPtr Input(In);
    FF.avformat.avformat_find_stream_info(In, nullptr);
    AVFormatContext* Out = nullptr;
    // The file is written under a "partial-" name and renamed only at the end, so an interrupted
    // run leaves nothing under Target for the size check to accept.
    const QString PartialPath = QDir(Folder).filePath("partial-" + Name);
    const QByteArray Partial = FFmpegFileName(PartialPath);
    FF.avformat.avformat_alloc_output_context2(&Out, nullptr, nullptr, Partial.constData());
    if (!Out)
        throw std::runtime_error("cannot make the output");
    TFormatOutputPtr Output(Out);
    for (unsigned I = 0; I < In->nb_streams; ++I) {
        AVStream* S = FF.avformat.avformat_new_stream(Out, nullptr);
        FF.avcodec.avcodec_parameters_copy(S->codecpar, In->streams[I]->codecpar);
        // Tag 0 lets each muxer choose its own tag; a tag from the MP4 source need not be valid in
        // Matroska or TS.
        S->codecpar->codec_tag = 0;
        // This is only a starting value; write_header may change it, which is why packets are
        // rescaled to the output's time base below.
        S->time_base = In->streams[I]->time_base;
    }
    if (FFOpenIO(&Out->pb, Partial, AVIO_FLAG_WRITE) < 0 ||
        FF.avformat.avformat_write_header(Out, nullptr) < 0)
        throw std::runtime_error("cannot write the output");
    // Each stream's packets are shifted by the span of that stream in the minute, so times keep rising.
    std::vector<int64_t> First(In->nb_streams, AV_NOPTS_VALUE), End(In->nb_streams, 0);
    TPacketPtr Packet(FF.avcodec.av_packet_alloc());
    for (int Round = 0; Round < Repeats; ++Round) {
        if (Round > 0) {
            // The minute again from its first packet.
            Input.reset();
            In = nullptr;
            if (FFOpenInput(&In, FFmpegFileName(Source), nullptr, nullptr) < 0)
                throw std::runtime_error("cannot open the minute again");
            Input.reset(In);
        }
        while (FF.avformat.av_read_frame(In, Packet.get()) >= 0) {
            const int I = Packet->stream_index;
            // A missing dts is taken from pts, so the span and the shift have a value to work
            // with.
            if (Packet->dts == AV_NOPTS_VALUE)
                Packet->dts = Packet->pts;
            // A stream's span is measured only in round 0: its first dts, and its furthest dts +
            // duration. For a stream covering exactly 60 s, round 3 is moved 180 s later.
            if (Round == 0) {
                if (First[size_t(I)] == AV_NOPTS_VALUE)
                    First[size_t(I)] = Packet->dts;
                End[size_t(I)] = std::max(End[size_t(I)], Packet->dts + Packet->duration);
            }
            const int64_t Shift = int64_t(Round) * (End[size_t(I)] - First[size_t(I)]);
            if (Packet->pts != AV_NOPTS_VALUE)
                Packet->pts += Shift;
            if (Packet->dts != AV_NOPTS_VALUE)
                Packet->dts += Shift;
            FF.avcodec.av_packet_rescale_ts(Packet.get(), In->streams[I]->time_base,
                                            Out->streams[I]->time_base);
            // The byte position from the input means nothing in the output file.
            Packet->pos = -1;
            // The interleaving call orders packets across streams by dts before they are written.
            if (FF.avformat.av_interleaved_write_frame(Out, Packet.get()) < 0)
                throw std::runtime_error("cannot write a packet of " + Name.toStdString());
        }
    }
    // The trailer is written before the file is closed; in MP4 this writes the index the key-frame
    // lane reads from.
    FF.avformat.av_write_trailer(Out);
    FFCloseIO(&Out->pb);
    Output.reset();
    Input.reset();
    // Target is removed first because QFile::rename does not replace an existing file.
    QFile::remove(Target);
    QFile::rename(PartialPath, Target);
    return Target;
}

// Milliseconds Work takes, the median of Rounds runs.
template <class T> double TimeMs(int Rounds, T&& Work) {
    std::vector<double> Runs;
    for (int R = 0; R < Rounds; ++R) {
        QElapsedTimer Clock;
        Clock.start();
        Work();
        Runs.push_back(double(Clock.nsecsElapsed()) / 1e6);
    }
    return Median(Runs);
}

TLaneInput Open(const QString& File) {
    // A flag that nothing sets, so an opening from here is never cancelled.
    static std::atomic<bool> Never{false};
    TLaneInput Input;
    if (!OpenLaneInput(File, &Never, Input))
        throw std::runtime_error("cannot open " + File.toStdString());
    return Input;
}

} // namespace

int main(int argc, char** argv) {
    // Without a display the offscreen platform is used, but a platform the user set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication App(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s WORK_FOLDER [ROUNDS]\n", argv[0]);
        return 2;
    }
    const QString Work = QString::fromLocal8Bit(argv[1]);
    // Rounds is at least 1; atoi of text that is not a number gives 0, which becomes 1.
    const int Rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
    QDir().mkpath(Work);
    if (!FFLoader().Load(EngineLibraries)) {
        std::fprintf(stderr, "cannot load the media libraries\n");
        return 1;
    }
    try {
        const QString Source = Minute(Work);
        const QString Mp4 = Repeat(Source, Work, "two-hours.mp4");
        const QString Mkv = Repeat(Source, Work, "two-hours.mkv");
        const QString Ts = Repeat(Source, Work, "two-hours.ts");
        std::atomic<bool> Abort{false};

        for (const QString& File : {Mp4, Mkv, Ts}) {
            size_t Count = 0;
            bool FromIndex = false;
            // Count and FromIndex keep the values of the last run. FromIndex, set by
            // ReadKeyFrames, picks the row's label and its goal: 1 s from an index, 10 s from a
            // packet scan.
            const double Ms = TimeMs(Rounds, [&] {
                TLaneInput Input = Open(File);
                std::vector<int64_t> Keys;
                ReadKeyFrames(Input, Abort, {}, Keys, FromIndex);
                Count = Keys.size();
            });
            PrintRow(QStringLiteral("key-frame lane, 2 h %1 (%2)")
                         .arg(QFileInfo(File).suffix().toUpper(), FromIndex ? "index" : "packet scan"),
                     QStringLiteral("%1 ms").arg(Ms, 0, 'f', 0),
                     QStringLiteral("%1 key frames; goal <= %2 s").arg(Count).arg(FromIndex ? 1 : 10));
        }

        TWaveform Wave;
        // Timed once whatever Rounds is.
        const double WaveMs = TimeMs(1, [&] {
            TLaneInput Input = Open(Mp4);
            ReadWaveform(Input, Abort, {}, Wave);
        });
        // Milliseconds times 1000 gives microseconds, compared with the length in microseconds;
        // for example, a 36,000 ms read gives 36e6 / 7.2e9 = 0.005.
        PrintRow("waveform, 2 h AAC 48000 Hz stereo (MP4)", QStringLiteral("%1 ms").arg(WaveMs, 0, 'f', 0),
                 QStringLiteral("%1 x the length; goal <= 0.01")
                     .arg(WaveMs * 1000.0 / double(LongLength), 0, 'f', 4));

        TLanes Lanes;
        Lanes.Duration = LongLength;
        {
            // The key frames are read once more, untimed, as input for ThumbnailTimes and for the
            // time line.
            TLaneInput Input = Open(Mp4);
            bool FromIndex = false;
            ReadKeyFrames(Input, Abort, {}, Lanes.KeyFrames, FromIndex);
        }
        for (const QString& File : {Mp4, Ts}) {
            size_t Made = 0;
            const double Ms = TimeMs(Rounds, [&] {
                TLaneInput Input = Open(File);
                Made = 0;
                ReadThumbnails(Input, ThumbnailTimes(Lanes.KeyFrames, ScreenThumbnails), ThumbnailHeight,
                               Abort, [&](TThumbnail&& Thumb) {
                                   ++Made;
                                   // Only MP4 thumbnails are kept, and each round appends its own,
                                   // so the lane ends up holding Rounds sets of them.
                                   if (File == Mp4)
                                       Lanes.Thumbnails.push_back(std::move(Thumb));
                               });
            });
            PrintRow(QStringLiteral("thumbnails for a 1920-pixel screen, 2 h %1")
                         .arg(QFileInfo(File).suffix().toUpper()),
                     QStringLiteral("%1 ms").arg(Ms, 0, 'f', 0),
                     QStringLiteral("%1 thumbnails; goal <= 3 s").arg(Made));
        }
        // Sorting puts the thumbnails in time order whatever order the reader delivered them in.
        std::sort(Lanes.Thumbnails.begin(), Lanes.Thumbnails.end(),
                  [](const TThumbnail& A, const TThumbnail& B) { return A.Time < B.Time; });
        Lanes.Waveform = Wave;
        Lanes.HasVideo = Lanes.HasSound = true;
        // A progress of 1 presents every lane as finished to the time line.
        Lanes.KeyFrameProgress = Lanes.ThumbnailProgress = Lanes.WaveformProgress = 1;

        // The time line at a screen's width, zoomed from the whole file down to single pictures and out.
        TTimeLine Line;
        Line.resize(1920, 220);
        // 40000 µs per picture, i.e. 25 pictures per second.
        Line.SetFrameLength(40000);
        Line.SetDuration(LongLength);
        Line.SetLanes(Lanes);
        // The marks give a selection from 10 to 20 minutes and 20 one-minute segments starting
        // every 5 minutes, the last from 95 to 96 minutes.
        Line.MarksSource = [] {
            TTimeLineMarks Marks;
            Marks.Start = 600'000'000;
            Marks.End = 1'200'000'000;
            for (int I = 0; I < 20; ++I)
                Marks.Segments.emplace_back(int64_t(I) * 300'000'000, int64_t(I) * 300'000'000 + 60'000'000);
            return Marks;
        };
        QImage Canvas(Line.size(), QImage::Format_RGB32);
        std::vector<double> Paints;
        double FirstRoundWorst = 0;
        // Rounds + 1 rounds, because round 0 is kept apart from the median.
        for (int Round = 0; Round < Rounds + 1; ++Round) {
            Line.ZoomAll();
            for (int Step = 0; Step < 60; ++Step) {
                // 30 steps zoom in by 1.5 each and 30 steps zoom out by the same factor, returning
                // to the starting span.
                Line.ZoomBy(Step < 30 ? 1.5 : 1 / 1.5, 960);
                QElapsedTimer Clock;
                Clock.start();
                // render paints the widget straight into the image, so the clock measures a
                // single, complete repaint.
                Line.render(&Canvas);
                const double Ms = double(Clock.nsecsElapsed()) / 1e6;
                // The first round fills the font's and the thumbnails' caches; it is reported apart.
                if (Round == 0)
                    FirstRoundWorst = std::max(FirstRoundWorst, Ms);
                else
                    Paints.push_back(Ms);
            }
        }
        // Paints holds 60 entries for each counted round, and there is at least one such round.
        const double Worst = *std::max_element(Paints.begin(), Paints.end());
        PrintRow("time line repaint while zooming, 1920x220",
                 QStringLiteral("%1 ms").arg(Median(Paints), 0, 'f', 2),
                 QStringLiteral(
                     "median of %1 zoom steps, worst %2 ms (%3 ms while the caches fill); goal <= 16 ms")
                     .arg(Paints.size())
                     .arg(Worst, 0, 'f', 2)
                     .arg(FirstRoundWorst, 0, 'f', 2));
    } catch (const std::exception& Error) {
        std::fprintf(stderr, "%s\n", Error.what());
        return 1;
    }
    return 0;
}

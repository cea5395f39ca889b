// The progress report's texts and values from given figures, the summary and video statistics lines, and a
// re-encode that reports the encoder's quality and writes one statistics line per frame.
#include "DecodedPictures.h"
#include "EngineTestSupport.h"

#include "engine/FFmpegProgress.h"
#include "engine/FFmpegTranscode.h"
#include "tests/fixtures/MediaFixtures.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

// Quality holds the quantiser times 118, cut to an int: 236 shows as q=2.0, 413 as q=3.5 and 118
// as q=1.0.
TReportStream Video(int Frames, double QuantiserTimes118, double Position, bool Active = true) {
    TReportStream S;
    S.Video = true;
    S.Active = Active;
    S.FrameNumber = Frames;
    S.Coded.Quality = int(QuantiserTimes118);
    S.Position = Position;
    S.Width = 16;
    S.Height = 16;
    return S;
}

// A copied stream shows q=-1.0 whatever its quality, as in the "copied video" case.
TReportStream Copied(int Frames, double Position) {
    TReportStream S = Video(Frames, 0, Position);
    S.Copy = true;
    return S;
}

// Only the position is set; every other field keeps its default, so the stream does not count as
// video.
TReportStream Audio(double Position) {
    TReportStream S;
    S.Position = Position;
    return S;
}

// A 16x16 stream whose last frame had Y and U errors of 1/100 and a V error of 1/10 of the largest, and
// whose run so far (two frames) the same in Summed.
TReportStream WithErrors(TReportStream S, bool InSummed) {
    // Error sums over a 16x16 frame: 166464 is 256 pixels times 255² / 100, giving Y PSNR 20.00; V
    // is 64 pixels times 255² / 10, giving 10.00; the total over 384 samples gives 16.02.
    S.Psnr = true;
    S.Coded.ErrorCount = 3;
    const std::array<uint64_t, 4> Errors{166464, 41616, 416160, 0};
    // Summed holds the run's two frames, read by the last report (LPSNR); otherwise Error holds
    // the last frame only.
    if (InSummed)
        for (size_t I = 0; I < 4; ++I)
            S.Coded.Summed[I] = Errors[I] * 2;
    else
        S.Coded.Error = Errors;
    return S;
}

} // namespace

TEST(ProgressTextTest, StatusLineAndValues) {
    struct TCase {
        const char* Name;
        TReportFigures Figures;
        const char* Text;
        int FrameNumber;
        int Fps;
        float Quality;
        int64_t CurrentDuration;
    };
    // FileIndex is -1 for the last report and 0 otherwise; TotalDuration is the same in every case
    // and is checked on each.
    auto Figures = [](bool Last, double Elapsed, int64_t Size, std::vector<TReportStream> Streams,
                      int Dup = 0, int Drop = 0, bool QpHist = false) {
        TReportFigures F;
        F.Last = Last;
        F.FileIndex = Last ? -1 : 0;
        F.Elapsed = Elapsed;
        F.TotalSize = Size;
        F.TotalDuration = 5000000;
        F.Duplicated = Dup;
        F.Dropped = Drop;
        F.QpHist = QpHist;
        F.Streams = std::move(Streams);
        return F;
    };
    // Bitrates are size times 8 over time: 10240 × 8 / 0.98 = 83.6 kbits/s and 1048576 × 8 / 12 =
    // 699.1; fps is frames over elapsed time (300 / 4 = 75), shown as 0 within the first second; a
    // time of 0 shows as 0.01.
    const TCase Cases[] = {
        {"video and audio within the first second",
         Figures(false, 0.5, 10240, {Video(25, 236, 0.98), Audio(1.0)}),
         "frame=   25 fps=  0 q=2.0 size=      10kB time=0.98 bitrate=  83.6kbits/s", 25, 0, 2.0f, 980000},
        {"last report, a second video stream copied, dup and drop",
         Figures(true, 30, 1048576, {Video(900, 413, 12.0), Copied(300, 12.5)}, 3, 1),
         "frame=  900 fps= 30 q=3.5 Lq=-1.0 size=    1024kB time=12.00 bitrate= 699.1kbits/s dup=3 drop=1",
         900, 30, 3.5f, 12000000},
        {"copied video", Figures(false, 0.8, 2048, {Copied(900, 2.0)}),
         "frame=  900 fps=  0 q=-1.0 size=       2kB time=2.00 bitrate=   8.2kbits/s", 900, 0, -1.0f,
         2000000},
        {"sound that ended before the picture does not hold the time back",
         Figures(false, 4, 2097152, {Video(300, 236, 12.0), Audio(6.0)}),
         "frame=  300 fps= 75 q=2.0 size=    2048kB time=12.00 bitrate=1398.1kbits/s", 300, 75, 2.0f,
         12000000},
        {"without video the longest stream counts", Figures(false, 1, 4096, {Audio(3.0), Audio(1.5)}),
         "size=       4kB time=3.00 bitrate=  10.9kbits/s", -1, -1, -1.0f, 3000000},
        {"audio only with nothing written", Figures(false, 3, 0, {Audio(0)}),
         "size=       0kB time=0.01 bitrate=   0.0kbits/s", -1, -1, -1.0f, 10000},
        {"a stream of a joined file not being read does not count",
         Figures(false, 2, 1024, {Video(0, 0, 0, false), Video(10, 118, 0.4)}),
         "frame=   10 fps=  5 q=1.0 size=       1kB time=0.40 bitrate=  20.5kbits/s", 10, 5, 1.0f, 400000},
        {"PSNR of the last frame", Figures(false, 0.1, 0, {WithErrors(Video(2, 236, 0), false)}),
         "frame=    2 fps=  0 q=2.0 PSNR=Y:20.00 U:20.00 V:10.00 *:16.02 size=       0kB time=0.01 "
         "bitrate=   0.0kbits/s",
         2, 0, 2.0f, 10000},
        {"PSNR of the whole run in the last report",
         Figures(true, 0.1, 0, {WithErrors(Video(2, 236, 0), true)}),
         "frame=    2 fps=  0 q=2.0 LPSNR=Y:20.00 U:20.00 V:10.00 *:16.02 size=       0kB time=0.01 "
         "bitrate=   0.0kbits/s",
         2, 0, 2.0f, 10000},
    };
    // Each case checks both the text and the values the host receives, which echo FileIndex,
    // TotalSize and TotalDuration.
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TQpHistogram Histogram{};
        TProgressReport Report;
        // BuildProgressReport returns true when there is something to report.
        ASSERT_TRUE(BuildProgressReport(Case.Figures, Histogram, Report));
        EXPECT_EQ(Report.Text.toStdString(), Case.Text);
        EXPECT_EQ(Report.Values.FileIndex, Case.Figures.FileIndex);
        EXPECT_EQ(Report.Values.FrameNumber, Case.FrameNumber);
        EXPECT_EQ(Report.Values.FPS, Case.Fps);
        // FLOAT_EQ because the quality is a float derived from the integer quantiser field.
        EXPECT_FLOAT_EQ(Report.Values.FrameQuality, Case.Quality);
        EXPECT_EQ(Report.Values.TotalSize, Case.Figures.TotalSize);
        EXPECT_EQ(Report.Values.CurrentDuration, Case.CurrentDuration);
        EXPECT_EQ(Report.Values.TotalDuration, 5000000);
    }
}

// Before the first picture is out nothing is reported, the last report included.
TEST(ProgressTextTest, NoReportBeforeTheFirstPicture) {
    // A video stream at frame number 0 blocks the report, whether or not it is the last one.
    for (const bool Last : {false, true}) {
        TReportFigures F;
        F.Last = Last;
        F.Streams = {Audio(2.0), Video(0, 0, 0)};
        TQpHistogram Histogram{};
        TProgressReport Report;
        EXPECT_FALSE(BuildProgressReport(F, Histogram, Report)) << Last;
    }
}

// The histogram counts each report's quantiser and shows the first 32 counters as log2(count + 1) digits.
TEST(ProgressTextTest, QuantiserHistogram) {
    // The counters are atomics, hence load() below.
    TQpHistogram Histogram{};
    Histogram[0] = 3;    // log2(4) = 2
    Histogram[5] = 1000; // log2(1001) = 9.97: A
    Histogram[40] = 7;   // beyond the 32 shown
    TReportFigures F;
    F.QpHist = true;
    F.Streams = {Video(1, 236, 0)};
    TProgressReport Report;
    ASSERT_TRUE(BuildProgressReport(F, Histogram, Report));
    // This report's q=2.0 counted once into counter 2, which now shows as log2(2) = 1; counters 0
    // to 5 read 2, 0, 1, 0, 0, A, and the last digit is followed directly by "size=".
    EXPECT_EQ(Histogram[2].load(), 1);
    EXPECT_EQ(Report.Text.toStdString(), "frame=    1 fps=  0 q=2.0 20100A" + std::string(26, '0') +
                                             "size=       0kB time=0.01 bitrate=   0.0kbits/s");
    // A quantiser of 99 falls outside the table, so the total grows only by the one earlier count.
    F.Streams = {Video(2, 99 * 118, 0)}; // outside the table: not counted
    ASSERT_TRUE(BuildProgressReport(F, Histogram, Report));
    int Total = 0;
    for (const auto& Count : Histogram)
        Total += Count.load();
    EXPECT_EQ(Total, 3 + 1000 + 7 + 1);
}

TEST(ProgressTextTest, SummaryAndVideoStatisticsLines) {
    const struct {
        int64_t Video, Audio, Headers, Total;
        const char* Text;
    } Summaries[] = {
        {300 * 1024, 50 * 1024, 0, 360 * 1024,
         "video:300kB audio:50kB global headers:0kB muxing overhead 2.857143%"},
        {1000, 0, 24, 1100, "video:1kB audio:0kB global headers:0kB muxing overhead 7.421875%"},
        {0, 0, 0, 500, "video:0kB audio:0kB global headers:0kB muxing overhead unknown"},
    };
    // The overhead is the total over the payload minus 1: 360 kB over 350 kB gives 2.857143%, 1100
    // over 1024 gives 7.421875%; an empty payload prints "unknown" instead of dividing by zero.
    for (const auto& S : Summaries)
        EXPECT_EQ(MuxingSummaryText(S.Video, S.Audio, S.Headers, S.Total).toStdString(), S.Text);

    // br is frame size times 8 over the frame duration, 1234 × 8 / 0.04 = 246.8 kbits/s; avg_br is
    // video bytes times 8 over time, the same here.
    TVideoStatsFigures First;
    First.FrameNumber = 1;
    First.Quality = 236;
    First.FrameSize = 1234;
    First.VideoBytes = 1234;
    First.Time = 0.04;
    First.FrameDuration = 0.04;
    First.PictureType = 'I';
    EXPECT_EQ(
        VideoStatsLine(First).toStdString(),
        "frame=     1 q= 2.0 f_size=   1234 s_size=        1kB time= 0.040 br=   246.8kbits/s avg_br=   "
        "246.8kbits/s type= I\n");
    // q is 472 / 118 = 4.0; only Y has an error, so PSNR shows that plane's 20.00.
    TVideoStatsFigures Third;
    Third.FrameNumber = 3;
    Third.Quality = 472;
    Third.Psnr = true;
    Third.ErrorY = 166464;
    Third.Width = Third.Height = 16;
    Third.FrameSize = 100;
    Third.VideoBytes = 3000;
    Third.Time = 0; // counts as 0.01 s
    Third.FrameDuration = 0.04;
    Third.PictureType = 'P';
    // br = 100 × 8 / 0.04 = 20.0 kbits/s; avg_br = 3000 × 8 / 0.01 = 2400.0, with the zero time
    // raised to 0.01.
    EXPECT_EQ(
        VideoStatsLine(Third).toStdString(),
        "frame=     3 q= 4.0 PSNR=  20.00 f_size=    100 s_size=        3kB time= 0.010 br=    20.0kbits/s "
        "avg_br=  2400.0kbits/s type= P\n");
}

class ProgressRunTest : public EngineTest {
protected:
    QTemporaryDir Temp;

    // A re-encode of the frame-number clip (by default with mpeg4 at a fixed quantiser of 2).
    std::unique_ptr<TCustomFFmpeg> Reencode(const QString& Output,
                                            std::initializer_list<std::pair<const char*, QString>> Extra,
                                            std::initializer_list<std::pair<const char*, QString>> Codec = {
                                                {"vcodec", "mpeg4"}, {"qscale", "2"}}) {
        // Codec options are set before Extra, and the output must open with at least one stream.
        auto Task = NewTask();
        EXPECT_TRUE(Task->OpenInput(TMediaFixtures::FrameNumbered())) << Task->ErrorMessage().toStdString();
        for (const auto& [Name, Value] : Codec)
            Task->SetOption(Name, Value);
        for (const auto& [Name, Value] : Extra)
            Task->SetOption(Name, Value);
        EXPECT_GT(Task->OpenOutput(Output, false), 0) << Task->ErrorMessage().toStdString();
        return Task;
    }
};

// The reports carry the encoder's quantiser; the statistics file has one line per coded frame; duplicated
// frames reach the log while the host receives the values, and the run ends with the summary line.
TEST_F(ProgressRunTest, ReencodeReportsTheEncodersQualityAndWritesVideoStatistics) {
    const QString Output = Temp.filePath("stats.avi");
    const QString Stats = Temp.filePath("vstats.log");
    // An output rate of 50 is what the test relies on for the dup= count it looks for in the log;
    // psnr takes an empty value.
    auto Task = Reencode(Output, {{"vstats_file", Stats}, {"psnr", ""}, {"r", "50"}});
    TTranscodeControl Control;
    std::vector<TProgressInfo> Reports;
    Control.Progress = [&](const TProgressInfo& Info) { Reports.push_back(Info); };
    Control.ProgressInterval = 0;
    // The capture collects the engine's log lines for the checks at the end.
    TLogCapture Log;
    Task->Transcode(Control);
    Task->CloseAll();

    ASSERT_FALSE(Reports.empty());
    for (const TProgressInfo& Report : Reports)
        EXPECT_FLOAT_EQ(Report.FrameQuality, 2.0f);
    // The last report carries FileIndex -1 and a frame count equal to the pictures decoded back
    // from the output.
    EXPECT_EQ(Reports.back().FileIndex, -1);
    const int Pictures = int(DecodedPictureNumbers(Output).size());
    EXPECT_EQ(Reports.back().FrameNumber, Pictures);

    QFile File(Stats);
    ASSERT_TRUE(File.open(QIODevice::ReadOnly));
    // Skipping empty parts keeps the trailing newline from adding a line.
    const QStringList Lines = QString::fromLatin1(File.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(Lines.size(), Pictures);
    for (int I = 0; I < Lines.size(); ++I) {
        SCOPED_TRACE(Lines[I].toStdString());
        // arg(I + 1, 5) right-aligns the frame number in 5 columns after "frame= ", as the
        // statistics line pads it.
        EXPECT_TRUE(Lines[I].startsWith(QStringLiteral("frame= %1 q= 2.0 PSNR=").arg(I + 1, 5)));
        EXPECT_TRUE(I == 0 ? Lines[I].endsWith("type= I")
                           : Lines[I].contains(QRegularExpression("type= [IP]$")));
    }

    // Duplicates are logged even though a progress callback receives the values.
    EXPECT_TRUE(Log.Lines.filter(" dup=").size() >= 1) << Log.Lines.join('\n').toStdString();
    const QStringList Summary = Log.Lines.filter("muxing overhead");
    ASSERT_EQ(Summary.size(), 1);
    EXPECT_TRUE(Summary[0].startsWith("video:")) << Summary[0].toStdString();
}

// An encoder that holds frames back (look-ahead, B-frames) still gets one statistics line per frame, with
// its quality; without a progress event the status lines go to the log, the last one marked "L".
TEST_F(ProgressRunTest, DelayedEncoderStatisticsAndStatusLinesInTheLog) {
    const QString Output = Temp.filePath("stats.mp4");
    const QString Stats = Temp.filePath("vstats-x264.log");
    // The codec list is replaced entirely: libx264 with no fixed quantiser.
    auto Task = Reencode(Output, {{"vstats_file", Stats}}, {{"vcodec", "libx264"}});
    TTranscodeControl Control;
    Control.ProgressInterval = 0;
    TLogCapture Log;
    Task->Transcode(Control);
    Task->CloseAll();

    const int Pictures = int(DecodedPictureNumbers(Output).size());
    ASSERT_EQ(Pictures, 75);
    QFile File(Stats);
    ASSERT_TRUE(File.open(QIODevice::ReadOnly));
    const QStringList Lines = QString::fromLatin1(File.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(Lines.size(), Pictures);
    // Every line must carry a positive quality, including frames the encoder handed back late.
    const QRegularExpression Quality(QStringLiteral("q= *([0-9.]+) "));
    for (const QString& Line : Lines) {
        const QRegularExpressionMatch Match = Quality.match(Line);
        ASSERT_TRUE(Match.hasMatch()) << Line.toStdString();
        EXPECT_GT(Match.captured(1).toDouble(), 0) << Line.toStdString();
    }

    // With no Progress callback set, the status lines appear among the log lines.
    const QStringList Status = Log.Lines.filter(QRegularExpression(QStringLiteral("^frame= *\\d+ fps=")));
    ASSERT_GE(Status.size(), 2);
    const QRegularExpressionMatch Last =
        QRegularExpression(QStringLiteral("^frame= +75 fps= *\\d+ q=([0-9.]+) Lsize=")).match(Status.back());
    ASSERT_TRUE(Last.hasMatch()) << Status.back().toStdString();
    EXPECT_GT(Last.captured(1).toDouble(), 0);
    EXPECT_EQ(Log.Lines.filter("muxing overhead").size(), 1);
}

// A statistics file that cannot be created ends the run with its message and leaves no output.
TEST_F(ProgressRunTest, VideoStatisticsFileThatCannotBeCreatedFailsTheRun) {
    const QString Output = Temp.filePath("nostats.avi");
    // The folder is never created, so opening the statistics file fails.
    const QString Stats = Temp.filePath("missing-folder/vstats.log");
    auto Task = Reencode(Output, {{"vstats_file", Stats}});
    TTranscodeControl Control;
    try {
        Task->Transcode(Control);
        // Reached only when Transcode returns instead of throwing.
        ADD_FAILURE() << "no exception";
    } catch (const FFmpegException& E) {
        EXPECT_EQ(E.Message(), QStringLiteral("fopen fail: ") + Stats);
    }
    Task->CloseAll();
    // The failed run must not leave its output file behind.
    EXPECT_FALSE(QFile::exists(Output));
}

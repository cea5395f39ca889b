// The split tool's progress: the pace over several segments, its lines, and a measured 20 s re-encode.
#include "app/split/SplitProgress.h"
#include "SplitToolRun.h"
#include "media/FFmpegLoader.h"
#include "tests/fixtures/MediaFixtures.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include <iostream>

namespace {

TProgressInfo Report(int Task, int64_t Done, int64_t Total) {
    TProgressInfo Info;
    Info.TaskIndex = Task;
    Info.FrameNumber = 7;
    Info.CurrentDuration = Done;
    Info.TotalDuration = Total;
    return Info;
}

TEST(SplitProgressTest, PaceCountsTheWholeRunOverItsSegments) {
    const struct {
        const char* Name;
        std::vector<int64_t> Lengths;
        std::vector<std::pair<TProgressInfo, double>> Reports;
        const char* Line;
        const char* Json;
    } Cases[] = {
        {"one segment, as a single run",
         {4'000'000},
         {{Report(0, 1'000'000, 4'000'000), 1.0}, {Report(0, 2'000'000, 4'000'000), 2.0}},
         "50.0% frame 7, 1.0x real time, 0:02 left",
         R"({"event":"progress","frame":7,"percent":50,"segment":1,"segments":1,"size":0,"speed":1,"time":2,"time_left":2})"},
        // The second segment's 2 s follow the first's 2 s; the measure takes the later half of the time;
        // the time between the segments counts; 2 s of the second segment are still to come.
        {"second of two",
         {2'000'000, 4'000'000},
         {{Report(0, 0, 2'000'000), 1.0},
          {Report(0, 2'000'000, 2'000'000), 2.0},
          {Report(1, 0, 4'000'000), 2.5},
          {Report(1, 2'000'000, 4'000'000), 3.5}},
         "segment 2/2: 50.0% frame 7, 1.3x real time, 0:02 left",
         R"({"event":"progress","frame":7,"percent":50,"segment":2,"segments":2,"size":0,"speed":1.33,"time":2,"time_left":1.5})"},
        {"a later segment of unknown length: speed only",
         {2'000'000, -1},
         {{Report(0, 0, 2'000'000), 1.0}, {Report(0, 1'000'000, 2'000'000), 2.0}},
         "segment 1/2: 50.0% frame 7",
         R"({"event":"progress","frame":7,"percent":50,"segment":1,"segments":2,"size":0,"speed":1,"time":1})"},
        {"the first report",
         {2'000'000, 2'000'000, 2'000'000},
         {{Report(0, 500'000, 2'000'000), 1.0}},
         "segment 1/3: 25.0% frame 7",
         R"({"event":"progress","frame":7,"percent":25,"segment":1,"segments":3,"size":0,"time":0.5})"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TSplitProgress Progress(Case.Lengths);
        for (const auto& [Info, Seconds] : Case.Reports)
            Progress.Report(Info, Seconds);
        const TProgressInfo& Last = Case.Reports.back().first;
        EXPECT_EQ(Progress.Line(Last).toStdString(), Case.Line);
        EXPECT_EQ(QJsonDocument(Progress.Json(Last)).toJson(QJsonDocument::Compact).toStdString(), Case.Json);
    }
}

TEST(SplitProgressTest, SpeedAndTimeLeftOfATwentySecondReEncode) {
    ASSERT_TRUE(FFLoader().Load(EngineLibraries));
    QTemporaryDir Temp;
    TFixtureSpec Spec = LongClipSpec(QStringLiteral("long.avi"), 22'000'000);
    Spec.Width = 1280; // large enough for a run of several seconds, with reports to measure
    Spec.Height = 720;
    const QString Clip = MakeFixture(Temp.path(), Spec);
    const QString Format = qEnvironmentVariable("CVS_PACE_FORMAT", "MP4 - MPEG4 Video (*.mp4)");

    // Each progress line with the moment it arrived.
    struct TEstimate {
        double Percent;
        double Left;
        double Speed;
        qint64 AtMs;
    };
    std::vector<TEstimate> Estimates;
    QProcess Process;
    QElapsedTimer Clock;
    Clock.start();
    Process.start(QCoreApplication::applicationDirPath() + "/corvinta-split",
                  {"--input", Clip, "--segment", "0-0:20", "--output-folder", Temp.path(), "--format", Format,
                   "--json"});
    QByteArray Pending;
    QJsonObject Last;
    while (Process.state() != QProcess::NotRunning || Process.bytesAvailable() > 0) {
        Process.waitForReadyRead(100);
        Pending += Process.readAllStandardOutput();
        for (int End = Pending.indexOf('\n'); End >= 0; End = Pending.indexOf('\n')) {
            const QJsonObject Line = QJsonDocument::fromJson(Pending.left(End)).object();
            Pending.remove(0, End + 1);
            if (Line.value("event") == "progress")
                Estimates.push_back({Line.value("percent").toDouble(), Line.value("time_left").toDouble(-1),
                                     Line.value("speed").toDouble(0), Clock.elapsed()});
            Last = Line;
        }
    }
    const qint64 EndMs = Clock.elapsed();
    EXPECT_EQ(Process.exitCode(), 0) << Process.readAllStandardError().toStdString();
    EXPECT_EQ(Last.value("event").toString(), "terminate");

    // Two reports at least: the speed and the time left are known from the second one on (a fast machine
    // finishes the run in a few report intervals).
    ASSERT_GE(Estimates.size(), 2u);
    double WorstError = 0;
    for (size_t I = 0; I < Estimates.size(); ++I) {
        const TEstimate& E = Estimates[I];
        // From the second report on both are known.
        if (I > 0) {
            EXPECT_GT(E.Speed, 0) << I;
            EXPECT_GE(E.Left, 0) << I;
        }
        if (E.Left < 0)
            continue;
        const double Real = double(EndMs - E.AtMs) / 1000.0;
        std::cout << "[ MEASURE  ] " << E.Percent << "% done: " << E.Speed << "x real time, estimated "
                  << E.Left << " s left, really " << Real << " s\n";
        // The last moments are closing the file and ending the process, which no pace foretells.
        if (E.Percent >= 25 && Real >= 1.0)
            WorstError = std::max(WorstError, std::abs(E.Left - Real) / Real);
    }
    std::cout << "[ MEASURE  ] worst error of the time left from 25% on, while 1 s or more remained: "
              << WorstError * 100 << "%\n";
}

} // namespace

// Tests of a run's pace: speed and time left from the progress reports, and their status-bar text.
#include "profiles/RunPace.h"

#include <gtest/gtest.h>

namespace {

struct TReport {
    int64_t Done;
    int64_t Total;
    double Seconds;
};

TEST(RunPaceTest, SpeedAndTimeLeftCountFromTheFirstReport) {
    const struct {
        const char* Name;
        std::vector<TReport> Reports;
        double Speed;
        double Left;
        const char* Text;
    } Cases[] = {
        // Opening took 5 s before the first report: not counted. 4 s of output in 2 s: 2x.
        {"steady",
         {{1000000, 20000000, 5.0}, {5000000, 20000000, 7.0}},
         2.0,
         7.5,
         "2.0x real time, 0:08 left"},
        {"over a minute left",
         {{0, 200000000, 1.0}, {2000000, 200000000, 2.0}},
         2.0,
         99.0,
         "2.0x real time, 1:39 left"},
        {"one report only", {{1000000, 20000000, 5.0}}, 0.0, -1.0, ""},
        {"no time passed", {{1000000, 20000000, 5.0}, {2000000, 20000000, 5.0}}, 0.0, -1.0, ""},
        {"length unknown", {{0, -1, 1.0}, {1000000, -1, 2.0}}, 1.0, -1.0, ""},
        {"past the end",
         {{0, 10000000, 1.0}, {12000000, 10000000, 3.0}},
         6.0,
         0.0,
         "6.0x real time, 0:00 left"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TRunPace Pace;
        Pace.Report(999, 999, 0.5); // a previous run, forgotten by Reset
        Pace.Reset();
        for (const TReport& R : Case.Reports)
            Pace.Report(R.Done, R.Total, R.Seconds);
        EXPECT_DOUBLE_EQ(Pace.Speed(), Case.Speed);
        EXPECT_DOUBLE_EQ(Pace.SecondsLeft(), Case.Left);
        EXPECT_EQ(Pace.Text().toStdString(), Case.Text);
    }
}

} // namespace

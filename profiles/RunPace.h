// The pace of a split run: its speed against real time and the time it still needs, from its progress.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

// Follows a run's progress reports. The pace is measured over the later half of the time since the first
// report: the time spent opening the files and filling the encoder does not count as converting time.
class TRunPace {
public:
    // Forgets the previous run.
    void Reset();
    // One progress report: Done of Total microseconds of output at Seconds on a steady clock.
    void Report(int64_t Done, int64_t Total, double Seconds);
    // The speed in times real time; 0 until two reports apart in time and output are known.
    double Speed() const;
    // Seconds still needed at the measured speed; -1 while unknown.
    double SecondsLeft() const;
    // "2.4x real time, 0:12 left"; empty while unknown.
    QString Text() const;

private:
    struct TSample {
        int64_t Done;
        double Seconds;
    };
    std::vector<TSample> Samples; // every report's output position and time
    int64_t LastTotal = -1;
};

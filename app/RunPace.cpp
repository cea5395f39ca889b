// The pace of a split run: its speed against real time and the time it still needs.
#include "app/RunPace.h"

#include <algorithm>
#include <cmath>

void TRunPace::Reset() {
    *this = TRunPace();
}

// The first report since Reset fixes the starting point, so the speed counts only the work done
// since then.
void TRunPace::Report(int64_t Done, int64_t Total, double Seconds) {
    if (!Started) {
        Started = true;
        FirstDone = Done;
        FirstSeconds = Seconds;
    }
    LastDone = Done;
    LastTotal = Total;
    LastSeconds = Seconds;
}

double TRunPace::Speed() const {
    const double Elapsed = LastSeconds - FirstSeconds;
    const int64_t Converted = LastDone - FirstDone;
    if (!Started || Elapsed <= 0 || Converted <= 0)
        return 0;
    // Example: 30,000,000 done over 10 s gives 3.0.
    return double(Converted) / 1000000.0 / Elapsed;
}

double TRunPace::SecondsLeft() const {
    const double Rate = Speed();
    if (Rate <= 0 || LastTotal <= 0)
        return -1;
    // Work past the total counts as none left. -1 means no estimate yet.
    return double(std::max<int64_t>(LastTotal - LastDone, 0)) / 1000000.0 / Rate;
}

QString TRunPace::Text() const {
    const double Left = SecondsLeft();
    if (Left < 0)
        return {};
    // Example: 125.4 s rounds to 125 and shows as "2:05".
    const int64_t Whole = std::llround(Left);
    const QString Clock = QStringLiteral("%1:%2").arg(Whole / 60).arg(Whole % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1x real time, %2 left").arg(Speed(), 0, 'f', 1).arg(Clock);
}

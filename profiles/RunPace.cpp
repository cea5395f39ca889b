// The pace of a split run: its speed against real time and the time it still needs.
#include "profiles/RunPace.h"

#include <algorithm>
#include <cmath>

void TRunPace::Reset() {
    *this = TRunPace();
}

void TRunPace::Report(int64_t Done, int64_t Total, double Seconds) {
    Samples.push_back({Done, Seconds});
    LastTotal = Total;
}

double TRunPace::Speed() const {
    if (Samples.size() < 2)
        return 0;
    const TSample& Last = Samples.back();
    const double Middle = (Samples.front().Seconds + Last.Seconds) / 2;
    // The earliest report of the later half (the first one while the two are all there is).
    const TSample* From = &Samples.front();
    for (const TSample& S : Samples)
        if (S.Seconds <= Middle)
            From = &S;
    const double Elapsed = Last.Seconds - From->Seconds;
    const int64_t Converted = Last.Done - From->Done;
    if (Elapsed <= 0 || Converted <= 0)
        return 0;
    return double(Converted) / 1000000.0 / Elapsed;
}

double TRunPace::SecondsLeft() const {
    const double Rate = Speed();
    if (Rate <= 0 || LastTotal <= 0)
        return -1;
    return double(std::max<int64_t>(LastTotal - Samples.back().Done, 0)) / 1000000.0 / Rate;
}

QString TRunPace::Text() const {
    const double Left = SecondsLeft();
    if (Left < 0)
        return {};
    const int64_t Whole = std::llround(Left);
    const QString Clock = QStringLiteral("%1:%2").arg(Whole / 60).arg(Whole % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1x real time, %2 left").arg(Speed(), 0, 'f', 1).arg(Clock);
}

// The split tool's progress lines: which segment, how far, the frame count, the speed and the time left.
#include "app/split/SplitProgress.h"

#include <algorithm>
#include <cmath>

namespace {

bool Known(const TProgressInfo& Info) {
    // The percent is shown only for a known, positive length, which avoids dividing by zero.
    return Info.TotalDuration > 0;
}

double Percent(const TProgressInfo& Info) {
    // The percent is capped at 100. Example: 45 s of a 100 s segment gives 45.0.
    return std::min(100.0, 100.0 * double(Info.CurrentDuration) / double(Info.TotalDuration));
}

} // namespace

TSplitProgress::TSplitProgress(std::vector<int64_t> Lengths) : Lengths(std::move(Lengths)) {}

void TSplitProgress::Report(const TProgressInfo& Info, double Seconds) {
    // On a new task index, the previous segment's last output moves into DoneBefore.
    if (Info.TaskIndex != Current) {
        if (Current >= 0)
            DoneBefore += LastDone;
        Current = Info.TaskIndex;
        LastDone = 0;
    }
    // A negative current duration counts as 0.
    LastDone = std::max<int64_t>(Info.CurrentDuration, 0);
    // The total adds every later length and becomes -1 if any of them is unknown. Example: with
    // Lengths {10, 20, 30} s during segment 2 and 10 s done before, it is 10+20+30 = 60 s.
    int64_t Total = Known(Info) ? DoneBefore + Info.TotalDuration : -1;
    for (size_t Later = size_t(Current) + 1; Later < Lengths.size() && Total > 0; ++Later)
        Total = Lengths[Later] > 0 ? Total + Lengths[Later] : -1;
    RunPace.Report(DoneBefore + LastDone, Total, Seconds);
}

QString TSplitProgress::Line(const TProgressInfo& Info) const {
    QString Line;
    // The join step is not counted as a segment.
    const int Segments = int(Lengths.size()) - (JoinStep ? 1 : 0);
    if (JoinStep && Info.TaskIndex >= Segments)
        Line = QStringLiteral("joining: ");
    else if (Lengths.size() > 1)
        Line = QStringLiteral("segment %1/%2: ").arg(Info.TaskIndex + 1).arg(Segments);
    if (Known(Info))
        Line += QStringLiteral("%1% ").arg(Percent(Info), 0, 'f', 1);
    Line += QStringLiteral("frame %1").arg(Info.FrameNumber);
    const QString PaceText = RunPace.Text();
    if (!PaceText.isEmpty())
        Line += QStringLiteral(", ") + PaceText;
    return Line;
}

QJsonObject TSplitProgress::Json(const TProgressInfo& Info) const {
    const int Segments = int(Lengths.size()) - (JoinStep ? 1 : 0);
    // The segment number is capped, so join-step reports show the last segment's number.
    QJsonObject Object{{"event", "progress"},
                       {"segment", std::min(Info.TaskIndex + 1, Segments)},
                       {"segments", Segments},
                       {"frame", Info.FrameNumber},
                       {"time", double(Info.CurrentDuration) / 1e6},
                       {"size", double(Info.TotalSize)}};
    if (JoinStep && Info.TaskIndex >= Segments)
        Object.insert(QStringLiteral("step"), QStringLiteral("join"));
    if (Known(Info))
        Object.insert(QStringLiteral("percent"), std::round(Percent(Info) * 10.0) / 10.0);
    if (RunPace.Speed() > 0)
        Object.insert(QStringLiteral("speed"), std::round(RunPace.Speed() * 100.0) / 100.0);
    if (RunPace.SecondsLeft() >= 0)
        Object.insert(QStringLiteral("time_left"), std::round(RunPace.SecondsLeft() * 10.0) / 10.0);
    return Object;
}

// Painting of the time line: ruler, key-frame ticks, thumbnails, waveform, marks and segments, the playing
// position, the time under the mouse and how far each lane has been read.
#include "app/TimeLine.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// Lane colours; the fourth value of HoverColour is its alpha, so the hover line lets the lanes
// show through.
const QColor Background(24, 24, 24);
const QColor LaneShade(34, 34, 34);
const QColor RulerText(200, 200, 200);
const QColor KeyFrameTick(240, 200, 60);
const QColor WaveColour(90, 190, 120);
const QColor MarksColour(70, 130, 230);
const QColor SegmentColour(220, 140, 50);
const QColor PositionColour(235, 60, 60);
const QColor HoverColour(255, 255, 255, 150);

// Ruler steps in microseconds: pictures first, then 1-2-5 steps of seconds, minutes and hours.
int64_t RulerStep(int64_t Span, int Width, int64_t Frame) {
    // Candidate steps in ascending order; the loop below takes the first one whose labels land at
    // least 90 pixels apart.
    static const int64_t Steps[] = {10000,      20000,      50000,      100000,    200000,    500000,
                                    1000000,    2000000,    5000000,    10000000,  15000000,  30000000,
                                    60000000,   120000000,  300000000,  600000000, 900000000, 1800000000,
                                    3600000000, 7200000000, 18000000000};
    // Microseconds per pixel; max(1, Width) keeps a zero-width plot from dividing by zero.
    // Example: a 10 s span over 1000 pixels is 10000 per pixel, so a 40000 µs picture is 4 pixels
    // (too close) and the first step reaching 90 pixels is 1000000, which is 100 pixels: labels
    // every second.
    const double PerPixel = double(Span) / std::max(1, Width);
    // Labels at least 90 pixels apart.
    if (Frame > 0 && Frame / PerPixel >= 90)
        return Frame;
    // Step >= Frame keeps the labels from ever being finer than one picture.
    for (int64_t Step : Steps)
        if (Step / PerPixel >= 90 && Step >= Frame)
            return Step;
    // When even the largest step is closer than 90 pixels, it is used anyway.
    return Steps[std::size(Steps) - 1];
}

} // namespace

void TTimeLine::paintEvent(QPaintEvent* Event) {
    QPainter P(this);
    P.fillRect(Event->rect(), Background);
    // Shown records the marks read here even when there is no file to draw.
    const TTimeLineMarks Marks = MarksSource ? MarksSource() : TTimeLineMarks{};
    Shown = Marks;
    // Without a length only the background is painted.
    if (FileLength <= 0)
        return;
    PaintRuler(P, LaneRect(tlRuler));
    PaintKeyFrames(P, LaneRect(tlKeyFrames));
    PaintThumbnails(P, LaneRect(tlThumbnails));
    PaintWaveform(P, LaneRect(tlWaveform));
    PaintMarks(P, LaneRect(tlMarks), Marks);

    const int Bottom = LaneRect(tlMarks).bottom();
    const double Pos = XAt(Playing);
    // One pixel of slack on each side keeps the 2-pixel line visible when the position sits right
    // at an edge.
    if (Pos >= -1 && Pos <= width() + 1) {
        P.setPen(QPen(PositionColour, 2));
        P.drawLine(QPointF(Pos, 0), QPointF(Pos, Bottom));
    }
    if (Hover >= 0) {
        const double X = XAt(Hover);
        P.setPen(HoverColour);
        P.drawLine(QPointF(X, 0), QPointF(X, Bottom));
        const QString Text = TimeText(Hover);
        const QRect Box = P.fontMetrics().boundingRect(Text).adjusted(-3, 0, 3, 0);
        // The label box sits 4 pixels right of the hover line and is pushed left so it stays
        // inside the widget; max(0, ...) covers a widget narrower than the box.
        const int Left = std::clamp(int(X) + 4, 0, std::max(0, width() - Box.width()));
        const QRect At(Left, LaneRect(tlKeyFrames).top(), Box.width(), Box.height());
        P.fillRect(At, QColor(0, 0, 0, 200));
        P.setPen(Qt::white);
        P.drawText(At, Qt::AlignCenter, Text);
    }
}

void TTimeLine::PaintRuler(QPainter& P, const QRect& R) const {
    P.fillRect(R, LaneShade);
    const int64_t Step = RulerStep(Span, PlotWidth(), FrameLength);
    P.setPen(RulerText);
    QFont Small = P.font();
    Small.setPointSizeF(std::max(6.0, Small.pointSizeF() * 0.9));
    P.setFont(Small);
    // The first tick is Start rounded down to a multiple of Step, which may lie left of the view
    // and is skipped below. Example: Start 2.3 s with a 1 s step gives 2 s (skipped), then 3 s, 4
    // s, and so on.
    for (int64_t T = Start / Step * Step; T <= Start + Span; T += Step) {
        const double X = XAt(T);
        if (X < 0)
            continue;
        P.drawLine(QPointF(X, R.bottom() - 4), QPointF(X, R.bottom()));
        P.drawText(QPointF(X + 2, R.bottom() - 3), TimeText(T));
    }
    // Picture boundaries once a picture is wide enough to be seen.
    const double FrameWidth = XAt(Start + FrameLength) - XAt(Start);
    if (FrameWidth >= 6) {
        P.setPen(QColor(110, 110, 110));
        for (int64_t T = Start / FrameLength * FrameLength; T <= Start + Span; T += FrameLength)
            P.drawLine(QPointF(XAt(T), R.bottom() - 1), QPointF(XAt(T), R.bottom()));
    }
}

void TTimeLine::PaintKeyFrames(QPainter& P, const QRect& R) const {
    const auto& Keys = Data.KeyFrames;
    P.setPen(KeyFrameTick);
    // Relies on KeyFrames being sorted ascending; starts at the first key frame at or after the
    // view's start.
    auto It = std::lower_bound(Keys.begin(), Keys.end(), Start);
    int LastX = -1;
    for (; It != Keys.end() && *It <= Start + Span; ++It) {
        const int X = int(std::floor(XAt(*It)));
        if (X == LastX)
            continue; // one tick per pixel however many key frames fall on it
        LastX = X;
        P.drawLine(X, R.top() + 1, X, R.bottom() - 1);
    }
    // The reading note shows only for a file with video whose key frames are not yet all read.
    if (Data.HasVideo && Data.KeyFrameProgress < 1)
        PaintProgress(P, R, QStringLiteral("key frames"), Data.KeyFrameProgress);
}

void TTimeLine::PaintThumbnails(QPainter& P, const QRect& R) {
    P.fillRect(R, LaneShade);
    const auto& Thumbs = Data.Thumbnails;
    if (!Thumbs.empty() && R.height() > 4) {
        // The cache is keyed by thumbnail index and is valid for one lane height only, so a new
        // height empties it.
        if (ScaledHeight != R.height()) {
            ScaledThumbnails.clear();
            ScaledHeight = R.height();
        }
        const QImage& First = Thumbs.front().Picture;
        // The first thumbnail's shape sets every slot's width; a picture with zero height falls
        // back to 16:9.
        const double Aspect = First.height() > 0 ? double(First.width()) / First.height() : 16.0 / 9.0;
        // Example: a 45-pixel lane at 16:9 gives 80-pixel slots; slots are never narrower than 8
        // pixels.
        const int SlotWidth = std::max(8, int(std::lround(R.height() * Aspect)));
        // Each slot shows the thumbnail nearest to the time at its middle.
        for (int X = 0; X < width(); X += SlotWidth) {
            const int64_t Time = TimeAt(X + SlotWidth / 2.0);
            // Relies on Thumbs being sorted by Time; finds the first thumbnail at or after the
            // slot's time.
            auto It = std::lower_bound(Thumbs.begin(), Thumbs.end(), Time,
                                       [](const TThumbnail& T, int64_t V) { return T.Time < V; });
            // Steps back when past the end or when the earlier thumbnail is strictly closer, so
            // ties go to the later one. Example: thumbnails at 0 s and 10 s with a slot time of 4
            // s picks the one at 0 s (4 < 6).
            if (It == Thumbs.end() || (It != Thumbs.begin() && Time - std::prev(It)->Time < It->Time - Time))
                --It;
            const int Index = int(It - Thumbs.begin());
            auto Scaled = ScaledThumbnails.find(Index);
            if (Scaled == ScaledThumbnails.end())
                Scaled = ScaledThumbnails.insert(
                    Index, QPixmap::fromImage(It->Picture.scaled(SlotWidth, R.height(), Qt::IgnoreAspectRatio,
                                                                 Qt::FastTransformation)));
            P.drawPixmap(X, R.top(), *Scaled);
        }
    }
    if (Data.HasVideo && Data.ThumbnailProgress < 1)
        PaintProgress(P, R, QStringLiteral("thumbnails"), Data.ThumbnailProgress);
}

void TTimeLine::PaintWaveform(QPainter& P, const QRect& R) const {
    const TWaveform& W = Data.Waveform;
    if (!W.Peaks.empty()) {
        // Each channel gets a row; integer division makes the rows tile the lane without gaps.
        // Otherwise the last entry of Peaks is drawn over the whole lane.
        if (ChannelsApart && W.Channels > 1) {
            for (int C = 0; C < W.Channels; ++C) {
                const int Top = R.top() + R.height() * C / W.Channels;
                const int Next = R.top() + R.height() * (C + 1) / W.Channels;
                PaintWaveformRow(P, QRect(R.left(), Top, R.width(), Next - Top), W.Peaks[size_t(C)]);
            }
        } else {
            PaintWaveformRow(P, R, W.Peaks.back());
        }
    }
    if (Data.HasSound && Data.WaveformProgress < 1)
        PaintProgress(P, R, QStringLiteral("sound"), Data.WaveformProgress);
}

void TTimeLine::PaintWaveformRow(QPainter& P, const QRect& R, const std::vector<int8_t>& Peaks) const {
    // Peaks holds a (low, high) pair per bucket, so there are half as many buckets as values.
    const int64_t Buckets = int64_t(Peaks.size() / 2);
    const double PerSecond = Data.Waveform.BucketsPerSecond;
    const double Middle = R.top() + R.height() / 2.0;
    const double Half = std::max(1.0, R.height() / 2.0 - 1);
    P.setPen(WaveColour);
    for (int X = 0; X < width(); ++X) {
        // The buckets under this pixel column run from the time at X to the time at X + 1. At
        // least one bucket is taken, so when zoomed in past one bucket per pixel every column
        // still draws.
        const int64_t From = int64_t(std::floor(double(TimeAt(X)) * PerSecond / 1e6));
        const int64_t To = std::max(From + 1, int64_t(std::floor(double(TimeAt(X + 1)) * PerSecond / 1e6)));
        // Columns before the sound or past what has been read are skipped.
        if (From >= Buckets || To <= 0)
            continue;
        // Starting inverted means an empty bucket range leaves High < Low and is skipped below.
        int Low = 127, High = -127;
        for (int64_t B = std::max<int64_t>(From, 0); B < std::min(To, Buckets); ++B) {
            Low = std::min<int>(Low, Peaks[size_t(2 * B)]);
            High = std::max<int>(High, Peaks[size_t(2 * B + 1)]);
        }
        if (High < Low)
            continue;
        // Peaks scale from ±127 to half the row height, with positive values drawn upward.
        P.drawLine(QPointF(X + 0.5, Middle - High / 127.0 * Half),
                   QPointF(X + 0.5, Middle - Low / 127.0 * Half));
    }
}

void TTimeLine::PaintMarks(QPainter& P, const QRect& R, const TTimeLineMarks& Marks) const {
    P.fillRect(R, LaneShade);
    // Draws a translucent box from A to B unless it lies wholly off screen. Edges are 3-pixel bars
    // centred on each end, and a label appears only in a box wider than 14 pixels.
    const auto Range = [&](int64_t A, int64_t B, const QColor& Colour, const QString& Label, bool Edges) {
        const double X1 = XAt(A), X2 = XAt(B);
        if (X2 < 0 || X1 > width())
            return;
        QColor Fill = Colour;
        Fill.setAlpha(110);
        const QRectF Box(X1, R.top() + 2, std::max(1.0, X2 - X1), R.height() - 4);
        P.fillRect(Box, Fill);
        if (Edges) {
            P.fillRect(QRectF(X1 - 1, R.top(), 3, R.height()), Colour);
            P.fillRect(QRectF(X2 - 1, R.top(), 3, R.height()), Colour);
        }
        if (!Label.isEmpty() && Box.width() > 14) {
            P.setPen(Qt::white);
            P.drawText(Box, Qt::AlignCenter, Label);
        }
    };
    for (int I = 0; I < int(Marks.Segments.size()); ++I) {
        const auto& [A, B] = Marks.Segments[size_t(I)];
        int64_t From = A, To = B;
        // While an edge is held, it is drawn at DraggedTime, so the drop is shown before
        // OnEdgeMoved reports it.
        if (Dragging && Dragged.Segment == I)
            (Dragged.End ? To : From) = DraggedTime;
        // Both marks 0 is the whole file.
        if (From == 0 && To == 0)
            To = FileLength;
        // Segment labels count from 1.
        Range(From, To, SegmentColour, QString::number(I + 1), true);
    }
    int64_t MarkStart = Marks.Start, MarkEnd = Marks.End;
    // A negative Segment means the edge belongs to the marks themselves.
    if (Dragging && Dragged.Segment < 0)
        (Dragged.End ? MarkEnd : MarkStart) = DraggedTime;
    // A range is drawn only when both marks are set and in order; otherwise a start above 0 shows
    // as a lone bar, and a start of 0 draws nothing.
    if (MarkStart >= 0 && MarkEnd > MarkStart)
        Range(MarkStart, MarkEnd, MarksColour, QString(), true);
    else if (MarkStart > 0)
        P.fillRect(QRectF(XAt(MarkStart) - 1, R.top(), 3, R.height()), MarksColour);
}

void TTimeLine::PaintProgress(QPainter& P, const QRect& R, const QString& What, double Fraction) const {
    // The fraction is rounded down; since this is shown only below 1, the text never reads 100%.
    const QString Text = QStringLiteral("reading %1 %2%").arg(What).arg(int(std::floor(Fraction * 100)));
    P.setPen(QColor(255, 255, 255, 170));
    P.drawText(R.adjusted(0, 0, -4, 0), Qt::AlignRight | Qt::AlignVCenter, Text);
}

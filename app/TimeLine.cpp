// The time line's view, zoom and scrolling, and what the mouse does on it.
#include "app/TimeLine.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// This many pixels at the bottom of the widget hold the scroll bar, and LaneRect leaves them out
// of the lanes.
constexpr int ScrollBarHeight = 10;
constexpr int EdgeGrip = 5;          // pixels either side of an edge that take hold of it
constexpr int MarksPollMs = 200;     // how often the marks are compared with those drawn
constexpr int64_t ScrollUnit = 1000; // the scroll bar counts milliseconds

} // namespace

TTimeLine::TTimeLine(QWidget* Parent) : QWidget(Parent) {
    setObjectName(QStringLiteral("TimeLine"));
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumHeight(80);
    setToolTip(QStringLiteral("Click or drag: go there; Ctrl+wheel or + / -: zoom; Z: zoom to the marks; "
                              "drag the edges of the marks and segments to move them"));
    ScrollBar = new QScrollBar(Qt::Horizontal, this);
    ScrollBar->setObjectName(QStringLiteral("TimeLineScrollBar"));
    // Only moves of at least one unit are taken over. The bar's value is Start truncated to
    // milliseconds, and an echo of it would otherwise snap Start. Example: Start 12'345'678 gives
    // value 12345, so NewStart is 12'345'000; the 678 µs difference is ignored.
    connect(ScrollBar, &QScrollBar::valueChanged, this, [this](int Value) {
        const int64_t NewStart = int64_t(Value) * ScrollUnit;
        if (std::llabs(NewStart - Start) >= ScrollUnit) {
            Start = NewStart;
            update();
        }
    });
    MarksPoll = new QTimer(this);
    MarksPoll->setInterval(MarksPollMs);
    connect(MarksPoll, &QTimer::timeout, this, &TTimeLine::PollMarks);
    MarksPoll->start();
    UpdateScrollBar();
}

// A negative duration becomes 0. The position and the scaled thumbnails belong to the previous
// file and are dropped.
void TTimeLine::SetDuration(int64_t Duration) {
    FileLength = std::max<int64_t>(Duration, 0);
    Playing = 0;
    ScaledThumbnails.clear();
    ZoomAll();
}

void TTimeLine::SetFrameLength(int64_t Microseconds) {
    // A length of 0 or less falls back to 40000 µs, which is 25 frames a second. The view is set
    // again because its smallest span depends on the frame length.
    FrameLength = Microseconds > 0 ? Microseconds : 40000;
    SetView(Start, Span);
}

void TTimeLine::SetPosition(int64_t Position) {
    if (Position == Playing)
        return;
    const double OldX = XAt(Playing);
    Playing = std::max<int64_t>(Position, 0);
    // The view pages along with playback, unless the user holds the line or an edge.
    if (!Seeking && !Dragging && FileLength > 0 && (Playing < Start || Playing >= Start + Span))
        SetView(Playing - Span / 10, Span);
    const double NewX = XAt(Playing);
    // Only the strip between the old and new line is repainted, widened by 2 px to the left and 3
    // px to the right. Old x 100 and new x 103 give x 98 with width 8. Paging the view repaints
    // everything through SetView anyway.
    update(QRect(int(std::min(OldX, NewX)) - 2, 0, int(std::abs(NewX - OldX)) + 5, height()));
}

void TTimeLine::SetLanes(const TLanes& Lanes) {
    // The scaled copies are dropped only when the number of thumbnails changes.
    if (Lanes.Thumbnails.size() != Data.Thumbnails.size())
        ScaledThumbnails.clear();
    Data = Lanes;
    if (FileLength <= 0 && Data.Duration > 0)
        SetDuration(Data.Duration);
    update();
}

int TTimeLine::PlotWidth() const {
    // At least 1, so TimeAt and XAt never divide by zero while the widget has no width.
    return std::max(1, width());
}

void TTimeLine::SetView(int64_t NewStart, int64_t NewSpan) {
    const int64_t Whole = std::max<int64_t>(FileLength, 1);
    // The smallest span gives one frame FramePixels pixels across the plot. It is capped at the
    // whole file so that std::clamp gets a low bound no greater than its high bound, and Whole of
    // at least 1 covers an empty file.
    const int64_t Smallest = std::min(Whole, std::max<int64_t>(1, FrameLength * PlotWidth() / FramePixels));
    Span = std::clamp(NewSpan, Smallest, Whole);
    // Start is clamped so the view never runs past the end of the file.
    Start = std::clamp<int64_t>(NewStart, 0, std::max<int64_t>(0, Whole - Span));
    UpdateScrollBar();
    update();
}

// The time under X stays under X. With a span of 10 s, a factor of 2 and X at 200 of 800 px, Fixed
// is Start + 2.5 s, the new span is 5 s, and the new start is Fixed - 1.25 s. Factors above 1 zoom
// in.
void TTimeLine::ZoomBy(double Factor, int Anchor) {
    if (Factor <= 0)
        return;
    // Without an anchor the position line stays in place when it is in view, else the view's middle.
    const double PositionX = XAt(Playing);
    const double X = Anchor >= 0                                  ? Anchor
                     : PositionX >= 0 && PositionX <= PlotWidth() ? PositionX
                                                                  : PlotWidth() / 2.0;
    const int64_t Fixed = TimeAt(X);
    const int64_t NewSpan = std::max<int64_t>(1, std::llround(double(Span) / Factor));
    SetView(Fixed - std::llround(X / PlotWidth() * double(NewSpan)), NewSpan);
}

void TTimeLine::ZoomAll() {
    SetView(0, std::max<int64_t>(FileLength, 1));
}

void TTimeLine::ZoomToMarks() {
    const TTimeLineMarks Marks = MarksSource ? MarksSource() : TTimeLineMarks{};
    int64_t From = -1, To = -1;
    // Valid marks come first. Otherwise the segment around the position is used; when several
    // contain it, the last one in the list wins.
    if (Marks.Start >= 0 && Marks.End > Marks.Start) {
        From = Marks.Start;
        To = Marks.End;
    } else {
        for (const auto& [A, B] : Marks.Segments)
            if (A <= Playing && Playing <= B && B > A) {
                From = A;
                To = B;
            }
    }
    if (From < 0) {
        ZoomAll();
        return;
    }
    // A little room either side, so that the edges can be taken hold of.
    const int64_t Room = (To - From) / 20 + FrameLength;
    SetView(From - Room, To - From + 2 * Room);
}

int64_t TTimeLine::TimeAt(double X) const {
    return Start + std::llround(X / PlotWidth() * double(Span));
}

// This is the inverse of TimeAt. Times outside the view give x values below 0 or beyond the width,
// and the callers test for that.
double TTimeLine::XAt(int64_t Time) const {
    return double(Time - Start) * PlotWidth() / double(std::max<int64_t>(Span, 1));
}

// The lanes are stacked in the order of TTimeLineLane, which indexes Heights. At a height of 120,
// Rest is 72, and thumbnails and waveform get 36 each. The marks lane then lies at 96 to 110, just
// above the scroll bar.
QRect TTimeLine::LaneRect(TTimeLineLane Lane) const {
    // Fixed rows for the ruler, the key frames and the marks; thumbnails and waveform share the rest.
    const int Ruler = 14, Keys = 10, Marks = 14;
    const int Rest = std::max(2, height() - ScrollBarHeight - Ruler - Keys - Marks);
    const int Thumbs = Rest / 2;
    const int Wave = Rest - Thumbs;
    int Top = 0;
    const int Heights[] = {Ruler, Keys, Thumbs, Wave, Marks};
    for (int I = 0; I < int(Lane); ++I)
        Top += Heights[I];
    return QRect(0, Top, width(), Heights[int(Lane)]);
}

void TTimeLine::SetFrameTexts(bool On) {
    ShowFrames = On;
    update();
}

void TTimeLine::SetChannelsApart(bool On) {
    ChannelsApart = On;
    update();
}

// A time of 3'725'480'000 µs shows as "1:02:05.48" in hundredths. With frames of 40000 µs it shows
// "1:02:05.12", the frame within the second.
QString TTimeLine::TimeText(int64_t Time) const {
    const bool Negative = Time < 0;
    Time = std::llabs(Time);
    const int64_t Seconds = Time / 1000000;
    const int64_t Rest = Time % 1000000;
    const int64_t Part = ShowFrames ? Rest / std::max<int64_t>(FrameLength, 1) : Rest / 10000;
    return QStringLiteral("%1%2:%3:%4.%5")
        .arg(Negative ? QStringLiteral("-") : QString())
        .arg(Seconds / 3600)
        .arg((Seconds / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(Seconds % 60, 2, 10, QLatin1Char('0'))
        .arg(Part, 2, 10, QLatin1Char('0'));
}

// The time is rounded down to a frame boundary: 1'234'567 with 40000 µs frames gives 1'200'000.
int64_t TTimeLine::WholeFrame(int64_t Time) const {
    return std::max<int64_t>(0, Time / FrameLength * FrameLength);
}

void TTimeLine::UpdateScrollBar() {
    const int64_t Whole = std::max<int64_t>(FileLength, 1);
    ScrollBar->setGeometry(0, height() - ScrollBarHeight, width(), ScrollBarHeight);
    // The blocker keeps these settings from reaching the valueChanged handler and moving Start.
    const QSignalBlocker Quiet(ScrollBar);
    ScrollBar->setRange(0, int(std::max<int64_t>(0, Whole - Span) / ScrollUnit));
    ScrollBar->setPageStep(int(std::max<int64_t>(1, Span / ScrollUnit)));
    ScrollBar->setSingleStep(int(std::max<int64_t>(1, Span / 10 / ScrollUnit)));
    ScrollBar->setValue(int(Start / ScrollUnit));
    // The bar is hidden when the whole file is in view.
    ScrollBar->setVisible(Span < Whole);
}

void TTimeLine::resizeEvent(QResizeEvent* Event) {
    QWidget::resizeEvent(Event);
    // The smallest span depends on the width, and SetView also moves the scroll bar to the new
    // bottom edge.
    SetView(Start, Span);
}

int64_t TTimeLine::EdgeTime(const TTimeLineMarks& Marks, TTimeLineEdge Edge) const {
    // Segment -1 stands for the marks themselves; an index past the list gives -1, which callers
    // skip.
    if (Edge.Segment < 0)
        return Edge.End ? Marks.End : Marks.Start;
    if (Edge.Segment >= int(Marks.Segments.size()))
        return -1;
    const auto& Segment = Marks.Segments[size_t(Edge.Segment)];
    return Edge.End ? Segment.second : Segment.first;
}

// The nearest edge within EdgeGrip pixels wins, and on a tie the first candidate wins, marks
// before segments. An end mark of 0 or less is not offered. Edge can be written even when false is
// returned, for a distance between 5 and 6 px.
bool TTimeLine::EdgeAt(double X, TTimeLineEdge& Edge) const {
    const TTimeLineMarks Marks = MarksSource ? MarksSource() : TTimeLineMarks{};
    double Best = EdgeGrip + 1;
    std::vector<TTimeLineEdge> Edges{{-1, false}, {-1, true}};
    for (int I = 0; I < int(Marks.Segments.size()); ++I) {
        Edges.push_back({I, false});
        Edges.push_back({I, true});
    }
    for (const TTimeLineEdge& Candidate : Edges) {
        const int64_t Time = EdgeTime(Marks, Candidate);
        if (Time < 0 || (Candidate.Segment < 0 && Candidate.End && Marks.End <= 0))
            continue;
        const double Distance = std::abs(XAt(Time) - X);
        if (Distance < Best) {
            Best = Distance;
            Edge = Candidate;
        }
    }
    return Best <= EdgeGrip;
}

void TTimeLine::mousePressEvent(QMouseEvent* Event) {
    if (Event->button() != Qt::LeftButton || FileLength <= 0) {
        QWidget::mousePressEvent(Event);
        return;
    }
    const double X = Event->position().x();
    // A drag starts only in the marks lane near an edge. Any other left press seeks and keeps
    // seeking while the mouse moves.
    if (LaneRect(tlMarks).contains(Event->position().toPoint()) && EdgeAt(X, Dragged)) {
        Dragging = true;
        DraggedTime = WholeFrame(TimeAt(X));
        update();
        return;
    }
    Seeking = true;
    if (OnSeek)
        OnSeek(this, std::clamp<int64_t>(TimeAt(X), 0, FileLength));
}

void TTimeLine::mouseMoveEvent(QMouseEvent* Event) {
    const double X = Event->position().x();
    Hover = std::clamp<int64_t>(TimeAt(X), 0, std::max<int64_t>(FileLength, 0));
    if (Dragging) {
        // The dragged edge snaps to whole frames and stays within the file. It is reported only on
        // release.
        DraggedTime = std::clamp<int64_t>(WholeFrame(TimeAt(X)), 0, FileLength);
    } else if (Seeking && OnSeek) {
        OnSeek(this, Hover);
    }
    TTimeLineEdge Edge;
    setCursor(Dragging || (LaneRect(tlMarks).contains(Event->position().toPoint()) && EdgeAt(X, Edge))
                  ? Qt::SizeHorCursor
                  : Qt::ArrowCursor);
    update();
}

void TTimeLine::mouseReleaseEvent(QMouseEvent* Event) {
    if (Event->button() != Qt::LeftButton)
        return;
    if (Dragging) {
        Dragging = false;
        // The new edge time is reported once, at release. Until then DraggedTime exists only in
        // this widget.
        if (OnEdgeMoved)
            OnEdgeMoved(this, Dragged, DraggedTime);
        update();
    }
    Seeking = false;
}

void TTimeLine::leaveEvent(QEvent* Event) {
    // -1 stands for "no hover time".
    Hover = -1;
    update();
    QWidget::leaveEvent(Event);
}

void TTimeLine::wheelEvent(QWheelEvent* Event) {
    // A wheel notch is 120 units. The vertical wheel is used first and the horizontal one when the
    // vertical is still.
    const int Steps = Event->angleDelta().y() != 0 ? Event->angleDelta().y() : Event->angleDelta().x();
    if (Steps == 0)
        return;
    if (Event->modifiers() & Qt::ControlModifier) {
        ZoomBy(std::pow(ZoomStep, Steps / 120.0), int(Event->position().x()));
    } else {
        // Without Ctrl the wheel scrolls sideways, a tenth of the view per notch.
        SetView(Start - std::llround(Steps / 120.0 * double(Span) / 10.0), Span);
    }
    Event->accept();
}

void TTimeLine::contextMenuEvent(QContextMenuEvent* Event) {
    QMenu Menu(this);
    QAction* Frames = Menu.addAction(QStringLiteral("Show Frames in Times (h:mm:ss.ff)"));
    Frames->setCheckable(true);
    Frames->setChecked(ShowFrames);
    QAction* Apart = Menu.addAction(QStringLiteral("Waveform per Channel"));
    Apart->setCheckable(true);
    Apart->setChecked(ChannelsApart);
    Menu.addSeparator();
    QAction* All = Menu.addAction(QStringLiteral("Whole File"));
    QAction* ToMarks = Menu.addAction(QStringLiteral("Zoom to Marks (Z)"));
    QAction* Chosen = Menu.exec(Event->globalPos());
    // A checkable action toggles itself when chosen, so isChecked already holds the new state. Of
    // these choices, only the frame texts are reported through a callback.
    if (Chosen == Frames) {
        SetFrameTexts(Frames->isChecked());
        if (OnFrameTextsChanged)
            OnFrameTextsChanged(this, ShowFrames);
    } else if (Chosen == Apart) {
        SetChannelsApart(Apart->isChecked());
    } else if (Chosen == All) {
        ZoomAll();
    } else if (Chosen == ToMarks) {
        ZoomToMarks();
    }
}

// The marks are read from the source every MarksPollMs while visible. The widget repaints only
// when they differ from the copy drawn last.
void TTimeLine::PollMarks() {
    if (!MarksSource || !isVisible())
        return;
    TTimeLineMarks Now = MarksSource();
    if (!(Now == Shown)) {
        Shown = std::move(Now);
        update();
    }
}

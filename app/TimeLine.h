// The zoomable time line under the preview: a ruler, key-frame ticks, thumbnails, the sound's waveform and
// the marks and segments as ranges, with the playing position.
#pragma once

#include "lanes/LaneData.h"

#include <QHash>
#include <QPixmap>
#include <QWidget>
#include <functional>
#include <utility>
#include <vector>

class QScrollBar;
class QTimer;

// The marks and segments the time line draws; times in microseconds, -1 where a mark is not set.
struct TTimeLineMarks {
    int64_t Start = -1;
    int64_t End = -1;
    std::vector<std::pair<int64_t, int64_t>> Segments;
    bool operator==(const TTimeLineMarks&) const = default;
};

// An edge the user can drag: of the marks (Segment -1) or of a segment; its end or its start.
struct TTimeLineEdge {
    int Segment = -1;
    bool End = false;
};

// The lanes from top to bottom.
enum TTimeLineLane { tlRuler, tlKeyFrames, tlThumbnails, tlWaveform, tlMarks };

class TTimeLine : public QWidget {
    Q_OBJECT
public:
    explicit TTimeLine(QWidget* Parent = nullptr);

    // The file's length and one picture's length, microseconds; a new length shows the whole file.
    void SetDuration(int64_t Duration);
    int64_t Duration() const { return FileLength; }
    void SetFrameLength(int64_t Microseconds);
    int64_t PictureLength() const { return FrameLength; }
    // The playing position; the view pages along when it leaves the view (unless the user holds the line).
    void SetPosition(int64_t Position);
    int64_t Position() const { return Playing; }
    // The lanes as read so far; they replace those shown.
    void SetLanes(const TLanes& Lanes);
    const TLanes& Lanes() const { return Data; }

    // The view: its first time and its span in microseconds.
    int64_t ViewStart() const { return Start; }
    int64_t ViewSpan() const { return Span; }
    // Shows Span microseconds from Start (kept within the file; at least a few pictures, at most the file).
    void SetView(int64_t Start, int64_t Span);
    // Zooms by Factor (>1: in) keeping the time under x Anchor in place (negative: the position line when it
    // is in view, else the view's middle).
    void ZoomBy(double Factor, int Anchor = -1);
    void ZoomIn() { ZoomBy(ZoomStep); }
    void ZoomOut() { ZoomBy(1.0 / ZoomStep); }
    void ZoomAll();
    // Zooms to the marks (to the segment at the position, else the whole file without marks).
    void ZoomToMarks();
    // The smallest span: a picture is then at least this many pixels wide.
    static constexpr int FramePixels = 40;
    static constexpr double ZoomStep = 1.5;

    // Maps between times and x positions of the widget under the present view.
    int64_t TimeAt(double X) const;
    double XAt(int64_t Time) const;
    // Where a lane is drawn in the widget.
    QRect LaneRect(TTimeLineLane Lane) const;
    // The time under the mouse, -1 while the mouse is elsewhere.
    int64_t HoverTime() const { return Hover; }

    // Shows times as h:mm:ss.ff (frames) instead of h:mm:ss.cc (hundredths).
    void SetFrameTexts(bool On);
    bool FrameTexts() const { return ShowFrames; }
    // A time as the time line writes it.
    QString TimeText(int64_t Time) const;
    // The waveform shows each channel in its own row instead of their mix.
    void SetChannelsApart(bool On);

    // Where the marks and segments are read from (asked when painting and polled for changes).
    std::function<TTimeLineMarks()> MarksSource;
    // The user clicked or dragged to Time: the preview goes there, as the slider's release does.
    std::function<void(QObject* Sender, int64_t Time)> OnSeek;
    // The user dropped Edge at Time (a whole picture's time).
    std::function<void(QObject* Sender, TTimeLineEdge Edge, int64_t Time)> OnEdgeMoved;
    // The frame-texts choice was changed from the menu.
    std::function<void(QObject* Sender, bool On)> OnFrameTextsChanged;

protected:
    void paintEvent(QPaintEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void leaveEvent(QEvent* Event) override;
    void wheelEvent(QWheelEvent* Event) override;
    void contextMenuEvent(QContextMenuEvent* Event) override;

private:
    // Painting of each lane (TimeLinePaint.cpp).
    void PaintRuler(QPainter& P, const QRect& R) const;
    void PaintKeyFrames(QPainter& P, const QRect& R) const;
    void PaintThumbnails(QPainter& P, const QRect& R);
    void PaintWaveform(QPainter& P, const QRect& R) const;
    void PaintWaveformRow(QPainter& P, const QRect& R, const std::vector<int8_t>& Peaks) const;
    void PaintMarks(QPainter& P, const QRect& R, const TTimeLineMarks& Marks) const;
    void PaintProgress(QPainter& P, const QRect& R, const QString& What, double Fraction) const;
    // The edge of the marks lane within a few pixels of X, if any.
    bool EdgeAt(double X, TTimeLineEdge& Edge) const;
    int64_t EdgeTime(const TTimeLineMarks& Marks, TTimeLineEdge Edge) const;
    // Time rounded to the start of its picture.
    int64_t WholeFrame(int64_t Time) const;
    void UpdateScrollBar();
    void PollMarks();
    int PlotWidth() const;

    TLanes Data;
    int64_t FileLength = 0;
    int64_t FrameLength = 40000;
    int64_t Playing = 0;
    int64_t Start = 0;
    int64_t Span = 1;
    int64_t Hover = -1;
    bool ShowFrames = false;
    bool ChannelsApart = false;
    bool Seeking = false;  // the left button holds the position line
    bool Dragging = false; // the left button holds an edge
    TTimeLineEdge Dragged;
    int64_t DraggedTime = 0;
    TTimeLineMarks Shown; // the marks at the last paint or poll
    QScrollBar* ScrollBar = nullptr;
    QTimer* MarksPoll = nullptr;
    QHash<int, QPixmap> ScaledThumbnails; // thumbnail index -> picture at the lane's height
    int ScaledHeight = 0;
};

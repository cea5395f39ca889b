// The main window's time line: its place under the preview, its seeks, the marks and segments it shows and
// moves, its lanes read in the background, and the keys that use them.
#include "app/SegmentList.h"
#include "app/TimeLine.h"
#include "app/Unit1.h"
#include "app/Unit2OptionForm.h"
#include "lanes/LaneReader.h"
#include "profiles/FFGoConvertPAS.h"

#include <QAction>
#include <QSettings>
#include <QUndoStack>

#include <algorithm>
#include <cmath>

namespace {

// Settings key for the on/off state of the time line's frame texts. It is read once in
// BindTimeLine and written each time the time line reports a change.
const QString KeyFrameTexts = QStringLiteral("TimeLineFrames");

// The design place of the time line: under the slider, across the preview column.
const QRect TimeLinePlace(136, 251, 416, 95);

// A mark text as microseconds; -1 when it is not a time.
int64_t MarkTextMicroseconds(const QString& Text) {
    int64_t Time = 0;
    // Returns -1 when ReadMarkTime fails, so callers can tell "no mark" apart from a mark at time
    // 0.
    return ReadMarkTime(Text, Time) ? Time : -1;
}

} // namespace

void TForm1::BindTimeLine() {
    TimeLine = new TTimeLine(ClientArea);
    TimeLine->setGeometry(TimeLinePlace);
    // The marks are rebuilt from the texts on every call, so the time line follows the fields
    // without a separate sync step.
    TimeLine->MarksSource = [this] {
        TTimeLineMarks Marks;
        Marks.Start = MarkTextMicroseconds(Panel1->text());
        Marks.End = MarkTextMicroseconds(Panel2->text());
        // Start 0 with End 0 makes both -1, so nothing is drawn. Start 5000000 with End 0 keeps
        // Start and sets End to -1. An unreadable end also lands here.
        if (Marks.End <= 0) {
            // Both marks at 0 mark nothing yet.
            Marks.End = -1;
            if (Marks.Start == 0)
                Marks.Start = -1;
        }
        // Unreadable segment times are clamped to 0 rather than -1, so every listed segment yields
        // a pair.
        for (const TListedSegment& Segment : SegmentList->Segments())
            Marks.Segments.emplace_back(std::max<int64_t>(MarkTextMicroseconds(Segment.StartText), 0),
                                        std::max<int64_t>(MarkTextMicroseconds(Segment.EndText), 0));
        return Marks;
    };
    TimeLine->OnSeek = [this](QObject*, int64_t Time) {
        SeekToKey(Time);
        TimeLine->SetPosition(Time);
    };
    // Segment -1 is a mark (End picks Panel2). Other values index the segment list; an index past
    // its end changes nothing but still seeks.
    TimeLine->OnEdgeMoved = [this](QObject*, TTimeLineEdge Edge, int64_t Time) {
        if (Busy)
            return;
        const QString Text = MarkTimeText(Time);
        if (Edge.Segment < 0) {
            (Edge.End ? Panel2 : Panel1)->setText(Text);
            // The mark's thumbnail showed the picture of its old place.
            QLabel* Thumbnail = Edge.End ? Image2 : Image1;
            // The black picture is as large as the thumbnail label it replaces.
            QPixmap Black(Thumbnail->size());
            Black.fill(Qt::black);
            Thumbnail->setPixmap(Black);
            ShowLosslessKeys();
        } else if (Edge.Segment < SegmentList->Segments().size()) {
            const TListedSegment Segment = SegmentList->Segments()[Edge.Segment];
            const QString StartText = Edge.End ? Segment.StartText : Text;
            const QString EndText = Edge.End ? Text : Segment.EndText;
            // Example: a segment from 10 s to 20 s with its start dropped at 25 s gives end ≤
            // start. It is refused, and the preview does not seek either.
            if (MarkTextMicroseconds(EndText) <= MarkTextMicroseconds(StartText))
                return; // an edge dropped past the other one changes nothing
            // Selects the dragged segment's row, then passes both texts (one unchanged) to
            // SetSelectedMarks.
            SegmentList->SelectRow(Edge.Segment);
            SegmentList->SetSelectedMarks(StartText, EndText);
        }
        // The preview shows the picture at the edge's new place.
        SeekToKey(Time);
        TimeLine->SetPosition(Time);
    };
    // Stored at once, so the choice survives even if SaveSettings never runs.
    TimeLine->OnFrameTextsChanged = [](QObject*, bool On) {
        QSettings(QString::fromLatin1(SettingsOrganization), QString::fromLatin1(SettingsApplication))
            .setValue(KeyFrameTexts, On);
    };
    // Off when the value was never stored.
    TimeLine->SetFrameTexts(
        QSettings(QString::fromLatin1(SettingsOrganization), QString::fromLatin1(SettingsApplication))
            .value(KeyFrameTexts, false)
            .toBool());
    // Each undo stack change (edit, undo or redo) repaints the time line, which then pulls the new
    // segments through MarksSource.
    connect(SegmentList->History(), &QUndoStack::indexChanged, TimeLine, qOverload<>(&QWidget::update));

    LaneReader = new TLaneReader(this);
    LaneReader->setObjectName(QStringLiteral("LaneReader"));
    // The lanes' duration is used only while the time line has none, so the duration set by
    // ReadLanes wins.
    LaneReader->OnChanged = [this](QObject*) {
        const TLanes Lanes = LaneReader->Lanes();
        if (TimeLine->Duration() <= 0 && Lanes.Duration > 0)
            TimeLine->SetDuration(Lanes.Duration);
        TimeLine->SetLanes(Lanes);
    };

    // Window-wide keys of the time line.
    const auto Bind = [this](const QList<QKeySequence>& Keys, const char* Name,
                             std::function<void()> Handler) {
        // A WindowShortcut action added to the window fires whichever child of this window has the
        // focus.
        auto* Key = new QAction(this);
        Key->setObjectName(QString::fromLatin1(Name));
        Key->setShortcuts(Keys);
        Key->setShortcutContext(Qt::WindowShortcut);
        addAction(Key);
        connect(Key, &QAction::triggered, this, std::move(Handler));
    };
    Bind({QKeySequence(Qt::Key_Plus), QKeySequence(Qt::Key_Equal), QKeySequence(Qt::CTRL | Qt::Key_Plus),
          QKeySequence(Qt::CTRL | Qt::Key_Equal)},
         "KeyZoomIn", [this] { TimeLine->ZoomIn(); });
    Bind({QKeySequence(Qt::Key_Minus), QKeySequence(Qt::CTRL | Qt::Key_Minus)}, "KeyZoomOut",
         [this] { TimeLine->ZoomOut(); });
    Bind({QKeySequence(Qt::Key_Z)}, "KeyZoomToMarks", [this] { TimeLine->ZoomToMarks(); });
    Bind({QKeySequence(Qt::SHIFT | Qt::Key_Z)}, "KeyZoomAll", [this] { TimeLine->ZoomAll(); });
    Bind({QKeySequence(Qt::CTRL | Qt::Key_Right)}, "KeyNextKeyFrame", [this] { KeyFrameKey(true); });
    Bind({QKeySequence(Qt::CTRL | Qt::Key_Left)}, "KeyPreviousKeyFrame", [this] { KeyFrameKey(false); });
    Bind({QKeySequence(Qt::Key_BracketRight)}, "KeyNextEdge", [this] { SegmentEdgeKey(true); });
    Bind({QKeySequence(Qt::Key_BracketLeft)}, "KeyPreviousEdge", [this] { SegmentEdgeKey(false); });
    // Alt moves the start mark and Alt+Shift the end mark, one frame per press.
    Bind({QKeySequence(Qt::ALT | Qt::Key_Right)}, "KeyStartMarkLater", [this] { MoveMarkKey(1, 1); });
    Bind({QKeySequence(Qt::ALT | Qt::Key_Left)}, "KeyStartMarkEarlier", [this] { MoveMarkKey(1, -1); });
    Bind({QKeySequence(Qt::ALT | Qt::SHIFT | Qt::Key_Right)}, "KeyEndMarkLater",
         [this] { MoveMarkKey(2, 1); });
    Bind({QKeySequence(Qt::ALT | Qt::SHIFT | Qt::Key_Left)}, "KeyEndMarkEarlier",
         [this] { MoveMarkKey(2, -1); });
}

// Sets the frame length, clears the lanes and sets the duration for the new file, cancels any
// running read, and queues a new one. The exact rate is preferred: "30000/1001" gives llround(1e6
// * 1001 / 30000) = 33367 µs. Without it, a plain rate of 25 gives 40000 µs. Rates that cannot be
// read keep the 40000 µs default.
void TForm1::ReadLanes(const QString& File) {
    int64_t Frame = 40000;
    const QStringList Rate = SourceExactFrameRate.split(QLatin1Char('/'));
    if (Rate.size() == 2 && Rate[0].toLongLong() > 0 && Rate[1].toLongLong() > 0)
        Frame = std::llround(1e6 * Rate[1].toDouble() / Rate[0].toDouble());
    else if (SourceFrameRate.toDouble() > 0)
        Frame = std::llround(1e6 / SourceFrameRate.toDouble());
    TimeLine->SetFrameLength(Frame);
    TimeLine->SetLanes(TLanes{});
    TimeLine->SetDuration(File.isEmpty() ? 0 : std::llround(SourceDurationSeconds.toDouble() * 1e6));
    // Cancelled before the new read is queued, so lanes of the previous file are not kept reading.
    LaneReader->Cancel();
    // Started once the window is back in its event loop: the lanes (even cached ones) never hold up
    // adding the file, and a file added again meanwhile replaces this one. A window not on screen shows no
    // time line and reads no lanes.
    if (!File.isEmpty())
        QMetaObject::invokeMethod(
            this,
            [this, File] {
                // Checked again when the queued call runs. The call starts the reader only if the
                // window is visible, the input field still names this file, there is no refusal,
                // and the reader is not already on this file.
                if (isVisible() && File == EditInputFilename->text() && InputRefusal.isEmpty() &&
                    LaneReader->File() != File)
                    LaneReader->Start(File);
            },
            Qt::QueuedConnection);
}

int64_t TForm1::FrameLength() const {
    // 40000 µs until BindTimeLine has created the time line.
    return TimeLine ? TimeLine->PictureLength() : 40000;
}

void TForm1::KeyFrameKey(bool Forward) {
    const std::vector<int64_t> Keys = TimeLine->Lanes().KeyFrames;
    // A millisecond either side counts as the key frame on screen.
    const int64_t From = PreviewPosition;
    int64_t Target = -1;
    if (Forward) {
        const auto It = std::upper_bound(Keys.begin(), Keys.end(), From + 1000);
        if (It != Keys.end())
            Target = *It;
    } else {
        auto It = std::lower_bound(Keys.begin(), Keys.end(), From - 1000);
        if (It != Keys.begin())
            Target = *std::prev(It);
    }
    if (Target >= 0) {
        SeekToKey(Target);
        TimeLine->SetPosition(Target);
    }
}

// Collects the mark and segment edges, sorts them, and picks the first one more than 1 ms ahead or
// the last one more than 1 ms behind. Example with edges 1 s, 3 s and 5 s at position 3.0005 s:
// forward gives 5 s and backward gives 1 s. Duplicate edges do no harm.
void TForm1::SegmentEdgeKey(bool Forward) {
    const TTimeLineMarks Marks = TimeLine->MarksSource();
    std::vector<int64_t> Edges;
    // Unset marks (-1) are left out. Segment edges are always ≥ 0.
    for (int64_t Mark : {Marks.Start, Marks.End})
        if (Mark >= 0)
            Edges.push_back(Mark);
    for (const auto& [A, B] : Marks.Segments) {
        Edges.push_back(A);
        Edges.push_back(B);
    }
    std::sort(Edges.begin(), Edges.end());
    int64_t Target = -1;
    for (int64_t Edge : Edges) {
        if (Forward && Edge > PreviewPosition + 1000) {
            Target = Edge;
            break;
        }
        if (!Forward && Edge < PreviewPosition - 1000)
            Target = Edge;
    }
    if (Target >= 0) {
        SeekToKey(Target);
        TimeLine->SetPosition(Target);
    }
}

// Does nothing while Busy or when the field holds no readable time. Example with a 40000 µs frame:
// an end at 10,000,000 moved back gives 9,960,000. A start at 20000 moved back clamps to 0. A move
// past PreviewDuration clamps to it when that duration is known.
void TForm1::MoveMarkKey(int Mark, int Frames) {
    if (Busy)
        return;
    QLabel* Field = Mark == 1 ? Panel1 : Panel2;
    const int64_t Now = MarkTextMicroseconds(Field->text());
    if (Now < 0)
        return;
    const int64_t Frame = FrameLength();
    int64_t Moved = std::max<int64_t>(0, Now + Frames * Frame);
    if (PreviewDuration > 0)
        Moved = std::min(Moved, PreviewDuration);
    // Takes the same path as a drag, so the thumbnail is blanked and the preview seeks. Busy is
    // checked there again.
    TimeLine->OnEdgeMoved(TimeLine, TTimeLineEdge{-1, Mark == 2}, Moved);
}

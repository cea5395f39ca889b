// Places the main window's widgets for the window's size from their design geometry and rules.
#include "app/ClientLayout.h"

#include <QEvent>

#include <algorithm>

TClientLayout::TClientLayout(QWidget* AArea, QSize DesignSize)
    : QObject(AArea), Area(AArea), Design(DesignSize) {
    // Watching the area's resize events through this filter is what makes Apply run again each
    // time the area changes size.
    Area->installEventFilter(this);
}

void TClientLayout::Add(QWidget* Widget, unsigned Rule) {
    // The widget's geometry at this moment becomes its design rectangle, so it must already sit at
    // its design place; Apply then runs at once to place it for the present size.
    Entries.append(TEntry{Widget, Widget->geometry(), Rule});
    Apply();
}

int TClientLayout::TimeLineGrowth(int ExtraHeight) {
    // A quarter of the extra height, clamped to 0..220: 400 extra pixels give 100, and 1000 give
    // 220.
    return std::clamp(ExtraHeight / 4, 0, MaxTimeLineGrowth);
}

void TClientLayout::Apply() {
    if (Held)
        return;
    // An area smaller than the design counts as the design size, so widgets never shrink below, or
    // move left or up of, their design geometry.
    const int Dx = std::max(0, Area->width() - Design.width());
    const int Dy = std::max(0, Area->height() - Design.height());
    const int TimeLine = TimeLineGrowth(Dy);
    // The height the time line does not take goes to the preview: with Dy 400, TimeLine is 100 and
    // Preview 300.
    const int Preview = Dy - TimeLine;
    for (const TEntry& Entry : Entries) {
        if (!Entry.Widget)
            continue;
        // Each pass starts again from the design rectangle, so repeated resizes never add up their
        // offsets.
        QRect R = Entry.DesignRect;
        const unsigned Rule = Entry.Rule;
        if (Rule & lrMoveRight)
            R.translate(Dx, 0);
        if (Rule & lrGrowWide)
            R.setWidth(R.width() + Dx);
        if (Rule & lrBelowPreview)
            R.translate(0, Preview);
        if (Rule & lrBelowTimeLine)
            R.translate(0, TimeLine);
        if (Rule & lrGrowPreview)
            R.setHeight(R.height() + Preview);
        if (Rule & lrGrowTimeLine)
            R.setHeight(R.height() + TimeLine);
        if (Entry.Widget->geometry() != R)
            Entry.Widget->setGeometry(R);
    }
}

bool TClientLayout::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == Area && Event->type() == QEvent::Resize)
        Apply();
    return QObject::eventFilter(Watched, Event);
}

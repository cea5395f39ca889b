// Lays the main window's fixed-position widgets out for any size at or above the design's: the extra width
// goes to the preview column, the extra height to the preview and the time line under it.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>

// How a widget follows the extra room; rules combine with |.
enum TLayoutRule : unsigned {
    lrStay = 0,                // keeps its design place and size
    lrMoveRight = 1u << 0,     // moves right by the extra width (the settings column)
    lrGrowWide = 1u << 1,      // grows by the extra width (the preview column, rows across the window)
    lrGrowPreview = 1u << 2,   // grows by the preview's share of the extra height
    lrBelowPreview = 1u << 3,  // moves down by the preview's share
    lrGrowTimeLine = 1u << 4,  // grows by the time line's share of the extra height
    lrBelowTimeLine = 1u << 5, // moves down by the time line's share
    lrBelowBoth = lrBelowPreview | lrBelowTimeLine,
};

// Keeps each registered widget's design geometry (taken when it is registered) and places it for the
// current size of the area that holds them.
class TClientLayout : public QObject {
    Q_OBJECT
public:
    // Area: the widget whose size is followed; DesignSize: its size at design (the minimum).
    TClientLayout(QWidget* Area, QSize DesignSize);

    // Registers Widget (a descendant of the area) with its rule; its present geometry is its design one.
    void Add(QWidget* Widget, unsigned Rule);
    // Places every registered widget for the area's present size.
    void Apply();
    // The extra height's share of the time line: a quarter, at most MaxTimeLineGrowth pixels.
    static int TimeLineGrowth(int ExtraHeight);
    static constexpr int MaxTimeLineGrowth = 220;
    // The design size given at construction.
    QSize DesignSize() const { return Design; }
    // While suspended (the full-screen preview), Apply does nothing.
    void SetSuspended(bool Suspended) { Held = Suspended; }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    struct TEntry {
        QPointer<QWidget> Widget;
        QRect DesignRect;
        unsigned Rule = lrStay;
    };
    QWidget* Area;
    QSize Design;
    QList<TEntry> Entries;
    bool Held = false;
};

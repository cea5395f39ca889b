// The window's list of segments to cut: each is a start and an end mark with an optional name, shown with
// its length. Segments are added from the marks, renamed, moved, removed and loaded back into the marks;
// every change can be undone and redone.
#pragma once

#include <QString>
#include <QVector>
#include <QWidget>

class QCheckBox;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class QUndoStack;

// One listed segment: its marks as mark texts ("12.35"), and the name of its file (empty: numbered).
struct TListedSegment {
    QString StartText;
    QString EndText;
    QString Name;
    bool operator==(const TListedSegment& Other) const = default;
};

class TSegmentList : public QWidget {
    Q_OBJECT
public:
    explicit TSegmentList(QWidget* Parent = nullptr);

    // The segments in cutting order.
    const QVector<TListedSegment>& Segments() const { return Items; }
    // Adds a segment after the selected one (at the end without a selection) and selects it.
    void AddSegment(const QString& StartText, const QString& EndText);
    // Removes the selected segment; the one after it (else before) is selected.
    void RemoveSelected();
    // Moves the selected segment Delta places up (negative) or down, within the list.
    void MoveSelected(int Delta);
    // Gives segment Row the name Name (blanks around it dropped).
    void Rename(int Row, const QString& Name);
    // Writes StartText and EndText into the selected segment.
    void SetSelectedMarks(const QString& StartText, const QString& EndText);
    // The selected row, -1 without one; and selecting one (-1: none).
    int SelectedRow() const;
    void SelectRow(int Row);
    // Puts List in place of the segments as one change named Text ("Split", "Import Segments").
    void ReplaceAll(const QVector<TListedSegment>& List, const QString& Text);
    // Adds the segments of a segment-list file (CSV or segments file) after the others as one change.
    // False with the reason in Problem; the list is then unchanged.
    bool ImportFile(const QString& Path, QString& Problem);
    // Writes the segments to Path, CSV for a ".csv" name, a segments file otherwise; the tool's
    // --segments-file reads both. False with the reason in Problem.
    bool ExportFile(const QString& Path, QString& Problem) const;
    // "Join segments into one file" is ticked.
    bool JoinSegments() const;
    // Changes cannot be made while a split runs.
    void SetLocked(bool Locked);

    // Undo and redo of every change above, with their texts ("Undo Add Segment").
    QUndoStack* History() const { return Undo; }

    QTreeWidget* View = nullptr;
    QPushButton* ButtonAdd = nullptr;    // "Add Segment"
    QPushButton* ButtonRemove = nullptr; // "Remove"
    QPushButton* ButtonUp = nullptr;     // "Move Up"
    QPushButton* ButtonDown = nullptr;   // "Move Down"
    QPushButton* ButtonLoad = nullptr;   // "Load into Marks"
    QPushButton* ButtonUpdate = nullptr; // "Set from Marks"
    QPushButton* ButtonSplit = nullptr;  // "Split..."
    QPushButton* ButtonImport = nullptr; // "Import..."
    QPushButton* ButtonExport = nullptr; // "Export..."
    QCheckBox* CheckJoin = nullptr;      // "Join segments into one file"

signals:
    // "Add Segment" was pressed: the window adds its marks (after checking them).
    void AddRequested();
    // "Split..." was pressed: the window opens its Split dialog.
    void SplitRequested();
    // "Set from Marks" was pressed for the selected segment.
    void UpdateRequested();
    // The user selected segment Row (the preview goes to its start).
    void SegmentSelected(int Row);
    // "Load into Marks" (or a double-click on its times) for segment Row.
    void LoadRequested(int Row);

private:
    class TChange;
    // Makes the change from the current list to After, named Text, undoable, and shows it; Select is the
    // row selected afterwards.
    void Change(const QVector<TListedSegment>& After, const QString& Text, int Select);
    // Shows List with Select selected (used by the changes when done and undone).
    void Show(const QVector<TListedSegment>& List, int Select);
    void UpdateButtons();

    QVector<TListedSegment> Items;
    QUndoStack* Undo = nullptr;
    bool Filling = false; // the view is being filled: its signals are not the user's
    bool Locked = false;
};

// The length of a segment as shown: "whole file" when both marks are 0, else seconds with two decimals;
// empty when a mark is not a number.
QString SegmentLengthText(const TListedSegment& Segment);

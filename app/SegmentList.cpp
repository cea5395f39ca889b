// The segment list: a table of the segments with its buttons, and the undoable changes made to it.
#include "app/SegmentList.h"

#include "app/split/SegmentListFiles.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QMessageBox>

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QShortcut>
#include <QTreeWidget>
#include <QUndoCommand>
#include <QUndoStack>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <utility>

namespace {

enum TColumn { ColumnNumber, ColumnStart, ColumnEnd, ColumnLength, ColumnName, ColumnCount };

// A mark text as seconds; false when it is not a number.
bool MarkSeconds(const QString& Text, double& Seconds) {
    bool Ok = false;
    Seconds = Text.trimmed().toDouble(&Ok);
    return Ok;
}

} // namespace

// Example: marks 12.5 and 20 give "7.50". Marks that are both zero mean the whole file, and a mark
// that is not a number gives an empty cell.
QString SegmentLengthText(const TListedSegment& Segment) {
    double Start = 0, End = 0;
    if (!MarkSeconds(Segment.StartText, Start) || !MarkSeconds(Segment.EndText, End))
        return QString();
    if (Start == 0 && End == 0)
        return QStringLiteral("whole file");
    return QString::number(End - Start, 'f', 2);
}

// One change of the list: the list before and after it, and the row selected after each.
class TSegmentList::TChange : public QUndoCommand {
public:
    // Whole copies of the list are kept, so undo and redo only show one copy again through Show,
    // which also sets Items. QUndoStack::push calls redo at once, so pushing a change applies it.
    TChange(TSegmentList& List, QVector<TListedSegment> Before, int SelectedBefore,
            QVector<TListedSegment> After, int SelectedAfter, const QString& Text)
        : QUndoCommand(Text), List(List), Before(std::move(Before)), After(std::move(After)),
          SelectedBefore(SelectedBefore), SelectedAfter(SelectedAfter) {}
    void undo() override { List.Show(Before, SelectedBefore); }
    void redo() override { List.Show(After, SelectedAfter); }

private:
    // The stack that owns this command is the list's child, so the list exists for as long as the
    // command does.
    TSegmentList& List;
    QVector<TListedSegment> Before, After;
    int SelectedBefore, SelectedAfter;
};

TSegmentList::TSegmentList(QWidget* Parent) : QWidget(Parent), Undo(new QUndoStack(this)) {
    setObjectName(QStringLiteral("SegmentList"));
    View = new QTreeWidget(this);
    View->setObjectName(QStringLiteral("SegmentView"));
    View->setColumnCount(ColumnCount);
    View->setHeaderLabels({QStringLiteral("#"), QStringLiteral("Start"), QStringLiteral("End"),
                           QStringLiteral("Length"), QStringLiteral("Name")});
    View->setRootIsDecorated(false);
    View->setUniformRowHeights(true);
    View->setSelectionMode(QAbstractItemView::SingleSelection);
    // Only the name is edited, by F2 or a double-click on it; the times come from the marks.
    View->setEditTriggers(QAbstractItemView::NoEditTriggers);
    View->setFocusPolicy(Qt::StrongFocus);
    View->header()->setStretchLastSection(true);
    View->setColumnWidth(ColumnNumber, 36);
    View->setColumnWidth(ColumnStart, 90);
    View->setColumnWidth(ColumnEnd, 90);
    View->setColumnWidth(ColumnLength, 90);

    const auto MakeButton = [this](const char* Name, const char* Text, const char* Hint) {
        auto* Button = new QPushButton(QString::fromLatin1(Text), this);
        Button->setObjectName(QString::fromLatin1(Name));
        Button->setToolTip(QString::fromLatin1(Hint));
        Button->setFocusPolicy(Qt::StrongFocus);
        return Button;
    };
    ButtonAdd = MakeButton("ButtonAddSegment", "Add Segment", "Add the marks as a segment (A)");
    ButtonUpdate = MakeButton("ButtonUpdateSegment", "Set from Marks", "Give the selected segment the marks");
    ButtonLoad =
        MakeButton("ButtonLoadSegment", "Load into Marks", "Put the selected segment into the marks");
    ButtonUp = MakeButton("ButtonSegmentUp", "Move Up", "Move the selected segment up");
    ButtonDown = MakeButton("ButtonSegmentDown", "Move Down", "Move the selected segment down");
    ButtonRemove = MakeButton("ButtonRemoveSegment", "Remove", "Remove the selected segment (Delete)");

    ButtonSplit = MakeButton("ButtonSplitDialog", "Split...",
                             "Fill the list automatically: equal parts, every duration, by size, chapters, "
                             "scenes, silence or black");
    ButtonImport =
        MakeButton("ButtonImportSegments", "Import...", "Add the segments of a CSV or segments file");
    ButtonExport =
        MakeButton("ButtonExportSegments", "Export...", "Write the segments to a CSV or segments file");
    CheckJoin = new QCheckBox(QStringLiteral("Join segments into one file"), this);
    CheckJoin->setObjectName(QStringLiteral("CheckJoinSegments"));
    CheckJoin->setToolTip(QStringLiteral("Start writes the segments, in list order, into one file"));

    auto* Buttons = new QVBoxLayout;
    Buttons->setSpacing(4);
    for (QPushButton* Button : {ButtonAdd, ButtonUpdate, ButtonLoad, ButtonUp, ButtonDown, ButtonRemove})
        Buttons->addWidget(Button);
    Buttons->addStretch();
    auto* ListButtons = new QVBoxLayout;
    ListButtons->setSpacing(4);
    for (QPushButton* Button : {ButtonSplit, ButtonImport, ButtonExport})
        ListButtons->addWidget(Button);
    ListButtons->addStretch();
    auto* Table = new QVBoxLayout;
    Table->setSpacing(2);
    Table->addWidget(View, 1);
    Table->addWidget(CheckJoin);
    auto* Layout = new QHBoxLayout(this);
    Layout->setContentsMargins(0, 0, 0, 0);
    Layout->addLayout(Table, 1);
    Layout->addLayout(Buttons);
    Layout->addLayout(ListButtons);

    connect(ButtonAdd, &QPushButton::clicked, this, &TSegmentList::AddRequested);
    connect(ButtonUpdate, &QPushButton::clicked, this, &TSegmentList::UpdateRequested);
    // Load asks only when a row is selected.
    connect(ButtonLoad, &QPushButton::clicked, this, [this] {
        if (SelectedRow() >= 0)
            emit LoadRequested(SelectedRow());
    });
    connect(ButtonUp, &QPushButton::clicked, this, [this] { MoveSelected(-1); });
    connect(ButtonDown, &QPushButton::clicked, this, [this] { MoveSelected(1); });
    connect(ButtonRemove, &QPushButton::clicked, this, &TSegmentList::RemoveSelected);
    connect(ButtonSplit, &QPushButton::clicked, this, &TSegmentList::SplitRequested);
    connect(ButtonImport, &QPushButton::clicked, this, [this] {
        const QString Path =
            QFileDialog::getOpenFileName(this, QStringLiteral("Import Segments"), QString(),
                                         QStringLiteral("Segment lists (*.csv *.txt);;All files (*)"));
        QString Problem;
        if (!Path.isEmpty() && !ImportFile(Path, Problem))
            QMessageBox::information(this, QStringLiteral("Information"), Problem);
    });
    connect(ButtonExport, &QPushButton::clicked, this, [this] {
        const QString Path = QFileDialog::getSaveFileName(
            this, QStringLiteral("Export Segments"), QStringLiteral("segments.csv"),
            QStringLiteral("CSV (*.csv);;Segments file (*.txt)"));
        QString Problem;
        if (!Path.isEmpty() && !ExportFile(Path, Problem))
            QMessageBox::information(this, QStringLiteral("Information"), Problem);
    });
    connect(View, &QTreeWidget::itemSelectionChanged, this, [this] {
        UpdateButtons();
        // Filling keeps Show's own reselection from reporting a segment as selected.
        if (!Filling && SelectedRow() >= 0)
            emit SegmentSelected(SelectedRow());
    });
    connect(View, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* Item, int Column) {
        // The list is shown anew after the editor has closed, not while it hands its text over.
        if (!Filling && Column == ColumnName)
            QMetaObject::invokeMethod(
                this,
                [this, Row = View->indexOfTopLevelItem(Item), Name = Item->text(ColumnName)] {
                    // The row and name are those of the edit that just ended.
                    Rename(Row, Name);
                },
                Qt::QueuedConnection);
    });
    connect(View, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* Item, int Column) {
        // A double-click on the name edits it unless the list is locked; on any other column it
        // asks to load that row into the marks.
        if (Column == ColumnName) {
            if (!Locked)
                View->editItem(Item, ColumnName);
        } else {
            emit LoadRequested(View->indexOfTopLevelItem(Item));
        }
    });
    const auto ViewKey = [this](const QKeySequence& Key, std::function<void()> Handler) {
        // A widget shortcut fires only while the view has the focus, so F2 and Delete leave other
        // widgets' keys alone.
        auto* Shortcut = new QShortcut(Key, View);
        Shortcut->setContext(Qt::WidgetShortcut);
        connect(Shortcut, &QShortcut::activated, this, std::move(Handler));
    };
    ViewKey(QKeySequence(Qt::Key_F2), [this] {
        if (!Locked && SelectedRow() >= 0)
            View->editItem(View->topLevelItem(SelectedRow()), ColumnName);
    });
    ViewKey(QKeySequence(Qt::Key_Delete), [this] { RemoveSelected(); });
    UpdateButtons();
}

void TSegmentList::AddSegment(const QString& StartText, const QString& EndText) {
    QVector<TListedSegment> After = Items;
    // The new segment goes right after the selected one, or at the end without a selection, and is
    // selected. Example: four rows with row 1 selected puts it at row 2.
    const int Row = SelectedRow() >= 0 ? SelectedRow() + 1 : int(After.size());
    After.insert(Row, TListedSegment{StartText, EndText, QString()});
    Change(After, QStringLiteral("Add Segment"), Row);
}

void TSegmentList::RemoveSelected() {
    const int Row = SelectedRow();
    if (Row < 0)
        return;
    QVector<TListedSegment> After = Items;
    After.removeAt(Row);
    // The row that moved up into the gap is selected, or the new last row. Example: three rows
    // with row 2 removed selects row 1; an emptied list selects none.
    Change(After, QStringLiteral("Remove Segment"),
           After.isEmpty() ? -1 : std::min(Row, int(After.size()) - 1));
}

void TSegmentList::MoveSelected(int Delta) {
    const int Row = SelectedRow();
    const int To = Row + Delta;
    // A move past either end, or with no selection, does nothing; the moved segment stays selected
    // at its new place.
    if (Row < 0 || To < 0 || To >= Items.size() || Delta == 0)
        return;
    QVector<TListedSegment> After = Items;
    After.move(Row, To);
    Change(After, Delta < 0 ? QStringLiteral("Move Segment Up") : QStringLiteral("Move Segment Down"), To);
}

void TSegmentList::Rename(int Row, const QString& Name) {
    // The queued call may run after the list has changed, so a row that no longer exists is
    // ignored.
    if (Row < 0 || Row >= Items.size())
        return;
    const QString Trimmed = Name.trimmed();
    if (Items[Row].Name == Trimmed) {
        // Example: a name edited only by trailing spaces is unchanged once trimmed, and this shows
        // it without them.
        Show(Items, Row); // the cell shows the name as kept
        return;
    }
    QVector<TListedSegment> After = Items;
    After[Row].Name = Trimmed;
    Change(After, QStringLiteral("Rename Segment"), Row);
}

void TSegmentList::SetSelectedMarks(const QString& StartText, const QString& EndText) {
    const int Row = SelectedRow();
    if (Row < 0)
        return;
    QVector<TListedSegment> After = Items;
    After[Row].StartText = StartText;
    After[Row].EndText = EndText;
    // Marks equal to the ones the segment already has add no undo step.
    if (After[Row] != Items[Row])
        Change(After, QStringLiteral("Set Segment from Marks"), Row);
}

void TSegmentList::ReplaceAll(const QVector<TListedSegment>& List, const QString& Text) {
    // The whole new list is one undo step, with its first row selected.
    Change(List, Text, List.isEmpty() ? -1 : 0);
}

bool TSegmentList::ImportFile(const QString& Path, QString& Problem) {
    if (Locked)
        return false;
    QVector<TSplitSegment> Read;
    if (!ReadSegmentList(Path, Read, Problem))
        return false;
    QVector<TListedSegment> After = Items;
    for (const TSplitSegment& Segment : Read)
        After.push_back({Segment.StartText, Segment.EndText, Segment.Name});
    // The first imported segment is selected. With nothing read, that row is past the end, so no
    // row is selected.
    Change(After, QStringLiteral("Import Segments"), int(Items.size()));
    return true;
}

// Export only reads the list, so it works while the list is locked.
bool TSegmentList::ExportFile(const QString& Path, QString& Problem) const {
    QVector<TSplitSegment> Segments;
    for (const TListedSegment& Segment : Items)
        Segments.push_back({Segment.StartText, Segment.EndText, Segment.Name});
    return WriteSegmentList(Path, Segments, Problem);
}

bool TSegmentList::JoinSegments() const {
    return CheckJoin->isChecked();
}

int TSegmentList::SelectedRow() const {
    const QList<QTreeWidgetItem*> Selected = View->selectedItems();
    // The view allows a single selection, so the first selected item is the only one.
    return Selected.isEmpty() ? -1 : View->indexOfTopLevelItem(Selected.first());
}

void TSegmentList::SelectRow(int Row) {
    // A row outside the list, such as -1, clears the selection.
    if (Row < 0 || Row >= View->topLevelItemCount()) {
        View->clearSelection();
        return;
    }
    View->setCurrentItem(View->topLevelItem(Row));
}

void TSegmentList::SetLocked(bool Value) {
    Locked = Value;
    UpdateButtons();
}

void TSegmentList::Change(const QVector<TListedSegment>& After, const QString& Text, int Select) {
    // Every edit goes through here, so a locked list ignores them all; the list and selection
    // before the edit are recorded for undo.
    if (Locked)
        return;
    Undo->push(new TChange(*this, Items, SelectedRow(), After, Select, Text));
}

void TSegmentList::Show(const QVector<TListedSegment>& List, int Select) {
    // Filling tells the view's change and selection handlers that the list is filling itself, not
    // being edited.
    Filling = true;
    Items = List;
    View->clear();
    for (int Row = 0; Row < Items.size(); ++Row) {
        const TListedSegment& Segment = Items[Row];
        auto* Item = new QTreeWidgetItem(View);
        Item->setText(ColumnNumber, QString::number(Row + 1));
        Item->setText(ColumnStart, Segment.StartText);
        Item->setText(ColumnEnd, Segment.EndText);
        Item->setText(ColumnLength, SegmentLengthText(Segment));
        Item->setText(ColumnName, Segment.Name);
        for (int Column : {ColumnNumber, ColumnStart, ColumnEnd, ColumnLength})
            Item->setTextAlignment(Column, Qt::AlignRight | Qt::AlignVCenter);
        // Every cell is marked editable, but with edit triggers off only editItem opens an editor,
        // and only a name edit is acted on.
        Item->setFlags(Item->flags() | Qt::ItemIsEditable);
    }
    SelectRow(Select);
    Filling = false;
    UpdateButtons();
}

void TSegmentList::UpdateButtons() {
    const int Row = SelectedRow();
    ButtonAdd->setEnabled(!Locked);
    ButtonUpdate->setEnabled(!Locked && Row >= 0);
    ButtonLoad->setEnabled(!Locked && Row >= 0);
    ButtonUp->setEnabled(!Locked && Row > 0);
    ButtonDown->setEnabled(!Locked && Row >= 0 && Row + 1 < Items.size());
    ButtonRemove->setEnabled(!Locked && Row >= 0);
    ButtonSplit->setEnabled(!Locked);
    ButtonImport->setEnabled(!Locked);
    // Export depends only on the list having segments, not on the lock.
    ButtonExport->setEnabled(!Items.isEmpty());
    CheckJoin->setEnabled(!Locked);
}

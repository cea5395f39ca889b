// The segment list: a table of the segments with its buttons, and the undoable changes made to it.
#include "app/SegmentList.h"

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
    TChange(TSegmentList& List, QVector<TListedSegment> Before, int SelectedBefore,
            QVector<TListedSegment> After, int SelectedAfter, const QString& Text)
        : QUndoCommand(Text), List(List), Before(std::move(Before)), After(std::move(After)),
          SelectedBefore(SelectedBefore), SelectedAfter(SelectedAfter) {}
    void undo() override { List.Show(Before, SelectedBefore); }
    void redo() override { List.Show(After, SelectedAfter); }

private:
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

    auto* Buttons = new QVBoxLayout;
    Buttons->setSpacing(4);
    for (QPushButton* Button : {ButtonAdd, ButtonUpdate, ButtonLoad, ButtonUp, ButtonDown, ButtonRemove})
        Buttons->addWidget(Button);
    Buttons->addStretch();
    auto* Layout = new QHBoxLayout(this);
    Layout->setContentsMargins(0, 0, 0, 0);
    Layout->addWidget(View, 1);
    Layout->addLayout(Buttons);

    connect(ButtonAdd, &QPushButton::clicked, this, &TSegmentList::AddRequested);
    connect(ButtonUpdate, &QPushButton::clicked, this, &TSegmentList::UpdateRequested);
    connect(ButtonLoad, &QPushButton::clicked, this, [this] {
        if (SelectedRow() >= 0)
            emit LoadRequested(SelectedRow());
    });
    connect(ButtonUp, &QPushButton::clicked, this, [this] { MoveSelected(-1); });
    connect(ButtonDown, &QPushButton::clicked, this, [this] { MoveSelected(1); });
    connect(ButtonRemove, &QPushButton::clicked, this, &TSegmentList::RemoveSelected);
    connect(View, &QTreeWidget::itemSelectionChanged, this, [this] {
        UpdateButtons();
        if (!Filling && SelectedRow() >= 0)
            emit SegmentSelected(SelectedRow());
    });
    connect(View, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* Item, int Column) {
        // The list is shown anew after the editor has closed, not while it hands its text over.
        if (!Filling && Column == ColumnName)
            QMetaObject::invokeMethod(
                this,
                [this, Row = View->indexOfTopLevelItem(Item), Name = Item->text(ColumnName)] {
                    Rename(Row, Name);
                },
                Qt::QueuedConnection);
    });
    connect(View, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* Item, int Column) {
        if (Column == ColumnName) {
            if (!Locked)
                View->editItem(Item, ColumnName);
        } else {
            emit LoadRequested(View->indexOfTopLevelItem(Item));
        }
    });
    const auto ViewKey = [this](const QKeySequence& Key, std::function<void()> Handler) {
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
    Change(After, QStringLiteral("Remove Segment"),
           After.isEmpty() ? -1 : std::min(Row, int(After.size()) - 1));
}

void TSegmentList::MoveSelected(int Delta) {
    const int Row = SelectedRow();
    const int To = Row + Delta;
    if (Row < 0 || To < 0 || To >= Items.size() || Delta == 0)
        return;
    QVector<TListedSegment> After = Items;
    After.move(Row, To);
    Change(After, Delta < 0 ? QStringLiteral("Move Segment Up") : QStringLiteral("Move Segment Down"), To);
}

void TSegmentList::Rename(int Row, const QString& Name) {
    if (Row < 0 || Row >= Items.size())
        return;
    const QString Trimmed = Name.trimmed();
    if (Items[Row].Name == Trimmed) {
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
    if (After[Row] != Items[Row])
        Change(After, QStringLiteral("Set Segment from Marks"), Row);
}

int TSegmentList::SelectedRow() const {
    const QList<QTreeWidgetItem*> Selected = View->selectedItems();
    return Selected.isEmpty() ? -1 : View->indexOfTopLevelItem(Selected.first());
}

void TSegmentList::SelectRow(int Row) {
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
    if (Locked)
        return;
    Undo->push(new TChange(*this, Items, SelectedRow(), After, Select, Text));
}

void TSegmentList::Show(const QVector<TListedSegment>& List, int Select) {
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
}

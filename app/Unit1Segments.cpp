// The main window's segment list: placed under the preview, filled from the marks, its segments loaded back
// into the marks and shown in the preview, its changes undone and redone from the keyboard.
#include "app/BitmapPAS.h"
#include "app/InfoMessagePAS.h"
#include "app/QueueWindow.h"
#include "app/SegmentList.h"
#include "app/SplitDialog.h"
#include "app/Unit1.h"
#include "profiles/CheckBeforeRipPAS.h"

#include <QAction>
#include <QCheckBox>
#include <QTreeWidget>
#include <QUndoStack>

namespace {

constexpr int SegmentListTop = 486;    // under the preview's row of controls
constexpr int SegmentListHeight = 150; // about five rows with its header

// The mark texts as seconds: false when either is not a number, or the end is not after the start (both 0
// is the whole file).
bool MarksInOrder(const QString& StartText, const QString& EndText, QString& Problem) {
    bool StartOk = false, EndOk = false;
    const double Start = StartText.trimmed().toDouble(&StartOk);
    const double End = EndText.trimmed().toDouble(&EndOk);
    if (!StartOk || !EndOk) {
        Problem = QString::fromLatin1(MarkNotCorrectText);
        return false;
    }
    if (End <= Start && !(Start == 0 && End == 0)) {
        Problem = QString::fromLatin1(EndBeforeStartText);
        return false;
    }
    return true;
}

} // namespace

void TForm1::BindSegments() {
    SegmentList = new TSegmentList(ClientArea);
    SegmentList->setGeometry(10, SegmentListTop, ClientArea->width() - 20, SegmentListHeight);
    ClientArea->setFixedHeight(SegmentListTop + SegmentListHeight + 6);

    connect(SegmentList, &TSegmentList::AddRequested, this, &TForm1::AddSegmentFromMarks);
    connect(SegmentList, &TSegmentList::UpdateRequested, this, [this] {
        QString Problem;
        if (!MarksInOrder(Panel1->text(), Panel2->text(), Problem)) {
            InfoMessage(this, Problem);
            return;
        }
        SegmentList->SetSelectedMarks(Panel1->text(), Panel2->text());
    });
    connect(SegmentList, &TSegmentList::LoadRequested, this, &TForm1::LoadSegmentIntoMarks);
    connect(SegmentList, &TSegmentList::SplitRequested, this, &TForm1::ShowSplitDialog);

    // The batch queue, in the "File" menu before "Exit".
    QueueWindow = new TQueueWindow(QueueFilePath(), this);
    QueueWindow->CurrentChoices = [this] { return QueueChoices(); };
    QAction* AddToQueue = new QAction(QStringLiteral("Add to Queue"), this);
    AddToQueue->setObjectName(QStringLiteral("AddToQueue1"));
    connect(AddToQueue, &QAction::triggered, this, [this] {
        if (!EditInputFilename->text().trimmed().isEmpty())
            QueueWindow->AddJob(QueueChoices());
        QueueWindow->show();
    });
    QAction* ShowQueue = new QAction(QStringLiteral("Queue..."), this);
    ShowQueue->setObjectName(QStringLiteral("Queue1"));
    connect(ShowQueue, &QAction::triggered, QueueWindow, &QWidget::show);
    File1->insertActions(Exit1, {AddToQueue, ShowQueue});
    connect(SegmentList, &TSegmentList::SegmentSelected, this, [this](int Row) {
        // The preview goes to the segment's start, as a seek by key does.
        bool Ok = false;
        const double Start = SegmentList->Segments().value(Row).StartText.toDouble(&Ok);
        if (Ok && Player->Playing())
            SeekToKey(int64_t(Start * 1000000.0 + 0.5));
    });

    // Undo and redo of the list's changes, wherever the focus is in the window (a text field being typed
    // in keeps its own).
    QAction* UndoAction = SegmentList->History()->createUndoAction(this, QStringLiteral("Undo"));
    UndoAction->setObjectName(QStringLiteral("KeyUndoSegments"));
    UndoAction->setShortcut(QKeySequence::Undo);
    QAction* RedoAction = SegmentList->History()->createRedoAction(this, QStringLiteral("Redo"));
    RedoAction->setObjectName(QStringLiteral("KeyRedoSegments"));
    RedoAction->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)});
    for (QAction* Action : {UndoAction, RedoAction}) {
        Action->setShortcutContext(Qt::WindowShortcut);
        addAction(Action);
    }
}

void TForm1::AddSegmentFromMarks() {
    if (Busy)
        return;
    QString Problem;
    if (!MarksInOrder(Panel1->text(), Panel2->text(), Problem)) {
        InfoMessage(this, Problem);
        return;
    }
    SegmentList->AddSegment(Panel1->text(), Panel2->text());
    SegmentsFitSize = false;
}

void TForm1::LoadSegmentIntoMarks(int Row) {
    if (Busy || Row < 0 || Row >= SegmentList->Segments().size())
        return;
    const TListedSegment& Segment = SegmentList->Segments()[Row];
    Panel1->setText(Segment.StartText);
    Panel2->setText(Segment.EndText);
    // The thumbnails showed the pictures of the marks before: they are not this segment's.
    const QPixmap Blackie = QPixmap::fromImage(BlackiePicture());
    for (QLabel* Thumbnail : {Image1, Image2})
        Thumbnail->setPixmap(Blackie.scaled(Thumbnail->size()));
    ShowLosslessKeys();
}

void TForm1::ShowSplitDialog() {
    if (Busy)
        return;
    const TSplitJob Job = MakeSplitJob();
    if (Job.InputFileName.trimmed().isEmpty()) {
        InfoMessage(this, QStringLiteral("Please add a video file To split!"));
        return;
    }
    TSplitDialog Dialog(Job.InputFileName,
                        TAutoTarget{CheckBoxLossless->isChecked(), OutputBitsPerSecond(Job)}, this);
    if (Dialog.exec() != QDialog::Accepted)
        return;
    QVector<TListedSegment> Listed;
    for (const TSplitSegment& Segment : Dialog.Segments())
        Listed.push_back({Segment.StartText, Segment.EndText, Segment.Name});
    SegmentList->ReplaceAll(Listed, QStringLiteral("Split"));
    SegmentsFitSize = Dialog.Rule().Kind == akSize;
}

TQueueJob TForm1::QueueChoices() const {
    const TSplitJob Job = MakeSplitJob();
    TQueueJob Queued;
    Queued.Input = Job.InputFileName;
    for (const TListedSegment& Segment : SegmentList->Segments())
        Queued.Segments.push_back({Segment.StartText, Segment.EndText, Segment.Name});
    if (Queued.Segments.isEmpty() &&
        !(Job.StartText == QLatin1String("0.00") && Job.EndText == Job.StartText))
        Queued.Segments.push_back({Job.StartText, Job.EndText, QString()});
    Queued.Lossless = CheckBoxLossless->isChecked();
    Queued.Exact = Queued.Lossless && Job.ExactCut;
    Queued.Format = Queued.Lossless ? QString() : Job.OutputFormatName;
    if (!Queued.Lossless) {
        Queued.Preset = Choices.ComboVideoPreset.Text();
        Queued.Details = SelectedDetails(Choices);
    }
    Queued.VideoQuality = Choices.ComboVideoQuality.ItemIndex;
    Queued.AudioQuality = Choices.ComboAudioQuality.ItemIndex;
    Queued.LetterBox = Job.LetterBox;
    Queued.Volume = Job.VolumeStep;
    Queued.OutputFolder = Job.OutputFolder;
    Queued.Overwrite = Job.OverwriteExisting;
    Queued.Join = SegmentList->JoinSegments();
    return Queued;
}

bool TForm1::StartJoinInQueue() {
    if (!SegmentList->JoinSegments() || SegmentList->Segments().size() < 2 ||
        EditInputFilename->text().trimmed().isEmpty() || EditOutputFolder->text().trimmed().isEmpty())
        return false;
    // A queue already running takes the job after those before it.
    QueueWindow->AddJob(QueueChoices());
    QueueWindow->show();
    QueueWindow->RunQueue();
    return true;
}

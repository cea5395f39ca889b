// The batch queue window: its list, buttons, the split tool's runs and their progress.
#include "app/QueueWindow.h"

#include "app/SplitDialog.h"

#include "app/split/SegmentListFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

enum TColumn { ColumnFile, ColumnWhat, ColumnFormat, ColumnState, ColumnCount };

// The State column's text; a finished or failed job also shows its Message, which holds the
// written file names or the reason it failed.
QString StateText(const TQueueJob& Job) {
    switch (Job.State) {
    case qsWaiting:
        return QStringLiteral("Waiting");
    case qsRunning:
        return QStringLiteral("Running");
    case qsDone:
        return QStringLiteral("Done: ") + Job.Message;
    case qsFailed:
        return QStringLiteral("Failed: ") + Job.Message;
    }
    return QString();
}

} // namespace

// ToolPath starts as the split tool beside the program and can be set afterwards. The stored queue
// is loaded only after every widget exists, because Show fills the list and sets the buttons.
TQueueWindow::TQueueWindow(const QString& StorePath, QWidget* Parent)
    : QDialog(Parent), ToolPath(QCoreApplication::applicationDirPath() + QStringLiteral("/corvinta-split")),
      StorePath(StorePath) {
    setObjectName(QStringLiteral("QueueWindow"));
    setWindowTitle(QStringLiteral("Queue"));
    setAcceptDrops(true);
    View = new QTreeWidget(this);
    View->setObjectName(QStringLiteral("QueueView"));
    View->setColumnCount(ColumnCount);
    View->setHeaderLabels({QStringLiteral("File"), QStringLiteral("Segments"), QStringLiteral("Format"),
                           QStringLiteral("State")});
    View->setRootIsDecorated(false);
    View->setSelectionMode(QAbstractItemView::ExtendedSelection);
    View->header()->setStretchLastSection(true);
    View->setColumnWidth(ColumnFile, 220);
    View->setColumnWidth(ColumnWhat, 130);
    View->setColumnWidth(ColumnFormat, 170);
    const auto MakeButton = [this](const char* Name, const char* Text) {
        auto* Button = new QPushButton(QString::fromLatin1(Text), this);
        Button->setObjectName(QString::fromLatin1(Name));
        return Button;
    };
    ButtonAdd = MakeButton("ButtonQueueAdd", "Add Video File");
    ButtonApply = MakeButton("ButtonQueueApply", "Apply to all");
    ButtonApply->setToolTip(QStringLiteral("Put the window's segments and join choice, or a split rule, on "
                                           "every waiting job"));
    auto* ApplyMenu = new QMenu(ButtonApply);
    QAction* ApplySegments = ApplyMenu->addAction(QStringLiteral("Current Segments"));
    ApplySegments->setObjectName(QStringLiteral("QueueApplySegments"));
    connect(ApplySegments, &QAction::triggered, this, &TQueueWindow::ApplyToAll);
    QAction* ApplyRule = ApplyMenu->addAction(QStringLiteral("Split Rule..."));
    ApplyRule->setObjectName(QStringLiteral("QueueApplyRule"));
    // The dialog gets no file and an empty target, and only an accepted dialog's rule goes on the
    // waiting jobs.
    connect(ApplyRule, &QAction::triggered, this, [this] {
        TSplitDialog Dialog(QString(), TAutoTarget(), this);
        if (Dialog.exec() == QDialog::Accepted)
            ApplyRuleToAll(Dialog.Rule());
    });
    ButtonApply->setMenu(ApplyMenu);
    ButtonRemove = MakeButton("ButtonQueueRemove", "Remove");
    ButtonRun = MakeButton("ButtonQueueRun", "Run Queue");
    ButtonStop = MakeButton("ButtonQueueStop", "Stop");
    Overall = new QProgressBar(this);
    Overall->setObjectName(QStringLiteral("QueueProgress"));
    // The bar counts thousandths of the whole queue, which ReadToolOutput computes from the
    // finished jobs and the running job's fraction.
    Overall->setRange(0, 1000);
    Status = new QLabel(this);
    Status->setObjectName(QStringLiteral("QueueStatus"));

    auto* Buttons = new QHBoxLayout;
    for (QPushButton* Button : {ButtonAdd, ButtonApply, ButtonRemove})
        Buttons->addWidget(Button);
    Buttons->addStretch();
    Buttons->addWidget(ButtonRun);
    Buttons->addWidget(ButtonStop);
    auto* Layout = new QVBoxLayout(this);
    Layout->addWidget(View, 1);
    Layout->addLayout(Buttons);
    Layout->addWidget(Overall);
    Layout->addWidget(Status);
    resize(720, 360);

    connect(ButtonAdd, &QPushButton::clicked, this, [this] {
        const QStringList Files = QFileDialog::getOpenFileNames(this, QStringLiteral("Add Video File"));
        AddFiles(Files);
    });
    connect(ButtonRemove, &QPushButton::clicked, this, [this] {
        QList<int> Rows;
        for (QTreeWidgetItem* Item : View->selectedItems())
            Rows << View->indexOfTopLevelItem(Item);
        // Rows are handled from highest to lowest, so each removal leaves the lower rows' indices
        // unchanged. The running job's row is never removed.
        std::sort(Rows.rbegin(), Rows.rend());
        for (const int Row : Rows)
            if (Row != Current)
                Items.removeAt(Row);
        // Current drops by one for each removed row above it, so it still points at the running
        // job. Example: Current 3, rows 5, 3 and 1 removed: 5 and 3 are not below 3, 1 is, so
        // Current becomes 2. The descending order matters here too: with rows 2 and 1, Current
        // goes 3 to 2, then 1 is below 2 and Current becomes 1.
        if (Current >= 0)
            for (const int Row : Rows)
                Current -= Row < Current ? 1 : 0;
        Store();
        Show();
    });
    connect(ButtonRun, &QPushButton::clicked, this, &TQueueWindow::RunQueue);
    connect(ButtonStop, &QPushButton::clicked, this, &TQueueWindow::StopQueue);

    // Whatever is stored becomes the list, including finished and failed jobs from earlier runs.
    Items = LoadQueue(StorePath);
    Show();
}

TQueueWindow::~TQueueWindow() {
    if (Tool && Tool->state() != QProcess::NotRunning) {
        // The tool stops as on "Stop Splitting"; the job is run again from the stored queue next time.
        Tool->disconnect(this);
        Tool->terminate();
        // The tool gets 10 s to end after terminate, then is killed and waited for up to 5 s more.
        if (!Tool->waitForFinished(10000))
            Tool->kill();
        Tool->waitForFinished(5000);
    }
}

void TQueueWindow::AddFiles(const QStringList& Paths) {
    for (const QString& Path : Paths) {
        const QFileInfo Info(Path);
        if (Info.isDir()) {
            QStringList Inside;
            // QDir::Files leaves subfolders out, and the files go in name order; the inner call
            // stores and shows on its own as well.
            for (const QFileInfo& File : QDir(Path).entryInfoList(QDir::Files, QDir::Name))
                Inside << File.absoluteFilePath();
            AddFiles(Inside);
            continue;
        }
        // Without CurrentChoices a job has the defaults. State and Message are reset, because the
        // returned choices may carry any.
        TQueueJob Job = CurrentChoices ? CurrentChoices() : TQueueJob();
        Job.Input = Info.absoluteFilePath();
        Job.State = qsWaiting;
        Job.Message.clear();
        Items.push_back(Job);
    }
    Store();
    Show();
}

// The job keeps every field as given, its state included.
void TQueueWindow::AddJob(const TQueueJob& Job) {
    Items.push_back(Job);
    Store();
    Show();
}

// Only the segments, rule and join choice are copied; each job keeps its format and output.
// Running, done and failed jobs are left alone. Nothing happens without CurrentChoices.
void TQueueWindow::ApplyToAll() {
    if (!CurrentChoices)
        return;
    const TQueueJob Choices = CurrentChoices();
    for (int Row = 0; Row < Items.size(); ++Row) {
        if (Items[Row].State != qsWaiting || Row == Current)
            continue;
        Items[Row].Segments = Choices.Segments;
        Items[Row].Rule = Choices.Rule;
        Items[Row].Join = Choices.Join;
    }
    Store();
    Show();
}

void TQueueWindow::ApplyRuleToAll(const TAutoRule& Rule) {
    for (int Row = 0; Row < Items.size(); ++Row) {
        if (Items[Row].State != qsWaiting || Row == Current)
            continue;
        // Emptying the segments means the job's arguments get no segments file, so the rule
        // decides what is cut. Join stays as each job had it.
        Items[Row].Segments.clear();
        Items[Row].Rule = Rule;
    }
    Store();
    Show();
}

bool TQueueWindow::Running() const {
    // Current is -1 whenever no job runs; StartNext sets it.
    return Current >= 0;
}

void TQueueWindow::RunQueue() {
    if (Running())
        return;
    // A stop asked in an earlier run must not end this one at once.
    StopAsked = false;
    StartNext();
}

void TQueueWindow::StopQueue() {
    if (!Running())
        return;
    // StopAsked keeps StartNext from taking another job, and JobEnded marks the ended job as
    // stopped. After terminate, the tool's finished signal reaches JobEnded as for any other end.
    StopAsked = true;
    Tool->terminate();
}

// The queue advances through this method alone: JobEnded calls it after each job, so jobs run one
// at a time, in row order, each first waiting row in turn.
void TQueueWindow::StartNext() {
    Current = -1;
    // After a stop the loop takes no row, so Current stays -1 and the end branch runs.
    for (int Row = 0; Row < Items.size() && !StopAsked; ++Row)
        if (Items[Row].State == qsWaiting) {
            Current = Row;
            break;
        }
    if (Current < 0) {
        // The counts cover every job in the list, including those finished in earlier runs.
        int Done = 0, Failed = 0;
        for (const TQueueJob& Job : Items) {
            Done += Job.State == qsDone ? 1 : 0;
            Failed += Job.State == qsFailed ? 1 : 0;
        }
        Status->setText(QStringLiteral("%1 done, %2 failed").arg(Done).arg(Failed));
        Show();
        emit QueueEnded();
        return;
    }
    TQueueJob& Job = Items[Current];
    Job.State = qsRunning;
    // Progress, message, outputs and warnings belong to one job and must not carry over from the
    // one before.
    CurrentFraction = 0;
    LastMessage.clear();
    LastOutputs.clear();
    LastWarnings.clear();
    QString SegmentsFile;
    if (!Job.Segments.isEmpty()) {
        // The temporary folder is made once, on first need, and reused. Each list is named by its
        // row, so row 2 writes job-2.txt.
        if (!Work)
            Work.emplace();
        SegmentsFile = Work->filePath(QStringLiteral("job-%1.txt").arg(Current));
        QString Problem;
        if (!WriteSegmentList(SegmentsFile, Job.Segments, Problem)) {
            Job.State = qsFailed;
            Job.Message = Problem;
            Store();
            // A job whose list cannot be written fails without running the tool, and the queue
            // goes straight on to the next job.
            StartNext();
            return;
        }
    }
    delete Tool;
    Tool = new QProcess(this);
    connect(Tool, &QProcess::readyReadStandardOutput, this, &TQueueWindow::ReadToolOutput);
    // A crash is not a normal exit, so it is passed on as -1 and marks the job failed.
    connect(Tool, &QProcess::finished, this, [this](int ExitCode, QProcess::ExitStatus Status) {
        JobEnded(Status == QProcess::NormalExit ? ExitCode : -1);
    });
    connect(Tool, &QProcess::errorOccurred, this, [this](QProcess::ProcessError Error) {
        // Only a start failure ends the job here; Qt follows other process errors, such as a
        // crash, with finished, which already calls JobEnded.
        if (Error == QProcess::FailedToStart) {
            LastMessage = QStringLiteral("The split tool cannot be started: %1").arg(Tool->errorString());
            JobEnded(-1);
        }
    });
    Status->setText(QStringLiteral("Job %1 of %2: %3")
                        .arg(Current + 1)
                        .arg(Items.size())
                        .arg(QFileInfo(Job.Input).fileName()));
    Show();
    // The tool starts only after its signals are connected, so no output or end is missed.
    Tool->start(ToolPath, QueueJobArguments(Job, SegmentsFile));
}

void TQueueWindow::ReadToolOutput() {
    // The tool writes one JSON object per line. Only whole lines are read, and a partial line
    // waits for the next call. A line that is not JSON gives an empty object and is ignored.
    while (Tool && Tool->canReadLine()) {
        const QJsonObject Line = QJsonDocument::fromJson(Tool->readLine()).object();
        const QString Event = Line.value("event").toString();
        if (Event == QLatin1String("progress")) {
            // Segments is at least 1, so Steps is never zero. Example: segment 3 of 4 at 50% gives
            // (2 + 0.5) / 4 = 0.625. The join step at 50% with 4 segments gives (4 + 0.5) / 5 =
            // 0.9.
            const int Segments = std::max(Line.value("segments").toInt(1), 1);
            const bool Joining = Line.value("step").toString() == QLatin1String("join");
            const double Step = Line.value("percent").toDouble() / 100.0;
            // A joined run's copy counts as one more step after its segments.
            const int Steps = Segments + (Joining ? 1 : 0);
            CurrentFraction = ((Joining ? Segments : Line.value("segment").toInt(1) - 1) + Step) / Steps;
        } else if (Event == QLatin1String("segment")) {
            for (const QJsonValue Warning : Line.value("warnings").toArray())
                LastWarnings << Warning.toString();
        } else if (Event == QLatin1String("finding")) {
            // A finding event puts the running job's progress back to zero.
            CurrentFraction = 0;
        } else if (Event == QLatin1String("terminate")) {
            // The tool's own message and its non-empty output paths are kept for JobEnded.
            LastMessage = Line.value("message").toString();
            for (const QJsonValue Output : Line.value("outputs").toArray())
                if (!Output.toString().isEmpty())
                    LastOutputs << Output.toString();
        }
    }
    int Finished = 0;
    for (const TQueueJob& Job : Items)
        Finished += Job.State == qsDone || Job.State == qsFailed ? 1 : 0;
    // Example: 5 jobs, 2 finished, the current one at 0.5 gives 1000 × 2.5 / 5 = 500. Count is at
    // least 1, so an empty list does not divide by zero.
    const int Count = std::max<int>(int(Items.size()), 1);
    Overall->setValue(int(1000.0 * (Finished + std::clamp(CurrentFraction, 0.0, 1.0)) / Count));
}

void TQueueWindow::JobEnded(int ExitCode) {
    // A call with no running job, or with a row outside the list, is ignored.
    if (Current < 0 || Current >= Items.size())
        return;
    // Output left unread is taken first, so the terminate event's message and outputs are counted.
    ReadToolOutput();
    TQueueJob& Job = Items[Current];
    if (ExitCode == 0) {
        Job.State = qsDone;
        QStringList Names;
        for (const QString& Output : LastOutputs)
            Names << QFileInfo(Output).fileName();
        Job.Message = Names.join(QStringLiteral(", "));
        // A written file that lacks something says so beside its name.
        if (!LastWarnings.isEmpty())
            Job.Message += QStringLiteral(" (") + LastWarnings.join(QStringLiteral("; ")) + QLatin1Char(')');
    } else {
        Job.State = qsFailed;
        QString Why = LastMessage;
        if (Why.isEmpty() && Tool)
            Why = QString::fromLocal8Bit(Tool->readAllStandardError()).trimmed().section(u'\n', 0, 0);
        // Once a stop was asked, "Stopped" wins over any message from the tool.
        Job.Message = StopAsked       ? QStringLiteral("Stopped")
                      : Why.isEmpty() ? QStringLiteral("The split failed")
                                      : Why;
    }
    Store();
    StartNext();
}

void TQueueWindow::Show() {
    // The whole list is rebuilt from Items every time, so the selection is lost.
    View->clear();
    for (const TQueueJob& Job : Items) {
        auto* Item = new QTreeWidgetItem(View);
        Item->setText(ColumnFile, QFileInfo(Job.Input).fileName());
        Item->setToolTip(ColumnFile, Job.Input);
        Item->setText(ColumnWhat, QueueJobWhat(Job));
        // A lossless job shows "Lossless cut", since its format line is empty.
        Item->setText(ColumnFormat, Job.Lossless ? QStringLiteral("Lossless cut") : Job.Format);
        Item->setText(ColumnState, StateText(Job));
        Item->setToolTip(ColumnState, StateText(Job));
    }
    ButtonRun->setEnabled(!Running());
    ButtonStop->setEnabled(Running());
    ButtonApply->setEnabled(!Items.isEmpty());
}

void TQueueWindow::Store() {
    QString Problem;
    // A failed save shows its reason in the status line; the jobs in memory stay as they are.
    if (!SaveQueue(StorePath, Items, Problem))
        Status->setText(Problem);
}

void TQueueWindow::dragEnterEvent(QDragEnterEvent* Event) {
    // Any drag with URLs is accepted; dropEvent keeps only local paths and passes folders on to
    // AddFiles.
    if (Event->mimeData()->hasUrls())
        Event->acceptProposedAction();
}

void TQueueWindow::dropEvent(QDropEvent* Event) {
    QStringList Paths;
    for (const QUrl& Url : Event->mimeData()->urls())
        if (Url.isLocalFile())
            Paths << Url.toLocalFile();
    AddFiles(Paths);
    Event->acceptProposedAction();
}

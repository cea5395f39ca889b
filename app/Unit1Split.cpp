// The main window's split run: Start with its checks, the engine's progress, preview frames and
// termination, the completion poll and Stop Splitting.
#include "app/DisableBUTTONsPAS.h"
#include "app/InfoMessagePAS.h"
#include "app/LosslessModeChoice.h"
#include "app/SegmentList.h"
#include "app/Unit1.h"
#include "app/Unit2OptionForm.h"
#include "media/MyUtils.h"
#include "profiles/CheckBeforeRipPAS.h"
#include "profiles/FFGoConvertPAS.h"
#include "profiles/LosslessCutPAS.h"
#include "profiles/SplitSegmentsPAS.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <utility>

namespace {

const char* const CompletedText = "Splitting job completed!";
const char* const EngineErrorText = "The split ended with an error.";
const char* const NoOutputText = "No output file was written.";
const char* const LosslessNeedsExtensionText =
    "A lossless cut writes into the source's own container: the input file name needs an extension.";

// The window as the job assembly's caller.
class TWindowJobCaller : public TSplitJobCaller {
public:
    explicit TWindowJobCaller(TForm1& Form) : Form(Form) {}
    void JobRunning() override {
        Form.ProgressBar1->setValue(0);
        SetRunning(Form);
    }
    void JobIdle() override {
        SetIdle(Form);
        Form.Busy = false;
    }
    void ShowInformation(const QString& Text) override { InfoMessage(&Form, Text); }
    void BrowseOutputFolder() override { Form.ChooseOutputFolder(); }

private:
    TForm1& Form;
};

} // namespace

void TForm1::BindSplitRun() {
    FFEngine->OnProgress = [this](QObject* Sender, PProgressInfo Info) { FFEngineProgress(Sender, Info); };
    FFEngine->OnPreviewBitmap = [this](QObject* Sender, const TPreviewInfo& Info) {
        FFEnginePreviewBitmap(Sender, Info);
    };
    FFEngine->OnTerminate = [this](QObject* Sender, const TTerminateInfo& Info) {
        FFEngineTerminate(Sender, Info);
    };
    connect(ButtonStart, &QPushButton::clicked, this, &TForm1::ButtonStartClick);
    connect(ButtonStopSplit, &QPushButton::clicked, this, &TForm1::ButtonStopSplitClick);
    connect(TimerShowCompleted, &QTimer::timeout, this, &TForm1::TimerShowCompletedTimer);
}

TSplitJob TForm1::MakeSplitJob() const {
    TSplitJob Job;
    FillSplitJobChoices(Job, Choices);
    Job.InputFileName = EditInputFilename->text();
    Job.OutputFolder = EditOutputFolder->text();
    Job.OverwriteExisting = Form2 && Form2->CheckBoxOverwriteFile->isChecked();
    Job.StartText = Panel1->text();
    Job.EndText = Panel2->text();
    Job.VolumeStep = SpinVolume->value();
    Job.SourceSize = SourceSize;
    Job.SourceFrameRate = SourceFrameRate;
    Job.SourceAspect = SourceAspect;
    Job.SourceDurationSeconds = SourceDurationSeconds;
    Job.SourceExactFrameRate = SourceExactFrameRate;
    Job.SourceTurnedSideways = SourceTurnedSideways;
    Job.SourceHasSound = SourceHasSound;
    Job.SourceSoundCodec = SourceSoundCodec;
    Job.HoldVideoBitrate = SegmentsFitSize && SegmentList && !SegmentList->Segments().isEmpty();
    if (CheckBoxLossless && CheckBoxLossless->isChecked()) {
        SetLosslessChoices(Job);
        Job.ExactCut = LosslessMode->Exact();
    }
    return Job;
}

void TForm1::ButtonStartClick() {
    if (Busy || StartJoinInQueue())
        return;
    // The preview ends for the run; where it was is brought back, paused, once the run is over (or at
    // once when the run does not start).
    ResumeFile = Player->Playing() ? PlayFileName : QString();
    ResumePosition = PreviewPosition;
    Paused = false;
    Player->Stop(true);
    TimerPlay->stop();
    Terminated = false;
    if (!StartSplit())
        ResumePreviewAfterRun();
}

bool TForm1::StartSplit() {
    const TSplitJob Job = MakeSplitJob();
    TWindowJobCaller Caller(*this);
    if (!InputRefusal.isEmpty()) {
        // What adding refused, Start refuses with the same reason.
        InfoMessage(this, InputRefusal);
        return false;
    }
    if (CheckBoxLossless->isChecked() && QFileInfo(Job.InputFileName).suffix().isEmpty() &&
        !Job.InputFileName.isEmpty()) {
        InfoMessage(this, QString::fromLatin1(LosslessNeedsExtensionText));
        return false;
    }
    if (!CheckBeforeStart(Job, *FFEngine, Caller))
        return false;
    // Copied streams are not decoded: a lossless cut has no preview pictures.
    FFEngine->SetPreviewBitmap(!CheckBoxLossless->isChecked());
    ShowStill(nullptr);
    Busy = true;
    RunFailure.clear();
    RunOutputs.clear();
    RunSegmentFailures.clear();
    RunWarnings.clear();
    RunStopped = false;
    RunPace.Reset();
    RunHeldNs = 0;
    RunClock.start();
    // Every listed segment is cut into its own file; without a list, the marks alone.
    const QVector<TListedSegment>& Listed = SegmentList->Segments();
    RunTaskCount = std::max<int>(1, int(Listed.size()));
    RunSegmentLengths.clear();
    bool Started = false;
    if (Listed.isEmpty()) {
        Started = FFGoConvert(Job, *FFEngine, Caller);
    } else {
        QVector<TSplitSegment> Segments;
        for (const TListedSegment& Segment : Listed) {
            Segments.push_back({Segment.StartText, Segment.EndText, Segment.Name});
            const double Length = Segment.EndText.toDouble() - Segment.StartText.toDouble();
            RunSegmentLengths.push_back(Length > 0 ? int64_t(Length * 1e6 + 0.5) : 0);
        }
        QStringList Paths;
        Started = FFGoConvertSegments(Job, Segments, *FFEngine, Caller, Paths);
    }
    // The poll runs whether or not the job started; without a run it waits for a later one.
    Terminated = false;
    TimerShowCompleted->start();
    return Started;
}

double TForm1::RunSeconds() const {
    return double(RunClock.nsecsElapsed() - RunHeldNs) / 1e9;
}

int64_t TForm1::RunDone(int TaskIndex, int64_t Current) const {
    int64_t Done = Current;
    for (int I = 0; I < TaskIndex && I < RunSegmentLengths.size(); ++I)
        Done += RunSegmentLengths[I];
    return Done;
}

int64_t TForm1::RunTotal(int64_t TaskTotal) const {
    if (RunTaskCount <= 1)
        return TaskTotal;
    int64_t Total = 0;
    for (int64_t Length : RunSegmentLengths) {
        if (Length <= 0)
            return -1; // a whole-file segment: its length comes with its first report
        Total += Length;
    }
    return Total;
}

void TForm1::FFEngineProgress(QObject*, PProgressInfo AProgressInfo) {
    const TProgressInfo& Info = *AProgressInfo;
    const int Task = std::clamp(Info.TaskIndex, 0, std::max(0, RunTaskCount - 1));
    // A whole-file segment learns its length from the engine.
    if (Task < RunSegmentLengths.size() && RunSegmentLengths[Task] <= 0 && Info.TotalDuration > 0)
        RunSegmentLengths[Task] = Info.TotalDuration;
    const int64_t Done = RunDone(Task, Info.CurrentDuration);
    const int64_t Total = RunTotal(Info.TotalDuration);
    if (Total > 0) {
        const int64_t Percent = std::clamp<int64_t>(Done * 100 / Total, 0, 100);
        ProgressBar1->setValue(int(Percent));
        Panelprogress->setText(QString::number(Percent) + QLatin1Char('%'));
    }
    const QString Frames = QString::number(Info.FrameNumber) + QStringLiteral(" frames");
    SetStatusPanelText(1, RunTaskCount > 1
                              ? QStringLiteral("Segment %1 of %2: ").arg(Task + 1).arg(RunTaskCount) + Frames
                              : Frames);
    RunPace.Report(Done, Total, RunSeconds());
    SetStatusPanelText(2, RunPace.Text());
}

void TForm1::FFEnginePreviewBitmap(QObject*, const TPreviewInfo& APreviewInfo) {
    if (!APreviewInfo.Bitmap || APreviewInfo.Bitmap->isNull())
        return;
    // Stretched over the whole preview area; rows and columns are dropped or repeated, not blended.
    const QImage Frame =
        APreviewInfo.Bitmap->scaled(PreviewPicture->size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    ShowStill(&Frame);
}

void TForm1::FFEngineTerminate(QObject*, const TTerminateInfo& ATerminateInfo) {
    // An engine thread: the report is copied and everything else, the two flags included, happens on the
    // main thread. The guard drops the work when the window is gone by then.
    const TTerminateInfo Info = ATerminateInfo;
    const QPointer<TForm1> Self(this);
    PostToMainThread([Self, Info] {
        if (Self)
            Self->EngineTerminated(Info);
    });
}

void TForm1::EngineTerminated(const TTerminateInfo& Info) {
    if (Terminated)
        return; // a late report of a run already ended
    if (Info.TaskIndex >= 0) {
        // A task that failed, or that left no file, is not reported as written.
        const TOutputOptions* Output = Info.TaskIndex < FFEngine->TaskCount()
                                           ? FFEngine->Task(Info.TaskIndex)->OutputOptions(0)
                                           : nullptr;
        const bool Written = Output && QFileInfo(Output->FileName).size() > 0;
        QString Failure;
        if (Info.Exception)
            Failure = Info.ExceptionMsg.isEmpty() ? QString::fromLatin1(EngineErrorText) : Info.ExceptionMsg;
        else if (!Written)
            Failure = QString::fromLatin1(NoOutputText);
        if (Failure.isEmpty()) {
            RunOutputs << Output->FileName;
            for (const QString& Warning : Info.Warnings)
                RunWarnings << (RunTaskCount > 1 ? QStringLiteral("Segment %1: ").arg(Info.TaskIndex + 1)
                                                 : QString()) +
                                   Warning;
        } else if (RunTaskCount > 1)
            RunSegmentFailures << QStringLiteral("Segment %1: %2").arg(Info.TaskIndex + 1).arg(Failure);
        else if (RunFailure.isEmpty())
            RunFailure = Failure;
        // The segments after this one still run.
        if (Info.TaskIndex + 1 < RunTaskCount && !RunStopped)
            return;
    }
    if (RunOutputs.isEmpty() && RunFailure.isEmpty() && !RunSegmentFailures.isEmpty())
        RunFailure = RunSegmentFailures.join(QStringLiteral("\n\r"));
    Terminated = true;
    Busy = true;
    SetIdle(*this);
    SetStatusPanelText(1, QString());
    SetStatusPanelText(2, QString());
    // A finished file shows as a full bar until its message is read; anything else goes back to rest.
    const bool Finished = RunFailure.isEmpty() && !RunOutputs.isEmpty();
    ProgressBar1->setValue(Finished ? 100 : 0);
    Panelprogress->setText(Finished ? QStringLiteral("100%") : QStringLiteral("0%"));
    FFEngine->Stop(true);
}

void TForm1::TimerShowCompletedTimer() {
    if (!Terminated)
        return;
    TimerShowCompleted->stop();
    QString Text = RunFailure.isEmpty() ? QString::fromLatin1(CompletedText) : RunFailure;
    RunFailure.clear();
    ShowCompletion(Text);
    ProgressBar1->setValue(0);
    Panelprogress->setText(QStringLiteral("0%"));
    Busy = false;
    ResumePreviewAfterRun();
}

void TForm1::ShowCompletion(const QString& Text) {
    const QStringList Outputs = std::exchange(RunOutputs, QStringList());
    const QStringList Failures = std::exchange(RunSegmentFailures, QStringList());
    const QStringList Warnings = std::exchange(RunWarnings, QStringList());
    if (Outputs.isEmpty()) {
        InfoMessage(this, Text);
        return;
    }
    const QString Output = Outputs.first();
    QString Message = Text;
    for (const QString& Written : Outputs)
        Message += QStringLiteral("\n\r") + QDir::toNativeSeparators(Written);
    if (!Failures.isEmpty())
        Message += QStringLiteral("\n\r\n\rNot written:\n\r") + Failures.join(QStringLiteral("\n\r"));
    if (!Warnings.isEmpty())
        Message += QStringLiteral("\n\r\n\r") + Warnings.join(QStringLiteral("\n\r"));
    QMessageBox Box(QMessageBox::Information, QStringLiteral("Information"), Message, QMessageBox::Ok, this);
    QPushButton* ShowFolder = Box.addButton(QStringLiteral("Show in Folder"), QMessageBox::ActionRole);
    Box.setDefaultButton(QMessageBox::Ok);
    Box.exec();
    if (Box.clickedButton() == ShowFolder)
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(Output).absolutePath()));
}

void TForm1::ButtonStopSplitClick() {
    FFEngine->Pause();
    // The run is held while the question is open: that time is not the run's.
    QElapsedTimer Held;
    Held.start();
    QMessageBox Ask(QMessageBox::Question, QStringLiteral("Confirmation"),
                    QStringLiteral("Stop all conversions?"), QMessageBox::Yes | QMessageBox::No, this);
    const bool Stop = Ask.exec() == QMessageBox::Yes;
    RunHeldNs += Held.nsecsElapsed();
    if (!Stop) {
        FFEngine->Resume();
        return;
    }
    Panelprogress->setText(QStringLiteral("0%"));
    SetStatusPanelText(1, QString());
    SetStatusPanelText(2, QString());
    RunStopped = true;
    FFEngine->Stop(true);
    SetIdle(*this);
}

// The main window's split run: Start with its checks, the engine's progress, preview frames and
// termination, the completion poll and Stop Splitting.
#include "app/DisableBUTTONsPAS.h"
#include "app/InfoMessagePAS.h"
#include "app/Unit1.h"
#include "app/Unit2OptionForm.h"
#include "media/MyUtils.h"
#include "profiles/CheckBeforeRipPAS.h"
#include "profiles/FFGoConvertPAS.h"
#include "profiles/LosslessCutPAS.h"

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
    if (CheckBoxLossless && CheckBoxLossless->isChecked())
        SetLosslessChoices(Job);
    return Job;
}

void TForm1::ButtonStartClick() {
    if (Busy)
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
    RunOutput.clear();
    RunPace.Reset();
    RunHeldNs = 0;
    RunClock.start();
    const bool Started = FFGoConvert(Job, *FFEngine, Caller);
    // The poll runs whether or not the job started; without a run it waits for a later one.
    Terminated = false;
    TimerShowCompleted->start();
    return Started;
}

double TForm1::RunSeconds() const {
    return double(RunClock.nsecsElapsed() - RunHeldNs) / 1e9;
}

void TForm1::FFEngineProgress(QObject*, PProgressInfo AProgressInfo) {
    const TProgressInfo& Info = *AProgressInfo;
    if (Info.TotalDuration > 0) {
        const int64_t Percent = std::clamp<int64_t>(Info.CurrentDuration * 100 / Info.TotalDuration, 0, 100);
        ProgressBar1->setValue(int(Percent));
        Panelprogress->setText(QString::number(Percent) + QLatin1Char('%'));
    }
    SetStatusPanelText(1, QString::number(Info.FrameNumber) + QStringLiteral(" frames"));
    RunPace.Report(Info.CurrentDuration, Info.TotalDuration, RunSeconds());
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
    if (Info.TaskIndex >= 0 && RunFailure.isEmpty()) {
        // A run that failed, or that left no file, is not reported as completed.
        const TOutputOptions* Output = Info.TaskIndex < FFEngine->TaskCount()
                                           ? FFEngine->Task(Info.TaskIndex)->OutputOptions(0)
                                           : nullptr;
        const bool Written = Output && QFileInfo(Output->FileName).size() > 0;
        if (Info.Exception)
            RunFailure =
                Info.ExceptionMsg.isEmpty() ? QString::fromLatin1(EngineErrorText) : Info.ExceptionMsg;
        else if (!Written)
            RunFailure = QString::fromLatin1(NoOutputText);
        else
            RunOutput = Output->FileName;
    }
    Terminated = true;
    Busy = true;
    SetIdle(*this);
    SetStatusPanelText(1, QString());
    SetStatusPanelText(2, QString());
    // A finished file shows as a full bar until its message is read; anything else goes back to rest.
    const bool Finished = RunFailure.isEmpty() && !RunOutput.isEmpty();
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
    const QString Output = std::exchange(RunOutput, QString());
    if (Output.isEmpty()) {
        InfoMessage(this, Text);
        return;
    }
    QMessageBox Box(QMessageBox::Information, QStringLiteral("Information"),
                    Text + QStringLiteral("\n\r") + QDir::toNativeSeparators(Output), QMessageBox::Ok, this);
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
    FFEngine->Stop(true);
    SetIdle(*this);
}

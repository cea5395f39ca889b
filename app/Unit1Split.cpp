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
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <algorithm>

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
    if (CheckBoxLossless && CheckBoxLossless->isChecked())
        SetLosslessChoices(Job);
    return Job;
}

void TForm1::ButtonStartClick() {
    if (Busy)
        return;
    Player->Stop(true);
    Terminated = false;
    const TSplitJob Job = MakeSplitJob();
    TWindowJobCaller Caller(*this);
    if (CheckBoxLossless->isChecked() && QFileInfo(Job.InputFileName).suffix().isEmpty() &&
        !Job.InputFileName.isEmpty()) {
        InfoMessage(this, QString::fromLatin1(LosslessNeedsExtensionText));
        return;
    }
    if (!CheckBeforeStart(Job, *FFEngine, Caller))
        return;
    // Copied streams are not decoded: a lossless cut has no preview pictures.
    FFEngine->SetPreviewBitmap(!CheckBoxLossless->isChecked());
    Busy = true;
    RunFailure.clear();
    RunPace.Reset();
    RunClock.start();
    FFGoConvert(Job, *FFEngine, Caller);
    // The poll runs whether or not the job started; without a run it waits for a later one.
    Terminated = false;
    TimerShowCompleted->start();
}

void TForm1::FFEngineProgress(QObject*, PProgressInfo AProgressInfo) {
    const TProgressInfo& Info = *AProgressInfo;
    if (Info.TotalDuration > 0) {
        const int64_t Percent = std::clamp<int64_t>(Info.CurrentDuration * 100 / Info.TotalDuration, 0, 100);
        ProgressBar1->setValue(int(Percent));
        Panelprogress->setText(QString::number(Percent) + QLatin1Char('%'));
    }
    SetStatusPanelText(1, QString::number(Info.FrameNumber) + QStringLiteral(" frames"));
    RunPace.Report(Info.CurrentDuration, Info.TotalDuration, double(RunClock.nsecsElapsed()) / 1e9);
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
    }
    Terminated = true;
    Busy = true;
    SetIdle(*this);
    Panelprogress->setText(QStringLiteral("0%"));
    SetStatusPanelText(1, QString());
    SetStatusPanelText(2, QString());
    FFEngine->Stop(true);
}

void TForm1::TimerShowCompletedTimer() {
    if (!Terminated)
        return;
    TimerShowCompleted->stop();
    const QString Text = RunFailure.isEmpty() ? QString::fromLatin1(CompletedText) : RunFailure;
    RunFailure.clear();
    InfoMessage(this, Text);
    Busy = false;
}

void TForm1::ButtonStopSplitClick() {
    FFEngine->Pause();
    QMessageBox Ask(QMessageBox::Question, QStringLiteral("Confirmation"),
                    QStringLiteral("Stop all conversions?"), QMessageBox::Yes | QMessageBox::No, this);
    if (Ask.exec() != QMessageBox::Yes) {
        FFEngine->Resume();
        return;
    }
    Panelprogress->setText(QStringLiteral("0%"));
    SetStatusPanelText(1, QString());
    SetStatusPanelText(2, QString());
    FFEngine->Stop(true);
    SetIdle(*this);
}

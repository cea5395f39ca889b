// "Add Video File" and a dropped file: the open dialog, the probe for the source facts, the refusal of
// files that cannot be opened or have no video, and the immediate preview.
#include "app/InfoMessagePAS.h"
#include "app/QueueWindow.h"
#include "app/Unit1.h"
#include "app/Unit2OptionForm.h"
#include "profiles/SourceFactsPAS.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeData>

namespace {

// Why Path cannot be split, from what the probe said (ProbeError names the file first, as "path: reason").
QString NotOpenedText(const QString& Path, const QString& ProbeError) {
    const QFileInfo File(Path);
    QString Reason;
    if (!File.exists())
        Reason = QStringLiteral("it does not exist.");
    else if (!File.isFile())
        Reason = QStringLiteral("it is not a file.");
    else if (!File.isReadable())
        Reason = QStringLiteral("it cannot be read (no permission).");
    else if (File.size() == 0)
        Reason = QStringLiteral("it is empty (0 bytes).");
    else {
        Reason =
            ProbeError.startsWith(Path + QStringLiteral(": ")) ? ProbeError.mid(Path.size() + 2) : ProbeError;
        Reason = Reason.trimmed();
        if (Reason.isEmpty())
            Reason = QStringLiteral("it is not a media file this program can read.");
        else
            Reason = QStringLiteral("it is not a media file this program can read (") + Reason + u')' + u'.';
    }
    return QStringLiteral("The file \"%1\" cannot be opened: %2\n\rThis video file cannot be splitted.")
        .arg(File.fileName(), Reason);
}

// The one local file carried by a drag, empty when it carries anything else.
QString DroppedFile(const QMimeData* Data) {
    if (!Data || !Data->hasUrls() || Data->urls().size() != 1 || !Data->urls().first().isLocalFile())
        return {};
    return Data->urls().first().toLocalFile();
}

// The local files and folders carried by a drag of several of them, or of one folder; empty otherwise.
QStringList DroppedForQueue(const QMimeData* Data) {
    QStringList Paths;
    if (!Data || !Data->hasUrls())
        return Paths;
    for (const QUrl& Url : Data->urls())
        if (Url.isLocalFile())
            Paths << Url.toLocalFile();
    if (Paths.size() == 1 && !QFileInfo(Paths.first()).isDir())
        Paths.clear();
    return Paths;
}

} // namespace

void TForm1::SpeedButton7Click() {
    if (Busy)
        return;
    AddVideoFile();
}

void TForm1::AddVideoFile() {
    const QStringList Filters = OpenDialog1->nameFilters();
    if (!Filters.isEmpty())
        OpenDialog1->selectNameFilter(Filters.first());
    if (OpenDialog1->exec() != QDialog::Accepted)
        return;
    const QStringList Chosen = OpenDialog1->selectedFiles();
    if (Chosen.isEmpty() || Chosen.first().isEmpty())
        return;
    AddVideoFilePath(Chosen.first());
}

void TForm1::AddVideoFilePath(const QString& Path) {
    // The window shows one file at a time: whatever the preview of the file before was doing (playing,
    // paused, still opening), it ends here, so that nothing marked from now on comes from that file.
    ResetPreview();
    EditInputFilename->setText(Path);
    InputRefusal.clear();

    TSourceFacts Facts;
    const TSourceProbe Probed = ReadSourceFacts(*FFEngine->AVProbe(), Path, Facts);
    if (Probed != spFacts) {
        // Refused: the path stays shown, with the reason, and Start and Play refuse it the same way.
        InputRefusal = Probed == spNoVideo ? QString::fromLatin1(NoVideoFrameText)
                                           : NotOpenedText(Path, FFEngine->AVProbe()->LastError());
        ShowLosslessKeys();
        ReadLanes(QString());
        InfoMessage(this, InputRefusal);
        return;
    }
    SourceSize = Facts.Size;
    SourceAspect = Facts.Aspect;
    SourceFrameRate = Facts.FrameRate;
    SourceDurationSeconds = Facts.DurationSeconds;
    SourceExactFrameRate = Facts.ExactFrameRate;
    SourceTurnedSideways = Facts.TurnedSideways;
    SourceHasSound = Facts.HasSound;
    SourceSoundCodec = Facts.SoundCodec;
    ShowLosslessKeys();
    ReadLanes(Path);

    if (!Form2 || Form2->CheckBoxPlayImmediately->isChecked())
        SpeedButton4Click();
}

void TForm1::dragEnterEvent(QDragEnterEvent* Event) {
    if (!Busy && (!DroppedFile(Event->mimeData()).isEmpty() || !DroppedForQueue(Event->mimeData()).isEmpty()))
        Event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* Event) {
    // Several files, or a folder, go to the batch queue with the window's choices.
    if (const QStringList Paths = DroppedForQueue(Event->mimeData()); !Busy && !Paths.isEmpty()) {
        Event->acceptProposedAction();
        QueueWindow->AddFiles(Paths);
        QueueWindow->show();
        return;
    }
    const QString Path = DroppedFile(Event->mimeData());
    if (Busy || Path.isEmpty())
        return;
    Event->acceptProposedAction();
    AddVideoFilePath(Path);
}

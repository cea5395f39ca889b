// "Add Video File" and a dropped file: the open dialog, the probe for the source facts, the refusal of
// files without video and the immediate preview.
#include "app/InfoMessagePAS.h"
#include "app/Unit1.h"
#include "app/Unit2OptionForm.h"
#include "profiles/SourceFactsPAS.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QMimeData>

namespace {

// The one local file carried by a drag, empty when it carries anything else.
QString DroppedFile(const QMimeData* Data) {
    if (!Data || !Data->hasUrls() || Data->urls().size() != 1 || !Data->urls().first().isLocalFile())
        return {};
    return Data->urls().first().toLocalFile();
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
    EditInputFilename->setText(Path);

    TSourceFacts Facts;
    switch (ReadSourceFacts(*FFEngine->AVProbe(), Path, Facts)) {
    case spNotOpened:
        return; // silent: the path is shown, the facts stay those of the previous file
    case spNoVideo:
        InfoMessage(this, QString::fromLatin1(NoVideoFrameText));
        return;
    case spFacts:
        break;
    }
    SourceSize = Facts.Size;
    SourceAspect = Facts.Aspect;
    SourceFrameRate = Facts.FrameRate;
    SourceDurationSeconds = Facts.DurationSeconds;
    ShowLosslessStart();

    if (!Form2 || Form2->CheckBoxPlayImmediately->isChecked())
        SpeedButton4Click();
}

void TForm1::dragEnterEvent(QDragEnterEvent* Event) {
    if (!Busy && !DroppedFile(Event->mimeData()).isEmpty())
        Event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* Event) {
    const QString Path = DroppedFile(Event->mimeData());
    if (Busy || Path.isEmpty())
        return;
    Event->acceptProposedAction();
    AddVideoFilePath(Path);
}

// "Add Video File": the open dialog, the probe for the source facts, the refusal of files without video
// and the immediate preview.
#include "app/InfoMessagePAS.h"
#include "app/Unit1.h"
#include "app/Unit2OptionForm.h"
#include "profiles/SourceFactsPAS.h"

#include <QFileDialog>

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
    const QString Path = Chosen.first();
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

    if (!Form2 || Form2->CheckBoxPlayImmediately->isChecked())
        SpeedButton4Click();
}

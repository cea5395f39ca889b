// The main window's lossless cut: its check box, the lists it turns off, and the key frame the cut starts
// at, shown beside the start mark.
#include "app/Unit1.h"

#include "app/LosslessModeChoice.h"

#include "media/AVProbe.h"
#include "profiles/FFGoConvertPAS.h"
#include "profiles/LosslessCutPAS.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QSpinBox>

namespace {

const char* const LosslessHint = "Copies every video and audio stream into the source's own container, "
                                 "without re-encoding. The cut starts at the key frame at or after the start "
                                 "mark; its time is shown beside the start mark.";

} // namespace

void TForm1::BindLosslessCut() {
    // Below the page's lists, so that the format list and its stored index stay as they are.
    CheckBoxLossless = new QCheckBox(QStringLiteral("Lossless cut (copy the streams)"), TabSheet1);
    CheckBoxLossless->setObjectName(QStringLiteral("CheckBoxLossless"));
    CheckBoxLossless->setToolTip(QString::fromLatin1(LosslessHint));
    TabSheet1Grid->addWidget(CheckBoxLossless, TabSheet1Grid->rowCount(), 0, 1, 2);
    connect(CheckBoxLossless, &QCheckBox::toggled, this, &TForm1::LosslessCutChanged);
    LosslessMode = new TLosslessModeChoice(TabSheet1);
    TabSheet1Grid->addWidget(LosslessMode, TabSheet1Grid->rowCount(), 0, 1, 2);
    // The two choices take the page's last lines, down to its lower edge.
    QMargins Margins = TabSheet1Grid->contentsMargins();
    Margins.setBottom(0);
    TabSheet1Grid->setContentsMargins(Margins);

    // A strip along the bottom of the start thumbnail, right-aligned: it belongs to the start mark, and the
    // caption line beside it has no room for a long time.
    LabelKeyFrame = new QLabel(Image1->parentWidget());
    LabelKeyFrame->setObjectName(QStringLiteral("LabelKeyFrame"));
    const QRect Thumbnail = Image1->geometry();
    const int StripHeight = LabelKeyFrame->fontMetrics().height() + 2;
    LabelKeyFrame->setGeometry(Thumbnail.left(), Thumbnail.bottom() + 1 - StripHeight, Thumbnail.width(),
                               StripHeight);
    LabelKeyFrame->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    LabelKeyFrame->setToolTip(QStringLiteral("A lossless cut starts at this key frame, the first one at or "
                                             "after the start mark"));
    LabelKeyFrame->hide();
}

QList<QWidget*> TForm1::LosslessOffControls() const {
    return {ComboVideoQuality,   ComboAudioQuality,  ComboVideoSize1,   ComboLetterBox, ComboVideoCodec,
            ComboAudioCodec,     ComboVideoBitrate,  ComboaudioBitrate, ComboVideoSize, ComboSamplingRate,
            ComboVideoFramerate, ComboAudioChannels, ComboVideoPreset,  SpinVolume};
}

void TForm1::LosslessCutChanged() {
    const bool Lossless = CheckBoxLossless->isChecked();
    for (QWidget* Control : LosslessOffControls())
        Control->setEnabled(!Lossless);
    LosslessMode->setEnabled(Lossless);
    ShowLosslessStart();
}

void TForm1::ShowLosslessStart() {
    if (!CheckBoxLossless || !CheckBoxLossless->isChecked() || EditInputFilename->text().isEmpty()) {
        LabelKeyFrame->hide();
        return;
    }
    int64_t Mark = 0;
    int64_t KeyFrame = -1;
    TCustomAVProbe& Probe = *FFEngine->AVProbe();
    if (FFEngine->LibrariesLoaded() && ReadMarkTime(Panel1->text(), Mark) &&
        Probe.LoadFile(EditInputFilename->text())) {
        KeyFrame = KeyFrameAtOrAfter(Probe, Mark);
        Probe.CloseFile();
    }
    LosslessStart = KeyFrame;
    LabelKeyFrame->setText(KeyFrame >= 0 ? QStringLiteral("key ") + MarkTimeText(KeyFrame)
                                         : QStringLiteral("no key"));
    LabelKeyFrame->show();
    LabelKeyFrame->raise();
}

// The main window's lossless cut: its check box, the lists it turns off, and the key frame the cut starts
// at, shown beside the start mark (for an exact cut, the key frames around each mark).
#include "app/Unit1.h"

#include "app/LosslessModeChoice.h"

#include "media/AVProbe.h"
#include "profiles/FFGoConvertPAS.h"
#include "profiles/LosslessCutPAS.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QRadioButton>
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

    // Strips along the bottom of the mark thumbnails, right-aligned: each belongs to its mark, and the
    // caption line beside it has no room for a long time.
    const auto MakeStrip = [](QLabel* Image, const char* Name) {
        auto* Strip = new QLabel(Image->parentWidget());
        Strip->setObjectName(QString::fromLatin1(Name));
        const QRect Thumbnail = Image->geometry();
        const int StripHeight = Strip->fontMetrics().height() + 2;
        Strip->setGeometry(Thumbnail.left(), Thumbnail.bottom() + 1 - StripHeight, Thumbnail.width(),
                           StripHeight);
        Strip->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        Strip->hide();
        return Strip;
    };
    LabelKeyFrame = MakeStrip(Image1, "LabelKeyFrame");
    LabelEndKeyFrame = MakeStrip(Image2, "LabelEndKeyFrame");
    connect(LosslessMode->ExactButton(), &QRadioButton::toggled, this, &TForm1::ShowLosslessKeys);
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
    ShowLosslessKeys();
}

void TForm1::ShowLosslessKeys() {
    LabelEndKeyFrame->hide();
    if (!CheckBoxLossless || !CheckBoxLossless->isChecked() || EditInputFilename->text().isEmpty()) {
        LabelKeyFrame->hide();
        return;
    }
    const bool Exact = LosslessMode->Exact();
    int64_t Start = 0, End = 0;
    const bool HasEnd = ReadMarkTime(Panel2->text(), End) && End > 0;
    TKeyFramesAround AtStart, AtEnd;
    TCustomAVProbe& Probe = *FFEngine->AVProbe();
    if (FFEngine->LibrariesLoaded() && ReadMarkTime(Panel1->text(), Start) &&
        Probe.LoadFile(EditInputFilename->text())) {
        AtStart = KeyFramesAround(Probe, Start);
        if (Exact && HasEnd)
            AtEnd = KeyFramesAround(Probe, End);
        Probe.CloseFile();
    }
    LosslessStart = AtStart.After;
    // An exact cut re-encodes from the key frame before a mark to the one after it: both are shown, or the
    // one the mark is on.
    const auto Keys = [](const TKeyFramesAround& Around) {
        if (Around.Before >= 0 && Around.Before == Around.After)
            return QStringLiteral("on key ") + MarkTimeText(Around.Before);
        return QStringLiteral("keys %1 | %2")
            .arg(Around.Before >= 0 ? MarkTimeText(Around.Before) : QStringLiteral("-"),
                 Around.After >= 0 ? MarkTimeText(Around.After) : QStringLiteral("-"));
    };
    if (Exact) {
        LabelKeyFrame->setText(Keys(AtStart));
        LabelKeyFrame->setToolTip(
            QStringLiteral("The key frames around the start mark: the pictures from the "
                           "mark up to the next key frame are re-encoded"));
    } else {
        LabelKeyFrame->setText(AtStart.After >= 0 ? QStringLiteral("key ") + MarkTimeText(AtStart.After)
                                                  : QStringLiteral("no key"));
        LabelKeyFrame->setToolTip(QStringLiteral("A lossless cut starts at this key frame, the first one at "
                                                 "or after the start mark"));
    }
    LabelKeyFrame->show();
    LabelKeyFrame->raise();
    if (Exact && HasEnd) {
        LabelEndKeyFrame->setText(Keys(AtEnd));
        LabelEndKeyFrame->setToolTip(
            QStringLiteral("The key frames around the end mark: the pictures from the "
                           "key frame before the mark up to it are re-encoded"));
        LabelEndKeyFrame->show();
        LabelEndKeyFrame->raise();
    }
}

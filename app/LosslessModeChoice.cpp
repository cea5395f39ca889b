// The lossless cut's mode choice: its two entries and their meaning.
#include "app/LosslessModeChoice.h"

#include <QRadioButton>
#include <QVBoxLayout>

namespace {

const char* const KeyFramesText = "Cut at key frames";
const char* const ExactText = "Exact (re-encode the edges)";
// The hints appear as tooltips on the two buttons and explain what each mode does to the pictures
// at the marks.
const char* const KeyFramesHint = "Every picture is copied; the cut starts at the key frame at or after the "
                                  "start mark.";
const char* const ExactHint = "The cut starts and ends at the marks: the pictures between each mark and its "
                              "nearest key frame are re-encoded, the rest is copied.";

} // namespace

TLosslessModeChoice::TLosslessModeChoice(QWidget* Parent) : QWidget(Parent) {
    setObjectName(QStringLiteral("LosslessMode"));
    auto* Layout = new QVBoxLayout(this);
    // Indented under the lossless check box they belong to.
    Layout->setContentsMargins(20, 0, 0, 0);
    Layout->setSpacing(0);
    KeyFrames = new QRadioButton(QString::fromLatin1(KeyFramesText), this);
    KeyFrames->setObjectName(QStringLiteral("RadioLosslessKeyFrames"));
    KeyFrames->setToolTip(QString::fromLatin1(KeyFramesHint));
    // Both buttons share this widget as parent, so Qt's auto-exclusive radio buttons keep exactly
    // one checked, starting with key frames.
    KeyFrames->setChecked(true);
    ExactCut = new QRadioButton(QString::fromLatin1(ExactText), this);
    ExactCut->setObjectName(QStringLiteral("RadioLosslessExact"));
    ExactCut->setToolTip(QString::fromLatin1(ExactHint));
    Layout->addWidget(KeyFrames);
    Layout->addWidget(ExactCut);
    // The whole choice starts disabled, so both buttons stay greyed until the widget is enabled
    // from outside it.
    setEnabled(false);
}

// Reads the exact button directly; because the pair is exclusive, false means "Cut at key frames"
// is chosen.
bool TLosslessModeChoice::Exact() const {
    return ExactCut->isChecked();
}

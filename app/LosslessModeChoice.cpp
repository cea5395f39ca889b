// The lossless cut's mode list: its entries and their meaning.
#include "app/LosslessModeChoice.h"

namespace {

const char* const KeyFramesText = "Cut at key frames";
const char* const ExactText = "Exact (re-encode the edges)";
const char* const ModeHint =
    "Cut at key frames: every picture is copied; the cut starts at the key frame at or "
    "after the start mark. Exact: the cut starts and ends at the marks; the pictures "
    "between each mark and its nearest key frame are re-encoded, the rest is copied.";

} // namespace

TLosslessModeChoice::TLosslessModeChoice(QWidget* Parent) : QComboBox(Parent) {
    setObjectName(QStringLiteral("ComboLosslessMode"));
    addItem(QString::fromLatin1(KeyFramesText));
    addItem(QString::fromLatin1(ExactText));
    setToolTip(QString::fromLatin1(ModeHint));
    setEnabled(false);
}

bool TLosslessModeChoice::Exact() const {
    return currentIndex() == 1;
}

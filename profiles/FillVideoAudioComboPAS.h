// The output choice lists: their standard entries, the reading of a format's specs, and the rules that
// refill and couple the lists when the user changes the format, a quality step, a bitrate or a size.
#pragma once

#include "profiles/OutputChoices.h"

// The standard lists a spec may ask for.
const QStringList& StandardVideoSizes();    // 23 sizes, "Original Size" first
const QStringList& StandardVideoBitrates(); // 13 entries, "192 Kbps" .. "2500 Kbps"
const QStringList& StandardFrameRates();    // 7 entries, "Auto" first
const QStringList& StandardSampleRates();   // 8 entries, "96000 Hz" .. "8000 Hz"
const QStringList& QualitySteps();          // "Highest", "Higher", "Normal", "Lower", "Lowest"
const QStringList& LetterBoxEntries();      // "None", "Add LetterBox"

// The start of a video bitrate entry that stands for a constant quality: "CRF " and the encoder's value.
const QString& ConstantQualityPrefix();

// The entries of a "-"-separated spec and the entry it marks with "default" (0 when none is marked).
// A marked final element marks the entry before it; with several marks the last one wins.
struct TSpecElements {
    QStringList Entries;
    int Preselected = 0;
};
TSpecElements ReadSpecElements(const QString& Spec);

// Refills every choice list for the format line selected in Choices.ComboOutputFormat and records its
// container and line in CurrentContainer and LastFormatIndex.
void FillVideoAudioCombo(TOutputChoices& Choices);

// A change of the format list: a heading, spacer or empty selection goes back to LastFormatIndex;
// otherwise the lists are refilled and the remembered quality steps are selected again.
void ComboOutputFormatChange(TOutputChoices& Choices);

// A user change of ComboVideoQuality, ComboAudioQuality, ComboVideoBitrate or ComboaudioBitrate (Sender,
// compared by address): the partner list selects the same entry number, then the quality steps are kept.
void ComboVideoQualityChange(TOutputChoices& Choices, const TChoiceList& Sender);

// A user change of ComboVideoSize or ComboVideoSize1 (Sender): the other one selects the same entry number.
void ComboVideoSizeChange(TOutputChoices& Choices, const TChoiceList& Sender);

// Fills the letterbox list with "None" and "Add LetterBox", "None" selected.
void FillLetterBoxCombo(TChoiceList& List);

// The start-up state of every list: the format list filled with line 3 selected and its lists built,
// the letterbox list filled.
void InitOutputChoices(TOutputChoices& Choices);

// The state of the window's output choice lists, held apart from any widget so that the window, the
// headless split tool and the tests share one implementation of the format and quality rules.
#pragma once

#include <QString>
#include <QStringList>

// One fixed-choice drop-down list: its entries and the selected entry (-1: nothing selected).
struct TChoiceList {
    QStringList Items;
    int ItemIndex = -1;

    // The selected entry's text; empty when nothing is selected (what the job reads).
    QString Text() const { return ItemIndex >= 0 && ItemIndex < Items.size() ? Items[ItemIndex] : QString(); }
    // Selects entry Index; an index outside the entries leaves nothing selected.
    void Select(int Index) { ItemIndex = Index >= 0 && Index < Items.size() ? Index : -1; }
    // Removes every entry.
    void Clear() {
        Items.clear();
        ItemIndex = -1;
    }
};

// Every list of the output settings plus the format state the rules keep between changes.
// Field names are the window's control names; a widget layer mirrors them one to one.
struct TOutputChoices {
    // Above the pages: the output-format list (headings, spacers and 45 formats).
    TChoiceList ComboOutputFormat;
    int FormatDropDownCount = 8; // visible lines of the format list's drop-down

    // First page "Output Settings".
    TChoiceList ComboVideoQuality;
    TChoiceList ComboAudioQuality;
    TChoiceList ComboVideoSize1;
    TChoiceList ComboLetterBox;

    // Second page "Detailed Output Settings".
    TChoiceList ComboVideoCodec;
    TChoiceList ComboAudioCodec;
    TChoiceList ComboVideoBitrate;
    TChoiceList ComboaudioBitrate;
    TChoiceList ComboVideoSize;
    TChoiceList ComboSamplingRate;
    TChoiceList ComboVideoFramerate;
    TChoiceList ComboAudioChannels;
    TChoiceList ComboVideoPreset; // the encoder's speed preset; empty for formats without one

    // Format state.
    int LastFormatIndex = 0;   // last format line that was a real format
    QString CurrentContainer;  // Container of the row found on the last format change
    int VideoQualityIndex = 0; // remembered quality steps, 0 "Highest" .. 4 "Lowest"
    int AudioQualityIndex = 0;
};

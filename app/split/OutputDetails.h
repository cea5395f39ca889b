// The "Detailed Output Settings" lists a run may set one by one: each by the text of one of its entries,
// as the window shows it, under an option name of the split tool ("video-size" for --video-size).
#pragma once

#include "profiles/OutputChoices.h"

#include <QMap>
#include <QString>
#include <optional>

// One list: the tool's option, the list in the output choices, and what its help says it sets.
struct TOutputDetail {
    const char* Option;
    TChoiceList TOutputChoices::*List;
    const char* Help;
};

// The lists in the order they are applied (the codecs before their rates).
extern const TOutputDetail OutputDetails[8];

// Chosen entries by option name; a list not named keeps the format's and quality step's entry.
using TOutputDetailTexts = QMap<QString, QString>;

// The entries selected in Choices' detailed lists, by option name.
TOutputDetailTexts SelectedDetails(const TOutputChoices& Choices);

// Selects the entries of Texts in Choices' lists; the reason, naming the entries the list has, when a list
// has no such entry.
std::optional<QString> SelectDetails(TOutputChoices& Choices, const TOutputDetailTexts& Texts);

// The output-format list: its 56 display lines (group headings, spacers and the 45 formats).
#pragma once

#include "profiles/OutputChoices.h"

inline constexpr int OutputFormatLineCount = 56;
inline constexpr int DefaultOutputFormatLine = 3; // "3G2 - Mobile Video Format (*.3g2)"

// The 56 lines of the output-format list in their fixed order.
const QStringList& OutputFormatLines();

// Whether a list line is an output format; headings and spacers contain two spaces in a row or "---".
bool IsOutputFormatLine(const QString& Line);

// Empties List, adds the 56 lines and selects line 3.
void FillOutputFormat(TChoiceList& List);

// As above on the window's format list, and sets its drop-down height to 20 lines.
void FillOutputFormat(TOutputChoices& Choices);

// Times, segments and segments files as the split tool reads them.
#pragma once

#include "profiles/SplitSegmentsPAS.h"

#include <QString>
#include <QVector>
#include <optional>

// The most segments one run takes: each is a task that holds its input open until the run ends.
inline constexpr int MaxToolSegments = 100;

// A time in one of the tool's forms, as a mark text with two decimals rounded to the nearest hundredth:
// seconds ("75", "75.5", "75.125"), minutes and seconds ("1:15.50") or hours, minutes and seconds
// ("0:01:15.5"). After a colon minutes and seconds have two digits and are below 60; the first field
// has any number of digits. Blanks around the time are ignored. Nothing for any other text or a time
// past 1,000,000,000 s.
std::optional<QString> ToolTimeMark(const QString& Text);

// A segment "S-E" of two times in the forms of ToolTimeMark. Nothing for any other text.
std::optional<TSplitSegment> ToolSegment(const QString& Text);

// Appends the segments of a segments file: one segment a line as two times separated by blanks
// ("12.00 17.50", "1:02:03 1:02:09.5"); blank lines and everything from a "#" to the end of its line are
// ignored. False with the reason ("FILE:LINE: ...") in Problem for an unreadable file or line, a file
// without segments or more than MaxToolSegments segments in all.
bool ReadSegmentsFile(const QString& Path, QVector<TSplitSegment>& Segments, QString& Problem);

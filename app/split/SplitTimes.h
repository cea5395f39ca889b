// Times, segments and segments files as the split tool reads them.
#pragma once

#include "profiles/SplitSegmentsPAS.h"

#include <QList>
#include <QString>
#include <QStringList>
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
// ("12.00 17.50", "1:02:03 1:02:09.5"), optionally followed by the segment's name in double quotes
// ("12.00 17.50 \"Intro\"", two quotes standing for one inside); blank lines and everything from a "#"
// outside quotes to the end of its line are ignored. False with the reason ("FILE:LINE: ...") in Problem for
// an unreadable file or line, a file without segments or more than MaxToolSegments segments in all.
bool ReadSegmentsFile(const QString& Path, QVector<TSplitSegment>& Segments, QString& Problem);

// The text of a segment-list file (UTF-8, a leading byte order mark dropped), read up to a size no list
// needs, so that a device that never ends is not read on and on. False with the reason in Problem.
bool ReadSegmentListText(const QString& Path, QString& Text, QString& Problem);

// Splits a segments-file line into its fields as ReadSegmentsFile reads them: blank-separated, a field in
// double quotes holding blanks and "#" ("" for a quote), Quoted telling which; a comment ends the line.
// False for a quote that is not closed.
bool SegmentsLineFields(const QString& Line, QStringList& Fields, QList<bool>& Quoted);

// A segment name as read from outside: control characters become blanks, blank runs one blank, none at
// the ends. Making it a file name is OutputBaseName's work.
QString PlainSegmentName(const QString& Name);

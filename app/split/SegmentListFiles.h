// Segment lists in files: the split tool's segments file and CSV ("start,end,name", times in seconds),
// read and written, chosen by the file's extension.
#pragma once

#include "profiles/SplitSegmentsPAS.h"

#include <QString>
#include <QVector>

// True when Path names a CSV file (its extension is ".csv", in any case).
bool IsCsvSegmentList(const QString& Path);

// The segments as a segments file: a comment line, then "START END" a line with the name in double quotes
// after them when the segment has one.
QString SegmentsFileText(const QVector<TSplitSegment>& Segments);

// The segments as CSV: the header "start,end,name", then a line a segment with its times in seconds and
// its name, quoted where it holds a comma or a quote.
QString SegmentsCsvText(const QVector<TSplitSegment>& Segments);

// Appends the segments of a CSV file: a line a segment, start and end in the forms of ToolTimeMark, the
// name in a third cell when given; a first line "start,end[,name]" is a header; blank lines are ignored.
// False with the reason ("FILE:LINE: ...") as ReadSegmentsFile gives it.
bool ReadSegmentsCsv(const QString& Path, QVector<TSplitSegment>& Segments, QString& Problem);

// Appends the segments of Path: CSV for a ".csv" file, a segments file otherwise.
bool ReadSegmentList(const QString& Path, QVector<TSplitSegment>& Segments, QString& Problem);

// Writes the segments to Path in the form its extension asks for. The file is written whole or not at
// all: a failure leaves what was there before. False with the reason in Problem.
bool WriteSegmentList(const QString& Path, const QVector<TSplitSegment>& Segments, QString& Problem);

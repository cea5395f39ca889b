// Segment lists in files: the segments file and CSV, read and written.
#include "app/split/SegmentListFiles.h"

#include "app/split/SplitTimes.h"

#include <QSaveFile>
#include <QStringList>
#include <optional>

namespace {

// The cells of one CSV line: separated by commas, a cell in double quotes holding commas ("" for a quote).
// Nothing for a quote that is not closed.
std::optional<QStringList> CsvCells(const QString& Line) {
    // Quotes switch quoting on and off wherever they appear, so a"b"c gives abc. Example:
    // a,"b,""c""",d gives the cells a, b,"c" and d. The comma inside quotes stays in the cell, and
    // the doubled quote becomes one quote.
    QStringList Cells;
    QString Cell;
    bool InQuotes = false;
    for (int At = 0; At < Line.size(); ++At) {
        const QChar C = Line[At];
        if (InQuotes) {
            if (C != u'"')
                Cell += C;
            else if (At + 1 < Line.size() && Line[At + 1] == u'"')
                Cell += u'"', ++At;
            else
                InQuotes = false;
        } else if (C == u'"') {
            InQuotes = true;
        } else if (C == u',') {
            Cells << Cell;
            Cell.clear();
        } else {
            Cell += C;
        }
    }
    // An unclosed quote makes the line unreadable; ReadSegmentsCsv then reports the line.
    if (InQuotes)
        return std::nullopt;
    // The last cell has no comma after it, so it is added here. An empty line gives one empty
    // cell.
    Cells << Cell;
    return Cells;
}

QString CsvCell(const QString& Text) {
    // Text is left bare when it has no comma, no quote and no space at either end. Quoting the
    // spaces keeps them, since the reader trims each whole line.
    if (!Text.contains(u',') && !Text.contains(u'"') && Text.trimmed() == Text)
        return Text;
    QString Quoted = Text;
    Quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + Quoted + u'"';
}

} // namespace

bool IsCsvSegmentList(const QString& Path) {
    return Path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive);
}

QString SegmentsFileText(const QVector<TSplitSegment>& Segments) {
    QString Text = QStringLiteral("# start end \"name\"\n");
    for (const TSplitSegment& Segment : Segments) {
        Text += Segment.StartText + u' ' + Segment.EndText;
        // Names pass through PlainSegmentName here and again when read back, so a written file
        // reads back to the same names. An empty result writes no name at all.
        const QString Name = PlainSegmentName(Segment.Name);
        if (!Name.isEmpty()) {
            QString Quoted = Name;
            // A quote inside the name is doubled, the same way CsvCell escapes it.
            Quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
            Text += QStringLiteral(" \"") + Quoted + u'"';
        }
        Text += u'\n';
    }
    return Text;
}

QString SegmentsCsvText(const QVector<TSplitSegment>& Segments) {
    QString Text = QStringLiteral("start,end,name\n");
    for (const TSplitSegment& Segment : Segments)
        Text += Segment.StartText + u',' + Segment.EndText + u',' + CsvCell(PlainSegmentName(Segment.Name)) +
                u'\n';
    return Text;
}

bool ReadSegmentsCsv(const QString& Path, QVector<TSplitSegment>& Segments, QString& Problem) {
    QString Text;
    if (!ReadSegmentListText(Path, Text, Problem))
        return false;
    const QStringList Lines = Text.split(u'\n');
    // Segments is appended to, not replaced; Before lets the final check count only this file's
    // lines.
    const int Before = Segments.size();
    // Number starts at 1, so the messages give 1-based line numbers. The text is split on '\n'
    // only; trimmed() removes the '\r' of CRLF lines.
    for (int Number = 1; Number <= Lines.size(); ++Number) {
        const QString Line = Lines[Number - 1].trimmed();
        if (Line.isEmpty())
            continue;
        const std::optional<QStringList> Cells = CsvCells(Line);
        // Only the file's first line can be a header, and only when its first cell reads "start"
        // in any case.
        if (Number == 1 && Cells &&
            Cells->value(0).trimmed().compare(QStringLiteral("start"), Qt::CaseInsensitive) == 0)
            continue;
        // A line needs two or three cells; value(2) gives an empty name for a line of two.
        const bool Shape = Cells && (Cells->size() == 2 || Cells->size() == 3);
        const std::optional<QString> Start = Shape ? ToolTimeMark(Cells->at(0)) : std::nullopt;
        const std::optional<QString> End = Shape ? ToolTimeMark(Cells->at(1)) : std::nullopt;
        if (!Start || !End) {
            Problem = QStringLiteral("%1:%2: expected start,end,name with times in seconds, not \"%3\"")
                          .arg(Path)
                          .arg(Number)
                          .arg(Line);
            return false;
        }
        // The count includes segments already in the vector from earlier options. The limit
        // therefore holds for the whole run, not only for this file.
        if (Segments.size() >= MaxToolSegments) {
            Problem = QStringLiteral("%1:%2: more than %3 segments in one run")
                          .arg(Path)
                          .arg(Number)
                          .arg(MaxToolSegments);
            return false;
        }
        Segments.push_back({*Start, *End, PlainSegmentName(Cells->value(2))});
    }
    // A file holding only a header or blank lines is refused.
    if (Segments.size() == Before) {
        Problem = QStringLiteral("%1: no segment in the file").arg(Path);
        return false;
    }
    return true;
}

bool ReadSegmentList(const QString& Path, QVector<TSplitSegment>& Segments, QString& Problem) {
    return IsCsvSegmentList(Path) ? ReadSegmentsCsv(Path, Segments, Problem)
                                  : ReadSegmentsFile(Path, Segments, Problem);
}

bool WriteSegmentList(const QString& Path, const QVector<TSplitSegment>& Segments, QString& Problem) {
    const QString Text = IsCsvSegmentList(Path) ? SegmentsCsvText(Segments) : SegmentsFileText(Segments);
    QSaveFile File(Path);
    // QSaveFile writes to a temporary file and replaces Path only on commit, so any failing step
    // leaves the old file as it was.
    if (!File.open(QIODevice::WriteOnly) || File.write(Text.toUtf8()) < 0 || !File.commit()) {
        Problem = QStringLiteral("%1: %2").arg(Path, File.errorString());
        return false;
    }
    return true;
}

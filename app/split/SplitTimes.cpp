// Times, segments and segments files as the split tool reads them.
#include "app/split/SplitTimes.h"

#include <QFile>
#include <QStringList>

namespace {

// One billion seconds in hundredths: the latest time ToolTimeMark accepts.
constexpr int64_t MaxHundredths = int64_t(1'000'000'000) * 100;

// A whole number of at most 10 digits.
std::optional<int64_t> Digits(const QString& Text) {
    // At most 10 digits keep Value below 10^10, far inside int64_t. Signs and blanks fail the
    // digit check.
    if (Text.isEmpty() || Text.size() > 10)
        return std::nullopt;
    int64_t Value = 0;
    for (const QChar C : Text) {
        if (C < u'0' || C > u'9')
            return std::nullopt;
        Value = Value * 10 + (C.unicode() - u'0');
    }
    return Value;
}

// Seconds with an optional fraction ("5", "5.", ".5", "05.125") in hundredths, rounded half up on the
// third decimal. Exactly two digits before the point when TwoDigits (the seconds after a colon).
std::optional<int64_t> SecondsInHundredths(const QString& Text, bool TwoDigits) {
    // Only the first point splits the text. A second point ends up in Fraction and fails its digit
    // check, and "." alone is refused.
    const int Point = Text.indexOf(u'.');
    const QString Whole = Point < 0 ? Text : Text.left(Point);
    const QString Fraction = Point < 0 ? QString() : Text.mid(Point + 1);
    if (Whole.isEmpty() && Fraction.isEmpty())
        return std::nullopt;
    if (TwoDigits && Whole.size() != 2)
        return std::nullopt;
    const std::optional<int64_t> Seconds = Whole.isEmpty() ? std::optional<int64_t>(0) : Digits(Whole);
    if (!Seconds)
        return std::nullopt;
    int64_t Hundredths = 0;
    // Only the first two fraction digits are kept, the third rounds, and later ones are ignored.
    // "05.125" gives 12 + 1 = 13, so 513. The carry can reach a whole second: "0.995" gives 100.
    for (int I = 0; I < Fraction.size(); ++I) {
        const QChar C = Fraction[I];
        if (C < u'0' || C > u'9')
            return std::nullopt;
        const int Digit = C.unicode() - u'0';
        if (I < 2)
            Hundredths = Hundredths * 10 + Digit;
        else if (I == 2 && Digit >= 5)
            ++Hundredths;
    }
    // One digit means tenths: ".5" gives 50. An empty fraction ("5.") gives 0.
    if (Fraction.size() == 1)
        Hundredths *= 10;
    return *Seconds * 100 + Hundredths;
}

} // namespace

std::optional<QString> ToolTimeMark(const QString& Text) {
    const QStringList Fields = Text.trimmed().split(u':');
    if (Fields.size() > 3)
        return std::nullopt;
    const std::optional<int64_t> Seconds = SecondsInHundredths(Fields.last(), Fields.size() > 1);
    // TwoDigits already makes sure there are two digits before the point, so left(2) reads the
    // seconds. "1:75" is refused.
    if (!Seconds || (Fields.size() > 1 && Fields.last().left(2).toInt() >= 60))
        return std::nullopt;
    int64_t Minutes = 0;
    // With three fields the hours take up to 10 digits and the minutes exactly two, below 60. With
    // two fields the minutes have no such limit: "90:00" is 90 minutes.
    if (Fields.size() == 3) {
        const std::optional<int64_t> Hours = Digits(Fields[0]);
        const std::optional<int64_t> InHour = Fields[1].size() == 2 ? Digits(Fields[1]) : std::nullopt;
        if (!Hours || !InHour || *InHour >= 60)
            return std::nullopt;
        Minutes = *Hours * 60 + *InHour;
    } else if (Fields.size() == 2) {
        const std::optional<int64_t> Read = Digits(Fields[0]);
        if (!Read)
            return std::nullopt;
        Minutes = *Read;
    }
    // Example: "0:01:15.5" gives 1 × 6000 + 7550 = 13550, so "135.50". "1:59.999" carries to 6000
    // + 6000 = 12000, so "120.00".
    const int64_t Hundredths = Minutes * 6000 + *Seconds;
    if (Hundredths > MaxHundredths)
        return std::nullopt;
    return QStringLiteral("%1.%2").arg(Hundredths / 100).arg(Hundredths % 100, 2, 10, QLatin1Char('0'));
}

std::optional<TSplitSegment> ToolSegment(const QString& Text) {
    // Exactly one dash is allowed, so there are no negative times. Each half is trimmed by
    // ToolTimeMark, so "1:00 - 2:00" is read.
    const QStringList Marks = Text.split(u'-');
    if (Marks.size() != 2)
        return std::nullopt;
    const std::optional<QString> Start = ToolTimeMark(Marks[0]);
    const std::optional<QString> End = ToolTimeMark(Marks[1]);
    if (!Start || !End)
        return std::nullopt;
    return TSplitSegment{*Start, *End};
}

bool SegmentsLineFields(const QString& Line, QStringList& Fields, QList<bool>& Quoted) {
    // The outputs are cleared first. On false they hold the fields read before the open quote.
    Fields.clear();
    Quoted.clear();
    int At = 0;
    const int Size = int(Line.size());
    while (At < Size) {
        const QChar C = Line[At];
        if (C.isSpace()) {
            ++At;
            continue;
        }
        // A "#" where a field would begin ends the line.
        if (C == u'#')
            break;
        QString Field;
        if (C == u'"') {
            // A quoted field ends at a lone quote; two quotes stand for one.
            bool Closed = false;
            for (++At; At < Size; ++At) {
                if (Line[At] != u'"') {
                    Field += Line[At];
                } else if (At + 1 < Size && Line[At + 1] == u'"') {
                    Field += u'"';
                    ++At;
                } else {
                    Closed = true;
                    ++At;
                    break;
                }
            }
            // Returning false here makes ReadSegmentsFile report the line.
            if (!Closed)
                return false;
            Fields << Field;
            Quoted << true;
            continue;
        }
        // An unquoted field also ends at "#", so "12.00#x" yields "12.00" and then the comment. A
        // quote inside such a field is kept as it is.
        while (At < Size && !Line[At].isSpace() && Line[At] != u'#')
            Field += Line[At++];
        Fields << Field;
        Quoted << false;
    }
    return true;
}

bool ReadSegmentListText(const QString& Path, QString& Text, QString& Problem) {
    // Far more than any list of segments needs.
    constexpr qint64 MostBytes = 1 << 20;
    QFile File(Path);
    if (!File.open(QIODevice::ReadOnly)) {
        Problem = QStringLiteral("%1: %2").arg(Path, File.errorString());
        return false;
    }
    // Reading one byte past the limit tells a file of exactly 1 MiB from a longer one.
    const QByteArray Bytes = File.read(MostBytes + 1);
    if (Bytes.size() > MostBytes) {
        Problem = QStringLiteral("%1: longer than a segments file can be").arg(Path);
        return false;
    }
    Text = QString::fromUtf8(Bytes);
    if (Text.startsWith(QChar(0xFEFF))) // a byte order mark some editors and spreadsheets write
        Text.remove(0, 1);
    return true;
}

bool ReadSegmentsFile(const QString& Path, QVector<TSplitSegment>& Segments, QString& Problem) {
    QString Text;
    if (!ReadSegmentListText(Path, Text, Problem))
        return false;
    // Only "\n" splits lines. A "\r" left by CRLF endings counts as a blank for
    // SegmentsLineFields.
    const QStringList Lines = Text.split(u'\n');
    // Segments is appended to, so the empty-file check compares with the count from before. The
    // MaxToolSegments check also counts segments already in the list.
    const int Before = Segments.size();
    for (int Number = 1; Number <= Lines.size(); ++Number) {
        const QString Line = Lines[Number - 1];
        QStringList Fields;
        QList<bool> Quoted;
        const bool Read = SegmentsLineFields(Line, Fields, Quoted);
        // A blank or comment-only line, as opposed to one with an open quote.
        if (Read && Fields.isEmpty())
            continue;
        // Two times, and a name in double quotes after them when the segment has one.
        const bool Shape =
            Read && (Fields.size() == 2 || (Fields.size() == 3 && Quoted[2])) && !Quoted[0] && !Quoted[1];
        const std::optional<QString> Start = Shape ? ToolTimeMark(Fields[0]) : std::nullopt;
        const std::optional<QString> End = Shape ? ToolTimeMark(Fields[1]) : std::nullopt;
        if (!Start || !End) {
            QString Shown = Line;
            // The line is cut at "#" only when no quote comes before it, since a later "#" may lie
            // inside a name.
            if (const int Hash = Shown.indexOf(u'#'); Hash >= 0 && !Shown.left(Hash).contains(u'"'))
                Shown.truncate(Hash);
            Problem = QStringLiteral("%1:%2: expected a start and an end time, not \"%3\"")
                          .arg(Path)
                          .arg(Number)
                          .arg(Shown.trimmed());
            return false;
        }
        if (Segments.size() >= MaxToolSegments) {
            Problem = QStringLiteral("%1:%2: more than %3 segments in one run")
                          .arg(Path)
                          .arg(Number)
                          .arg(MaxToolSegments);
            return false;
        }
        Segments.push_back({*Start, *End, Fields.size() == 3 ? PlainSegmentName(Fields[2]) : QString()});
    }
    if (Segments.size() == Before) {
        Problem = QStringLiteral("%1: no segment in the file").arg(Path);
        return false;
    }
    return true;
}

QString PlainSegmentName(const QString& Name) {
    QString Plain = Name;
    // Tabs, carriage returns and other control characters become blanks, and simplified() then
    // merges runs and trims: "\tIntro\r  Part " gives "Intro Part".
    for (QChar& C : Plain)
        if (C.category() == QChar::Other_Control)
            C = u' ';
    return Plain.simplified();
}

// The split tool's times, segments and segments files.
#include "app/split/SplitTimes.h"
#include "tests/fixtures/MediaFixtures.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// ToolTimeMark turns a time in seconds, m:ss or h:mm:ss into a mark with two decimals, or refuses
// it. For example, "1:02:03.45" gives 1·3600 + 2·60 + 3.45 = 3723.45. "0:59.999" rounds up to
// 60.00 even though a seconds field of 60 is refused on input.
TEST(SplitTimesTest, TimesInEveryFormBecomeMarksWithTwoDecimals) {
    const struct {
        const char* Text;
        // A null mark means the text must be refused, with no value returned.
        const char* Mark; // nullptr: refused
    } Cases[] = {
        {"12", "12.00"},
        {"12.3", "12.30"},
        {"12.35", "12.35"},
        {"12.345", "12.35"}, // rounded half up on the third decimal
        {"12.344", "12.34"},
        {"0.999", "1.00"},
        {".5", "0.50"},
        {"5.", "5.00"},
        {" 7 ", "7.00"},
        {"1:05", "65.00"},
        {"1:05.5", "65.50"},
        {"90:00", "5400.00"}, // the first field takes any number
        {"0:59.999", "60.00"},
        {"1:02:03.45", "3723.45"},
        {"0:00:00", "0.00"},
        {"100:00:00", "360000.00"},
        {"1000000000", "1000000000.00"},
        {"1000000000.01", nullptr}, // past the longest time
        {"", nullptr},
        {".", nullptr},
        {"-1", nullptr},
        {"+1", nullptr},
        {"1e3", nullptr},
        {"1,5", nullptr},
        {"twelve", nullptr},
        {"1:5", nullptr},  // two digits after a colon
        {"1:60", nullptr}, // seconds below 60
        {"1:60:00", nullptr},
        {"1:005", nullptr},
        {":05", nullptr},
        {"1::05", nullptr},
        {"1:02:03:04", nullptr},
        {"1:02.5:03", nullptr},
        {"1:.5", nullptr},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Text);
        const std::optional<QString> Mark = ToolTimeMark(QString::fromLatin1(Case.Text));
        // Whether a mark came back must match whether one is expected. A failure here leaves the
        // whole test, not just this case, and prints the mark that was wrongly returned.
        ASSERT_EQ(Mark.has_value(), Case.Mark != nullptr) << Mark.value_or("").toStdString();
        if (Case.Mark) {
            EXPECT_EQ(Mark->toStdString(), Case.Mark);
        }
    }
}

// ToolSegment splits the text at a single dash and reads each side as a time, as above. Blanks
// around the dash are allowed, but a blank alone does not separate the two times.
TEST(SplitTimesTest, SegmentsAreTwoTimesJoinedByADash) {
    const struct {
        const char* Text;
        const char* Start; // nullptr: refused
        const char* End;
    } Cases[] = {
        {"1-2.5", "1.00", "2.50"},
        {"0:01.25 - 1:00:00", "1.25", "3600.00"},
        {"0-0", "0.00", "0.00"},
        {"5-1", "5.00", "1.00"}, // the order is the job's check, as for --start and --end
        {"1", nullptr, nullptr},
        {"1-", nullptr, nullptr},
        {"-2", nullptr, nullptr},
        {"1-2-3", nullptr, nullptr},
        {"1 2", nullptr, nullptr},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Text);
        // Accepted segments keep their start and end as the two-decimal marks, not as the texts
        // typed.
        const std::optional<TSplitSegment> Segment = ToolSegment(QString::fromLatin1(Case.Text));
        ASSERT_EQ(Segment.has_value(), Case.Start != nullptr);
        if (Case.Start) {
            EXPECT_EQ(Segment->StartText.toStdString(), Case.Start);
            EXPECT_EQ(Segment->EndText.toStdString(), Case.End);
        }
    }
}

// ReadSegmentsFile accepts blank lines, whole-line and trailing '#' comments, tabs, CR LF endings
// and a last line without a newline.
TEST(SplitTimesTest, SegmentsFilesTakeOnePairALineWithCommentsAndBlankLines) {
    QTemporaryDir Folder;
    const QString Good = MakeTextFile(Folder.path(), "good.txt",
                                      "# start end\n"
                                      "0 1.5\n"
                                      "\n"
                                      "   1:00\t1:02.25   # the goal\r\n"
                                      "0:01:00.5 0:01:01");
    // The vector starts with one segment so the test can show that reading appends to it and does
    // not replace it.
    QVector<TSplitSegment> Segments{{"9.00", "10.00"}};
    QString Problem;
    ASSERT_TRUE(ReadSegmentsFile(Good, Segments, Problem)) << Problem.toStdString();
    ASSERT_EQ(Segments.size(), 4) << "appended to what was there";
    // The old entry comes first, then each line's pair in file order; for example, "1:02.25"
    // becomes 62.25.
    const std::pair<const char*, const char*> Expected[] = {
        {"9.00", "10.00"}, {"0.00", "1.50"}, {"60.00", "62.25"}, {"60.50", "61.00"}};
    for (int I = 0; I < 4; ++I) {
        EXPECT_EQ(Segments[I].StartText.toStdString(), Expected[I].first) << I;
        EXPECT_EQ(Segments[I].EndText.toStdString(), Expected[I].second) << I;
    }

    QByteArray TooMany;
    for (int I = 0; I <= MaxToolSegments; ++I)
        TooMany += "1 2\n";
    const struct {
        QString Path;
        const char* Problem;
    } Bad[] = {
        {MakeTextFile(Folder.path(), "one.txt", "1 2\n3\n"),
         "one.txt:2: expected a start and an end time, not \"3\""},
        {MakeTextFile(Folder.path(), "three.txt", "1 2 3\n"),
         "three.txt:1: expected a start and an end time"},
        {MakeTextFile(Folder.path(), "dash.txt", "1-2\n"), "dash.txt:1: expected"},
        {MakeTextFile(Folder.path(), "time.txt", "\n\n1 x\n"), "time.txt:3: expected"},
        {MakeTextFile(Folder.path(), "empty.txt", "# nothing\n\n"), "empty.txt: no segment in the file"},
        {MakeTextFile(Folder.path(), "many.txt", TooMany), "many.txt:101: more than 100 segments"},
        {Folder.path() + "/missing.txt", "missing.txt: "},
    };
    for (const auto& Case : Bad) {
        SCOPED_TRACE(Case.Path.toStdString());
        // Each case reads into a fresh vector and message, so no earlier case can satisfy the
        // checks.
        QVector<TSplitSegment> Read;
        QString Problem;
        EXPECT_FALSE(ReadSegmentsFile(Case.Path, Read, Problem));
        EXPECT_TRUE(Problem.contains(QString::fromUtf8(Case.Problem))) << Problem.toStdString();
    }
}

} // namespace

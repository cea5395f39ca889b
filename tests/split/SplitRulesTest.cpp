// The rules for automatic segments and the segment-list files, without media.
#include "app/split/SplitRules.h"
#include "app/split/SegmentListFiles.h"
#include "app/split/SplitTimes.h"
#include "tests/fixtures/MediaFixtures.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

constexpr int64_t S = 1'000'000;

// The segments as "start-end" texts.
std::vector<std::string> Texts(const QVector<TSplitSegment>& Segments) {
    std::vector<std::string> Out;
    for (const TSplitSegment& Segment : Segments)
        Out.push_back((Segment.StartText + u'-' + Segment.EndText).toStdString());
    return Out;
}

TEST(SplitRulesTest, RulesCoverTheFileWithoutGapsAndRoundOutward) {
    using V = std::vector<std::string>;
    const int64_t Length = 600 * S + 123'456; // 600.123456 s: the last end is rounded up to keep the end
    EXPECT_EQ(Texts(SpansToSegments(EqualParts(Length, 3), Length)),
              (V{"0.00-200.04", "200.04-400.08", "400.08-600.13"}));
    EXPECT_EQ(Texts(SpansToSegments(EveryDuration(Length, 250 * S), Length)),
              (V{"0.00-250.00", "250.00-500.00", "500.00-600.13"}));
    // A remainder too short for a part of its own goes with the part before it.
    EXPECT_EQ(Texts(SpansToSegments(EveryDuration(10 * S + 20'000, 5 * S), 10 * S + 20'000)),
              (V{"0.00-5.00", "5.00-10.02"}));
    // Cut points: unsorted, too close to the start, the end or each other, or outside the file.
    EXPECT_EQ(
        Texts(SpansToSegments(BetweenCuts(10 * S, {7 * S, 3 * S, 10'000, 3 * S + 10'000, 12 * S}), 10 * S)),
        (V{"0.00-3.00", "3.00-7.00", "7.00-10.00"}));
    // Stretches are left out; overlapping ones and one at the very start too.
    EXPECT_EQ(
        Texts(SpansToSegments(
            OutsideStretches(10 * S, {{6 * S, 7 * S, {}}, {0, S, {}}, {6'500'000, 7'500'000, {}}}), 10 * S)),
        (V{"1.00-6.00", "7.50-10.00"}));
    // Parts by bitrate: 1 MiB at 1 Mbit/s holds a little over 8 s; the margin makes it 8.13 s.
    EXPECT_EQ(Texts(SpansToSegments(BySizeAtBitrate(20 * S, 1'000'000, 1 << 20), 20 * S)),
              (V{"0.00-8.13", "8.13-16.26", "16.26-20.00"}));
    EXPECT_TRUE(BySizeAtBitrate(20 * S, 0, 1 << 20).empty()) << "no bitrate, no estimate";
}

TEST(SplitRulesTest, SizePartsEndAtTheLastKeyFrameThatFitsAndCutPointsMoveToKeyFrames) {
    // A key frame every second with 100 bytes before each; 1000 bytes in all.
    std::vector<TKeyPoint> Keys;
    for (int Second = 0; Second < 10; ++Second)
        Keys.push_back({Second * S, Second * 100});
    // 350 bytes with 3 % margin room 339: three seconds a part.
    const std::vector<TTimeSpan> Parts = BySizeAtKeyFrames(10 * S, Keys, 1000, 1.0, 350);
    ASSERT_EQ(Parts.size(), 4u);
    EXPECT_EQ(Parts[0].End, 3 * S);
    EXPECT_EQ(Parts[3].Start, 9 * S);
    EXPECT_EQ(Parts[3].End, 10 * S);
    // The container's share counts: with half as many bytes again, two seconds a part.
    EXPECT_EQ(BySizeAtKeyFrames(10 * S, Keys, 1000, 1.5, 350).front().End, 2 * S);
    // A key frame interval larger than the limit still makes a part of its own.
    EXPECT_EQ(BySizeAtKeyFrames(10 * S, Keys, 1000, 1.0, 50).size(), 10u);

    const std::vector<int64_t> KeyTimes{0, 2 * S, 4 * S, 6 * S};
    const std::vector<TTimeSpan> Moved =
        OnKeyFrames({{0, 3 * S, {}}, {3 * S, 5'500'000, {}}, {5'500'000, 9 * S, {}}}, KeyTimes);
    ASSERT_EQ(Moved.size(), 3u);
    EXPECT_EQ(Moved[0].End, 2 * S);
    EXPECT_EQ(Moved[1].Start, 2 * S);
    EXPECT_EQ(Moved[1].End, 4 * S);
    EXPECT_EQ(Moved[2].Start, 4 * S);
    EXPECT_EQ(Moved[2].End, 9 * S) << "the end of the last part stays";
    // Parts that land on the same key frame vanish into the one that keeps them.
    const std::vector<TTimeSpan> Merged =
        OnKeyFrames({{0, S, {}}, {S, 1'500'000, {}}, {1'500'000, 3 * S, {}}}, KeyTimes);
    ASSERT_EQ(Merged.size(), 1u);
    EXPECT_EQ(Merged[0].Start, 0);
    EXPECT_EQ(Merged[0].End, 3 * S);
}

TEST(SplitRulesTest, SizesTakeBinaryMultiples) {
    const struct {
        const char* Text;
        int64_t Bytes; // 0: refused
    } Cases[] = {{"700M", 700LL << 20},
                 {"2G", 2LL << 30},
                 {"2g", 2LL << 30},
                 {"1500", 1500},
                 {"64K", 64 << 10},
                 {"700MB", 700LL << 20},
                 {" 3T ", 3LL << 40},
                 {"0", 0},
                 {"-1M", 0},
                 {"1.5G", 0},
                 {"M", 0},
                 {"", 0},
                 {"12X", 0},
                 {"99999999999999T", 0}};
    for (const auto& Case : Cases) {
        const std::optional<int64_t> Read = ReadByteSize(QString::fromUtf8(Case.Text));
        EXPECT_EQ(Read.value_or(0), Case.Bytes) << Case.Text;
    }
}

TEST(SplitRulesTest, SegmentListsRoundTripThroughBothFormsWithAwkwardNames) {
    QTemporaryDir Folder;
    const QVector<TSplitSegment> Segments{{"0.00", "1.50", "Intro, part \"one\""},
                                          {"61.25", "75.00", ""},
                                          {"80.00", "90.00", "# not a comment"},
                                          {"90.00", "95.00", "../../etc/passwd"}};
    for (const char* Name : {"list.csv", "list.txt", "LIST.CSV"}) {
        SCOPED_TRACE(Name);
        const QString Path = Folder.filePath(QString::fromLatin1(Name));
        QString Problem;
        ASSERT_TRUE(WriteSegmentList(Path, Segments, Problem)) << Problem.toStdString();
        QVector<TSplitSegment> Read;
        ASSERT_TRUE(ReadSegmentList(Path, Read, Problem)) << Problem.toStdString();
        ASSERT_EQ(Read.size(), Segments.size());
        for (int I = 0; I < Segments.size(); ++I) {
            EXPECT_EQ(Read[I].StartText, Segments[I].StartText);
            EXPECT_EQ(Read[I].EndText, Segments[I].EndText);
            EXPECT_EQ(Read[I].Name, Segments[I].Name) << I;
        }
    }
    // Spreadsheet CSV: a byte order mark, CR LF, times in the tool's forms, no name column.
    QVector<TSplitSegment> Read;
    QString Problem;
    ASSERT_TRUE(ReadSegmentList(
        MakeTextFile(Folder.path(), "sheet.csv", "\xEF\xBB\xBFstart,end\r\n1:05,70.5\r\n\r\n"), Read,
        Problem))
        << Problem.toStdString();
    ASSERT_EQ(Read.size(), 1);
    EXPECT_EQ(Read[0].StartText, "65.00");
    EXPECT_EQ(Read[0].EndText, "70.50");
    // Names in a segments file come in double quotes; control characters in a name become blanks.
    Read.clear();
    ASSERT_TRUE(ReadSegmentList(MakeTextFile(Folder.path(), "named.txt", "1 2 \"A\tB\" # c\n3 4 \"\"\n"),
                                Read, Problem));
    ASSERT_EQ(Read.size(), 2);
    EXPECT_EQ(Read[0].Name, "A B");
    EXPECT_EQ(Read[1].Name, "");

    const struct {
        const char* File;
        const char* Content;
        const char* Problem;
    } Bad[] = {{"open.txt", "1 2 \"never closed\n", "open.txt:1: expected"},
               {"unquoted.txt", "1 2 name\n", "unquoted.txt:1: expected"},
               {"cells.csv", "start,end,name\n1,2,a,b\n", "cells.csv:2: expected start,end,name"},
               {"time.csv", "1,x\n", "time.csv:1: expected"},
               {"quote.csv", "1,2,\"a\n", "quote.csv:1: expected"},
               {"header.csv", "start,end,name\n", "header.csv: no segment in the file"}};
    for (const auto& Case : Bad) {
        SCOPED_TRACE(Case.File);
        QVector<TSplitSegment> None;
        EXPECT_FALSE(ReadSegmentList(
            MakeTextFile(Folder.path(), QString::fromLatin1(Case.File), Case.Content), None, Problem));
        EXPECT_TRUE(Problem.contains(QString::fromUtf8(Case.Problem))) << Problem.toStdString();
    }
    // A failed write leaves what was there.
    const QString Kept = MakeTextFile(Folder.path(), "kept.csv", "start,end,name\n1,2,x\n");
    EXPECT_FALSE(WriteSegmentList(Folder.filePath("missing/list.csv"), Segments, Problem));
    QVector<TSplitSegment> Still;
    ASSERT_TRUE(ReadSegmentList(Kept, Still, Problem));
    EXPECT_EQ(Still.size(), 1);
}

} // namespace

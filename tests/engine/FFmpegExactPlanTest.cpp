// The plan of an exact cut over synthetic packet tables: which pictures are re-encoded at each end, where the
// copy starts and stops, and where the edges' decoding starts, for closed and open groups of pictures.
#include "engine/FFmpegExactPlan.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Packets of a stream at 1 tick per picture in decode order, groups of Gop pictures. Closed groups: I P P ...
// shown in order. Open groups: after each key frame but the first come two pictures shown just before it
// (which the group before then lacks), so the copy of an open cut stops two pictures earlier and its tail
// starts there.
std::vector<TExactEntry> Stream(int Pictures, int Gop, bool Open) {
    std::vector<TExactEntry> Entries;
    for (int Group = 0; Group * Gop < Pictures; ++Group) {
        const int Key = Group * Gop;
        const bool Leading = Open && Group > 0;
        Entries.push_back({Key, Key - 2, 1, true, !Leading});
        if (Leading) {
            Entries.push_back({Key - 2, Key - 1, 1, false, false});
            Entries.push_back({Key - 1, Key, 1, false, false});
        }
        for (int P = Key + 1; P < Key + Gop - (Open ? 2 : 0) && P < Pictures; ++P)
            Entries.push_back({P, P - 1, 1, false, false});
    }
    return Entries;
}

struct TPlanCase {
    const char* Name;
    bool Open;
    int64_t Start, End;
    int Head, Copy, Tail;
    int64_t CopyFromPts;
};

TEST(FFmpegExactPlan, EdgesAndCopyFollowTheKeyFramesAroundTheMarks) {
    const TPlanCase Cases[] = {
        {"both marks inside groups", false, 5, 25, 5, 10, 5, 10},
        {"start on a key frame", false, 10, 25, 0, 10, 5, 10},
        {"end on a key frame", false, 5, 20, 5, 10, 0, 10},
        {"both on key frames", false, 10, 30, 0, 20, 0, 10},
        {"inside one group", false, 12, 18, 6, 0, 0, 18},
        {"open groups", true, 5, 25, 5, 8, 7, 10},
    };
    for (const TPlanCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const std::vector<TExactEntry> Entries = Stream(40, 10, Case.Open);
        TExactPlan Plan;
        ASSERT_TRUE(PlanExactCut(Entries, Case.Start, Case.End, Plan));
        EXPECT_EQ(Plan.FirstPts, Case.Start);
        EXPECT_EQ(Plan.LastPts, Case.End - 1);
        EXPECT_EQ(Plan.Pictures, Case.End - Case.Start);
        EXPECT_EQ(Plan.HeadPictures, Case.Head);
        EXPECT_EQ(Plan.CopyPictures, Case.Copy);
        EXPECT_EQ(Plan.TailPictures, Case.Tail);
        EXPECT_EQ(Plan.HeadPictures + Plan.CopyPictures + Plan.TailPictures, Plan.Pictures);
        // Every copied packet is shown inside the segment, after the head.
        for (int I = 0; I < int(Entries.size()); ++I) {
            if (IsCopied(Plan, Entries, I)) {
                EXPECT_GE(Entries[size_t(I)].Pts, Case.CopyFromPts);
                EXPECT_LT(Entries[size_t(I)].Pts, Case.End);
            }
        }
        // The head decodes from the key frame at or before the start; an open tail from the key frame
        // before the one that ends the copy, whose leading pictures need the group before.
        if (Plan.HeadPictures > 0) {
            EXPECT_EQ(Entries[size_t(Plan.HeadDecodeFrom)].Pts, Case.Start / 10 * 10);
        }
        if (Plan.TailPictures > 0) {
            EXPECT_EQ(Entries[size_t(Plan.TailDecodeFrom)].Pts, Case.Open ? 10 : 20);
        }
    }
}

TEST(FFmpegExactPlan, NoPictureInsideOrNoKeyFrameBeforeTheStartGivesNoPlan) {
    std::vector<TExactEntry> Entries = Stream(20, 10, false);
    TExactPlan Plan;
    EXPECT_FALSE(PlanExactCut(Entries, 30, 40, Plan));
    Entries.erase(Entries.begin()); // the stream now begins after its first key frame
    EXPECT_FALSE(PlanExactCut(Entries, 2, 8, Plan));
}

} // namespace

// Planning an exact cut: the key frames around the marks decide what is re-encoded and what is copied.
#include "engine/FFmpegExactPlan.h"

#include <algorithm>
#include <climits>

namespace {

// True when the picture of Entry is in the segment: more than half of it lies inside.
bool Inside(const TExactEntry& Entry, int64_t Start, int64_t End) {
    const int64_t Half = std::max<int64_t>(Entry.Duration, 0) / 2;
    return Entry.Pts + Half >= Start && (End == INT64_MAX || Entry.Pts + Half < End);
}

// The last packet after Key (in decode order) shown before it: the end of its open group's leading
// pictures; Key itself when it has none. The search stops at the next key frame.
int LastLeading(const std::vector<TExactEntry>& Entries, int Key) {
    int Last = Key;
    for (int I = Key + 1; I < int(Entries.size()) && !Entries[size_t(I)].Key; ++I)
        if (Entries[size_t(I)].Pts < Entries[size_t(Key)].Pts)
            Last = I;
    return Last;
}

// The last packet holding a picture of the segment shown at or after From, in decode order.
int LastNeeded(const std::vector<TExactEntry>& Entries, int64_t From, int64_t Start, int64_t End) {
    int Last = -1;
    for (int I = 0; I < int(Entries.size()); ++I)
        if (Inside(Entries[size_t(I)], Start, End) && Entries[size_t(I)].Pts >= From)
            Last = I;
    return Last;
}

// Pictures of the segment shown in [From, To).
int CountShown(const std::vector<TExactEntry>& Entries, int64_t From, int64_t To, int64_t Start,
               int64_t End) {
    int Count = 0;
    for (const TExactEntry& Entry : Entries)
        Count += Inside(Entry, Start, End) && Entry.Pts >= From && Entry.Pts < To;
    return Count;
}

} // namespace

bool IsCopied(const TExactPlan& Plan, const std::vector<TExactEntry>& Entries, int Index) {
    return Plan.CopyFrom >= 0 && Index >= Plan.CopyFrom && Index < Plan.CopyTo &&
           Entries[size_t(Index)].Pts >= Plan.CopyFromPts;
}

bool PlanExactCut(const std::vector<TExactEntry>& Entries, int64_t Start, int64_t End, TExactPlan& Plan) {
    Plan = TExactPlan{};
    const int Count = int(Entries.size());
    // The segment's pictures.
    bool Any = false;
    for (const TExactEntry& Entry : Entries) {
        if (!Inside(Entry, Start, End))
            continue;
        if (!Any || Entry.Pts < Plan.FirstPts)
            Plan.FirstPts = Entry.Pts;
        if (!Any || Entry.Pts > Plan.LastPts) {
            Plan.LastPts = Entry.Pts;
            Plan.LastEnd = Entry.Pts + std::max<int64_t>(Entry.Duration, 1);
        }
        Any = true;
        ++Plan.Pictures;
    }
    if (!Any)
        return false;
    // The key frame decoding starts from: the last one shown at or before the first picture.
    int Before = -1;
    for (int I = 0; I < Count; ++I)
        if (Entries[size_t(I)].Key && Entries[size_t(I)].Pts <= Plan.FirstPts)
            Before = I;
    if (Before < 0)
        return false;
    // The key frames inside the segment: the copy runs from the first to the last one (or to the key frame
    // that begins right at the end mark).
    int First = -1, Last = -1, AtEnd = -1;
    for (int I = 0; I < Count; ++I) {
        const TExactEntry& Entry = Entries[size_t(I)];
        if (!Entry.Key || Entry.Pts < Plan.FirstPts)
            continue;
        if (Inside(Entry, Start, End)) {
            if (First < 0)
                First = I;
            Last = I;
        } else if (Entry.Pts > Plan.LastPts && AtEnd < 0) {
            AtEnd = I;
        }
    }
    // The key frame after the segment ends the copy when every picture before it in decode order is shown
    // before the end mark and none after it is: then no tail is needed.
    int CopyEnd = -1;
    if (First >= 0 && AtEnd >= 0 && LastNeeded(Entries, Plan.FirstPts, Start, End) < AtEnd &&
        LastLeading(Entries, AtEnd) == AtEnd) {
        CopyEnd = AtEnd;
        for (int I = First; I < AtEnd; ++I)
            if (Entries[size_t(I)].Pts >= Entries[size_t(First)].Pts &&
                !Inside(Entries[size_t(I)], Start, End))
                CopyEnd = -1;
    }
    if (First >= 0 && CopyEnd < 0 && Last > First)
        CopyEnd = Last;
    if (First >= 0 && CopyEnd > First) {
        Plan.CopyFrom = First;
        Plan.CopyTo = CopyEnd;
        Plan.CopyFromPts = Entries[size_t(First)].Pts;
        for (int I = First; I < CopyEnd; ++I)
            if (IsCopied(Plan, Entries, I)) {
                Plan.Delay = std::max(Plan.Delay, Entries[size_t(I)].Pts - Entries[size_t(I)].Dts);
                ++Plan.CopyPictures;
            }
    }
    if (Plan.CopyFrom < 0) {
        // No group of pictures lies inside: the segment is re-encoded whole.
        Plan.HeadDecodeFrom = Before;
        Plan.HeadFeedTo = LastNeeded(Entries, Plan.FirstPts, Start, End);
        Plan.HeadPictures = Plan.Pictures;
        Plan.CopyFromPts = Plan.LastEnd;
        return true;
    }
    if (Plan.FirstPts < Plan.CopyFromPts) {
        Plan.HeadDecodeFrom = Before;
        Plan.HeadFeedTo = LastLeading(Entries, First);
        Plan.HeadPictures = CountShown(Entries, Plan.FirstPts, Plan.CopyFromPts, Start, End);
    }
    // Pictures of the segment after the copied ones: the tail, from the key frame that ends the copy (or
    // the one before it, when the first has leading pictures that refer to the group before).
    int64_t TailFrom = INT64_MAX;
    for (int I = Plan.CopyTo; I < Count; ++I)
        if (Inside(Entries[size_t(I)], Start, End))
            TailFrom = std::min(TailFrom, Entries[size_t(I)].Pts);
    if (TailFrom != INT64_MAX) {
        Plan.TailFromPts = TailFrom;
        Plan.TailDecodeFrom = Plan.CopyTo;
        if (LastLeading(Entries, Plan.CopyTo) != Plan.CopyTo)
            for (int I = Plan.CopyTo - 1; I >= Plan.CopyFrom; --I)
                if (Entries[size_t(I)].Key) {
                    Plan.TailDecodeFrom = I;
                    break;
                }
        Plan.TailFeedTo = LastNeeded(Entries, TailFrom, Start, End);
        Plan.TailPictures = CountShown(Entries, TailFrom, INT64_MAX, Start, End);
    }
    return true;
}

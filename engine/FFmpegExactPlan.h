// The plan of an exact cut without re-encoding everything: which pictures of the source are re-encoded at
// the head and the tail of the segment and which are copied packet for packet, from the video packets'
// times and key flags in decode order.
#pragma once

#include <cstdint>
#include <vector>

// One video packet of the source around the segment, in decode order (times in the stream's time base).
struct TExactEntry {
    int64_t Pts = 0;
    int64_t Dts = 0;
    int64_t Duration = 0;
    bool Key = false;
    bool Refresh =
        false; // a key frame that resets the decoder (an IDR): pictures after it need nothing before
};

// What an exact cut does with the packets of TExactPlan's entries. Indexes are positions in the entries
// (decode order); -1 where a part is absent.
struct TExactPlan {
    int64_t FirstPts = 0; // presentation time of the first picture of the segment (the one at the start mark)
    int64_t LastPts = 0;  // presentation time of the last picture of the segment
    int64_t LastEnd = 0;  // where the last picture ends
    int Pictures = 0;     // pictures of the segment
    // The head: decoding from HeadDecodeFrom to HeadFeedTo (inclusive) gives the pictures shown from
    // FirstPts up to (not including) CopyFromPts, which are re-encoded.
    int HeadDecodeFrom = -1;
    int HeadFeedTo = -1;
    int HeadPictures = 0;
    // The copied middle: packets CopyFrom .. CopyTo - 1 shown at CopyFromPts or later (the pictures of an
    // open group shown before its key frame belong to the head).
    int CopyFrom = -1;
    int CopyTo = -1;
    int64_t CopyFromPts = 0;
    int CopyPictures = 0;
    // The tail: decoding from TailDecodeFrom to TailFeedTo gives the pictures shown from TailFromPts up to
    // the end mark, which are re-encoded.
    int TailDecodeFrom = -1;
    int TailFeedTo = -1;
    int64_t TailFromPts = 0;
    int TailPictures = 0;
    // The largest amount a copied packet is shown after it is decoded (the source's reordering delay).
    int64_t Delay = 0;
};

// True when the packet at Index of Entries is copied by Plan.
bool IsCopied(const TExactPlan& Plan, const std::vector<TExactEntry>& Entries, int Index);

// Plans the exact cut of the segment [Start, End) (stream time base; End INT64_MAX: to the last picture)
// over Entries, which start with a key frame shown at or before Start. A picture belongs to the segment
// when the larger part of its time lies inside. False when no picture lies inside or no key frame at or
// before Start is known.
bool PlanExactCut(const std::vector<TExactEntry>& Entries, int64_t Start, int64_t End, TExactPlan& Plan);

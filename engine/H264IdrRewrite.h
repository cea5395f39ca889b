// The copied pictures of an H.264 stream that begin at a recovery-point I picture (the key frame of an open
// group of pictures) made decodable on their own: that picture becomes an instantaneous refresh, and the
// frame numbers, picture order counts, reference list changes and reference markings of the pictures after
// it are renumbered to match, up to the stream's next refresh.
#pragma once

#include "engine/H264SliceHeader.h"

#include <string>
#include <vector>

class TH264IdrRewrite {
public:
    // Adds the parameter sets of an avcC sample description (first byte 1) or of Annex B data. False when
    // one cannot be read.
    bool AddSets(const uint8_t* Data, size_t Size);

    // Why sources with these sets cannot be rewritten; empty when they can (frame coding, picture order
    // count type 0 or 2, at least one sequence set).
    std::string Unsupported() const;

    // Rewrites one copied picture (units behind LengthSize-byte lengths, Annex B when 0), in decode order.
    // The first picture given becomes an IDR. In-band sets are taken as they come. False with Why when a
    // slice cannot be read or rewritten.
    bool Rewrite(const uint8_t* Data, size_t Size, int LengthSize, std::vector<uint8_t>& Out,
                 std::string& Why);

    // True once the stream reached its own refresh: later pictures pass unchanged.
    bool Done() const { return Finished; }

private:
    // A short-term reference picture the output keeps: its frame number in the source and in the output.
    struct TRef {
        uint32_t Source = 0;
        uint32_t Output = 0;
    };
    // How one picture's numbers map (decided at its first slice).
    struct TPicture {
        uint32_t FrameNum = 0;
        uint32_t PocLsb = 0;
        int RefIdc = 0;
        bool First = false;
    };

    bool RewriteSlice(TH264Slice& Slice, const TPicture& Picture, std::string& Why) const;
    // Updates the reference pictures after a picture whose first slice is Slice.
    void Mark(const TH264Slice& Slice, const TPicture& Picture);
    // The output frame number of the kept reference picture with source frame number Source; -1 when the
    // output does not hold it.
    int64_t OutputOf(uint32_t Source) const;

    TH264Sets Sets;
    bool Started = false;
    bool Finished = false;
    uint32_t SourcePrevRef = 0; // frame number of the last reference picture, source and output
    uint32_t OutputPrevRef = 0;
    uint32_t PocShift = 0; // the first picture's pic_order_cnt_lsb: it becomes 0
    std::vector<TRef> Refs;
};

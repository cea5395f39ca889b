// Turning the first copied recovery-point picture of an H.264 stream into an IDR and renumbering the
// pictures after it: frame numbers run on from 0 without gaps (the source's leading pictures, which refer to
// the group before, are left out), picture order counts move by the first picture's, reference list
// changes point at the same pictures under their new numbers, and markings of pictures the output does not
// hold are dropped.
#include "engine/H264IdrRewrite.h"

#include "engine/RbspBits.h"

#include <algorithm>

bool TH264IdrRewrite::AddSets(const uint8_t* Data, size_t Size) {
    return AddH264Sets(Data, Size, Sets);
}

std::string TH264IdrRewrite::Unsupported() const {
    if (Sets.Sequence.empty() || Sets.Picture.empty())
        return "its parameter sets cannot be read";
    for (const auto& [Id, Sps] : Sets.Sequence) {
        if (!Sps.FrameMbsOnly)
            return "its pictures are interlaced";
        if (Sps.PocType == 1)
            return "it counts picture order by expected offsets (type 1), which cannot be renumbered";
    }
    return {};
}

int64_t TH264IdrRewrite::OutputOf(uint32_t Source) const {
    for (const TRef& Ref : Refs)
        if (Ref.Source == Source)
            return Ref.Output;
    return -1;
}

bool TH264IdrRewrite::RewriteSlice(TH264Slice& Slice, const TPicture& Picture, std::string& Why) const {
    const TH264Sps& Sps = Sets.Sequence.at(Sets.Picture.at(int(Slice.PpsId)).SpsId);
    if (Picture.First) {
        if (Slice.Predicted() || Slice.RefIdc == 0) {
            Why = "its first copied key frame is not an intra-coded reference picture";
            return false;
        }
        Slice.UnitType = 5;
        Slice.IdrPicId = 1; // unlike the re-encoded head's IDR, which may come right before
        Slice.FrameNum = 0;
        Slice.PocLsb = 0;
        Slice.NoOutputOfPriorPics = false;
        Slice.LongTermReference = false;
        Slice.AdaptiveMarking = false;
        Slice.Mmcos.clear();
        return true;
    }
    const uint32_t Max = uint32_t(1) << Sps.Log2MaxFrameNum;
    const uint32_t SourceNum = Slice.FrameNum;
    Slice.FrameNum = Picture.FrameNum;
    Slice.PocLsb = Picture.PocLsb;
    // Reference list changes: each step is a difference of picture numbers from the step before.
    for (std::vector<TH264ListChange>& Changes : Slice.ListChanges) {
        uint32_t SourcePred = SourceNum, OutputPred = Picture.FrameNum;
        for (TH264ListChange& Change : Changes) {
            if (Change.Idc > 1)
                continue;
            const uint32_t Step = (Change.Value + 1) % Max;
            const uint32_t Target =
                Change.Idc == 0 ? (SourcePred + Max - Step) % Max : (SourcePred + Step) % Max;
            const int64_t Output = OutputOf(Target);
            if (Output < 0) {
                Why = "a copied picture refers to a picture before its key frame";
                return false;
            }
            // A step of a whole MaxFrameNum names the same picture again (a duplicate with other weights).
            const uint32_t NewStep = Change.Idc == 0 ? (OutputPred + Max - uint32_t(Output)) % Max
                                                     : (uint32_t(Output) + Max - OutputPred) % Max;
            Change.Value = (NewStep == 0 ? Max : NewStep) - 1;
            SourcePred = Target;
            OutputPred = uint32_t(Output);
        }
    }
    // Markings of short-term pictures the output does not hold (before the key frame, or its leading
    // pictures) are dropped; the others are renumbered.
    std::vector<TH264Mmco> Kept;
    for (TH264Mmco Mmco : Slice.Mmcos) {
        if (Mmco.Op == 1 || Mmco.Op == 3) {
            const uint32_t Target = (SourceNum + Max - (Mmco.First + 1) % Max) % Max;
            const int64_t Output = OutputOf(Target);
            if (Output < 0)
                continue;
            Mmco.First = (Picture.FrameNum + Max - uint32_t(Output)) % Max - 1;
        }
        Kept.push_back(Mmco);
    }
    Slice.Mmcos = Kept;
    return true;
}

void TH264IdrRewrite::Mark(const TH264Slice& Slice, const TPicture& Picture) {
    if (Picture.RefIdc == 0)
        return;
    const TH264Sps& Sps = Sets.Sequence.at(Sets.Picture.at(int(Slice.PpsId)).SpsId);
    const uint32_t Max = uint32_t(1) << Sps.Log2MaxFrameNum;
    if (Picture.First)
        Refs.clear();
    auto Remove = [&](uint32_t Output) {
        Refs.erase(
            std::remove_if(Refs.begin(), Refs.end(), [&](const TRef& R) { return R.Output == Output; }),
            Refs.end());
    };
    if (Slice.AdaptiveMarking) {
        for (const TH264Mmco& Mmco : Slice.Mmcos) {
            if (Mmco.Op == 1 || Mmco.Op == 3)
                Remove((Picture.FrameNum + Max - (Mmco.First + 1) % Max) % Max);
            if (Mmco.Op == 5) {
                Refs.clear();
                Finished = true; // numbering starts again from 0 in the source as well
            }
        }
    } else if (!Refs.empty() && int(Refs.size()) >= std::max(Sps.MaxRefFrames, 1)) {
        // Sliding window: the picture with the smallest wrapped frame number goes.
        auto Wrapped = [&](const TRef& R) {
            return R.Output > Picture.FrameNum ? int64_t(R.Output) - Max : int64_t(R.Output);
        };
        Remove(std::min_element(Refs.begin(), Refs.end(), [&](const TRef& A, const TRef& B) {
                   return Wrapped(A) < Wrapped(B);
               })->Output);
    }
    Refs.push_back({SourcePrevRef, Picture.FrameNum});
    OutputPrevRef = Picture.FrameNum;
}

bool TH264IdrRewrite::Rewrite(const uint8_t* Data, size_t Size, int LengthSize, std::vector<uint8_t>& Out,
                              std::string& Why) {
    Out.clear();
    if (Finished) {
        Out.assign(Data, Data + Size);
        return true;
    }
    bool Seen = false, Pass = false;
    TPicture Picture;
    TH264Slice Marked; // the first slice as rewritten: its marking updates the references
    // Gives the unit to write in place of one unit of the picture.
    auto Convert = [&](const uint8_t* Unit, size_t Length, std::vector<uint8_t>& Result) -> bool {
        const int Type = Unit[0] & 0x1f;
        if (Type == 7 || Type == 8) {
            if (!AddH264Set(Unit, Length, Sets)) {
                Why = "its parameter sets cannot be read";
                return false;
            }
        }
        if (Pass || !IsH264SliceUnit(Type)) {
            Result.assign(Unit, Unit + Length);
            return true;
        }
        TH264Slice Slice;
        if (!ReadH264Slice(Unit, Length, Sets, Slice)) {
            Why = "a slice header cannot be read";
            return false;
        }
        if (!Seen) {
            Seen = true;
            if (Slice.UnitType == 5) { // the source's own refresh: nothing more to renumber
                Pass = Finished = true;
                Result.assign(Unit, Unit + Length);
                return true;
            }
            const TH264Sps& Sps = Sets.Sequence.at(Sets.Picture.at(int(Slice.PpsId)).SpsId);
            const uint32_t Max = uint32_t(1) << Sps.Log2MaxFrameNum;
            Picture.RefIdc = Slice.RefIdc;
            Picture.First = !Started;
            if (!Started) {
                Started = true;
                PocShift = Slice.PocLsb;
            } else {
                const uint32_t Step = (Slice.FrameNum + Max - SourcePrevRef) % Max;
                Picture.FrameNum =
                    (OutputPrevRef + (Sps.GapsAllowed ? Step : std::min<uint32_t>(Step, 1))) % Max;
                const uint32_t MaxLsb = uint32_t(1) << Sps.Log2MaxPocLsb;
                Picture.PocLsb = Sps.PocType == 0 ? (Slice.PocLsb + MaxLsb - PocShift % MaxLsb) % MaxLsb : 0;
            }
            if (Picture.RefIdc != 0)
                SourcePrevRef = Slice.FrameNum;
        }
        if (!RewriteSlice(Slice, Picture, Why))
            return false;
        if (Marked.Rbsp.empty())
            Marked = Slice;
        Result = WriteH264Slice(Slice, Sets);
        return true;
    };
    std::vector<uint8_t> Unit;
    if (LengthSize == 0) {
        // Annex B: the bytes between units (start codes, trailing zeros) are kept as they are.
        std::vector<std::pair<size_t, size_t>> Found; // unit begin, end
        for (size_t I = 0; I + 3 <= Size; ++I)
            if (Data[I] == 0 && Data[I + 1] == 0 && Data[I + 2] == 1) {
                if (!Found.empty()) {
                    size_t End = I;
                    while (End > Found.back().first && Data[End - 1] == 0)
                        --End;
                    Found.back().second = End;
                }
                Found.push_back({I + 3, Size});
                I += 2;
            }
        if (!Found.empty())
            while (Found.back().second > Found.back().first && Data[Found.back().second - 1] == 0)
                --Found.back().second;
        size_t Written = 0;
        for (const auto& [Begin, End] : Found) {
            Out.insert(Out.end(), Data + Written, Data + Begin);
            if (End > Begin) {
                if (!Convert(Data + Begin, End - Begin, Unit))
                    return false;
                Out.insert(Out.end(), Unit.begin(), Unit.end());
            }
            Written = End;
        }
        Out.insert(Out.end(), Data + Written, Data + Size);
    } else {
        size_t At = 0;
        while (At + size_t(LengthSize) <= Size) {
            const size_t Length = ReadBig(Data + At, LengthSize);
            At += size_t(LengthSize);
            if (Length == 0 || At + Length > Size) {
                Why = "its packets cannot be read";
                return false;
            }
            if (!Convert(Data + At, Length, Unit))
                return false;
            if (LengthSize < 4 && Unit.size() >= (size_t(1) << (8 * LengthSize))) {
                Why = "a rewritten unit outgrows its length field";
                return false;
            }
            for (int I = LengthSize - 1; I >= 0; --I)
                Out.push_back(uint8_t(Unit.size() >> (8 * I)));
            Out.insert(Out.end(), Unit.begin(), Unit.end());
            At += Length;
        }
    }
    if (Seen && !Pass && !Marked.Rbsp.empty())
        Mark(Marked, Picture);
    return true;
}

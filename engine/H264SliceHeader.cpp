// Reading and writing H.264 slice headers: payloads are unescaped, read field by field with the sets they
// refer to, and written back with Exp-Golomb codes, the slice data copied behind the new header.
#include "engine/H264SliceHeader.h"

#include "engine/FFmpegExactJoin.h"
#include "engine/RbspBits.h"

namespace {

// Builds an RBSP bit by bit, most significant bit first; Count is the number of bits written so
// far, so Count % 8 is the next bit's position within Bytes.back().
class TWriter {
public:
    // Only the lowest bit of Value counts, and a fresh zero byte is appended whenever the previous
    // byte is full.
    void Bit(uint32_t Value) {
        if (Count % 8 == 0)
            Bytes.push_back(0);
        if (Value & 1)
            Bytes.back() |= uint8_t(0x80 >> (Count % 8));
        ++Count;
    }
    // Writes the low Width bits of Value, highest first; Width 0 writes nothing.
    void Bits(uint32_t Value, int Width) {
        for (int I = Width - 1; I >= 0; --I)
            Bit(Value >> I);
    }
    // Exp-Golomb ue(v): Code is Value + 1 and Width is the index of its highest set bit, so Width
    // zeros precede Code's Width + 1 bits. For Value 3, Code is 4 (binary 100) and Width is 2,
    // which gives 00100. Code is 64-bit so that Value 0xffffffff does not wrap to 0.
    void Ue(uint32_t Value) {
        const uint64_t Code = uint64_t(Value) + 1;
        int Width = 0;
        while ((Code >> (Width + 1)) != 0)
            ++Width;
        Bits(0, Width);
        for (int I = Width; I >= 0; --I)
            Bit(uint32_t(Code >> I));
    }
    // se(v) maps positive values to odd codes and the rest to even ones: 2 becomes 3, -2 becomes
    // 4, 0 becomes 0. The int64_t negation keeps INT32_MIN from overflowing.
    void Se(int32_t Value) { Ue(Value > 0 ? uint32_t(Value) * 2 - 1 : uint32_t(-int64_t(Value)) * 2); }
    // Copies bits [Begin, End) of Source.
    void Copy(const std::vector<uint8_t>& Source, size_t Begin, size_t End) {
        // First copies single bits until the output is byte aligned. After that, either both sides
        // are aligned, or every output byte is built from two neighbouring source bytes.
        size_t At = Begin;
        while (At < End && Count % 8 != 0) {
            Bit(Source[At / 8] >> (7 - At % 8));
            ++At;
        }
        if (At % 8 == 0) { // both aligned: whole bytes
            while (At + 8 <= End) {
                Bytes.push_back(Source[At / 8]);
                Count += 8;
                At += 8;
            }
        } else {
            // For At 13, Shift is 5 and the byte is Source[1] << 5 | Source[2] >> 3. Source[I + 1]
            // lies within End because At + 8 <= End.
            const int Shift = int(At % 8);
            while (At + 8 <= End) {
                const size_t I = At / 8;
                Bytes.push_back(uint8_t(Source[I] << Shift | Source[I + 1] >> (8 - Shift)));
                Count += 8;
                At += 8;
            }
        }
        // Copies the remaining bits, fewer than 8, one at a time.
        for (; At < End; ++At)
            Bit(Source[At / 8] >> (7 - At % 8));
    }
    bool Aligned() const { return Count % 8 == 0; }
    std::vector<uint8_t> Bytes;

private:
    size_t Count = 0;
};

// The profile_idc values whose sequence sets carry chroma format, bit depths and scaling matrices
// before log2_max_frame_num_minus4; other profiles skip those fields.
bool HighProfile(uint32_t Profile) {
    switch (Profile) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135:
        return true;
    default:
        return false;
    }
}

// Only consumes the list's delta_scale codes. Reading stops for good once a computed next value is
// 0, so the remaining entries take no bits.
void SkipScalingList(TRbspReader& In, int Size) {
    int64_t Last = 8, Next = 8;
    for (int J = 0; J < Size && !In.Failed; ++J) {
        if (Next != 0)
            Next = ((Last + In.Se()) % 256 + 256) % 256;
        Last = Next == 0 ? Last : Next;
    }
}

// The prediction weight table: read through to find its end.
void SkipWeights(TRbspReader& In, const TH264Sps& Sps, const TH264Slice& Slice, const uint32_t Active[2]) {
    In.Ue(); // luma_log2_weight_denom
    if (Sps.ChromaArrayType != 0)
        In.Ue();
    // Active holds the minus1 counts, hence I <= Active[List]. Each entry has a luma flag with a
    // weight and offset, then a chroma flag with two weight and offset pairs.
    for (int List = 0; List < (Slice.Bipredicted() ? 2 : 1); ++List)
        for (uint32_t I = 0; I <= Active[List] && !In.Failed; ++I) {
            if (In.Bit()) {
                In.Se();
                In.Se();
            }
            if (Sps.ChromaArrayType != 0 && In.Bit())
                for (int J = 0; J < 4; ++J)
                    In.Se();
        }
}

} // namespace

bool ReadH264Sps(const uint8_t* Unit, size_t Size, TH264Sps& Sps) {
    // The unit must have nal_unit_type 7. The header byte is left out before unescaping, so bit
    // positions count from profile_idc.
    if (Size < 4 || (Unit[0] & 0x1f) != 7)
        return false;
    const std::vector<uint8_t> Bytes = UnescapeRbsp(Unit + 1, Size - 1);
    TRbspReader In(Bytes);
    const uint32_t Profile = In.Bits(8);
    In.Bits(16); // constraint flags, level
    // Sps is reset only after profile_idc and the next 16 bits are read, so a unit that fails the
    // type check leaves it unchanged.
    Sps = TH264Sps{};
    Sps.Id = int(In.Ue());
    if (HighProfile(Profile)) {
        const uint32_t ChromaFormat = In.Ue();
        Sps.ChromaArrayType = int(ChromaFormat);
        if (ChromaFormat == 3) {
            Sps.SeparateColourPlanes = In.Bit();
            if (Sps.SeparateColourPlanes)
                Sps.ChromaArrayType = 0;
        }
        In.Ue(); // bit depths
        In.Ue();
        In.Bit(); // qpprime_y_zero_transform_bypass_flag
        // seq_scaling_matrix_present_flag: 8 lists, or 12 for 4:4:4, where the first 6 are 4x4 (16
        // entries) and the rest 8x8 (64 entries).
        if (In.Bit())
            for (int I = 0; I < (ChromaFormat != 3 ? 8 : 12) && !In.Failed; ++I)
                if (In.Bit())
                    SkipScalingList(In, I < 6 ? 16 : 64);
    }
    // Reading ends after frame_mbs_only_flag, the last field a slice header needs. The checks
    // below keep later fixed-width reads at 16 bits or fewer.
    Sps.Log2MaxFrameNum = int(In.Ue()) + 4;
    Sps.PocType = int(In.Ue());
    if (Sps.PocType == 0) {
        Sps.Log2MaxPocLsb = int(In.Ue()) + 4;
    } else if (Sps.PocType == 1) {
        Sps.DeltaPocAlwaysZero = In.Bit();
        In.Se();
        In.Se();
        const uint32_t Cycle = In.Ue();
        for (uint32_t I = 0; I < Cycle && !In.Failed; ++I)
            In.Se();
    }
    Sps.MaxRefFrames = int(In.Ue());
    Sps.GapsAllowed = In.Bit();
    In.Ue(); // width and height in macroblocks
    In.Ue();
    Sps.FrameMbsOnly = In.Bit();
    return !In.Failed && Sps.Id < 32 && Sps.Log2MaxFrameNum <= 16 && Sps.PocType <= 2 &&
           Sps.Log2MaxPocLsb <= 16;
}

bool ReadH264Pps(const uint8_t* Unit, size_t Size, TH264Pps& Pps) {
    if (Size < 2 || (Unit[0] & 0x1f) != 8)
        return false;
    const std::vector<uint8_t> Bytes = UnescapeRbsp(Unit + 1, Size - 1);
    TRbspReader In(Bytes);
    Pps = TH264Pps{};
    Pps.Id = int(In.Ue());
    Pps.SpsId = int(In.Ue());
    Pps.Cabac = In.Bit();
    Pps.BottomFieldPocPresent = In.Bit();
    // num_slice_groups_minus1 must be 0, because slice group fields would change the header
    // layout.
    if (In.Ue() != 0)
        return false; // slice groups
    Pps.RefIdxDefault[0] = In.Ue();
    Pps.RefIdxDefault[1] = In.Ue();
    Pps.WeightedPred = In.Bit();
    Pps.WeightedBipred = int(In.Bits(2));
    In.Se(); // pic_init_qp, pic_init_qs, chroma_qp_index_offset
    In.Se();
    In.Se();
    Pps.DeblockingControl = In.Bit();
    In.Bit(); // constrained_intra_pred_flag
    Pps.RedundantPicCntPresent = In.Bit();
    return !In.Failed && Pps.Id < 256 && Pps.SpsId < 32 && Pps.RefIdxDefault[0] < 32 &&
           Pps.RefIdxDefault[1] < 32;
}

// An empty unit and units of any other type succeed without effect. A set with an id already
// present replaces the earlier one.
bool AddH264Set(const uint8_t* Unit, size_t Size, TH264Sets& Sets) {
    if (Size == 0)
        return true;
    const int Type = Unit[0] & 0x1f;
    if (Type == 7) {
        TH264Sps Sps;
        if (!ReadH264Sps(Unit, Size, Sps))
            return false;
        Sets.Sequence[Sps.Id] = Sps;
    } else if (Type == 8) {
        TH264Pps Pps;
        if (!ReadH264Pps(Unit, Size, Pps))
            return false;
        Sets.Picture[Pps.Id] = Pps;
    }
    return true;
}

bool AddH264Sets(const uint8_t* Data, size_t Size, TH264Sets& Sets) {
    // Null or empty data adds nothing and succeeds.
    if (!Data || Size == 0)
        return true;
    // A first byte of 1 is taken as avcC's configurationVersion; anything else is split as Annex B
    // start-code data.
    if (Data[0] != 1) {
        for (const std::vector<uint8_t>& Unit : AnnexBUnits(Data, Size))
            if (!AddH264Set(Unit.data(), Unit.size(), Sets))
                return false;
        return true;
    }
    std::vector<std::vector<uint8_t>> Sequence, Picture;
    size_t End = 0;
    if (!AvcCLists(Data, Size, Sequence, Picture, End))
        return false;
    // Sequence sets are added before picture sets. On the first failure, sets already added stay
    // in Sets.
    for (const std::vector<std::vector<uint8_t>>* List : {&Sequence, &Picture})
        for (const std::vector<uint8_t>& Unit : *List)
            if (!AddH264Set(Unit.data(), Unit.size(), Sets))
                return false;
    return true;
}

bool ReadH264Slice(const uint8_t* Unit, size_t Size, const TH264Sets& Sets, TH264Slice& Slice) {
    if (Size < 2 || !IsH264SliceUnit(Unit[0] & 0x1f))
        return false;
    // Rbsp is kept inside Slice, because every position recorded below is a bit index into it that
    // WriteH264Slice copies from.
    Slice = TH264Slice{};
    Slice.RefIdc = (Unit[0] >> 5) & 3;
    Slice.UnitType = Unit[0] & 0x1f;
    Slice.Rbsp = UnescapeRbsp(Unit + 1, Size - 1);
    TRbspReader In(Slice.Rbsp);
    Slice.FirstMb = In.Ue();
    Slice.SliceType = In.Ue();
    Slice.PpsId = In.Ue();
    const auto PpsAt = Sets.Picture.find(int(Slice.PpsId));
    // slice_type values above 9 are rejected, and both the picture set and the sequence set it
    // names must be known.
    if (In.Failed || Slice.SliceType > 9 || PpsAt == Sets.Picture.end())
        return false;
    const TH264Pps& Pps = PpsAt->second;
    const auto SpsAt = Sets.Sequence.find(Pps.SpsId);
    if (SpsAt == Sets.Sequence.end())
        return false;
    const TH264Sps& Sps = SpsAt->second;
    Slice.Cabac = Pps.Cabac;
    if (Sps.SeparateColourPlanes)
        Slice.ColourPlane = In.Bits(2);
    Slice.FrameNum = In.Bits(Sps.Log2MaxFrameNum);
    if (!Sps.FrameMbsOnly) {
        Slice.FieldPic = In.Bit();
        if (Slice.FieldPic)
            Slice.BottomField = In.Bit();
    }
    if (Slice.UnitType == 5)
        Slice.IdrPicId = In.Ue();
    if (Sps.PocType == 0) {
        Slice.PocLsb = In.Bits(Sps.Log2MaxPocLsb);
        if (Pps.BottomFieldPocPresent && !Slice.FieldPic)
            Slice.DeltaPocBottom = In.Se();
    } else if (Sps.PocType == 1 && !Sps.DeltaPocAlwaysZero) {
        Slice.DeltaPoc[0] = In.Se();
        if (Pps.BottomFieldPocPresent && !Slice.FieldPic)
            Slice.DeltaPoc[1] = In.Se();
    }
    if (Pps.RedundantPicCntPresent)
        Slice.RedundantPicCnt = In.Ue();
    if (Slice.Bipredicted())
        Slice.DirectSpatial = In.Bit();
    // Starts from the picture set's defaults and takes the header's override, so the weight table
    // is read with the counts this slice uses.
    uint32_t Active[2] = {Pps.RefIdxDefault[0], Pps.RefIdxDefault[1]};
    if (Slice.Predicted()) {
        Slice.RefIdxOverride = In.Bit();
        if (Slice.RefIdxOverride) {
            Slice.RefIdxActive[0] = Active[0] = In.Ue();
            if (Slice.Bipredicted())
                Slice.RefIdxActive[1] = Active[1] = In.Ue();
        }
        for (int List = 0; List < (Slice.Bipredicted() ? 2 : 1); ++List) {
            Slice.ListChanged[List] = In.Bit();
            if (!Slice.ListChanged[List])
                continue;
            for (;;) {
                TH264ListChange Change;
                Change.Idc = In.Ue();
                if (In.Failed || Change.Idc == 3)
                    break;
                // Idc 3 ends a list; only 0, 1 and 2 are accepted. The size test admits at most 33
                // steps per list.
                if (Change.Idc > 2 || Slice.ListChanges[List].size() > 32)
                    return false;
                Change.Value = In.Ue();
                Slice.ListChanges[List].push_back(Change);
            }
        }
    }
    // With no weight table, Begin equals End and writing copies nothing.
    Slice.WeightsBegin = Slice.WeightsEnd = In.Position();
    // Explicit weights: weighted_pred_flag for P and SP slices, or weighted_bipred_idc 1 for B
    // slices. Idc 2 is implicit and carries no table.
    if ((Pps.WeightedPred && (Slice.SliceType % 5 == 0 || Slice.SliceType % 5 == 3)) ||
        (Pps.WeightedBipred == 1 && Slice.Bipredicted())) {
        SkipWeights(In, Sps, Slice, Active);
        Slice.WeightsEnd = In.Position();
    }
    if (Slice.RefIdc != 0) {
        if (Slice.UnitType == 5) {
            Slice.NoOutputOfPriorPics = In.Bit();
            Slice.LongTermReference = In.Bit();
        } else {
            Slice.AdaptiveMarking = In.Bit();
            while (Slice.AdaptiveMarking && !In.Failed) {
                TH264Mmco Mmco;
                Mmco.Op = In.Ue();
                if (Mmco.Op == 0)
                    break;
                // Op 0 ends the list and ops above 6 are rejected. Op 5 has no value, op 3 has
                // two, the others one. At most 67 operations are kept.
                if (Mmco.Op > 6 || Slice.Mmcos.size() > 66)
                    return false;
                if (Mmco.Op != 5)
                    Mmco.First = In.Ue();
                if (Mmco.Op == 3)
                    Mmco.Second = In.Ue();
                Slice.Mmcos.push_back(Mmco);
            }
        }
    }
    // From here to RestEnd, the fields are copied unchanged and never parsed into Slice.
    Slice.RestBegin = In.Position();
    const uint32_t Kind = Slice.SliceType % 5;
    if (Pps.Cabac && Kind != 2 && Kind != 4)
        In.Ue(); // cabac_init_idc
    In.Se();     // slice_qp_delta
    if (Kind == 3 || Kind == 4) {
        if (Kind == 3)
            In.Bit(); // sp_for_switch_flag
        In.Se();      // slice_qs_delta
    }
    // disable_deblocking_filter_idc is read only when the picture set signals deblocking control.
    // Any value but 1 adds the alpha and beta offsets.
    if (Pps.DeblockingControl && In.Ue() != 1) {
        In.Se();
        In.Se();
    }
    Slice.RestEnd = In.Position();
    if (In.Failed)
        return false;
    // CABAC data starts at the next byte boundary after alignment bits that must all be 1. It runs
    // to the payload's end, trailing bits included.
    if (Pps.Cabac) {
        while (In.Position() % 8 != 0)
            if (In.Bit() != 1)
                return false; // cabac_alignment_one_bit
        Slice.DataBegin = In.Position();
        Slice.DataEnd = In.Size();
    } else {
        // CAVLC data follows the header directly. Its end is found by scanning back over trailing
        // zero bits to the last 1, the rbsp_stop_one_bit. DataEnd excludes that bit, so a final
        // byte 0x80 ends the data just before that byte.
        Slice.DataBegin = Slice.RestEnd;
        size_t Stop = In.Size();
        while (Stop > Slice.DataBegin && !((Slice.Rbsp[(Stop - 1) / 8] >> (7 - (Stop - 1) % 8)) & 1))
            --Stop;
        if (Stop == Slice.DataBegin)
            return false; // no stop bit
        Slice.DataEnd = Stop - 1;
    }
    return !In.Failed;
}

std::vector<uint8_t> WriteH264Slice(const TH264Slice& Slice, const TH264Sets& Sets) {
    // at() throws std::out_of_range when a set is missing. Fields are written in the reader's
    // order with the sets given here, which must produce the layout the slice was read with.
    const TH264Pps& Pps = Sets.Picture.at(int(Slice.PpsId));
    const TH264Sps& Sps = Sets.Sequence.at(Pps.SpsId);
    TWriter Out;
    Out.Ue(Slice.FirstMb);
    Out.Ue(Slice.SliceType);
    Out.Ue(Slice.PpsId);
    if (Sps.SeparateColourPlanes)
        Out.Bits(Slice.ColourPlane, 2);
    Out.Bits(Slice.FrameNum, Sps.Log2MaxFrameNum);
    if (!Sps.FrameMbsOnly) {
        Out.Bit(Slice.FieldPic);
        if (Slice.FieldPic)
            Out.Bit(Slice.BottomField);
    }
    if (Slice.UnitType == 5)
        Out.Ue(Slice.IdrPicId);
    if (Sps.PocType == 0) {
        Out.Bits(Slice.PocLsb, Sps.Log2MaxPocLsb);
        if (Pps.BottomFieldPocPresent && !Slice.FieldPic)
            Out.Se(Slice.DeltaPocBottom);
    } else if (Sps.PocType == 1 && !Sps.DeltaPocAlwaysZero) {
        Out.Se(Slice.DeltaPoc[0]);
        if (Pps.BottomFieldPocPresent && !Slice.FieldPic)
            Out.Se(Slice.DeltaPoc[1]);
    }
    if (Pps.RedundantPicCntPresent)
        Out.Ue(Slice.RedundantPicCnt);
    if (Slice.Bipredicted())
        Out.Bit(Slice.DirectSpatial);
    if (Slice.Predicted()) {
        Out.Bit(Slice.RefIdxOverride);
        if (Slice.RefIdxOverride) {
            Out.Ue(Slice.RefIdxActive[0]);
            if (Slice.Bipredicted())
                Out.Ue(Slice.RefIdxActive[1]);
        }
        for (int List = 0; List < (Slice.Bipredicted() ? 2 : 1); ++List) {
            Out.Bit(Slice.ListChanged[List]);
            if (!Slice.ListChanged[List])
                continue;
            for (const TH264ListChange& Change : Slice.ListChanges[List]) {
                Out.Ue(Change.Idc);
                Out.Ue(Change.Value);
            }
            // Every changed list gets its end marker 3 after the steps kept in ListChanges.
            Out.Ue(3);
        }
    }
    // The copied table has one entry per active reference as read, so the counts written above
    // must equal those the slice was read with.
    Out.Copy(Slice.Rbsp, Slice.WeightsBegin, Slice.WeightsEnd);
    if (Slice.RefIdc != 0) {
        if (Slice.UnitType == 5) {
            Out.Bit(Slice.NoOutputOfPriorPics);
            Out.Bit(Slice.LongTermReference);
        } else {
            Out.Bit(Slice.AdaptiveMarking);
            if (Slice.AdaptiveMarking) {
                for (const TH264Mmco& Mmco : Slice.Mmcos) {
                    Out.Ue(Mmco.Op);
                    if (Mmco.Op != 5)
                        Out.Ue(Mmco.First);
                    if (Mmco.Op == 3)
                        Out.Ue(Mmco.Second);
                }
                // The end marker 0 follows the operations in Mmcos.
                Out.Ue(0);
            }
        }
    }
    Out.Copy(Slice.Rbsp, Slice.RestBegin, Slice.RestEnd);
    // The new header can end at a different bit than the source's, so the alignment ones are
    // written fresh: a header ending at bit 21 gets three.
    if (Slice.Cabac) {
        while (!Out.Aligned())
            Out.Bit(1);
        Out.Copy(Slice.Rbsp, Slice.DataBegin, Slice.DataEnd);
    } else {
        // CAVLC data may now start at any bit, and is followed by a new stop bit and zero padding
        // to a byte boundary.
        Out.Copy(Slice.Rbsp, Slice.DataBegin, Slice.DataEnd);
        Out.Bit(1);
        while (!Out.Aligned())
            Out.Bit(0);
    }
    // The header byte is rebuilt from nal_ref_idc and the type with the forbidden bit 0. Emulation
    // prevention bytes are added to the payload only.
    std::vector<uint8_t> Unit{uint8_t((Slice.RefIdc << 5) | Slice.UnitType)};
    const std::vector<uint8_t> Escaped = EscapeRbsp(Out.Bytes);
    Unit.insert(Unit.end(), Escaped.begin(), Escaped.end());
    return Unit;
}

// H.264 slice headers read and written bit for bit: the fields of the sequence and picture parameter sets
// the header's syntax depends on, the header's own fields, and the rest of the slice copied behind a
// rewritten header (CABAC slices re-aligned, CAVLC slices shifted).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

// The fields of a sequence parameter set a slice header depends on.
struct TH264Sps {
    int Id = 0;
    int ChromaArrayType = 1; // chroma_format_idc, 0 with separate colour planes
    bool SeparateColourPlanes = false;
    int Log2MaxFrameNum = 4;
    int PocType = 0;
    int Log2MaxPocLsb = 4;
    bool DeltaPocAlwaysZero = false;
    int MaxRefFrames = 0;
    bool GapsAllowed = false;
    bool FrameMbsOnly = true;
};

// The fields of a picture parameter set a slice header depends on.
struct TH264Pps {
    int Id = 0;
    int SpsId = 0;
    bool Cabac = false;
    bool BottomFieldPocPresent = false;
    uint32_t RefIdxDefault[2] = {0, 0}; // num_ref_idx_lX_default_active_minus1
    bool WeightedPred = false;
    int WeightedBipred = 0;
    bool DeblockingControl = false;
    bool RedundantPicCntPresent = false;
};

// The parameter sets of a stream by id.
struct TH264Sets {
    std::map<int, TH264Sps> Sequence;
    std::map<int, TH264Pps> Picture;
};

// Reads a sequence parameter set unit (header byte first, emulation prevention bytes in place) into Sps;
// false when it cannot be read.
bool ReadH264Sps(const uint8_t* Unit, size_t Size, TH264Sps& Sps);

// Reads a picture parameter set unit into Pps; false when it cannot be read or uses slice groups.
bool ReadH264Pps(const uint8_t* Unit, size_t Size, TH264Pps& Pps);

// Adds the sets of an SPS or PPS unit to Sets; other units are left alone. False when a set cannot be read.
bool AddH264Set(const uint8_t* Unit, size_t Size, TH264Sets& Sets);

// Adds the sets of an avcC sample description (first byte 1) or of Annex B data to Sets. False when one
// cannot be read.
bool AddH264Sets(const uint8_t* Data, size_t Size, TH264Sets& Sets);

// One memory-management control operation: Op, and its first and second values (difference of picture
// numbers, long-term picture number, long-term frame index or maximum long-term index plus one).
struct TH264Mmco {
    uint32_t Op = 0;
    uint32_t First = 0;
    uint32_t Second = 0;
};

// One reordering step of a reference picture list.
struct TH264ListChange {
    uint32_t Idc = 0;
    uint32_t Value = 0;
};

// A slice header's fields; the prediction weight table and the fields after the reference marking are
// kept as the source's bits (Rbsp) and written back unchanged.
struct TH264Slice {
    int RefIdc = 0;
    int UnitType = 0;
    uint32_t FirstMb = 0;
    uint32_t SliceType = 0; // as coded (0..9); SliceType % 5: P 0, B 1, I 2, SP 3, SI 4
    uint32_t PpsId = 0;
    uint32_t ColourPlane = 0;
    uint32_t FrameNum = 0;
    bool FieldPic = false;
    bool BottomField = false;
    uint32_t IdrPicId = 0;
    uint32_t PocLsb = 0;
    int32_t DeltaPocBottom = 0;
    int32_t DeltaPoc[2] = {0, 0};
    uint32_t RedundantPicCnt = 0;
    bool DirectSpatial = false;
    bool RefIdxOverride = false;
    uint32_t RefIdxActive[2] = {0, 0}; // num_ref_idx_lX_active_minus1 when overridden
    bool ListChanged[2] = {false, false};
    std::vector<TH264ListChange> ListChanges[2];
    bool NoOutputOfPriorPics = false;
    bool LongTermReference = false;
    bool AdaptiveMarking = false;
    std::vector<TH264Mmco> Mmcos;

    // The unescaped payload and where its parts lie (bit positions).
    std::vector<uint8_t> Rbsp;
    size_t WeightsBegin = 0, WeightsEnd = 0; // the prediction weight table
    size_t RestBegin = 0, RestEnd = 0;       // cabac_init_idc up to the end of the header
    size_t DataBegin = 0;                    // the slice data (byte aligned for CABAC)
    size_t DataEnd = 0;                      // CAVLC: the stop bit; CABAC: the payload's end
    bool Cabac = false;

    // True for P, SP and B slices, which carry reference lists.
    bool Predicted() const { return SliceType % 5 != 2 && SliceType % 5 != 4; }
    bool Bipredicted() const { return SliceType % 5 == 1; }
};

// True for the unit types of coded slices this reader handles (non-IDR and IDR slices).
inline bool IsH264SliceUnit(int UnitType) {
    return UnitType == 1 || UnitType == 5;
}

// Reads a slice unit (header byte first, emulation prevention bytes in place) with the sets it refers to;
// false when it cannot be read (unknown sets, field coding in a set it needs, slice groups, a short unit).
bool ReadH264Slice(const uint8_t* Unit, size_t Size, const TH264Sets& Sets, TH264Slice& Slice);

// Writes Slice back as a unit (header byte first, emulation prevention bytes added): its header from its
// fields, then the source's slice data. Written with the fields it was read with, it gives the same bytes.
std::vector<uint8_t> WriteH264Slice(const TH264Slice& Slice, const TH264Sets& Sets);

// H.264 slice headers of real encoded streams: read and written back with the same fields they give the same
// bytes (CABAC and CAVLC, weighted prediction, reference list changes and markings), and a copy that starts
// at a recovery-point key frame, rewritten into an IDR and renumbered, decodes without a decoder error to
// the source's own pictures.
#include "engine/H264SliceHeader.h"
#include "engine/FFmpegExactJoin.h"
#include "engine/H264IdrRewrite.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/fixtures/MediaFixtures.h"

#include "media/FFmpegOwners.h"

#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace {

struct TCodedPacket {
    std::vector<uint8_t> Data;
    int64_t Pts = 0;
    bool Key = false;
};

struct TCodedStream {
    std::vector<TCodedPacket> Packets; // decode order
    std::vector<uint8_t> Extradata;
    int LengthSize = 0; // 0: Annex B
    AVRational Base{1, 1};
};

TCodedStream ReadStream(const QString& Path) {
    TCodedStream Stream;
    AVFormatContext* Raw = nullptr;
    if (FF.avformat.avformat_open_input(&Raw, QFile::encodeName(Path).constData(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << Path.toStdString();
        return Stream;
    }
    TFormatInputPtr Context(Raw);
    FF.avformat.avformat_find_stream_info(Raw, nullptr);
    const int Index = FF.avformat.av_find_best_stream(Raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (Index < 0)
        return Stream;
    const AVCodecParameters* Par = Raw->streams[Index]->codecpar;
    Stream.Extradata.assign(Par->extradata, Par->extradata + std::max(Par->extradata_size, 0));
    Stream.LengthSize = AvcCLengthSize(Par->extradata, size_t(std::max(Par->extradata_size, 0)));
    Stream.Base = Raw->streams[Index]->time_base;
    TPacketPtr Packet(FF.avcodec.av_packet_alloc());
    while (FF.avformat.av_read_frame(Raw, Packet.get()) >= 0) {
        if (Packet->stream_index == Index)
            Stream.Packets.push_back({std::vector<uint8_t>(Packet->data, Packet->data + Packet->size),
                                      Packet->pts, (Packet->flags & AV_PKT_FLAG_KEY) != 0});
        FF.avcodec.av_packet_unref(Packet.get());
    }
    return Stream;
}

// The NAL units of a packet (header byte first).
std::vector<std::vector<uint8_t>> UnitsOf(const std::vector<uint8_t>& Data, int LengthSize) {
    if (LengthSize == 0)
        return AnnexBUnits(Data.data(), Data.size());
    std::vector<std::vector<uint8_t>> Units;
    size_t At = 0;
    while (At + size_t(LengthSize) <= Data.size()) {
        size_t Length = 0;
        for (int I = 0; I < LengthSize; ++I)
            Length = Length << 8 | Data[At + size_t(I)];
        At += size_t(LengthSize);
        if (At + Length > Data.size())
            break;
        Units.emplace_back(Data.begin() + long(At), Data.begin() + long(At + Length));
        At += Length;
    }
    return Units;
}

std::atomic<int> DecoderErrors{0};

void CountErrors(void*, int Level, const char*, va_list) {
    if (Level <= AV_LOG_ERROR)
        ++DecoderErrors;
}

// Decodes Packets with the stream's description; the luma planes by presentation time. Errors receives the
// decoder's error messages and failed calls.
std::map<int64_t, std::vector<uint8_t>> Decode(const TCodedStream& Stream,
                                               const std::vector<TCodedPacket>& Packets, int& Errors) {
    std::map<int64_t, std::vector<uint8_t>> Pictures;
    const AVCodec* Codec = FF.avcodec.avcodec_find_decoder(AV_CODEC_ID_H264);
    TCodecContextPtr Decoder(FF.avcodec.avcodec_alloc_context3(Codec));
    if (!Stream.Extradata.empty()) {
        Decoder->extradata = static_cast<uint8_t*>(
            FF.avutil.av_mallocz(Stream.Extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(Decoder->extradata, Stream.Extradata.data(), Stream.Extradata.size());
        Decoder->extradata_size = int(Stream.Extradata.size());
    }
    Decoder->pkt_timebase = Stream.Base;
    EXPECT_GE(OpenCodecLocked(Decoder.get(), Codec, nullptr), 0);
    DecoderErrors = 0;
    Errors = 0;
    FF.avutil.av_log_set_callback(CountErrors);
    TFramePtr Frame(FF.avutil.av_frame_alloc());
    auto Drain = [&]() {
        while (FF.avcodec.avcodec_receive_frame(Decoder.get(), Frame.get()) >= 0) {
            std::vector<uint8_t>& Luma = Pictures[Frame->best_effort_timestamp];
            for (int Y = 0; Y < Frame->height; ++Y)
                Luma.insert(Luma.end(), Frame->data[0] + Y * Frame->linesize[0],
                            Frame->data[0] + Y * Frame->linesize[0] + Frame->width);
            FF.avutil.av_frame_unref(Frame.get());
        }
    };
    TPacketPtr Packet(FF.avcodec.av_packet_alloc());
    for (const TCodedPacket& Coded : Packets) {
        FF.avcodec.av_new_packet(Packet.get(), int(Coded.Data.size()));
        std::memcpy(Packet->data, Coded.Data.data(), Coded.Data.size());
        Packet->pts = Coded.Pts;
        Packet->flags = Coded.Key ? AV_PKT_FLAG_KEY : 0;
        if (FF.avcodec.avcodec_send_packet(Decoder.get(), Packet.get()) < 0)
            ++Errors;
        FF.avcodec.av_packet_unref(Packet.get());
        Drain();
    }
    FF.avcodec.avcodec_send_packet(Decoder.get(), nullptr);
    Drain();
    FF.avutil.av_log_set_callback(FF.avutil.av_log_default_callback);
    Errors += DecoderErrors;
    return Pictures;
}

struct TStreamCase {
    const char* FileName;
    const char* EncoderParams;
    int BFrames;
};

// Open groups of pictures every 25 pictures from x264: CABAC with a B-frame pyramid (references marked
// away by memory-management operations, reordered lists, weighted P pictures), CAVLC in a transport stream.
const TStreamCase Streams[] = {
    {"pyramid-open.mkv", "open-gop=1:b-pyramid=normal:weightp=2:ref=4", 3},
    {"cavlc-open.ts", "open-gop=1:cabac=0:b-pyramid=normal:ref=3", 2},
    {"open.mp4", "open-gop=1", 2},
};

class H264SliceHeaderTest : public EngineTest {
protected:
    static QTemporaryDir* Folder;
    static void SetUpTestSuite() { Folder = new QTemporaryDir; }
    static void TearDownTestSuite() {
        delete Folder;
        Folder = nullptr;
    }
    static TCodedStream Source(const TStreamCase& Case) {
        TFixtureSpec Spec;
        Spec.FileName = QLatin1String(Case.FileName);
        Spec.VideoCodec = QStringLiteral("libx264");
        Spec.BFrames = Case.BFrames;
        Spec.EncoderParams = QLatin1String(Case.EncoderParams);
        Spec.Gop = 25;
        Spec.SceneCutKeyFrames = false;
        Spec.Duration = 4'000'000;
        Spec.FrameNumberStripe = true;
        return ReadStream(MakeFixture(Folder->path(), Spec));
    }
};

QTemporaryDir* H264SliceHeaderTest::Folder = nullptr;

TEST_F(H264SliceHeaderTest, SlicesWrittenBackWithTheirOwnFieldsAreTheSameBytes) {
    for (const TStreamCase& Case : Streams) {
        SCOPED_TRACE(Case.FileName);
        const TCodedStream Stream = Source(Case);
        TH264Sets Sets;
        ASSERT_TRUE(AddH264Sets(Stream.Extradata.data(), Stream.Extradata.size(), Sets));
        int Slices = 0, Weighted = 0, Marked = 0, Reordered = 0, Bipredicted = 0;
        for (const TCodedPacket& Packet : Stream.Packets)
            for (const std::vector<uint8_t>& Unit : UnitsOf(Packet.Data, Stream.LengthSize)) {
                const int Type = Unit[0] & 0x1f;
                if (Type == 7 || Type == 8) {
                    ASSERT_TRUE(AddH264Set(Unit.data(), Unit.size(), Sets));
                    continue;
                }
                if (!IsH264SliceUnit(Type))
                    continue;
                TH264Slice Slice;
                ASSERT_TRUE(ReadH264Slice(Unit.data(), Unit.size(), Sets, Slice)) << "slice " << Slices;
                ASSERT_EQ(WriteH264Slice(Slice, Sets), Unit) << "slice " << Slices;
                ++Slices;
                Weighted += Slice.WeightsEnd > Slice.WeightsBegin;
                Marked += !Slice.Mmcos.empty();
                Reordered += Slice.ListChanged[0] || Slice.ListChanged[1];
                Bipredicted += Slice.Bipredicted();
            }
        EXPECT_GE(Slices, 100);
        EXPECT_GT(Bipredicted, 0);
        EXPECT_GT(Weighted, 0);
        EXPECT_GT(Marked, 0);
        EXPECT_GT(Reordered, 0);
    }
}

// True when the picture of Packet is a reference picture (its first slice's nal_ref_idc).
bool IsReference(const TCodedPacket& Packet, int LengthSize) {
    for (const std::vector<uint8_t>& Unit : UnitsOf(Packet.Data, LengthSize))
        if (IsH264SliceUnit(Unit[0] & 0x1f))
            return (Unit[0] >> 5) != 0;
    return false;
}

// The source's first picture (an IDR) stands for the re-encoded head; behind it the packets from each
// recovery-point key frame on, less its leading pictures, are rewritten. Every picture decodes as in the
// source, the copied ones through the later recovery points, without a decoder error, and frame numbers
// run on without gaps where leading reference pictures were left out; the same joins left as they were make
// the decoder report errors.
TEST_F(H264SliceHeaderTest, CopyFromARecoveryPointRewrittenIntoAnIdrDecodesToTheSourcesPictures) {
    int LeadingReferences = 0; // left out of some copy: its frame numbers are closed up
    for (const TStreamCase& Case : Streams) {
        const TCodedStream Stream = Source(Case);
        int Errors = 0;
        const std::map<int64_t, std::vector<uint8_t>> Whole = Decode(Stream, Stream.Packets, Errors);
        ASSERT_EQ(Errors, 0);
        int Keys = 0, PlainFailures = 0;
        for (size_t Key = 1; Key < Stream.Packets.size(); ++Key) {
            const TCodedPacket& First = Stream.Packets[Key];
            if (!First.Key)
                continue;
            SCOPED_TRACE(std::string(Case.FileName) + " from packet " + std::to_string(Key));
            ++Keys;
            ASSERT_FALSE(IsH264Idr(First.Data.data(), First.Data.size(), Stream.LengthSize));
            TH264IdrRewrite Rewrite;
            ASSERT_TRUE(Rewrite.AddSets(Stream.Extradata.data(), Stream.Extradata.size()));
            if (Stream.LengthSize == 0) {
                for (size_t I = 0; I < Key; ++I) {
                    ASSERT_TRUE(
                        Rewrite.AddSets(Stream.Packets[I].Data.data(), Stream.Packets[I].Data.size()));
                }
            }
            ASSERT_EQ(Rewrite.Unsupported(), "");
            TH264Sets Sets;
            ASSERT_TRUE(AddH264Sets(Stream.Extradata.data(), Stream.Extradata.size(), Sets));
            std::vector<TCodedPacket> Joined{Stream.Packets[0]};
            std::vector<TCodedPacket> Plain = Joined; // the same join without the rewrite
            uint32_t PrevRef = 0;
            for (size_t I = Key; I < Stream.Packets.size(); ++I) {
                if (Stream.Packets[I].Pts < First.Pts) { // leading pictures: they refer to the group before
                    LeadingReferences += IsReference(Stream.Packets[I], Stream.LengthSize);
                    continue;
                }
                TCodedPacket Packet = Stream.Packets[I];
                Plain.push_back(Packet);
                std::string Why;
                ASSERT_TRUE(Rewrite.Rewrite(Stream.Packets[I].Data.data(), Stream.Packets[I].Data.size(),
                                            Stream.LengthSize, Packet.Data, Why))
                    << Why;
                // Frame numbers run on from the IDR's 0 without gaps; its picture order count is 0.
                for (const std::vector<uint8_t>& Unit : UnitsOf(Packet.Data, Stream.LengthSize)) {
                    ASSERT_TRUE(AddH264Set(Unit.data(), Unit.size(), Sets));
                    TH264Slice Slice;
                    if (!IsH264SliceUnit(Unit[0] & 0x1f))
                        continue;
                    ASSERT_TRUE(ReadH264Slice(Unit.data(), Unit.size(), Sets, Slice));
                    const uint32_t Max =
                        1u << Sets.Sequence.at(Sets.Picture.at(int(Slice.PpsId)).SpsId).Log2MaxFrameNum;
                    if (Joined.size() == 1) {
                        EXPECT_EQ(Slice.UnitType, 5);
                        EXPECT_EQ(Slice.FrameNum, 0u);
                        EXPECT_EQ(Slice.PocLsb, 0u);
                    } else {
                        EXPECT_TRUE(Slice.FrameNum == PrevRef || Slice.FrameNum == (PrevRef + 1) % Max)
                            << "packet " << I << ": " << Slice.FrameNum << " after " << PrevRef;
                    }
                    if (Slice.RefIdc != 0)
                        PrevRef = Slice.FrameNum;
                    break;
                }
                Joined.push_back(Packet);
            }
            const std::map<int64_t, std::vector<uint8_t>> Out = Decode(Stream, Joined, Errors);
            EXPECT_EQ(Errors, 0);
            EXPECT_EQ(Out.size(), Joined.size());
            int Differ = 0;
            for (const auto& [Pts, Luma] : Out)
                Differ += Whole.count(Pts) == 0 || Whole.at(Pts) != Luma;
            EXPECT_EQ(Differ, 0);
            // Unchanged, the copy counts on from pictures the joint replaced: the decoder reports it (unless
            // the frame numbers happen to line up again).
            Decode(Stream, Plain, Errors);
            PlainFailures += Errors > 0;
        }
        EXPECT_EQ(Keys, 3) << Case.FileName;
        EXPECT_GT(PlainFailures, 0) << Case.FileName;
    }
    EXPECT_GT(LeadingReferences, 0);
}

} // namespace

// The MPEG-4 Part 2 layer header as the exact cut reads it, from headers the library's own encoder writes
// with the settings the cut must match: B-frames (low delay), time resolution, quarter-pel motion, MPEG
// quantisation and loaded matrices (sent in zigzag order, kept in raster order).
#include "engine/Mpeg4Headers.h"
#include "media/FFmpegLoader.h"
#include "media/FFmpegOwners.h"
#include "tests/engine/EngineTestSupport.h"

#include <gtest/gtest.h>

namespace {

struct TLayerCase {
    const char* Name;
    int BFrames;
    AVRational TimeBase;
    bool QuarterPel;
    bool MpegQuant;
    bool Matrices;
};

TEST(Mpeg4Headers, LayerHeaderGivesTheEncodersSettings) {
    ASSERT_TRUE(EngineLibrariesLoaded()) << FFLoader().LastError().toStdString();
    const TLayerCase Cases[] = {
        {"simple", 0, {1, 25}, false, false, false},
        {"B-frames at 30000/1001", 2, {1001, 30000}, false, false, false},
        {"quarter-pel, MPEG quantisation, loaded matrices", 2, {1, 25}, true, true, true},
        {"MPEG quantisation, default matrices", 1, {1, 50}, false, true, false},
    };
    for (const TLayerCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const AVCodec* Codec = FF.avcodec.avcodec_find_encoder_by_name("mpeg4");
        ASSERT_NE(Codec, nullptr);
        TCodecContextPtr Encoder(FF.avcodec.avcodec_alloc_context3(Codec));
        Encoder->width = 352;
        Encoder->height = 288;
        Encoder->pix_fmt = AV_PIX_FMT_YUV420P;
        Encoder->time_base = Case.TimeBase;
        Encoder->max_b_frames = Case.BFrames;
        Encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER | (Case.QuarterPel ? AV_CODEC_FLAG_QPEL : 0);
        if (Case.Matrices) {
            // Every entry differs, so a wrong scan order shows.
            Encoder->intra_matrix = static_cast<uint16_t*>(FF.avutil.av_malloc(64 * sizeof(uint16_t)));
            Encoder->inter_matrix = static_cast<uint16_t*>(FF.avutil.av_malloc(64 * sizeof(uint16_t)));
            for (int I = 0; I < 64; ++I) {
                Encoder->intra_matrix[I] = uint16_t(8 + I);
                Encoder->inter_matrix[I] = uint16_t(100 - I);
            }
        }
        AVDictionary* Options = nullptr;
        FF.avutil.av_dict_set(&Options, "mpeg_quant", Case.MpegQuant ? "1" : "0", 0);
        TDictionaryPtr Owner(Options);
        AVDictionary* Passed = Owner.release();
        ASSERT_GE(OpenCodecLocked(Encoder.get(), Codec, &Passed), 0);
        Owner.reset(Passed);

        TMpeg4Vol Vol;
        ASSERT_TRUE(ParseMpeg4Vol(Encoder->extradata, size_t(Encoder->extradata_size), Vol));
        EXPECT_EQ(Vol.ObjectType, Case.BFrames > 0 || Case.QuarterPel ? 17 : 1);
        EXPECT_EQ(Vol.TimeResolution, Case.TimeBase.den);
        EXPECT_EQ(Vol.Width, 352);
        EXPECT_EQ(Vol.Height, 288);
        EXPECT_TRUE(Vol.Rectangular);
        EXPECT_FALSE(Vol.Interlaced);
        EXPECT_FALSE(Vol.Sprites);
        EXPECT_EQ(Vol.LowDelay, Case.BFrames == 0);
        EXPECT_EQ(Vol.QuarterPel, Case.QuarterPel);
        EXPECT_EQ(Vol.MpegQuant, Case.MpegQuant);
        if (Case.Matrices) {
            ASSERT_EQ(Vol.IntraMatrix.size(), 64u);
            ASSERT_EQ(Vol.InterMatrix.size(), 64u);
            for (int I = 0; I < 64; ++I) {
                EXPECT_EQ(Vol.IntraMatrix[size_t(I)], 8 + I) << I;
                EXPECT_EQ(Vol.InterMatrix[size_t(I)], 100 - I) << I;
            }
        } else {
            EXPECT_TRUE(Vol.IntraMatrix.empty());
            EXPECT_TRUE(Vol.InterMatrix.empty());
        }
        // The headers in front of the first plane are the whole description.
        EXPECT_EQ(Mpeg4LayerHeaders(Encoder->extradata, size_t(Encoder->extradata_size)).size(),
                  size_t(Encoder->extradata_size));
    }
}

} // namespace

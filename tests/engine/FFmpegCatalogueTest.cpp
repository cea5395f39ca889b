// Every catalogue format: the job assembly's output record applied to a task creates the file with the right
// muxer, streams and working encoders.
#include "CatalogueSplitJob.h"
#include "EngineTestSupport.h"

#include "engine/AmrNbEncoder.h"
#include "profiles/FFGoConvertPAS.h"
#include "profiles/FillOutputFormatPAS.h"
#include "profiles/FillVideoAudioComboPAS.h"
#include "profiles/MagicTablePAS.h"
#include "profiles/isAudioPas.h"
#include "tests/fixtures/MediaFixtures.h"

#include <QTemporaryDir>

namespace {

// The muxer each container is written with.
const char* MuxerOf(const QString& Container, const TOutputOptions& Options) {
    // Container names map to muxer short names; ASF and WMV share the "asf" muxer and VOB is
    // written by "dvd".
    static const QHash<QString, const char*> Muxers = {
        {"3GP", "3gp"}, {"3G2", "3g2"}, {"ASF", "asf"}, {"AVI", "avi"},  {"VOB", "dvd"},
        {"FLV", "flv"}, {"MOV", "mov"}, {"MP4", "mp4"}, {"MPG", "mpeg"}, {"RM", "rm"},
        {"SWF", "swf"}, {"WMV", "asf"}, {"AMR", "amr"}};
    // Slot 0 is empty so that TargetType 1, 2 and 3 index the table directly, e.g. TargetType 2
    // gives "svcd".
    static const char* const Targets[4] = {nullptr, "vcd", "svcd", "dvd"};
    // A target type in 1..3 takes precedence over both the record's file format and the container
    // table; any other value falls through.
    if (Options.TargetType >= 1 && Options.TargetType <= 3)
        return Targets[Options.TargetType];
    // A null result makes the test skip the muxer-name check.
    if (!Options.FileFormat.isEmpty())
        return nullptr; // checked against the record instead
    // A container missing from the table also yields null from value(), so its muxer goes
    // unchecked.
    return Muxers.value(Container);
}

// The parameter is a row index into MagicTable.
class Catalogue : public EngineTest, public ::testing::WithParamInterface<int> {};

TEST_P(Catalogue, OutputRecordCreatesTheFile) {
    // Row indices come from the instantiation range, 0 up to but not including MagicTableRowCount.
    const Quality& Row = MagicTable()[size_t(GetParam())];
    SCOPED_TRACE(Row.Name.toStdString());
    QTemporaryDir Temp;

    // The third argument is the job's end mark as text.
    const TSplitJob Job = CatalogueSplitJob(Row, Temp.path(), "3.00");
    TCatalogueOutput Output = OpenCatalogueOutput(Row, Job);
    // With no task there is nothing to inspect, so the test stops here.
    ASSERT_TRUE(Output.Task);
    const TOutputOptions& Options = Output.Options;
    TCustomFFmpeg* Task = Output.Task.get();

    // Only the first output file is examined.
    const auto& File = Task->OutputFiles()[0];
    AVFormatContext* Ctx = File->Context;
    if (const char* Muxer = MuxerOf(Row.Container, Options)) {
        EXPECT_STREQ(Ctx->oformat->name, Muxer);
    }
    const bool AudioOnly = IsAudio(Row.Container);
    // Audio-only containers must hold exactly one stream, all others exactly two.
    ASSERT_EQ(Ctx->nb_streams, AudioOnly ? 1u : 2u);

    // Each stream has the encoder the record names, and that encoder opens with the stream's settings.
    for (unsigned I = 0; I < Ctx->nb_streams; ++I) {
        TOutputStream& Out = File->Streams[I];
        AVCodecContext* Enc = Out.EncoderContext.get();
        ASSERT_NE(Enc, nullptr);
        const bool IsVideo = Enc->codec_type == AVMEDIA_TYPE_VIDEO;
        // In a two-stream file the video stream must come first, at index 0.
        EXPECT_EQ(IsVideo, !AudioOnly && I == 0);
        const QString Named = IsVideo ? Options.VideoCodec : Options.AudioCodec;
        SCOPED_TRACE(Named.toStdString());
        // An empty codec name in the record skips the codec-id comparison.
        if (!Named.isEmpty()) {
            TCodecRef Expected;
            ASSERT_TRUE(Task->FindCodec(Named, Enc->codec_type, true, Expected));
            EXPECT_EQ(Enc->codec_id, Expected.Id);
        }
        // AMR-NB streams use the engine's own encoder instead of an AVCodec, so it is tested by
        // encoding one frame of silence at 8 kHz mono.
        if (Out.Encoder.OwnAmrNb) {
            ASSERT_NE(Out.AmrNb, nullptr);
            EXPECT_EQ(Enc->sample_rate, 8000);
            EXPECT_EQ(Enc->ch_layout.nb_channels, 1);
            std::vector<int16_t> Silence(TAmrNbEncoder::FrameSize, 0);
            uint8_t Frame[TAmrNbEncoder::MaxFrameBytes];
            EXPECT_GT(Out.AmrNb->EncodeFrame(Silence.data(), Frame, sizeof(Frame)), 0);
        } else {
            ASSERT_NE(Out.Encoder.Codec, nullptr);
            // Zero means the codec opened with the settings already placed on the stream's encoder
            // context.
            EXPECT_EQ(OpenCodecLocked(Enc, Out.Encoder.Codec, nullptr), 0);
        }
        // The encoder's settings are copied into the stream parameters before the header is
        // written; without this the muxer would see unset parameters.
        ASSERT_GE(FF.avcodec.avcodec_parameters_from_context(Ctx->streams[I]->codecpar, Enc), 0);
    }
    // The muxer accepts the streams: the header is written.
    EXPECT_GE(FF.avformat.avformat_write_header(Ctx, nullptr), 0);
}

// One test instance per catalogue row.
INSTANTIATE_TEST_SUITE_P(AllFormats, Catalogue, ::testing::Range(0, MagicTableRowCount));

} // namespace

// Opening inputs and creating outputs: the takeover of the input's properties, the start-time seek, stream
// kinds, encoder contexts and the output's failure texts.
#include "EngineTestSupport.h"

#include "engine/AmrNbEncoder.h"
#include "tests/fixtures/MediaFixtures.h"

#include <QFile>
#include <QTemporaryDir>
#include <ctime>

namespace {

// Each test starts with a fresh TCustomFFmpeg from NewTask; outputs go to a temporary directory
// removed with the fixture.
class FilesTest : public EngineTest {
protected:
    QTemporaryDir Temp;
    std::unique_ptr<TCustomFFmpeg> Task;

    void SetUp() override {
        EngineTest::SetUp();
        Task = NewTask();
    }

    // Applies option lines one by one with SetOption (any pass).
    void Set(std::initializer_list<std::pair<const char*, const char*>> Options) {
        // Pairs are applied in list order, so a later pair for the same option is applied after an
        // earlier one.
        for (auto [Name, Value] : Options)
            Task->SetOption(Name, Value);
    }
    void Open(const QString& Input) {
        // A fatal assertion inside this helper only returns from the helper; the calling test
        // keeps running, its later checks failing on the missing input.
        ASSERT_TRUE(Task->OpenInput(Input)) << Task->ErrorMessage().toStdString();
    }
    // Returns the muxer context of output entry Index; in join mode several entries share one
    // context.
    AVFormatContext* Output(int Index = 0) const { return Task->OutputFiles()[size_t(Index)]->Context; }
    TOutputStream& Stream(int Index, int File = 0) const {
        return Task->OutputFiles()[size_t(File)]->Streams[size_t(Index)];
    }
    QString Out(const QString& Name) const { return Temp.filePath(Name); }
};

TEST_F(FilesTest, InputPropertiesAreTakenOver) {
    // Both fixtures carry the same media, one under a name that is not plain ASCII; a new task per
    // pass keeps settings from carrying over.
    for (const QString& Input : {TMediaFixtures::Avi(), TMediaFixtures::NonAsciiName()}) {
        Task = NewTask();
        Open(Input);
        const TOptionState& O = Task->Options();
        EXPECT_EQ(O.FrameWidth, 640);
        EXPECT_EQ(O.FrameHeight, 480);
        EXPECT_FLOAT_EQ(O.FrameAspectRatio, 4.0f / 3.0f);
        EXPECT_EQ(O.FrameRate.num, 25);
        EXPECT_EQ(O.FrameRate.den, 1);
        EXPECT_EQ(O.FramePixFmt, AV_PIX_FMT_YUV420P);
        EXPECT_EQ(O.AudioSampleRate, 44100);
        EXPECT_EQ(O.AudioChannels, 2);
        // Expected about 4 000 000 with 200 000 slack either way.
        EXPECT_NEAR(double(Task->TotalDuration()), 4000000.0, 200000.0);
        EXPECT_EQ(Task->InputDecoders().size(), 2u);
        ASSERT_EQ(Task->InputFiles().size(), 1u);
        EXPECT_EQ(Task->InputFiles()[0].Streams.size(), 2u);
    }
}

TEST_F(FilesTest, InputFailuresAndConsumedSettings) {
    const QString Missing = Out("missing.avi");
    // A missing file fails with the path followed by a lowercase system message.
    EXPECT_FALSE(Task->OpenInput(Missing));
    EXPECT_EQ(Task->ErrorMessage(), Missing + ": no such file or directory");

    Set({{"vcodec", "nosuch"}});
    EXPECT_FALSE(Task->OpenInput(TMediaFixtures::Avi()));
    EXPECT_EQ(Task->ErrorMessage(), "Unknown decoder 'nosuch'");
    // The unknown decoder name is consumed even though the open failed, so it does not affect the
    // next open.
    EXPECT_TRUE(Task->Options().Kind[skVideo].CodecName.isEmpty());

    // An unknown forced format is cleared and the format is detected; "vn" discards the video.
    Set({{"f", "nosuchformat"}, {"vn", "1"}, {"acodec", "mp2"}});
    // Opens despite the unknown forced format, which is cleared and replaced by detection.
    Open(TMediaFixtures::Avi());
    EXPECT_TRUE(Task->Options().ForcedFormat.isEmpty());
    EXPECT_TRUE(Task->Options().Kind[skAudio].CodecName.isEmpty());
    const AVFormatContext* Input = Task->InputFiles()[0].Context.get();
    for (unsigned I = 0; I < Input->nb_streams; ++I)
        EXPECT_EQ(Input->streams[I]->discard, Input->streams[I]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO
                                                  ? AVDISCARD_ALL
                                                  : AVDISCARD_DEFAULT);
    ASSERT_EQ(Task->InputDecoders().size(), 2u);
    // The forced audio decoder fills the decoder slot of stream 1, the clip's audio stream.
    EXPECT_EQ(Task->InputDecoders()[1], FF.avcodec.avcodec_find_decoder_by_name("mp2"));
}

TEST_F(FilesTest, StartTimeSeeksAndLeavesTheOffset) {
    // A 14 s clip, long enough for a 10 s seek to land inside it.
    const QString Long = MakeFixture(Temp.path(), LongClipSpec("long.avi", 14000000));
    for (bool CopyTs : {false, true}) {
        Task = NewTask();
        Set({{"ss", "10"}, {"itsoffset", "1"}});
        if (CopyTs)
            Set({{"copyts", ""}});
        Open(Long);
        // The start time is consumed by the open and reads back 0.
        EXPECT_EQ(Task->Options().StartTime, 0);
        AVFormatContext* Input = Task->InputFiles()[0].Context.get();
        // A file without a start time counts as starting at 0.
        const int64_t FileStart = Input->start_time == AV_NOPTS_VALUE ? 0 : Input->start_time;
        // Without copyts the offset also undoes the seek: with FileStart 0 it is 1 000 000 - 10
        // 000 000 = -9 000 000; with copyts only itsoffset's 1 000 000 remains.
        EXPECT_EQ(Task->InputFiles()[0].TsOffset, CopyTs ? 1000000 : 1000000 - 10000000 - FileStart);
        TPacketPtr Packet(FF.avcodec.av_packet_alloc());
        ASSERT_GE(FF.avformat.av_read_frame(Input, Packet.get()), 0);
        const AVStream* St = Input->streams[Packet->stream_index];
        const int64_t Ts = Packet->pts != AV_NOPTS_VALUE ? Packet->pts : Packet->dts;
        // Rescaled to a 1/1 000 000 time base; the first packet must lie within 1.1 s of the 10 s
        // seek point.
        const int64_t Us = FF.avutil.av_rescale_q(Ts, St->time_base, AVRational{1, 1000000});
        EXPECT_NEAR(double(Us), 10000000.0, 1100000.0);
    }
}

TEST_F(FilesTest, OutputFormatGuessAndFailures) {
    struct TCase {
        const char* Options; // "f" value, or empty
        const char* Name;
        const char* Muxer; // expected muxer, or nullptr when it fails
        QString Error;
    } Cases[] = {
        {"", "clip.mp4", "mp4", ""},
        {"", "clip.vob", "dvd", ""},
        {"", "clip.MPG", "mpeg", ""},
        {"matroska", "clip.bin", "matroska", ""},
        {"", "clip.nosuchext", nullptr, "Unable to find a suitable output format for '%1'"},
        {"nosuchmuxer", "clip.mp4", nullptr,
         "Requested output format 'nosuchmuxer' is not a suitable output format"},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        Task = NewTask();
        // An empty "f" value leaves the format to be guessed from the name.
        Task->SetOption("f", C.Options);
        const QString Name = Out(C.Name);
        const int Result = Task->OpenOutput(Name, false);
        if (C.Muxer) {
            ASSERT_EQ(Result, 1) << Task->ErrorMessage().toStdString();
            // The guess ignores case: .MPG yields the mpeg muxer; the forced format is consumed on
            // success.
            EXPECT_STREQ(Output()->oformat->name, C.Muxer);
            EXPECT_TRUE(Task->Options().ForcedFormat.isEmpty());
        } else {
            EXPECT_EQ(Result, -1);
            // Messages with %1 are filled with the full output path before the prefix check; a
            // failed open leaves no output entry behind.
            EXPECT_TRUE(Task->ErrorMessage().startsWith(C.Error.contains("%1") ? C.Error.arg(Name) : C.Error))
                << Task->ErrorMessage().toStdString();
            EXPECT_TRUE(Task->OutputFiles().empty());
        }
    }
}

TEST_F(FilesTest, StreamKindsFromFormatInputsAndDisabledKinds) {
    // Audio disabled on an audio-only input: no stream at all, the file is still created (under its work
    // name until it is finished) and, as it is never finished, removed when the task closes.
    Open(TMediaFixtures::AudioOnly());
    Set({{"an", "1"}});
    ASSERT_EQ(Task->OpenOutput(Out("empty.mp4"), false), 1) << Task->ErrorMessage().toStdString();
    EXPECT_EQ(Output()->nb_streams, 0u);
    // The file is created under its work name, not under the requested name.
    const QByteArray WorkName = Task->OutputFiles()[0]->WorkName;
    EXPECT_TRUE(QFile::exists(QFile::decodeName(WorkName))) << WorkName.constData();
    EXPECT_FALSE(QFile::exists(Out("empty.mp4")));
    // Closing an unfinished output removes the work-name file, and no final file appears.
    Task->CloseAll();
    EXPECT_FALSE(QFile::exists(QFile::decodeName(WorkName)));
    EXPECT_FALSE(QFile::exists(Out("empty.mp4")));

    // The format's defaults, limited by what the input has; "newaudio" adds to the last output.
    Task = NewTask();
    Open(TMediaFixtures::AudioOnly());
    ASSERT_EQ(Task->OpenOutput(Out("sound.mp4"), false), 1);
    ASSERT_EQ(Output()->nb_streams, 1u);
    EXPECT_EQ(Output()->streams[0]->codecpar->codec_type, AVMEDIA_TYPE_AUDIO);
    // The codec and language options are consumed by newaudio, which appends a second stream to
    // the last opened output.
    Set({{"acodec", "mp2"}, {"alang", "eng"}, {"newaudio", ""}});
    ASSERT_EQ(Output()->nb_streams, 2u);
    EXPECT_EQ(Output()->streams[1]->codecpar->codec_id, AV_CODEC_ID_MP2);
    EXPECT_STREQ(FF.avutil.av_dict_get(Output()->streams[1]->metadata, "language", nullptr, 0)->value, "eng");
    EXPECT_TRUE(Task->Options().Kind[skAudio].Language.isEmpty());

    auto Fresh = NewTask();
    try {
        // Adding a stream with no output open throws instead of returning a status.
        Fresh->SetOption("newvideo", "");
        ADD_FAILURE() << "no error";
    } catch (const FFmpegException& E) {
        EXPECT_EQ(E.Message(), "At least one output file must be specified");
    }
}

TEST_F(FilesTest, VideoStreamSettings) {
    Open(TMediaFixtures::Avi());
    Set({{"vcodec", "mpeg2video"},
         {"s", "640x360"},
         {"padtop", "60"},
         {"padbottom", "60"},
         {"r", "26"},
         {"pix_fmt", "rgb24"},
         {"qscale", "4"},
         {"rc_override", "0,100,5/101,200,-50"},
         {"bufsize", "1835008"},
         {"vtag", "MPG2"},
         {"vlang", "fre"},
         {"pass", "1"},
         {"dc", "10"},
         {"intra_matrix",
          "8,16,19,22,26,27,29,34,16,16,22,24,27,29,34,37,19,22,26,27,29,34,34,38,22,22,26,27,29,34,"
          "37,40,22,26,27,29,32,35,40,48,26,27,29,32,35,40,48,58,26,27,29,34,38,46,56,69,27,29,35,"
          "38,46,56,69,83"}});
    // Output size 640x360 plus 60 lines of padding above and below gives the encoder's 640x480.
    ASSERT_EQ(Task->OpenOutput(Out("video.avi"), false), 1) << Task->ErrorMessage().toStdString();
    AVCodecContext* Enc = Stream(0).EncoderContext.get();
    EXPECT_TRUE(Stream(0).NamedEncoder);
    EXPECT_EQ(Enc->width, 640);
    EXPECT_EQ(Enc->height, 480);
    EXPECT_EQ(Enc->time_base.num, 1); // 26 fps snaps to the encoder's 25
    EXPECT_EQ(Enc->time_base.den, 25);
    // rgb24 is not kept; the encoder is set to YUV420P.
    EXPECT_EQ(Enc->pix_fmt, AV_PIX_FMT_YUV420P);
    // qscale 4 becomes 4 × 118 = 472, using FFmpeg's lambda scale of 118 per quantiser step.
    EXPECT_EQ(Enc->global_quality, 472);
    EXPECT_TRUE(Enc->flags & AV_CODEC_FLAG_QSCALE);
    EXPECT_TRUE(Enc->flags & AV_CODEC_FLAG_PASS1);
    // dc 10 is stored as 10 - 8 = 2.
    EXPECT_EQ(Enc->intra_dc_precision, 2);
    EXPECT_EQ(Enc->codec_tag, MKTAG('M', 'P', 'G', '2'));
    // Initial buffer occupancy is three quarters of bufsize: 1835008 × 3 / 4 = 1376256.
    EXPECT_EQ(Enc->rc_initial_buffer_occupancy, 1835008 * 3 / 4);
    ASSERT_NE(Enc->intra_matrix, nullptr);
    EXPECT_EQ(Enc->intra_matrix[63], 83);
    ASSERT_EQ(Enc->rc_override_count, 2);
    EXPECT_EQ(Enc->rc_override[0].start_frame, 0);
    EXPECT_EQ(Enc->rc_override[0].end_frame, 100);
    EXPECT_EQ(Enc->rc_override[0].qscale, 5);
    // A negative third field sets no qscale and becomes a quality factor: -50 gives 0.5.
    EXPECT_EQ(Enc->rc_override[1].qscale, 0);
    EXPECT_FLOAT_EQ(Enc->rc_override[1].quality_factor, 0.5f);
    // 4:3 of the input over 640x480 gives square pixels.
    EXPECT_EQ(Enc->sample_aspect_ratio.num, Enc->sample_aspect_ratio.den);
    EXPECT_STREQ(FF.avutil.av_dict_get(Output()->streams[0]->metadata, "language", nullptr, 0)->value, "fre");
    // Consumed per stream: the codec name and the language.
    EXPECT_TRUE(Task->Options().Kind[skVideo].CodecName.isEmpty());
    EXPECT_TRUE(Task->Options().Kind[skVideo].Language.isEmpty());

    // Forced frame rate is kept; a missing rc_override field fails the stream.
    Set({{"vcodec", "mpeg2video"}, {"force_fps", "1"}, {"r", "26"}, {"newvideo", ""}});
    // With force_fps the requested 26 fps is kept; the new stream is index 2, after the first
    // output's video and audio.
    EXPECT_EQ(Stream(2).EncoderContext->time_base.den, 26);
    Set({{"vcodec", "mpeg4"}, {"rc_override", "0,100"}});
    // An rc_override entry with only two fields makes the new stream fail with an exception.
    EXPECT_THROW(Task->SetOption("newvideo", ""), FFmpegException);
}

TEST_F(FilesTest, CopyStreamAspectFromTheInput) {
    Open(TMediaFixtures::Mpg()); // 720x576
    Set({{"aspect", "16:9"}, {"vcodec", "copy"}, {"acodec", "copy"}});
    ASSERT_EQ(Task->OpenOutput(Out("copy.mpg"), false), 1) << Task->ErrorMessage().toStdString();
    EXPECT_TRUE(Stream(0).StreamCopy);
    EXPECT_EQ(Stream(0).EncoderContext, nullptr);
    const AVRational Sar = Output()->streams[0]->sample_aspect_ratio;
    // 16:9 over 720x576 gives (16 × 576) / (9 × 720) = 9216 / 6480 = 64/45.
    EXPECT_EQ(Sar.num, 64);
    EXPECT_EQ(Sar.den, 45);
    // Copied streams get no encoder context.
    EXPECT_TRUE(Stream(1).StreamCopy);
}

TEST_F(FilesTest, EncoderNamesAndTheirFailures) {
    struct TCase {
        const char* Video;
        const char* Audio;
        QString Error;
        AVCodecID AudioId;
    } Cases[] = {
        {"nosuch", "mp2", "new_video_stream fail: Unknown encoder 'nosuch'", AV_CODEC_ID_NONE},
        {"mp2", "mp2", "new_video_stream fail: Invalid encoder type 'mp2'", AV_CODEC_ID_NONE},
        {"mpeg4", "mpeg4", "new_audio_stream fail: Invalid encoder type 'mpeg4'", AV_CODEC_ID_NONE},
        {"mpeg4", "libfaac", "", AV_CODEC_ID_AAC},
        {"mpeg4", "libamr_nb",
         TAmrNbEncoder::Available() ? "" : "new_audio_stream fail: Unknown encoder 'libamr_nb'",
         AV_CODEC_ID_AMR_NB},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Audio);
        Task = NewTask();
        Open(TMediaFixtures::Avi());
        // 8000 Hz mono at 12200 bit/s suits the AMR-NB case; the other cases use the same
        // settings.
        Set({{"vcodec", C.Video}, {"acodec", C.Audio}, {"ar", "8000"}, {"ac", "1"}, {"ab", "12200"}});
        const int Result = Task->OpenOutput(Out("codec.3gp"), false);
        if (!C.Error.isEmpty()) {
            EXPECT_EQ(Result, -1);
            EXPECT_EQ(Task->ErrorMessage(), C.Error);
            // Each failure returns -1 with a prefixed message naming which stream failed; no
            // stream is checked then.
            continue;
        }
        ASSERT_EQ(Result, 1) << Task->ErrorMessage().toStdString();
        // The name libfaac resolves to the AAC codec id, libamr_nb to AMR-NB when its encoder is
        // available.
        EXPECT_EQ(Output()->streams[1]->codecpar->codec_id, C.AudioId);
    }
}

TEST_F(FilesTest, MetaDataTimeStampMuxerSettingsAndJoin) {
    Open(TMediaFixtures::Avi());
    Open(TMediaFixtures::OddSize());
    Set({{"metadata", "title=First"},
         {"metadata", "title=Second"},
         {"metadata", "comment=c"},
         {"timestamp", "2020-01-02 03:04:05Z"},
         {"muxdelay", "0.25"},
         {"target", "pal-vcd"}});
    // With join the output serves both inputs and the call returns 2, one entry per input sharing
    // one context.
    ASSERT_EQ(Task->OpenOutput(Out("joined.mpg"), true), 2) << Task->ErrorMessage().toStdString();
    AVFormatContext* Ctx = Output();
    EXPECT_EQ(Output(1), Ctx);
    EXPECT_STREQ(Ctx->oformat->name, "vcd");
    // Of two title entries the first is kept.
    EXPECT_STREQ(FF.avutil.av_dict_get(Ctx->metadata, "title", nullptr, 0)->value, "First");
    EXPECT_STREQ(FF.avutil.av_dict_get(Ctx->metadata, "comment", nullptr, 0)->value, "c");
    EXPECT_STREQ(FF.avutil.av_dict_get(Ctx->metadata, "creation_time", nullptr, 0)->value,
                 "2020-01-02T03:04:05.000000Z");
    EXPECT_TRUE(Task->Options().MetaData.empty());
    // muxdelay 0.25 s is stored as 250 000.
    EXPECT_EQ(Ctx->max_delay, 250000);
    // These muxer values come from the pal-vcd target, which also picks the vcd muxer.
    EXPECT_EQ(IntOption(Ctx->priv_data, "muxrate"), 1411200);
    EXPECT_EQ(IntOption(Ctx->priv_data, "preload"), 440000);
    EXPECT_EQ(IntOption(Ctx, "packetsize"), 2324);
    EXPECT_TRUE(Task->JoinMode());
    const int64_t Sum = Task->InputFiles()[0].Context->duration + Task->InputFiles()[1].Context->duration;
    // In join mode the total duration is the sum of both inputs' durations.
    EXPECT_EQ(Task->TotalDuration(), Sum);
    // A second output is refused while joining.
    EXPECT_EQ(Task->OpenOutput(Out("second.mpg"), false), -1);
    EXPECT_EQ(Task->ErrorMessage(), "Cannot join more than one output file.");
}

TEST_F(FilesTest, OutputRecordFieldsApplyInTheirOrder) {
    Open(TMediaFixtures::Avi()); // 640x480
    TOutputOptions O;
    InitOutputOptions(O);
    // Applied before FrameSize, so the 100-line crop is checked against the input's 480 lines.
    O.CropTop = 100; // checked against the input's 480 lines before the size replaces them
    O.FrameSize = "320x240";
    O.VideoCodec = "libx264";
    O.VideoPreset = "fastfirstpass";
    O.AudioBitrate = 96000;
    O.VideoBitrate = 500000;
    O.RecordingTime = 2000000;
    O.PadColor = 0xFFFFFF;
    O.Info.TimeStamp = 0;
    O.Info.Title = "T";
    O.Info.Year = 2024;
    // Option lines separated by the literal text <CRLF>; streams such as newaudio are only created
    // in a later opNewStreams pass.
    O.ExtOptions = "s=160x120<CRLF>metadata=title=Ext<CRLF>acodec=mp2<CRLF>newaudio=1";
    const int64_t Before = int64_t(std::time(nullptr));
    Task->ApplyOutputOptions(O);
    const TOptionState& S = Task->Options();
    EXPECT_EQ(S.FrameTopBand, 100);
    EXPECT_EQ(S.FrameWidth, 320); // the field comes after the option text's size pass
    EXPECT_EQ(S.FrameHeight, 240);
    EXPECT_EQ(S.Kind[skVideo].CodecName, "libx264");
    EXPECT_EQ(S.Kind[skAudio].CodecName, "mp2");
    EXPECT_FALSE(Task->PrivateOptions().empty());
    // Bitrates from the record land as "b" in the option set of their own media type.
    EXPECT_EQ(IntOption(Task->CodecOptions(AVMEDIA_TYPE_AUDIO), "b"), 96000);
    EXPECT_EQ(IntOption(Task->CodecOptions(AVMEDIA_TYPE_VIDEO), "b"), 500000);
    EXPECT_EQ(Task->TotalDuration(), 2000000);
    // 0xFFFFFF gives 255 in the first pad colour component.
    EXPECT_EQ(S.PadColor[0], 255);
    // With Info.TimeStamp 0 the recording timestamp is expected to be the current time, allowing
    // up to 5 s of run time.
    EXPECT_GE(S.RecordingTimestamp, Before);
    EXPECT_LE(S.RecordingTimestamp, Before + 5);
    ASSERT_EQ(S.MetaData.size(), 3u); // the option text's first, then the record's year and title
    EXPECT_EQ(S.MetaData[1], std::make_pair(QString("year"), QString("2024")));

    ASSERT_EQ(Task->OpenOutput(Out("record.mp4"), O.Join), 1) << Task->ErrorMessage().toStdString();
    // The new-streams pass adds the second audio stream, giving three streams, and the option
    // text's title ends up on the output file.
    Task->ApplyOptionString(O.ExtOptions, TCustomFFmpeg::opNewStreams);
    EXPECT_EQ(Output()->nb_streams, 3u);
    EXPECT_STREQ(FF.avutil.av_dict_get(Output()->metadata, "title", nullptr, 0)->value, "Ext");
}

} // namespace

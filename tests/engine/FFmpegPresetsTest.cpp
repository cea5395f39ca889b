// Presets and target types: the built-in x264 presets on a real encoder, preset files and their errors, the
// targets' norms and settings.
#include "EngineTestSupport.h"

#include "tests/fixtures/MediaFixtures.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

// Returns the message of an FFmpegException thrown by Call, or an empty string when nothing is
// thrown. Any other exception passes through.
QString Failure(const std::function<void()>& Call) {
    try {
        Call();
    } catch (const FFmpegException& E) {
        return E.Message();
    }
    return QString();
}

TEST_F(EngineTest, EveryBuiltinPresetOpensARealX264Encoder) {
    QTemporaryDir Temp;
    const QStringList Names = BuiltinPresetNames();
    // The count of built-in presets is pinned, so the loop below cannot pass by covering fewer.
    ASSERT_EQ(Names.size(), 16);
    for (const QString& Name : Names) {
        SCOPED_TRACE(Name.toStdString());
        auto Task = NewTask();
        for (auto [Option, Value] :
             {std::pair{"vcodec", "libx264"}, {"s", "320x240"}, {"r", "25"}, {"an", "1"}})
            Task->SetOption(Option, Value);
        // Strips the "libx264-" prefix, for example "libx264-default" becomes "default", to check
        // that the short name is accepted.
        ASSERT_NO_THROW(Task->SetOption("vpre", Name.mid(QString("libx264-").size()))) << Name.toStdString();
        ASSERT_EQ(Task->OpenOutput(Temp.filePath(Name + ".mp4"), false), 1)
            << Task->ErrorMessage().toStdString();
        TOutputStream& Out = Task->OutputFiles()[0]->Streams[0];
        AVCodecContext* Enc = Out.EncoderContext.get();
        ASSERT_NE(Enc, nullptr);
        // Every line names an option of the encoder (its generic part or its private class).
        for (const QString& Line : BuiltinPresetText(Name).split('\n')) {
            const QByteArray Key = Line.section('=', 0, 0).toUtf8();
            EXPECT_NE(FF.avutil.av_opt_find(Enc, Key.constData(), nullptr, 0, AV_OPT_SEARCH_CHILDREN),
                      nullptr)
                << Key.constData();
        }
        // Opening with all of the preset's values set shows the encoder accepts them together.
        EXPECT_EQ(OpenCodecLocked(Enc, Out.Encoder.Codec, nullptr), 0);
    }
    // The values reach the encoder: the lossless presets force quantiser 0.
    auto Task = NewTask();
    for (auto [Option, Value] : {std::pair{"vcodec", "libx264"}, {"s", "320x240"}, {"an", "1"}})
        Task->SetOption(Option, Value);
    Task->SetOption("vpre", "lossless_max");
    ASSERT_EQ(Task->OpenOutput(Temp.filePath("lossless.mp4"), false), 1);
    AVCodecContext* Enc = Task->OutputFiles()[0]->Streams[0].EncoderContext.get();
    // qp is looked up on the private data and refs on the generic context, one check for each
    // place a preset value can land.
    EXPECT_EQ(IntOption(Enc->priv_data, "qp"), 0);
    EXPECT_EQ(IntOption(Enc, "refs"), 16);
}

TEST_F(EngineTest, PresetNamesAndFiles) {
    QTemporaryDir Temp;
    auto Task = NewTask();
    // The codec-prefixed name and the full name in any case.
    Task->SetOption("vcodec", "libx264");
    Task->SetOption("vpre", "default");
    // "default" alone is taken as the libx264 preset of that name, since the video codec is set.
    EXPECT_EQ(IntOption(Task->CodecOptions(AVMEDIA_TYPE_VIDEO), "subq"), 7);
    Task->SetOption("vpre", "LIBX264-MAIN");
    // A later preset replaces a kept private value ("default" had 8x8dct=1).
    const auto& Kept = Task->PrivateOptions();
    auto Dct = std::find_if(Kept.begin(), Kept.end(), [](const auto& P) { return P.first == "8x8dct"; });
    ASSERT_NE(Dct, Kept.end());
    EXPECT_EQ(Dct->second, "0");
    // "fpre" reads only files, also for a built-in name.
    EXPECT_EQ(Failure([&] { Task->SetOption("fpre", "libx264-default"); }),
              "Preset \"libx264-default\" not found");

    // The first case shows that CRLF endings, blank lines and spaces around a line are accepted. A
    // key without '=' or with an empty value is a syntax error. An unknown option or an unreadable
    // value reports the raw line and how it was split.
    struct TFileCase {
        const char* Content;
        QString Error; // with %1 for the preset's name
    } Cases[] = {
        {"qmin=3\r\n\r\n  qmax=40  \n", ""},
        {"qmin=3\nqmax\n", "%1: Invalid syntax: \"qmax\""},
        {"qmin=\n", "%1: Invalid syntax: \"qmin=\""},
        {"nosuchoption=1",
         "%1: Invalid option or argument: \"nosuchoption=1\", parsed as \"nosuchoption\" = \"1\""},
        {"acodec=mp2\nar=abc", "%1: Invalid option or argument: \"ar=abc\", parsed as \"ar\" = \"abc\""},
    };
    int Index = 0;
    for (const TFileCase& C : Cases) {
        const QString Path = MakeTextFile(Temp.path(), QString("preset%1.txt").arg(Index++), C.Content);
        auto FileTask = NewTask();
        const QString Error = Failure([&] { FileTask->SetOption("fpre", Path); });
        // %1 becomes the file's path, for example "<path>: Invalid syntax: \"qmax\"".
        EXPECT_EQ(Error, C.Error.isEmpty() ? QString() : C.Error.arg(Path)) << C.Content;
        if (C.Error.isEmpty()) {
            EXPECT_EQ(IntOption(FileTask->CodecOptions(AVMEDIA_TYPE_VIDEO), "qmin"), 3);
            EXPECT_EQ(IntOption(FileTask->CodecOptions(AVMEDIA_TYPE_VIDEO), "qmax"), 40);
        }
    }
    // Lines before the failing one stay applied.
    auto Partial = NewTask();
    const QString Path = MakeTextFile(Temp.path(), "partial.txt", "acodec=mp2\nnosuch=1");
    EXPECT_FALSE(Failure([&] { Partial->SetOption("apre", Path); }).isEmpty());
    // acodec=mp2 was applied before "nosuch=1" failed, so a failing file is not rolled back.
    EXPECT_EQ(Partial->Options().Kind[skAudio].CodecName, "mp2");
}

// Without a norm prefix the input's 29.97 fps picks NTSC, for example "vcd" gives 352x240 at
// 30000/1001. "pal-vcd" forces 352x288 at 25 whatever the input.
TEST_F(EngineTest, TargetNormFromTheInputOrTheName) {
    struct TTargetCase {
        const char* Value;
        int Width, Height;
        AVRational Rate;
    } Cases[] = {
        {"pal-vcd", 352, 288, {25, 1}},
        {"vcd", 352, 240, {30000, 1001}},
        {"svcd", 480, 480, {30000, 1001}},
        {"film-dvd", 720, 480, {24000, 1001}},
    };
    for (const TTargetCase& C : Cases) {
        SCOPED_TRACE(C.Value);
        auto Task = NewTask();
        ASSERT_TRUE(Task->OpenInput(TMediaFixtures::Mp4()))
            << Task->ErrorMessage().toStdString(); // 29.97 fps
        Task->SetOption("target", C.Value);
        const TOptionState& O = Task->Options();
        EXPECT_EQ(O.FrameWidth, C.Width);
        EXPECT_EQ(O.FrameHeight, C.Height);
        EXPECT_EQ(O.FrameRate.num, C.Rate.num);
        EXPECT_EQ(O.FrameRate.den, C.Rate.den);
    }
    // The settings of "vcd" reach the option objects and the muxer options.
    auto Task = NewTask();
    // No input is opened here; the "pal-" prefix alone decides the norm.
    Task->SetOption("target", "pal-vcd");
    const TOptionState& O = Task->Options();
    EXPECT_EQ(O.Kind[skVideo].CodecName, "mpeg1video");
    EXPECT_EQ(O.Kind[skAudio].CodecName, "mp2");
    EXPECT_EQ(O.ForcedFormat, "vcd");
    EXPECT_FLOAT_EQ(O.MuxPreload, 0.44f);
    EXPECT_FLOAT_EQ(O.FrameAspectRatio, 4.0f / 3.0f);
    EXPECT_EQ(IntOption(Task->CodecOptions(AVMEDIA_TYPE_VIDEO), "b"), 1150000);
    EXPECT_EQ(IntOption(Task->CodecOptions(AVMEDIA_TYPE_AUDIO), "b"), 224000);
    EXPECT_EQ(IntOption(Task->CodecOptions(AVMEDIA_TYPE_VIDEO), "g"), 15);
    EXPECT_EQ(IntOption(Task->FormatOptions(), "packetsize"), 2324);
    // muxrate is the only private value the target leaves.
    EXPECT_EQ(Task->PrivateOptions(), (std::vector<std::pair<QString, QString>>{{"muxrate", "1411200"}}));
}

TEST_F(EngineTest, TargetFallbackChannelsPixelFormatsAndErrors) {
    // A 15 fps rate decides nothing: the fallback norm does.
    for (auto [Fallback, Height] : {std::pair{"pal", 576}, std::pair{"ntsc", 480}}) {
        auto Task = NewTask();
        Task->SetOption("r", "15");
        Task->ApplyTarget("dvd", "auto", Fallback);
        EXPECT_EQ(Task->Options().FrameHeight, Height) << Fallback;
    }
    // svcd raises 1 channel to 2 but keeps 6.
    for (auto [Before, After] : {std::pair{1, 2}, std::pair{6, 6}}) {
        auto Task = NewTask();
        Task->SetOption("ac", QString::number(Before));
        Task->SetOption("target", "pal-svcd");
        EXPECT_EQ(Task->Options().AudioChannels, After);
    }
    // At the NTSC rate, dv50 picks 4:2:2 and dv picks 4:1:1; both set 48000 Hz audio.
    for (auto [Type, PixFmt] : {std::pair{"dv50", AV_PIX_FMT_YUV422P}, std::pair{"dv", AV_PIX_FMT_YUV411P}}) {
        auto Task = NewTask();
        Task->SetOption("r", "30000/1001");
        Task->SetOption("target", Type);
        EXPECT_EQ(Task->Options().FramePixFmt, PixFmt) << Type;
        EXPECT_EQ(Task->Options().AudioSampleRate, 48000);
    }
    auto Task = NewTask();
    // Plain "vcd" with no input and no rate has no norm to use, so it fails. An unknown prefix is
    // refused as an unknown target.
    EXPECT_EQ(Failure([&] { Task->SetOption("target", "vcd"); }), "frame_rate is invalid.");
    EXPECT_EQ(Failure([&] { Task->SetOption("target", "pal-laserdisc"); }), "Unknown target type");
}

} // namespace

// The video filter chain: users' graphs with crop, scale and pad around them, refused graphs, deinterlacing,
// and pad bands in packed pixel formats.
#include "DecodedPictures.h"
#include "EngineTestSupport.h"

#include "engine/FFmpegTranscode.h"
#include "tests/fixtures/MediaFixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <thread>
#include <utility>
#include <vector>

namespace {

// A rectangle of a picture, in pixels.
struct TArea {
    int X, Y, Width, Height;
};

// How the user's graph moves the picture.
enum class TTurn { None, MirrorX, MirrorY, HalfTurn };

// Mean absolute difference, in luma levels, between 8 x 6 block means of area OutArea of Out and those of
// area InArea of In turned by Turn: small when Out shows In's area turned so, whatever the scaling.
double BlockDistance(const AVFrame* Out, TArea OutArea, const AVFrame* In, TArea InArea, TTurn Turn) {
    constexpr int Columns = 8, Rows = 6;
    auto BlockMean = [](const AVFrame* P, TArea A, int Column, int Row) {
        const int X0 = A.X + A.Width * Column / Columns, X1 = A.X + A.Width * (Column + 1) / Columns;
        const int Y0 = A.Y + A.Height * Row / Rows, Y1 = A.Y + A.Height * (Row + 1) / Rows;
        double Sum = 0;
        for (int Y = Y0; Y < Y1; ++Y)
            for (int X = X0; X < X1; ++X)
                Sum += P->data[0][ptrdiff_t(Y) * P->linesize[0] + X];
        return Sum / double((X1 - X0) * (Y1 - Y0));
    };
    double Total = 0;
    for (int Row = 0; Row < Rows; ++Row)
        for (int Column = 0; Column < Columns; ++Column) {
            const bool FlipX = Turn == TTurn::MirrorX || Turn == TTurn::HalfTurn;
            const bool FlipY = Turn == TTurn::MirrorY || Turn == TTurn::HalfTurn;
            const int InColumn = FlipX ? Columns - 1 - Column : Column;
            const int InRow = FlipY ? Rows - 1 - Row : Row;
            Total += std::fabs(BlockMean(Out, OutArea, Column, Row) - BlockMean(In, InArea, InColumn, InRow));
        }
    return Total / (Columns * Rows);
}

// Mean of a rectangle of one plane.
double Mean(const AVFrame* Picture, int Plane, TArea A) {
    double Sum = 0;
    for (int Y = A.Y; Y < A.Y + A.Height; ++Y)
        for (int X = A.X; X < A.X + A.Width; ++X)
            Sum += Picture->data[Plane][ptrdiff_t(Y) * Picture->linesize[Plane] + X];
    return Sum / double(A.Width * A.Height);
}

// Mean size of the luma's second difference across rows: large where lines of two moments alternate
// (combing), small in a progressive picture of smooth content.
double Combing(const AVFrame* Picture) {
    double Sum = 0;
    for (int Y = 1; Y + 1 < Picture->height; ++Y) {
        const uint8_t* Above = Picture->data[0] + ptrdiff_t(Y - 1) * Picture->linesize[0];
        const uint8_t* Row = Above + Picture->linesize[0];
        const uint8_t* Below = Row + Picture->linesize[0];
        for (int X = 0; X < Picture->width; ++X)
            Sum += std::abs(2 * Row[X] - Above[X] - Below[X]);
    }
    return Sum / double(Picture->width * (Picture->height - 2));
}

using TOptions = std::vector<std::pair<QString, QString>>;

// How a run ended: the exception text, empty on success.
QString Split(const QString& Input, const QString& Output, const TOptions& Options) {
    auto Task = NewTask();
    if (!Task->OpenInput(Input))
        return Task->ErrorMessage();
    for (const auto& [Name, Value] : Options)
        Task->SetOption(Name, Value);
    if (Task->OpenOutput(Output, false) < 0)
        return Task->ErrorMessage();
    return TranscodeAndClose(*Task);
}

class VideoFilterTest : public EngineTest {};

TEST_F(VideoFilterTest, UserGraphsRunBetweenCropScaleAndPad) {
    // The 320x240 frame-numbered clip, re-encoded at a fine quantiser.
    struct TCase {
        const char* Graph;
        TOptions Geometry;
        int Width, Height; // of the output
        TArea InArea;      // the part of the input the picture shows
        TArea OutArea;     // where the output shows it (inside the pad bands)
        TTurn Turn;
    };
    const TCase Cases[] = {
        {"hflip", {}, 320, 240, {0, 0, 320, 240}, {0, 0, 320, 240}, TTurn::MirrorX},
        {"vflip", {}, 320, 240, {0, 0, 320, 240}, {0, 0, 320, 240}, TTurn::MirrorY},
        // Cropped by 20 rows at top and bottom, scaled to 160x100, flipped and padded by 10 rows to 160x120.
        {"vflip",
         {{"croptop", "20"}, {"cropbottom", "20"}, {"s", "160x100"}, {"padtop", "10"}, {"padbottom", "10"}},
         160,
         120,
         {0, 20, 320, 200},
         {0, 10, 160, 100},
         TTurn::MirrorY},
        // A graph that sets its own size: the encoder takes it, with the pad bands around it.
        {"scale=200:100",
         {{"padleft", "16"}, {"padright", "16"}},
         232,
         100,
         {0, 0, 320, 240},
         {16, 0, 200, 100},
         TTurn::None},
        // Two filters in a row after a crop at the left edge: half a turn.
        {"hflip,vflip", {{"cropleft", "32"}}, 288, 240, {32, 0, 288, 240}, {0, 0, 288, 240}, TTurn::HalfTurn},
    };
    const TPictures Source = DecodePictures(TMediaFixtures::FrameNumbered());
    ASSERT_FALSE(Source.Pictures.empty());
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Graph);
        QTemporaryDir Temp;
        const QString Output = Temp.filePath("filtered.avi");
        TOptions Options = C.Geometry;
        Options.insert(Options.end(), {{"vfilters", C.Graph}, {"vcodec", "mpeg4"}, {"qscale", "2"}});
        ASSERT_EQ(Split(TMediaFixtures::FrameNumbered(), Output, Options), QString());

        const TPictures Out = DecodePictures(Output);
        EXPECT_EQ(Out.Width, C.Width);
        EXPECT_EQ(Out.Height, C.Height);
        EXPECT_EQ(int(Out.Pictures.size()), 75); // 3 s at 25 fps
        ASSERT_FALSE(Out.Pictures.empty());
        const AVFrame* First = Out.Pictures[0].get();
        const AVFrame* In = Source.Pictures[0].get();
        EXPECT_LT(BlockDistance(First, C.OutArea, In, C.InArea, C.Turn), 4.0);
        if (C.Turn != TTurn::None) {
            EXPECT_GT(BlockDistance(First, C.OutArea, In, C.InArea, TTurn::None), 12.0);
        }
        if (C.OutArea.Height < C.Height) { // the default pad colour: Y 16
            EXPECT_NEAR(Mean(First, 0, {0, 0, C.Width, C.OutArea.Y}), 16.0, 3.0);
        }
        if (C.OutArea.Width < C.Width) {
            EXPECT_NEAR(Mean(First, 0, {0, 0, C.OutArea.X, C.Height}), 16.0, 3.0);
        }
    }
}

TEST_F(VideoFilterTest, BrokenGraphsFailNamingTheGraphAndLeaveNoFile) {
    struct TCase {
        const char* Graph;
        const char* Reason; // part of the library's reason
    };
    const TCase Cases[] = {
        {"hflip,nosuchfilter", "nosuchfilter"}, // unknown filter
        {"scale=w=abc:h=10", "abc"},            // a value the filter cannot read
        {"split[a][b]", "not connected"},       // an output left open
        {"hflip[x];[y]vflip", "not connected"}, // labels that do not meet
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Graph);
        QTemporaryDir Temp;
        const QString Failure = Split(TMediaFixtures::FrameNumbered(), Temp.filePath("broken.avi"),
                                      {{"vfilters", C.Graph}, {"vcodec", "mpeg4"}});
        EXPECT_TRUE(Failure.startsWith("Error opening filters: ")) << Failure.toStdString();
        EXPECT_TRUE(Failure.contains(QStringLiteral("\"%1\"").arg(C.Graph))) << Failure.toStdString();
        EXPECT_TRUE(Failure.contains(C.Reason, Qt::CaseInsensitive)) << Failure.toStdString();
        EXPECT_EQ(QDir(Temp.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
    }
}

TEST_F(VideoFilterTest, TheFirstChainLoadsTheFilterLibraryOnTheWorkersThread) {
    // Runs a split with a graph on a thread of its own, as the engine's workers do.
    auto SplitOnAThread = [](const QString& Output) {
        QString Failure;
        std::thread Worker([&] {
            Failure = Split(TMediaFixtures::FrameNumbered(), Output,
                            {{"vfilters", "hflip"}, {"vcodec", "mpeg4"}, {"qscale", "2"}});
        });
        Worker.join();
        return Failure;
    };
    FFLoader().Unload(FilterLibraries);
    ASSERT_FALSE(FFLoader().Bound(lkAVFilter));
    QTemporaryDir Temp;

    // A filter library that cannot be loaded fails the run with the loader's reason and leaves no file.
    const QString Folder = Temp.filePath("libraries");
    ASSERT_TRUE(QDir().mkpath(Folder));
    QFile Broken(Folder + "/" + TFFmpegLoader::LibraryFileName(lkAVFilter));
    ASSERT_TRUE(Broken.open(QIODevice::WriteOnly));
    Broken.close();
    FFLoader().SetLibraryPath(Folder);
    const QString Failure = SplitOnAThread(Temp.filePath("unloaded.avi"));
    FFLoader().SetLibraryPath(QString());
    EXPECT_TRUE(Failure.startsWith("Error opening filters: Load library ")) << Failure.toStdString();
    EXPECT_TRUE(Failure.contains(TFFmpegLoader::LibraryFileName(lkAVFilter))) << Failure.toStdString();
    EXPECT_FALSE(QFile::exists(Temp.filePath("unloaded.avi")));
    EXPECT_FALSE(FFLoader().Bound(lkAVFilter));

    // From the system's libraries the same run works and the library stays loaded.
    const QString Output = Temp.filePath("mirrored.avi");
    EXPECT_EQ(SplitOnAThread(Output), QString());
    EXPECT_TRUE(FFLoader().Bound(lkAVFilter));
    const TPictures Written = DecodePictures(Output);
    const TPictures Source = DecodePictures(TMediaFixtures::FrameNumbered());
    ASSERT_FALSE(Written.Pictures.empty());
    EXPECT_EQ(Written.Pictures.size(), Source.Pictures.size());
    const TArea Whole{0, 0, Source.Width, Source.Height};
    EXPECT_LT(
        BlockDistance(Written.Pictures[0].get(), Whole, Source.Pictures[0].get(), Whole, TTurn::MirrorX),
        4.0);
    EXPECT_GT(BlockDistance(Written.Pictures[0].get(), Whole, Source.Pictures[0].get(), Whole, TTurn::None),
              12.0);
}

TEST_F(VideoFilterTest, DeinterlacingRemovesCombingAndKeepsEveryPicture) {
    // An interlaced clip: pairs of the moving pattern's pictures woven into one, at 12.5 pictures a second.
    QTemporaryDir Temp;
    const QString Woven = Temp.filePath("woven.avi");
    ASSERT_EQ(
        Split(TMediaFixtures::FrameNumbered(), Woven,
              {{"vfilters", "tinterlace=mode=merge"}, {"r", "12.5"}, {"vcodec", "mpeg4"}, {"qscale", "2"}}),
        QString());
    const TPictures Interlaced = DecodePictures(Woven);
    ASSERT_GE(Interlaced.Pictures.size(), 30u);

    // Alone and before a user's graph: the same pictures, in the same number, without the combing.
    for (const char* Graph : {"", "hflip"}) {
        SCOPED_TRACE(Graph);
        const QString Output = Temp.filePath("progressive.avi");
        TOptions Options{{"deinterlace", ""}, {"vcodec", "mpeg4"}, {"qscale", "2"}};
        if (*Graph)
            Options.push_back({"vfilters", Graph});
        ASSERT_EQ(Split(Woven, Output, Options), QString());
        const TPictures Out = DecodePictures(Output);
        EXPECT_EQ(Out.Width, Interlaced.Width);
        EXPECT_EQ(Out.Height, Interlaced.Height);
        ASSERT_EQ(Out.Pictures.size(), Interlaced.Pictures.size());
        for (size_t I : {size_t(1), Out.Pictures.size() / 2, Out.Pictures.size() - 1}) {
            SCOPED_TRACE(I);
            const double Before = Combing(Interlaced.Pictures[I].get());
            const double After = Combing(Out.Pictures[I].get());
            EXPECT_GT(Before, 6.0);
            EXPECT_LT(After, Before / 2.5);
        }
        QFile::remove(Output);
    }
}

TEST_F(VideoFilterTest, PadBandsInEveryPixelLayout) {
    // Red bands of 8 rows above and 8 columns left of the picture, in planar, packed 4:2:2 and packed RGB
    // pictures, with and without a filter graph in front.
    int Yuv[3];
    TCustomFFmpeg::RgbToYuv(0x0000FF, Yuv); // red, as 0x00BBGGRR
    struct TCase {
        const char* PixelFormat;
        const char* Graph;
        // Component values of a band pixel and of the pixel at (X, Y): the bytes of the decoded picture.
        std::vector<int> Band;
    };
    const TCase Cases[] = {
        {"yuv420p", "", {Yuv[0], Yuv[1], Yuv[2]}},
        {"yuyv422", "", {Yuv[0], Yuv[1], Yuv[0], Yuv[2]}},
        {"rgb24", "", {255, 0, 0}},
        {"rgb24", "hflip", {255, 0, 0}},
        {"bgr0", "", {0, 0, 255}},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(std::string(C.PixelFormat) + " " + C.Graph);
        QTemporaryDir Temp;
        const QString Output = Temp.filePath("padded.nut");
        auto Task = NewTask();
        ASSERT_TRUE(Task->OpenInput(TMediaFixtures::FrameNumbered()));
        TOptions Options{{"vcodec", "rawvideo"}, {"pix_fmt", C.PixelFormat}, {"padtop", "8"},
                         {"padleft", "8"},       {"s", "160x120"},           {"t", "0.2"}};
        if (*C.Graph)
            Options.push_back({"vfilters", C.Graph});
        for (const auto& [Name, Value] : Options)
            Task->SetOption(Name, Value);
        Task->SetPadColorRGB(0x0000FF);
        ASSERT_GT(Task->OpenOutput(Output, false), 0) << Task->ErrorMessage().toStdString();
        ASSERT_EQ(TranscodeAndClose(*Task), QString());

        const TPictures Out = DecodePictures(Output);
        ASSERT_FALSE(Out.Pictures.empty());
        const AVFrame* P = Out.Pictures[0].get();
        ASSERT_EQ(P->format, FF.avutil.av_get_pix_fmt(C.PixelFormat));
        EXPECT_EQ(P->width, 168);
        EXPECT_EQ(P->height, 128);
        // The components of the pixel at (X, Y), in the order of C.Band.
        auto Components = [&](int X, int Y) {
            std::vector<int> Values;
            const AVPixFmtDescriptor* Desc = FF.avutil.av_pix_fmt_desc_get(AVPixelFormat(P->format));
            if (Desc->flags & AV_PIX_FMT_FLAG_PLANAR) {
                for (int Plane = 0; Plane < 3; ++Plane) {
                    const int Shift = Plane ? 1 : 0;
                    Values.push_back(
                        P->data[Plane][ptrdiff_t(Y >> Shift) * P->linesize[Plane] + (X >> Shift)]);
                }
            } else {
                // Bytes from the pixel's first: in 4:2:2 those of the pair (X even) it starts.
                const uint8_t* Pixel = P->data[0] + ptrdiff_t(Y) * P->linesize[0] + X * Desc->comp[0].step;
                for (size_t B = 0; B < C.Band.size(); ++B)
                    Values.push_back(Pixel[B]);
            }
            return Values;
        };
        for (const auto& [X, Y] : {std::pair{0, 0}, {100, 2}, {2, 100}, {6, 7}}) {
            SCOPED_TRACE(testing::Message() << "band at " << X << "," << Y);
            const std::vector<int> Band = Components(X, Y);
            for (size_t I = 0; I < C.Band.size(); ++I)
                EXPECT_NEAR(Band[I], C.Band[I], 2) << I;
        }
        // The picture itself (its top rows hold the frame-number stripe: black and white cells) is not red.
        const std::vector<int> Inside = Components(80, 80);
        int Off = 0;
        for (size_t I = 0; I < C.Band.size(); ++I)
            Off += std::abs(Inside[I] - C.Band[I]);
        EXPECT_GT(Off, 60);
    }
}

} // namespace

// Tests of the media helper routines: texts, bitmap conversion, main-thread hand-over, file helpers.
#include "media/MyUtils.h"
#include "media/FFmpegLoader.h"
#include "media/UnicodeProtocol.h"
#include "tests/fixtures/MediaFixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// Every test in this fixture needs the engine libraries loaded; a failed load stops the test and
// prints the loader's error.
class MyUtilsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FFLoader().Load(EngineLibraries)) << FFLoader().LastError().toStdString();
    }
};

// A picture the test owns: one BGR24 plane with a chosen line size, or three YUV 4:2:0 planes.
struct TTestPicture {
    // Picture's pointers refer into these vectors. Returning by value moves them, and a moved
    // vector keeps its buffer, so the pointers stay valid; a copy of TTestPicture would still
    // point at the source's planes.
    std::vector<uint8_t> Planes[3];
    TPicture Picture;

    // Each pixel's bytes come from its position, so every row differs: pixel (2,1) is 14, 5, 3.
    // The bytes past Width*3 in each row stay zero.
    static TTestPicture Bgr(int Width, int Height, int LineSize) {
        TTestPicture P;
        P.Planes[0].assign(static_cast<size_t>(LineSize) * Height, 0);
        for (int Y = 0; Y < Height; ++Y)
            for (int X = 0; X < Width; ++X) {
                uint8_t* Pixel = &P.Planes[0][static_cast<size_t>(Y) * LineSize + X * 3];
                Pixel[0] = static_cast<uint8_t>(X * 7);
                Pixel[1] = static_cast<uint8_t>(Y * 5);
                Pixel[2] = static_cast<uint8_t>(X + Y);
            }
        P.Picture.Data[0] = P.Planes[0].data();
        P.Picture.LineSize[0] = LineSize;
        return P;
    }
    // Chroma 128 carries no colour, so any RGB conversion should give red, green and blue all
    // close to Luma. The chroma planes use Width/2 and Height/2, so sizes are meant to be even.
    static TTestPicture Gray(int Width, int Height, uint8_t Luma) {
        TTestPicture P;
        P.Planes[0].assign(static_cast<size_t>(Width) * Height, Luma);
        P.Planes[1].assign(static_cast<size_t>(Width / 2) * (Height / 2), 128);
        P.Planes[2].assign(static_cast<size_t>(Width / 2) * (Height / 2), 128);
        for (int I = 0; I < 3; ++I) {
            P.Picture.Data[I] = P.Planes[I].data();
            P.Picture.LineSize[I] = I == 0 ? Width : Width / 2;
        }
        return P;
    }
};

// Compares only the first Width*3 bytes of each row, so padding at the end of a source row is
// never compared.
bool SameRows(const QImage& Bitmap, const TTestPicture& Source, int Width, int Height) {
    for (int Y = 0; Y < Height; ++Y)
        if (std::memcmp(Bitmap.constScanLine(Y),
                        &Source.Planes[0][static_cast<size_t>(Y) * Source.Picture.LineSize[0]],
                        static_cast<size_t>(Width) * 3) != 0)
            return false;
    return true;
}

} // namespace

// Durations are in microseconds and the fraction is cut, not rounded: 3723456789 is 3723 s and
// 456789 µs, shown as 01:02:03.456, and 999 gives .000. Hours do not wrap at 24: 90000 s gives
// 25:00:00.000.
TEST(MyUtilsTexts, FormatDurationAndStreamTypeNames) {
    EXPECT_EQ(FormatDuration(3723456789LL), "01:02:03.456");
    EXPECT_EQ(FormatDuration(90000000000LL), "25:00:00.000");
    EXPECT_EQ(FormatDuration(999), "00:00:00.000");
    EXPECT_EQ(FormatDuration(AV_NOPTS_VALUE), "N/A");

    const char* Names[] = {"Video", "Audio", "Data", "Subtitle", "Attachment", "Unknown"};
    // Types 0 to 4 follow the library's media type order; 5, one past the last, and -1 both give
    // "Unknown".
    for (int Type = 0; Type < 6; ++Type)
        EXPECT_EQ(StreamTypeName(Type), Names[Type]) << Type;
    EXPECT_EQ(StreamTypeName(-1), "Unknown");
}

// Invalid data and EILSEQ share one text, and a code with no text of its own, such as -1, gets the
// general "Error while opening file".
TEST(MyUtilsTexts, OpenErrorTextMapsThisGenerationsCodes) {
    const struct {
        int Code;
        const char* Text;
    } Cases[] = {
        {AVERROR_INVALIDDATA, "f.avi: Unknown format"},
        {AVERROR(EILSEQ), "f.avi: Unknown format"},
        {AVERROR(EINVAL), "f.avi: Error while parsing header"},
        {AVERROR(ENOMEM), "f.avi: memory allocation error occurred"},
        {AVERROR(EIO),
         "f.avi: I/O error occurred\r\nUsually that means that input file is truncated and/or corrupted."},
        {AVERROR(ENOENT), "f.avi: no such file or directory"},
        {-1, "f.avi: Error while opening file"},
        {AVERROR(EDOM), "f.avi: Incorrect image filename syntax.\r\nUse '%d' to specify the image number:\r\n"
                        "  for img1.jpg, img2.jpg, ..., use 'img%d.jpg';\r\n"
                        "  for img001.jpg, img002.jpg, ..., use 'img%03d.jpg'."},
    };
    for (const auto& Case : Cases)
        EXPECT_EQ(OpenErrorText("f.avi", Case.Code), Case.Text) << Case.Code;
    // A name holding '%' stays as it is.
    EXPECT_EQ(OpenErrorText("100%1.avi", -1), "100%1.avi: Error while opening file");
}

// A missing file, a plain text file and a folder are opened for real; each must fail with a
// negative code, give the expected text, and leave the context null.
TEST_F(MyUtilsTest, OpenErrorTextOfRealFailures) {
    QTemporaryDir Folder;
    const QString Text = MakeTextFile(Folder.path(), "notes.avi", "just some words, not a video\n");
    const struct {
        QString Name;
        const char* Suffix;
    } Cases[] = {
        {Folder.path() + "/missing.avi", ": no such file or directory"},
        {Text, ": Unknown format"},
        {Folder.path(), ": Error while opening file"},
    };
    for (const auto& Case : Cases) {
        AVFormatContext* Context = nullptr;
        const int Code = FFOpenInput(&Context, FFmpegFileName(Case.Name), nullptr, nullptr);
        ASSERT_LT(Code, 0) << Case.Name.toStdString();
        EXPECT_EQ(OpenErrorText(Case.Name, Code), Case.Name + Case.Suffix) << Code;
        EXPECT_EQ(Context, nullptr);
    }
}

TEST_F(MyUtilsTest, FrameToBitmapCopiesDirectlyOrConverts) {
    TFrameBitmap Converter;
    // Even size and a line size equal to the bitmap's row: the rows are copied from the source itself.
    TTestPicture Direct = TTestPicture::Bgr(640, 4, 640 * 3);
    ASSERT_TRUE(FrameToBitmap(Converter, Direct.Picture, AV_PIX_FMT_BGR24, 4, 640));
    EXPECT_EQ(Converter.Current, &Converter.Source);
    EXPECT_EQ(Converter.Current->Data[0], Direct.Planes[0].data());
    EXPECT_EQ(Converter.Buffer, nullptr);
    EXPECT_EQ(Converter.Bitmap.format(), QImage::Format_BGR888);
    EXPECT_TRUE(SameRows(Converter.Bitmap, Direct, 640, 4));

    // An odd width (row not a multiple of 4 bytes) goes through the RGB side, without changing a pixel.
    TTestPicture Odd = TTestPicture::Bgr(641, 3, 641 * 3 + 5);
    ASSERT_TRUE(FrameToBitmap(Converter, Odd.Picture, AV_PIX_FMT_BGR24, 3, 641));
    EXPECT_EQ(Converter.Current, &Converter.Picture);
    EXPECT_EQ(Converter.Bitmap.size(), QSize(641, 3));
    EXPECT_TRUE(SameRows(Converter.Bitmap, Odd, 641, 3));

    // Another pixel format is converted.
    TTestPicture Gray = TTestPicture::Gray(64, 48, 200);
    // YUVJ420P is full range, so luma 200 with neutral chroma should give about 200 in every
    // channel; 2 allows for rounding.
    ASSERT_TRUE(FrameToBitmap(Converter, Gray.Picture, AV_PIX_FMT_YUVJ420P, 48, 64));
    const QColor Pixel = Converter.Bitmap.pixelColor(10, 10);
    EXPECT_NEAR(Pixel.red(), 200, 2);
    EXPECT_NEAR(Pixel.green(), 200, 2);
    EXPECT_NEAR(Pixel.blue(), 200, 2);
}

// The first conversion sizes the buffer for at least 64*48*3 = 9216 bytes; the smaller 32x24
// picture reuses it unchanged, and 128x96 needs at least 36864. ResetFrameBitmap frees everything
// and puts Format back to BGR24.
TEST_F(MyUtilsTest, FrameToBitmapReusesAndGrowsItsBuffer) {
    TFrameBitmap Converter;
    TTestPicture Medium = TTestPicture::Gray(64, 48, 50), Small = TTestPicture::Gray(32, 24, 50),
                 Large = TTestPicture::Gray(128, 96, 50);
    ASSERT_TRUE(FrameToBitmap(Converter, Medium.Picture, AV_PIX_FMT_YUV420P, 48, 64));
    uint8_t* const First = Converter.Buffer;
    const int FirstSize = Converter.BufferSize;
    ASSERT_NE(First, nullptr);
    ASSERT_GE(FirstSize, 64 * 48 * 3);

    ASSERT_TRUE(FrameToBitmap(Converter, Small.Picture, AV_PIX_FMT_YUV420P, 24, 32));
    EXPECT_EQ(Converter.Buffer, First);
    EXPECT_EQ(Converter.BufferSize, FirstSize);

    ASSERT_TRUE(FrameToBitmap(Converter, Large.Picture, AV_PIX_FMT_YUV420P, 96, 128));
    EXPECT_GE(Converter.BufferSize, 128 * 96 * 3);
    EXPECT_EQ(Converter.Bitmap.size(), QSize(128, 96));

    ResetFrameBitmap(Converter);
    EXPECT_EQ(Converter.Buffer, nullptr);
    EXPECT_EQ(Converter.BufferSize, 0);
    EXPECT_EQ(Converter.Current, nullptr);
    EXPECT_TRUE(Converter.Bitmap.isNull());
    EXPECT_EQ(Converter.Format, AV_PIX_FMT_BGR24);
}

// After the scaler rejects VAAPI, ToRGB must be null. A negative format, a zero height and an
// empty picture are refused too, and the last call shows the converter still works afterwards.
TEST_F(MyUtilsTest, FrameToBitmapRejectsBadInputAndStaysUsable) {
    TFrameBitmap Converter;
    TTestPicture Gray = TTestPicture::Gray(16, 16, 90);
    ASSERT_TRUE(FrameToBitmap(Converter, Gray.Picture, AV_PIX_FMT_YUV420P, 16, 16));
    ASSERT_NE(Converter.ToRGB, nullptr);
    // A format the scaler cannot read: the library frees the cached context; it must not be freed twice.
    EXPECT_FALSE(FrameToBitmap(Converter, Gray.Picture, AV_PIX_FMT_VAAPI, 16, 16));
    EXPECT_EQ(Converter.ToRGB, nullptr);
    EXPECT_FALSE(FrameToBitmap(Converter, Gray.Picture, -5, 16, 16));
    EXPECT_FALSE(FrameToBitmap(Converter, Gray.Picture, AV_PIX_FMT_YUV420P, 0, 16));
    EXPECT_FALSE(FrameToBitmap(Converter, TPicture(), AV_PIX_FMT_YUV420P, 16, 16));
    EXPECT_TRUE(FrameToBitmap(Converter, Gray.Picture, AV_PIX_FMT_YUV420P, 16, 16));
}

TEST_F(MyUtilsTest, BitmapChangesReachTheFrameOnBothPaths) {
    const struct {
        int Width, LineSize;
        bool Direct;
    } Cases[] = {{8, 24, true}, {7, 24, false}, {8, 32, false}};
    for (const auto& Case : Cases) {
        TFrameBitmap Converter;
        TTestPicture Frame = TTestPicture::Bgr(Case.Width, 2, Case.LineSize);
        ASSERT_TRUE(FrameToBitmap(Converter, Frame.Picture, AV_PIX_FMT_BGR24, 2, Case.Width));
        EXPECT_EQ(Converter.Current == &Converter.Source, Case.Direct);
        Converter.Bitmap.fill(QColor(10, 20, 30));
        ASSERT_TRUE(BitmapToFrame(Converter, Frame.Picture, AV_PIX_FMT_BGR24, 2, Case.Width));
        // The last pixel of the second row: for width 7 and line size 24 that is byte 24 + 6*3 =
        // 42. BGR order puts blue first, so the fill colour (10, 20, 30) reads 30, 20, 10.
        const uint8_t* Last = &Frame.Planes[0][static_cast<size_t>(Case.LineSize + (Case.Width - 1) * 3)];
        EXPECT_EQ(Last[0], 30) << Case.Width; // blue
        EXPECT_EQ(Last[1], 20) << Case.Width;
        EXPECT_EQ(Last[2], 10) << Case.Width;
    }
}

// Called on the main thread, the method runs at once; called from a worker, it runs on the main
// thread and RunInMainThread returns only after it has run.
TEST(MyUtilsThreads, RunInMainThreadHandsOverAndWaits) {
    QThread* RanOn = nullptr;
    RunInMainThread([&] { RanOn = QThread::currentThread(); });
    EXPECT_EQ(RanOn, QThread::currentThread());

    std::atomic<bool> Done{false};
    QThread* WorkerRanOn = nullptr;
    int Order = 0, SeenAfter = -1;
    std::thread Worker([&] {
        RunInMainThread([&] {
            WorkerRanOn = QThread::currentThread();
            Order = 1;
        });
        SeenAfter = Order; // the method has run before RunInMainThread returns
        Done = true;
    });
    // The worker's call can finish only while the main thread processes messages here, so without
    // this loop the worker would wait forever.
    while (!Done)
        ProcessPendingMessages();
    Worker.join();
    EXPECT_EQ(WorkerRanOn, QCoreApplication::instance()->thread());
    EXPECT_EQ(SeenAfter, 1);
}

// A method posted on the main thread does not run inside the call. Methods from the worker, posted
// or waited for, run on the main thread in the order they were handed over, so Ran is only touched
// there and needs no lock.
TEST(MyUtilsThreads, PostedMethodsRunLaterOnTheMainThreadInOrderWithWaitingOnes) {
    std::vector<int> Ran;
    bool PostedOnMain = true;
    PostToMainThread([&] { Ran.push_back(0); });
    EXPECT_TRUE(Ran.empty()) << "a method posted on the main thread runs later";
    bool WorkerOnMain = true;
    std::thread Worker([&] {
        WorkerOnMain = OnMainThread();
        PostToMainThread([&] {
            PostedOnMain = PostedOnMain && OnMainThread();
            Ran.push_back(1);
        });
        RunInMainThread([&] { Ran.push_back(2); });
        PostToMainThread([&] {
            PostedOnMain = PostedOnMain && OnMainThread();
            Ran.push_back(3);
        });
    });
    while (Ran.size() < 4)
        ProcessPendingMessages();
    Worker.join();
    EXPECT_EQ(Ran, std::vector<int>({0, 1, 2, 3}));
    EXPECT_TRUE(PostedOnMain);
    EXPECT_FALSE(WorkerOnMain);
}

// A folder is not a file to FileExistsW, and FileSizeW gives -1 for a folder or a missing path.
// Path helpers keep the trailing '/'. The working folder is put back so later tests are not
// affected, and canonical paths are compared because the temporary path may go through links. A
// 3000-character variable must come back whole.
TEST(MyUtilsFiles, FileHelpers) {
    QTemporaryDir Folder;
    const QString File = MakeTextFile(Folder.path(), "seven.txt", "1234567");
    EXPECT_TRUE(FileExistsW(File));
    EXPECT_FALSE(FileExistsW(Folder.path()));
    EXPECT_FALSE(FileExistsW(Folder.path() + "/none"));
    EXPECT_EQ(FileSizeW(File), 7);
    EXPECT_EQ(FileSizeW(Folder.path()), -1);
    EXPECT_EQ(FileSizeW(Folder.path() + "/none"), -1);

    EXPECT_EQ(ExtractFilePathW("/a/b/c.avi"), "/a/b/");
    EXPECT_EQ(ExtractFileNameW("/a/b/c.avi"), "c.avi");
    EXPECT_EQ(ExtractFilePathW("c.avi"), "");
    EXPECT_EQ(ExtractFileNameW("/a/b/"), "");
    EXPECT_EQ(IncludeTrailingPathDelimiterW("/a/b"), "/a/b/");
    EXPECT_EQ(IncludeTrailingPathDelimiterW("/a/b/"), "/a/b/");

    const QString Saved = GetCurrentDirW();
    ASSERT_TRUE(SetCurrentDirW(Folder.path()));
    EXPECT_EQ(QDir(GetCurrentDirW()).canonicalPath(), QDir(Folder.path()).canonicalPath());
    ASSERT_TRUE(SetCurrentDirW(Saved));
    qputenv("CVS_LONG_VARIABLE", QByteArray(3000, 'x'));
    EXPECT_EQ(GetEnvironmentVariableW("CVS_LONG_VARIABLE").size(), 3000);
}

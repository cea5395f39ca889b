// The growing window and the time line under the preview: the room a resize gives, key-frame ticks from
// indexes and packet scans, the waveform of tone bursts, zoom and click seeks, the lane cache, the time
// line's keys, and playback going on while the lanes fill.
#include "AppTestSupport.h"
#include "WindowDriving.h"

#include "app/ClientLayout.h"
#include "app/SegmentList.h"
#include "app/TimeLine.h"
#include "lanes/KeyFrameScan.h"
#include "lanes/LaneReader.h"
#include "lanes/WaveformScan.h"
#include "media/FFmpegLoader.h"
#include "profiles/FFGoConvertPAS.h"
#include "tests/fixtures/MediaFixtures.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class WindowTimeLine : public ::testing::Test {
protected:
    QTemporaryDir Temp;
    TTestForms Forms;
    TForm1& F = *Forms.Form1;

    void SetUp() override {
        F.LaneReader->CacheFolder = Temp.path() + "/cache";
        ASSERT_TRUE(ShowActiveWithOutputFolder(F, Temp.path() + "/out"));
    }

    // Drops Clip on the window and waits until it plays, then pauses it.
    void OpenPaused(const QString& Clip) {
        ASSERT_TRUE(DropFile(&F, Clip));
        ASSERT_TRUE(WaitUntil([&] { return F.Player->Playing() && F.TrackBar1->maximum() > 0; }));
        PressKey(&F, Qt::Key_Space);
        ASSERT_TRUE(WaitUntil([&] { return F.Paused && ShownFrame(F) >= 0; }, 20000));
    }
};

TEST_F(WindowTimeLine, ResizingGivesThePreviewAndTheTimeLineTheRoomAndKeepsThePicturesShape) {
    const QSize Smallest = F.minimumSize();
    const QSize Client(F.centralWidget()->minimumWidth(),
                       F.centralWidget()->minimumHeight() + F.StatusBar1->height());
    EXPECT_EQ(Client, QSize(857, 662)) << "the design's size is the smallest";
    const QSize Preview = F.PanelPlay->size();
    const QSize TimeLine = F.TimeLine->size();
    const QRect Settings = F.GroupBox1->geometry();
    // 320x240 pictures: 4:3.
    OpenPaused(TMediaFixtures::CutSource(TCutSource::H264Mp4));

    F.resize(Smallest.width() + 400, Smallest.height() + 280);
    ASSERT_TRUE(WaitUntil([&] { return F.PanelPlay->width() > Preview.width(); }, 10000));
    EXPECT_EQ(F.PanelPlay->width(), Preview.width() + 400) << "the extra width goes to the preview";
    EXPECT_EQ(F.PanelPlay->height() + F.TimeLine->height(), Preview.height() + TimeLine.height() + 280);
    EXPECT_GT(F.TimeLine->height(), TimeLine.height()) << "the time line gets a share of the height";
    EXPECT_EQ(F.GroupBox1->size(), Settings.size()) << "the settings column keeps its width";
    EXPECT_EQ(F.GroupBox1->geometry().right(), Settings.right() + 400) << "and stays at the right edge";
    EXPECT_LE(F.ButtonStart->geometry().bottom(), F.SegmentList->geometry().top());
    EXPECT_EQ(F.SegmentList->geometry().bottom(), F.ClientArea->height() - 7);

    // The picture keeps its 4:3 shape: as high as the preview, 4:3 wide, in the middle (black bars beside
    // it; parts of the picture itself may be dark).
    QRect Lit;
    const int Width = F.PanelPlay->width(), Height = F.PanelPlay->height();
    EXPECT_TRUE(WaitUntil(
        [&] {
            Lit = LitRect(F.PanelPlay->screen()->grabWindow(F.PanelPlay->winId()).toImage());
            return std::abs(Lit.width() - Height * 4 / 3) <= 6 && std::abs(Lit.center().x() - Width / 2) <= 4;
        },
        10000))
        << Lit.x() << "," << Lit.y() << " " << Lit.width() << "x" << Lit.height() << " in " << Width << "x"
        << Height;

    // F11: the picture alone fills the window; Escape comes back to the same place.
    const QRect Before = F.PanelPlay->geometry();
    PressKey(&F, Qt::Key_F11);
    ASSERT_TRUE(
        WaitUntil([&] { return F.isFullScreen() && F.PanelPlay->size() == F.screen()->size(); }, 10000))
        << F.PanelPlay->width() << "x" << F.PanelPlay->height();
    EXPECT_FALSE(F.StatusBar1->isVisible());
    PressKey(&F, Qt::Key_Escape);
    ASSERT_TRUE(WaitUntil([&] { return !F.isFullScreen() && F.PanelPlay->geometry() == Before; }, 10000));
    EXPECT_TRUE(F.StatusBar1->isVisible());
}

TEST(TimeLineLanes, KeyFrameTicksMatchTheKeyFramesOfEachContainer) {
    ASSERT_TRUE(FFLoader().Load(EngineLibraries)) << FFLoader().LastError().toStdString();
    // Each clip has 100 pictures at 25 fps with a key frame every 25 pictures.
    const struct {
        TCutSource Source;
        bool FromIndex;
    } Cases[] = {
        {TCutSource::H264Mp4, true}, {TCutSource::H264BFramesMp4, true},
        {TCutSource::H264Mkv, true}, {TCutSource::H264BFramesMkv, true},
        {TCutSource::H264Ts, false}, {TCutSource::H264BFramesTs, false},
    };
    for (const auto& Case : Cases) {
        const QString Clip = TMediaFixtures::CutSource(Case.Source);
        SCOPED_TRACE(Clip.toStdString());
        std::atomic<bool> Abort{false};
        TLaneInput Input;
        ASSERT_TRUE(OpenLaneInput(Clip, &Abort, Input));
        std::vector<int64_t> Keys;
        bool FromIndex = !Case.FromIndex;
        ASSERT_TRUE(ReadKeyFrames(Input, Abort, {}, Keys, FromIndex));
        EXPECT_EQ(FromIndex, Case.FromIndex);
        ASSERT_EQ(Keys.size(), 4u) << ::testing::PrintToString(Keys);
        for (size_t I = 0; I < Keys.size(); ++I)
            EXPECT_NEAR(double(Keys[I]), double(I) * 1e6, 1000.0) << "key frame " << I;
    }
}

TEST(TimeLineLanes, WaveformShowsTheToneBurstsAtTheirTimes) {
    ASSERT_TRUE(FFLoader().Load(EngineLibraries)) << FFLoader().LastError().toStdString();
    QTemporaryDir Temp;
    for (const char* Container : {"mp4", "ts"}) {
        TFixtureSpec Spec;
        Spec.FileName = QStringLiteral("bursts.") + Container;
        Spec.VideoCodec = "libx264";
        Spec.AudioCodec = std::string(Container) == "mp4" ? "aac" : "mp2";
        Spec.Channels = 2;
        Spec.ToneBursts = true;
        Spec.Duration = 4'000'000;
        const QString Clip = MakeFixture(Temp.path(), Spec);
        SCOPED_TRACE(Clip.toStdString());
        std::atomic<bool> Abort{false};
        TLaneInput Input;
        ASSERT_TRUE(OpenLaneInput(Clip, &Abort, Input));
        TWaveform Wave;
        ASSERT_TRUE(ReadWaveform(Input, Abort, {}, Wave));
        ASSERT_EQ(Wave.Channels, 2);
        ASSERT_EQ(Wave.Peaks.size(), 3u) << "two channels and their mix";
        const auto Loudness = [&](double From, double To) {
            int Most = 0;
            for (int64_t B = int64_t(From * Wave.BucketsPerSecond); B < int64_t(To * Wave.BucketsPerSecond);
                 ++B)
                Most =
                    std::max(Most, Wave.Peaks.back()[size_t(2 * B + 1)] - Wave.Peaks.back()[size_t(2 * B)]);
            return Most;
        };
        for (int Second = 0; Second < 3; ++Second) {
            EXPECT_GT(Loudness(Second + 0.55, Second + 0.70), 40) << "the burst of second " << Second;
            EXPECT_LT(Loudness(Second + 0.05, Second + 0.45), 6) << "the silence before it";
            EXPECT_LT(Loudness(Second + 0.80, Second + 0.95), 6) << "the silence after it";
        }
    }
}

TEST_F(WindowTimeLine, ZoomedClicksLandOnThePictureUnderThePointerAndKeysJumpToKeyFrames) {
    const QString Clip = TMediaFixtures::CutSource(TCutSource::H264Mp4); // 100 numbered pictures
    OpenPaused(Clip);
    TTimeLine& Line = *F.TimeLine;
    ASSERT_TRUE(WaitUntil([&] { return Line.Lanes().WaveformProgress >= 1; }, 30000));
    ASSERT_EQ(Line.Lanes().KeyFrames.size(), 4u);
    const int Middle = Line.LaneRect(tlWaveform).center().y();

    // Whole file: a click at the middle of picture 60's place shows picture 60.
    Line.ZoomAll();
    QTest::mouseClick(&Line, Qt::LeftButton, {}, QPoint(int(Line.XAt(60 * 40000 + 20000)), Middle));
    EXPECT_TRUE(WaitUntil([&] { return ShownFrame(F) == 60; }, 20000)) << ShownFrame(F);

    // Zoomed in with Ctrl+wheel over the pointer until single pictures are wide, then clicks on neighbours.
    for (int I = 0; I < 20; ++I) {
        const QPoint At(int(Line.XAt(60 * 40000)), Middle);
        QWheelEvent Wheel(At, Line.mapToGlobal(At), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&Line, &Wheel);
    }
    ASSERT_LE(Line.ViewSpan(), 20 * 40000);
    ASSERT_GE(Line.XAt(62 * 40000) - Line.XAt(61 * 40000), double(TTimeLine::FramePixels) - 1);
    for (int Picture : {61, 58, 63}) {
        QTest::mouseClick(&Line, Qt::LeftButton, {}, QPoint(int(Line.XAt(Picture * 40000 + 20000)), Middle));
        EXPECT_TRUE(WaitUntil([&] { return ShownFrame(F) == Picture; }, 20000))
            << Picture << ": " << ShownFrame(F);
    }

    // Ctrl+Right and Ctrl+Left: the next and the previous key frame (every 25 pictures).
    PressKey(&F, Qt::Key_Right, Qt::ControlModifier);
    EXPECT_TRUE(WaitUntil([&] { return ShownFrame(F) == 75; }, 20000)) << ShownFrame(F);
    PressKey(&F, Qt::Key_Left, Qt::ControlModifier);
    EXPECT_TRUE(
        WaitUntil([&] { return ShownFrame(F) == 50 && F.Panel3->text() == MarkTimeText(50 * 40000); }, 20000))
        << ShownFrame(F);

    // The marks: I at picture 50, Alt+Right moves the start one picture later, ] goes to that edge.
    PressKey(&F, Qt::Key_I);
    EXPECT_EQ(F.Panel1->text(), MarkTimeText(50 * 40000));
    PressKey(&F, Qt::Key_Right, Qt::AltModifier);
    EXPECT_EQ(F.Panel1->text(), MarkTimeText(51 * 40000));
    EXPECT_TRUE(WaitUntil([&] { return ShownFrame(F) == 51; }, 20000)) << ShownFrame(F);
    PressKey(&F, Qt::Key_Home);
    ASSERT_TRUE(WaitUntil([&] { return ShownFrame(F) == 0 && PositionSeconds(F) == 0; }, 20000));
    PressKey(&F, Qt::Key_BracketRight);
    EXPECT_TRUE(WaitUntil([&] { return ShownFrame(F) == 51; }, 20000)) << ShownFrame(F);

    // Dragging the start mark's edge in the marks lane moves the mark to a whole picture's time.
    Line.ZoomAll();
    const int MarksRow = Line.LaneRect(tlMarks).center().y();
    const QPoint From(int(std::lround(Line.XAt(51 * 40000))), MarksRow);
    const QPoint To(int(Line.XAt(30 * 40000 + 20000)), MarksRow);
    QTest::mousePress(&Line, Qt::LeftButton, {}, From);
    QMouseEvent Move(QEvent::MouseMove, QPointF(To), Line.mapToGlobal(QPointF(To)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&Line, &Move);
    QTest::mouseRelease(&Line, Qt::LeftButton, {}, To);
    EXPECT_EQ(F.Panel1->text(), MarkTimeText(30 * 40000));

    // Z zooms to the marks, with a little room either side.
    F.Panel2->setText(MarkTimeText(70 * 40000));
    PressKey(&F, Qt::Key_Z);
    EXPECT_LE(Line.ViewStart(), 30 * 40000);
    EXPECT_GE(Line.ViewStart() + Line.ViewSpan(), 70 * 40000);
    EXPECT_LT(Line.ViewSpan(), 60 * 40000);

    // The time under the mouse, in hundredths or, as chosen, in pictures.
    const QPoint Over(int(std::lround(Line.XAt(30 * 40000))), Middle);
    QMouseEvent Hover(QEvent::MouseMove, QPointF(Over), Line.mapToGlobal(QPointF(Over)), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&Line, &Hover);
    EXPECT_NEAR(double(Line.HoverTime()), 30 * 40000.0, Line.ViewSpan() / double(Line.width()));
    EXPECT_EQ(Line.TimeText(30 * 40000), "0:00:01.20");
    Line.SetFrameTexts(true);
    EXPECT_EQ(Line.TimeText(30 * 40000), "0:00:01.05") << "picture 5 of second 1 at 25 fps";
}

TEST_F(WindowTimeLine, LanesAreCachedAndShownAtOnceOnTheSecondOpen) {
    const QString Clip = TMediaFixtures::CutSource(TCutSource::H264Mkv);
    const QString Other = TMediaFixtures::CutSource(TCutSource::H264Ts);
    F.AddVideoFilePath(Clip);
    ASSERT_TRUE(WaitUntil([&] { return F.LaneReader->Complete(); }, 30000));
    EXPECT_FALSE(F.LaneReader->FromCache());
    const TLanes First = F.LaneReader->Lanes();
    EXPECT_EQ(First.KeyFrames.size(), 4u);
    EXPECT_FALSE(First.Thumbnails.empty());
    EXPECT_GT(First.Waveform.Buckets(), 390);

    // Another file in between cancels nothing that matters; the first file again shows its lanes at once.
    F.AddVideoFilePath(Other);
    F.AddVideoFilePath(Clip);
    QCoreApplication::processEvents(); // one turn of the event loop, which starts the lanes
    EXPECT_TRUE(F.LaneReader->Complete()) << "the cached lanes are there as soon as the file is added";
    EXPECT_TRUE(F.LaneReader->FromCache());
    const TLanes Again = F.TimeLine->Lanes();
    EXPECT_EQ(Again.KeyFrames, First.KeyFrames);
    EXPECT_EQ(Again.Thumbnails.size(), First.Thumbnails.size());
    EXPECT_EQ(Again.Waveform.Peaks, First.Waveform.Peaks);

    // A changed file is read anew.
    TLaneReader Reader;
    Reader.CacheFolder = F.LaneReader->CacheFolder;
    const QString Copy = CopyFixture(Clip, Temp.path(), "copy.mkv");
    Reader.Start(Copy);
    EXPECT_FALSE(Reader.FromCache());
}

TEST_F(WindowTimeLine, PlaybackGoesOnWhileTheLanesFill) {
    // Three minutes with a key frame every 3 pictures and many thumbnails, so that the lanes take a while.
    TFixtureSpec Spec;
    Spec.FileName = "long.ts";
    Spec.VideoCodec = "libx264";
    Spec.AudioCodec = "mp2";
    Spec.Width = 160;
    Spec.Height = 120;
    Spec.Duration = 180'000'000;
    Spec.Gop = 3;
    Spec.FrameNumberStripe = true;
    const QString Clip = MakeFixture(Temp.path(), Spec);
    F.LaneReader->ThumbnailCount = 256;
    ASSERT_TRUE(DropFile(&F, Clip));
    QVector<int> Shown;
    const auto Follow = [&] {
        const int Frame = ShownFrame(F);
        if (Frame >= 0 && (Shown.isEmpty() || Shown.back() != Frame))
            Shown << Frame;
    };
    ASSERT_TRUE(WaitUntil(
        [&] {
            Follow();
            return Shown.size() >= 2;
        },
        60000));
    // The lanes read again from the start (into another cache) while the file plays.
    F.LaneReader->CacheFolder = Temp.path() + "/cache-again";
    F.ReadLanes(Clip);
    ASSERT_FALSE(F.LaneReader->Complete());
    const int Before = int(Shown.size());
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (!F.LaneReader->Complete())
                Follow();
            return F.LaneReader->Complete();
        },
        60000));
    EXPECT_GE(Shown.size() - Before, 5) << "pictures kept coming while the lanes filled";
    for (int I = 1; I < Shown.size(); ++I)
        EXPECT_GT(Shown[I], Shown[I - 1]) << "playback only moves forward";
    EXPECT_GT(F.TimeLine->Lanes().KeyFrames.size(), 20u);
}

} // namespace

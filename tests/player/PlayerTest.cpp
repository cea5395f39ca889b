// Tests of the preview player on synthetic clips, drawing into a real X window.
#include "media/FFmpegLoader.h"
#include "media/FFmpegLogger.h"
#include "media/MyUtils.h"
#include "player/FFPlay.h"
#include "player/PlayerHost.h"
#include "tests/fixtures/MediaFixtures.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs the main thread's events until Done holds or Ms milliseconds have passed.
bool WaitUntil(const std::function<bool()>& Done, int Ms) {
    QElapsedTimer Clock;
    Clock.start();
    while (!Done()) {
        if (Clock.elapsed() > Ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QTest::qSleep(2);
    }
    return true;
}

// A small top-level window with the player's host widget filling it, and a player recording its events.
struct TPlayerRig {
    std::unique_ptr<QWidget> Window;
    TPlayerHost* Host = nullptr;
    std::unique_ptr<TFFPlayer> Player;
    int FileOpenCount = 0;
    int64_t Duration = -2;
    int FrameW = 0, FrameH = 0;
    std::vector<int64_t> Positions;
    std::vector<TPlayState> States;

    explicit TPlayerRig(int W = 320, int H = 240) {
        Window = std::make_unique<QWidget>();
        auto* Layout = new QVBoxLayout(Window.get());
        Layout->setContentsMargins(0, 0, 0, 0);
        Host = new TPlayerHost(Window.get());
        Layout->addWidget(Host);
        Window->resize(W, H);
        Window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
        Player = std::make_unique<TFFPlayer>();
        Player->OnFileOpen = [this](QObject*, int64_t D, int FW, int FH, int&, int&) {
            ++FileOpenCount;
            Duration = D;
            FrameW = FW;
            FrameH = FH;
        };
        Player->OnPosition = [this](QObject*, int64_t Pts) { Positions.push_back(Pts); };
        Player->OnState = [this](QObject*, TPlayState S) { States.push_back(S); };
    }
    ~TPlayerRig() { Player.reset(); }
    bool Open(const QString& File, bool Paused = false) {
        return Player->Open(File, Host->ScreenHandle(), Paused);
    }
    int64_t LastPosition() const { return Positions.empty() ? -1 : Positions.back(); }
    // The host window's content as the X server has it.
    QImage Grab() const {
        return QGuiApplication::primaryScreen()
            ->grabWindow(Host->winId())
            .toImage()
            .convertToFormat(QImage::Format_RGB888);
    }
};

bool LoadPlayerLibraries() {
    TFFPlayer Loader;
    return Loader.LoadLibraries(QString());
}

int64_t FramePts(int Frame) {
    return int64_t(Frame) * 1000000 / 25;
}

} // namespace

// Runs first so that a single-process run still sees the libraries unloaded.
TEST(PlayerWithoutLibraries, OpenFailsAndStartsNothing) {
    ASSERT_FALSE(FFLoader().Loaded(PlayerLibraries));
    TPlayerRig Rig;
    EXPECT_FALSE(Rig.Open(TMediaFixtures::FrameNumbered()));
    EXPECT_EQ(Rig.Player->LastErrorMessage(), QStringLiteral("libav or libsdl not loaded."));
    EXPECT_FALSE(Rig.Player->Playing());
    EXPECT_EQ(Rig.FileOpenCount, 0);
}

class PlayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(LoadPlayerLibraries()); }
};

TEST(PlayerEventRing, KeepsOneUndeliveredEntryPerKindRunAndDropsTheOldestWhenFull) {
    TPlayerEventRing Ring;
    Ring.Post({1, psPlay, 10});
    Ring.Post({1, psPlay, 20}); // replaces the undelivered position
    Ring.Post({2, psPause, 0});
    Ring.Post({2, psResume, 0}); // replaces the undelivered state
    Ring.Post({1, psPlay, 30});
    TPlayerEvent E = Ring.Take();
    EXPECT_EQ(E.Kind, 1);
    EXPECT_EQ(E.PTS, 20);
    E = Ring.Take();
    EXPECT_EQ(E.Kind, 2);
    EXPECT_EQ(E.State, psResume);
    EXPECT_EQ(Ring.Take().PTS, 30);
    EXPECT_EQ(Ring.Take().Kind, 0);

    for (int I = 0; I < 12; ++I)
        Ring.Post(I % 2 ? TPlayerEvent{2, psEnd, 0} : TPlayerEvent{1, psPlay, I});
    std::vector<TPlayerEvent> Taken;
    for (E = Ring.Take(); E.Kind; E = Ring.Take())
        Taken.push_back(E);
    ASSERT_EQ(Taken.size(), 10u); // the two oldest of twelve were dropped
    EXPECT_EQ(Taken.front().PTS, 2);
    EXPECT_EQ(Taken.back().Kind, 2);
}

TEST_F(PlayerTest, OpenFailuresKeepTheirTexts) {
    TPlayerRig Rig;
    const QString Missing = TMediaFixtures::Folder() + "/no-such-clip.avi";
    EXPECT_FALSE(Rig.Open(Missing));
    EXPECT_EQ(Rig.Player->LastErrorMessage(), Missing + ": no such file or directory");
    EXPECT_FALSE(Rig.Open(TMediaFixtures::NotMedia()));
    EXPECT_TRUE(Rig.Player->LastErrorMessage().startsWith(TMediaFixtures::NotMedia() + ": "));
    EXPECT_FALSE(Rig.Player->Playing());
    EXPECT_EQ(Rig.FileOpenCount, 0);
    // A failed open leaves the player usable.
    EXPECT_TRUE(Rig.Open(TMediaFixtures::FrameNumbered()));
}

TEST_F(PlayerTest, OpenReportsFileOnceThenRisingPositionsAndStopEnds) {
    TPlayerRig Rig;
    ASSERT_TRUE(Rig.Open(TMediaFixtures::FrameNumbered()));
    EXPECT_EQ(Rig.FileOpenCount, 1);
    EXPECT_NEAR(double(Rig.Duration), 3e6, 0.1e6);
    EXPECT_EQ(Rig.FrameW, 320);
    EXPECT_EQ(Rig.FrameH, 240);
    ASSERT_TRUE(WaitUntil([&] { return Rig.LastPosition() > 1000000; }, 5000));
    for (size_t I = 1; I < Rig.Positions.size(); ++I) {
        EXPECT_GT(Rig.Positions[I], Rig.Positions[I - 1]);
        EXPECT_GT(Rig.Positions[I] - Rig.Positions[I - 1], 10000); // the 10 ms rule
    }
    ASSERT_FALSE(Rig.States.empty());
    EXPECT_EQ(Rig.States.front(), psPlay);
    // Played to the end: the decoder is drained, so the last picture (frame 74) is on screen, the end is
    // reported and the last position is that picture's time.
    ASSERT_TRUE(WaitUntil([&] { return !Rig.States.empty() && Rig.States.back() == psEnd; }, 5000));
    int64_t Pts = -1;
    const QImage Last = Rig.Player->CurrentFrame(Pts)->copy();
    EXPECT_EQ(Pts, FramePts(74));
    EXPECT_EQ(ReadFrameNumber(Last), 74);
    EXPECT_TRUE(WaitUntil([&] { return Rig.LastPosition() == FramePts(74); }, 1000)) << Rig.LastPosition();
    Rig.Player->Stop(true);
    EXPECT_FALSE(Rig.Player->Playing());
    ASSERT_TRUE(WaitUntil([&] { return Rig.States.back() == psStop; }, 1000));
    EXPECT_EQ(Rig.FileOpenCount, 1);
}

TEST_F(PlayerTest, PauseThenResumeContinuesFromTheSamePlace) {
    TPlayerRig Rig;
    ASSERT_TRUE(Rig.Open(TMediaFixtures::Avi())); // video with sound: audio is the master clock
    ASSERT_TRUE(WaitUntil([&] { return Rig.LastPosition() > 700000; }, 5000));
    Rig.Player->Pause();
    ASSERT_TRUE(WaitUntil([&] { return Rig.States.back() == psPause; }, 1000));
    QTest::qWait(400); // pictures decoded before the pause may still reach the screen
    const int64_t Paused = Rig.LastPosition();
    QTest::qWait(600);
    EXPECT_EQ(Rig.LastPosition(), Paused);
    Rig.Positions.clear();
    Rig.Player->Resume();
    ASSERT_TRUE(WaitUntil([&] { return Rig.Positions.size() >= 3; }, 3000));
    EXPECT_EQ(Rig.States.back(), psResume);
    EXPECT_GE(Rig.Positions.front(), Paused - 50000);
    EXPECT_LE(Rig.Positions.front(), Paused + 300000);
}

TEST_F(PlayerTest, SeekWhilePausedShowsThePictureAtTheNewPlaceAndStaysPaused) {
    TPlayerRig Rig;
    ASSERT_TRUE(Rig.Open(TMediaFixtures::FrameNumbered()));
    ASSERT_TRUE(WaitUntil([&] { return Rig.LastPosition() > 200000; }, 5000));
    Rig.Player->Pause();
    int64_t Pts = -1;
    Rig.Player->CurrentFrame(Pts);
    const int64_t Before = Pts;
    ASSERT_GE(Before, 0);
    ASSERT_LT(Before, 1500000);

    const int64_t Target = 2000000; // frame 50; key frames every 12 frames
    Rig.Player->Seek(0, Target);
    ASSERT_TRUE(WaitUntil(
        [&] {
            Rig.Player->CurrentFrame(Pts);
            return Pts > 1500000;
        },
        3000));
    QImage* Picture = Rig.Player->CurrentFrame(Pts);
    EXPECT_LE(Pts, Target);
    EXPECT_GE(Pts, Target - FramePts(12));
    ASSERT_EQ(Picture->size(), QSize(320, 240));
    EXPECT_EQ(ReadFrameNumber(*Picture), int(std::llround(Pts * 25 / 1e6)));

    // Still paused: the picture and the position stay where the seek put them.
    QTest::qWait(400);
    int64_t Later = -1;
    Rig.Player->CurrentFrame(Later);
    EXPECT_EQ(Later, Pts);
    EXPECT_EQ(Rig.States.back(), psPause);
    // Seeking past the end goes to the end.
    Rig.Player->Seek(0, 60000000);
    EXPECT_TRUE(WaitUntil(
        [&] {
            Rig.Player->CurrentFrame(Pts);
            return Pts > 2500000;
        },
        3000));
}

TEST_F(PlayerTest, StopThenOpenStartsAgainFromTheBeginning) {
    TPlayerRig Rig;
    ASSERT_TRUE(Rig.Open(TMediaFixtures::FrameNumbered()));
    ASSERT_TRUE(WaitUntil([&] { return Rig.LastPosition() > 800000; }, 5000));
    Rig.Player->Stop(true);
    Rig.Positions.clear();
    int64_t Pts = 0;
    EXPECT_EQ(Rig.Player->CurrentFrame(Pts)->width(), 0);
    EXPECT_EQ(Pts, -1);
    ASSERT_TRUE(Rig.Open(TMediaFixtures::FrameNumbered()));
    ASSERT_TRUE(WaitUntil([&] { return !Rig.Positions.empty(); }, 3000));
    EXPECT_LT(Rig.Positions.front(), 300000);
    EXPECT_EQ(Rig.FileOpenCount, 2);
}

TEST_F(PlayerTest, AudioOnlyFileShowsAWaveformAndReportsAudioPositions) {
    TPlayerRig Rig;
    ASSERT_TRUE(Rig.Open(TMediaFixtures::AudioOnly()));
    EXPECT_EQ(Rig.FrameW, -1);
    EXPECT_EQ(Rig.FrameH, -1);
    ASSERT_TRUE(WaitUntil([&] { return Rig.LastPosition() > 500000; }, 5000));
    const QImage Shot = Rig.Grab();
    int White = 0;
    for (int Y = 0; Y < Shot.height(); ++Y)
        for (int X = 0; X < Shot.width(); ++X)
            White += qGray(Shot.pixel(X, Y)) > 200;
    EXPECT_GT(White, Shot.width()); // a tone draws bars across the window
    int64_t Pts = 0;
    EXPECT_EQ(Rig.Player->CurrentFrame(Pts)->width(), 0);
    EXPECT_EQ(Pts, -1);
}

TEST_F(PlayerTest, PictureFillsTheHostByTheAspectRulesAndFollowsItsSize) {
    TPlayerRig Rig(400, 200);
    ASSERT_TRUE(Rig.Open(TMediaFixtures::FrameNumbered()));
    ASSERT_TRUE(WaitUntil([&] { return Rig.LastPosition() > 400000; }, 5000));
    Rig.Player->Pause();
    // A picture decoded before the pause may still reach the screen, and the X server may show a
    // presented picture a moment later on a loaded machine: wait until the screen and the current
    // frame agree, reading both afresh each time.
    QImage Shot;
    int Shown = -1;
    const auto ScreenShowsCurrentFrame = [&](QSize Size, QRect Picture) {
        int64_t Pts = -1;
        Rig.Player->CurrentFrame(Pts);
        Shown = int(std::llround(Pts * 25 / 1e6));
        Shot = Rig.Grab();
        return Shot.size() == Size && ReadFrameNumber(Shot.copy(Picture)) == Shown;
    };
    // 4:3 into 400x200: 266x200 centred, black bands of 67 pixels left and right.
    EXPECT_TRUE(WaitUntil(
        [&] {
            return ScreenShowsCurrentFrame({400, 200}, {67, 0, 266, 200});
        },
        3000))
        << "the paused picture on screen is the current frame " << Shown;
    Shot.save(QDir::tempPath() + "/player-host-400x200.png");
    EXPECT_LT(qGray(Shot.pixel(20, 100)), 16);
    EXPECT_LT(qGray(Shot.pixel(380, 100)), 16);

    Rig.Window->resize(200, 300);
    // 4:3 into 200x300: 200x150 centred, bands of 75 pixels above and below.
    EXPECT_TRUE(WaitUntil(
        [&] {
            return ScreenShowsCurrentFrame({200, 300}, {0, 75, 200, 150});
        },
        3000))
        << "the picture is laid out again for the new size";
    EXPECT_LT(qGray(Shot.pixel(100, 30)), 16);
    EXPECT_LT(qGray(Shot.pixel(100, 270)), 16);
}

TEST_F(PlayerTest, ForcedFillLaysThePictureOutAgainAtOnce) {
    TPlayerRig Rig(400, 200);
    ASSERT_TRUE(Rig.Open(TMediaFixtures::FrameNumbered(), true));
    ASSERT_TRUE(WaitUntil([&] { return qGray(Rig.Grab().pixel(200, 100)) > 16; }, 3000));
    EXPECT_LT(qGray(Rig.Grab().pixel(20, 100)), 16);
    Rig.Player->SetAspectRatio(-1); // fill the whole window
    EXPECT_TRUE(WaitUntil([&] { return qGray(Rig.Grab().pixel(20, 100)) > 16; }, 2000));
}

TEST_F(PlayerTest, OddSizedPicturesFitTheEvenTextureAndTheHookCanDrawOnThem) {
    TPlayerRig Rig;
    std::vector<int64_t> HookPts;
    Rig.Player->Hook = true;
    Rig.Player->OnHook = [&](QObject*, QImage* Bitmap, int64_t Pts) {
        HookPts.push_back(Pts);
        Bitmap->fill(Qt::white);
    };
    ASSERT_TRUE(Rig.Open(TMediaFixtures::OddSize()));
    EXPECT_EQ(Rig.FrameW, 641);
    EXPECT_EQ(Rig.FrameH, 481);
    int64_t Pts = -1;
    ASSERT_TRUE(WaitUntil([&] { return Rig.Player->CurrentFrame(Pts)->width() > 0; }, 3000));
    QImage Shown = Rig.Player->CurrentFrame(Pts)->copy();
    EXPECT_EQ(Shown.size(), QSize(640, 480));
    EXPECT_GT(qGray(Shown.pixel(320, 240)), 235); // the hook's drawing is what is shown
    ASSERT_FALSE(HookPts.empty());
    EXPECT_EQ(HookPts.front(), 0);
}

TEST_F(PlayerTest, WithoutASoundDeviceTheVideoPlaysAlone) {
    const QByteArray Saved = qgetenv("SDL_AUDIODRIVER");
    qputenv("SDL_AUDIODRIVER", "no-such-sound-driver");
    QStringList Lines;
    FFLogger()->SetOnLog([&](QObject*, quint32, TLogLevel, const QString& Msg) { Lines << Msg; });
    TPlayerRig Rig;
    const bool Opened = Rig.Open(TMediaFixtures::Avi());
    qputenv("SDL_AUDIODRIVER", Saved);
    ASSERT_TRUE(Opened);
    EXPECT_TRUE(WaitUntil([&] { return Rig.LastPosition() > 500000; }, 5000));
    Rig.Player->Stop(true);
    FFLogger()->SetOnLog(nullptr);
    EXPECT_EQ(Lines.filter(QRegularExpression("^SDL_OpenAudio\\(\\) failed: .+")).size(), 1)
        << Lines.join("|").toStdString();
}

// Not a timed assertion: measures and prints the time to the first picture and to the picture after a seek.
TEST_F(PlayerTest, MeasuresTimeToFirstPictureAndAfterSeekOn720p) {
    TPlayerRig Rig(640, 360);
    const QString File = TMediaFixtures::Mp4();
    int64_t Pts = -1;
    QElapsedTimer Clock;
    Clock.start();
    ASSERT_TRUE(Rig.Open(File));
    ASSERT_TRUE(WaitUntil(
        [&] {
            Rig.Player->CurrentFrame(Pts);
            return Pts >= 0;
        },
        5000));
    const double FirstMs = Clock.nsecsElapsed() / 1e6;

    Rig.Player->Pause();
    Clock.restart();
    Rig.Player->Seek(0, 1500000);
    ASSERT_TRUE(WaitUntil(
        [&] {
            Rig.Player->CurrentFrame(Pts);
            return Pts >= 1000000;
        },
        5000));
    const double PausedSeekMs = Clock.nsecsElapsed() / 1e6;

    Rig.Player->Resume();
    // Playback runs at its own pace: on a loaded machine it may take long to get there.
    ASSERT_TRUE(WaitUntil([&] { return Rig.LastPosition() > 1600000; }, 30000))
        << Rig.LastPosition() << " " << Pts << " state " << Rig.States.back();
    Clock.restart();
    Rig.Player->Seek(0, 300000);
    ASSERT_TRUE(WaitUntil(
        [&] {
            Rig.Player->CurrentFrame(Pts);
            return Pts < 1000000;
        },
        5000));
    const double PlayingSeekMs = Clock.nsecsElapsed() / 1e6;
    printf(
        "[ MEASURE  ] 1280x720 H.264: open to first picture %.1f ms, seek to new picture %.1f ms (paused), "
        "%.1f ms (playing)\n",
        FirstMs, PausedSeekMs, PlayingSeekMs);
    RecordProperty("OpenToFirstPictureMs", int(FirstMs));
    RecordProperty("SeekToPictureMs", int(PausedSeekMs));
}

namespace {

// The frame number in the picture CurrentFrame returns, its PTS, and the frame number on screen.
struct TShown {
    int Frame = -1;
    int64_t Pts = -1;
    int Screen = -1;
};

TShown ReadShown(TPlayerRig& Rig) {
    TShown S;
    S.Frame = ReadFrameNumber(*Rig.Player->CurrentFrame(S.Pts));
    S.Screen = ReadFrameNumber(Rig.Grab());
    return S;
}

// Waits until the picture returned by CurrentFrame, its PTS, the last position event and the screen all
// show frame Frame at time Pts.
::testing::AssertionResult ShowsFrame(TPlayerRig& Rig, int Frame, int64_t Pts) {
    TShown S;
    if (WaitUntil(
            [&] {
                S = ReadShown(Rig);
                return S.Frame == Frame && S.Pts == Pts && S.Screen == Frame && Rig.LastPosition() == Pts;
            },
            8000))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "expected frame " << Frame << " at " << Pts << ", CurrentFrame shows " << S.Frame << " at "
           << S.Pts << ", the screen " << S.Screen << ", the last position is " << Rig.LastPosition();
}

// A 25 fps clip with the frame-number stripe, and the host size that its picture fills exactly.
struct TSeekClip {
    const char* Name;
    QString (*Make)();
    int HostWidth, HostHeight;
    int64_t Duration; // expected duration reported at open, microseconds (to 0.1 s)
    int Frames;
};

class PausedSeek : public PlayerTest, public ::testing::WithParamInterface<TSeekClip> {};

} // namespace

// Paused, a seek shows the picture at the target (decoded on from the key frame at or before it, in every
// container), and the picture, its time, the position and the screen agree; the player stays paused.
TEST_P(PausedSeek, LandsOnThePictureAtTheTargetAndStaysPaused) {
    const TSeekClip& Clip = GetParam();
    TPlayerRig Rig(Clip.HostWidth, Clip.HostHeight);
    ASSERT_TRUE(Rig.Open(Clip.Make()));
    EXPECT_NEAR(double(Rig.Duration), double(Clip.Duration), 100000.0);
    // Played for a while, so that the running clock is far from the first picture's time.
    ASSERT_TRUE(WaitUntil([&] { return Rig.LastPosition() > 1000000; }, 8000));
    EXPECT_LT(Rig.LastPosition(), Clip.Duration);
    Rig.Player->Pause();

    // Time 0 is the first picture; its time is where the other pictures are counted from.
    Rig.Player->Seek(0, 0);
    int64_t First = -1;
    ASSERT_TRUE(WaitUntil(
        [&] {
            const TShown S = ReadShown(Rig);
            First = S.Pts;
            return S.Frame == 0 && S.Screen == 0 && Rig.LastPosition() == S.Pts;
        },
        8000))
        << "CurrentFrame " << ReadShown(Rig).Frame << " at " << ReadShown(Rig).Pts << ", position "
        << Rig.LastPosition();
    EXPECT_GE(First, 0);
    EXPECT_LT(First, FramePts(3));
    const auto FrameAt = [&](int64_t Target) { return int((Target - First) / FramePts(1)); };

    // The middle (between key frames), a quarter frame after a picture's start, and near the end.
    for (const int64_t Target : {Clip.Duration / 2 + 10000, First + FramePts(Clip.Frames - 3) + 15000}) {
        Rig.Player->Seek(0, Target);
        const int Frame = FrameAt(Target);
        EXPECT_TRUE(ShowsFrame(Rig, Frame, First + FramePts(Frame))) << "seek to " << Target;
    }
    // A newer request made before the first was carried out wins.
    Rig.Player->Seek(0, Clip.Duration / 3);
    Rig.Player->Seek(0, FramePts(7) + First);
    EXPECT_TRUE(ShowsFrame(Rig, 7, First + FramePts(7)));

    // Still paused: nothing moves on.
    QTest::qWait(300);
    const TShown Still = ReadShown(Rig);
    EXPECT_EQ(Still.Frame, 7);
    EXPECT_EQ(Rig.LastPosition(), First + FramePts(7));
    EXPECT_EQ(Rig.States.back(), psPause);
    // Resume plays on from there.
    Rig.Player->Resume();
    EXPECT_TRUE(WaitUntil([&] { return Rig.LastPosition() > First + FramePts(12); }, 5000));
    EXPECT_EQ(Rig.States.back(), psResume);
}

const TSeekClip SeekClips[] = {
    {"AviFrameNumbered", TMediaFixtures::FrameNumbered, 320, 240, 3000000, 75},
    {"TransportStream5sKeyFrames", TMediaFixtures::TransportLongGop, 320, 240, 12000000, 300},
    {"StreamTimesFarFromContainerStart", TMediaFixtures::FarStart, 320, 240, 3000000, 75},
    {"Mp4720p2sKeyFrames", TMediaFixtures::Hd720LongGop, 320, 180, 6000000, 150},
};

INSTANTIATE_TEST_SUITE_P(Player, PausedSeek, ::testing::ValuesIn(SeekClips),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(PlayerTest, SeekWhilePlayingDoesNotLandAfterTheTarget) {
    TPlayerRig Rig;
    ASSERT_TRUE(Rig.Open(TMediaFixtures::TransportLongGop())); // key frames at 0, 5 and 10 s
    ASSERT_TRUE(WaitUntil([&] { return Rig.LastPosition() > 300000; }, 8000));
    const int64_t Target = 7000000;
    Rig.Player->Seek(0, Target);
    // The first position past the old place is the target's, not the next key frame's (10 s).
    ASSERT_TRUE(WaitUntil([&] { return Rig.LastPosition() > 5000000; }, 8000));
    EXPECT_LE(Rig.LastPosition(), Target + 100000);
    EXPECT_GE(Rig.LastPosition(), Target - 100000);
}

// The end of a file drains the decoder: a file of one picture that the decoder holds back shows it. The
// end is one state event, reported again only after playing on, and it is not logged as an error.
TEST_F(PlayerTest, OnePictureFileShowsItsPictureAndEndsOnce) {
    QStringList Errors;
    FFLogger()->SetOnLog([&](QObject*, quint32, TLogLevel Level, const QString& Msg) {
        if (Level <= llError)
            Errors << Msg;
    });
    TPlayerRig Rig;
    ASSERT_TRUE(Rig.Open(TMediaFixtures::OnePicture()));
    EXPECT_TRUE(ShowsFrame(Rig, 0, 0));
    EXPECT_TRUE(WaitUntil([&] { return !Rig.States.empty() && Rig.States.back() == psEnd; }, 5000));
    // Standing at the end for a while (the refresh runs every few milliseconds) reports nothing more.
    QTest::qWait(1000);
    EXPECT_EQ(std::count(Rig.States.begin(), Rig.States.end(), psEnd), 1);
    Rig.Player->Seek(0, 0);
    EXPECT_TRUE(WaitUntil([&] { return std::count(Rig.States.begin(), Rig.States.end(), psEnd) == 2; }, 5000));
    Rig.Player->Stop(true);
    FFLogger()->SetOnLog(nullptr);
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join("|").toStdString();
}

// Paused, a seek in a file without pictures moves the position and leaves the player paused; Resume plays.
TEST_F(PlayerTest, PausedSeekWithoutVideoStaysPaused) {
    TPlayerRig Rig;
    ASSERT_TRUE(Rig.Open(TMediaFixtures::AudioOnly()));
    ASSERT_TRUE(WaitUntil([&] { return Rig.LastPosition() > 300000; }, 5000));
    Rig.Player->Pause();
    Rig.Player->Seek(0, 1500000);
    ASSERT_TRUE(WaitUntil([&] { return std::llabs(Rig.LastPosition() - 1500000) < 30000; }, 3000))
        << Rig.LastPosition();
    QTest::qWait(400);
    EXPECT_LT(std::llabs(Rig.LastPosition() - 1500000), 30000) << "still paused";
    EXPECT_EQ(Rig.States.back(), psPause);
    Rig.Player->Resume();
    EXPECT_TRUE(WaitUntil([&] { return Rig.LastPosition() > 1700000; }, 3000));
    EXPECT_EQ(Rig.States.back(), psResume);
}

namespace {

// A named pipe in a temporary folder; Hold keeps a writer on it that never writes.
struct TNamedPipe {
    QTemporaryDir Folder;
    QString Path;
    int Writer = -1;
    explicit TNamedPipe(bool Hold) : Path(Folder.path() + "/pipe.ts") {
        EXPECT_EQ(mkfifo(QFile::encodeName(Path).constData(), 0600), 0);
        if (Hold) // read and write: does not wait for a reader
            Writer = open(QFile::encodeName(Path).constData(), O_RDWR | O_NONBLOCK);
    }
    ~TNamedPipe() {
        if (Writer >= 0)
            close(Writer);
    }
};

} // namespace

// Opening a named pipe never hangs: without a writer it fails at once; with a silent writer Stop cancels
// it and the time limit ends it, each with its own message; the player opens the next file normally.
TEST_F(PlayerTest, OpeningANamedPipeEndsWithoutWriterOnStopAndAtTheTimeLimit) {
    enum TEnd { NoWriter, StopCalled, TimeLimit };
    for (const TEnd End : {NoWriter, StopCalled, TimeLimit}) {
        SCOPED_TRACE(int(End));
        TNamedPipe Pipe(End != NoWriter);
        TPlayerRig Rig;
        Rig.Player->OpenTimeLimit = End == TimeLimit ? 300 : 60000;
        if (End == StopCalled)
            QTimer::singleShot(200, Rig.Player.get(), [&] { Rig.Player->Stop(false); });
        EXPECT_FALSE(Rig.Open(Pipe.Path));
        const QString Message = Rig.Player->LastErrorMessage();
        if (End == NoWriter)
            EXPECT_TRUE(Message.startsWith(Pipe.Path + ": ") && !Message.contains("cancelled"))
                << Message.toStdString();
        else if (End == StopCalled)
            EXPECT_EQ(Message, Pipe.Path + ": opening was cancelled.");
        else
            EXPECT_EQ(Message, Pipe.Path + ": opening took longer than 300 ms and was given up.");
        EXPECT_FALSE(Rig.Player->Playing());
        EXPECT_EQ(Rig.FileOpenCount, 0);
        ASSERT_TRUE(Rig.Open(TMediaFixtures::FrameNumbered()));
        EXPECT_TRUE(WaitUntil([&] { return Rig.LastPosition() > 200000; }, 5000));
    }
}

// An Open made from an event served while another Open waits (for its file, or for the previous playback
// to stop) supersedes it: the earlier call returns false and the newer file plays.
TEST_F(PlayerTest, OpenFromAnEventDuringAnotherOpenSupersedesIt) {
    for (const bool WhilePlaying : {false, true}) {
        SCOPED_TRACE(WhilePlaying);
        TNamedPipe Pipe(true);
        TPlayerRig Rig;
        if (WhilePlaying) {
            ASSERT_TRUE(Rig.Open(TMediaFixtures::Avi()));
            ASSERT_TRUE(WaitUntil([&] { return Rig.LastPosition() > 100000; }, 5000));
        }
        int Nested = -1;
        const QString Newer = TMediaFixtures::FrameNumbered(),
                      Earlier = WhilePlaying ? TMediaFixtures::Mp4() : Pipe.Path;
        QTimer::singleShot(WhilePlaying ? 0 : 200, Rig.Player.get(),
                           [&] { Nested = Rig.Open(Newer) ? 1 : 0; });
        const bool Outer = Rig.Open(Earlier);
        ASSERT_TRUE(WaitUntil([&] { return Nested >= 0; }, 5000));
        EXPECT_FALSE(Outer);
        EXPECT_EQ(Nested, 1);
        EXPECT_EQ(Rig.FrameW, 320); // the newer file's facts
        Rig.Positions.clear();
        EXPECT_TRUE(WaitUntil([&] { return Rig.LastPosition() > 300000; }, 5000));
        int64_t Pts = -1;
        EXPECT_GE(ReadFrameNumber(*Rig.Player->CurrentFrame(Pts)), 0); // the numbered clip is on screen
        Rig.Player->Stop(true);
        EXPECT_FALSE(Rig.Player->Playing());
    }
}

namespace {

double Median(std::vector<double> Values) {
    std::sort(Values.begin(), Values.end());
    return Values.empty() ? 0 : Values[Values.size() / 2];
}

} // namespace

// Not a timed assertion: measures and prints the medians of open to first picture and of paused seeks that
// decode on from the key frame, on clips with long gaps between key frames.
TEST_F(PlayerTest, MeasuresOpenAndPausedSeekMedians) {
    struct TMeasured {
        const char* Name;
        QString (*Make)();
        int W, H;
        int64_t Duration;
    };
    for (const TMeasured& Clip : {TMeasured{"1280x720 H.264 MP4, key frames 2 s apart",
                                            TMediaFixtures::Hd720LongGop, 640, 360, 6000000},
                                  TMeasured{"320x240 H.264 MPEG-TS, key frames 5 s apart",
                                            TMediaFixtures::TransportLongGop, 320, 240, 12000000}}) {
        TPlayerRig Rig(Clip.W, Clip.H);
        std::vector<double> OpenMs, SeekMs;
        int64_t Pts = -1;
        QElapsedTimer Clock;
        for (int I = 0; I < 5; ++I) {
            Rig.Player->Stop(true); // the time to stop the previous file is not counted
            Clock.start();
            ASSERT_TRUE(Rig.Open(Clip.Make(), I % 2 == 1));
            ASSERT_TRUE(WaitUntil([&] { return Rig.Player->CurrentFrame(Pts)->width() > 0; }, 8000));
            OpenMs.push_back(Clock.nsecsElapsed() / 1e6);
        }
        ASSERT_TRUE(WaitUntil([&] { return !Rig.Positions.empty(); }, 5000));
        Rig.Player->Pause();
        const int64_t First = Rig.Player->CurrentFrame(Pts) ? 0 : 0;
        // Targets spread over the key-frame gaps, some just before a key frame (the most to decode).
        for (int I = 0; I < 15; ++I) {
            const int64_t Target = (Clip.Duration - 200000) * ((I * 7) % 15) / 15 + 13000 + First;
            const int64_t Before = Pts;
            Clock.start();
            Rig.Player->Seek(0, Target);
            ASSERT_TRUE(WaitUntil(
                [&] {
                    Rig.Player->CurrentFrame(Pts);
                    return Pts <= Target && Pts > Target - FramePts(1) &&
                           (Pts != Before || Target < FramePts(1));
                },
                8000))
                << Target << " " << Pts;
            SeekMs.push_back(Clock.nsecsElapsed() / 1e6);
        }
        printf("[ MEASURE  ] %s: open to first picture median %.1f ms, paused seek median %.1f ms, slowest "
               "%.1f ms\n",
               Clip.Name, Median(OpenMs), Median(SeekMs), *std::max_element(SeekMs.begin(), SeekMs.end()));
    }
}

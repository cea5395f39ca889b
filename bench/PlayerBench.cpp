// The preview player's open to first picture and paused seek to picture on a 1280x720 H.264 clip, in a
// real X window (run it under xvfb-run with SDL_AUDIODRIVER=dummy). Each figure is a median.
// Usage: cvs_player_bench WORK-FOLDER [RUNS]
#include "bench/BenchClips.h"
#include "lanes/LaneReader.h"
#include "media/FFmpegLoader.h"
#include "player/FFPlay.h"
#include "player/PlayerHost.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QVBoxLayout>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>

namespace {

// Serves the main thread's events until Done holds; false after Ms milliseconds.
bool WaitUntil(const std::function<bool()>& Done, int Ms) {
    QElapsedTimer Clock;
    Clock.start();
    while (!Done()) {
        if (Clock.elapsed() > Ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QThread::usleep(500);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QApplication App(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: cvs_player_bench WORK-FOLDER [RUNS]\n");
        return 2;
    }
    const int Runs = argc > 2 ? std::max(3, std::atoi(argv[2])) : 9;
    try {
        const QString File = Hd720Clip(QString::fromLocal8Bit(argv[1]));
        QWidget Window;
        auto* Layout = new QVBoxLayout(&Window);
        Layout->setContentsMargins(0, 0, 0, 0);
        auto* Host = new TPlayerHost(&Window);
        Layout->addWidget(Host);
        Window.resize(640, 360);
        Window.show();
        WaitUntil([&] { return Window.isVisible(); }, 5000);
        QCoreApplication::processEvents();

        TFFPlayer Player;
        if (!Player.LoadLibraries(QString()))
            throw std::runtime_error(Player.LastErrorMessage().toStdString());
        if (!FFLoader().Load(EngineLibraries)) // the lanes read through the shared library set
            throw std::runtime_error("the media libraries cannot be loaded");
        std::vector<double> OpenMs;
        int64_t Pts = -1;
        QElapsedTimer Clock;
        for (int I = 0; I < Runs; ++I) {
            Player.Stop(true); // stopping the previous file is not counted
            Clock.start();
            if (!Player.Open(File, Host->ScreenHandle(), false))
                throw std::runtime_error(Player.LastErrorMessage().toStdString());
            if (!WaitUntil([&] { return Player.CurrentFrame(Pts)->width() > 0; }, 10000))
                throw std::runtime_error("no picture after opening");
            OpenMs.push_back(double(Clock.nsecsElapsed()) / 1e6);
        }
        WaitUntil([&] { return false; }, 300);
        Player.Pause();
        // Targets spread over the clip and over the key-frame gaps (2 s), each a picture's time plus a bit.
        std::vector<double> SeekMs;
        const int Seeks = Runs * 2 + 1;
        for (int I = 0; I < Seeks; ++I) {
            const int Frame = (I * 97 + 13) % 240;
            const int64_t Target = int64_t(Frame) * 40000 + 1000;
            const int64_t Expected = int64_t(Frame) * 40000;
            Clock.start();
            Player.Seek(0, Target);
            if (!WaitUntil(
                    [&] {
                        Player.CurrentFrame(Pts);
                        return Pts == Expected;
                    },
                    10000))
                throw std::runtime_error("the seek did not show its picture");
            SeekMs.push_back(double(Clock.nsecsElapsed()) / 1e6);
        }
        Player.Stop(true);

        // Smoothness: the clip played through to its end, alone and while the time line's lanes of the
        // 10-minute clip are read (key frames, thumbnails, waveform), counting pictures shown late.
        QTemporaryDir Cache;
        const QString LanesFile = Scene720pClip(QString::fromLocal8Bit(argv[1]));
        bool Ended = false;
        Player.OnState = [&](QObject*, TPlayState State) { Ended = Ended || State == psEnd; };
        const auto PlayThrough = [&](bool WithLanes) {
            TLaneReader Reader;
            Reader.CacheFolder = Cache.path();
            const int Before = Player.LatePictures();
            Ended = false;
            if (!Player.Open(File, Host->ScreenHandle(), false))
                throw std::runtime_error(Player.LastErrorMessage().toStdString());
            if (WithLanes)
                Reader.Start(LanesFile);
            if (!WaitUntil([&] { return Ended; }, 60000))
                throw std::runtime_error("the clip did not play to its end");
            const bool LanesDone = !WithLanes || Reader.Complete();
            Player.Stop(true);
            return std::make_pair(Player.LatePictures() - Before, LanesDone);
        };
        const int LateAlone = PlayThrough(false).first;
        const auto [LateWithLanes, LanesDone] = PlayThrough(true);
        PrintRow(QStringLiteral("preview: late pictures playing 1280x720 H.264 while the lanes fill"),
                 QString::number(LateWithLanes),
                 QStringLiteral("of 250 pictures; %1 late playing alone; lanes of a 10-minute 720p file %2; "
                                "goal 0")
                     .arg(LateAlone)
                     .arg(LanesDone ? QStringLiteral("complete during playback")
                                    : QStringLiteral("still filling at the end")));
        PrintRow(QStringLiteral("preview: open to first picture, 1280x720 H.264"),
                 QStringLiteral("%1 ms").arg(Median(OpenMs), 0, 'f', 1),
                 QStringLiteral("median of %1, first open of the process %2 ms; goal < 200 ms")
                     .arg(Runs)
                     .arg(OpenMs.front(), 0, 'f', 1));
        PrintRow(QStringLiteral("preview: paused seek to picture, 1280x720 H.264"),
                 QStringLiteral("%1 ms").arg(Median(SeekMs), 0, 'f', 1),
                 QStringLiteral("median of %1, slowest %2 ms; goal < 60 ms")
                     .arg(Seeks)
                     .arg(*std::max_element(SeekMs.begin(), SeekMs.end()), 0, 'f', 1));
    } catch (const std::exception& E) {
        std::fprintf(stderr, "cvs_player_bench: %s\n", E.what());
        return 1;
    }
    return 0;
}

// The engine's floating preview window: shown from a worker, captioned with the frame time, closed by the
// user.
#include "engine/FFmpegPreviewer.h"
#include "media/MyUtils.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

// Runs Step on a worker thread while the main thread serves its hand-overs; false after 10 s.
bool RunOnWorker(const std::function<void()>& Step) {
    // Done is atomic because the worker sets it while the main thread polls it; the lambda
    // captures by reference, which holds only because join runs before the function returns.
    std::atomic<bool> Done{false};
    std::thread Worker([&] {
        Step();
        Done.store(true);
    });
    QElapsedTimer Timer;
    Timer.start();
    // The main thread serves pending messages every 2 ms, so a step that hands work to the main
    // thread (such as showing the window) can finish; polling gives up after 10000 ms.
    while (!Done.load() && Timer.elapsed() < 10000) {
        ProcessPendingMessages();
        QThread::msleep(2);
    }
    // One last pass serves hand-overs posted just before the worker set Done, before joining it.
    ProcessPendingMessages();
    Worker.join();
    return Done.load();
}

// The first visible top-level TPreviewWindow, or nullptr when none is shown.
TPreviewWindow* OpenPreviewWindow() {
    for (QWidget* Widget : QApplication::topLevelWidgets())
        if (auto* Window = dynamic_cast<TPreviewWindow*>(Widget); Window && Window->isVisible())
            return Window;
    return nullptr;
}

TEST(FFmpegPreviewer, ShowsFramesOnTopUntilTheUserClosesIt) {
    QImage Frame(160, 120, QImage::Format_BGR888);
    Frame.fill(Qt::red);
    auto Previewer = std::make_unique<TPreviewer>();
    bool Shown = false;
    // The time 3723456789 read as microseconds is 3723.456789 s, that is 1 h 2 min 3.456 s, the
    // caption checked below.
    ASSERT_TRUE(RunOnWorker([&] { Shown = Previewer->ShowFrame(Frame, 1, 3723456789); }));
    EXPECT_TRUE(Shown);
    TPreviewWindow* Window = OpenPreviewWindow();
    ASSERT_NE(Window, nullptr);
    EXPECT_EQ(Window->windowTitle(), "01:02:03.456");
    EXPECT_EQ(Window->size(), QSize(160, 120));
    EXPECT_TRUE(Window->windowFlags() & Qt::WindowStaysOnTopHint);
    // Masking with Qt::WindowType_Mask keeps only the window type, which must be exactly Qt::Tool.
    EXPECT_EQ(Window->windowFlags() & Qt::WindowType_Mask, Qt::Tool);
    // The pixel at the centre of the 160x120 grab must be the frame's fill colour.
    EXPECT_EQ(Window->grab().toImage().pixelColor(80, 60), QColor(Qt::red));

    // Closing the window as the user would makes the next ShowFrame return false.
    Window->close();
    ASSERT_TRUE(RunOnWorker([&] { Shown = Previewer->ShowFrame(Frame, 2, 0); }));
    EXPECT_FALSE(Shown) << "closed by the user";
    // The previewer is destroyed on a worker while the main thread serves its hand-overs.
    ASSERT_TRUE(RunOnWorker([&] { Previewer.reset(); }));
    EXPECT_EQ(OpenPreviewWindow(), nullptr);
    for (QWidget* Widget : QApplication::topLevelWidgets())
        EXPECT_EQ(dynamic_cast<TPreviewWindow*>(Widget), nullptr) << "the window is freed with its owner";
}

} // namespace

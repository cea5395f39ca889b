// The engine's own floating preview window: a small always-on-top tool window showing output frames.
#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <memory>

// The window itself; lives on the main thread. Dragging works from any point of the picture.
class TPreviewWindow : public QWidget {
public:
    TPreviewWindow();
    // Shows Frame (already copied) with the time text as caption; the first frame sets the window's size.
    void ShowPicture(const QImage& Frame, const QString& Caption);
    // True once the user has closed the window.
    bool Closed() const { return FClosed; }

protected:
    void paintEvent(QPaintEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;

private:
    QImage FFrame;
    bool FSized = false;
    bool FClosed = false;
};

// Owned by the worker that converts; the window is created, painted and destroyed on the main thread.
class TPreviewer {
public:
    TPreviewer() = default;
    ~TPreviewer();
    TPreviewer(const TPreviewer&) = delete;
    TPreviewer& operator=(const TPreviewer&) = delete;

    // Shows Bitmap captioned with PTS (microseconds); waits until it is painted. False once the user has
    // closed the window (or when the program has no widgets): nothing more is shown then.
    bool ShowFrame(const QImage& Bitmap, int FrameNumber, int64_t PTS);
    // The window while it is open (main thread only; for tests and hosts that place it).
    TPreviewWindow* Window() const { return FWindow.data(); }

private:
    std::atomic<bool> FClosed{false};
    QPointer<TPreviewWindow> FWindow; // touched on the main thread only
    int FFrameNumber = 0;
    int64_t FPTS = 0;
};

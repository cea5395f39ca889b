// The engine's floating preview window and its owner, which hands every window operation to the main thread.
#include "engine/FFmpegPreviewer.h"

#include "media/MyUtils.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

TPreviewWindow::TPreviewWindow() : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TPreviewWindow::ShowPicture(const QImage& Frame, const QString& Caption) {
    FFrame = Frame;
    setWindowTitle(Caption);
    if (!FSized) {
        FSized = true;
        resize(Frame.size());
        if (const QScreen* Screen = screen())
            move(Screen->availableGeometry().center() - rect().center());
        show();
    }
    update();
}

void TPreviewWindow::paintEvent(QPaintEvent*) {
    QPainter Painter(this);
    Painter.drawImage(0, 0, FFrame);
}

void TPreviewWindow::closeEvent(QCloseEvent* Event) {
    FClosed = true;
    Event->accept();
}

void TPreviewWindow::mousePressEvent(QMouseEvent* Event) {
    // The window has only a small tool caption: a press anywhere starts moving it.
    if (Event->button() == Qt::LeftButton && windowHandle() && windowHandle()->startSystemMove()) {
        Event->accept();
        return;
    }
    QWidget::mousePressEvent(Event);
}

TPreviewer::~TPreviewer() {
    RunInMainThread([this] { delete FWindow.data(); });
}

bool TPreviewer::ShowFrame(const QImage& Bitmap, int FrameNumber, int64_t PTS) {
    // A program without widgets (the headless tool) has nowhere to show it: as if closed at once.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        FClosed.store(true);
    if (FClosed.load())
        return false;
    FFrameNumber = FrameNumber;
    FPTS = PTS;
    RunInMainThread([this, &Bitmap] {
        if (!FWindow)
            FWindow = new TPreviewWindow();
        if (FWindow->Closed()) {
            FClosed.store(true);
            return;
        }
        // A deep copy: the converter reuses its bitmap for the next frame while the window still shows this.
        FWindow->ShowPicture(Bitmap.copy(), FormatDuration(FPTS));
    });
    return !FClosed.load();
}

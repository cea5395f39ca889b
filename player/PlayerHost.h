// The native widget that hosts the player's picture: SDL draws into its window.
#pragma once

#include <QWidget>

// A native child window for the player: Qt paints nothing into it (SDL does while playing), a click
// gives it the keyboard focus, and its window handle is what the player's Open takes.
class TPlayerHost : public QWidget {
    Q_OBJECT
public:
    explicit TPlayerHost(QWidget* Parent = nullptr);
    // Announces WindowClosing while the native window still exists.
    ~TPlayerHost() override;
    // No Qt painting: the window's content is SDL's.
    QPaintEngine* paintEngine() const override { return nullptr; }
    // The handle to pass to TCustomPlayer::Open.
    quintptr ScreenHandle() { return quintptr(winId()); }

signals:
    // The native window is about to go: whoever draws into it lets go of it now.
    void WindowClosing();

protected:
    void mousePressEvent(QMouseEvent* Event) override;
    void paintEvent(QPaintEvent* Event) override;
};

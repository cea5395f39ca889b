// The play thread with the SDL event loop, and the host window the picture is drawn into.
#include "player/FFPlay.h"
#include "player/FFPlayInternal.h"
#include "player/PlayerHost.h"

#include <QEvent>
#include <QResizeEvent>
#include <QWidget>

// ---- Play thread and the SDL event loop ----

void TCustomPlayer::PlayThreadRun(std::shared_ptr<TEventThreadState> Events) {
    SetState(psPlay);
    {
        // The window (made once for the host) is ready while the first picture is decoded.
        std::lock_guard<std::recursive_mutex> Guard(FStateLock);
        TPlayback* P = FPlayback.load();
        if (P && (P->VideoStream || P->ShowWaveform) && !FSdl->Renderer)
            SetVideoMode(P);
    }
    for (;;) {
        SDL_Event E;
        if (!SDLF(SDL_WaitEventTimeout)(&E, 100))
            E.type = SDL_FIRSTEVENT; // nothing arrived: only look whether playback is still open
        std::lock_guard<std::recursive_mutex> Guard(FStateLock);
        TPlayback* P = FPlayback.load();
        if (!P)
            break;
        // Quit, refresh and picture events name their playback: those of an earlier file are passed over.
        const bool Mine = E.type == SDL_USEREVENT && E.user.data2 == reinterpret_cast<void*>(P->Number);
        if (E.type == SDL_QUIT || (E.type == SDL_USEREVENT && E.user.code == ueQuit && Mine)) {
            ShutdownPlayback();
            break;
        }
        if (E.type == SDL_WINDOWEVENT) {
            // SDL learns a foreign window's new size only from the window system's later notice; the
            // picture drawn at the resize request may have gone to the old surface, so draw it again.
            if (E.window.event == SDL_WINDOWEVENT_SIZE_CHANGED || E.window.event == SDL_WINDOWEVENT_RESIZED)
                SetVideoMode(P);
            if (E.window.event == SDL_WINDOWEVENT_EXPOSED || E.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                E.window.event == SDL_WINDOWEVENT_RESIZED)
                ShowPicture(P);
            continue;
        }
        if (E.type != SDL_USEREVENT)
            continue;
        switch (E.user.code) {
        case ueResize: {
            const int W = int(intptr_t(E.user.data1)), H = int(intptr_t(E.user.data2));
            if (W > 0 && H > 0) {
                ScreenWidth = W;
                ScreenHeight = H;
                SetVideoMode(P);
                ShowPicture(P);
            }
            break;
        }
        case ueExpose:
            ShowPicture(P);
            break;
        case ueAllocPicture:
            if (Mine) {
                SetVideoMode(P);
                CreatePictureOverlay(P);
            }
            break;
        case ueRefresh:
            if (Mine && E.user.data1 == P)
                RefreshDisplay(P);
            break;
        case ueRelayout:
            SetVideoMode(P);
            ShowPicture(P);
            break;
        default:
            break;
        }
    }
    SetState(psStop);
    Events->Terminated = true;
    FRing.Wake();
    FPlayThreadFinished.Set();
}

// ---- Host window ----

void TCustomPlayer::AttachHost(quintptr Handle) {
    DetachHost();
    if (Handle == 0)
        return;
    if (QWidget* W = QWidget::find(WId(Handle))) {
        FHostWidget = W;
        W->installEventFilter(this);
    }
}

void TCustomPlayer::DetachHost() {
    if (FHostWidget)
        FHostWidget->removeEventFilter(this);
    FHostWidget = nullptr;
}

bool TCustomPlayer::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == FHostWidget && FPlayback.load()) {
        switch (Event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
            FHostWidget->setFocus(Qt::MouseFocusReason);
            break;
        case QEvent::Resize: {
            // SDL does not follow a foreign window's size: hand the new size to the rendering thread.
            const qreal Ratio = FHostWidget->devicePixelRatioF();
            const QSize S = static_cast<QResizeEvent*>(Event)->size();
            PushUserEvent(ueResize, int(std::lround(S.width() * Ratio)),
                          int(std::lround(S.height() * Ratio)));
            break;
        }
        case QEvent::Paint:
        case QEvent::UpdateRequest:
            // Painting is SDL's while playing.
            PushUserEvent(ueExpose);
            return true;
        default:
            break;
        }
    }
    return TFFBaseComponent::eventFilter(Watched, Event);
}

// The native widget that hosts the player's picture.
#include "player/PlayerHost.h"

#include <QMouseEvent>

TPlayerHost::TPlayerHost(QWidget* Parent) : QWidget(Parent) {
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_PaintOnScreen);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::ClickFocus);
    setMinimumSize(16, 16);
}

TPlayerHost::~TPlayerHost() {
    emit WindowClosing();
}

void TPlayerHost::mousePressEvent(QMouseEvent* Event) {
    setFocus(Qt::MouseFocusReason);
    QWidget::mousePressEvent(Event);
}

void TPlayerHost::paintEvent(QPaintEvent*) {
    // Nothing: SDL paints the window while a file plays.
}

// Thumbnails: the fit rule and the black picture.
#include "app/BitmapPAS.h"

#include <QPainter>
#include <cmath>

// Fills the axis whose ratio of picture to area is larger and centres the other. For 640 x 480 in
// a 320 x 320 area, A is 2 and B is 1.5, so the width fills. The drawn height is 480 / 2 = 240,
// and M = (320 - 240) / 2 = 40, giving 320 x 240 at top + 40.
QRect FitRect(const QSize& Size, const QRect& Area) {
    // The product is taken in 64 bits so that large sizes cannot overflow; a zero or negative
    // dimension gives the empty rectangle.
    const int64_t Pixels = int64_t(Size.width()) * Size.height();
    if (Pixels <= 0 || Area.width() <= 0 || Area.height() <= 0)
        return {};
    const double A = double(Size.width()) / Area.width();
    const double B = double(Size.height()) / Area.height();
    if (A >= B) {
        const int M = int(std::lround((Area.height() - Size.height() / A) / 2));
        return QRect(QPoint(Area.left(), Area.top() + M), QSize(Area.width(), Area.height() - 2 * M));
    }
    const int M = int(std::lround((Area.width() - Size.width() / B) / 2));
    return QRect(QPoint(Area.left() + M, Area.top()), QSize(Area.width() - 2 * M, Area.height()));
}

void BitmapPAS(QPainter& Canvas, const QImage& Picture, const QRect& Area) {
    const QRect Target = FitRect(Picture.size(), Area);
    if (Target.isEmpty())
        return;
    Canvas.setRenderHint(QPainter::SmoothPixmapTransform);
    Canvas.drawImage(Target, Picture);
}

QImage BlackiePicture() {
    QImage Picture(320, 240, QImage::Format_Mono);
    Picture.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    // Index 0 of the colour table is black, so filling with 0 turns every pixel black.
    Picture.fill(0);
    return Picture;
}

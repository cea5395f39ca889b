// Thumbnails: a picture drawn into an area without distortion, and the black "BLACKIE" picture.
#pragma once

#include <QImage>
#include <QRect>
#include <QSize>

class QPainter;

// The rectangle of Area that a picture of Size takes when drawn without distortion: full width or full
// height, centred, the margins rounded; an empty rectangle when Size has no pixels.
QRect FitRect(const QSize& Size, const QRect& Area);

// Draws Picture stretched into FitRect(Picture.size(), Area); the rest of Area is left as it is.
void BitmapPAS(QPainter& Canvas, const QImage& Picture, const QRect& Area);

// The solid black 320 x 240 one-bit picture "BLACKIE" that cleared thumbnails show.
QImage BlackiePicture();

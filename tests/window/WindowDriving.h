// Helpers of the window tests that drive the real window: waiting on the main thread's events, reading
// what the preview shows, dropping a file, and the modal windows a person answers.
#pragma once

#include "app/Unit1.h"

#include <QImage>
#include <QString>
#include <functional>
#include <ostream>

// Runs the main thread's events until Done holds; false after Ms milliseconds.
bool WaitUntil(const std::function<bool()>& Done, int Ms = 60000);

// Gives Form the output folder OutputFolder (made when missing), shows it and waits until it is the active
// window, as after a person started it; false when it does not get there.
bool ShowActiveWithOutputFolder(TForm1& Form, const QString& OutputFolder);

// Runs the main thread's events for Ms milliseconds.
void RunEvents(int Ms);

// True when no pixel of Picture is brighter than a dark grey.
bool AllBlack(const QImage& Picture);

// The part of Picture brighter than a dark grey (empty when all of it is black).
QRect LitRect(const QImage& Picture);

// What the X server shows of the preview's window, without the black bars beside or above the picture
// that keeps its shape in a preview of other proportions.
QImage PictureOnScreen(QWidget* Preview);

// Drops the local file Path on Form as a file manager would: the drag enters, then the drop. False when
// the window refused the drag.
bool DropFile(QWidget* Form, const QString& Path);

// The frame number of the picture the player shows, -1 without one (or without a number in it).
int ShownFrame(TForm1& F);

// The position field's time in seconds.
double PositionSeconds(const TForm1& F);

// The message box a finished run shows, as "caption|text": the completion and the file written.
QString CompletedMessage(const QString& Output);

// Presses and releases Key as a person does: to the widget that has the keyboard focus (Form without one).
void PressKey(QWidget* Form, int Key, Qt::KeyboardModifiers Modifiers = Qt::NoModifier);

// Clicks Widget with the left button at its middle, as a person does: the click moves the focus by the
// widget's policy.
void ClickWidget(QWidget* Widget);

// Texts in test failures as text, not as bytes.
inline void PrintTo(const QString& Text, std::ostream* Os) {
    *Os << '"' << Text.toStdString() << '"';
}

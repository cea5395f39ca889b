// The lossless cut's choice of where it cuts: at the key frames, or exactly at the marks with the pictures
// between each mark and its key frame re-encoded.
#pragma once

#include <QWidget>

class QRadioButton;

class TLosslessModeChoice : public QWidget {
public:
    // Makes the two choices one above the other, "Cut at key frames" chosen; both texts show whole, which a
    // list in the page's field column could not.
    explicit TLosslessModeChoice(QWidget* Parent);
    // True when "Exact (re-encode the edges)" is chosen.
    bool Exact() const;
    // The two choices, for the window's tests.
    QRadioButton* KeyFramesButton() const { return KeyFrames; }
    QRadioButton* ExactButton() const { return ExactCut; }

private:
    QRadioButton* KeyFrames = nullptr;
    QRadioButton* ExactCut = nullptr;
};

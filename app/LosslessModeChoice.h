// The lossless cut's choice of where it cuts: at the key frames, or exactly at the marks with the pictures
// between each mark and its key frame re-encoded.
#pragma once

#include <QComboBox>

class TLosslessModeChoice : public QComboBox {
public:
    // Makes the list with its two entries, the first ("Cut at key frames") chosen.
    explicit TLosslessModeChoice(QWidget* Parent);
    // True when "Exact (re-encode the edges)" is chosen.
    bool Exact() const;
};

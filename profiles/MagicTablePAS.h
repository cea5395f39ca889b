// The output-format catalogue: one row of container, bitrate ladders and choice specs per output format.
#pragma once

#include <QString>
#include <array>

// One row of the catalogue. The specs are short texts from which the choice lists are built.
struct Quality {
    QString Name;                         // the format's display line; the key of the row
    QString Container;                    // short container name ("3GP", "MP4", ...)
    std::array<QString, 5> VideoBitrates; // kbit/s, "Highest" first
    std::array<QString, 5> AudioBitrates; // kbit/s, "Highest" first; may hold a decimal point
    QString VideoCodecSpec;
    QString VideoBitrateSpec;
    QString VideoSizeSpec;
    QString FrameRateSpec;
    QString AudioCodecSpec;
    QString AudioBitrateSpec;
    QString SampleRateSpec;
    int RowNumber = 0; // position in the table, from 0
};

inline constexpr int MagicTableRowCount = 34;

// The catalogue's rows in their fixed order.
const std::array<Quality, MagicTableRowCount>& MagicTable();

// The first row whose Name equals Name exactly (letter case included), or nullptr.
const Quality* FindQualityRow(const QString& Name);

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
    QString ShortName; // the row's name on the split tool's command line ("mp4-h264")
    // Rows with constant quality: the encoder's quality value (crf) of each step, "Highest" first, and the
    // encoder's speed presets as a "-" spec (fastest first, "default" after the preselected one). Empty
    // for rows that encode at a bitrate only.
    std::array<QString, 5> QualityValues;
    QString PresetSpec;
};

inline constexpr int MagicTableRowCount = 45;
// The rows before the constant-quality formats; stored settings point at rows by index, so these keep
// their places and new rows go after them.
inline constexpr int ClassicRowCount = 34;

// The catalogue's rows in their fixed order.
const std::array<Quality, MagicTableRowCount>& MagicTable();

// The first row whose Name equals Name exactly (letter case included), or nullptr.
const Quality* FindQualityRow(const QString& Name);

// The row with the short name Name ("mp4-h264"), or nullptr.
const Quality* FindQualityRowByShortName(const QString& Name);

// Whether the row encodes its video at a constant quality with a speed preset.
bool HasConstantQuality(const Quality& Row);

// The split request handed to the job assembly, the caller's side of a job, and the request's
// choice fields taken from the output choice lists.
#pragma once

#include "profiles/OutputChoices.h"

#include <QString>

// One split request: the window's texts plus the source facts of the added file.
struct TSplitJob {
    QString InputFileName; // path of the added file
    QString OutputFolder;  // output folder as shown
    QString OutputName; // the output's file name without extension; empty: the input's (see OutputBaseName)
    bool OverwriteExisting = false;             // replace an existing output of the same name
    QString OutputFormatName;                   // the selected line of the output-format list
    QString Container;                          // container of the selected format's row
    QString StartText = QStringLiteral("0.00"); // start mark, seconds with "." and two decimals
    QString EndText = QStringLiteral("0.00");   // end mark; both "0.00" converts the whole file
    QString VideoCodecText;
    QString VideoBitrateText;
    QString VideoSizeText;
    QString FrameRateText;
    bool LetterBox = false;  // "Add LetterBox" chosen
    QString VideoPresetText; // the encoder's speed preset; empty for formats without one
    QString AudioCodecText;
    QString AudioBitrateText;
    QString SampleRateText;
    QString ChannelsText;
    int VolumeStep = 100;              // 0 .. 200 in steps of 20, 100 unchanged
    QString SourceSize;                // "640x480"
    QString SourceFrameRate;           // whole frames per second, "30"
    QString SourceExactFrameRate;      // the exact rate as a fraction, "30000/1001"; empty: SourceFrameRate
    bool SourceTurnedSideways = false; // the source's display matrix turns it a quarter (SourceSize is
                                       // the coded picture, shown with its sides swapped)
    QString SourceAspect;              // width / height cut to 6 characters, "1.3333"
    bool SourceHasSound = true;        // false when the probe found no audio stream in the source
    QString SourceSoundCodec;          // the source's first audio codec ("aac"); empty when unknown
    QString SourceDurationSeconds;     // whole seconds
    bool ExactCut = false; // a lossless cut starts and ends at the marks, re-encoding the pictures between
                           // each mark and its nearest key frame
    bool HoldVideoBitrate = false; // the video bitrate is held at its value from second to second (a part
                                   // cut to fit a size then fills it, whatever its pictures)
    QString ProgramFolder;         // folder of the running executable ending in "/"; empty: this process's
};

// What the job assembly tells its caller and asks of it.
class TSplitJobCaller {
public:
    virtual ~TSplitJobCaller() = default;

    // The engine was reset and the task is about to be built.
    virtual void JobRunning() = 0;
    // The job ended without a started task (after JobRunning was given).
    virtual void JobIdle() = 0;
    // Shows Text in a modal message box captioned "Information" with the information icon and OK.
    virtual void ShowInformation(const QString& Text) = 0;
    // Opens the output-folder dialog.
    virtual void BrowseOutputFolder() = 0;
};

// Sets the job's format and choice fields from the lists: the selected texts, CurrentContainer, the
// selected format line and the letterbox flag (entry 1 or later chosen). Other fields stay unchanged.
void FillSplitJobChoices(TSplitJob& Job, const TOutputChoices& Choices);

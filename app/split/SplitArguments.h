// The split tool's command line: its options on QCommandLineParser, read into the arguments of a run.
#pragma once

#include "app/split/AutoSegments.h"
#include "app/split/OutputDetails.h"
#include "profiles/SplitSegmentsPAS.h"

#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <QVector>

// What the command line asks for.
struct TSplitArguments {
    QString Input;                   // the first input
    QStringList Inputs;              // every input in the order given (--input and --input-list)
    QVector<TSplitSegment> Segments; // in the order given; --start and --end make the only one
    TAutoRule Rule;                  // --split-...: the segments are made for each input instead
    bool Join = false;               // --join: the segments go into one file
    QString ExportSegments;          // --export-segments: the segments are written there, nothing is cut
    bool MarksBySegment = false;     // the segments came from --segment or --segments-file
    QString Format;
    QString OutputFolder;
    bool Overwrite = false;
    int VideoQuality = -1;
    int AudioQuality = -1;
    bool LetterBox = false;
    int Volume = 100;
    bool Json = false;
    bool Lossless = false;
    bool Exact =
        false;      // --exact: the lossless cut re-encodes the pictures between each mark and its key frame
    int Crf = -1;   // --crf: the constant-quality value, -1 when not given
    QString Preset; // --preset: the encoder's speed preset, empty when not given
    TOutputDetailTexts Details; // --video-codec, --video-size, ...: entries of the detailed lists
};

// What the tool is to do after reading its command line.
enum TSplitRequest { srRun, srHelp, srVersion, srListFormats, srUsageError };

// The tool's options and their reading.
class TSplitCommandLine {
public:
    TSplitCommandLine();
    // Reads Arguments (the program's name first) into Args; for srUsageError the reason in Problem, in the
    // parser's form without the program's name ("Unknown option 'x'.").
    TSplitRequest Read(const QStringList& Arguments, TSplitArguments& Args, QString& Problem);
    // The full help: usage forms, options, time forms, output names and exit codes.
    QString HelpText() const;
    // The usage forms alone, for a wrong command line.
    static QString UsageText();

private:
    QCommandLineParser Parser;
    QCommandLineOption HelpOption;
    QCommandLineOption VersionOption;
};

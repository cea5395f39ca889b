// The batch queue's jobs: a file with its segments (or a rule), format and output as chosen when it was
// added, its state, the split tool's command line that runs it, and the queue stored beside the settings.
#pragma once

#include "app/split/AutoSegments.h"
#include "app/split/OutputDetails.h"
#include "profiles/SplitSegmentsPAS.h"

#include <QString>
#include <QStringList>
#include <QVector>

enum TQueueState { qsWaiting, qsRunning, qsDone, qsFailed };

struct TQueueJob {
    QString Input;
    QVector<TSplitSegment> Segments; // cut in this order; empty without a rule: the whole file
    TAutoRule Rule;                  // a rule instead of the segments
    QString Format;                  // the output format line; empty for a lossless cut
    bool Lossless = false;
    bool Exact = false;    // a lossless cut starts and ends exactly at the marks
    int VideoQuality = -1; // quality steps 0 (Highest) to 4; -1: the format's own
    int AudioQuality = -1;
    bool LetterBox = false;
    int Volume = 100;           // 0 to 200 in steps of 20
    QString Preset;             // the encoder's speed preset; empty: the format's own
    TOutputDetailTexts Details; // the detailed lists' entries as chosen (video size, codecs, rates, ...)
    QString OutputFolder;
    bool Overwrite = false;
    bool Join = false; // the segments go into one file
    TQueueState State = qsWaiting;
    QString Message; // why it failed, or what it wrote
};

// The split tool's arguments for Job; its segments are written to SegmentsFile (used when it has some).
QStringList QueueJobArguments(const TQueueJob& Job, const QString& SegmentsFile);

// The job's segments or rule as the queue shows it ("3 segments", "every 900 s", "whole file").
QString QueueJobWhat(const TQueueJob& Job);

// The queue's file beside the settings ("queue.json" in the settings' folder).
QString QueueFilePath();

// Writes Jobs to Path as JSON, whole or not at all; a running job is stored as waiting. False with the
// reason in Problem.
bool SaveQueue(const QString& Path, const QVector<TQueueJob>& Jobs, QString& Problem);
// Reads the jobs stored at Path; an absent file is an empty queue. Entries that cannot be read are left
// out.
QVector<TQueueJob> LoadQueue(const QString& Path);

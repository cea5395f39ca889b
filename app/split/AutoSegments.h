// A rule for automatic segments (equal parts, every duration, by size, at chapters, at scenes, between
// silences or black stretches) applied to one file.
#pragma once

#include "app/split/SplitDetect.h"
#include "profiles/SplitJob.h"
#include "profiles/SplitSegmentsPAS.h"

#include <QString>
#include <QVector>

enum TAutoKind { akNone, akParts, akEvery, akSize, akChapters, akScenes, akSilence, akBlack };

// A rule and its value.
struct TAutoRule {
    TAutoKind Kind = akNone;
    int Parts = 2;          // akParts
    int64_t Every = 0;      // akEvery: microseconds
    int64_t SizeLimit = 0;  // akSize: bytes a part may hold
    TDetectSettings Detect; // akScenes, akSilence, akBlack
};

// What the segments are cut for.
struct TAutoTarget {
    bool Lossless = false;     // cut without re-encoding: the parts start and end at key frames
    int64_t BitsPerSecond = 0; // a re-encoded output's picture and sound rate together (akSize); 0: unknown
};

// The picture and sound bitrate of Job's re-encoded output in bits per second; 0 when the format sets
// none (a constant quality). Uncompressed sound counts its sample rate, channels and sample size.
int64_t OutputBitsPerSecond(const TSplitJob& Job);

// The rule's name as the tool and the window show it ("every 15:00", "3 equal parts", ...).
QString AutoRuleText(const TAutoRule& Rule);

// Makes the segments of Rule for the file Path. For a lossless target every cut point lies on a key frame
// (a part by size ends at the last key frame before its limit, measured from the packets' sizes); for a
// re-encoded one a part by size lasts as long as BitsPerSecond fills the limit. Chapters give their titles
// as names. Progress and Cancel as in Detect. drFailed with the reason in Problem, also when the rule
// gives no segment or more than the tool's limit.
TDetectResult MakeAutoSegments(const QString& Path, const TAutoRule& Rule, const TAutoTarget& Target,
                               QVector<TSplitSegment>& Segments, QString& Problem,
                               const TDetectProgress& Progress = {},
                               const std::atomic<bool>* Cancel = nullptr);

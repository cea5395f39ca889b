// What a source says about itself, kept in each output: the file's tags (title, creation time and the
// others a container holds), each stream's tags (names, languages), and the chapters inside the segment,
// moved to the segment's start and clipped to its length.
#include "engine/FFmpegTranscode.h"

#include "media/FFmpegLoader.h"

#include <QByteArray>

#include <algorithm>
#include <cstring>

namespace {

constexpr AVRational MicrosecondBase{1, 1000000};

// Tags that describe the source's bytes, not its content: copied, they would tell a wrong length, size or
// brand. Matroska's statistics tags may carry a language suffix ("DURATION-eng").
bool SourceOnlyTag(const char* Key, bool KeepEncoder) {
    static const char* const Prefixes[] = {"DURATION", "NUMBER_OF_FRAMES", "NUMBER_OF_BYTES", "BPS",
                                           "_STATISTICS_"};
    for (const char* Prefix : Prefixes)
        if (qstrnicmp(Key, Prefix, uint(std::strlen(Prefix))) == 0)
            return true;
    static const char* const Names[] = {"major_brand", "minor_version", "compatible_brands", "duration"};
    for (const char* Name : Names)
        if (qstricmp(Key, Name) == 0)
            return true;
    // The writing program names itself, and a re-encoded stream its own encoder.
    return !KeepEncoder && qstricmp(Key, "encoder") == 0;
}

// Copies the tags of From into To that To does not have yet (what the job set stays).
void CopyTags(AVDictionary** To, const AVDictionary* From, bool KeepEncoder) {
    const AVDictionaryEntry* Entry = nullptr;
    while ((Entry = FF.avutil.av_dict_get(From, "", Entry, AV_DICT_IGNORE_SUFFIX))) {
        if (SourceOnlyTag(Entry->key, KeepEncoder) || FF.avutil.av_dict_get(*To, Entry->key, nullptr, 0))
            continue;
        FF.avutil.av_dict_set(To, Entry->key, Entry->value, 0);
    }
}

} // namespace

void TTranscodeRun::KeepSourceMetadata() {
    for (TOutputStreamState& Ost : OutputStreams) {
        if (Ost.Stream && Ost.InputIndex >= 0 && Ost.InputIndex < int(InputStreams.size()))
            CopyTags(&Ost.Stream->metadata, InputStreams[size_t(Ost.InputIndex)].Stream->metadata,
                     !Ost.Reencode);
    }
    const int Count = JoinMode ? 1 : int(Engine.FOutputFiles.size());
    for (int F = 0; F < Count; ++F) {
        AVFormatContext* Out = Engine.FOutputFiles[size_t(F)]->Context;
        // The input that feeds the file's first stream is its source.
        const auto First = std::find_if(OutputStreams.begin(), OutputStreams.end(),
                                        [F](const TOutputStreamState& Ost) { return Ost.FileIndex == F; });
        if (!Out || First == OutputStreams.end())
            continue;
        const int Source = InputStreams[size_t(First->InputIndex)].FileIndex;
        const AVFormatContext* In = Engine.FInputFiles[size_t(Source)].Context.get();
        CopyTags(&Out->metadata, In->metadata, false);
        // Joined files have no single time line for their chapters.
        if (!JoinMode)
            KeepChapters(Out, In, Engine.FInputFiles[size_t(Source)].TsOffset);
    }
}

void TTranscodeRun::KeepChapters(AVFormatContext* Out, const AVFormatContext* In, int64_t TsOffset) {
    if (Out->nb_chapters > 0 || In->nb_chapters == 0)
        return;
    // The output's time 0 is the picture a copy starts on when every stream is copied, else the start mark.
    const TOptionState& Opt = Engine.FOpt;
    const int64_t Origin = ShiftToCut && CutStart != AV_NOPTS_VALUE ? CutStart : Opt.StartTime;
    const int64_t Length =
        Opt.RecordingTime == INT64_MAX ? INT64_MAX : Opt.StartTime + Opt.RecordingTime - Origin;
    for (unsigned I = 0; I < In->nb_chapters; ++I) {
        const AVChapter* Chapter = In->chapters[I];
        const int64_t Start =
            FF.avutil.av_rescale_q(Chapter->start, Chapter->time_base, MicrosecondBase) + TsOffset - Origin;
        const int64_t End =
            FF.avutil.av_rescale_q(Chapter->end, Chapter->time_base, MicrosecondBase) + TsOffset - Origin;
        if (End <= 0 || Start >= Length)
            continue; // wholly before or after the segment
        auto* Kept = static_cast<AVChapter*>(FF.avutil.av_mallocz(sizeof(AVChapter)));
        if (!Kept)
            throw FFmpegException(QStringLiteral("Out of memory while keeping the chapters"));
        Kept->id = Chapter->id;
        Kept->time_base = MicrosecondBase;
        Kept->start = std::max<int64_t>(Start, 0);
        Kept->end = std::min(End, Length);
        FF.avutil.av_dict_copy(&Kept->metadata, Chapter->metadata, 0);
        void* Grown = FF.avutil.av_realloc(Out->chapters, sizeof(AVChapter*) * (Out->nb_chapters + 1));
        if (!Grown) {
            FF.avutil.av_dict_free(&Kept->metadata);
            FF.avutil.av_free(Kept);
            throw FFmpegException(QStringLiteral("Out of memory while keeping the chapters"));
        }
        Out->chapters = static_cast<AVChapter**>(Grown);
        Out->chapters[Out->nb_chapters++] = Kept;
    }
}

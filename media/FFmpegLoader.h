// The run-time loader of the media libraries: library sets, entry-point tables (FF), the codec lock.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/avstring.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/cpu.h>
#include <libavutil/dict.h>
#include <libavutil/eval.h>
#include <libavutil/fifo.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
#include <libavutil/time.h>
#include <libpostproc/postprocess.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>
}
#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "media/FFmpegEntryPoints.h"

#include <QString>
#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <vector>

// One table of function pointers per library; a slot is null while its library is not bound.
#define CVS_DECLARE_ENTRY_POINT(name) decltype(&::name) name = nullptr;
struct TAVUtilTable {
    CVS_AVUTIL_FUNCTIONS(CVS_DECLARE_ENTRY_POINT)
};
struct TSwResampleTable {
    CVS_SWRESAMPLE_FUNCTIONS(CVS_DECLARE_ENTRY_POINT)
};
struct TSwScaleTable {
    CVS_SWSCALE_FUNCTIONS(CVS_DECLARE_ENTRY_POINT)
};
struct TPostProcTable {
    CVS_POSTPROC_FUNCTIONS(CVS_DECLARE_ENTRY_POINT)
};
struct TAVCodecTable {
    CVS_AVCODEC_FUNCTIONS(CVS_DECLARE_ENTRY_POINT)
};
struct TAVFormatTable {
    CVS_AVFORMAT_FUNCTIONS(CVS_DECLARE_ENTRY_POINT)
};
struct TAVFilterTable {
    CVS_AVFILTER_FUNCTIONS(CVS_DECLARE_ENTRY_POINT)
};
struct TAMRNBTable {
    CVS_AMRNB_FUNCTIONS(CVS_DECLARE_ENTRY_POINT)
};
struct TLibCTable {
    CVS_LIBC_FUNCTIONS(CVS_DECLARE_ENTRY_POINT)
};
struct TSDLTable {
    CVS_SDL_FUNCTIONS(CVS_DECLARE_ENTRY_POINT)
};
#undef CVS_DECLARE_ENTRY_POINT

// All tables of the process; every call into a media library goes through them,
// e.g. FF.avcodec.avcodec_open2(...), FF.avutil.av_frame_alloc(), FF.sdl.SDL_Delay(10).
struct TFFTables {
    TAVUtilTable avutil;
    TSwResampleTable swresample;
    TSwScaleTable swscale;
    TPostProcTable postproc;
    TAVCodecTable avcodec;
    TAVFormatTable avformat;
    TAVFilterTable avfilter;
    TAMRNBTable amrnb;
    TLibCTable libc;
    TSDLTable sdl;
};
extern TFFTables FF;

// The libraries the loader knows; the order is the order of loading (each after its dependencies).
enum TLibraryKind {
    lkAVUtil,
    lkSwResample,
    lkSwScale,
    lkPostProc,
    lkAVCodec,
    lkAVFormat,
    lkAVFilter,
    lkOpenCoreAMRNB,
    lkLibC,
    lkSDL,
};
inline constexpr int LibraryKindCount = lkSDL + 1;

// A set of libraries.
class TLibraries {
public:
    constexpr TLibraries() = default;
    constexpr TLibraries(std::initializer_list<TLibraryKind> Kinds) {
        for (TLibraryKind Kind : Kinds)
            Bits |= 1u << Kind;
    }
    // True when the set holds Kind.
    constexpr bool Contains(TLibraryKind Kind) const { return (Bits & (1u << Kind)) != 0; }
    constexpr bool operator==(const TLibraries&) const = default;

private:
    unsigned Bits = 0;
};

// The engine's set (its AMR-NB codec library is optional) and the player's set.
inline constexpr TLibraries EngineLibraries{lkAVUtil,  lkSwResample, lkSwScale,       lkPostProc,
                                            lkAVCodec, lkAVFormat,   lkOpenCoreAMRNB, lkLibC};
// The filter library, loaded by the engine when a run first builds a filter chain: it is the largest
// library to load and most runs need none.
inline constexpr TLibraries FilterLibraries{lkAVFilter};
inline constexpr TLibraries PlayerLibraries{lkAVUtil,   lkSwResample, lkSwScale, lkAVCodec,
                                            lkAVFormat, lkLibC,       lkSDL};

// The process-wide library loader. Load, Unload and SetLibraryPath may run on any thread, one at a time
// (they take the loader's lock); a set is unloaded only while no thread uses its libraries, and a table
// is written only while its library is loaded or unloaded. Loaded and Bound may be read from any thread.
class TFFmpegLoader {
public:
    TFFmpegLoader();
    ~TFFmpegLoader();
    TFFmpegLoader(const TFFmpegLoader&) = delete;
    TFFmpegLoader& operator=(const TFFmpegLoader&) = delete;

    // Sets the folder searched first for the library files (empty: the system's search only).
    void SetLibraryPath(const QString& Folder);
    // The folder set with SetLibraryPath.
    QString LibraryPath() const;
    // Loads and binds every library of the set, all or nothing: on failure the libraries this call
    // loaded are unloaded again (those another loaded set uses stay) and LastError says why.
    // An optional library (AMR-NB) that cannot be loaded does not fail the set.
    bool Load(TLibraries Libraries);
    // True when every required library of the set is loaded and bound.
    bool Loaded(TLibraries Libraries) const;
    // True when this one library is loaded and bound (also for the optional ones).
    bool Bound(TLibraryKind Kind) const;
    // The system handle of a loaded library, nullptr when it is not loaded.
    void* Handle(TLibraryKind Kind) const;
    // Releases the set: its libraries that no other loaded set uses are unbound and unloaded.
    void Unload(TLibraries Libraries);
    // The text of the last failure.
    QString LastError() const;

    // The file name of a library as the loader looks for it ("libavcodec.so.59", ...).
    static QString LibraryFileName(TLibraryKind Kind);
    // True when the absence of the library does not fail a set.
    static bool IsOptional(TLibraryKind Kind);

private:
    bool LoadLibrary(TLibraryKind Kind);
    void UnloadLibrary(TLibraryKind Kind);
    bool UsedByOtherSet(TLibraryKind Kind, TLibraries Except) const;

    struct TLibraryStatus {
        void* Handle = nullptr;
        std::atomic<bool> Bound{false};
    };
    std::array<TLibraryStatus, LibraryKindCount> Status;
    std::array<QString, LibraryKindCount> LoadedPaths;
    std::vector<TLibraries> LoadedSets;
    QString LibraryFolder;
    mutable std::mutex StateLock; // held by Load, Unload and the library folder's accessors
    mutable std::mutex ErrorLock;
    QString LastErrorText;
};

// The process-wide loader.
TFFmpegLoader& FFLoader();

// The process-wide lock held around every codec open and close of the program.
extern std::mutex CodecLock;

// avcodec_open2 under the codec lock.
int OpenCodecLocked(AVCodecContext* Context, const AVCodec* Codec, AVDictionary** Options);
// avcodec_free_context under the codec lock.
void FreeCodecContextLocked(AVCodecContext** Context);

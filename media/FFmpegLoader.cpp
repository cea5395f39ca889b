// The run-time loader of the media libraries: finding, loading and binding each library of a set.
#include "media/FFmpegLoader.h"

#include "media/FFmpegLogger.h"
#include "media/MyUtils.h"

#include <QFile>
#include <cstring>
#include <dlfcn.h>

TFFTables FF;
std::mutex CodecLock;

namespace {

#define CVS_STRINGIFY2(x) #x
#define CVS_STRINGIFY(x) CVS_STRINGIFY2(x)

// Resolves one entry point into its slot; on failure Error names the symbol and the file.
template <class TFunction>
bool BindEntryPoint(void* Handle, const char* Name, TFunction& Slot, const QString& File, QString& Error) {
    dlerror();
    void* Symbol = dlsym(Handle, Name);
    if (!Symbol) {
        const char* Reason = dlerror();
        Error = QStringLiteral("Load function %1@%2 error: %3")
                    .arg(QString::fromLatin1(Name), File,
                         Reason ? QString::fromLocal8Bit(Reason) : QStringLiteral("symbol not found"));
        return false;
    }
    static_assert(sizeof(Slot) == sizeof(Symbol));
    std::memcpy(&Slot, &Symbol, sizeof(Symbol));
    return true;
}

#define CVS_BIND_ENTRY_POINT(name)                                                                           \
    if (!BindEntryPoint(Handle, #name, Table.name, File, Error))                                             \
        return false;

#define CVS_DEFINE_BINDER(Function, Member, List)                                                            \
    bool Function(void* Handle, const QString& File, QString& Error) {                                       \
        auto& Table = FF.Member;                                                                             \
        List(CVS_BIND_ENTRY_POINT) return true;                                                              \
    }

CVS_DEFINE_BINDER(BindAVUtil, avutil, CVS_AVUTIL_FUNCTIONS)
CVS_DEFINE_BINDER(BindSwResample, swresample, CVS_SWRESAMPLE_FUNCTIONS)
CVS_DEFINE_BINDER(BindSwScale, swscale, CVS_SWSCALE_FUNCTIONS)
CVS_DEFINE_BINDER(BindPostProc, postproc, CVS_POSTPROC_FUNCTIONS)
CVS_DEFINE_BINDER(BindAVCodec, avcodec, CVS_AVCODEC_FUNCTIONS)
CVS_DEFINE_BINDER(BindAVFormat, avformat, CVS_AVFORMAT_FUNCTIONS)
CVS_DEFINE_BINDER(BindAVFilter, avfilter, CVS_AVFILTER_FUNCTIONS)
CVS_DEFINE_BINDER(BindAMRNB, amrnb, CVS_AMRNB_FUNCTIONS)
CVS_DEFINE_BINDER(BindLibC, libc, CVS_LIBC_FUNCTIONS)
CVS_DEFINE_BINDER(BindSDL, sdl, CVS_SDL_FUNCTIONS)

// One row per library: its file name, whether it may be missing, and how its table is bound and cleared.
struct TLibraryItem {
    TLibraryKind Kind;
    const char* FileName;
    bool Optional;
    bool (*Bind)(void* Handle, const QString& File, QString& Error);
    void (*Unbind)();
};

const TLibraryItem LibraryItems[LibraryKindCount] = {
    {lkAVUtil, "libavutil.so." CVS_STRINGIFY(LIBAVUTIL_VERSION_MAJOR), false, BindAVUtil,
     [] { FF.avutil = {}; }},
    {lkSwResample, "libswresample.so." CVS_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR), false, BindSwResample,
     [] { FF.swresample = {}; }},
    {lkSwScale, "libswscale.so." CVS_STRINGIFY(LIBSWSCALE_VERSION_MAJOR), false, BindSwScale,
     [] { FF.swscale = {}; }},
    {lkPostProc, "libpostproc.so." CVS_STRINGIFY(LIBPOSTPROC_VERSION_MAJOR), false, BindPostProc,
     [] { FF.postproc = {}; }},
    {lkAVCodec, "libavcodec.so." CVS_STRINGIFY(LIBAVCODEC_VERSION_MAJOR), false, BindAVCodec,
     [] { FF.avcodec = {}; }},
    {lkAVFormat, "libavformat.so." CVS_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR), false, BindAVFormat,
     [] { FF.avformat = {}; }},
    {lkAVFilter, "libavfilter.so." CVS_STRINGIFY(LIBAVFILTER_VERSION_MAJOR), false, BindAVFilter,
     [] { FF.avfilter = {}; }},
    {lkOpenCoreAMRNB, "libopencore-amrnb.so.0", true, BindAMRNB, [] { FF.amrnb = {}; }},
    {lkLibC, "libc.so.6", false, BindLibC, [] { FF.libc = {}; }},
    {lkSDL, "libSDL2-2.0.so.0", false, BindSDL, [] { FF.sdl = {}; }},
};

} // namespace

TFFmpegLoader::TFFmpegLoader() = default;

TFFmpegLoader::~TFFmpegLoader() {
    // Wait for a codec open or close still running on another thread; the libraries stay mapped.
    std::lock_guard<std::mutex> Guard(CodecLock);
}

TFFmpegLoader& FFLoader() {
    static TFFmpegLoader Loader;
    return Loader;
}

void TFFmpegLoader::SetLibraryPath(const QString& Folder) {
    std::lock_guard<std::mutex> Guard(StateLock);
    LibraryFolder = Folder;
}

QString TFFmpegLoader::LibraryPath() const {
    std::lock_guard<std::mutex> Guard(StateLock);
    return LibraryFolder;
}

QString TFFmpegLoader::LibraryFileName(TLibraryKind Kind) {
    return QString::fromLatin1(LibraryItems[Kind].FileName);
}

bool TFFmpegLoader::IsOptional(TLibraryKind Kind) {
    return LibraryItems[Kind].Optional;
}

QString TFFmpegLoader::LastError() const {
    std::lock_guard<std::mutex> Guard(ErrorLock);
    return LastErrorText;
}

bool TFFmpegLoader::Bound(TLibraryKind Kind) const {
    return Status[Kind].Bound.load();
}

void* TFFmpegLoader::Handle(TLibraryKind Kind) const {
    return Status[Kind].Handle;
}

bool TFFmpegLoader::Loaded(TLibraries Libraries) const {
    for (int I = 0; I < LibraryKindCount; ++I) {
        const auto Kind = static_cast<TLibraryKind>(I);
        if (Libraries.Contains(Kind) && !IsOptional(Kind) && !Status[Kind].Bound.load())
            return false;
    }
    return true;
}

bool TFFmpegLoader::UsedByOtherSet(TLibraryKind Kind, TLibraries Except) const {
    for (const TLibraries& Set : LoadedSets)
        if (!(Set == Except) && Set.Contains(Kind))
            return true;
    return false;
}

bool TFFmpegLoader::LoadLibrary(TLibraryKind Kind) {
    const TLibraryItem& Item = LibraryItems[Kind];
    TLibraryStatus& State = Status[Kind];
    QString Error;
    if (!State.Handle) {
        const QString File = QString::fromLatin1(Item.FileName);
        const QString Folder =
            LibraryFolder.isEmpty() ? QString() : IncludeTrailingPathDelimiterW(LibraryFolder);
        // A copy in the library folder wins; otherwise the system's own search finds the library.
        // Each library is loaded after its dependencies, so theirs are reused by soname.
        const QString Path = !Folder.isEmpty() && FileExistsW(Folder + File) ? Folder + File : File;
        // Every entry point is bound by name below, so the libraries' own calls into their dependencies
        // may be bound when first made: that saves binding thousands of symbols nobody calls.
        void* Module = dlopen(QFile::encodeName(Path).constData(), RTLD_LAZY | RTLD_LOCAL);
        if (!Module) {
            const char* Reason = dlerror();
            if (!Item.Optional) {
                std::lock_guard<std::mutex> Guard(ErrorLock);
                LastErrorText = QStringLiteral("Load library %1 error: %2")
                                    .arg(Folder + File, Reason ? QString::fromLocal8Bit(Reason) : QString());
            }
            return false;
        }
        State.Handle = Module;
        LoadedPaths[Kind] = Path;
    }
    if (!State.Bound.load()) {
        if (Item.Bind(State.Handle, LoadedPaths[Kind], Error)) {
            State.Bound.store(true);
        } else if (!Item.Optional) {
            std::lock_guard<std::mutex> Guard(ErrorLock);
            LastErrorText = Error;
        }
    }
    if (!State.Bound.load()) {
        UnloadLibrary(Kind);
        return false;
    }
    if (Kind == lkAVUtil)
        FFLogger()->HookLibraryLog();
    return true;
}

void TFFmpegLoader::UnloadLibrary(TLibraryKind Kind) {
    TLibraryStatus& State = Status[Kind];
    if (State.Bound.exchange(false))
        LibraryItems[Kind].Unbind();
    // A partly bound table is cleared too.
    LibraryItems[Kind].Unbind();
    if (State.Handle) {
        dlclose(State.Handle);
        State.Handle = nullptr;
        LoadedPaths[Kind].clear();
    }
}

bool TFFmpegLoader::Load(TLibraries Libraries) {
    std::lock_guard<std::mutex> Guard(StateLock);
    for (int I = 0; I < LibraryKindCount; ++I) {
        const auto Kind = static_cast<TLibraryKind>(I);
        if (!Libraries.Contains(Kind) || LoadLibrary(Kind) || IsOptional(Kind))
            continue;
        // All or nothing, without disturbing the libraries that another loaded set still uses.
        for (int J = LibraryKindCount - 1; J >= 0; --J) {
            const auto Other = static_cast<TLibraryKind>(J);
            if (Libraries.Contains(Other) && !UsedByOtherSet(Other, Libraries))
                UnloadLibrary(Other);
        }
        return false;
    }
    bool Known = false;
    for (const TLibraries& Set : LoadedSets)
        Known = Known || Set == Libraries;
    if (!Known)
        LoadedSets.push_back(Libraries);
    return true;
}

void TFFmpegLoader::Unload(TLibraries Libraries) {
    std::lock_guard<std::mutex> Guard(StateLock);
    std::erase(LoadedSets, Libraries);
    for (int J = LibraryKindCount - 1; J >= 0; --J) {
        const auto Kind = static_cast<TLibraryKind>(J);
        if (Libraries.Contains(Kind) && !UsedByOtherSet(Kind, Libraries))
            UnloadLibrary(Kind);
    }
}

int OpenCodecLocked(AVCodecContext* Context, const AVCodec* Codec, AVDictionary** Options) {
    std::lock_guard<std::mutex> Guard(CodecLock);
    return FF.avcodec.avcodec_open2(Context, Codec, Options);
}

void FreeCodecContextLocked(AVCodecContext** Context) {
    if (!Context || !*Context)
        return;
    // The SVT-AV1 encoder waits in its release for the end of the stream: an encoder closed before it was
    // told the end (a stopped or failed run) is told now and its last packets are dropped.
    AVCodecContext* Codec = *Context;
    if (Codec->codec && std::strcmp(Codec->codec->name, "libsvtav1") == 0 &&
        FF.avcodec.avcodec_is_open(Codec) && FF.avcodec.av_codec_is_encoder(Codec->codec)) {
        // Its end of stream also waits when no picture came at all: one blank picture goes first.
        if (Codec->frame_number == 0 && Codec->width > 0 && Codec->height > 0) {
            if (AVFrame* Blank = FF.avutil.av_frame_alloc()) {
                Blank->format = Codec->pix_fmt;
                Blank->width = Codec->width;
                Blank->height = Codec->height;
                Blank->pts = 0;
                if (FF.avutil.av_frame_get_buffer(Blank, 0) >= 0) {
                    for (int Plane = 0; Plane < AV_NUM_DATA_POINTERS && Blank->buf[Plane]; ++Plane)
                        std::memset(Blank->buf[Plane]->data, 0, Blank->buf[Plane]->size);
                    FF.avcodec.avcodec_send_frame(Codec, Blank);
                }
                FF.avutil.av_frame_free(&Blank);
            }
        }
        FF.avcodec.avcodec_send_frame(Codec, nullptr);
        if (AVPacket* Packet = FF.avcodec.av_packet_alloc()) {
            while (FF.avcodec.avcodec_receive_packet(Codec, Packet) >= 0)
                FF.avcodec.av_packet_unref(Packet);
            FF.avcodec.av_packet_free(&Packet);
        }
    }
    std::lock_guard<std::mutex> Guard(CodecLock);
    FF.avcodec.avcodec_free_context(Context);
}

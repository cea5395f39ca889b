// Frame hook libraries: loading by file name, their entries' configuration and release, and the run's step
// that hands every picture to them (on a private copy) or to the custom hook.
#include "engine/FFmpegHookLibrary.h"
#include "engine/FFmpegTranscode.h"

#include "media/FFmpegLoader.h"

#include <QFile>
#include <dlfcn.h>
#include <mutex>
#include <utility>

namespace {

// The libraries loaded so far in this process, by the name they were loaded with.
struct TLoadedLibraries {
    std::mutex Lock;
    std::vector<std::pair<QByteArray, void*>> Modules;
};

TLoadedLibraries& LoadedLibraries() {
    static TLoadedLibraries Libraries;
    return Libraries;
}

// The module of Name, loaded on first use; nullptr (logged) when it cannot be loaded.
void* LoadHookModule(const QByteArray& Name) {
    TLoadedLibraries& Libraries = LoadedLibraries();
    std::lock_guard Lock(Libraries.Lock);
    for (const auto& [Loaded, Module] : Libraries.Modules)
        if (Loaded == Name)
            return Module;
    // A name with a folder is loaded from there; a bare name through the system's library search.
    void* Module = dlopen(Name.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!Module) {
        const char* Reason = dlerror();
        FF.avutil.av_log(nullptr, AV_LOG_ERROR, "%s\n", Reason ? Reason : Name.constData());
        return nullptr;
    }
    Libraries.Modules.emplace_back(Name, Module);
    return Module;
}

} // namespace

THookLibraryList::~THookLibraryList() {
    ReleaseHookLibraries();
}

int THookLibraryList::AddHookLibrary(const QStringList& Args) {
    if (Args.isEmpty())
        return -2;
    auto Entry = std::make_unique<TEntry>();
    for (const QString& Arg : Args)
        Entry->Words.push_back(QFile::encodeName(Arg));
    const QByteArray& Name = Entry->Words.front();
    void* Module = LoadHookModule(Name);
    if (!Module)
        return -1;
    Entry->Configure = reinterpret_cast<THookConfigureProc>(dlsym(Module, "Configure"));
    Entry->Process = reinterpret_cast<THookProcessProc>(dlsym(Module, "Process"));
    Entry->Release = reinterpret_cast<THookReleaseProc>(dlsym(Module, "Release"));
    if (!Entry->Process) {
        FF.avutil.av_log(nullptr, AV_LOG_ERROR, "Failed to find Process entrypoint in %s\n",
                         Name.constData());
        return -2;
    }
    if (!Entry->Configure && Args.size() > 1) {
        FF.avutil.av_log(nullptr, AV_LOG_ERROR, "Failed to find Configure entrypoint in %s\n",
                         Name.constData());
        return -2;
    }
    Entry->Vector.assign(MaxArguments + 1, nullptr);
    for (size_t I = 0; I < Entry->Words.size() && I < size_t(MaxArguments); ++I)
        Entry->Vector[I] = Entry->Words[I].data();
    if (Entry->Configure &&
        Entry->Configure(&Entry->Context, int(std::min<size_t>(Entry->Words.size(), MaxArguments)),
                         Entry->Vector.data(), MaxArguments) != 0) {
        FF.avutil.av_log(nullptr, AV_LOG_ERROR, "Failed to Configure %s\n", Name.constData());
        return -22;
    }
    FEntries.push_back(std::move(Entry));
    return 0;
}

void THookLibraryList::RunHookLibraries(uint8_t* Data[4], const int LineSize[4], int PixelFormat, int Width,
                                        int Height, int64_t Pts) {
    for (const auto& Entry : FEntries) {
        THookPicture Picture;
        for (int P = 0; P < 4; ++P) {
            Picture.data[P] = Data[P];
            Picture.linesize[P] = LineSize[P];
        }
        Entry->Process(Entry->Context, &Picture, PixelFormat, Width, Height, Pts);
    }
}

void THookLibraryList::ReleaseHookLibraries() {
    for (const auto& Entry : FEntries)
        if (Entry->Release)
            Entry->Release(Entry->Context);
    FEntries.clear();
}

void TTranscodeRun::RunFrameHooks(TInputStreamState& Ist, AVFrame* Picture) {
    if (HooksStopped)
        return;
    if (Engine.FCustomHook)
        RunCustomHook(Ist, Picture);
    else if (Engine.FOpt.UsingVHook)
        RunHookLibraries(Ist, Picture);
}

void TTranscodeRun::RunHookLibraries(TInputStreamState& Ist, AVFrame* Picture) {
    THookLibraryList* Hooks = Engine.FHookLibraries.get();
    if (!Hooks || Hooks->Empty())
        return;
    // The decoder predicts later pictures from the one it gave: the libraries work on a private copy.
    if (FF.avutil.av_frame_make_writable(Picture) < 0) {
        Engine.Log(llError, QStringLiteral("hook buf malloc error."));
        return;
    }
    Hooks->RunHookLibraries(Picture->data, Picture->linesize, Picture->format, Picture->width,
                            Picture->height, Ist.CurrentTime);
}

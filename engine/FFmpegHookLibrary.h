// Frame hook libraries: shared objects loaded by file name whose "Process" entry point works on every
// decoded picture before it is encoded.
#pragma once

#include "engine/HookLibraryContract.h"

#include <QByteArray>
#include <QStringList>
#include <memory>
#include <vector>

// The engine's list of hook library entries, in the order they were added. A library file is loaded once
// per process and never unloaded; each entry has its own private context, released with the list.
class THookLibraryList {
public:
    THookLibraryList() = default;
    ~THookLibraryList();
    THookLibraryList(const THookLibraryList&) = delete;
    THookLibraryList& operator=(const THookLibraryList&) = delete;

    // The arguments a vector holds at most (the last of its 64 entries stays null).
    static constexpr int MaxArguments = 63;

    // Loads the library named by Args[0] (once per process), looks up its entry points, configures a new
    // entry with the arguments and appends it. 0; -1 when the library cannot be loaded, -2 without
    // arguments or a required entry point, -22 when "Configure" refuses. Failures are logged.
    int AddHookLibrary(const QStringList& Args);
    // Calls every entry's "Process" in order on the picture.
    void RunHookLibraries(uint8_t* Data[4], const int LineSize[4], int PixelFormat, int Width, int Height,
                          int64_t Pts);
    // Calls every entry's "Release" (when it has one) and empties the list.
    void ReleaseHookLibraries();
    bool Empty() const { return FEntries.empty(); }

private:
    struct TEntry {
        THookConfigureProc Configure = nullptr;
        THookProcessProc Process = nullptr;
        THookReleaseProc Release = nullptr;
        void* Context = nullptr;
        std::vector<QByteArray> Words; // the arguments, kept as long as the library may refer to them
        std::vector<char*> Vector;     // MaxArguments + 1 entries, null after the last argument
    };
    std::vector<std::unique_ptr<TEntry>> FEntries;
};

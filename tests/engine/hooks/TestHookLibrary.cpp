// A frame hook library for the engine tests. Arguments (after the file name), in any order:
//   paint=N  paints the top eighth of the luma plane white in the first N pictures it is given
//   log=PATH appends its tag to PATH for every picture, and "release TAG" when released
//   tag=T    its tag in the log (default "?")
//   fail     "Configure" refuses
// Built three ways: complete, without "Configure" (TEST_HOOK_WITHOUT_CONFIGURE) and without "Process"
// (TEST_HOOK_WITHOUT_PROCESS).
#include "engine/HookLibraryContract.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct THookState {
    int Paint = 0;
    std::string Log;
    std::string Tag = "?";
};

void AppendToLog(const THookState& State, const std::string& Text) {
    if (State.Log.empty())
        return;
    if (FILE* File = std::fopen(State.Log.c_str(), "a")) {
        std::fputs(Text.c_str(), File);
        std::fclose(File);
    }
}

} // namespace

extern "C" {

#ifndef TEST_HOOK_WITHOUT_CONFIGURE
__attribute__((visibility("default"))) int Configure(void** Context, int ArgCount, char** Args, int) {
    auto* State = new THookState;
    for (int I = 1; I < ArgCount; ++I) {
        const char* Arg = Args[I];
        if (std::strcmp(Arg, "fail") == 0) {
            delete State;
            return 1;
        }
        if (std::strncmp(Arg, "paint=", 6) == 0)
            State->Paint = std::atoi(Arg + 6);
        else if (std::strncmp(Arg, "log=", 4) == 0)
            State->Log = Arg + 4;
        else if (std::strncmp(Arg, "tag=", 4) == 0)
            State->Tag = Arg + 4;
    }
    *Context = State;
    return 0;
}
#endif

#ifndef TEST_HOOK_WITHOUT_PROCESS
__attribute__((visibility("default"))) void Process(void* Context, THookPicture* Picture, int, int Width,
                                                    int Height, int64_t) {
    auto* State = static_cast<THookState*>(Context);
    if (!State)
        return;
    AppendToLog(*State, State->Tag);
    if (State->Paint <= 0)
        return;
    --State->Paint;
    for (int Y = 0; Y < Height / 8; ++Y)
        std::memset(Picture->data[0] + Y * Picture->linesize[0], 255, size_t(Width));
}
#endif

__attribute__((visibility("default"))) void Release(void* Context) {
    auto* State = static_cast<THookState*>(Context);
    if (!State)
        return;
    AppendToLog(*State, " release " + State->Tag);
    delete State;
}
}

// Default filling of the engine's task records.
#include "engine/FFmpegEngineRecords.h"

void InitInputOptions(TInputOptions& Options) {
    Options = TInputOptions();
}

void InitOutputOptions(TOutputOptions& Options) {
    Options = TOutputOptions();
}

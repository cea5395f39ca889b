// Helpers of the engine tests: the loaded engine libraries, a prepared task and a capture of the log.
#pragma once

#include "engine/FFmpeg.h"
#include "engine/FFmpegTranscode.h"
#include "media/FFmpegLoader.h"
#include "media/FFmpegLogger.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <memory>

// Loads the engine's library set once per process (the system's search, no folder).
inline bool EngineLibrariesLoaded() {
    static const bool Loaded = FFLoader().Load(EngineLibraries);
    return Loaded;
}

// A prepared task at its defaults.
inline std::unique_ptr<TCustomFFmpeg> NewTask() {
    auto Task = std::make_unique<TCustomFFmpeg>();
    Task->Prepare();
    return Task;
}

// Runs Task's transcode on this thread and closes its files; the failure's message, empty on success.
inline QString TranscodeAndClose(TCustomFFmpeg& Task) {
    QString Failure;
    try {
        TTranscodeControl Control;
        Task.Transcode(Control);
    } catch (const FFmpegException& E) {
        Failure = E.Message();
    }
    Task.CloseAll();
    return Failure;
}

// An integer library option of an option object.
inline int64_t IntOption(void* Object, const char* Name) {
    int64_t Value = 0;
    EXPECT_GE(FF.avutil.av_opt_get_int(Object, Name, 0, &Value), 0) << Name;
    return Value;
}

// Collects the lines the engine logs while it lives.
class TLogCapture {
public:
    TLogCapture() {
        FFLogger()->SetTriggerEventInMainThread(false);
        FFLogger()->SetOnLog([this](QObject*, quint32, TLogLevel, const QString& Msg) { Lines << Msg; });
    }
    ~TLogCapture() { FFLogger()->SetOnLog(nullptr); }
    QStringList Lines;
};

// Test base: the libraries are loaded before each test.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(EngineLibrariesLoaded()) << FFLoader().LastError().toStdString(); }
};

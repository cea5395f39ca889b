// The media logger: library log capture with per-thread line assembly, level filtering and delivery.
#pragma once

#include "media/FFBaseComponent.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <mutex>

// Log levels, least to most detailed.
enum TLogLevel { llQuiet, llPanic, llFatal, llError, llWarning, llInfo, llVerbose, llDebug };

// Receives one delivered line.
using TLogEvent =
    std::function<void(QObject* Sender, quint32 AThreadID, TLogLevel ALogLevel, const QString& ALogMsg)>;

// The values of one delivered line.
struct TLogInfo {
    QObject* Sender = nullptr;
    quint32 ThreadID = 0;
    TLogLevel LogLevel = llInfo;
    QString LogMsg;
};

// The one logger of the process: every diagnostic line of the media code and of the libraries
// passes through it to the host's OnLog handler, on the main thread unless told otherwise.
class TFFLogger : public TFFBaseComponent {
    Q_OBJECT
public:
    // Becomes the process-wide logger; creating a second one is reported with a warning.
    explicit TFFLogger(QObject* Owner = nullptr);
    ~TFFLogger() override;

    // The most detailed level delivered; setting it applies it to the library at once.
    TLogLevel LogLevel() const { return Level.load(); }
    void SetLogLevel(TLogLevel Value);
    // Whether OnLog runs on the main thread (default true) or on the logging thread.
    bool TriggerEventInMainThread() const { return InMainThread.load(); }
    void SetTriggerEventInMainThread(bool Value) { InMainThread.store(Value); }
    // The handler of delivered lines (none by default: lines are dropped).
    TLogEvent OnLog() const;
    void SetOnLog(TLogEvent Handler);

    // Reports a component's message: delivered when Level <= LogLevel, and llVerbose whenever
    // LogLevel is above llQuiet.
    void Log(QObject* Sender, TLogLevel Level, const QString& Msg);
    // Sets LogLevel from a library level name ("quiet" .. "debug", any case) or a library level
    // number; throws std::invalid_argument for other text.
    void SetLogLevelByName(const QString& Name);
    // Installs the library log callback and applies the level; run by the loader after avutil loads.
    void HookLibraryLog();

    // Library level -> TLogLevel (level / 8 + 1, limited to llQuiet .. llDebug).
    static TLogLevel LibraryLevelToLogLevel(int LibraryLevel);
    // TLogLevel -> library level ((ordinal - 1) * 8).
    static int LogLevelToLibraryLevel(TLogLevel Value);
    // The level above which library messages are ignored (library scale).
    static int LibraryLogLevel();
    // The callback installed into the library; public so that it can be driven directly.
    static void LibraryCallback(void* Object, int LibraryLevel, const char* Format, va_list Args);

private:
    void ApplyLevel();
    void Deliver(const TLogInfo& Info);

    std::atomic<TLogLevel> Level{llInfo};
    std::atomic<bool> InMainThread{true};
    mutable std::mutex HandlerLock;
    TLogEvent Handler;
};

// The last error line the libraries logged on the calling thread since the last call (empty: none), so
// that a failed library call can be reported with the library's own reason; clears it.
QString TakeLibraryError();

// The error lines the libraries logged on the calling thread since the last call (the last 4 at most, the
// pieces of one line joined), oldest first; clears them. For failures whose reason the library spreads over
// several lines, such as a filter graph's.
QStringList TakeLibraryErrors();

// The process-wide logger, created (without owner) on first use.
TFFLogger* FFLogger();

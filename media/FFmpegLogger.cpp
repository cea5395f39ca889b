// The media logger: the library callback, per-thread partial lines, filtering and delivery.
#include "media/FFmpegLogger.h"

#include "media/FFmpegLoader.h"
#include "media/MyUtils.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

// The threshold on the library's scale, shared by the static callback and every logger. It starts
// at AV_LOG_INFO and is rewritten only by ApplyLevel.
std::atomic<int> LibraryLevel{AV_LOG_INFO};
// The logger that receives library lines. Each constructor stores itself here, and a destructor
// clears it only while it still holds that logger.
std::atomic<TFFLogger*> CurrentLogger{nullptr};

// The partial lines of the threads that are in the middle of a library line, by thread id.
struct TLogList {
    std::mutex Lock;
    // Entries exist only for threads that are in the middle of a line: an entry is erased as soon
    // as its text is fully split into lines.
    std::unordered_map<quint32, std::string> Pending;
};

// A function-local static, so the list is built on first use whatever the order of static
// initialisation.
TLogList& LogList() {
    static TLogList List;
    return List;
}

quint32 CurrentThreadId() {
    // The kernel thread id serves both as the key of the pending lines and as the ThreadID of
    // delivered lines.
    return static_cast<quint32>(gettid());
}

// printf-style formatting of any length.
void AppendFormatted(std::string& Text, const char* Format, va_list Args) {
    va_list Copy;
    // Args is copied for each pass because a va_list can be walked only once. The first pass into
    // 512 bytes also yields the full length.
    va_copy(Copy, Args);
    char Small[512];
    const int Length = std::vsnprintf(Small, sizeof(Small), Format, Copy);
    va_end(Copy);
    if (Length < 0)
        return;
    // A length below the buffer size means the text and its terminator fitted. Otherwise, for 600
    // characters, a second pass formats into 601 bytes.
    if (static_cast<size_t>(Length) < sizeof(Small)) {
        Text.append(Small, Length);
        return;
    }
    std::string Large(static_cast<size_t>(Length) + 1, '\0');
    va_copy(Copy, Args);
    std::vsnprintf(Large.data(), Large.size(), Format, Copy);
    va_end(Copy);
    Text.append(Large.data(), Length);
}

void AppendPrintf(std::string& Text, const char* Format, ...) {
    va_list Args;
    va_start(Args, Format);
    AppendFormatted(Text, Format, Args);
    va_end(Args);
}

} // namespace

TFFLogger::TFFLogger(QObject* Owner) : TFFBaseComponent(Owner) {
    // A second logger is a programming error; it is reported and then takes over.
    if (CurrentLogger.load())
        qWarning("Allow creating only one instance of TFFLogger.");
    // Starting from the library threshold keeps the current level when a new logger is made, e.g.
    // AV_LOG_INFO gives llInfo.
    Level.store(LibraryLevelToLogLevel(LibraryLevel.load()));
    CurrentLogger.store(this);
}

TFFLogger::~TFFLogger() {
    TFFLogger* Self = this;
    // The exchange succeeds only while this object is the current logger, so destroying a replaced
    // logger leaves the newer one installed.
    CurrentLogger.compare_exchange_strong(Self, nullptr);
}

TFFLogger* FFLogger() {
    if (TFFLogger* Logger = CurrentLogger.load())
        return Logger;
    // Made once without owner and kept for the life of the process; it becomes the logger again
    // whenever no other one exists.
    static TFFLogger* const Created = new TFFLogger();
    TFFLogger* Expected = nullptr;
    // The exchange lets a logger installed meanwhile win; the current one is returned either way.
    CurrentLogger.compare_exchange_strong(Expected, Created);
    return CurrentLogger.load();
}

TLogLevel TFFLogger::LibraryLevelToLogLevel(int Value) {
    // For example, AV_LOG_WARNING (24) gives 24/8+1 = 4, llWarning; AV_LOG_QUIET (-8) gives 0;
    // AV_LOG_TRACE (56) gives 8, clamped to llDebug.
    const int Ordinal = Value / 8 + 1;
    return static_cast<TLogLevel>(std::clamp(Ordinal, static_cast<int>(llQuiet), static_cast<int>(llDebug)));
}

int TFFLogger::LogLevelToLibraryLevel(TLogLevel Value) {
    // The inverse for the named levels: llQuiet gives -8, and llDebug (7) gives 48, AV_LOG_DEBUG.
    return (static_cast<int>(Value) - 1) * 8;
}

int TFFLogger::LibraryLogLevel() {
    return LibraryLevel.load();
}

void TFFLogger::SetLogLevel(TLogLevel Value) {
    // The exchange means the library is touched only when the level really changes.
    if (Level.exchange(Value) != Value)
        ApplyLevel();
}

void TFFLogger::ApplyLevel() {
    LibraryLevel.store(LogLevelToLibraryLevel(Level.load()));
    // While avutil is unbound only the shared threshold changes; HookLibraryLog applies it once
    // the library is there.
    if (FF.avutil.av_log_set_level)
        FF.avutil.av_log_set_level(LibraryLevel.load());
}

void TFFLogger::HookLibraryLog() {
    Q_ASSERT(FF.avutil.av_log_set_callback && FF.avutil.av_log_set_level);
    FF.avutil.av_log_set_callback(&TFFLogger::LibraryCallback);
    ApplyLevel();
}

TLogEvent TFFLogger::OnLog() const {
    // The handler is returned by copy, so callers run it outside the lock.
    std::lock_guard<std::mutex> Guard(HandlerLock);
    return Handler;
}

void TFFLogger::SetOnLog(TLogEvent Value) {
    std::lock_guard<std::mutex> Guard(HandlerLock);
    Handler = std::move(Value);
}

void TFFLogger::SetLogLevelByName(const QString& Name) {
    static const struct {
        const char* Name;
        int Level;
    } Names[] = {{"quiet", AV_LOG_QUIET},     {"panic", AV_LOG_PANIC},     {"fatal", AV_LOG_FATAL},
                 {"error", AV_LOG_ERROR},     {"warning", AV_LOG_WARNING}, {"info", AV_LOG_INFO},
                 {"verbose", AV_LOG_VERBOSE}, {"debug", AV_LOG_DEBUG}};
    for (const auto& Entry : Names)
        if (Name.compare(QLatin1String(Entry.Name), Qt::CaseInsensitive) == 0) {
            SetLogLevel(LibraryLevelToLogLevel(Entry.Level));
            return;
        }
    bool Ok = false;
    // A string that is not a name is read as a library number, e.g. " 16 " gives 16/8+1 = llError.
    const int Number = Name.trimmed().toInt(&Ok, 10);
    if (!Ok)
        throw std::invalid_argument(
            QStringLiteral("'%1' is not a valid integer value").arg(Name).toStdString());
    SetLogLevel(LibraryLevelToLogLevel(Number));
}

void TFFLogger::Deliver(const TLogInfo& Info) {
    TLogEvent Current = OnLog();
    if (!Current)
        return;
    // Each delivery carries its own values, so concurrent deliveries never mix.
    if (InMainThread.load())
        RunInMainThread(
            [&Current, &Info] { Current(Info.Sender, Info.ThreadID, Info.LogLevel, Info.LogMsg); });
    else
        Current(Info.Sender, Info.ThreadID, Info.LogLevel, Info.LogMsg);
}

void TFFLogger::Log(QObject* Sender, TLogLevel MsgLevel, const QString& Msg) {
    const TLogLevel Threshold = Level.load();
    // For example, with the threshold at llWarning (4), an llVerbose (6) message still passes
    // because the threshold is above llQuiet, while llDebug is dropped.
    if (!(MsgLevel <= Threshold || (MsgLevel == llVerbose && Threshold > llQuiet)))
        return;
    // Checked before building the TLogInfo, so the thread id and message copy are skipped when
    // nobody listens.
    if (!OnLog())
        return;
    Deliver(TLogInfo{Sender, CurrentThreadId(), MsgLevel, Msg});
}

namespace {
// The last error line of the libraries on this thread.
thread_local std::string LastLibraryError;
// The recent error lines of the libraries on this thread, and whether the last one awaits its end.
thread_local std::vector<std::string> RecentLibraryErrors;
thread_local bool RecentLineOpen = false;
constexpr size_t RecentLibraryErrorLimit = 4;

void KeepRecentLibraryError(const char* Piece) {
    // A piece continues the last entry while that line is still open, so "a" then "b\n" make one
    // entry "ab\n".
    if (RecentLineOpen && !RecentLibraryErrors.empty()) {
        RecentLibraryErrors.back() += Piece;
    } else {
        // At the limit of 4 the oldest entry is dropped before the new one is added.
        if (RecentLibraryErrors.size() >= RecentLibraryErrorLimit)
            RecentLibraryErrors.erase(RecentLibraryErrors.begin());
        RecentLibraryErrors.emplace_back(Piece);
    }
    const size_t Length = std::strlen(Piece);
    RecentLineOpen = Length > 0 && Piece[Length - 1] != '\n';
}
} // namespace

QStringList TakeLibraryErrors() {
    QStringList Lines;
    for (const std::string& Line : RecentLibraryErrors)
        if (const QString Text = QString::fromUtf8(Line).trimmed(); !Text.isEmpty())
            Lines << Text;
    RecentLibraryErrors.clear();
    RecentLineOpen = false;
    return Lines;
}

QString TakeLibraryError() {
    QString Line = QString::fromUtf8(LastLibraryError).trimmed();
    LastLibraryError.clear();
    return Line;
}

void TFFLogger::LibraryCallback(void* Object, int Level, const char* Format, va_list Args) {
    // Errors are captured before the level filter, so they are kept even when delivery is quiet.
    // Each piece is cut to 511 characters, and LastLibraryError holds only the latest piece.
    if (Format && Level <= AV_LOG_ERROR) {
        char Line[512];
        va_list Copy;
        va_copy(Copy, Args);
        std::vsnprintf(Line, sizeof(Line), Format, Copy);
        va_end(Copy);
        if (Line[0] != 0 && Line[0] != '\n') {
            LastLibraryError = Line;
            KeepRecentLibraryError(Line);
        }
    }
    if (Level > LibraryLevel.load() || !Format)
        return;
    const quint32 ThreadId = CurrentThreadId();
    std::vector<std::string> Lines;
    {
        TLogList& List = LogList();
        std::lock_guard<std::mutex> Guard(List.Lock);
        std::string& Pending = List.Pending[ThreadId];
        // A new line of a library object starts with the object's name and address.
        if (Object && Pending.empty()) {
            const AVClass* Class = *static_cast<const AVClass* const*>(Object);
            const char* Name = nullptr;
            if (Class)
                Name = Class->item_name ? Class->item_name(Object) : Class->class_name;
            if (Name)
                AppendPrintf(Pending, "[%s @ %p]", Name, Object);
        }
        // This walks Args itself; the error capture above used a copy, so Args is still unread
        // here.
        AppendFormatted(Pending, Format, Args);
        size_t End;
        // Each complete line is moved out and the rest stays pending, e.g. "abc\ndef" delivers
        // "abc" and keeps "def".
        while ((End = Pending.find('\n')) != std::string::npos) {
            Lines.emplace_back(Pending, 0, End);
            Pending.erase(0, End + 1);
        }
        if (Pending.empty())
            List.Pending.erase(ThreadId);
    }
    if (Lines.empty())
        return;
    // Delivery runs after the lock is released. FFLogger makes a logger if none exists, and each
    // line carries the converted level of its call.
    TFFLogger* Logger = FFLogger();
    if (!Logger->OnLog())
        return;
    for (const std::string& Line : Lines)
        Logger->Deliver(TLogInfo{Logger, ThreadId, LibraryLevelToLogLevel(Level), QString::fromUtf8(Line)});
}

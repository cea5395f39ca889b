// Tests of the media logger: level conversions and filters, library line assembly, threads.
#include "media/FFmpegLogger.h"
#include "media/FFmpegLoader.h"
#include "media/MyUtils.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <barrier>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace {

// A library object of a class whose name is known, for the "[name @ address]" prefix.
const AVClass TestClass = {"TestClass", [](void*) { return "tester"; }, nullptr, LIBAVUTIL_VERSION_INT};
// Only the first member matters to av_log, which reads an object's AVClass through it; the class's
// item name function returns "tester", so library lines about this object start with "[tester @
// address]".
struct TTestObject {
    const AVClass* Class = &TestClass;
};

// Loads avutil before each test and collects every line that reaches the logger's callback in
// Lines, so each test can check what was delivered, in order.
class FFmpegLoggerTest : public ::testing::Test {
protected:
    // OnMainThread is worked out inside the callback, so it shows on which thread delivery
    // actually ran, while ThreadID is what the logger reports.
    struct TLine {
        QObject* Sender;
        quint32 ThreadID;
        TLogLevel Level;
        QString Msg;
        bool OnMainThread;
    };

    // With the main-thread hand-over off, the callback runs inside the logging call itself, so
    // Lines is already filled when Log or av_log returns. The mutex is needed because the thread
    // test logs from two threads at once.
    void SetUp() override {
        ASSERT_TRUE(FFLoader().Load({lkAVUtil})) << FFLoader().LastError().toStdString();
        Logger = FFLogger();
        Logger->SetLogLevel(llInfo);
        Logger->SetTriggerEventInMainThread(false);
        Logger->SetOnLog([this](QObject* Sender, quint32 ThreadID, TLogLevel Level, const QString& Msg) {
            std::lock_guard<std::mutex> Guard(LinesLock);
            Lines.push_back({Sender, ThreadID, Level, Msg,
                             QThread::currentThread() == QCoreApplication::instance()->thread()});
        });
    }
    // FFLogger() returns a logger that outlives this fixture, so the callback, which captures
    // this, must be cleared here; the hand-over and level go back to the values other tests
    // expect.
    void TearDown() override {
        Logger->SetOnLog(nullptr);
        Logger->SetTriggerEventInMainThread(true);
        Logger->SetLogLevel(llInfo);
    }
    // The text is passed as an argument to "%s", so a '%' inside it is printed as it is and never
    // read as a format directive.
    static void LibraryLog(void* Object, int Level, const char* Text) {
        FF.avutil.av_log(Object, Level, "%s", Text);
    }
    // Built with %p like the library's own prefix, so the expected text matches only when both
    // print the address the same way.
    QString Prefix(const TTestObject& Object) const {
        return QString::asprintf("[tester @ %p]", static_cast<const void*>(&Object));
    }

    // Not owned: it points at the logger FFLogger() returns.
    TFFLogger* Logger = nullptr;
    std::mutex LinesLock;
    std::vector<TLine> Lines;
};

} // namespace

// Library values between two named levels map down to the lower one (20 gives llError), anything
// below quiet gives llQuiet, and trace (56) gives llDebug.
TEST(FFmpegLoggerLevels, ConversionsBetweenScales) {
    const struct {
        int Library;
        TLogLevel Level;
    } ToLevel[] = {{-8, llQuiet},   {-100, llQuiet}, {0, llPanic},    {8, llFatal},
                   {16, llError},   {20, llError},   {24, llWarning}, {32, llInfo},
                   {40, llVerbose}, {48, llDebug},   {56, llDebug}};
    for (const auto& Case : ToLevel)
        EXPECT_EQ(TFFLogger::LibraryLevelToLogLevel(Case.Library), Case.Level) << Case.Library;
    EXPECT_EQ(TFFLogger::LogLevelToLibraryLevel(llQuiet), AV_LOG_QUIET);
    EXPECT_EQ(TFFLogger::LogLevelToLibraryLevel(llWarning), AV_LOG_WARNING);
    EXPECT_EQ(TFFLogger::LogLevelToLibraryLevel(llDebug), AV_LOG_DEBUG);
}

// Names are matched without regard to case, and a library number is accepted too; a name that is
// neither throws and leaves the level as it was.
TEST_F(FFmpegLoggerTest, LevelByNameIsAppliedToTheLibrary) {
    Logger->SetLogLevelByName("DeBuG");
    EXPECT_EQ(Logger->LogLevel(), llDebug);
    EXPECT_EQ(FF.avutil.av_log_get_level(), AV_LOG_DEBUG);
    Logger->SetLogLevelByName("20");
    EXPECT_EQ(Logger->LogLevel(), llError);
    EXPECT_EQ(FF.avutil.av_log_get_level(), AV_LOG_ERROR);
    EXPECT_THROW(Logger->SetLogLevelByName("loud"), std::invalid_argument);
    EXPECT_EQ(Logger->LogLevel(), llError);
}

TEST_F(FFmpegLoggerTest, ComponentMessagesAreFiltered) {
    QObject Sender;
    Logger->SetLogLevel(llError);
    Logger->Log(&Sender, llWarning, "dropped warning");
    Logger->Log(&Sender, llVerbose, "verbose passes");
    Logger->Log(&Sender, llError, "error passes");
    Logger->SetLogLevel(llQuiet);
    Logger->Log(&Sender, llWarning, "dropped");
    Logger->Log(&Sender, llVerbose, "dropped");
    // Of the five calls, only the verbose and error calls made under llError reach the callback;
    // under llQuiet both calls are dropped.
    ASSERT_EQ(Lines.size(), 2u);
    EXPECT_EQ(Lines[0].Msg, "verbose passes");
    EXPECT_EQ(Lines[0].Level, llVerbose);
    EXPECT_EQ(Lines[0].Sender, &Sender);
    EXPECT_EQ(Lines[0].ThreadID, static_cast<quint32>(gettid()));
    EXPECT_EQ(Lines[1].Msg, "error passes");
}

// Text without a newline is held until a later call ends the line. The debug call above the level
// adds nothing to the held text, and the joined line keeps the first part's level and its prefix.
// Library lines name the logger itself as their sender.
TEST_F(FFmpegLoggerTest, LibraryLinesAreJoinedSplitAndFiltered) {
    TTestObject Object;
    LibraryLog(&Object, AV_LOG_WARNING, "first half, ");
    LibraryLog(&Object, AV_LOG_DEBUG, "above the level, never seen ");
    EXPECT_TRUE(Lines.empty());
    LibraryLog(&Object, AV_LOG_WARNING, "second half\nline two\nrest");
    ASSERT_EQ(Lines.size(), 2u);
    EXPECT_EQ(Lines[0].Msg, Prefix(Object) + "first half, second half");
    EXPECT_EQ(Lines[0].Level, llWarning);
    EXPECT_EQ(Lines[0].Sender, Logger);
    EXPECT_EQ(Lines[1].Msg, "line two");
    // The pending rest is completed by the next call and gets no prefix of its own.
    LibraryLog(&Object, AV_LOG_INFO, " end\n");
    ASSERT_EQ(Lines.size(), 3u);
    EXPECT_EQ(Lines[2].Msg, "rest end");
    // Without an object there is no prefix.
    LibraryLog(nullptr, AV_LOG_ERROR, "plain\n");
    ASSERT_EQ(Lines.size(), 4u);
    EXPECT_EQ(Lines[3].Msg, "plain");
    EXPECT_EQ(Lines[3].Level, llError);
}

// The first call empties errors left behind by earlier tests. The warning between the two error
// parts is not kept and does not break the pending error line, and a take empties the list.
TEST_F(FFmpegLoggerTest, RecentLibraryErrorsAreKeptWholeAndTakenOnce) {
    TakeLibraryErrors();
    LibraryLog(nullptr, AV_LOG_ERROR, "Error initializing filter 'scale'");
    LibraryLog(nullptr, AV_LOG_WARNING, "a warning is not kept\n");
    LibraryLog(nullptr, AV_LOG_ERROR, " with args 'w=abc'\n");
    LibraryLog(nullptr, AV_LOG_ERROR, "second\n");
    EXPECT_EQ(TakeLibraryErrors(),
              QStringList({"Error initializing filter 'scale' with args 'w=abc'", "second"}));
    EXPECT_EQ(TakeLibraryErrors(), QStringList());
    // Only the last four are kept.
    for (const char* Line : {"1\n", "2\n", "3\n", "4\n", "5\n"})
        LibraryLog(nullptr, AV_LOG_ERROR, Line);
    // Five errors were logged and only four are kept, so the oldest, "1", is gone.
    EXPECT_EQ(TakeLibraryErrors(), QStringList({"2", "3", "4", "5"}));
}

// The barrier makes both threads hold an unfinished line at the same moment, so the logger must
// keep unfinished text per thread; each delivered line must join only its own thread's two parts,
// in round order.
TEST_F(FFmpegLoggerTest, ThreadsKeepTheirPartialLinesApart) {
    constexpr int Rounds = 200;
    TTestObject Objects[2];
    quint32 Ids[2] = {};
    std::barrier Step(2);
    auto Work = [&](int Index) {
        Ids[Index] = static_cast<quint32>(gettid());
        const std::string Name = Index == 0 ? "alpha" : "beta";
        for (int Round = 0; Round < Rounds; ++Round) {
            LibraryLog(&Objects[Index], AV_LOG_INFO, (Name + " begins ").c_str());
            Step.arrive_and_wait(); // both threads hold a partial line now
            LibraryLog(&Objects[Index], AV_LOG_INFO,
                       (Name + " ends " + std::to_string(Round) + "\n").c_str());
        }
    };
    std::thread First(Work, 0), Second(Work, 1);
    First.join();
    Second.join();
    // Each thread ends 200 lines, so 400 in all.
    ASSERT_EQ(Lines.size(), 2u * Rounds);
    int Next[2] = {0, 0};
    for (const TLine& Line : Lines) {
        // A line whose thread is not the first is taken as the second's, and the assertion below
        // checks that it really is.
        const int Index = Line.ThreadID == Ids[0] ? 0 : 1;
        ASSERT_EQ(Line.ThreadID, Ids[Index]);
        const QString Name = Index == 0 ? "alpha" : "beta";
        EXPECT_EQ(Line.Msg,
                  Prefix(Objects[Index]) + QString("%1 begins %1 ends %2").arg(Name).arg(Next[Index]));
        ++Next[Index];
    }
    EXPECT_EQ(Next[0], Rounds);
    EXPECT_EQ(Next[1], Rounds);
}

// With the hand-over on, delivery needs the main thread to process messages, so it pumps until the
// worker is done; no pumping follows the loop, so both lines must already be in Lines when Done is
// set. ThreadID still names the worker, not the main thread.
TEST_F(FFmpegLoggerTest, LinesFromWorkersAreDeliveredOnTheMainThread) {
    Logger->SetTriggerEventInMainThread(true);
    std::atomic<bool> Done{false};
    std::thread Worker([&] {
        LibraryLog(nullptr, AV_LOG_ERROR, "from the library\n");
        Logger->Log(nullptr, llInfo, "from a component");
        Done = true;
    });
    while (!Done)
        ProcessPendingMessages();
    Worker.join();
    ASSERT_EQ(Lines.size(), 2u);
    for (const TLine& Line : Lines) {
        EXPECT_TRUE(Line.OnMainThread) << Line.Msg.toStdString();
        EXPECT_NE(Line.ThreadID, static_cast<quint32>(gettid()));
    }
}

// While a second logger lives, FFLogger() returns it; after it is destroyed FFLogger() still
// returns a logger, not null.
TEST_F(FFmpegLoggerTest, ASecondLoggerTakesOver) {
    {
        TFFLogger Second;
        EXPECT_EQ(FFLogger(), &Second);
    }
    EXPECT_NE(FFLogger(), nullptr);
}

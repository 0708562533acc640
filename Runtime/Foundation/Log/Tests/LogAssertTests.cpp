/*
 * Checks how a log entry is classified, printed and handed on, mostly by comparing exact text.
 * Several tests go through CaptureLog, which captures the standard output, installs a recording
 * listener, runs the body and returns what both received. Hooks and callbacks are process-wide, so
 * a test that sets one clears it again before its checks; a failing check then cannot leave it
 * behind for the next test.
 */
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Log/LogConsole.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
std::vector<std::string> g_ListenerTexts;
std::vector<LogSeverity> g_ListenerSeverities;

bool RecordingListener(LogSeverity severity, const char* format, va_list args)
{
    char buffer[1024];
    // Text beyond 1023 characters would be cut here; the messages of these tests stay far below
    // that.
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    g_ListenerTexts.push_back(buffer);
    g_ListenerSeverities.push_back(severity);
    return true;
}

// Runs the entry with the standard output captured and a recording listener installed.
struct CapturedEntry
{
    std::string console;
    std::vector<std::string> listenerTexts;
};

template <typename Body>
CapturedEntry CaptureLog(Body body)
{
    // Cleared at the start and not at the end, so that a test can still read the severities after
    // the return; only the texts are copied into the result.
    g_ListenerTexts.clear();
    g_ListenerSeverities.clear();
    AddLogListener(RecordingListener);
    testing::internal::CaptureStdout();
    body();
    CapturedEntry captured;
    captured.console = testing::internal::GetCapturedStdout();
    RemoveLogListener(RecordingListener);
    captured.listenerTexts = g_ListenerTexts;
    return captured;
}
} // namespace

TEST(LogSeverity, FollowsTheModeBitsInPrecedenceOrder)
{
    struct Case
    {
        const char* name;
        LogEntryMode mode;
        LogSeverity expected;
    };
    // Several modes hold more than one bit, and the order of precedence decides. 0x3 includes 0x2,
    // which alone is an assert, and still counts as an error; 0x20104 and 0x804 include 0x4, which
    // alone is a plain log, yet give an exception and an error.
    const Case cases[] = {
        {"managed exception", 0x20104, kLogSeverityException},
        {"script signature error", 0x804, kLogSeverityError},
        {"script warning", 0x200, kLogSeverityWarning},
        {"assert", 0x2, kLogSeverityAssert},
        {"memory fault", 0x8011, kLogSeverityError},
        {"error over assert", 0x3, kLogSeverityError},
        {"warning kind 0x1000", 0x1000, kLogSeverityWarning},
        {"error kind 0x100000", 0x100000, kLogSeverityError},
        {"script log", 0x400, kLogSeverityLog},
        {"plain log", 0x4, kLogSeverityLog},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LogSeverityFromMode(c.mode), c.expected) << c.name;
}

TEST(ReportLogEntry, PrintsBothFormsByteExactOnConsoleAndListeners)
{
    struct Case
    {
        const char* name;
        const char* message;
        int errorNumber;
        const char* console;
        const char* listener;
    };
    // The console form puts a line with a single space between message and location, and names the
    // error number only when it is not zero. The listener form has no location and appends the
    // number to the message. A newline inside the message is kept: "one\n" with -7 leaves an empty
    // line on the console, and the listener's suffix starts a line of its own.
    const Case cases[] = {
        {"plain", "Hello", 0, "Hello\n \n(Filename: f Line: 3)\n\n", "Hello\n\n"},
        {"with error number", "Hello", 5, "Hello\n \n(Error: 5 Filename: f Line: 3)\n\n", "Hello (Error: 5)\n\n"},
        {"message holding a newline", "one\ntwo", 0, "one\ntwo\n \n(Filename: f Line: 3)\n\n", "one\ntwo\n\n"},
        {"newline and negative error", "one\n", -7, "one\n\n \n(Error: -7 Filename: f Line: 3)\n\n",
         "one\n (Error: -7)\n\n"},
    };
    for (const Case& c : cases)
    {
        CapturedEntry captured =
            CaptureLog([&] { ReportLogEntry(c.message, c.errorNumber, "f", 3, kLogModeError); });
        EXPECT_EQ(captured.console, c.console) << c.name;
        ASSERT_EQ(captured.listenerTexts.size(), 1u) << c.name;
        EXPECT_EQ(captured.listenerTexts[0], c.listener) << c.name;
    }
}

TEST(ReportLogEntry, ListenersReceiveTheSeverity)
{
    CaptureLog([] {
        ReportLogEntry("w", 0, "f", 1, kLogModeScriptWarning);
        ReportLogEntry("x", 0, "f", 1, 0x20104);
    });
    ASSERT_EQ(g_ListenerSeverities.size(), 2u);
    EXPECT_EQ(g_ListenerSeverities[0], kLogSeverityWarning);
    EXPECT_EQ(g_ListenerSeverities[1], kLogSeverityException);
}

namespace
{
void FillTraceAndMoveLocation(const EngineString& message, EngineString& stackTrace, EngineString& strippedStackTrace,
                              int errorNumber, EngineString& file, long& line, LogEntryMode mode, int instanceID)
{
    stackTrace = "full trace";
    strippedStackTrace = "at Script.Update ()\n";
    file = "Assets/Script.cs";
    line = 42;
    // Logging from inside the hook is dropped by the re-entry guard.
    ReportLogEntry("from the hook", 0, "hook", 1, kLogModeLog);
}

std::vector<std::string> g_CallbackStackTraces;
// Joins message and trace with a bar, so one comparison covers both. The entry it logs itself must
// be dropped; otherwise the callback would be recorded more often than the tests log.
void RecordingCallback(const char* message, const char* stackTrace, LogSeverity severity)
{
    g_CallbackStackTraces.push_back(std::string(message) + "|" + stackTrace);
    ReportLogEntry("from the callback", 0, "cb", 1, kLogModeLog);
}
} // namespace

TEST(ReportLogEntry, RewriteHookFillsTracesAndLocationWithoutRecursing)
{
    g_CallbackStackTraces.clear();
    SetLogEntryRewriteHook(FillTraceAndMoveLocation);
    SetLogCallback(RecordingCallback, false);
    CapturedEntry captured = CaptureLog([] { ReportLogEntry("Boom", 0, "engine.cpp", 7, kLogModeError); });
    SetLogCallback(nullptr, false);
    SetLogEntryRewriteHook(nullptr);

    EXPECT_EQ(captured.console, "Boom\nat Script.Update ()\n \n(Filename: Assets/Script.cs Line: 42)\n\n");
    ASSERT_EQ(g_CallbackStackTraces.size(), 1u);
    EXPECT_EQ(g_CallbackStackTraces[0], "Boom|full trace");
    // A single text shows that neither the hook's entry nor the callback's reached the listeners.
    EXPECT_EQ(captured.listenerTexts.size(), 1u);
}

namespace
{
// Atomic because several workers may run the callback at the same moment.
std::atomic<int> g_CallbackCalls{0};
void CountingCallback(const char*, const char*, LogSeverity)
{
    g_CallbackCalls.fetch_add(1);
}
} // namespace

TEST(ReportLogEntry, CallbackRunsOnOtherThreadsOnlyWithTheAnyThreadFlag)
{
    for (bool anyThread : {false, true})
    {
        g_CallbackCalls = 0;
        SetLogCallback(CountingCallback, anyThread);
        testing::internal::CaptureStdout();
        // The join comes before the callback is cleared, so the worker's entry is surely logged
        // while it is set: the count stays 0 without the flag and becomes 1 with it.
        std::thread worker([] { ReportLogEntry("from a worker", 0, "w", 1, kLogModeLog); });
        worker.join();
        testing::internal::GetCapturedStdout();
        SetLogCallback(nullptr, false);
        EXPECT_EQ(g_CallbackCalls.load(), anyThread ? 1 : 0) << "anyThread " << anyThread;
    }
}

// The callback is set and cleared while workers log (the thread sanitizer set runs this); once
// it is cleared, no later entry reaches it.
TEST(ReportLogEntry, CallbackSetAndClearedWhileOtherThreadsLog)
{
    g_CallbackCalls = 0;
    std::atomic<bool> stop{false};
    testing::internal::CaptureStdout();
    std::vector<std::thread> workers;
    for (int worker = 0; worker < 3; ++worker)
    {
        workers.emplace_back([&stop] {
            // A worker ends by itself after 300 entries; the flag only lets it end sooner, once
            // the 100 rounds of setting and clearing are over.
            for (int entry = 0; entry < 300 && !stop.load(); ++entry)
                ReportLogEntry("busy worker", 0, "w", 1, kLogModeLog);
        });
    }
    for (int round = 0; round < 100; ++round)
    {
        SetLogCallback(CountingCallback, true);
        std::this_thread::yield();
        SetLogCallback(nullptr, false);
    }
    stop = true;
    for (std::thread& worker : workers)
        worker.join();
    // Read only after the workers have been joined, so none of them can still raise it. The value
    // depends on timing and is not checked itself; the two later entries, one from a new thread
    // and one from this thread, must leave it unchanged.
    const int heard = g_CallbackCalls.load();
    std::thread late([] { ReportLogEntry("after clearing", 0, "w", 1, kLogModeLog); });
    late.join();
    ReportLogEntry("after clearing", 0, "w", 1, kLogModeLog);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_CallbackCalls.load(), heard);
}

TEST(PrintConsoleLines, SkipsEmptyLinesAndCutsLongOnes)
{
    struct Case
    {
        const char* name;
        const char* text;
        int maxLength;
        const char* expected;
    };
    // With a limit of 3, "abcdefgh" comes out as pieces of 3, 3 and 2 characters. "abcdef" ends
    // exactly on the limit and must not leave an empty line after its second piece.
    const Case cases[] = {
        {"leading and repeated line ends", "\r\n\nfirst\r\n\r\nsecond\n", -1, "first\nsecond\n"},
        {"no final line end", "only", -1, "only\n"},
        {"cut into pieces", "abcdefgh\nxy", 3, "abc\ndef\ngh\nxy\n"},
        {"exact multiple of the limit", "abcdef", 3, "abc\ndef\n"},
        {"only line ends", "\n\r\n", -1, ""},
    };
    for (const Case& c : cases)
    {
        testing::internal::CaptureStdout();
        PrintConsoleLines(c.text, c.maxLength);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected) << c.name;
    }
}

TEST(PrintConsoleLines, DefaultLimitIs1023Characters)
{
    // 1030 characters are 7 more than the default limit, so the second line holds exactly seven.
    const std::string line(1030, 'a');
    testing::internal::CaptureStdout();
    PrintConsoleLines(line.c_str(), -1);
    std::string expected(1023, 'a');
    expected.append("\naaaaaaa\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
}

TEST(ReportLogEntryCore, PrintsTheGivenConsoleTraceAndPassesTheStackTraceToTheCallback)
{
    g_CallbackStackTraces.clear();
    SetLogCallback(RecordingCallback, false);
    CapturedEntry captured = CaptureLog([] {
        ReportLogEntryCore("NullReferenceException", "full managed trace", "at Game.Update ()\n", 0, "", 0,
                           0x20104);
        ReportLogEntryCore("plain", "", nullptr, 3, "x.cs", 2, kLogModeError);
    });
    SetLogCallback(nullptr, false);
    EXPECT_EQ(captured.console, "NullReferenceException\nat Game.Update ()\n \n(Filename:  Line: 0)\n\n"
                                "plain\n \n(Error: 3 Filename: x.cs Line: 2)\n\n");
    ASSERT_EQ(g_CallbackStackTraces.size(), 2u);
    EXPECT_EQ(g_CallbackStackTraces[0], "NullReferenceException|full managed trace");
    EXPECT_EQ(captured.listenerTexts.size(), 2u);
    EXPECT_EQ(g_ListenerSeverities[0], kLogSeverityException);
}

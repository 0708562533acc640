// A script's log handler (Application.RegisterLogCallback and its threaded form): what it receives,
// which threads reach it, entries logged inside it, a throwing handler, replacement and removal.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Mono/ManagedRuntimeTable.h"
#include "Runtime/Mono/ManagedExceptions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

namespace
{
std::string Register(const char* name, bool threaded = false)
{
    void* arguments[] = {ManagedStringFromCString(name), ManagedStringFromCString(threaded ? "threaded" : "main")};
    return RunCheckWith("LogHandlerChecks", "Register", arguments, 2);
}

std::string Heard()
{
    return RunCheckOf("LogHandlerChecks", "Heard");
}

std::string LogFromScript(const char* message)
{
    void* arguments[] = {ManagedStringFromCString(message)};
    return RunCheckWith("LogHandlerChecks", "LogOne", arguments, 1);
}

// Counts the entries that reach the listeners (the cleaned log file is one of them).
std::atomic<int> g_ListenedEntries{0};
std::atomic<bool> g_ListenedWorker{false};
bool CountingListener(LogSeverity, const char*, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    const char* message = va_arg(copy, const char*);
    if (message != nullptr && std::strstr(message, "from a worker") != nullptr)
        g_ListenedWorker = true;
    va_end(copy);
    ++g_ListenedEntries;
    return true;
}

// Logs on a thread of its own, attached to the runtime or not, and waits for it.
void LogOnWorker(bool attach)
{
    MonoDomain* domain = MONO(mono_domain_get)();
    std::thread worker([attach, domain] {
        MonoThread* thread = attach ? MONO(mono_thread_attach)(domain) : nullptr;
        ReportLogEntry("from a worker", 0, "", 0, kLogModeLog);
        if (thread != nullptr)
            MONO(mono_thread_detach)(thread);
    });
    worker.join();
}

struct LogHandlerTest : testing::Test
{
    void SetUp() override { ASSERT_TRUE(StartBindingsTestRuntime()); }
    void TearDown() override { Register("none"); }
};
} // namespace

TEST_F(LogHandlerTest, HandlerGetsMessageEmptyTraceAndType)
{
    ASSERT_EQ(Register("first"), "registered");
    ASSERT_EQ(RunCheckOf("LogHandlerChecks", "LogKinds"), "logged");
    const std::string heard = Heard();
    EXPECT_NE(heard.find("first:3:plain:;first:2:careful:;first:0:broken:;"), std::string::npos) << heard;
    // The exception comes as type 4 with its managed trace.
    EXPECT_NE(heard.find("first:4:InvalidOperationException: thrown:"), std::string::npos) << heard;
}

TEST_F(LogHandlerTest, ASecondRegistrationReplacesTheFirstAndRemovalStopsTheCalls)
{
    Register("first");
    Register("second");
    LogFromScript("once");
    EXPECT_EQ(Heard(), "second:3:once:;");
    Register("none");
    LogFromScript("unheard");
    ReportLogEntry("unheard natively", 0, "", 0, kLogModeError);
    EXPECT_EQ(Heard(), "");
    // A handler that removes itself hears its first entry only.
    Register("removing");
    LogFromScript("one");
    LogFromScript("two");
    EXPECT_EQ(Heard(), "removing:3:one:;");
}

// An entry logged inside the handler is dropped: it reaches neither the handler nor the log.
TEST_F(LogHandlerTest, AnEntryLoggedInsideTheHandlerIsDropped)
{
    Register("nested");
    LogEntryCapture capture;
    LogFromScript("outer");
    EXPECT_EQ(Heard(), "nested:3:outer:;");
    EXPECT_EQ(capture.Containing("outer").size(), 1u);
    EXPECT_TRUE(capture.Containing("inner").empty());
}

// A throwing handler ends with its exception: the entry goes on to the log and the next entry
// reaches the handler again.
TEST_F(LogHandlerTest, AThrowingHandlerDoesNotStopTheEntryOrTheNextOne)
{
    Register("throwing");
    LogEntryCapture capture;
    g_ListenedEntries = 0;
    AddLogListener(&CountingListener);
    EXPECT_EQ(LogFromScript("first entry"), "logged");
    EXPECT_EQ(LogFromScript("second entry"), "logged");
    RemoveLogListener(&CountingListener);
    EXPECT_EQ(Heard(), "throwing:3:first entry:;throwing:3:second entry:;");
    EXPECT_EQ(capture.Containing("entry").size(), 2u);
    EXPECT_TRUE(capture.Containing("handler failed").empty());
    EXPECT_EQ(g_ListenedEntries.load(), 2);
}

// Without the threaded form, an entry of another thread skips the handler and still reaches the
// listeners. With it, threads attached to the runtime reach the handler; a thread the runtime does
// not know skips it (it cannot make managed strings) and still reaches the listeners.
TEST_F(LogHandlerTest, WorkerThreadEntriesFollowTheThreadedFlag)
{
    AddLogListener(&CountingListener);
    Register("first");
    g_ListenedWorker = false;
    LogOnWorker(true);
    EXPECT_EQ(Heard(), "");
    EXPECT_TRUE(g_ListenedWorker.load());

    Register("first", true);
    LogOnWorker(true);
    EXPECT_EQ(Heard(), "first:3:from a worker:;");

    g_ListenedWorker = false;
    LogOnWorker(false);
    EXPECT_EQ(Heard(), "");
    EXPECT_TRUE(g_ListenedWorker.load());
    RemoveLogListener(&CountingListener);
}

// A script's message that sends itself the same message, through the player's SendMessage.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Mono/ManagedExceptions.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{
struct EchoRun
{
    int calls = -1;
    int deepest = -1;
    int depth = -1;
    int caught = -1;
    std::string reached;
};

EchoRun Echo(int perLevel, int maxDepth, bool catches = false)
{
    std::uint8_t catchesByte = catches ? 1 : 0;
    void* arguments[] = {&perLevel, &maxDepth, &catchesByte};
    const std::string text = RunCheckWith("RecursionChecks", "Echo", arguments, 3);
    EchoRun run;
    char reached[16] = {};
    EXPECT_EQ(std::sscanf(text.c_str(), "%d %d %d %d %15s", &run.calls, &run.deepest, &run.depth, &run.caught, reached),
              5)
        << text;
    run.reached = reached;
    return run;
}
} // namespace

// Without end, the message reaches the stack limit, where the call is refused with a
// StackOverflowException; from then on every call of the echo is refused until the first
// SendMessage returns. Each level is entered once, however many messages it sends (with two,
// every level's second message used to go down to the limit again: a run exponential in the
// depth). Echoes that stay above the limit run whole, before the overflow and after it.
//
// The script that sent the refused message gets the exception from its SendMessage: one that
// catches it around each message catches the deepest level's refusals and every later message's
// (it used to see nothing, so no script could catch the overflow); one that lets it through
// unwinds every level at once, and the first sender gets it.
TEST(ScriptRecursion, AnEndlessEchoUnwindsOnceAndFiniteEchoesRunWhole)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    const EchoRun tree = Echo(2, 10);
    EXPECT_EQ(tree.calls, 1023);
    EXPECT_EQ(tree.depth, 0);
    EXPECT_EQ(tree.reached, "none");
    for (const bool catches : {false, true})
    {
        for (const int perLevel : {1, 2, 3})
        {
            SCOPED_TRACE(std::to_string(perLevel) + (catches ? " per level, caught" : " per level, let through"));
            const EchoRun endless = Echo(perLevel, 0, catches);
            EXPECT_GT(endless.deepest, 100);
            EXPECT_EQ(endless.calls, endless.deepest);
            EXPECT_EQ(endless.depth, 0);
            // Caught: every message of the deepest level, and every message after the first of
            // each level above it.
            EXPECT_EQ(endless.caught, catches ? perLevel + (endless.deepest - 1) * (perLevel - 1) : 0);
            EXPECT_EQ(endless.reached, catches ? "none" : "sender");
            const int chainDepth = endless.deepest * 9 / 10;
            EXPECT_EQ(Echo(1, chainDepth, catches).calls, chainDepth);
            EXPECT_EQ(Echo(2, 10, catches).calls, 1023);
        }
    }
}

// The engine reads an exception's Message to log it; a Message that sends the message that throws
// again nests a log inside every log. The nesting reaches the stack limit and unwinds: the player
// logs and goes on, and the overflow does not reach the first sender (its message threw, which the
// engine logged).
TEST(ScriptRecursion, AnExceptionWhoseMessageThrowsItAgainUnwindsAtTheStackLimit)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    LogEntryCapture log;
    EXPECT_EQ(RunCheckOf("LoggedRecursion", "Run"), "True|True|none");
    EXPECT_FALSE(log.Containing("StackOverflowException").empty());
}

namespace
{
int g_Overflows = 0;

bool CountOverflows(LogSeverity severity, const char* format, va_list arguments)
{
    char text[256];
    std::vsnprintf(text, sizeof(text), format, arguments);
    if (severity == kLogSeverityException && std::strstr(text, "StackOverflowException") != nullptr)
        ++g_Overflows;
    return true;
}
} // namespace

// A callback that recurses without end in the script's own code (no engine call on the way down),
// from the player loop, a coroutine step, an invoke and a message: the runtime ends it with a
// StackOverflowException, which the player logs once like any script exception; the frames go on
// and the object stays usable.
TEST(ScriptRecursion, EndlessRecursionInACallbackIsLoggedAndThePlayerGoesOn)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    for (const char* where : {"Update", "a coroutine", "Invoke", "SendMessage"})
    {
        SCOPED_TRACE(where);
        g_Overflows = 0;
        AddLogListener(&CountOverflows);
        void* arguments[] = {ManagedStringFromCString(where)};
        ASSERT_EQ(RunCheckWith("EndlessRecursion", "Make", arguments, 1), "made");
        StepFrames(3);
        EXPECT_EQ(RunCheckOf("EndlessRecursion", "Provoke"), "1|True|True|ok");
        RemoveLogListener(&CountOverflows);
        EXPECT_EQ(g_Overflows, 1);
    }
}

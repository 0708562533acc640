// A script's message that sends itself the same message, through the player's SendMessage.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace
{
struct EchoRun
{
    int calls = -1;
    int deepest = -1;
    int depth = -1;
};

EchoRun Echo(int perLevel, int maxDepth)
{
    void* arguments[] = {&perLevel, &maxDepth};
    const std::string text = RunCheckWith("RecursionChecks", "Echo", arguments, 2);
    EchoRun run;
    EXPECT_EQ(std::sscanf(text.c_str(), "%d %d %d", &run.calls, &run.deepest, &run.depth), 3) << text;
    return run;
}
} // namespace

// Without end, the message reaches the stack limit, where the call is refused with a
// StackOverflowException; from then on every call of the echo is refused until the first
// SendMessage returns. Each level is entered once, however many messages it sends (with two,
// every level's second message used to go down to the limit again: a run exponential in the
// depth). Echoes that stay above the limit run whole, before the overflow and after it.
TEST(ScriptRecursion, AnEndlessEchoUnwindsOnceAndFiniteEchoesRunWhole)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    const EchoRun tree = Echo(2, 10);
    EXPECT_EQ(tree.calls, 1023);
    EXPECT_EQ(tree.depth, 0);
    for (const int perLevel : {1, 2, 3})
    {
        SCOPED_TRACE(perLevel);
        const EchoRun endless = Echo(perLevel, 0);
        EXPECT_GT(endless.deepest, 100);
        EXPECT_EQ(endless.calls, endless.deepest);
        EXPECT_EQ(endless.depth, 0);
        const int chainDepth = endless.deepest * 9 / 10;
        EXPECT_EQ(Echo(1, chainDepth).calls, chainDepth);
        EXPECT_EQ(Echo(2, 10).calls, 1023);
    }
}

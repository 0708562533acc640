// The bindings test harness itself: frames stepped through the player loop reach scripts, and log
// entries are captured whole.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Foundation/Log/LogAssert.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

TEST(BindingsHarness, SteppedFramesRunScriptUpdates)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    ASSERT_EQ(RunCheckOf("FrameChecks", "AddCounter"), "added");
    const int before = SteppedFrameCount();
    StepFrames(3);
    EXPECT_EQ(SteppedFrameCount(), before + 3);
    EXPECT_EQ(RunCheckOf("FrameChecks", "CountsAndRemove"), "3|3");
    // Once the object is gone its script no longer runs.
    StepFrames(1);
    EXPECT_EQ(RunCheckOf("FrameChecks", "CountsAndRemove").substr(0, 2), "3|");
}

TEST(BindingsHarness, LogEntriesAreCapturedWholeWithModeFileLineAndContext)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    LogEntryCapture capture;
    const std::string contextID = RunCheck("Logs");
    const std::vector<CapturedLogEntry> plain = capture.Containing("plain message");
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].message, "plain message");
    EXPECT_EQ(plain[0].mode, 0x4400u);
    EXPECT_EQ(plain[0].file, "StandalonePlayerGenerated/MorvoEngineDebug");
    EXPECT_EQ(plain[0].line, 49);
    EXPECT_EQ(plain[0].instanceID, std::atoi(contextID.c_str()));
    ASSERT_EQ(capture.Containing("a warning").size(), 1u);
    EXPECT_EQ(capture.Containing("a warning")[0].mode, 0x4200u);
    EXPECT_EQ(capture.Containing("a warning")[0].instanceID, 0);
    ASSERT_EQ(capture.Containing("an error").size(), 1u);
    EXPECT_EQ(capture.Containing("an error")[0].mode, 0x4100u);
}

// A check's result is read as text only when it is a string: a boxed number used to be read as one
// (its value taken for a length), and null could not be told from "".
TEST(BindingsHarness, ResultsThatAreNotStringsAreNamedNotRead)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    int large = 1 << 30;
    void* number[] = {&large};
    EXPECT_EQ(RunCheckWith("HarnessChecks", "Number", number, 1), "<not a string: System.Int32>");
    EXPECT_EQ(RunCheckOf("HarnessChecks", "Nothing"), "<null>");
    EXPECT_EQ(RunCheckOf("HarnessChecks", "Empty"), "");
    void* none[] = {nullptr};
    EXPECT_EQ(RunCheckWith("HarnessChecks", "Wrapper", none, 1), "<null>");
}

// The internal calls as scripts reach them: each row runs one script-side check in the live
// runtime and compares the text it answers.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Foundation/Memory/MemoryAllocator.h"
#include "Runtime/Foundation/Memory/MemorySystem.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Player/InputManager.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

namespace
{
// Runs script-side checks by name and compares the text they return with what the engine should
// answer. Plain checks are rows of a table that feeds one parameterized test. Checks with effects
// outside the returned text have tests of their own, which also look at the log, the string
// allocator or the input manager. Each test starts the runtime itself, so it can run alone, but
// state such as the manager slots is shared by all tests in the process.
struct CheckRow
{
    const char* method;
    // The check's answers joined by bars. A raise appears as its type, a colon and its message, so
    // an exception with an empty message ends in a colon and a space.
    const char* expected;
};

const CheckRow kChecks[] = {
    {"NamesAndWrappers", "Crate|Box|True|True|True|New Game Object"},
    {"DestroyedSelfRaises", "System.NullReferenceException: |System.NullReferenceException: |True"},
    {"ChildrenAndParents",
     "(11.00, 2.00, 3.00)|found|MorvoEngine.MorvoException: Transform child out of bounds|"
     "MorvoEngine.MorvoException: Transform child out of bounds|True|True|System.NullReferenceException: |root|0|"
     "(11.00, 2.00, 3.00)"},
    {"ParentToDestroyedDetaches", "True|True"},
    {"LookAtOwnPositionChangesNothing", "True|(0.00, 0.00, 1.00)"},
    {"Tags", "Untagged|Player|True|True|MorvoEngine.MorvoException: Tag: Nope is not defined!"},
    {"ComponentsAndShortcuts", "True|1|True|True|True"},
    {"Clones", "Crate(Clone)|Crate(Clone)(Clone)|(5.00, 0.00, 0.00)"},
    {"AddComponentByTypeAndName", "True|True|2|True|False|True|2"},
    {"ApplicationFacts", "2|2|False|True|False|4.5.5f1|False|0|1|0"},
};

class LiveBindings : public testing::TestWithParam<CheckRow>
{
};
} // namespace

TEST_P(LiveBindings, ScriptSeesTheEngine)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    EXPECT_EQ(RunCheck(GetParam().method), GetParam().expected);
}

// The method name doubles as the test's name, so it must be unique in the table and hold only
// letters, digits and underscores, as googletest requires.
INSTANTIATE_TEST_SUITE_P(Checks, LiveBindings, testing::ValuesIn(kChecks),
                         [](const testing::TestParamInfo<CheckRow>& info) { return std::string(info.param.method); });

TEST(LiveBindingsLog, MissingLevelLogsAndAnswersNull)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    LogCapture capture;
    EXPECT_EQ(RunCheck("MissingLevel"), "null");
    // The failure text shows the first captured entry; the count is tested first so that an empty
    // capture is not indexed.
    EXPECT_TRUE(capture.Contains("Level '' (999) couldn't be loaded because it has not been added to the build settings."))
        << (capture.Count() > 0 ? capture.Texts()[0] : std::string("nothing logged"));
}

TEST(LiveBindingsLog, DebugLevelsBecomeMessagesWarningsAndErrors)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    LogCapture capture;
    RunCheck("Logs");
    // This capture is expected not to hold plain messages, so their absence here is the wanted
    // result and not a lost log call.
    EXPECT_FALSE(capture.Contains("plain message"));
    EXPECT_TRUE(capture.Contains("a warning"));
    EXPECT_TRUE(capture.Contains("an error"));
}

namespace
{
// The listener is a plain function without a context argument, so it gathers into a global. The
// text outlives a test and has to be cleared before each use.
std::string g_AllEntries;

bool CollectEveryEntry(LogSeverity, const char* format, va_list arguments)
{
    char text[2048];
    // An entry longer than 2047 characters is cut to fit the buffer, never written past it.
    std::vsnprintf(text, sizeof(text), format, arguments);
    g_AllEntries += text;
    g_AllEntries += "\n";
    return true;
}
} // namespace

// A raise unwinds without destructors; a binding that still held a string copy would leave one
// behind per raise.
TEST(LiveBindingsRaise, RaisingAfterReadingAStringLeavesNothingBehind)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    MemoryAllocator* strings = GetMemorySystem().AllocatorForLabel(kMemString);
    ASSERT_NE(strings, nullptr);
    // A warm-up run: whatever the first call allocates once and keeps is then already part of the
    // baseline.
    RunCheck("UndefinedTagRaises");
    const std::size_t before = strings->UsedBytes();
    EXPECT_EQ(RunCheck("UndefinedTagRaises"), "2000");
    const std::size_t after = strings->UsedBytes();
    // 2,000 lost copies of the 600-character name would be over a megabyte.
    EXPECT_LT(after, before + 64 * 1024) << "before " << before << ", after " << after;
}

TEST(LiveBindingsListeners, InvokeInOrderAndLogWhatOneThrows)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    g_AllEntries.clear();
    AddLogListener(&CollectEveryEntry);
    // The result is stored rather than compared in place, so the listener is removed before any
    // expectation runs and later tests do not append to the text.
    const std::string calls = RunCheckOf("ListenerChecks", "InvokeInOrderPastAThrowingOne");
    RemoveLogListener(&CollectEveryEntry);
    // The listener that throws sits between these two; the last one still runs and gets the same
    // argument, 7.
    EXPECT_EQ(calls, "First 7;Last 7;");
    EXPECT_NE(g_AllEntries.find("Error Invoking MorvoEvent: InvalidOperationException: listener failed"), std::string::npos)
        << g_AllEntries;
}

// A method list handle whose target is not an array of references does nothing; in an array of
// objects only the reflected methods run.
TEST(LiveBindingsListeners, ListsThatAreNotMethodsAreRefusedBeforeAnyElementIsRead)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    EXPECT_EQ(RunCheckOf("ListenerChecks", "ListsThatAreNotMethods"), "Last 9;");
}

TEST(LiveBindingsOperations, HandleCallsReachTheNativeOperation)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    LogCapture capture;
    EXPECT_EQ(RunCheckOf("OperationChecks", "GrantedAuthorization"), "True|1|0|True|True|False");
    // A refused priority shows only in the log, which is why the capture is set up before the
    // check runs.
    EXPECT_TRUE(capture.Contains("Priority can't be set to negative value"));
}

TEST(LiveBindingsOperations, QuitSetsAndCancelClearsTheInputManagersRequest)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    // An input manager that is already in the slot is used as it is. One made here stays in the
    // slot after the test.
    if (InputManager::Get() == nullptr)
        SetManagerInContext(kInputManagerSlot, ProduceObject(ClassID::InputManager, 0, kMemBaseObject, kCreateObjectDefault));
    InputManager* input = InputManager::Get();
    ASSERT_NE(input, nullptr);
    RunCheckOf("OperationChecks", "QuitRequest");
    EXPECT_TRUE(input->GetQuitRequested());
    RunCheckOf("OperationChecks", "CancelQuitRequest");
    // The flag was just seen set, so false here proves that the cancel cleared it and is not
    // merely the initial value.
    EXPECT_FALSE(input->GetQuitRequested());
}

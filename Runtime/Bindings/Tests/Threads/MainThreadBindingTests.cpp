// Script threads against the engine's internal calls: calls that touch engine state refuse every
// thread but the main thread with a managed exception (a script thread destroying objects while
// the player loop ran read freed memory), the main thread's objects stay intact, and logging,
// math and the releases the managed finalizers make keep working off the main thread.
#include "Runtime/Bindings/ApplicationBindings.h"
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedRuntimeTable.h"
#include "Runtime/Player/AsyncOperation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace
{
std::atomic<int> g_ProbesReleased{0};

class ProbeOperation : public AsyncOperation
{
public:
    ~ProbeOperation() override { g_ProbesReleased.fetch_add(1); }
};

// A test-only call, unguarded: the script thread makes the operations the finalizers release.
MonoObject* NewProbeOperation()
{
    return WrapAsyncOperation(new ProbeOperation());
}

std::string Refused(const char* call)
{
    return std::string("MorvoEngine.MorvoException: ") + call + " can only be called from the main thread.";
}
} // namespace

class MainThreadBindings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartBindingsTestRuntime());
        MONO(mono_add_internal_call)("MainThreadChecks::NewProbeOperation",
                                     reinterpret_cast<const void*>(&NewProbeOperation));
        StepFrames(1);
    }
};

TEST_F(MainThreadBindings, EngineCallsFromAScriptThreadRaiseAndLeaveTheObjectsIntact)
{
    const std::string expected = Refused("GameObject.CreateGameObject") + "\n" + Refused("GameObject.Find") + "\n" +
                                 Refused("Object.Destroy") + "\n" + Refused("GameObject.Find") + "\n" +
                                 Refused("Object.DestroyImmediate") + "\n" + Refused("Transform.get_position") + "\n" +
                                 Refused("Transform.set_position") + "\n" + Refused("Random.get_value") + "\n" +
                                 "True|Kept|(1.0, 2.0, 3.0)|True|True";
    EXPECT_EQ(RunCheckOf("MainThreadChecks", "EngineCallsAreRefusedOffTheMainThread"), expected);
}

// A copy reads its source record, which the main thread may be writing (the GUI fills its events
// as it dispatches them): copying an event or a style is refused off the main thread, as reading
// one is. Making a new one reads nothing and works on any thread (constructors of script fields run
// on the loading thread).
TEST_F(MainThreadBindings, CopiesOfGUIRecordsAreRefusedFromAScriptThread)
{
    EXPECT_EQ(RunCheckOf("MainThreadChecks", "GUIRecordsOffTheMainThread"),
              Refused("Event.InitCopy") + "\n" + Refused("GUIStyle.InitCopy") + "\nok");
}

TEST_F(MainThreadBindings, LoggingAndMathWorkFromAScriptThread)
{
    LogEntryCapture capture;
    EXPECT_EQ(RunCheckOf("MainThreadChecks", "LoggingAndMathWorkOffTheMainThread"), "32|True|True|(1.0, 0.0, 0.0)");
    EXPECT_EQ(capture.Containing("logged from a script thread").size(), 1u);
}

TEST_F(MainThreadBindings, OperationsDroppedOnAScriptThreadAreReleasedByTheFinalizers)
{
    const int before = g_ProbesReleased.load();
    int count = 16;
    void* arguments[] = {&count};
    EXPECT_EQ(RunCheckWith("MainThreadChecks", "DropOperationsOffTheMainThread", arguments, 1), "made|collected");
    EXPECT_EQ(g_ProbesReleased.load() - before, count);
}

// The attack that found the fault: a script thread creating, finding and destroying objects in a
// loop while the player loop runs frames.
TEST_F(MainThreadBindings, AScriptThreadDestroyingObjectsDuringFramesIsRefusedEveryTime)
{
    ASSERT_EQ(RunCheckOf("MainThreadChecks", "StartAttack"), "started");
    StepFrames(30);
    EXPECT_EQ(RunCheckOf("MainThreadChecks", "StopAttack"), "True|0|True|True");
}

// Finalizers run on the runtime's finalizer thread. Those that throw end only their own run (the
// player goes on, every finalizer runs), and those that call the engine are refused as any script
// thread is; the object they meant to destroy stays.
TEST_F(MainThreadBindings, FinalizersThatThrowOrCallTheEngineLeaveThePlayerRunning)
{
    int count = 8;
    void* arguments[] = {&count};
    EXPECT_EQ(RunCheckWith("FinalizerChecks", "DropMisbehavingFinalizers", arguments, 1), "8|8|True");
    StepFrames(1);
}

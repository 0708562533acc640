#include "Platform/Linux/SystemProcess.h"
#include "Runtime/Mono/Tests/MonoTestRuntime.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace
{
// Runs the child in the live runtime's data folder (it only reads the assemblies there).
int RunChild(const char* const* arguments)
{
    char buffer[4096];
    const std::string previous = getcwd(buffer, sizeof(buffer)) != nullptr ? buffer : ".";
    if (chdir(LiveMonoRuntime().dataFolder.c_str()) != 0)
        return -2;
    testing::internal::CaptureStdout();
    const pid_t child = SystemSpawnProcess(MORVO_MONO_RUNTIME_CHILD, arguments);
    const int code = child > 0 ? SystemWaitProcess(child, 60.0) : -3;
    testing::internal::GetCapturedStdout();
    if (chdir(previous.c_str()) != 0)
        return -4;
    return code;
}
} // namespace

TEST(ManagedRuntimeShutdown, StartsWithTheArgumentsCleansUpAndUnloads)
{
    struct Case
    {
        const char* name;
        std::vector<const char*> arguments;
        int expected;
    };
    const Case cases[] = {
        {"only the executable", {MORVO_MONO_RUNTIME_CHILD, nullptr}, 1},
        {"two arguments", {MORVO_MONO_RUNTIME_CHILD, "-batchmode", "-nolog", nullptr}, 3},
        // Their exceptions are logged while the finalizer thread runs, up to the runtime's clean-up.
        {"finalizers that throw left at quit", {MORVO_MONO_RUNTIME_CHILD, "-leave-throwing-finalizers", nullptr}, 2},
    };
    for (const Case& test : cases)
        EXPECT_EQ(RunChild(test.arguments.data()), test.expected) << test.name;
}

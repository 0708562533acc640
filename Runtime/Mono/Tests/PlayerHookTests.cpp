// The two cells the player fills: the background-loading drain that an assembly reload runs first,
// and the native plugin lookup that the runtime asks for DllImport libraries.
#include "Platform/Windows/DisplayList.h"
#include "Platform/Windows/Tests/FakeDisplayProvider.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Foundation/Log/LogReloadHook.h"
#include "Runtime/Mono/DisplayListScripts.h"
#include "Runtime/Mono/ScriptingHelpers.h"
#include "Runtime/Mono/Tests/MonoTestRuntime.h"
#include "Runtime/Objects/BaseObject.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
int g_DrainCalls = 0;

void RecordDrain()
{
    ++g_DrainCalls;
    PrintConsole("test drain ran\n");
}

std::vector<std::string> g_AskedNames;

// Answers the built test plugin for its own name and the name itself (no plugin file) for any
// other, as the player's lookup does.
const char* TestPluginLookup(const char* name)
{
    g_AskedNames.push_back(name);
    return std::string(name).find("MorvoTestPlugin") != std::string::npos ? MORVO_TEST_PLUGIN : name;
}

bool WasAsked(const char* fragment)
{
    for (const std::string& name : g_AskedNames)
    {
        if (name.find(fragment) != std::string::npos)
            return true;
    }
    return false;
}

MonoObject* CallPluginCaller(const char* methodName, MonoObject** exception)
{
    MonoMethod* method = TestMethod("GameLibrary", "PluginCaller", methodName);
    EXPECT_NE(method, nullptr);
    return method != nullptr ? InvokeManagedMethod(method, nullptr, nullptr, exception) : nullptr;
}
} // namespace

class PlayerHooks : public testing::Test
{
protected:
    void SetUp() override { ASSERT_NE(LiveMonoRuntime().manager, nullptr); }
};

TEST_F(PlayerHooks, ReloadDrainsTheBackgroundLoaderBeforeAnythingElse)
{
    g_DrainCalls = 0;
    SetBackgroundLoadingDrain(&RecordDrain);
    testing::internal::CaptureStdout();
    LiveMonoRuntime().manager->ReloadAssembly();
    const std::string output = testing::internal::GetCapturedStdout();
    SetBackgroundLoadingDrain(nullptr);
    EXPECT_EQ(g_DrainCalls, 1);
    const std::size_t begin = output.find("Begin MonoManager ReloadAssembly");
    const std::size_t drain = output.find("test drain ran");
    const std::size_t loading = output.find("Loading ");
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(drain, std::string::npos);
    ASSERT_NE(loading, std::string::npos);
    EXPECT_LT(begin, drain);
    EXPECT_LT(drain, loading);
}

namespace
{
std::vector<int> g_ReloadHookCalls;
void RecordReload(int instanceID)
{
    g_ReloadHookCalls.push_back(instanceID);
}
} // namespace

// The log's reload hook hears a reload with the manager's instance ID; once removed, calls reach
// nothing.
TEST_F(PlayerHooks, ReloadCallsTheLogReloadHookWithTheManagersID)
{
    g_ReloadHookCalls.clear();
    SetLogReloadHook(&RecordReload);
    testing::internal::CaptureStdout();
    LiveMonoRuntime().manager->ReloadAssembly();
    testing::internal::GetCapturedStdout();
    SetLogReloadHook(nullptr);
    EXPECT_EQ(g_ReloadHookCalls, std::vector<int>{LiveMonoRuntime().manager->GetInstanceID()});
    CallLogReloadHook(5);
    EXPECT_EQ(g_ReloadHookCalls.size(), 1u);
}

TEST_F(PlayerHooks, ScriptsReachNativePluginsThroughTheLookupOfANewManager)
{
    g_AskedNames.clear();
    SetNativePluginLookup(&TestPluginLookup);
    // A manager hands the lookup to the runtime when it is made.
    MonoManager* extra = new MonoManager();
    DeleteObject(extra);
    SetNativePluginLookup(nullptr);

    MonoObject* exception = nullptr;
    MonoObject* result = CallPluginCaller("Answer", &exception);
    EXPECT_EQ(exception, nullptr);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(*static_cast<int*>(MONO(mono_object_unbox)(result)), 7);
    EXPECT_TRUE(WasAsked("MorvoTestPlugin"));

    // The lookup answering the name itself means no plugin: the call fails in the script.
    exception = nullptr;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    result = CallPluginCaller("MissingAnswer", &exception);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, nullptr);
    EXPECT_TRUE(WasAsked("MorvoMissingPlugin"));
    MONO(mono_set_find_plugin_callback)(nullptr);
}

TEST_F(PlayerHooks, ScriptsHearTheDisplaysNumberedInOrder)
{
    FakeDisplayProvider provider;
    provider.AddDisplay("LEFT", SystemRect{-1024, 0, 1024, 768});
    provider.AddDisplay("MAIN", SystemRect{0, 0, 1920, 1080});
    provider.AddDisplay("RIGHT", SystemRect{1920, 0, 1280, 1024});
    SetDisplayProvider(&provider);
    EnumerateDisplays();
    SendDisplayListToScripts();
    EXPECT_EQ(ReadStaticInt("MorvoEngine", "Display", "s_DisplayCount"), 3);
    EXPECT_EQ(ReadStaticInt("MorvoEngine", "Display", "s_DisplaysInOrder"), 3);

    provider.devices.clear();
    provider.monitors.clear();
    EnumerateDisplays();
    SendDisplayListToScripts();
    EXPECT_EQ(ReadStaticInt("MorvoEngine", "Display", "s_DisplayCount"), 0);
    SetDisplayProvider(nullptr);
}

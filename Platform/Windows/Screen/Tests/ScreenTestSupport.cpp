/*
 * Builds and takes down the process-wide state that screen tests depend on: display provider,
 * back-end hooks, command line, error text and preferences. The runtime is started once per test
 * program by a global environment, before any fixture is set up. SetUp then installs the fakes for
 * a test, and TearDown removes them so nothing leaks into the next one. The Make methods and
 * UseTestPreferences are called by tests that need more.
 */
#include "Platform/Windows/Screen/Tests/ScreenTestSupport.h"

#include "Platform/Windows/CommandLine.h"
#include "Platform/Windows/PlayerPrefsStore.h"
#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Player/PlayerSettings.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"

#include <unistd.h>

int gTestRendererKind = 0;

namespace
{
// Reads the global at the time of the call, so a test can change the renderer kind without
// installing the hook again.
int TestRendererKind()
{
    return gTestRendererKind;
}

bool TestPreferencesIdentity(EngineString& company, EngineString& product)
{
    // One key per process: test programs that share this support run at the same time.
    company = "MorvoTests";
    product = FormatString("ScreenSetup-%d", static_cast<int>(::getpid()));
    return true;
}

class ScreenRuntimeEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { InitializeRuntime(); }
};
::testing::Environment* const gScreenEnvironment = ::testing::AddGlobalTestEnvironment(new ScreenRuntimeEnvironment);
} // namespace

void ScreenSetupTest::SetUp()
{
    PlayerClassesTest::SetUp();
    SetDisplayProvider(&provider);
    // Drops hooks set earlier, so it has to come before rendererKind is installed.
    GetScreenBackEndHooks() = ScreenBackEndHooks();
    GetScreenBackEndHooks().rendererKind = &TestRendererKind;
    gTestRendererKind = 0;
    ClearPlayerErrorText();
    static const char* const kArguments[] = {"player"};
    SetupCommandLine(1, kArguments);
}

void ScreenSetupTest::TearDown()
{
    // The test's key goes with it (nothing happens without an identity).
    PlayerPrefsStore::DeleteAll();
    // Comes after DeleteAll, which needs the identity to find the key.
    SetPlayerPrefsIdentityQuery(nullptr);
    GetScreenBackEndHooks() = ScreenBackEndHooks();
    // The provider is a member of the fixture and dies with it, so the global pointer must not
    // outlive this call.
    SetDisplayProvider(nullptr);
    ClearPlayerErrorText();
    SetResizingFromWindow(false);
    PlayerClassesTest::TearDown();
}

PlayerSettings* ScreenSetupTest::MakePlayerSettings()
{
    auto* settings =
        static_cast<PlayerSettings*>(ProduceObject(ClassID::PlayerSettings, 0, kMemBaseObject, kCreateObjectDefault));
    SetManagerInContext(kPlayerSettingsSlot, settings);
    return settings;
}

QualitySettings* ScreenSetupTest::MakeQualitySettings()
{
    auto* quality =
        static_cast<QualitySettings*>(ProduceObject(ClassID::QualitySettings, 0, kMemBaseObject, kCreateObjectDefault));
    SetManagerInContext(kQualitySettingsSlot, quality);
    quality->Reset();
    return quality;
}

void ScreenSetupTest::UseTestPreferences()
{
    SetPlayerPrefsIdentityQuery(&TestPreferencesIdentity);
    // Runs once the identity is set, and removes values left by an earlier process that had the
    // same id.
    PlayerPrefsStore::DeleteAll();
}

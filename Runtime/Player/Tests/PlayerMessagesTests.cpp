// Pause, focus and quit messages to scripts, run-in-background, the data folder search and the
// native plugin table.
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/EventManager.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/MessageIdentifier.h"
#include "Runtime/Objects/Scene/Behaviour.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/GameObjectCreation.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Objects/SharedName.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/EngineInitialization.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/Player/LevelIntegration.h"
#include "Runtime/Player/NativePlugins.h"
#include "Runtime/Player/PlayerClasses.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/PlayerSettings.h"
#include "Runtime/Player/ProjectSettings.h"
#include "Runtime/Serialization/PersistentManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// Filled by the three handlers below. SetUp clears it, and tests clear it again to ignore messages
// from their own preparation.
std::vector<std::string> gMessages;
// When set, a receiver of OnApplicationQuit cancels the quit as a script would.
bool gCancelQuit = false;

void OnPause(Object*, int, MessageData& data)
{
    gMessages.push_back(data.GetBool() ? "pause true" : "pause false");
}
void OnFocus(Object*, int, MessageData& data)
{
    gMessages.push_back(data.GetBool() ? "focus true" : "focus false");
}
void OnQuit(Object*, int, MessageData&)
{
    // Recorded before the cancel, so a cancelled quit still counts as a message received.
    gMessages.push_back("quit");
    // The quit broadcast raises the request first; lowering it again inside the message is how a
    // receiver says no.
    if (gCancelQuit)
        InputManager::Get()->SetQuitRequested(false);
}

// A script-like component that listens to the player's application messages.
class ListenerBehaviour : public Behaviour
{
public:
    ListenerBehaviour(MemoryLabel label, ObjectCreationMode mode) : Behaviour(label, mode) {}
    // Must be the ID under which SetUp installs the factory and RegisterListenerMessages adds the
    // handlers, or no message would reach this component.
    int GetClassIDVirtual() const override { return ClassID::Light; }
    void EnterActiveState() override {}
    void LeaveActiveState() override {}
};

// The factory given to the class table, so ProduceObject with the Light ID makes a listener.
Object* ProduceListener(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(ListenerBehaviour, label)(label, mode);
}

// The parameter kind has to match what the handler reads: the pause and focus handlers call
// GetBool, while the quit handler takes no value.
void RegisterListenerMessages()
{
    RegisterMessageCallback(ClassID::Light, kOnApplicationPause, &OnPause, kMessageParameterBool);
    RegisterMessageCallback(ClassID::Light, kOnApplicationFocus, &OnFocus, kMessageParameterBool);
    RegisterMessageCallback(ClassID::Light, kOnApplicationQuit, &OnQuit, kMessageParameterNone);
}

// Reports success without creating anything, so the graphics half of the start-up runs to its end
// with no device.
bool CreateNoDevice(bool)
{
    return true;
}

// The engine started from code (no mainData: every manager is made with its defaults), with the
// message tables built by the graphics half and one listening game object.
class PlayerMessagesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gMessages.clear();
        gCancelQuit = false;
        ResetPlayerLoopState();
        SceneObjects::SupplyClassImplementations();
        PlayerClasses::SupplyClassImplementations();
        ProjectSettings::SupplyClassImplementations();
        // Has to be in place before InitializeEngine, since the entry carries the factory and the
        // message registration that the class set-up uses.
        SetClassImplementation(ClassID::Light, {static_cast<int>(sizeof(ListenerBehaviour)), &ProduceListener,
                                                &RegisterListenerMessages, nullptr, nullptr});
        CreateObjectRegistry();
        CreateEventManager();
        CommonStrings::Create();
        // A fatal failure in SetUp skips the test body, but TearDown still runs.
        ASSERT_TRUE(InitializeEngine());
        CreatePersistentObjectManager();
        // Does by hand what loading mainData would do: make each global manager, give it its
        // defaults, wake it and put it into its slot.
        for (int slot = 0; slot < kGlobalManagerSlotCount; ++slot)
        {
            const int classID = GetManagerClassIDFromContext(slot);
            // Some slots have no class, or a class without a factory; these stay empty.
            if (classID < 0 || FindClassInfo(classID) == nullptr || FindClassInfo(classID)->factory == nullptr)
                continue;
            Object* manager = ProduceObject(classID, 0, kMemBaseObject, kCreateObjectDefault);
            manager->Reset();
            manager->AwakeAfterLoad(0);
            SetManagerInContext(slot, manager);
        }
        GetEngineGraphicsHooks().createGfxDevice = &CreateNoDevice;
        ::testing::internal::CaptureStdout();
        // Kept in a variable so that the capture ends before the assertion can leave SetUp.
        const bool graphics = PlayerInitEngineGraphics(true);
        ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(graphics);
        // Created after the graphics half, when the message tables that lead to its handlers have
        // been built.
        GameObject* listener = Morvo::CreateGameObject("Listener");
        listener->AddComponentInternal(
            static_cast<Component*>(ProduceObject(ClassID::Light, 0, kMemBaseObject, kCreateObjectDefault)));
    }
    void TearDown() override
    {
        // Hooks and services are replaced before CleanupEngine, because a test's lambda may point
        // at a local variable that no longer exists.
        GetEngineGraphicsHooks() = EngineGraphicsHooks();
        GetPlayerLoopServices() = PlayerLoopServices();
        CleanupEngine();
        ClearManagerContext();
        DestroyPersistentObjectManager();
        CommonStrings::Destroy();
        DestroyEventManager();
        DestroyObjectRegistry();
        ClearClassImplementations();
        // Also forgets the focus decision, which is otherwise made only once, so that the next
        // test decides afresh.
        ResetPlayerLoopState();
    }
};
} // namespace

// The states are 0 running, 1 pausing and 2 paused. For {2, 1} the first step sends "pause true"
// and the second is ignored, so the player stays at 2 with a single message.
TEST_F(PlayerMessagesTest, PauseStateSendsPauseOnlyForRunningAndPaused)
{
    struct Row
    {
        const char* name;
        std::vector<int> states;
        std::vector<std::string> messages;
        int finalState;
    };
    const Row rows[] = {
        {"pausing sends nothing", {1}, {}, 1},
        {"pausing then paused", {1, 2}, {"pause true"}, 2},
        {"paused then resumed", {2, 0}, {"pause true", "pause false"}, 0},
        {"pausing while paused is ignored", {2, 1}, {"pause true"}, 2},
        {"unchanged state does nothing", {0}, {}, 0},
    };
    for (const Row& row : rows)
    {
        // Puts the player back to running directly, without going through the message-sending
        // path, so each row starts from the same state.
        SetPlayerPauseStateDirect(kPlayerRunning);
        gMessages.clear();
        for (int state : row.states)
            SetPlayerPauseState(state);
        EXPECT_EQ(gMessages, row.messages) << row.name;
        EXPECT_EQ(GetPlayerPauseState(), row.finalState) << row.name;
    }
}

// Data from version 2.6.1f3 gets no focus message at all, while 4.5.5f1 does.
TEST_F(PlayerMessagesTest, FocusMessagesDependOnTheDataVersion)
{
    auto* build = static_cast<BuildSettings*>(GetManagerFromContext(kBuildSettingsSlot));
    ASSERT_NE(build, nullptr);
    build->m_Version = "2.6.1f3";
    SendApplicationFocus(true);
    EXPECT_TRUE(gMessages.empty());
    // Decided once per process (here: per loop state).
    ResetPlayerLoopState();
    build->m_Version = "4.5.5f1";
    // Sends two messages, "pause false" and then "focus true"; the third expected entry comes from
    // the explicit call after it.
    PlayerSendStartupFocusMessages();
    SendApplicationFocus(false);
    EXPECT_EQ(gMessages, std::vector<std::string>({"pause false", "focus true", "focus false"}));
}

TEST_F(PlayerMessagesTest, RunInBackgroundResumesAPausedPlayer)
{
    EXPECT_FALSE(RunInBackgroundEnabled());
    SetPlayerPauseState(kPlayerPaused);
    // Drops the "pause true" that pausing the player has just sent.
    gMessages.clear();
    SetRunInBackground(true);
    EXPECT_TRUE(RunInBackgroundEnabled());
    EXPECT_EQ(GetPlayerPauseState(), kPlayerRunning);
    EXPECT_EQ(gMessages, std::vector<std::string>({"pause false"}));
    // No change of value, so no second message: the count stays at 1.
    SetRunInBackground(true);
    EXPECT_EQ(gMessages.size(), 1u);
    // The value it already has does nothing, even for a paused player.
    SetPlayerPauseState(kPlayerPaused);
    gMessages.clear();
    SetRunInBackground(true);
    EXPECT_EQ(GetPlayerPauseState(), kPlayerPaused);
    EXPECT_TRUE(gMessages.empty());
    SetPlayerPauseState(kPlayerRunning);
}

// Three quits in a row: cancelled, forced against a cancel, and accepted. The listener hears all
// three, but audio shuts down only for the last two.
TEST_F(PlayerMessagesTest, CancelledQuitKeepsThePlayerRunningAndIsAskedAgain)
{
    int shutdowns = 0;
    static int* sShutdowns;
    sShutdowns = &shutdowns;
    // Points at a local through a static. TearDown replaces the services before it cleans the
    // engine up, so the lambda is not called once the local is gone.
    GetPlayerLoopServices().audioShutdown = [] { ++*sShutdowns; };
    gCancelQuit = true;
    EXPECT_FALSE(PlayerQuit(false, false));
    EXPECT_EQ(GetPlayerPauseState(), kPlayerRunning);
    EXPECT_EQ(shutdowns, 0);
    // A forced quit goes on even when a script cancels.
    EXPECT_TRUE(BroadcastApplicationQuit(true));
    EXPECT_EQ(shutdowns, 1);
    gCancelQuit = false;
    EXPECT_TRUE(PlayerQuit(false, false));
    EXPECT_EQ(GetPlayerPauseState(), kPlayerPaused);
    EXPECT_EQ(gMessages, std::vector<std::string>({"quit", "quit", "quit"}));
    EXPECT_EQ(shutdowns, 2);
}

// The result is 1 only when the project asks for it and the device can do sRGB reads and writes;
// without that support it falls back to 0.
TEST_F(PlayerMessagesTest, ColorSpaceFollowsTheDeviceAndTheProject)
{
    auto* settings = static_cast<PlayerSettings*>(GetManagerFromContext(kPlayerSettingsSlot));
    settings->m_ActiveColorSpace = 1;
    // The capabilities are global, so the old value is put back at the end for other tests.
    const bool saved = gGraphicsCaps.hasSRGBReadWrite;
    gGraphicsCaps.hasSRGBReadWrite = false;
    EXPECT_EQ(CurrentColorSpace(), 0);
    gGraphicsCaps.hasSRGBReadWrite = true;
    EXPECT_EQ(CurrentColorSpace(), 1);
    gGraphicsCaps.hasSRGBReadWrite = saved;
}

namespace
{
// Needs only the file system, no engine. The folder name holds just the process ID, so the tests
// of this fixture share it and rely on it being wiped before and after each one.
class DataFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Root = std::filesystem::path(::testing::TempDir()) / ("datafolder-" + std::to_string(::getpid()));
        std::filesystem::remove_all(m_Root);
        std::filesystem::create_directories(m_Root);
    }
    void TearDown() override { std::filesystem::remove_all(m_Root); }
    void MakeMainData(const char* folder)
    {
        std::filesystem::create_directories(m_Root / folder);
        // The temporary stream closes at the end of the statement, so the file exists before the
        // search runs. One byte is enough, as the search here never loads it.
        std::ofstream(m_Root / folder / "mainData") << "x";
    }
    // Only a path; no such file is created. The search drops the extension and adds "_Data", which
    // turns Game.x86_64 into Game_Data.
    std::string Executable() const { return (m_Root / "Game.x86_64").string(); }
    std::filesystem::path m_Root;
};
} // namespace

// Adds one folder at a time: nothing gives an empty string, then "Data" is found, then "Game_Data"
// is preferred although "Data" is still there.
TEST_F(DataFolderTest, NamedDataFolderWinsOverPlainData)
{
    EXPECT_EQ(std::string(FindPlayerDataFolderFor(Executable().c_str()).c_str()), "");
    MakeMainData("Data");
    EXPECT_EQ(std::string(FindPlayerDataFolderFor(Executable().c_str()).c_str()), (m_Root / "Data").string());
    MakeMainData("Game_Data");
    EXPECT_EQ(std::string(FindPlayerDataFolderFor(Executable().c_str()).c_str()), (m_Root / "Game_Data").string());
    EXPECT_EQ(std::string(FindPlayerDataFolderFor("").c_str()), "");
}

TEST_F(DataFolderTest, MonoNativeFolderPrefersTheArchitectureFolder)
{
    const std::string data = m_Root.string();
    // The plain Mono path is returned even though that folder has not been created yet.
    EXPECT_EQ(std::string(PlayerMonoNativeFolderFor(data.c_str()).c_str()), data + "/Mono");
    std::filesystem::create_directories(m_Root / "Mono" / "x86");
    EXPECT_EQ(std::string(PlayerMonoNativeFolderFor(data.c_str()).c_str()), data + "/Mono/x86");
    // Both architecture folders exist now, and x86_64 wins over x86.
    std::filesystem::create_directories(m_Root / "Mono" / "x86_64");
    EXPECT_EQ(std::string(PlayerMonoNativeFolderFor(data.c_str()).c_str()), data + "/Mono/x86_64");
}

namespace
{
std::vector<std::string> gPluginCalls;
void PluginDevice(void*, int renderer, int event)
{
    gPluginCalls.push_back("device " + std::to_string(renderer) + " " + std::to_string(event));
}
void PluginRender(int eventId)
{
    gPluginCalls.push_back("render " + std::to_string(eventId));
}
} // namespace

TEST(NativePlugins, ListedOnceAndEventsReachOnlyPresentEntryPoints)
{
    // Only the addresses matter, as two distinct module handles. They are static because the
    // entries stay in the plugin table after the test has ended.
    static int moduleA, moduleB;
    // The table belongs to the process and may already hold plugins from other tests, so the count
    // is compared with this starting value.
    const int before = GetNativePluginCount();
    gPluginCalls.clear();
    RegisterNativePlugin(&moduleA, &PluginDevice, &PluginRender);
    // The same handle again adds no second entry; together with moduleB the count grows by 2, not
    // 3.
    RegisterNativePlugin(&moduleA, &PluginDevice, &PluginRender);
    RegisterNativePlugin(&moduleB, nullptr, nullptr);
    EXPECT_EQ(GetNativePluginCount(), before + 2);
    SendGraphicsDeviceEventToPlugins(nullptr, 4, kPluginDeviceShutdown);
    // Without a device no render event goes out.
    SendRenderEventToPlugins(7);
    // The single entry covers several rules: the repeated registration did not double the event,
    // moduleB's null entry points were skipped, and registering without a device sent nothing.
    EXPECT_EQ(gPluginCalls, std::vector<std::string>({"device 4 1"}));
}

TEST_F(PlayerMessagesTest, CleanupDestroysEveryObjectAndEmptiesEverySlot)
{
    GameObject* kept = Morvo::CreateGameObject("Kept");
    // Marks an object that is not to be saved, to show that the flag does not spare it from the
    // cleanup.
    kept->SetHideFlags(kHideFlagDontSave);
    kept->AddComponentInternal(
        static_cast<Component*>(ProduceObject(ClassID::Light, 0, kMemBaseObject, kCreateObjectDefault)));
    // More than one, because the listener from SetUp is there as well as this object.
    ASSERT_GT(Object::FindAllDerivedObjects(ClassID::GameObject, nullptr, false), 1);
    CleanupAllObjects();
    // Asking for the base class counts objects of every class, managers and components included.
    EXPECT_EQ(Object::FindAllDerivedObjects(ClassID::Object, nullptr, false), 0);
    for (int slot = 0; slot < kManagerSlotCount; ++slot)
        EXPECT_EQ(GetManagerFromContext(slot), nullptr) << slot;
}

TEST_F(PlayerMessagesTest, LosingTheFocusReleasesHeldKeysWithTheirUpEdges)
{
    InputManager* input = InputManager::Get();
    ASSERT_NE(input, nullptr);
    input->SetKeyState('w', true);
    input->SetKeyState(323, true);
    input->SetMouseDelta(3.0f, 4.0f, 0.0f);
    // Ends the frame in which the keys went down, so from here on they are simply held.
    input->ResetFrameState();
    SendApplicationFocus(false);
    EXPECT_FALSE(input->GetKey('w'));
    // Losing the focus acts like letting go of each held key: it no longer reads as down, and its
    // up edge shows for this frame.
    EXPECT_TRUE(input->GetKeyUp('w'));
    EXPECT_TRUE(input->GetKeyUp(323));
    EXPECT_FALSE(input->GetKeyUp('q')) << "only what was held";
    EXPECT_EQ(input->GetMouseDelta(0), 0.0f);
    // An up edge lasts one frame, so the next reset clears it.
    input->ResetFrameState();
    EXPECT_FALSE(input->GetKeyUp('w'));
}

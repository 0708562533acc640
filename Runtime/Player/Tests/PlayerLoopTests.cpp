// Engine start-up without graphics from a generated data folder, the order of one frame's steps,
// the fixed-step count, the recursion guard and the quit protocol.
#include "Runtime/Foundation/Jobs/JobScheduler.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Objects/GlobalCallbacks.h"
#include "Runtime/GfxDevice/NullGfxDevice.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/EventManager.h"
#include "Runtime/Objects/Scene/Behaviour.h"
#include "Runtime/Objects/Scene/DelayedCallManager.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Objects/SharedName.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/EngineInitialization.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/Player/NativePlugins.h"
#include "Runtime/Player/PlayerClasses.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/PlayerSettings.h"
#include "Runtime/Player/ProjectSettings.h"
#include "Runtime/Player/Tests/PlayerTestSupport.h"
#include "Runtime/Player/Tests/ProjectSettingsTestSupport.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Serialization/PersistentManager.h"
#include "Runtime/Serialization/TestWriter/SerializedFileWriter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// Shared by the behaviour, the delayed calls and the hook lambdas, which capture nothing and so
// need a global to write to. SetUp empties it, and tests clear it again to drop the entries of
// warm-up frames.
std::vector<std::string> gTrace;

// Has to run before every CreateObjectRuntime, because DestroyObjectRuntime clears the class
// implementations. A test that writes mainData and then starts the engine therefore comes through
// here twice.
void SupplyPlayerClasses()
{
    SceneObjects::SupplyClassImplementations();
    PlayerClasses::SupplyClassImplementations();
    ProjectSettings::SupplyClassImplementations();
}

void CreateObjectRuntime()
{
    CreateObjectRegistry();
    CreateEventManager();
    CommonStrings::Create();
}

// Tears down in the reverse order of CreateObjectRuntime and then forgets the supplied classes, so
// the next runtime starts from nothing.
void DestroyObjectRuntime()
{
    CommonStrings::Destroy();
    DestroyEventManager();
    DestroyObjectRegistry();
    ClearClassImplementations();
}

// Appends one object and one type entry per call without looking for an existing type, so it fits
// one object per class. The object must still be alive here, as its data and type tree are taken
// from it.
void AddManager(TestSerializedFile& file, Object& manager)
{
    TestFileObject entry;
    // Read before the push, so IDs start at 1 and follow the order of the calls: the first manager
    // gets 1, the fifth gets 5.
    entry.localID = static_cast<std::int32_t>(file.objects.size() + 1);
    entry.classID = static_cast<std::int16_t>(manager.GetClassID());
    entry.typeID = manager.GetClassID();
    entry.data = WriteObjectNative(manager);
    file.objects.push_back(std::move(entry));
    TestFileType type;
    type.key = manager.GetClassID();
    type.tree = ObjectTypeTree(manager);
    file.types.push_back(std::move(type));
}

// Writes mainData with the settings and time managers, in a registry of its own that is gone
// again afterwards, so the engine start-up under test registers everything itself.
void WriteMainData(const std::filesystem::path& folder, float fixedStep, bool usesOnMouseEvents)
{
    SupplyPlayerClasses();
    CreateObjectRuntime();
    RegisterAllClassCallbacks();
    RegisterAllClasses();
    InitializeAllClasses();
    TestSerializedFile file;
    std::vector<Object*> made;
    // The order fixes the local IDs in the file: player settings 1, input 2, build settings 3,
    // quality settings 4, time 5.
    for (int classID : {ClassID::PlayerSettings, ClassID::InputManager, ClassID::BuildSettings,
                        ClassID::QualitySettings, ClassID::TimeManager})
    {
        Object* manager = ProduceObject(classID, 0, kMemBaseObject, kCreateObjectDefault);
        if (classID == ClassID::PlayerSettings)
            static_cast<PlayerSettings*>(manager)->productName = "Loop Game";
        if (classID == ClassID::BuildSettings)
            static_cast<BuildSettings*>(manager)->usesOnMouseEvents = usesOnMouseEvents;
        if (classID == ClassID::TimeManager)
            static_cast<TimeManager*>(manager)->SetFixedDeltaTime(fixedStep);
        AddManager(file, *manager);
        made.push_back(manager);
    }
    // The objects go before the classes and the registry they were made under.
    for (Object* manager : made)
        DeleteObject(manager);
    CleanupAllClasses();
    DestroyObjectRuntime();
    // The runtime is gone by now; the file is built from the bytes and type trees that AddManager
    // collected.
    const ByteArray bytes = WriteSerializedFile(file);
    // The stream closes when the function returns, so mainData is completely written before a test
    // calls StartUp.
    std::ofstream out(folder / "mainData", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Records its calls; it sits in the update lists without a game object.
class TraceBehaviour : public Behaviour
{
public:
    // One object sits in three lists at the same time, so it needs a separate node for each, all
    // pointing back at it.
    TraceBehaviour(MemoryLabel label, ObjectCreationMode mode)
        : Behaviour(label, mode), updateNode(this), fixedNode(this), lateNode(this)
    {
    }
    // Leaves the lists first, so that they never hold a destroyed node.
    ~TraceBehaviour() override
    {
        BehaviourUpdateList::Remove(updateNode);
        BehaviourUpdateList::Remove(fixedNode);
        BehaviourUpdateList::Remove(lateNode);
    }
    int GetClassIDVirtual() const override { return ClassID::Light; }
    // Activation does nothing here: AddTraceBehaviour puts the nodes into the lists by hand, and
    // the destructor takes them out.
    void EnterActiveState() override {}
    void LeaveActiveState() override {}
    void Update() override { gTrace.push_back("Update"); }
    void FixedUpdate() override { gTrace.push_back("FixedUpdate"); }
    void LateUpdate() override { gTrace.push_back("LateUpdate"); }

    BehaviourListNode updateNode;
    BehaviourListNode fixedNode;
    BehaviourListNode lateNode;
};

// Gives each test its own data folder and configuration folder and takes the engine down
// afterwards. A test first calls WriteMainData, then StartUp; it may call ShutDown itself to look
// at the state afterwards, or leave that to TearDown.
class EngineStartupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process ID and the test name keep test processes that run side by side, and tests
        // within one process, out of each other's folders.
        m_Root = std::filesystem::path(::testing::TempDir()) /
                 ("playerloop-" + std::to_string(::getpid()) + "-" + info->name());
        // A leftover folder from an earlier process with the same ID would otherwise supply a
        // stale mainData.
        std::filesystem::remove_all(m_Root);
        m_DataFolder = m_Root / "Game_Data";
        std::filesystem::create_directories(m_DataFolder);
        const char* config = std::getenv("XDG_CONFIG_HOME");
        // Kept apart from the saved text, because an unset variable and one set to an empty string
        // both save as "", yet TearDown must unset the first and restore the second.
        m_HadConfig = config != nullptr;
        // Copied into a string because the pointer from getenv may no longer hold the old value
        // once setenv has run.
        m_SavedConfig = config != nullptr ? config : "";
        ::setenv("XDG_CONFIG_HOME", m_Root.c_str(), 1);
        // Loop state is process-wide and outlives a test; the frame indices expected below count
        // from 0.
        ResetPlayerLoopState();
        gTrace.clear();
    }
    void TearDown() override
    {
        // Hooks and services are put back before ShutDown, so that nothing called during shutdown
        // can reach a test's lambda, or a local variable behind it.
        GetPlayerLoopHooks() = PlayerLoopHooks();
        GetPlayerLoopServices() = PlayerLoopServices();
        // False when the test never started the engine or has already shut it down, so the
        // teardown is not done a second time.
        if (m_Started)
            ShutDown();
        if (m_HadConfig)
            ::setenv("XDG_CONFIG_HOME", m_SavedConfig.c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        std::filesystem::remove_all(m_Root);
    }

    // Returns what the engine start returns; without a mainData in the folder that is false.
    bool StartUp()
    {
        SupplyPlayerClasses();
        CreateObjectRuntime();
        // Set before the engine is initialised, so that a failed start still has its object
        // runtime destroyed by TearDown.
        m_Started = true;
        return PlayerInitEngineNoGraphics(m_DataFolder.c_str());
    }
    // Undoes StartUp from the top layer down. Clearing m_Started at the end allows a test to start
    // the engine again, as the mouse event test does.
    void ShutDown()
    {
        // The fake clock is a local of the test body and no longer exists when TearDown calls
        // this, so the time manager must let go of it before anything else happens.
        if (TimeManager* time = TimeManager::Get())
            time->SetFrameClock(nullptr);
        // The destructors unlink their nodes from the update lists, so they run while the engine
        // and the object registry still exist.
        m_Behaviours.clear();
        CleanupEngine();
        ClearManagerContext();
        DestroyPersistentObjectManager();
        DestroyObjectRuntime();
        m_Started = false;
    }
    TraceBehaviour& AddTraceBehaviour()
    {
        // Held by pointer because the lists refer to nodes inside the object: growing the vector
        // moves the pointers, not the behaviours. The returned reference is good until ShutDown.
        m_Behaviours.push_back(std::make_unique<TraceBehaviour>(kMemBaseObject, kCreateObjectDefault));
        TraceBehaviour& behaviour = *m_Behaviours.back();
        GetUpdateBehaviourList().Add(behaviour.updateNode, 0);
        GetFixedUpdateBehaviourList().Add(behaviour.fixedNode, 0);
        GetLateUpdateBehaviourList().Add(behaviour.lateNode, 0);
        return behaviour;
    }

    std::filesystem::path m_Root;
    std::filesystem::path m_DataFolder;
    std::vector<std::unique_ptr<TraceBehaviour>> m_Behaviours;
    bool m_Started = false;
    bool m_HadConfig = false;
    std::string m_SavedConfig;
};

// The user data is a string literal, which lives as long as the program, so a queued call can
// still read it after the function that queued it has returned.
void TraceDelayedCall(Object*, void* userData)
{
    gTrace.push_back(static_cast<const char*>(userData));
}

// One repeating call per run mode, tied to the time manager so that it stays valid; a call runs
// at most once per run of its mode.
void QueueTracedDelayedCalls()
{
    // A fatal assertion leaves only this helper, not the test that called it.
    DelayedCallManager* calls = GetDelayedCallManager();
    ASSERT_NE(calls, nullptr);
    const std::int32_t owner = TimeManager::Get()->GetInstanceID();
    static const char* const kNames[] = {"delayed 4", "delayed 1", "delayed 2", "delayed 32"};
    // Paired with kNames by index, so the two arrays must keep the same order and length.
    const int modes[] = {kRunStartupFrame, kRunFixedFrameRate, kRunDynamicFrameRate, kEndOfFrame};
    // The repeat interval of 0.0001 s is far below the 0.02 s fixed step, so each call is due
    // again by the next step or frame. The const_cast only fits the void* parameter;
    // TraceDelayedCall just reads the text.
    for (int i = 0; i < 4; ++i)
        calls->CallDelayed(&TraceDelayedCall, owner, 0.0f, const_cast<char*>(kNames[i]), 0.0001f, nullptr, modes[i]);
}

// A device that reports itself lost until told otherwise; handling the loss succeeds on request.
class LostDevice final : public NullGfxDevice
{
public:
    bool IsValidState() override { return valid; }
    bool HandleInvalidState() override
    {
        // With recovers false the device stays lost, so every further frame comes back here and
        // counts again. With recovers true the same call makes it valid.
        ++handleCalls;
        valid = recovers;
        return recovers;
    }
    bool valid = false;
    bool recovers = false;
    int handleCalls = 0;
};

// Compares whole entries, so counting "Update" leaves out "FixedUpdate" and "LateUpdate".
int CountOf(const std::vector<std::string>& trace, const std::string& entry)
{
    int count = 0;
    for (const std::string& item : trace)
        count += item == entry ? 1 : 0;
    return count;
}
} // namespace

// Calls the engine directly rather than through StartUp: no object runtime exists, so the start
// has to give up before it needs one. m_Started stays false and TearDown has nothing to shut down.
TEST_F(EngineStartupTest, MissingMainDataFailsWithoutStartingTheEngine)
{
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(PlayerInitEngineNoGraphics(m_DataFolder.c_str()));
    EXPECT_FALSE(PlayerInitEngineNoGraphics(""));
    const std::string output = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("No mainData file was found, quitting player!\n"), std::string::npos) << output;
    EXPECT_EQ(GetManagerFromContext(kPlayerSettingsSlot), nullptr);
}

// Follows values through the file: the name and step set in WriteMainData belong to managers that
// were deleted there, so finding them here means they were read back from mainData.
TEST_F(EngineStartupTest, StartsWithoutGraphicsFromMainDataAndShutsDownCleanly)
{
    WriteMainData(m_DataFolder, 0.02f, false);
    ASSERT_TRUE(StartUp());
    auto* player = static_cast<PlayerSettings*>(GetManagerFromContext(kPlayerSettingsSlot));
    ASSERT_NE(player, nullptr);
    EXPECT_STREQ(player->productName.c_str(), "Loop Game");
    ASSERT_NE(TimeManager::Get(), nullptr);
    EXPECT_FLOAT_EQ(TimeManager::Get()->GetFixedDeltaTime(), 0.02f);
    EXPECT_NE(InputManager::Get(), nullptr);
    EXPECT_STREQ(GetPersistentObjectManager().RemapPath("library/morvo default resources").c_str(),
                 (m_DataFolder.string() + "/Resources/morvo default resources").c_str());

    // Called by hand so that the manager slots can be checked after the shutdown.
    ShutDown();
    for (int slot = 0; slot < kManagerSlotCount; ++slot)
        EXPECT_EQ(GetManagerFromContext(slot), nullptr) << slot;
}

// Runs the graphics start twice. The second call must succeed too, but without another device,
// callback or version line.
TEST_F(EngineStartupTest, GraphicsStartUpLogsTheEngineVersionOnce)
{
    WriteMainData(m_DataFolder, 0.02f, false);
    ASSERT_TRUE(StartUp());
    int created = 0;
    // A lambda without captures cannot see the local counter, but it can reach it through a static
    // pointer. The pointer is set on each run, since a static is initialised only once per
    // process.
    static int* sCreated;
    sCreated = &created;
    GetEngineGraphicsHooks().createGfxDevice = [](bool) {
        ++*sCreated;
        return true;
    };
    static int sGraphicsCallbacks;
    sGraphicsCallbacks = 0;
    // Kept in a variable so that Unregister is given the same function that Register was.
    CallbackArray::Function onGraphics = [] { ++sGraphicsCallbacks; };
    GetGlobalCallbacks()[kAfterGraphicsInitializedCallbacks].Register(onGraphics);
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(PlayerInitEngineGraphics(false));
    EXPECT_TRUE(PlayerInitEngineGraphics(false));
    GetGlobalCallbacks()[kAfterGraphicsInitializedCallbacks].Unregister(onGraphics);
    EXPECT_EQ(sGraphicsCallbacks, 1);
    const std::string output = ::testing::internal::GetCapturedStdout();
    // TearDown resets the loop hooks and services but not the graphics hooks, so this test must
    // put them back itself.
    GetEngineGraphicsHooks() = EngineGraphicsHooks();
    // Compares the entire output, so a second version line from the second call would fail the
    // test.
    EXPECT_EQ(output, "Initialize engine version: 4.5.5f1 (7684ad0c5a44)\n");
    EXPECT_EQ(created, 1);
    EXPECT_NE(GetJobScheduler(), nullptr);
    ShutDown();
    EXPECT_EQ(GetJobScheduler(), nullptr);
}

// Runs two warm-up frames and then checks the full trace of a third, long one. Each hook adds its
// own entry, so the expected list spells out the order of the frame's steps.
TEST_F(EngineStartupTest, FrameRunsItsStepsInOrderWithTheFixedStepsTheTimeAsksFor)
{
    WriteMainData(m_DataFolder, 0.02f, false);
    ASSERT_TRUE(StartUp());
    FakeFrameClock clock;
    TimeManager::Get()->SetFrameClock(&clock);
    AddTraceBehaviour();
    PlayerLoopServices& services = GetPlayerLoopServices();
    services.updateProcedural = [] { gTrace.push_back("procedural"); };
    // Writes the frame count as well: "time 3" in the third frame shows that the time manager has
    // already moved on when this service runs, while "procedural" comes before it.
    services.updateWebStreams = [] { gTrace.push_back("time " + std::to_string(TimeManager::Get()->GetFrameCount())); };
    QueueTracedDelayedCalls();
    services.shaderFrameStep = [] { gTrace.push_back("end of frame"); };
    GetPlayerLoopHooks().physicsFirstFixedStep = [] { gTrace.push_back("first fixed step"); };
    GetPlayerLoopHooks().navigationUpdate = [] { gTrace.push_back("navigation"); };

    // The first frame stands still, the second advances by a short step; the third follows a
    // second of real time, clamped to the maximum step of 1/3 s.
    clock.now = 10.0;
    ASSERT_TRUE(PlayerLoop(true, true, nullptr));
    clock.now = 10.02;
    ASSERT_TRUE(PlayerLoop(true, true, nullptr));
    // Drops the entries of the two warm-up frames; the frame index goes on counting them, hence 3
    // at the end.
    gTrace.clear();
    clock.now = 11.02;
    ASSERT_TRUE(PlayerLoop(true, true, nullptr));

    const int fixedSteps = CountOf(gTrace, "FixedUpdate");
    // The clock jumps from 10.02 to 11.02, but the step is clamped to 1/3 s. Divided by 0.02 s
    // that is 16.67, so 16 or 17 steps run, depending on how far the fixed time already was.
    EXPECT_GE(fixedSteps, 16);
    EXPECT_LE(fixedSteps, 17);
    // The fixed-rate calls run once inside every fixed step, not once per frame.
    EXPECT_EQ(CountOf(gTrace, "delayed 1"), fixedSteps);
    // The procedural materials go first, before the frame's time moves on.
    std::vector<std::string> expected = {"procedural", "time 3", "delayed 4", "first fixed step"};
    for (int i = 0; i < fixedSteps; ++i)
    {
        expected.push_back("FixedUpdate");
        expected.push_back("delayed 1");
    }
    // "delayed 2" appears twice because calls of the dynamic mode are run after Update and again
    // after LateUpdate. This is also why the repeat interval has to be so short.
    for (const char* entry : {"navigation", "Update", "delayed 2", "LateUpdate", "delayed 2", "delayed 32", "end of frame"})
        expected.push_back(entry);
    EXPECT_EQ(gTrace, expected);
    EXPECT_EQ(GetPlayerLoopFrameIndex(), 3);
}

// With scale 0 the clock may advance but the game time does not: 0.5 s of real time adds 0.5 * 0 =
// 0 s. Update still runs in each frame, and the time-scale-zero hook is called in each of the
// three.
TEST_F(EngineStartupTest, TimeScaleZeroRunsNoFixedStepButUpdate)
{
    WriteMainData(m_DataFolder, 0.02f, false);
    ASSERT_TRUE(StartUp());
    FakeFrameClock clock;
    TimeManager::Get()->SetFrameClock(&clock);
    TimeManager::Get()->SetTimeScale(0.0f);
    AddTraceBehaviour();
    GetPlayerLoopHooks().physicsTimeScaleZero = [] { gTrace.push_back("time scale zero"); };
    // The time manager's very first fixed step runs at time 0 whatever the scale; after it
    // the fixed time can no longer pass the frame time.
    clock.now = 1.0;
    ASSERT_TRUE(PlayerLoop(true, true, nullptr));
    // Removes the one fixed step of the first frame, which would otherwise spoil the count of 0.
    gTrace.clear();
    for (double now : {1.5, 2.0, 3.0})
    {
        clock.now = now;
        ASSERT_TRUE(PlayerLoop(true, true, nullptr));
    }
    EXPECT_EQ(CountOf(gTrace, "FixedUpdate"), 0);
    EXPECT_EQ(CountOf(gTrace, "time scale zero"), 3);
    EXPECT_EQ(CountOf(gTrace, "Update"), 3);
}

TEST_F(EngineStartupTest, NestedFrameIsRefusedAndTheOuterFrameFinishes)
{
    WriteMainData(m_DataFolder, 0.02f, false);
    ASSERT_TRUE(StartUp());
    // Calls the loop from inside a running frame. The inner call must return before it reaches
    // this hook, or the nesting would never end.
    GetPlayerLoopHooks().navigationUpdate = [] {
        gTrace.push_back(PlayerLoop(true, true, nullptr) ? "inner true" : "inner false");
    };
    LogCapture log;
    EXPECT_TRUE(PlayerLoop(true, true, nullptr));
    EXPECT_TRUE(log.Contains("PlayerLoop called recursively!"));
    // A refused call still returns true, so the log message is what tells it from a frame that
    // ran. The single entry and the frame index of 1 show that the inner call did no work.
    EXPECT_EQ(gTrace, std::vector<std::string>({"inner true"}));
    EXPECT_EQ(GetPlayerLoopFrameIndex(), 1);
    // The guard is released: the next frame runs (and refuses its own nesting again).
    EXPECT_TRUE(PlayerLoop(true, true, nullptr));
    EXPECT_EQ(GetPlayerLoopFrameIndex(), 2);
}

// The service is set in both rounds, so the flag stored in mainData is the only difference: no
// call for false, one for true.
TEST_F(EngineStartupTest, MouseEventSenderRunsOnlyWhenTheBuildUsesIt)
{
    for (bool uses : {false, true})
    {
        WriteMainData(m_DataFolder, 0.02f, uses);
        ASSERT_TRUE(StartUp());
        GetPlayerLoopServices().sendMouseEvents = [] { gTrace.push_back("mouse events"); };
        gTrace.clear();
        ASSERT_TRUE(PlayerLoop(true, true, nullptr));
        EXPECT_EQ(CountOf(gTrace, "mouse events"), uses ? 1 : 0) << uses;
        // The next round's WriteMainData creates a registry of its own, so this engine has to be
        // gone first.
        ShutDown();
    }
}

TEST_F(EngineStartupTest, ForcedQuitShutsDownAndCleansTheEngineUp)
{
    WriteMainData(m_DataFolder, 0.02f, false);
    ASSERT_TRUE(StartUp());
    GetPlayerLoopServices().audioShutdown = [] { gTrace.push_back("audio shut down"); };
    // Cleared beforehand so that the check below proves that the broadcast itself raises the
    // request.
    InputManager::Get()->SetQuitRequested(false);
    EXPECT_TRUE(BroadcastApplicationQuit(true));
    EXPECT_TRUE(InputManager::Get()->GetQuitRequested());
    EXPECT_EQ(gTrace, std::vector<std::string>({"audio shut down"}));

    EXPECT_TRUE(PlayerQuit(true, true));
    EXPECT_EQ(GetPlayerPauseState(), kPlayerPaused);
    EXPECT_EQ(GetManagerFromContext(kTimeManagerSlot), nullptr);
    // PlayerQuit has already cleaned the engine up, so only the object runtime made by StartUp is
    // left. Clearing m_Started then keeps TearDown from running ShutDown on top of that.
    DestroyObjectRuntime();
    m_Started = false;
}

// The device check comes before everything else in the frame: when it fails, neither the scripts,
// the frame count nor the frame index may move.
TEST_F(EngineStartupTest, LostDeviceSkipsTheWholeFrameUntilItRecovers)
{
    WriteMainData(m_DataFolder, 0.02f, false);
    ASSERT_TRUE(StartUp());
    AddTraceBehaviour();
    auto* device = new LostDevice();
    SetGfxDevice(device);
    ::testing::internal::CaptureStdout();
    const bool skipped = PlayerLoop(true, true, nullptr);
    const std::string output = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(skipped);
    EXPECT_NE(output.find("Skipped frame because GfxDevice is in invalid state (device lost)"), std::string::npos);
    EXPECT_TRUE(gTrace.empty());
    EXPECT_EQ(TimeManager::Get()->GetFrameCount(), 0);
    EXPECT_EQ(GetPlayerLoopFrameIndex(), 0);

    // The next frame finds the device still lost, handles it successfully and runs in the same
    // call. One handling per frame makes two in total.
    device->recovers = true;
    EXPECT_TRUE(PlayerLoop(true, true, nullptr));
    EXPECT_EQ(device->handleCalls, 2);
    EXPECT_EQ(CountOf(gTrace, "Update"), 1);
    EXPECT_EQ(GetPlayerLoopFrameIndex(), 1);
    // The test owns the device, so the engine must drop its pointer before the object is deleted.
    SetGfxDevice(nullptr);
    delete device;
}

TEST_F(EngineStartupTest, ExtraCallbackRunsTwiceAfterTheRendererUpdatesAndTheSecondList)
{
    WriteMainData(m_DataFolder, 0.02f, false);
    ASSERT_TRUE(StartUp());
    AddTraceBehaviour();
    GetPlayerLoopServices().applyRendererUpdates = [] { gTrace.push_back("renderer updates"); };
    GetPlayerLoopHooks().canvasPreRender = [] { gTrace.push_back("canvas pre-render"); };
    PlayerLoopCallback callback;
    callback.function = [](void* userData) { gTrace.push_back(static_cast<const char*>(userData)); };
    callback.userData = const_cast<char*>("extra");
    ASSERT_TRUE(PlayerLoop(true, true, &callback));
    // Only the last four entries matter. A script update that ran after any of them would appear
    // in this tail and break the comparison.
    const std::vector<std::string> tail(gTrace.end() - 4, gTrace.end());
    EXPECT_EQ(tail, std::vector<std::string>({"renderer updates", "extra", "extra", "canvas pre-render"}));
}

namespace
{
// Kept separate from gTrace, so plugin events do not mix with frame steps. An entry reads
// "device", renderer, event: "device 4 0" means renderer 4 and event 0.
std::vector<std::string> gDeviceEvents;
void TracePluginDevice(void*, int renderer, int event)
{
    gDeviceEvents.push_back("device " + std::to_string(renderer) + " " + std::to_string(event));
}
void TracePluginRender(int eventId)
{
    gDeviceEvents.push_back("render " + std::to_string(eventId));
}
} // namespace

TEST_F(EngineStartupTest, BatchGraphicsStartUpMakesTheNullDeviceThatFramesAndPluginsUse)
{
    WriteMainData(m_DataFolder, 0.02f, false);
    ASSERT_TRUE(StartUp());
    // The choice must be made before the graphics start, which creates the device from it.
    SetGfxDeviceChoice(kGfxRequestDirect, kGfxRendererNull, false);
    ::testing::internal::CaptureStdout();
    // The result is asserted only after the capture has ended, because a failing ASSERT returns
    // from the test and would leave stdout captured.
    const bool started = PlayerInitEngineGraphics(true);
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(started);
    ASSERT_TRUE(IsGfxDeviceCreated());
    EXPECT_EQ(GetGfxDevice().GetRenderer(), kGfxRendererNull);

    // A windowed frame renders and presents through the device; so does the next one.
    AddTraceBehaviour();
    EXPECT_TRUE(PlayerLoop(false, true, nullptr));
    EXPECT_TRUE(PlayerLoop(false, true, nullptr));
    EXPECT_EQ(CountOf(gTrace, "Update"), 2);

    // A plugin loaded after the device exists hears about it at registration.
    static int module;
    gDeviceEvents.clear();
    // The address of the static serves as the module handle. The device already exists, so this
    // call alone produces the "device 4 0" entry before any render event is sent.
    RegisterNativePlugin(&module, &TracePluginDevice, &TracePluginRender);
    SendRenderEventToPlugins(3);
    EXPECT_EQ(gDeviceEvents, std::vector<std::string>({"device 4 0", "render 3"}));

    // The engine shuts down while its device still exists; the device follows, and then the
    // process-wide choice is reset for later tests.
    ShutDown();
    DestroyGfxDevice();
    ResetGfxDeviceChoice();
}

namespace
{
// Counts presents; valid throughout.
class CountingDevice final : public NullGfxDevice
{
public:
    void PresentFrame() override { gTrace.push_back("present"); }
};
} // namespace

// Passes false as the first argument of PlayerLoop, which makes the frames render and present;
// most tests here pass true and do neither.
TEST_F(EngineStartupTest, WindowedFramesRenderThenPresentTheFirstAtOnceAndLaterOnesAtTheNextStart)
{
    WriteMainData(m_DataFolder, 0.02f, false);
    ASSERT_TRUE(StartUp());
    auto* device = new CountingDevice();
    SetGfxDevice(device);
    GetPlayerLoopServices().renderCameras = [] { gTrace.push_back("cameras"); };
    GetPlayerLoopHooks().canvasRenderOverlay = [] { gTrace.push_back("canvas overlay"); };
    GetPlayerLoopServices().guiRepaint = [] { gTrace.push_back("gui"); };
    GetPlayerLoopServices().storeScreenshot = [] { gTrace.push_back("screenshot"); };
    GetPlayerLoopServices().updateWebStreams = [] { gTrace.push_back("frame start"); };
    for (int frame = 0; frame < 3; ++frame)
        ASSERT_TRUE(PlayerLoop(false, true, nullptr));
    // Frame 1 presents at its own end. Frame 2 ends without presenting, and its present opens
    // frame 3, ahead of "frame start". Frame 3's own present is still outstanding when the loop
    // stops, so three frames give two presents.
    const std::vector<std::string> expected = {
        "frame start", "cameras", "canvas overlay", "gui", "screenshot", "present",
        "frame start", "cameras", "canvas overlay", "gui", "screenshot",
        "present", "frame start", "cameras", "canvas overlay", "gui", "screenshot"};
    EXPECT_EQ(gTrace, expected);
    SetGfxDevice(nullptr);
    delete device;
}

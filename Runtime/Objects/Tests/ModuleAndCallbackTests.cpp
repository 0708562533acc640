/*
 * Checks the process-wide places where other code hooks itself in: callback arrays, module
 * interface cells, module registration hooks and the list of wind zones. Most of this state
 * outlives a single test, and several tests begin by expecting it to be empty. The tests that
 * change it therefore undo their changes at the end by unregistering, storing null or unlinking.
 * Plain functions and a fake audio module record what was called and when.
 */
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/GlobalCallbacks.h"
#include "Runtime/Objects/ModuleInterfaces.h"
#include "Runtime/Objects/ModuleRegistry.h"
#include "Runtime/Objects/Tests/ObjectsTestSupport.h"
#include "Runtime/Objects/WindZoneList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Shared by the tests below; a test that reads it clears it first.
std::vector<std::string> g_Calls;
void First() { g_Calls.push_back("first"); }
void Second() { g_Calls.push_back("second"); }
} // namespace

// A freed slot is reused, so slot order can differ from the order of registration. Second sits in
// slot 2 when First returns to slot 0, and Invoke then calls First before it. The empty slot 1 is
// skipped.
TEST(CallbackArray, RegistersInTheFirstFreeSlotAndInvokesInSlotOrder)
{
    g_Calls.clear();
    CallbackArray callbacks;
    EXPECT_EQ(callbacks.Register(&First), 0);
    EXPECT_EQ(callbacks.Register(&First), 1); // the same function twice fills two slots
    EXPECT_EQ(callbacks.Register(&Second), 2);
    callbacks.Unregister(&First); // clears both
    EXPECT_EQ(callbacks.Slot(0), nullptr);
    EXPECT_EQ(callbacks.Slot(1), nullptr);
    EXPECT_EQ(callbacks.Register(&First), 0);
    callbacks.Invoke();
    EXPECT_EQ(g_Calls, (std::vector<std::string>{"first", "second"}));
}

TEST(CallbackArray, SeventhRegistrationIsLoggedAndNotStored)
{
    CallbackArray callbacks;
    for (int i = 0; i < CallbackArray::kSlotCount; ++i)
        EXPECT_EQ(callbacks.Register(&First), i);
    LogCapture log;
    // When all slots are taken, Register returns 6, one past the last index, so a caller must not
    // use that result as a slot.
    EXPECT_EQ(callbacks.Register(&Second), 6);
    EXPECT_EQ(log.Count(), 1u);
    for (int i = 0; i < CallbackArray::kSlotCount; ++i)
        EXPECT_EQ(callbacks.Slot(i), &First);
}

// The arrays are independent of each other: a callback in one is not called when another is
// invoked. The test expects each slot to be null at the start, so it depends on other tests
// leaving nothing behind.
TEST(GlobalCallbacks, SixProcessWideArraysStartEmpty)
{
    GlobalCallbacks& callbacks = GetGlobalCallbacks();
    EXPECT_EQ(&callbacks, &GetGlobalCallbacks());
    for (int array = 0; array < kGlobalCallbackArrayCount; ++array)
    {
        for (int slot = 0; slot < CallbackArray::kSlotCount; ++slot)
            EXPECT_EQ(callbacks[array].Slot(slot), nullptr);
    }
    g_Calls.clear();
    callbacks[kAfterGraphicsInitializedCallbacks].Register(&Second);
    callbacks[kAfterLevelLoadedCallbacks].Invoke();
    EXPECT_TRUE(g_Calls.empty());
    callbacks[kAfterGraphicsInitializedCallbacks].Invoke();
    EXPECT_EQ(g_Calls, std::vector<std::string>{"second"});
    // The array lives as long as the process, so Second would otherwise stay registered after the
    // test.
    callbacks[kAfterGraphicsInitializedCallbacks].Unregister(&Second);
}

namespace
{
// Implements the interface with empty bodies only so that an instance can exist; the tests compare
// its address and call none of its methods.
class FakeAudio : public AudioModuleInterface
{
public:
    void SetPause(bool) override {}
    void FixedUpdate() override {}
    void Update() override {}
    void ResetAllVideoTextures() override {}
    void UpdateAllVideoTextures() override {}
    void PauseAllVideoTextures() override {}
    MovieTexture* CreateMovieTextureFromDownload(WebStreamSource*) override { return nullptr; }
    AudioClip* CreateAudioClipFromDownload(WebStreamSource*, bool, bool, int) override { return nullptr; }
    AudioClip* CreateAudioClipFromOggDownload(WebStreamSource*) override { return nullptr; }
    bool IsUsableAudioExtension(const char*) override { return true; }
    AudioKitDSP* GetScriptFilterDSP(ScriptFilterDSP*) override { return nullptr; }
    ScriptFilterDSP* CreateScriptFilter(Behaviour&) override { return nullptr; }
    AudioKitDSP* GetScriptFilterDSPIfCreated(ScriptFilterDSP*) override { return nullptr; }
    void SetDSPBypass(AudioKitDSP*, bool) override {}
    void AwakeAudioManager(int) override {}
};

FakeAudio g_FakeAudio;
bool g_AudioInstalledBeforeClasses = false;

void InstallFakeAudio()
{
    // A missing AudioSource class at this moment means that classes have not been registered yet,
    // which is the order the test wants to prove.
    g_AudioInstalledBeforeClasses = FindClassInfo(ClassID::AudioSource) == nullptr;
    AudioModuleInterface::Set(&g_FakeAudio);
}

int g_BindingCalls = 0;
void CountBindings() { ++g_BindingCalls; }
} // namespace

// Holds only while no test leaves a module installed, which is why the audio test below stores
// null when it is done.
TEST(ModuleInterfaces, CellsAnswerNullWhileTheirModuleIsAbsent)
{
    EXPECT_EQ(LegacyAnimationInterface::Get(), nullptr);
    EXPECT_EQ(PhysicsModuleInterface::Get(), nullptr);
    EXPECT_EQ(RaycastInterface::Get(), nullptr);
    EXPECT_EQ(TerrainModuleInterface::Get(), nullptr);
    EXPECT_EQ(AudioModuleInterface::Get(), nullptr);
    EXPECT_EQ(AnimationModuleInterface::Get(), nullptr);
}

TEST(ModuleInterfaces, AudioIsInstalledWhenItsModuleRegistersBeforeAnyClass)
{
    ResetModuleTableForTests();
    // The first hook runs when CallModuleInternalCallRegistrations is called, the second while the
    // runtime starts. Either may be null, as the UI entry shows.
    SetBuiltinModuleHooks(kModuleAudio, {&CountBindings, &InstallFakeAudio});
    SetBuiltinModuleHooks(kModuleUI, {&CountBindings, nullptr});
    StartTestObjectRuntime();
    EXPECT_EQ(AudioModuleInterface::Get(), &g_FakeAudio);
    EXPECT_TRUE(g_AudioInstalledBeforeClasses);
    // Reset after the runtime has started, so the 2 expected below counts only the explicit call:
    // one for Audio and one for UI.
    g_BindingCalls = 0;
    CallModuleInternalCallRegistrations();
    EXPECT_EQ(g_BindingCalls, 2);
    StopTestObjectRuntime();

    // Puts the cell, the hooks and the table back, so that the result of other tests does not
    // depend on the order they run in.
    AudioModuleInterface::Set(nullptr);
    SetBuiltinModuleHooks(kModuleAudio, {nullptr, nullptr});
    SetBuiltinModuleHooks(kModuleUI, {nullptr, nullptr});
    ResetModuleTableForTests();
}

namespace
{
// The list is a ring closed by the head, so the walk ends when it meets the head again. New nodes
// go in at head.next, and following previous therefore visits the oldest zone first.
std::vector<Object*> ReadWindZones()
{
    std::vector<Object*> zones;
    WindZoneListNode& head = GetWindZoneList();
    for (WindZoneListNode* node = head.previous; node != &head; node = node->previous)
        zones.push_back(node->owner);
    return zones;
}
} // namespace

TEST(WindZoneList, ReadersMeetZonesInActivationOrder)
{
    // Made-up addresses, used here only as values to compare.
    Object* const zoneA = reinterpret_cast<Object*>(0x100);
    Object* const zoneB = reinterpret_cast<Object*>(0x200);
    WindZoneListNode a, b;
    a.owner = zoneA;
    b.owner = zoneB;
    WindZoneListNode& head = GetWindZoneList();
    EXPECT_EQ(head.next, &head);
    EXPECT_EQ(head.previous, &head);

    LinkWindZone(a);
    LinkWindZone(b);
    EXPECT_EQ(head.next, &b);
    EXPECT_EQ(ReadWindZones(), (std::vector<Object*>{zoneA, zoneB}));

    UnlinkWindZone(a);
    EXPECT_FALSE(a.IsInList());
    // Linking again counts as a new activation: A moves behind B.
    LinkWindZone(a);
    EXPECT_EQ(ReadWindZones(), (std::vector<Object*>{zoneB, zoneA}));

    UnlinkWindZone(a);
    UnlinkWindZone(a); // in no list: left alone
    // The nodes are local variables, so both must be out of the process-wide ring before the test
    // returns, or the head would point to dead stack memory.
    UnlinkWindZone(b);
    EXPECT_EQ(head.next, &head);
    EXPECT_EQ(head.previous, &head);
    EXPECT_TRUE(ReadWindZones().empty());
}

/*
 * Checks how managers get from a data file, or from code when the file lacks them, into the slots
 * of the manager context. Tests write a file of stub objects, run one or more loading stages and
 * read the slots back. The stages build on each other: the preload takes five managers, the global
 * load adds the rest and reserves ID ranges, and the level load fills the level slots. Stored
 * values are 100 plus the slot number, so a value shows which object reached a slot.
 * StubAwakeOrder is shared, so tests clear it right before the stage they measure.
 */
#include "Runtime/Objects/AwakeQueue.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/ManagerLoading.h"
#include "Runtime/Objects/Scene/Tests/ManagerTestSupport.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/PersistentManager.h"

#include <gtest/gtest.h>

namespace
{
// A manager that keeps the base's transfer: no fields, root typed as the base.
class PlainGlobalManager : public GlobalGameManager
{
public:
    PlainGlobalManager() : GlobalGameManager(kMemBaseObject, kCreateObjectDefault) {}
    // Borrows another class's ID, so the type name in the test below must come from the inherited
    // transfer and not from this ID.
    int GetClassIDVirtual() const override { return ClassID::DelayedCallManager; }
};

// Every slot's class ID once (the slot table's order).
const int kSlotClassIDs[kManagerSlotCount] = {
    ClassID::PlayerSettings,    ClassID::InputManager,    ClassID::TagManager,         ClassID::AudioManager,
    ClassID::ScriptMapper,      ClassID::MonoManager,     ClassID::GraphicsSettings,   ClassID::TimeManager,
    ClassID::DelayedCallManager, ClassID::PhysicsManager, ClassID::BuildSettings,      ClassID::QualitySettings,
    ClassID::ResourceManager,   ClassID::NetworkManager,  ClassID::MasterServerInterface, ClassID::NavMeshLayers,
    ClassID::Physics2DSettings, ClassID::SceneSettings,   ClassID::RenderSettings,     ClassID::HaloManager,
    ClassID::LightmapSettings,  ClassID::NavMeshSettings,
};

// The five managers the player preloads, with a value each.
std::vector<StubFileObject> PreloadedManagers()
{
    // Each entry is a local ID, a class ID and a value. BuildSettings sits in slot 10, for
    // example, and so carries 110.
    return {{1, ClassID::PlayerSettings, 100},
            {2, ClassID::InputManager, 101},
            {3, ClassID::BuildSettings, 110},
            {4, ClassID::GraphicsSettings, 106},
            {5, ClassID::QualitySettings, 111}};
}

// Every global manager, TagManager left out unless asked for.
std::vector<StubFileObject> GlobalManagers(bool withTagManager)
{
    std::vector<StubFileObject> objects;
    for (int slot = 0; slot < kGlobalManagerSlotCount; ++slot)
    {
        if (slot == kTagManagerSlot && !withTagManager)
            continue;
        // Local IDs follow the slot, so leaving out the TagManager makes a gap and does not
        // renumber the managers after it.
        objects.push_back({slot + 1, kSlotClassIDs[slot], 100 + slot});
    }
    return objects;
}

// Gives -1 both for an empty slot and for a manager that is not a stub. Values in the files start
// at 100, so the two cannot be confused.
int StubValue(int slot)
{
    const auto* manager = dynamic_cast<StubGlobalManager*>(GetManagerFromContext(slot));
    return manager != nullptr ? manager->value : -1;
}

using GameManagerTest = ManagerTestBase;
} // namespace

TEST_F(GameManagerTest, ContextClassIDsFollowTheSlotTable)
{
    for (int slot = 0; slot < kManagerSlotCount; ++slot)
    {
        EXPECT_EQ(kSlotClassIDs[slot], GetManagerClassIDFromContext(slot)) << ManagerSlotClassName(slot);
        EXPECT_STREQ(ClassIDToName(kSlotClassIDs[slot]).CStr(), ManagerSlotClassName(slot));
        // Registering the classes tells each slot what it may hold but creates no manager.
        EXPECT_EQ(nullptr, GetManagerFromContext(slot));
    }
    // The table has 22 slots, so 22 is the first index past its end. Indexes out of range are
    // answered with -1 or null and must not read beyond the table.
    EXPECT_EQ(-1, GetManagerClassIDFromContext(22));
    EXPECT_EQ(nullptr, GetManagerFromContext(-1));
    EXPECT_EQ(nullptr, ManagerSlotClassName(22));
    EXPECT_TRUE(IsWorldPlaying());
}

TEST_F(GameManagerTest, BasesAreAbstractAndDeriveFromGameManager)
{
    // An abstract class is registered, so that others can derive from it, but producing one gives
    // null.
    EXPECT_EQ(nullptr, ProduceObject(ClassID::GameManager, 0, kMemBaseObject, kCreateObjectDefault));
    EXPECT_EQ(nullptr, ProduceObject(ClassID::GlobalGameManager, 0, kMemBaseObject, kCreateObjectDefault));
    EXPECT_EQ(nullptr, ProduceObject(ClassID::LevelGameManager, 0, kMemBaseObject, kCreateObjectDefault));
    EXPECT_TRUE(IsDerivedFrom(ClassID::TagManager, ClassID::GlobalGameManager));
    EXPECT_TRUE(IsDerivedFrom(ClassID::RenderSettings, ClassID::LevelGameManager));
    EXPECT_TRUE(IsDerivedFrom(ClassID::LevelGameManager, ClassID::GameManager));
}

TEST_F(GameManagerTest, ManagerIsNamedAfterItsClassAndDestroyingItClearsItsSlots)
{
    Object* time = ProduceObject(ClassID::TimeManager, 0, kMemBaseObject, kCreateObjectDefault);
    ASSERT_NE(nullptr, time);
    EXPECT_STREQ("TimeManager", time->GetName());
    SetManagerInContext(kTimeManagerSlot, time);
    // One object in two slots on purpose: clearing just the first match on destruction would leave
    // a dangling pointer in the other.
    SetManagerInContext(kInputManagerSlot, time); // every slot holding it is cleared
    EXPECT_EQ(time, GetManagerFromContext(kTimeManagerSlot));
    DeleteObject(time);
    EXPECT_EQ(nullptr, GetManagerFromContext(kTimeManagerSlot));
    EXPECT_EQ(nullptr, GetManagerFromContext(kInputManagerSlot));
}

TEST_F(GameManagerTest, BaseTransferHasNoFieldsUnderItsOwnTypeName)
{
    PlainGlobalManager manager;
    TypeTree tree;
    GenerateTypeTree(manager, tree, 0);
    EXPECT_STREQ("Base", tree.m_Name.c_str());
    EXPECT_STREQ("GlobalGameManager", tree.m_Type.c_str());
    EXPECT_TRUE(tree.m_Children.empty());
    // No fields in the tree must also mean no bytes in the data, or reading it back would lose its
    // place.
    dynamic_array<std::uint8_t> bytes;
    WriteObjectToMemory(bytes, manager, 0);
    EXPECT_TRUE(bytes.empty());
}

TEST_F(GameManagerTest, PreloadLoadsTheFiveStartManagersInOrder)
{
    // Stored in class-ID order with others between them; loaded in the start order only.
    std::vector<StubFileObject> objects = PreloadedManagers();
    // Two managers outside the start set. Had the preload picked them up, the exact comparison of
    // the awake order would fail.
    objects.push_back({6, ClassID::TimeManager, 107});
    objects.push_back({7, ClassID::NetworkManager, 113});
    WriteStubFile("mainData", objects);
    StubAwakeOrder().clear();
    // An empty answer means success; on failure the text names the manager that could not be
    // loaded.
    EXPECT_STREQ("", PreloadGlobalManagers("mainData").CStr());
    const std::vector<int> expectedOrder = {ClassID::PlayerSettings, ClassID::InputManager, ClassID::BuildSettings,
                                            ClassID::GraphicsSettings, ClassID::QualitySettings};
    EXPECT_EQ(expectedOrder, StubAwakeOrder());
    EXPECT_EQ(100, StubValue(kPlayerSettingsSlot));
    EXPECT_EQ(101, StubValue(kInputManagerSlot));
    EXPECT_EQ(110, StubValue(kBuildSettingsSlot));
    EXPECT_EQ(106, StubValue(kGraphicsSettingsSlot));
    EXPECT_EQ(111, StubValue(kQualitySettingsSlot));
    // Slots outside the start set stay empty until the global load.
    EXPECT_EQ(nullptr, GetManagerFromContext(kTagManagerSlot));
    // File objects met while the global managers are read count up from 2.
    EXPECT_EQ(2, GetManagerFromContext(kPlayerSettingsSlot)->GetInstanceID());
}

TEST_F(GameManagerTest, PreloadStopsAtTheFirstMissingManager)
{
    struct Case
    {
        const char* name;
        int missingClassID;
        const char* answer;
    };
    // The message gives the slot number and the position in the start order: BuildSettings is slot
    // 10 and third in line, hence #10 and i=2.
    const Case cases[] = {
        {"no player settings", ClassID::PlayerSettings, "Could..... not preload global game manager #0   i=0"},
        {"no build settings", ClassID::BuildSettings, "Could..... not preload global game manager #10   i=2"},
        {"no graphics settings", ClassID::GraphicsSettings, "Could..... not preload global game manager #6   i=3"},
        {"no quality settings", ClassID::QualitySettings, "Could..... not preload global game manager #11   i=4"},
    };
    int fileNumber = 0;
    for (const Case& c : cases)
    {
        std::vector<StubFileObject> objects;
        for (const StubFileObject& object : PreloadedManagers())
        {
            if (object.classID != c.missingClassID)
                objects.push_back(object);
        }
        // Each case writes a file of its own, so no pass reads objects stored for an earlier one.
        const std::string name = "mainData" + std::to_string(fileNumber++);
        WriteStubFile(name, objects);
        EXPECT_STREQ(c.answer, PreloadGlobalManagers(name.c_str()).CStr()) << c.name;
    }
    // A file that does not exist is reported like one without the first manager.
    EXPECT_STREQ("Could..... not preload global game manager #0   i=0", PreloadGlobalManagers("absent").CStr());
}

TEST_F(GameManagerTest, MissingGlobalManagerIsMadeFromCodeAndReported)
{
    WriteStubFile("mainData", GlobalManagers(false));
    testing::internal::CaptureStdout();
    const EngineString answer = PlayerLoadGlobalManagers("mainData");
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_STREQ("", answer.CStr());
    // One line for one missing manager: the whole output is compared, so a second manager made
    // from code would show up here.
    EXPECT_EQ("Loading manager failed, creating from code 78\n", console);
    Object* tags = GetManagerFromContext(kTagManagerSlot);
    ASSERT_NE(nullptr, tags);
    EXPECT_EQ(ClassID::TagManager, tags->GetClassID());
    EXPECT_LT(tags->GetInstanceID(), 0); // made at run time
    for (int slot = 0; slot < kGlobalManagerSlotCount; ++slot)
    {
        ASSERT_NE(nullptr, GetManagerFromContext(slot)) << slot;
        if (slot != kTagManagerSlot)
        {
            // The stored value proves that the manager came from the file and was not replaced by
            // a new one.
            EXPECT_EQ(100 + slot, StubValue(slot)) << slot;
        }
    }
    // The ID ranges are reserved once the global managers are in.
    EXPECT_EQ(10002, GetPersistentObjectManager().InstanceIDFromPathAndLocalID("level0", 1));
    Object* later = ProduceObject(ClassID::TimeManager, 0, kMemBaseObject, kCreateObjectDefault);
    // Run-time IDs count down from zero, so after the reservation the next one lies at or below
    // -10002.
    EXPECT_LE(later->GetInstanceID(), -10002);
}

TEST_F(GameManagerTest, MadeFromCodeManagersAreResetAwokenAndNamed)
{
    // An empty file forces every global manager to be made from code. The output is searched for
    // two of the messages and not compared as a whole.
    WriteStubFile("mainData", {});
    testing::internal::CaptureStdout();
    PlayerLoadGlobalManagers("mainData");
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, console.find("creating from code 129\n"));
    EXPECT_NE(std::string::npos, console.find("creating from code 19\n"));
    auto* time = dynamic_cast<StubGlobalManager*>(GetManagerFromContext(kTimeManagerSlot));
    ASSERT_NE(nullptr, time);
    EXPECT_EQ(1, time->resetCount);
    // Comparing the whole list also checks the count: the new manager was awoken once, and in this
    // mode.
    EXPECT_EQ(std::vector<int>{kAwakeAddedToInactiveGameObject}, time->awakeModes);
}

TEST_F(GameManagerTest, DuplicateGlobalManagerFailsTheLoad)
{
    WriteStubFile("mainData", GlobalManagers(true));
    // Together with the TimeManager in the file this makes two instances, and the load must not
    // pick one of them at random.
    Object* extra = ProduceObject(ClassID::TimeManager, 0, kMemBaseObject, kCreateObjectDefault);
    ASSERT_NE(nullptr, extra);
    const EngineString answer = PlayerLoadGlobalManagers("mainData");
    EXPECT_STREQ("PlayerLoadGlobalManagers:  Too many instances of TimeManager\n", answer.CStr());
    // The disputed slot stays empty, while InputManager's is filled. A failed load can thus leave
    // the context partly set up, so callers have to look at the answer.
    EXPECT_EQ(nullptr, GetManagerFromContext(kTimeManagerSlot));
    EXPECT_NE(nullptr, GetManagerFromContext(kInputManagerSlot));
    // No ranges reserved on failure.
    EXPECT_LT(GetPersistentObjectManager().InstanceIDFromPathAndLocalID("level0", 1), 10000);
}

TEST_F(GameManagerTest, CheckManagersReportsMissingGlobalsOnly)
{
    Object* render = ProduceObject(ClassID::RenderSettings, 0, kMemBaseObject, kCreateObjectDefault);
    Object* input = ProduceObject(ClassID::InputManager, 0, kMemBaseObject, kCreateObjectDefault);
    // Does more than check: neither object was put in a slot by the test, yet both are found in
    // theirs afterwards.
    const EngineString problems = CheckManagers();
    EXPECT_EQ(std::string::npos, std::string(problems.CStr()).find("InputManager"));
    // InputManager's slot lies between these two. As it exists, it is skipped and the two missing
    // names follow each other directly.
    EXPECT_NE(std::string::npos, std::string(problems.CStr()).find(" Missing PlayerSettings Missing TagManager"));
    EXPECT_EQ(std::string::npos, std::string(problems.CStr()).find("SceneSettings")); // level slot
    EXPECT_EQ(input, GetManagerFromContext(kInputManagerSlot));
    EXPECT_EQ(render, GetManagerFromContext(kRenderSettingsSlot));
}

TEST_F(GameManagerTest, LevelLoadAwakesManagersAndAssignsEverySlot)
{
    // Two managers for one slot. A level load logs this and uses one of them, where the global
    // load gives up with an error.
    Object* first = ProduceObject(ClassID::RenderSettings, 0, kMemBaseObject, kCreateObjectDefault);
    Object* second = ProduceObject(ClassID::RenderSettings, 0, kMemBaseObject, kCreateObjectDefault);
    Object* lightmaps = ProduceObject(ClassID::LightmapSettings, 0, kMemBaseObject, kCreateObjectDefault);
    AwakeQueue queue(kMemBaseObject);
    // Just the lightmap settings are waiting to be awoken, so the awake mode and the emptied
    // bucket below can be traced to this one object.
    queue.Add(*lightmaps);
    ManagerLogCapture capture;
    testing::internal::CaptureStdout();
    AssignManagersAfterLevelLoad(queue);
    // Made from code silently: the console holds only the duplicate's log entry.
    EXPECT_EQ(std::string::npos, testing::internal::GetCapturedStdout().find("creating from code"));
    EXPECT_EQ(std::vector<int>{kAwakeThreadedIntegration}, static_cast<StubLevelManager*>(lightmaps)->awakeModes);
    EXPECT_TRUE(queue.Bucket(0).empty());
    EXPECT_EQ(1, capture.CountContaining("Multiple managers are loaded of type: RenderSettings"));
    // IDs count down at run time: the second made is lower, so it is found first.
    EXPECT_EQ(second->GetInstanceID() < first->GetInstanceID() ? second : first, GetManagerFromContext(kRenderSettingsSlot));
    EXPECT_EQ(lightmaps, GetManagerFromContext(kLightmapSettingsSlot));
    // Covers the global slots as well: whatever is still missing after a level load is made from
    // code.
    for (int slot = 0; slot < kManagerSlotCount; ++slot)
        EXPECT_NE(nullptr, GetManagerFromContext(slot)) << slot;
}

TEST_F(GameManagerTest, DestroyLevelManagersKeepsTheGlobalOnes)
{
    AwakeQueue queue(kMemBaseObject);
    // With nothing loaded and an empty queue, this call makes a manager for every slot, so there
    // are both level and global ones to tell apart.
    AssignManagersAfterLevelLoad(queue);
    Object* time = GetManagerFromContext(kTimeManagerSlot);
    dynamic_array<std::int32_t> levelIDs(kMemBaseObject);
    // IDs are collected before the destruction, because afterwards the pointers are dangling while
    // an ID can still be looked up. There are five level slots, from SceneSettings to
    // NavMeshSettings.
    CollectLevelManagerIDs(levelIDs);
    EXPECT_EQ(5u, levelIDs.size());
    DestroyLevelManagers();
    for (std::int32_t id : levelIDs)
        EXPECT_EQ(nullptr, FindObjectByInstanceID(id));
    for (int slot = kGlobalManagerSlotCount; slot < kManagerSlotCount; ++slot)
        EXPECT_EQ(nullptr, GetManagerFromContext(slot)) << slot;
    // Compares the pointer, so a TimeManager destroyed and made anew would not pass unless it got
    // the same address.
    EXPECT_EQ(time, GetManagerFromContext(kTimeManagerSlot));
}

namespace
{
// Physics managers are not supplied: their classes are table rows only.
class UnsuppliedManagerTest : public ManagerTestBase
{
protected:
    // Replaces the base set-up and does not call it, since the stubs must be registered without
    // the two physics classes.
    void SetUp() override
    {
        std::vector<int> stubs;
        for (int classID : AllManagerSlotClassIDs())
            if (classID != ClassID::PhysicsManager && classID != ClassID::Physics2DSettings)
                stubs.push_back(classID);
        SetUpWithStubs(stubs);
    }
};
} // namespace

TEST_F(UnsuppliedManagerTest, UnsuppliedClassesLeaveTheirSlotsEmptyWithoutMessages)
{
    // A class without an implementation gives the same -1 as an index outside the table.
    EXPECT_EQ(-1, GetManagerClassIDFromContext(kPhysicsManagerSlot));
    EXPECT_EQ(-1, GetManagerClassIDFromContext(kPhysics2DSettingsSlot));
    // The file does hold entries for both physics managers. They are passed over silently, unlike
    // a missing TagManager, whose class can be produced and which is therefore made from code with
    // a message.
    WriteStubFile("mainData", GlobalManagers(true));
    testing::internal::CaptureStdout();
    const EngineString answer = PlayerLoadGlobalManagers("mainData");
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_STREQ("", answer.CStr());
    EXPECT_EQ(nullptr, GetManagerFromContext(kPhysicsManagerSlot));
    EXPECT_EQ(nullptr, GetManagerFromContext(kPhysics2DSettingsSlot));
}

TEST_F(GameManagerTest, GlobalManagerListTakesOnlyRegisteredManagerClasses)
{
    TestSerializedFile file;
    // Three of the seven entries are taken, those with local IDs 1, 6 and 7. RenderSettings is a
    // manager too, but a level one, and so does not belong in this list.
    const std::int16_t classIDs[] = {ClassID::TimeManager, -5, 300, ClassID::EditorExtension, ClassID::RenderSettings,
                                     ClassID::InputManager, ClassID::TimeManager};
    std::int32_t localID = 1;
    for (std::int16_t classID : classIDs)
    {
        TestFileObject entry;
        entry.localID = localID++;
        entry.classID = classID;
        file.objects.push_back(std::move(entry));
    }
    WriteFile("mainData", file);
    const GlobalManagerList list = ReadGlobalManagerList("mainData");
    ASSERT_EQ(3u, list.size());
    EXPECT_EQ(ClassID::TimeManager, list[0].classID);
    EXPECT_EQ(ClassID::TimeManager, list[1].classID);
    // The list is ordered by class and not by file: the TimeManager with local ID 7 stands before
    // the InputManager with local ID 6.
    EXPECT_EQ(ClassID::InputManager, list[2].classID);
    // Equal classes keep their file order; IDs follow the object table from 2 up.
    EXPECT_EQ(GetPersistentObjectManager().InstanceIDFromPathAndLocalID("mainData", 1), list[0].instanceID);
    EXPECT_EQ(GetPersistentObjectManager().InstanceIDFromPathAndLocalID("mainData", 7), list[1].instanceID);
    // A missing file and a null path both give an empty list, so a caller can go on to search it
    // without a check.
    EXPECT_EQ(0u, ReadGlobalManagerList("absent").size());
    EXPECT_EQ(0u, ReadGlobalManagerList(nullptr).size());
    EXPECT_EQ(nullptr, FindManagerInList(list, ClassID::QualitySettings));
}

TEST_F(GameManagerTest, StartUpSequenceReusesThePreloadedManagers)
{
    // Engine start, then the half before the graphics device, then the half after it, then the
    // first level: every manager exists once and the level slots are filled.
    WriteStubFile("mainData", GlobalManagers(true));
    InitializeManagerContextClassIDs();
    ASSERT_STREQ("", PreloadGlobalManagers("mainData").CStr());
    // Kept to show that the later stages go on using this very object and do not read
    // PlayerSettings a second time.
    Object* playerSettings = GetManagerFromContext(kPlayerSettingsSlot);
    // Drops the awakes of the preload, so the count below covers the second stage alone.
    StubAwakeOrder().clear();
    testing::internal::CaptureStdout();
    ASSERT_STREQ("", PlayerLoadGlobalManagers("mainData").CStr());
    // Silence shows that nothing had to be made from code: the file and the preload cover every
    // global slot.
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ(playerSettings, GetManagerFromContext(kPlayerSettingsSlot));
    // Only the managers not preloaded were read now.
    EXPECT_EQ(static_cast<std::size_t>(kGlobalManagerSlotCount - 5 - 1), StubAwakeOrder().size());
    // As many live global managers as global slots, so reading the file in two stages made no
    // duplicates.
    EXPECT_EQ(static_cast<std::size_t>(kGlobalManagerSlotCount),
              static_cast<std::size_t>(Object::FindAllDerivedObjects(ClassID::GlobalGameManager, nullptr, false)));

    AwakeQueue queue(kMemBaseObject);
    // The file holds no level managers, so this stage supplies them, and the global ones already
    // in their slots must stay as they are.
    AssignManagersAfterLevelLoad(queue);
    for (int slot = 0; slot < kManagerSlotCount; ++slot)
        EXPECT_NE(nullptr, GetManagerFromContext(slot)) << slot;
    EXPECT_EQ(playerSettings, GetManagerFromContext(kPlayerSettingsSlot));
}

// Levels written by the test writer, read on the loading thread and integrated by stepping the
// main thread's half of the protocol from the test.
#include "Runtime/Objects/AwakeQueue.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassIDs.h"
#include "Runtime/Objects/GlobalCallbacks.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Player/LevelIntegration.h"
#include "Runtime/Player/Tests/LevelLoadingTestSupport.h"
#include "Runtime/Serialization/PersistentManager.h"

#include <gtest/gtest.h>

#include <string>

using namespace Morvo;

namespace
{
// Loads small level files through the scheduler: the loading thread reads a queued level, and the
// test thread integrates it, either inside WaitForAll or by single steps. Plain cases go through
// LoadAndWait; the held, quit and locked cases drive the scheduler themselves to look at the
// states in between. The callbacks are bare function pointers and report through globals, so a
// counter has to be zeroed before the loads it is to count. File numbers run one below the level
// index: Menu is level 1 in level0, Arena is level 2 in level1, and Absent is level 3 in level2.
int gLevelLoadedCallbacks = 0;
void CountLevelLoaded()
{
    ++gLevelLoadedCallbacks;
}

// The lightmap merge of additive loads: how often it ran, and whether its queue held the level.
int gLightmapMerges = 0;
// Counts matching queue items over all merges, not merges: two merges that each see one Arena give
// 2.
int gMergedArenaRoots = 0;
// Installed as the mergeLoadedLightmapSettings hook by the additive test. It only looks at the
// queue and merges nothing.
void RecordLightmapMerge(AwakeQueue& queue)
{
    ++gLightmapMerges;
    // Every bucket is searched, so the test doesn't depend on which one holds game objects. Items
    // carry instance IDs, and an ID without a live object is skipped. The class check must come
    // before the static_cast, because the queue can hold objects of other classes.
    for (int bucket = 0; bucket < AwakeQueue::kBucketCount; ++bucket)
        for (const AwakeQueue::Item& item : queue.Bucket(bucket))
            if (Object* object = FindObjectByInstanceID(item.instanceID))
                if (object->IsDerivedFromClass(ClassID::GameObject) &&
                    std::string(static_cast<GameObject*>(object)->GetName()) == "Arena")
                    ++gMergedArenaRoots;
}

// Writes level0 and level1 only. Nothing writes level2, which leaves Absent in the build without a
// file, as the refusal test needs.
class LevelLoading : public LevelLoadingTest
{
protected:
    // The base goes first because WriteLevel needs the data folder and the running classes. The
    // counter is zeroed here, so the tests can expect absolute counts of replacing loads.
    void SetUp() override
    {
        LevelLoadingTest::SetUp();
        WriteLevel("level0", {{"Menu", ""}, {"Button", "Menu"}});
        WriteLevel("level1", {{"Arena", ""}, {"Wall", "Arena"}, {"Floor", "Arena"}});
        gLevelLoadedCallbacks = 0;
        GetGlobalCallbacks()[kAfterLevelLoadedCallbacks].Register(&CountLevelLoaded);
    }
    // Reverse order of SetUp: the callback is taken out while the runtime that holds it is still
    // up.
    void TearDown() override
    {
        GetGlobalCallbacks()[kAfterLevelLoadedCallbacks].Unregister(&CountLevelLoaded);
        LevelLoadingTest::TearDown();
    }
    // Loads the level and waits for it as the start-up does.
    void LoadAndWait(const char* name, int mode)
    {
        // A failed ASSERT returns from this helper only; the calling test carries on with its own
        // checks.
        PreloadOperation* operation = LoadLevel(name, mode);
        ASSERT_NE(nullptr, operation);
        PreloadScheduler::Get().WaitForAll();
        EXPECT_TRUE(operation->IsDone());
        EXPECT_FLOAT_EQ(1.0f, operation->GetProgress());
        // The caller's reference keeps the operation readable after the scheduler has finished
        // with it, so it is given up only after the last query.
        operation->Release();
    }
};

// The cast is unchecked and the result may be used at once by callers, so pass only game objects
// that still have their transform.
Transform* TransformOf(GameObject* gameObject)
{
    return static_cast<Transform*>(gameObject->GetTransformComponent());
}
} // namespace

TEST_F(LevelLoading, ReplacingLoadReadsTheLevelWithItsHierarchyAndDropsThePreviousScene)
{
    GameObject* before = MakeRuntimeObject("Leftover");
    // The ID is taken now because the load destroys the object; afterwards the pointer must not be
    // followed, while an ID can still be looked up.
    const std::int32_t beforeID = before->GetInstanceID();
    LoadAndWait("Menu", kLoadLevelReplacingScene);

    EXPECT_EQ(nullptr, FindObjectByInstanceID(beforeID));
    GameObject* menu = FindGameObject("Menu");
    GameObject* button = FindGameObject("Button");
    ASSERT_NE(nullptr, menu);
    ASSERT_NE(nullptr, button);
    EXPECT_FALSE(menu->IsPersistent()); // scene objects are not assets
    EXPECT_EQ(TransformOf(menu), TransformOf(button)->GetParent());
    // The index is the level's place in the build, 1, although its file is level0.
    EXPECT_EQ(1, GetLoadedLevelIndex());
    EXPECT_EQ("Menu", GetLoadedLevelName());
    EXPECT_EQ(1, gLevelLoadedCallbacks);

    LoadAndWait("Arena", kLoadLevelReplacingScene);
    EXPECT_EQ(0, CountGameObjects("Menu"));
    EXPECT_EQ(0, CountGameObjects("Button"));
    EXPECT_EQ(1, CountGameObjects("Wall"));
    EXPECT_EQ(2, GetLoadedLevelIndex());
    // One callback for each replacing load: 1 after Menu, 2 after Arena.
    EXPECT_EQ(2, gLevelLoadedCallbacks);
    EXPECT_FALSE(IsLoadingInProgress());
}

TEST_F(LevelLoading, DontDestroyOnLoadKeepsTheObjectWithChildrenAndItsOwnDontSaveFlag)
{
    GameObject* keeper = MakeRuntimeObject("Keeper");
    GameObject* child = MakeRuntimeObject("KeeperChild", keeper);
    GameObject* flagged = MakeRuntimeObject("AlreadyDontSave");
    flagged->SetHideFlags(kHideFlagDontSave);
    GameObject* doomed = MakeRuntimeObject("Doomed");
    GameObject* gone = MakeRuntimeObject("GoneBeforeLoad");
    // The IDs let the checks after the load ask for each object without touching one that may be
    // destroyed. The child's transform is listed too, to show that components survive with their
    // game object.
    const std::int32_t ids[] = {keeper->GetInstanceID(), child->GetInstanceID(), TransformOf(child)->GetInstanceID(),
                                doomed->GetInstanceID()};
    // Only the parent is registered; KeeperChild has to be kept through the hierarchy.
    AddDontDestroyOnLoad(*keeper);
    AddDontDestroyOnLoad(*flagged);
    AddDontDestroyOnLoad(*gone);
    // The object is deleted after it was registered, so the load meets an entry with no live
    // object behind it.
    DeleteObject(TransformOf(gone));
    DeleteObject(gone);

    LoadAndWait("Menu", kLoadLevelReplacingScene);
    EXPECT_EQ(keeper, FindObjectByInstanceID(ids[0]));
    EXPECT_EQ(child, FindObjectByInstanceID(ids[1]));
    EXPECT_NE(nullptr, FindObjectByInstanceID(ids[2]));
    EXPECT_EQ(nullptr, FindObjectByInstanceID(ids[3]));
    EXPECT_EQ(TransformOf(keeper), TransformOf(child)->GetParent());
    // The temporary flag is gone again; a flag the object had before stays.
    EXPECT_EQ(0, keeper->GetHideFlags() & kHideFlagDontSave);
    EXPECT_EQ(0, child->GetHideFlags() & kHideFlagDontSave);
    EXPECT_NE(0, flagged->GetHideFlags() & kHideFlagDontSave);
    // The entry of the object that went away is dropped.
    EXPECT_EQ(2u, GetLoadedLevel().dontDestroyOnLoad.size());

    // The first load took the temporary flag off again, so the keeper survives this one only if
    // its entry in the list is applied anew.
    LoadAndWait("Arena", kLoadLevelReplacingScene);
    EXPECT_EQ(keeper, FindObjectByInstanceID(ids[0]));
    EXPECT_EQ(child, FindObjectByInstanceID(ids[1]));
    EXPECT_EQ(0, CountGameObjects("Menu"));
}

// A child kept through loads whose root is not kept: the load replaces the scene without reading
// the destroyed hierarchy, and the kept entries of the objects that went with it are dropped.
TEST_F(LevelLoading, DontDestroyOnLoadOfAChildWhoseRootGoes)
{
    GameObject* root = MakeRuntimeObject("Parent");
    GameObject* child = MakeRuntimeObject("KeptChild", root);
    GameObject* grandChild = MakeRuntimeObject("KeptGrandChild", child);
    const std::int32_t ids[] = {root->GetInstanceID(), child->GetInstanceID(), grandChild->GetInstanceID()};
    // One entry is a game object and the other a component. Neither saves its object, because the
    // root above them is not kept and takes the whole hierarchy with it.
    AddDontDestroyOnLoad(*child);
    AddDontDestroyOnLoad(*TransformOf(grandChild));

    LoadAndWait("Menu", kLoadLevelReplacingScene);
    for (std::int32_t id : ids)
        EXPECT_EQ(nullptr, FindObjectByInstanceID(id));
    EXPECT_NE(nullptr, FindGameObject("Menu"));
    LoadAndWait("Arena", kLoadLevelReplacingScene);
    EXPECT_TRUE(GetLoadedLevel().dontDestroyOnLoad.empty());
}

TEST_F(LevelLoading, AdditiveLoadsKeepTheSceneAndDuplicateTheLevel)
{
    // The hooks are copied as a whole and only one is replaced, so the others work as before.
    const LevelLoadHooks saved = GetLevelLoadHooks();
    LevelLoadHooks hooks = saved;
    hooks.mergeLoadedLightmapSettings = &RecordLightmapMerge;
    SetLevelLoadHooks(hooks);
    gLightmapMerges = 0;
    gMergedArenaRoots = 0;
    LoadAndWait("Menu", kLoadLevelReplacingScene);
    EXPECT_EQ(0, gLightmapMerges) << "a replacing load keeps its own lightmap settings";
    // Taken after the replacing load, so that any callback from the two additive loads would show
    // as a difference at the end.
    const int callbacks = gLevelLoadedCallbacks;
    LoadAndWait("Arena", kLoadLevelAdditive);
    LoadAndWait("Arena", kLoadLevelAdditiveAsync);
    // Restored before the first ASSERT in this test body, which could return early and leave the
    // recorder installed.
    SetLevelLoadHooks(saved);
    // Each additive load merges what it loaded, after its objects are awake.
    EXPECT_EQ(2, gLightmapMerges);
    // One Arena from each queue, 1 + 1. If the second queue also held the first copy, the sum
    // would be 3.
    EXPECT_EQ(2, gMergedArenaRoots);
    EXPECT_EQ(1, CountGameObjects("Menu"));
    EXPECT_EQ(2, CountGameObjects("Arena"));
    EXPECT_EQ(2, CountGameObjects("Floor"));
    // Each copy keeps its own hierarchy.
    GameObject* wall = FindGameObject("Wall");
    ASSERT_NE(nullptr, wall);
    ASSERT_NE(nullptr, TransformOf(wall)->GetParent());
    EXPECT_STREQ("Arena", TransformOf(wall)->GetParent()->GetGameObject()->GetName());
    // The current level stays what it was and no level-loaded step runs.
    EXPECT_EQ(1, GetLoadedLevelIndex());
    EXPECT_EQ(callbacks, gLevelLoadedCallbacks);
}

TEST_F(LevelLoading, LevelsOutsideTheBuildOrMissingFromTheDataFolderAreRefusedWithTheReason)
{
    // A name with index -1 asks by name; an empty name asks by index.
    struct Case
    {
        const char* label;
        const char* name;
        int index;
        const char* expected;
    };
    const Case cases[] = {
        {"unknown name", "Nowhere", -1, "Level 'Nowhere' (-1) couldn't be loaded because it has not been added to the build settings.\nTo add a level to the build settings use the menu File->Build Settings..."},
        {"in the build, file missing", "Absent", -1, "Level 'Absent' (3) couldn't be loaded because its file 'level2' is missing from the data folder or is not a file."},
        {"in the build by index, file missing", "", 3, "Level 'Absent' (3) couldn't be loaded because its file 'level2' is missing from the data folder or is not a file."},
        {"index past the build", "", 9, "Level '' (9) couldn't be loaded because it has not been added to the build settings."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        LogCapture log;
        // The outputs start with values that a refusal must overwrite, which proves that
        // ResolveLevel resets them instead of leaving them alone.
        std::string levelPath = "x";
        std::string sharedAssetsPath = "x";
        int levelIndex = 7;
        EXPECT_FALSE(ResolveLevel(c.name, c.index, levelPath, sharedAssetsPath, levelIndex));
        EXPECT_TRUE(log.Contains(c.expected));
        EXPECT_EQ("", levelPath);
        EXPECT_EQ("", sharedAssetsPath);
        EXPECT_EQ(-1, levelIndex);
    }
    std::string levelPath;
    std::string sharedAssetsPath;
    int levelIndex = -1;
    // The lower-case name finds "Arena", so the lookup ignores case. Index 2 gives level1, one
    // below, but sharedassets2, which uses the index itself.
    ASSERT_TRUE(ResolveLevel("arena", -1, levelPath, sharedAssetsPath, levelIndex));
    EXPECT_EQ("level1", levelPath);
    EXPECT_EQ("sharedassets2.assets", sharedAssetsPath);
    EXPECT_EQ(2, levelIndex);
    // Resolving a name must not start the loading thread. Exists is asked first, so Get is reached
    // only when there is a scheduler.
    EXPECT_FALSE(PreloadScheduler::Exists() && PreloadScheduler::Get().IsThreadRunning());
}

TEST_F(LevelLoading, HeldSceneActivationStopsAtNinetyPercentAndBlocksLaterOperations)
{
    PreloadOperation* level = LoadLevel("Menu", kLoadLevelReplacingScene);
    ASSERT_NE(nullptr, level);
    // No step has run on this thread since the load was queued, so the level cannot have been
    // integrated before the hold is set.
    level->SetAllowSceneActivation(false);
    std::vector<int> log;
    std::mutex logMutex;
    RecordingOperation* later = new RecordingOperation(1, log, logMutex);
    PreloadScheduler::Get().QueueAsyncOperation(later);

    ASSERT_TRUE(StepUntil([&] { return level->GetProgress() >= 0.9f; }));
    // Fifty steps with a sleep in each give the loading thread at least 50 ms in which a wrong
    // activation or an early start of the later operation would show.
    for (int frame = 0; frame < 50; ++frame)
    {
        PreloadScheduler::Get().UpdatePreloadingSingleStep(false);
        Thread::SleepSeconds(0.001);
    }
    EXPECT_FLOAT_EQ(0.9f, level->GetProgress());
    EXPECT_FALSE(level->IsDone());
    EXPECT_EQ(0, CountGameObjects("Menu"));
    EXPECT_FALSE(later->started.load());
    EXPECT_TRUE(IsLoadingInProgress());

    level->SetAllowSceneActivation(true);
    PreloadScheduler::Get().WaitForAll();
    EXPECT_TRUE(level->IsDone());
    EXPECT_EQ(1, CountGameObjects("Menu"));
    // Label 1 appears exactly once: the operation behind the held level ran after the release, and
    // only once.
    EXPECT_EQ(std::vector<int>{1}, log);
    level->Release();
    later->Release();
}

TEST_F(LevelLoading, QuitForcesTheIntegrationOfAHeldScene)
{
    PreloadOperation* level = LoadLevel("Menu", kLoadLevelReplacingScene);
    ASSERT_NE(nullptr, level);
    level->SetAllowSceneActivation(false);
    ASSERT_TRUE(StepUntil([&] { return level->GetProgress() >= 0.9f; }));
    // The hold is still on here. Stopping the thread has to finish the level all the same, so the
    // checks below expect it done and its objects in the scene.
    PreloadScheduler::Get().StopPreloadThread();
    EXPECT_TRUE(level->IsDone());
    EXPECT_FALSE(PreloadScheduler::Get().IsThreadRunning());
    EXPECT_EQ(1, CountGameObjects("Menu"));
    level->Release();
}

TEST_F(LevelLoading, LevelsStreamedFromTheWebLoadByPathWithoutABuildIndex)
{
    // The stream carries the prefix "BuildPlayer-", while the level is asked for by the bare name
    // "Downloaded".
    StreamLevel("BuildPlayer-Downloaded", {{"Streamed", ""}, {"StreamedChild", "Streamed"}});
    EXPECT_TRUE(IsLevelStreamAvailable("Downloaded"));
    // Only streams count here: Menu is in the build and on disk, yet the answer is false.
    EXPECT_FALSE(IsLevelStreamAvailable("Menu"));
    std::string levelPath;
    std::string sharedAssetsPath;
    int levelIndex = 5;
    ASSERT_TRUE(ResolveLevel("Downloaded", -1, levelPath, sharedAssetsPath, levelIndex));
    EXPECT_EQ("BuildPlayer-Downloaded", levelPath);
    EXPECT_EQ("BuildPlayer-Downloaded.sharedAssets", sharedAssetsPath);
    EXPECT_EQ(-1, levelIndex);

    // Built directly from the resolved paths, with index -1 because a streamed level has no place
    // in the build.
    PreloadOperation* operation = CreateLevelLoadOperation(levelPath, sharedAssetsPath, levelIndex, kLoadLevelReplacingScene, false);
    PreloadScheduler::Get().WaitForAll();
    EXPECT_TRUE(operation->IsDone());
    operation->Release();
    EXPECT_EQ(1, CountGameObjects("StreamedChild"));
    EXPECT_EQ(-1, GetLoadedLevelIndex());
    EXPECT_EQ("Downloaded", GetLoadedLevelName());
    EXPECT_EQ("", GetLoadedLevel().pendingName);
    // A stream held in memory stays open after the load.
    EXPECT_TRUE(GetPersistentObjectManager().IsStreamLoaded("BuildPlayer-Downloaded"));

    // A build level loaded after a streamed one must bring back a real index and name, and drop
    // the streamed objects.
    LoadAndWait("Menu", kLoadLevelReplacingScene);
    EXPECT_EQ(1, GetLoadedLevelIndex());
    EXPECT_EQ("Menu", GetLoadedLevelName());
    EXPECT_EQ(0, CountGameObjects("Streamed"));
}

TEST_F(LevelLoading, LockedPreloadingHoldsTheNextOperationUntilUnlocked)
{
    std::vector<int> log;
    std::mutex logMutex;
    // Locked before anything is queued, so the loading thread has no moment in which it could take
    // the operation.
    PreloadScheduler::Get().LockPreloading();
    RecordingOperation* operation = new RecordingOperation(1, log, logMutex);
    PreloadScheduler::Get().QueueAsyncOperation(operation);
    for (int frame = 0; frame < 30; ++frame)
    {
        PreloadScheduler::Get().UpdatePreloadingSingleStep(false);
        Thread::SleepSeconds(0.001);
    }
    EXPECT_FALSE(operation->started.load());
    // A queued operation counts as loading in progress even though it hasn't started.
    EXPECT_TRUE(IsLoadingInProgress());
    // Unlocked before the wait, since the wait needs the operation to run.
    PreloadScheduler::Get().UnlockPreloading();
    PreloadScheduler::Get().WaitForAll();
    EXPECT_TRUE(operation->started.load());
    EXPECT_FALSE(IsLoadingInProgress());
    operation->Release();
}

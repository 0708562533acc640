// The loading thread's queue: priorities, queue order, completion and the asset operations.
#include "Runtime/Foundation/Runtime/MainThread.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Player/PreloadData.h"
#include "Runtime/Player/ResourceManager.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Player/Tests/LevelLoadingTestSupport.h"
#include "Runtime/Player/Tests/ProjectSettingsTestSupport.h"
#include "Runtime/Serialization/PersistentManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

using namespace Morvo;

namespace
{
using PreloadSchedulerTest = LevelLoadingTest;

// One operation to queue: the label it writes to the log when it runs, and its priority.
struct QueuedOperation
{
    int label;
    int priority;
};

// Shared by several tests, so each sets it to 0 before it queues anything.
int gCallbackRuns = 0;
void CountCallback(Object*, void*)
{
    ++gCallbackRuns;
}
} // namespace

// In the mixed case, labels 2 and 4 share priority 4 and run first in the order they were queued.
// Then comes 3 with priority 1, then 1 and 5 with priority 0, giving 2, 4, 3, 1, 5.
TEST_F(PreloadSchedulerTest, HighestPriorityRunsNextAndEqualPrioritiesKeepQueueOrder)
{
    struct Case
    {
        const char* label;
        std::vector<QueuedOperation> queued;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"higher priority overtakes", {{1, 0}, {2, 5}}, {2, 1}},
        {"equal priorities in queue order", {{1, 3}, {2, 3}, {3, 3}}, {1, 2, 3}},
        {"mixed", {{1, 0}, {2, 4}, {3, 1}, {4, 4}, {5, 0}}, {2, 4, 3, 1, 5}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        std::vector<int> log;
        // The operations keep hold of the log and this mutex and write from the loading thread, so
        // both must outlive them. WaitForAll before the end of the loop body sees to that.
        std::mutex logMutex;
        // The gate keeps the loading thread busy while the others are queued.
        RecordingOperation* gate = new RecordingOperation(0, log, logMutex);
        // Set before queueing; otherwise the gate might run through before the others are in the
        // queue.
        gate->hold.store(true);
        PreloadScheduler::Get().QueueAsyncOperation(gate);
        // Waiting for the gate to start matters: while it is still queued, an operation with a
        // higher priority could overtake it.
        ASSERT_TRUE(StepUntil([&] { return gate->started.load(); }));
        std::vector<RecordingOperation*> operations;
        for (const QueuedOperation& queued : c.queued)
        {
            RecordingOperation* operation = new RecordingOperation(queued.label, log, logMutex);
            // Set before the operation is queued, so that it takes its place in the queue with its
            // final priority.
            operation->SetPriority(queued.priority);
            PreloadScheduler::Get().QueueAsyncOperation(operation);
            operations.push_back(operation);
        }
        EXPECT_TRUE(IsLoadingInProgress());
        gate->hold.store(false);
        PreloadScheduler::Get().WaitForAll();
        // The gate has label 0 and is already running when the others arrive, so it comes first in
        // each log.
        std::vector<int> expected{0};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(expected, log);
        // Gives up the test's own reference; the scheduler holds and drops a separate one.
        gate->Release();
        for (RecordingOperation* operation : operations)
            operation->Release();
    }
}

TEST_F(PreloadSchedulerTest, CompletedOperationsResumeTheirWaiterOnTheNextStep)
{
    std::vector<int> log;
    std::mutex logMutex;
    GameObject* waiter = MakeRuntimeObject("Waiter");
    RecordingOperation* operation = new RecordingOperation(1, log, logMutex);
    gCallbackRuns = 0;
    // The waiter is named by instance ID and not by pointer. The two null arguments are the user
    // data and the cleanup function, which the stopping test supplies.
    operation->SetCoroutineCallback(&CountCallback, waiter->GetInstanceID(), nullptr, nullptr);
    PreloadScheduler::Get().QueueAsyncOperation(operation);
    // One reference belongs to the test and one to the scheduler.
    EXPECT_EQ(2, operation->GetReferenceCount());
    PreloadScheduler::Get().WaitForAll();
    EXPECT_FALSE(IsLoadingInProgress());
    // WaitForAll may return before the completed list is processed; the next step does it.
    PreloadScheduler::Get().UpdatePreloadingSingleStep(false);
    // Exactly one run, whether WaitForAll or the extra step handled the completed list.
    EXPECT_EQ(1, gCallbackRuns);
    EXPECT_EQ(1, operation->GetReferenceCount());
    operation->Release();
}

// Loads the same two IDs twice. The first load has to read the file, while the second finds both
// objects in memory and never enters the queue.
TEST_F(PreloadSchedulerTest, AssetLoadsReadMissingObjectsAndFinishAtOnceWhenAllAreLoaded)
{
    WriteLevel("sharedassets9.assets", {{"Prop", ""}});
    PersistentObjectManager& manager = GetPersistentObjectManager();
    // Local IDs 1 and 2 are the game object and its transform, which the level writer stores one
    // after the other.
    const std::vector<std::int32_t> ids = {manager.InstanceIDFromPathAndLocalID("sharedassets9.assets", 1),
                                           manager.InstanceIDFromPathAndLocalID("sharedassets9.assets", 2)};
    PreloadOperation* load = CreateAssetLoadOperation(ids, kLoadResource);
    EXPECT_FALSE(load->IsDone());
    PreloadScheduler::Get().WaitForAll();
    EXPECT_TRUE(load->IsDone());
    EXPECT_FLOAT_EQ(1.0f, load->GetProgress());
    Object* prop = FindObjectByInstanceID(ids[0]);
    ASSERT_NE(nullptr, prop);
    EXPECT_STREQ("Prop", prop->GetName());
    EXPECT_TRUE(prop->IsPersistent());
    load->Release();

    PreloadOperation* again = CreateAssetLoadOperation(ids, kLoadResource);
    EXPECT_TRUE(again->IsDone());
    EXPECT_FLOAT_EQ(1.0f, again->GetProgress());
    EXPECT_FALSE(IsLoadingInProgress());
    // A count of 1 shows that the scheduler took no reference; a queued operation has 2, as in the
    // waiter test. The single Release below therefore frees it.
    EXPECT_EQ(1, again->GetReferenceCount());
    again->Release();
}

// Covers three separate rules: the priority of an operation, the main-thread time allowed for each
// background priority, and when that background priority can be changed.
TEST_F(PreloadSchedulerTest, NegativePrioritiesAreStoredAsZeroAndBudgetsFollowThePriority)
{
    PreloadOperation* operation = CreateCompletedOperation();
    LogCapture log;
    operation->SetPriority(-3);
    EXPECT_EQ(0, operation->GetPriority());
    EXPECT_TRUE(log.Contains("Priority can't be set to negative value"));
    operation->Release();

    // Seconds for each step: 0 gives 2 ms, 1 gives 4 ms, 2 gives 10 ms and 4 gives 50 ms. The
    // values 3 and -1 have no entry of their own and get the same 4 ms as 1.
    const std::pair<int, double> budgets[] = {{0, 0.002}, {1, 0.004}, {2, 0.010}, {4, 0.050}, {3, 0.004}, {-1, 0.004}};
    for (const auto& [priority, seconds] : budgets)
        EXPECT_DOUBLE_EQ(seconds, IntegrationBudgetForPriority(priority)) << priority;
    EXPECT_EQ(kThreadPriorityNormal, PreloadScheduler::Get().GetBackgroundLoadingPriority());
    // Only a running loading thread takes a new priority.
    PreloadScheduler::Get().SetBackgroundLoadingPriority(kThreadPriorityHighest);
    // Still normal: no loading thread is running yet, so the request above was dropped and not
    // kept for later.
    EXPECT_EQ(kThreadPriorityNormal, PreloadScheduler::Get().GetBackgroundLoadingPriority());
    std::vector<int> performed;
    std::mutex logMutex;
    RecordingOperation* gate = new RecordingOperation(0, performed, logMutex);
    // Holding the gate keeps the loading thread alive and busy while the priority is changed.
    gate->hold.store(true);
    PreloadScheduler::Get().QueueAsyncOperation(gate);
    ASSERT_TRUE(StepUntil([&] { return gate->started.load(); }));
    PreloadScheduler::Get().SetBackgroundLoadingPriority(kThreadPriorityLowest);
    EXPECT_EQ(kThreadPriorityLowest, PreloadScheduler::Get().GetBackgroundLoadingPriority());
    gate->hold.store(false);
    PreloadScheduler::Get().WaitForAll();
    gate->Release();
}

TEST_F(PreloadSchedulerTest, PreloadDataKeepsItsNameAndAssetListInEveryReadKind)
{
    GameObject* first = MakeRuntimeObject("First");
    GameObject* second = MakeRuntimeObject("Second");
    PreloadData* source = static_cast<PreloadData*>(ProduceObject(ClassID::PreloadData, 0, kMemBaseObject, kCreateObjectDefault));
    source->SetName("preload");
    // The null reference in the middle must keep its place. A reader that left it out would give
    // two entries and move the second object up.
    source->m_Assets = {PPtr<Object>(first->GetInstanceID()), PPtr<Object>(0), PPtr<Object>(second->GetInstanceID())};
    for (ReadKind kind : {kReadStreamedNative, kReadStreamedSwapped, kReadSafeNative, kReadSafeSwapped})
    {
        SCOPED_TRACE(ReadKindName(kind));
        // A new target for each kind, so that a list left by the previous read cannot satisfy the
        // checks.
        PreloadData* target = static_cast<PreloadData*>(ProduceObject(ClassID::PreloadData, 0, kMemBaseObject, kCreateObjectDefault));
        ASSERT_TRUE(RoundTrip(*source, *target, kind));
        EXPECT_STREQ("preload", target->GetName());
        ASSERT_EQ(3u, target->m_Assets.size());
        EXPECT_EQ(first->GetInstanceID(), target->m_Assets[0].GetInstanceID());
        EXPECT_EQ(0, target->m_Assets[1].GetInstanceID());
        EXPECT_EQ(second->GetInstanceID(), target->m_Assets[2].GetInstanceID());
    }
}

// Tries two requests that match nothing, then one that loads, then the same one again. Just the
// third has to go through the loading thread.
TEST_F(PreloadSchedulerTest, ResourceLoadsReadTheMatchingResourcesWithTheirDependencies)
{
    WriteLevel("resources.assets", {{"Prop", ""}, {"Other", ""}});
    PersistentObjectManager& manager = GetPersistentObjectManager();
    const std::int32_t prop = manager.InstanceIDFromPathAndLocalID("resources.assets", 1);
    const std::int32_t propTransform = manager.InstanceIDFromPathAndLocalID("resources.assets", 2);
    // Each game object takes two local IDs, itself and its transform, so "Other" starts at 3.
    const std::int32_t other = manager.InstanceIDFromPathAndLocalID("resources.assets", 3);
    ResourceManager* resources =
        static_cast<ResourceManager*>(ProduceObject(ClassID::ResourceManager, 0, kMemBaseObject, kCreateObjectDefault));
    // LoadResourceAsync is given no resource manager, so it must be able to find one in this slot.
    SetManagerInContext(kResourceManagerSlot, resources);
    resources->AddResource("props/prop", PPtr<Object>(prop));
    // The transform is loaded because it is listed here. "Other" is in the same file, but neither
    // asked for nor listed, and stays unloaded.
    resources->SetDependencies(PPtr<Object>(prop), {PPtr<Object>(propTransform)});

    struct Case
    {
        const char* label;
        const char* path;
        int classID;
    };
    // The second case has a path that exists, but it leads to a game object and not to a
    // transform. Both answer with an operation that is already done, so a caller never has to
    // handle null.
    for (const Case& c : {Case{"no such path", "props/none", ClassID::GameObject},
                          Case{"other class", "props/prop", ClassID::Transform}})
    {
        SCOPED_TRACE(c.label);
        PreloadOperation* none = LoadResourceAsync(c.path, c.classID);
        EXPECT_TRUE(none->IsDone());
        EXPECT_FALSE(IsLoadingInProgress());
        none->Release();
    }

    // Found although it was added in lower case, so the lookup ignores case. ClassID::Object
    // accepts the game object because it is the base class.
    PreloadOperation* load = LoadResourceAsync("Props/Prop", ClassID::Object);
    EXPECT_FALSE(load->IsDone());
    PreloadScheduler::Get().WaitForAll();
    EXPECT_TRUE(load->IsDone());
    EXPECT_NE(nullptr, FindObjectByInstanceID(prop));
    EXPECT_NE(nullptr, FindObjectByInstanceID(propTransform));
    EXPECT_EQ(nullptr, FindObjectByInstanceID(other));
    load->Release();

    // Done at once, as the resource and its dependency are already in memory.
    PreloadOperation* again = LoadResourceAsync("props/prop", ClassID::GameObject);
    EXPECT_TRUE(again->IsDone());
    again->Release();
}

TEST_F(PreloadSchedulerTest, UnloadOperationCollectsUnusedAssetsOnTheMainThread)
{
    Object* unused = ProduceObject(ClassID::PreloadData, 0, kMemBaseObject, kCreateObjectDefault);
    // The ID is kept because the pointer is no longer valid once the object has been collected;
    // later checks look the object up by ID.
    const std::int32_t unusedID = unused->GetInstanceID();
    PreloadOperation* operation = CreateUnloadUnusedAssetsOperation();
    // Creating the operation collects nothing; the object goes when the operation is carried out
    // during the wait.
    EXPECT_NE(nullptr, FindObjectByInstanceID(unusedID));
    PreloadScheduler::Get().WaitForAll();
    EXPECT_TRUE(operation->IsDone());
    EXPECT_EQ(nullptr, FindObjectByInstanceID(unusedID));
    operation->Release();
}

TEST_F(PreloadSchedulerTest, FirstLevelIsTheStartUpDataLoadedAndWaitedForAtOnce)
{
    WriteLevel("mainData", {{"Boot", ""}, {"BootChild", "Boot"}});
    // Leftovers of an earlier level, set so that the test can see them replaced: the index must
    // return to 0 and the list must be empty.
    GetLoadedLevel().index = 7;
    GetLoadedLevel().dontDestroyOnLoad.push_back(12);
    PlayerLoadFirstLevel();
    // Checked without stepping the scheduler, because the call itself waits for the load to
    // finish.
    EXPECT_EQ(1, CountGameObjects("BootChild"));
    EXPECT_EQ(0, GetLoadedLevelIndex());
    EXPECT_EQ("Start", GetLoadedLevelName());
    EXPECT_TRUE(GetLoadedLevel().dontDestroyOnLoad.empty());
    EXPECT_FALSE(IsLoadingInProgress());
}

namespace
{
// Counts cleanup calls for waiters. Like gCallbackRuns it is shared, and each test sets it to 0
// first.
int gCleanupRuns = 0;
void CountCleanup(void*)
{
    ++gCleanupRuns;
}
} // namespace

// A waiter is either resumed or cleaned up, not both. Here the operation never starts, so the
// callback stays at 0 and the cleanup runs once.
TEST_F(PreloadSchedulerTest, StoppingDropsPendingOperationsWithTheirWaitersCleanedUp)
{
    std::vector<int> log;
    std::mutex logMutex;
    GameObject* waiter = MakeRuntimeObject("Waiter");
    RecordingOperation* operation = new RecordingOperation(1, log, logMutex);
    gCallbackRuns = 0;
    gCleanupRuns = 0;
    operation->SetCoroutineCallback(&CountCallback, waiter->GetInstanceID(), nullptr, &CountCleanup);
    PreloadScheduler::Get().QueueAsyncOperation(operation);
    // Queued work already counts as loading, even though no step has run and nothing has started.
    EXPECT_TRUE(IsLoadingInProgress());
    PreloadScheduler::Get().StopPreloadThread();
    EXPECT_FALSE(IsLoadingInProgress());
    EXPECT_EQ(0, gCallbackRuns);
    EXPECT_EQ(1, gCleanupRuns);
    // The scheduler has dropped its reference with the queue; the one left belongs to the test.
    EXPECT_EQ(1, operation->GetReferenceCount());
    EXPECT_FALSE(operation->started.load());
    operation->Release();
}

// A process out of threads or address space: the first level's wait and a synchronous load end
// with one report, their waiters cleaned up, instead of retrying the start every step for good.
TEST_F(PreloadSchedulerTest, LoadsThatCannotGetTheirThreadAreDroppedWithOneReport)
{
    WriteLevel("mainData", {{"Boot", ""}});
    PreloadScheduler& scheduler = PreloadScheduler::Get();
    // A loading thread that already exists would keep its old stack, so it is stopped to force a
    // new one to be made.
    scheduler.StopPreloadThread();
    // 2 to the power 50 bytes is far more than the usual 64-bit process can address, so creating
    // the thread fails each time.
    scheduler.SetThreadStackSize(std::size_t(1) << 50);
    std::vector<int> log;
    std::mutex logMutex;
    GameObject* waiter = MakeRuntimeObject("Waiter");
    RecordingOperation* operation = new RecordingOperation(1, log, logMutex);
    gCallbackRuns = 0;
    gCleanupRuns = 0;
    operation->SetCoroutineCallback(&CountCallback, waiter->GetInstanceID(), nullptr, &CountCleanup);
    {
        LogCapture capture;
        scheduler.QueueAsyncOperation(operation);
        // Has to return although its operation can never run; a wait that went on until the work
        // was finished would hang here.
        scheduler.WaitForAll();
        PlayerLoadFirstLevel();
        // One report for the operation queued above and one for the first level. More would mean
        // that a failed start is being repeated.
        EXPECT_EQ(2, capture.CountContaining("pending load operation(s) dropped"));
    }
    // Back to 512 KiB, so that threads can be created again for the last load and for later tests.
    scheduler.SetThreadStackSize(512 * 1024);
    EXPECT_FALSE(IsLoadingInProgress());
    EXPECT_EQ(0, CountGameObjects("Boot"));
    EXPECT_FALSE(operation->started.load());
    EXPECT_EQ(0, gCallbackRuns);
    EXPECT_EQ(1, gCleanupRuns);
    EXPECT_EQ(1, operation->GetReferenceCount());
    operation->Release();
    // Once threads can be made again, loads run as before.
    PlayerLoadFirstLevel();
    // The failed attempt left nothing behind that blocks a new load, nor a second copy of the
    // object.
    EXPECT_EQ(1, CountGameObjects("Boot"));
}

namespace
{
// Entries come from the loading thread as well as the main thread, so each access to the trace
// takes this lock.
std::mutex gProceduralTraceLock;
std::vector<std::string> gProceduralTrace;

void TraceProcedural(const std::string& entry)
{
    std::lock_guard<std::mutex> lock(gProceduralTraceLock);
    gProceduralTrace.push_back(entry);
}
} // namespace

// Every load tells the procedural materials when it starts and ends (on the loading thread), and
// the main-thread step gives them a turn, forced in the quit's final drain.
TEST_F(PreloadSchedulerTest, LoadsCallTheProceduralCells)
{
    gProceduralTrace.clear();
    LoaderProceduralHooks hooks;
    // The thread is part of the entry. A call from the main thread would be traced as "start on
    // main", and the search for the exact text "start" would then fail.
    hooks.loadStarted = [] { TraceProcedural(CurrentThreadIsMainThread() ? "start on main" : "start"); };
    hooks.mainThreadStep = [](bool stopAll) { TraceProcedural(stopAll ? "step stopAll" : "step"); };
    hooks.loadEnded = [] { TraceProcedural(CurrentThreadIsMainThread() ? "end on main" : "end"); };
    SetLoaderProceduralHooks(hooks);
    WriteLevel("sharedassets8.assets", {{"Prop", ""}});
    PersistentObjectManager& manager = GetPersistentObjectManager();
    PreloadOperation* load =
        CreateAssetLoadOperation({manager.InstanceIDFromPathAndLocalID("sharedassets8.assets", 1)}, kLoadResource);
    PreloadScheduler::Get().WaitForAll();
    load->Release();
    // Stopping runs the final drain, which produces the "step stopAll" entry. It comes before the
    // hooks are removed, so that this last step is still traced.
    PreloadScheduler::Get().StopPreloadThread();
    SetLoaderProceduralHooks(LoaderProceduralHooks());
    std::lock_guard<std::mutex> lock(gProceduralTraceLock);
    // Gives the position of the first match, or the length of the trace if there is none, so a
    // result below count means that the entry is there.
    auto find = [](const char* entry) {
        return std::find(gProceduralTrace.begin(), gProceduralTrace.end(), entry) - gProceduralTrace.begin();
    };
    const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(gProceduralTrace.size());
    // These two must hold before the order is compared: a missing "end" would give the full length
    // and let "start" pass as the earlier one.
    ASSERT_LT(find("start"), count);
    ASSERT_LT(find("end"), count);
    EXPECT_LT(find("start"), find("end"));
    // One load was made, so one start is expected; steps can occur more than once and are just
    // checked for presence.
    EXPECT_EQ(std::count(gProceduralTrace.begin(), gProceduralTrace.end(), "start"), 1);
    EXPECT_LT(find("step"), count);
    EXPECT_LT(find("step stopAll"), count);
}

/*
 * Loads levels and assets on a background thread and finishes them on the main thread. Requests
 * become reference-counted operations in one scheduler's queue; the loading thread takes them one
 * at a time, runs Perform and, where an operation asks for it, waits until the main thread has run
 * IntegrateMainThread. The main thread drives this by stepping the scheduler from the player loop,
 * or in a loop when a load must finish at once. The queue mutex guards the lists and the current
 * operation; the operation mutex is held during Perform, so that other code can hold loading off.
 */
#include "Runtime/Player/PreloadManager.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassIDs.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/LevelIntegration.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/PreloadData.h"
#include "Runtime/Player/ResourceManager.h"
#include "Runtime/Objects/Scene/UnloadUnusedAssets.h"
#include <set>
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Serialization/PersistentManager.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>

namespace
{
constexpr std::size_t kPreloadThreadStackSize = 512 * 1024;
// Objects of a level are read up to this progress; the main thread sets 1 once it has integrated them.
constexpr float kLevelReadProgress = 0.9f;

PreloadScheduler* gScheduler = nullptr;
LoadedLevel gLoadedLevel;
std::string gLevelDataFolder;
// Polled by the loading thread between operations. StopPreloadThread clears it again after the
// join, so a later step can start the thread anew.
std::atomic<bool> gQuitRequested{false};
LoadingThreadHooks gLoadingThreadHooks;
LoaderProceduralHooks gLoaderProceduralHooks;
} // namespace

void SetLoaderProceduralHooks(const LoaderProceduralHooks& hooks)
{
    gLoaderProceduralHooks = hooks;
}

// Takes effect when the loading thread next starts, because ThreadLoop copies the hooks once on
// entry.
void SetLoadingThreadHooks(const LoadingThreadHooks& hooks)
{
    gLoadingThreadHooks = hooks;
}

LoadedLevel& GetLoadedLevel()
{
    return gLoadedLevel;
}

// Maps the loading thread's priority to the budget each step gives to IntegrateThreadedObjects:
// Lowest yields 0.002 and Highest 0.050, so a higher priority spends more of the frame on
// integration. A priority without a case of its own gets the BelowNormal value.
double IntegrationBudgetForPriority(int priority)
{
    switch (priority)
    {
    case kThreadPriorityLowest: return 0.002;
    case kThreadPriorityBelowNormal: return 0.004;
    case kThreadPriorityNormal: return 0.010;
    case kThreadPriorityHighest: return 0.050;
    default: return 0.004;
    }
}

// ---------------------------------------------------------------------------------------------
// PreloadOperation

PreloadOperation::PreloadOperation(std::string levelPath, std::string sharedAssetsPath, int levelIndex, int mode,
                                   bool mustCompleteNextFrame)
    : m_LevelPath(std::move(levelPath))
    , m_SharedAssetsPath(std::move(sharedAssetsPath))
    , m_LevelIndex(levelIndex)
    , m_Mode(mode)
    , m_MustCompleteNextFrame(mustCompleteNextFrame)
    , m_AwakeQueue(kMemBaseObject)
{
}

// The loading thread compares this value when it picks the next operation. A negative value is
// logged and clamped, so -3 is stored as 0.
void PreloadOperation::SetPriority(int priority)
{
    if (priority < 0)
    {
        ErrorString("Priority can't be set to negative value");
        priority = 0;
    }
    m_PriorityValue.store(priority, std::memory_order_relaxed);
}

// Progress is stored before the done flag, so a thread that sees the flag set also sees progress
// 1.
void PreloadOperation::MarkCompleted()
{
    m_ProgressValue.store(1.0f, std::memory_order_release);
    m_Done.store(true, std::memory_order_seq_cst);
}

// Loading thread: the shared-assets file's list of objects to read first.
void PreloadOperation::ReadPreloadData()
{
    // An ID of 0, or an object of another class, leaves m_InstanceIDs as it was and the load goes
    // on without a preload list. The class check must come before the static_cast.
    const std::int32_t id = GetPersistentObjectManager().InstanceIDFromPathAndLocalID(m_SharedAssetsPath, 1);
    Object* object = id != 0 ? InstanceIDToObjectThreadSafe(id) : nullptr;
    if (object == nullptr || object->GetClassID() != ClassID::PreloadData)
        return;
    for (const PPtr<Object>& asset : static_cast<PreloadData*>(object)->m_Assets)
        m_InstanceIDs.push_back(asset.GetInstanceID());
}

// Chooses the level objects that PerformLevel will read. The manager stays locked from the stream
// lookup to the last class query, so the file pointer is used under one lock.
void PreloadOperation::CollectLevelObjects(std::vector<std::int32_t>& localIDs)
{
    PersistentObjectManager& manager = GetPersistentObjectManager();
    const bool additive = m_Mode == kLoadLevelAdditive || m_Mode == kLoadLevelAdditiveAsync;
    manager.Lock();
    SerializedAssetFile* file = manager.GetStream(manager.PathNameToIndex(m_LevelPath, true));
    std::vector<std::int32_t> all;
    if (file != nullptr)
        file->GetAllLocalIDs(all);
    for (std::int32_t localID : all)
    {
        // Global managers are left out in every mode. If a file holds a global manager, a level
        // manager, a LightmapSettings and a plain object, an additive load collects the last two,
        // and a replacing load collects all but the first.
        const int classID = manager.GetSerializedClassID(m_LevelPath, localID);
        if (IsDerivedFrom(classID, ClassID::GlobalGameManager))
            continue;
        // An additive load keeps the current scene's managers; only its lightmaps are merged.
        if (additive && IsDerivedFrom(classID, ClassID::LevelGameManager) && classID != ClassID::LightmapSettings)
            continue;
        localIDs.push_back(localID);
    }
    manager.Unlock();
}

// Reads the shared assets, then the level's objects into m_AwakeQueue. It stops at
// kLevelReadProgress without marking the operation completed; IntegrateMainThread does that once
// the scene has the objects.
void PreloadOperation::PerformLevel(float total, const std::vector<std::int32_t>& localIDs)
{
    PersistentObjectManager& manager = GetPersistentObjectManager();
    float progressValue = GetProgress();
    LoadProgress progress;
    progress.output = &progressValue;
    progress.weight = kLevelReadProgress;
    progress.total = total;
    // Continues the count of the preload read: with 30 preloaded and 70 level objects, total is
    // 100 and the level read starts at 30, not at 0.
    progress.done = static_cast<float>(m_InstanceIDs.size());

    // The shared assets are integrated before the level is read, so the level's objects find them.
    LoadProgress sharedProgress;
    manager.LoadFileCompletelyThreaded(m_SharedAssetsPath, nullptr, nullptr, -1, false, sharedProgress);
    manager.AllowIntegrationAndWait();

    std::vector<std::int32_t> instanceIDs(localIDs.size(), 0);
    // The lock covers both the read and the move to m_AwakeQueue, so that no main-thread step
    // integrates level objects in between, while the old scene is still in place.
    manager.Lock();
    if (!localIDs.empty())
        manager.LoadFileCompletelyThreaded(m_LevelPath, localIDs.data(), instanceIDs.data(),
                                           static_cast<int>(localIDs.size()), true, progress);
    // The level waits here, unintegrated, until the main thread replaces or extends the scene.
    manager.MoveThreadedObjectsToAwakeQueue(m_AwakeQueue);
    manager.Unlock();
    // Set outright, because a level with no objects to read skips the load above and would
    // otherwise stay below this mark.
    SetProgressValue(kLevelReadProgress);
}

void PreloadOperation::Perform()
{
    // A copy, so that both calls come from the same set even if the hooks are replaced during the
    // load.
    const LoaderProceduralHooks procedural = gLoaderProceduralHooks;
    if (procedural.loadStarted != nullptr)
        procedural.loadStarted();
    PerformLoad();
    // The load is over only once the procedural materials it brought are generated.
    if (procedural.loadEnded != nullptr)
        procedural.loadEnded();
}

// An operation without a level path waits for its objects to be integrated and completes here, on
// the loading thread. One with a level path goes through PerformLevel and is completed later by
// the main thread.
void PreloadOperation::PerformLoad()
{
    PersistentObjectManager& manager = GetPersistentObjectManager();
    if (!m_SharedAssetsPath.empty())
        ReadPreloadData();
    std::vector<std::int32_t> levelLocalIDs;
    if (!m_LevelPath.empty())
        CollectLevelObjects(levelLocalIDs);
    // Both lists must be filled by now, since this one total spans the preload read and the level
    // read.
    const float total = static_cast<float>(m_InstanceIDs.size() + levelLocalIDs.size());

    float progressValue = 0.0f;
    LoadProgress progress;
    progress.output = &progressValue;
    progress.weight = kLevelReadProgress;
    progress.total = total;
    if (!m_InstanceIDs.empty())
        manager.LoadObjectsThreaded(m_InstanceIDs.data(), static_cast<int>(m_InstanceIDs.size()), progress);
    // LoadProgress writes to the local variable, so readers of the operation see the new value
    // only through this store.
    SetProgressValue(progressValue);

    if (!m_LevelPath.empty())
    {
        PerformLevel(total, levelLocalIDs);
        return;
    }
    manager.AllowIntegrationAndWait();
    MarkCompleted();
}

// Called from a scheduler step while the loading thread waits. The scene takes the level's objects
// from m_AwakeQueue before the queue is cleared, and completion is marked last, so that a caller
// who sees it finds the scene already changed.
void PreloadOperation::IntegrateMainThread()
{
    if (m_LevelPath.empty())
        GetPersistentObjectManager().IntegrateAllThreadedObjects();
    else if (m_Mode == kLoadLevelReplacingScene)
        LoadLevelReplacingScene(m_LevelIndex, m_LevelPath, m_AwakeQueue);
    else if (m_Mode == kLoadLevelAdditive || m_Mode == kLoadLevelAdditiveAsync)
        LoadLevelAdditive(m_LevelPath, m_AwakeQueue);
    else if (m_Mode == kLoadMainData)
        LoadMainDataLevel(m_AwakeQueue);
    m_InstanceIDs.clear();
    m_AwakeQueue.ClearAll();
    MarkCompleted();
}

// ---------------------------------------------------------------------------------------------
// PreloadScheduler

PreloadScheduler& PreloadScheduler::Get()
{
    // Created on first use with no lock around the check, so the first call must not race with
    // another.
    if (gScheduler == nullptr)
        gScheduler = new PreloadScheduler();
    return *gScheduler;
}

// Lets the quit and progress queries look for a scheduler without creating one, as Get would.
bool PreloadScheduler::Exists()
{
    return gScheduler != nullptr;
}

PreloadScheduler::PreloadScheduler() : m_WorkSemaphore(std::make_unique<Semaphore>()), m_ThreadStackSize(kPreloadThreadStackSize)
{
    m_Thread.SetName("MorvoPreload");
}

// The thread works on this object's mutexes and lists, so it has to end before the members are
// destroyed.
PreloadScheduler::~PreloadScheduler()
{
    StopPreloadThread();
}

// The queue takes a reference of its own, dropped after the callback has run or the operation is
// discarded. The signal is sent under the mutex because WaitForWork replaces the semaphore under
// that same mutex.
void PreloadScheduler::QueueAsyncOperation(AsyncOperation* operation)
{
    MutexLock lock(m_QueueMutex);
    operation->AddRef();
    m_Pending.push_back(operation);
    m_WorkSemaphore->Signal();
}

void PreloadScheduler::SetBackgroundLoadingPriority(int priority)
{
    // Like every engine thread's priority, this changes only while the thread runs.
    m_Thread.ChangePriority(priority);
}

// Thread entry point; the enter and leave hooks run on the loading thread itself, around its whole
// working loop.
std::uint32_t PreloadScheduler::ThreadLoop(void* scheduler)
{
    const LoadingThreadHooks hooks = gLoadingThreadHooks;
    if (hooks.enter != nullptr)
        hooks.enter();
    static_cast<PreloadScheduler*>(scheduler)->RunLoadingThread();
    if (hooks.leave != nullptr)
        hooks.leave();
    return 0;
}

// Loading thread, queue mutex held on entry; returns without it.
void PreloadScheduler::WaitForWork()
{
    // A fresh semaphore drops the signals of operations that were already taken.
    m_WorkSemaphore = std::make_unique<Semaphore>();
    // Only this thread replaces the semaphore, so the pointer stays valid during the wait. An
    // operation queued between the unlock and the wait isn't missed, because its signal goes to
    // this same semaphore and is kept there.
    Semaphore* semaphore = m_WorkSemaphore.get();
    m_QueueMutex.Unlock();
    semaphore->WaitForSignal();
}

void PreloadScheduler::RunLoadingThread()
{
    // Checked between operations only, so a quit waits for the running one to finish.
    while (!gQuitRequested.load(std::memory_order_acquire))
    {
        m_QueueMutex.Lock();
        if (m_Pending.empty())
        {
            // The mutex is released on return, so the loop starts over and checks both the quit
            // flag and the queue again.
            WaitForWork();
            continue;
        }
        // Highest priority first; equal priorities in queue order.
        auto next = m_Pending.begin();
        // The comparison is strict: with priorities 0, 2, 2 the scan settles on the first 2.
        for (auto it = m_Pending.begin(); it != m_Pending.end(); ++it)
            if ((*it)->GetPriority() > (*next)->GetPriority())
                next = it;
        AsyncOperation* operation = *next;
        m_Pending.erase(next);
        // Set under the same lock as the erase, so IsIdle can't find the operation in neither
        // place and report idle too early.
        m_Current = operation;
        m_QueueMutex.Unlock();

        m_OperationMutex.Lock();
        operation->Perform();
        if (operation->HasIntegrateMainThread())
        {
            // The operation mutex is free while the main thread integrates, so a LockPreloading
            // call made during the integration can succeed.
            m_AwaitingIntegration.store(operation, std::memory_order_seq_cst);
            m_OperationMutex.Unlock();
            m_IntegratedSemaphore.WaitForSignal();
            m_OperationMutex.Lock();
        }
        // The queue mutex is taken here while the operation mutex is held. Taking the two in the
        // opposite order elsewhere could deadlock.
        m_QueueMutex.Lock();
        m_Completed.push_back(operation);
        m_Current = nullptr;
        m_QueueMutex.Unlock();
        m_OperationMutex.Unlock();
    }
}

// One main-thread step: starts the thread if there is work, integrates loaded objects within the
// budget, finishes at most one waiting operation and runs callbacks. With forceIntegration set, an
// operation is integrated even if it doesn't allow scene activation.
void PreloadScheduler::UpdatePreloadingSingleStep(bool forceIntegration)
{
    if (!m_Thread.IsRunning())
    {
        bool hasWork;
        {
            MutexLock lock(m_QueueMutex);
            hasWork = !m_Pending.empty();
        }
        // Without its thread nothing would ever take the work: a wait for it (the first level's,
        // a script's synchronous load) would spin here for good, retrying and logging every step.
        if (hasWork && !m_Thread.Start(&ThreadLoop, this, m_ThreadStackSize))
            DropPendingOperations();
    }
    if (gLoaderProceduralHooks.mainThreadStep != nullptr)
        gLoaderProceduralHooks.mainThreadStep(forceIntegration);

    GetPersistentObjectManager().IntegrateThreadedObjects(IntegrationBudgetForPriority(m_Thread.GetPriority()));

    AsyncOperation* awaiting = m_AwaitingIntegration.load(std::memory_order_seq_cst);
    if (awaiting != nullptr && (awaiting->GetAllowSceneActivation() || forceIntegration))
    {
        // Cleared before the call, so that a nested step, such as one made by LockPreloading
        // during the integration, doesn't integrate the same operation twice.
        m_AwaitingIntegration.store(nullptr, std::memory_order_seq_cst);
        awaiting->IntegrateMainThread();
        std::atomic_thread_fence(std::memory_order_seq_cst);
        // Releases the loading thread, which until now keeps the operation as m_Current and takes
        // no other.
        m_IntegratedSemaphore.Signal();
    }
    ProcessCompletedOperations();
}

// The list is swapped out under the lock and handled outside it, so a callback may queue another
// operation, which needs the same mutex. Release comes last because it may destroy the operation.
void PreloadScheduler::ProcessCompletedOperations()
{
    std::vector<AsyncOperation*> completed;
    {
        MutexLock lock(m_QueueMutex);
        completed.swap(m_Completed);
    }
    for (AsyncOperation* operation : completed)
    {
        operation->InvokeCoroutineCallback();
        operation->Release();
    }
}

// One operation that must complete drains the whole queue: with three ordinary loads and one such
// load, all four finish within this call. The wait starts after the lock is dropped, since its
// steps take the mutex themselves.
void PreloadScheduler::UpdatePreloading()
{
    bool mustComplete = false;
    {
        MutexLock lock(m_QueueMutex);
        for (AsyncOperation* operation : m_Pending)
            mustComplete = mustComplete || operation->MustCompleteNextFrame();
        if (m_Current != nullptr)
            mustComplete = mustComplete || m_Current->MustCompleteNextFrame();
    }
    if (mustComplete)
        WaitForAll();
    else
        UpdatePreloadingSingleStep(false);
}

// Operations in m_Completed don't count, so their callbacks may still be due when this returns
// true.
bool PreloadScheduler::IsIdle()
{
    MutexLock lock(m_QueueMutex);
    return m_Current == nullptr && m_Pending.empty();
}

// Steps instead of blocking, because the loading thread may itself be waiting for this thread to
// integrate something. It sleeps only when no loaded objects are left to integrate; otherwise the
// next budgeted slice follows at once.
void PreloadScheduler::WaitForAll()
{
    for (;;)
    {
        if (!m_OperationMutex.IsLockedElsewhere() && IsIdle())
            return;
        UpdatePreloadingSingleStep(false);
        if (!GetPersistentObjectManager().HasThreadedObjectsToIntegrate())
            Thread::SleepSeconds(0.02);
    }
}

namespace
{
// How many times this thread holds the operation lock through LockPreloading (it may nest).
thread_local int tPreloadingLockDepth = 0;
} // namespace

// Keeps new Perform calls from starting until the matching UnlockPreloading on the same thread. It
// steps between attempts because the current holder may need this thread's integration before it
// can let go of the mutex.
void PreloadScheduler::LockPreloading()
{
    while (!m_OperationMutex.TryLock())
    {
        UpdatePreloadingSingleStep(false);
        Thread::SleepSeconds(0.004);
    }
    ++tPreloadingLockDepth;
}

void PreloadScheduler::UnlockPreloading()
{
    --tPreloadingLockDepth;
    m_OperationMutex.Unlock();
}

// Counts only locks taken through LockPreloading, so the loading thread's own hold during Perform
// doesn't show here.
bool PreloadScheduler::IsLockedByThisThread() const
{
    return tPreloadingLockDepth > 0;
}

// A LockPreloading held by another thread counts as loading too, even with an empty queue.
bool PreloadScheduler::IsLoadingInProgress()
{
    return m_OperationMutex.IsLockedElsewhere() || !IsIdle();
}

// Keeps stepping until the thread has ended, since it may be waiting for an integration. The quit
// flag is cleared only after the join, or the thread could miss it and go on.
void PreloadScheduler::StopPreloadThread()
{
    gQuitRequested.store(true, std::memory_order_release);
    while (m_Thread.IsRunning())
    {
        // Integrations are forced: a scene that may not activate must not hold the quit.
        UpdatePreloadingSingleStep(true);
        {
            MutexLock lock(m_QueueMutex);
            // Repeated on every pass: a single signal could be lost when WaitForWork replaces the
            // semaphore just afterwards.
            m_WorkSemaphore->Signal();
        }
        Thread::SleepSeconds(0.01);
    }
    m_Thread.Join(false);
    gQuitRequested.store(false, std::memory_order_release);
    // Operations that finished get their callbacks; those still pending never ran, so theirs are
    // cleaned up below instead of invoked.
    ProcessCompletedOperations();
    MutexLock lock(m_QueueMutex);
    for (AsyncOperation* operation : m_Pending)
    {
        operation->CleanupCoroutineCallback();
        operation->Release();
    }
    m_Pending.clear();
    m_Completed.clear();
}

// Emptying the queue lets IsIdle turn true, so a caller inside WaitForAll gets out. The callbacks
// are cleaned up without being run, and the queue's references are given back outside the lock.
void PreloadScheduler::DropPendingOperations()
{
    std::vector<AsyncOperation*> dropped;
    {
        MutexLock lock(m_QueueMutex);
        dropped.swap(m_Pending);
    }
    const std::string message = "The loading thread could not be started; " + std::to_string(dropped.size()) +
                                " pending load operation(s) dropped.";
    ErrorString(message.c_str());
    for (AsyncOperation* operation : dropped)
    {
        operation->CleanupCoroutineCallback();
        operation->Release();
    }
}

void DestroyPreloadScheduler()
{
    delete gScheduler;
    gScheduler = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Operations and levels

PreloadOperation* CreateLevelLoadOperation(const std::string& levelPath, const std::string& sharedAssetsPath,
                                           int levelIndex, int mode, bool mustCompleteNextFrame)
{
    // The caller holds a reference beside the queue's and has to release it, as
    // PlayerLoadFirstLevel does.
    PreloadOperation* operation =
        new PreloadOperation(levelPath, sharedAssetsPath, levelIndex, mode, mustCompleteNextFrame);
    PreloadScheduler::Get().QueueAsyncOperation(operation);
    return operation;
}

// Gives callers an operation that is already done, so they need no separate path when there is
// nothing to load. It is never queued, so the scheduler neither references it nor runs its
// callback.
PreloadOperation* CreateCompletedOperation()
{
    PreloadOperation* operation = new PreloadOperation("", "", -1, kLoadResource, false);
    operation->MarkCompleted();
    return operation;
}

// IDs of 0 count as loaded, and so does an empty list. For {0, 12} the result is complete at once
// if object 12 is live; otherwise both IDs go to the loading thread.
PreloadOperation* CreateAssetLoadOperation(const std::vector<std::int32_t>& instanceIDs, int mode)
{
    const bool allLoaded = std::all_of(instanceIDs.begin(), instanceIDs.end(),
                                       [](std::int32_t id) { return id == 0 || FindObjectByInstanceID(id) != nullptr; });
    if (allLoaded)
        return CreateCompletedOperation();
    PreloadOperation* operation = new PreloadOperation("", "", -1, mode, false);
    operation->InstanceIDs() = instanceIDs;
    PreloadScheduler::Get().QueueAsyncOperation(operation);
    return operation;
}

namespace
{
// The class of a live object, or of its entry in its serialized file; 0 when neither is known.
int ClassOfInstanceID(std::int32_t instanceID)
{
    if (Object* object = FindObjectByInstanceID(instanceID))
        return object->GetClassID();
    PersistentObjectManager& manager = GetPersistentObjectManager();
    SerializedObjectIdentifier identifier;
    if (!manager.InstanceIDToSerializedObjectIdentifier(instanceID, identifier))
        return 0;
    // Takes the class from the serialized entry, so an object can be tested without being loaded.
    return manager.GetSerializedClassID(manager.IndexToPathName(identifier.serializedFileIndex),
                                        identifier.localIdentifierInFile);
}

// Collects the scene's unused assets on the main thread, between the operations of the queue.
class UnloadUnusedAssetsOperation final : public PreloadOperation
{
public:
    UnloadUnusedAssetsOperation() : PreloadOperation("", "", -1, kLoadResource, false) {}
    void Perform() override {}
    bool HasIntegrateMainThread() const override { return true; }
    // The loading thread is waiting for the integration signal at this point, so no other
    // operation's Perform overlaps the collection.
    void IntegrateMainThread() override
    {
        UnloadUnusedAssets(true);
        MarkCompleted();
    }
};
} // namespace

// Several resources may share the path; those of the wanted class are loaded together with their
// dependencies. The set removes duplicates: two matches that use the same texture add its ID once.
// If nothing matches, the caller gets a finished operation.
PreloadOperation* LoadResourceAsync(const std::string& path, int classID)
{
    ResourceManager* resources = ResourceManager::Get();
    if (resources == nullptr)
        return CreateCompletedOperation();
    std::set<std::int32_t> collected;
    const ResourceManager::Range range = resources->GetPathRange(path);
    for (auto it = range.first; it != range.second; ++it)
    {
        const std::int32_t id = it->second.GetInstanceID();
        const int found = ClassOfInstanceID(id);
        if (id != 0 && found != 0 && IsDerivedFrom(found, classID))
            resources->CollectDependencies(id, collected);
    }
    if (collected.empty())
        return CreateCompletedOperation();
    return CreateAssetLoadOperation(std::vector<std::int32_t>(collected.begin(), collected.end()), kLoadResource);
}

PreloadOperation* CreateUnloadUnusedAssetsOperation()
{
    PreloadOperation* operation = new UnloadUnusedAssetsOperation();
    PreloadScheduler::Get().QueueAsyncOperation(operation);
    return operation;
}

void SetLevelDataFolder(const std::string& folder)
{
    gLevelDataFolder = folder;
}

const std::string& GetLevelDataFolder()
{
    return gLevelDataFolder;
}

bool IsLevelStreamAvailable(const std::string& name)
{
    return GetPersistentObjectManager().IsStreamLoaded("BuildPlayer-" + name);
}

// Index -1 means a lookup by name, where a loaded stream wins over the build settings. The outputs
// are reset first, so a failure leaves empty paths and index -1; a streamed level also keeps index
// -1.
bool ResolveLevel(const std::string& name, int index, std::string& levelPath, std::string& sharedAssetsPath,
                  int& levelIndex)
{
    levelPath.clear();
    sharedAssetsPath.clear();
    levelIndex = -1;
    BuildSettings* settings = BuildSettings::Get();
    if (index == -1)
    {
        if (IsLevelStreamAvailable(name))
        {
            levelPath = "BuildPlayer-" + name;
            sharedAssetsPath = "BuildPlayer-" + name + ".sharedAssets";
            // A streamed level has no index to look its name up by, so the name is carried along
            // here.
            gLoadedLevel.pendingName = name;
            return true;
        }
        index = settings != nullptr ? settings->GetLevelIndexByName(name) : -1;
    }
    const std::string fileName = settings != nullptr ? std::string(settings->GetLevelFileName(index).CStr()) : "";
    std::error_code error;
    // The folder serves only this existence check; levelPath receives the bare file name.
    const std::filesystem::path filePath =
        gLevelDataFolder.empty() ? std::filesystem::path(fileName) : std::filesystem::path(gLevelDataFolder) / fileName;
    // A non-empty file name implies that settings isn't null, which the message below relies on.
    // With the error_code overload, a failed query counts as a missing file instead of throwing.
    if (!fileName.empty() && !std::filesystem::is_regular_file(filePath, error))
    {
        // The build lists the level: telling the user to add it would send them the wrong way.
        const std::string levelName = name.empty() ? std::string(settings->GetLevelName(index).CStr()) : name;
        char message[1024];
        std::snprintf(message, sizeof(message),
                      "Level '%s' (%d) couldn't be loaded because its file '%s' is missing from the data folder or is "
                      "not a file.",
                      levelName.c_str(), index, fileName.c_str());
        ErrorString(message);
        return false;
    }
    if (fileName.empty())
    {
        char message[1024];
        std::snprintf(message, sizeof(message),
                      "Level '%s' (%d) couldn't be loaded because it has not been added to the build settings.\n"
                      "To add a level to the build settings use the menu File->Build Settings...",
                      name.c_str(), index);
        ErrorString(message);
        return false;
    }
    levelPath = fileName;
    char shared[64];
    // Index 3 gives "sharedassets3.assets"; the buffer has room for any int.
    std::snprintf(shared, sizeof(shared), "sharedassets%d.assets", index);
    sharedAssetsPath = shared;
    levelIndex = index;
    return true;
}

// Blocks until the first level is in place. The operation is released only after the wait, and the
// time is reset last, once the load is over.
void PlayerLoadFirstLevel()
{
    gLoadedLevel = LoadedLevel();
    gLoadedLevel.index = 0;
    PreloadOperation* operation = CreateLevelLoadOperation("mainData", "sharedassets0.assets", 0, kLoadMainData, true);
    PreloadScheduler::Get().WaitForAll();
    operation->Release();
    if (TimeManager* time = TimeManager::Get())
        time->ResetTime();
}

bool IsLoadingInProgress()
{
    return PreloadScheduler::Exists() && PreloadScheduler::Get().IsLoadingInProgress();
}

int GetLoadedLevelIndex()
{
    return gLoadedLevel.index;
}

// A level from the build settings is named by its index. With a negative index the stored name is
// used, if there is one.
std::string GetLoadedLevelName()
{
    if (gLoadedLevel.index >= 0)
    {
        BuildSettings* settings = BuildSettings::Get();
        return settings != nullptr ? std::string(settings->GetLevelName(gLoadedLevel.index).CStr()) : "";
    }
    return gLoadedLevel.hasName ? gLoadedLevel.name : "";
}

int GetLevelCount()
{
    BuildSettings* settings = BuildSettings::Get();
    return settings != nullptr ? settings->GetLevelCount() : 0;
}

// Keeps the instance ID rather than a pointer, so the entry doesn't dangle if the object is
// destroyed. Adding an object twice stores it twice.
void AddDontDestroyOnLoad(Object& object)
{
    gLoadedLevel.dontDestroyOnLoad.push_back(object.GetInstanceID());
}

namespace
{
void UpdatePreloadingOfTheFrame()
{
    PreloadScheduler::Get().UpdatePreloading();
}

// Checks Exists first, so that quitting doesn't create a scheduler just to stop it.
void StopPreloadThreadAtQuit()
{
    if (PreloadScheduler::Exists())
        PreloadScheduler::Get().StopPreloadThread();
}
} // namespace

// The player loop reaches the scheduler through these pointers, so they have to be set before it
// is expected to load anything.
void InstallPreloadPlayerLoopServices()
{
    PlayerLoopServices& services = GetPlayerLoopServices();
    services.updatePreloading = &UpdatePreloadingOfTheFrame;
    services.stopPreloadThread = &StopPreloadThreadAtQuit;
    services.destroyPreloadScheduler = &DestroyPreloadScheduler;
}

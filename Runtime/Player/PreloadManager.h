#pragma once

// The background loading thread and its operations: level loads and asset loads are read on the
// loading thread through the persistent object manager and integrated on the main thread.
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Foundation/Threads/Semaphore.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/Objects/AwakeQueue.h"
#include "Runtime/Player/AsyncOperation.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Object;

enum LoadOperationMode : int
{
    kLoadLevelReplacingScene = 0,
    kLoadLevelAdditive = 1,
    kLoadMainData = 2,
    kLoadAssetBundleAsset = 3,
    kLoadLevelAdditiveAsync = 5,
    kLoadResource = 6,
};

// What the player has loaded as its current level.
struct LoadedLevel
{
    int index = -1; // build index, -1 when loaded by path
    std::vector<std::int32_t> dontDestroyOnLoad;
    bool hasName = false;
    std::string name;        // for levels loaded by path
    std::string pendingName; // the name of the last by-path load request
};
LoadedLevel& GetLoadedLevel();

class PreloadOperation : public AsyncOperation
{
public:
    PreloadOperation(std::string levelPath, std::string sharedAssetsPath, int levelIndex, int mode,
                     bool mustCompleteNextFrame);

    bool IsDone() const override { return m_Done.load(std::memory_order_acquire); }
    float GetProgress() const override { return m_ProgressValue.load(std::memory_order_acquire); }
    int GetPriority() const override { return m_PriorityValue.load(std::memory_order_relaxed); }
    // A negative priority is refused with an error and stored as 0.
    void SetPriority(int priority) override;
    bool GetAllowSceneActivation() const override { return m_AllowSceneActivation.load(std::memory_order_acquire); }
    void SetAllowSceneActivation(bool allow) override { m_AllowSceneActivation.store(allow, std::memory_order_release); }
    void Perform() override;
    void IntegrateMainThread() override;
    bool HasIntegrateMainThread() const override { return !m_LevelPath.empty(); }
    bool MustCompleteNextFrame() const override { return m_MustCompleteNextFrame; }

    // The objects to read before the level (or alone, for asset loads).
    std::vector<std::int32_t>& InstanceIDs() { return m_InstanceIDs; }
    int GetMode() const { return m_Mode; }
    // Progress 1, then done.
    void MarkCompleted();

private:
    void SetProgressValue(float progress) { m_ProgressValue.store(progress, std::memory_order_release); }
    void PerformLoad();
    // Every object of the level file that this mode reads, as local IDs.
    void ReadPreloadData();
    void CollectLevelObjects(std::vector<std::int32_t>& localIDs);
    void PerformLevel(float total, const std::vector<std::int32_t>& localIDs);

    std::string m_LevelPath;
    std::string m_SharedAssetsPath;
    int m_LevelIndex;
    int m_Mode;
    bool m_MustCompleteNextFrame;
    std::vector<std::int32_t> m_InstanceIDs;
    AwakeQueue m_AwakeQueue;
    std::atomic<bool> m_Done{false};
    std::atomic<float> m_ProgressValue{0.0f};
    std::atomic<int> m_PriorityValue{0};
    std::atomic<bool> m_AllowSceneActivation{true};
};

class PreloadScheduler
{
public:
    // Created on first use.
    static PreloadScheduler& Get();
    static bool Exists();

    ~PreloadScheduler();

    // Takes a reference of its own and wakes the loading thread.
    void QueueAsyncOperation(AsyncOperation* operation);

    // Main thread, once per frame.
    void UpdatePreloading();
    void UpdatePreloadingSingleStep(bool forceIntegration);
    // Steps until nothing is pending or being performed.
    void WaitForAll();
    // Returns holding the operation mutex: no operation runs until UnlockPreloading.
    void LockPreloading();
    void UnlockPreloading();
    // Whether this thread holds that lock: then nothing queued can be performed until it lets go,
    // and a wait for a queued operation would never end.
    bool IsLockedByThisThread() const;
    void StopPreloadThread();
    bool IsLoadingInProgress();

    // 0 low, 1 below normal, 2 normal, 4 high: the thread's priority and the integration budget.
    int GetBackgroundLoadingPriority() const { return m_Thread.GetPriority(); }
    void SetBackgroundLoadingPriority(int priority);
    bool IsThreadRunning() const { return m_Thread.IsRunning(); }
    // The stack the loading thread is started with (tests ask for one no system can give).
    void SetThreadStackSize(std::size_t bytes) { m_ThreadStackSize = bytes; }

private:
    PreloadScheduler();
    static std::uint32_t ThreadLoop(void* scheduler);
    void RunLoadingThread();
    void WaitForWork();
    void ProcessCompletedOperations();
    bool IsIdle();
    // Main thread, when the loading thread cannot be started: the pending operations are dropped
    // as at a stop, so a wait for them ends.
    void DropPendingOperations();

    Mutex m_QueueMutex;     // pending, completed, current
    Mutex m_OperationMutex; // held by the loading thread while it performs and files an operation
    std::vector<AsyncOperation*> m_Pending;
    std::vector<AsyncOperation*> m_Completed;
    AsyncOperation* m_Current = nullptr;
    std::atomic<AsyncOperation*> m_AwaitingIntegration{nullptr};
    std::unique_ptr<Semaphore> m_WorkSemaphore;
    Semaphore m_IntegratedSemaphore;
    Thread m_Thread;
    std::size_t m_ThreadStackSize;
};

void DestroyPreloadScheduler();

// The per-frame integration budget of a background loading priority, in seconds.
double IntegrationBudgetForPriority(int priority);

// A new level load, queued; the caller holds the returned reference.
PreloadOperation* CreateLevelLoadOperation(const std::string& levelPath, const std::string& sharedAssetsPath,
                                           int levelIndex, int mode, bool mustCompleteNextFrame);
PreloadOperation* CreateCompletedOperation();
// Reads the given objects on the loading thread (asset and resource loads); objects that are all
// in memory already give a completed operation.
PreloadOperation* CreateAssetLoadOperation(const std::vector<std::int32_t>& instanceIDs, int mode);

// The resources stored under the path whose class is or derives from classID, with everything
// they depend on, read in instance-ID order. None found, or all loaded: a completed operation.
PreloadOperation* LoadResourceAsync(const std::string& path, int classID);
// Collects unused assets on the main thread once the operations queued before it are done.
PreloadOperation* CreateUnloadUnusedAssetsOperation();

// Turns a level name (index -1) or a build index into its files. A level that is not part of the
// build logs an error and answers false.
bool ResolveLevel(const std::string& name, int index, std::string& levelPath, std::string& sharedAssetsPath,
                  int& levelIndex);
// The folder in which level files are looked for; empty: the working directory.
void SetLevelDataFolder(const std::string& folder);
const std::string& GetLevelDataFolder();

void PlayerLoadFirstLevel();
bool IsLoadingInProgress();
bool IsLevelStreamAvailable(const std::string& name);
int GetLoadedLevelIndex();
std::string GetLoadedLevelName();
int GetLevelCount();
void AddDontDestroyOnLoad(Object& object);

// Puts the per-frame step and the quit's stop and destruction into the player loop's services.
void InstallPreloadPlayerLoopServices();

// What the loading thread runs first and last. Reading script assets asks the scripting runtime
// for their classes, so the player makes the thread known to the runtime here. Empty cells are
// skipped; set before the first load.
struct LoadingThreadHooks
{
    void (*enter)() = nullptr;
    void (*leave)() = nullptr;
};
void SetLoadingThreadHooks(const LoadingThreadHooks& hooks);

// What the loader tells the procedural materials: every load operation starts and ends with a call
// on the loading thread, and the main-thread step gives them a turn (stopAll is the step's forced
// integration, set in the quit's final drain). Empty cells are skipped; set before the first load.
struct LoaderProceduralHooks
{
    void (*loadStarted)() = nullptr;
    void (*mainThreadStep)(bool stopAll) = nullptr;
    void (*loadEnded)() = nullptr;
};
void SetLoaderProceduralHooks(const LoaderProceduralHooks& hooks);

#pragma once

// The procedural-texture system: one engine context and one worker thread ("MorvoProceduralThread")
// on which every procedural material is linked and generated. The main thread hands materials over
// through queues and uploads finished textures a few per frame in Update; the loading thread waits
// at the end of a load until the materials of that load are done.
#include "Runtime/Foundation/Threads/Semaphore.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/Procedural/ProceduralInterfaces.h"
#include "Runtime/Procedural/ProceduralLocks.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <vector>

struct LoadProgress;

// One queued generation of a material: the input values to apply first and, once computed, the
// finished texture records.
struct GenerationRequest
{
    ProceduralSystemMaterial* material = nullptr;
    std::map<EngineString, ProceduralValueRecord> values;
    ProceduralOutputMap outputs;
};

class ProceduralSystem
{
public:
    static constexpr int kRequestsPerWake = 40;
    static constexpr int kUploadsPerUpdate = 41;

    ProceduralSystem();
    ~ProceduralSystem();
    ProceduralSystem(const ProceduralSystem&) = delete;
    ProceduralSystem& operator=(const ProceduralSystem&) = delete;

    // Main thread, once per frame (stopAll false) and from the loader while a load's materials are
    // in flight (stopAll true in its final drain: queued requests are dropped).
    void Update(bool stopAll);
    void QueueForGeneration(ProceduralSystemMaterial* material);
    void QueueForLinking(ProceduralSystemMaterial* material);
    void SetInputValueDeferred(ProceduralSystemMaterial* material, const EngineString& name,
                               const ProceduralValueRecord& value);
    // Takes the material out of every stage (main thread). Blocks while the worker computes a
    // request of the same engine handle.
    void RemoveMaterial(ProceduralSystemMaterial* material);
    void RemoveArchiveMaterials(ProceduralArchive* archive);
    void ClearGenerationQueue();
    bool IsCurrentLoadDone();
    bool IsMaterialPending(ProceduralSystemMaterial* material);
    // Loops until the current load's materials are done; runs Update only on the main thread.
    // A progress record gets the link queue's size added to its total and one step per material
    // linked.
    void WaitForAll(LoadProgress* progress);
    void WaitForMaterial(ProceduralSystemMaterial* material);
    // 0 and 3 every processor, 1 the first only, 2 half of them; the worker's priority follows.
    void SetProcessorUsage(int usage);
    int GetProcessorUsage() const { return m_ProcessorUsage.load(std::memory_order_relaxed); }
    void ApplyMemoryBudget(ProceduralSystemMaterial* material, bool useWorkingLevel, bool raiseLevel);
    // Worker, before a generation: the previous budget material goes back to its requested level,
    // the current one gets its working level.
    void SelectBudgetMaterial();
    void AddAnimatedMaterial(ProceduralSystemMaterial* material);

    // The loader counts its loads; a material records the count when it is made.
    void IncrementLoadCounter() { m_LoadCounter.fetch_add(1, std::memory_order_acq_rel); }
    std::uint32_t GetLoadCounter() const { return m_LoadCounter.load(std::memory_order_acquire); }

    ProcEngineContext* GetContext() const { return m_Context; }
    // Worker only: the request being computed, its material, and the output UID -> texture map that
    // the material fills before it starts the engine.
    GenerationRequest* GetCurrentRequest() const { return m_CurrentRequest; }
    ProceduralSystemMaterial* GetCurrentMaterial() const { return m_CurrentRequest ? m_CurrentRequest->material : nullptr; }
    std::map<std::uint32_t, ProceduralSystemTexture*>& GetOutputTextures() { return m_OutputTextures; }

    // Linking of a batch (the archive side installs it before materials are queued).
    void SetBatchLinkFunction(ProceduralBatchLinkFunction function) { m_BatchLink.store(function); }

    Thread& GetWorkerThread() { return m_Thread; }
    // Observations for tests and statistics.
    std::uint64_t GetWakeCount() const { return m_Wakes.load(std::memory_order_acquire); }
    std::uint64_t GetWorkerCycleCount() const { return m_WorkerCycles.load(std::memory_order_acquire); }
    // From a wake-up until the end of the cycle it started.
    bool IsWorkerAwake() const { return m_WakePending.load(std::memory_order_acquire) != 0; }
    std::size_t CountCompletedRequests();
    std::size_t CountQueuedRequests();
    std::size_t CountPendingRequests();

    // The 88-byte record for a processor usage on a machine of processorCount processors.
    static ProcEngineHardResources BuildHardResources(int usage, int processorCount, std::uint32_t memoryBudget);
    // 0 128 MiB, 1 256 MiB, 2 512 MiB, 3 no limit (0), any other level 1 byte.
    static std::uint32_t BudgetForCacheLevel(int level);
    // The working level's budget: as above, with 1 byte read as 128 MiB.
    static std::uint32_t WorkingBudgetForCacheLevel(int level);

private:
    static std::uint32_t WorkerLoop(void* system);
    void ProcessNextRequest();
    void LinkPendingMaterials();
    bool HasWork();
    void DestroyRequest(GenerationRequest* request, bool freePixels);
    bool WaitStep(LoadProgress* progress, std::uint32_t& linkedBefore);

    static void OnOutputReady(ProcEngineHandle* handle, std::uint32_t outputIndex, void* userValue);
    static void OnRaiseBudget(ProcEngineHandle* handle, void* userValue);
    static void OnInputImage(ProcEngineHandle* handle, void* userValue, std::uint32_t inputIndex,
                             std::uint32_t ignored, ProcEngineTextureInput* record);
    static void OnRequestEnd(ProcEngineHandle* handle, void* userValue);

    ProcEngineContext* m_Context = nullptr;
    std::map<std::uint32_t, ProceduralSystemTexture*> m_OutputTextures;
    std::atomic<std::uint32_t> m_LoadCounter{0};
    std::list<GenerationRequest*> m_PendingRequests;
    std::list<GenerationRequest*> m_GenerationQueue;
    std::list<GenerationRequest*> m_CompletedRequests;
    std::vector<ProceduralSystemMaterial*> m_LinkQueue;
    Thread m_Thread;
    // Set and cleared by the worker; its material is read under currentLock by the main thread, so
    // the material is kept apart from the request (which may already be uploaded and gone).
    GenerationRequest* m_CurrentRequest = nullptr;
    ProceduralSystemMaterial* m_CurrentMaterial = nullptr;
    ProceduralSystemMaterial* m_BudgetMaterial = nullptr;
    std::vector<ProceduralSystemMaterial*> m_AnimatedMaterials;
    std::atomic<int> m_ProcessorUsage{1};
    std::atomic<bool> m_Waiting{false};
    Semaphore m_Semaphore;
    std::atomic<std::uint32_t> m_WakePending{0};
    std::atomic<bool> m_QuitRequested{false};
    std::atomic<std::uint32_t> m_LinkedCount{0};
    std::atomic<std::uint64_t> m_Wakes{0};
    std::atomic<std::uint64_t> m_WorkerCycles{0};
    std::atomic<ProceduralBatchLinkFunction> m_BatchLink{nullptr};

    ProceduralLock m_QueueLock{kProceduralQueueLock};
    ProceduralLock m_CompletedLock{kProceduralCompletedLock};
    ProceduralLock m_CurrentLock{kProceduralCurrentLock};
    ProceduralLock m_LinkQueueLock{kProceduralLinkQueueLock};
    ProceduralLock m_PendingLock{kProceduralPendingLock};
    ProceduralLock m_BudgetLock{kProceduralBudgetLock};
    ProceduralLock m_LinkLock{kProceduralLinkLock};
    ProceduralLock m_AnimatedLock{kProceduralAnimatedLock};
};

// The one system: null before class 184's post-initialisation made it and after its clean-up.
ProceduralSystem* GetProceduralSystem();
void CreateProceduralSystem();
void DestroyProceduralSystem();

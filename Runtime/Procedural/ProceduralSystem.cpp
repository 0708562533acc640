/*
 * Runs texture generation for procedural materials on a low-priority worker thread and brings the
 * results back to the main thread. A material without an engine handle waits in the link queue;
 * once linked, its request moves through the generation queue, becomes the current request, and
 * ends in the completed list, from which Update uploads the pixels. Values set in between are kept
 * in a request, queued or pending, so that the worker applies them right before generating. Each
 * stage has its own lock, and a material enters the next stage before it leaves the last, which
 * waiting and removal rely on. Update has to be called regularly, since it wakes the worker.
 */
#include "Runtime/Procedural/ProceduralSystem.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Runtime/MainThread.h"
#include "Runtime/Foundation/Threads/ProcessorCount.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Serialization/PersistentManager.h"

#include <algorithm>
#include <cstdio>

namespace
{
// Stored with release and read with acquire, so a thread that sees the pointer also sees the
// finished constructor's writes.
std::atomic<ProceduralSystem*> g_System{nullptr};

constexpr std::uint32_t kMiB = 1024u * 1024u;

// Entries of the engine carry no file name.
void LogError(const char* message, std::int32_t instanceID = 0)
{
    ReportLogEntry(message, 0, "", 0, kLogModeError, instanceID);
}

void* OnMalloc(std::size_t size, std::size_t alignment)
{
    // Asks for null on exhaustion, so the failure is logged and handed to the engine as a null
    // block.
    void* block = AllocateWithLabel(size, alignment, kMemProcedural, kAllocateOptionReturnNullIfOutOfMemory, "", 0);
    if (block == nullptr)
        LogError("Could not allocate memory in OnMalloc (ProceduralSystem)");
    return block;
}

void OnFree(void* pointer)
{
    FreeWithLabel(pointer, kMemProcedural);
}

void FreeOutputPixels(ProceduralOutputMap& outputs)
{
    // The label must match the one OnMalloc allocates with. Clearing the pointer keeps a second
    // pass from freeing the same block again.
    for (auto& entry : outputs)
    {
        FreeWithLabel(entry.second.pixels, kMemProcedural);
        entry.second.pixels = nullptr;
    }
}

// The caller must hold the lock that guards the list.
template <typename List, typename Match>
bool AnyOf(const List& list, Match match)
{
    return std::any_of(list.begin(), list.end(), match);
}
} // namespace

ProceduralSystem* GetProceduralSystem()
{
    return g_System.load(std::memory_order_acquire);
}

void CreateProceduralSystem()
{
    // The test and the store are two steps, so calls that create the system must not overlap.
    if (GetProceduralSystem() == nullptr)
        g_System.store(new ProceduralSystem(), std::memory_order_release);
}

void DestroyProceduralSystem()
{
    // The pointer is taken out before the delete, so GetProceduralSystem returns null while the
    // destructor runs. Without a system this deletes null, which does nothing.
    delete g_System.exchange(nullptr, std::memory_order_acq_rel);
}

ProceduralSystem::ProceduralSystem()
{
    const ProcEngineKit& kit = GetProcEngineKit();
    // A failed creation leaves the context null: no callbacks are set and the destructor releases
    // nothing. The system pointer passed here is what the callbacks cast back from their user
    // value.
    if (kit.ProcEngineCreateContext(&m_Context, this, kProcEngineContextVersion, 0) != kProcEngineOk)
        m_Context = nullptr;
    if (m_Context != nullptr)
    {
        kit.ProcEngineSetCallback(m_Context, kProcCallbackAllocate, reinterpret_cast<void*>(&OnMalloc));
        kit.ProcEngineSetCallback(m_Context, kProcCallbackFree, reinterpret_cast<void*>(&OnFree));
        kit.ProcEngineSetCallback(m_Context, kProcCallbackInputImage, reinterpret_cast<void*>(&OnInputImage));
        kit.ProcEngineSetCallback(m_Context, kProcCallbackRequestEnd, reinterpret_cast<void*>(&OnRequestEnd));
        kit.ProcEngineSetCallback(m_Context, kProcCallbackRaiseBudget, reinterpret_cast<void*>(&OnRaiseBudget));
        kit.ProcEngineSetCallback(m_Context, kProcCallbackOutputReady, reinterpret_cast<void*>(&OnOutputReady));
    }
    m_Thread.SetName("MorvoProceduralThread");
    // Started after the callbacks are installed, so the worker cannot enter the engine without
    // them. It blocks on the semaphore until the first wake.
    m_Thread.Start(&WorkerLoop, this);
    m_Thread.ChangePriority(kThreadPriorityLowest);
    // Matches the lowest priority set above: SetProcessorUsage(1) would leave the same state.
    m_ProcessorUsage.store(1);
}

ProceduralSystem::~ProceduralSystem()
{
    // The flag is set before the signal, so a sleeping worker wakes, sees it and leaves. The order
    // matters: signalled first, it could go back to sleep and the join would hang.
    m_QuitRequested.store(true, std::memory_order_release);
    m_Semaphore.Signal();
    // The worker may still be inside an engine call, and it finishes its current round before it
    // looks at the flag. The context and the lists can only go after it has ended.
    m_Thread.Join(true);
    if (m_Context != nullptr)
        GetProcEngineKit().ProcEngineReleaseContext(m_Context);
    // Pending and queued requests were never generated and hold no pixels; only completed ones do.
    for (GenerationRequest* request : m_PendingRequests)
        DestroyRequest(request, false);
    for (GenerationRequest* request : m_GenerationQueue)
        DestroyRequest(request, false);
    for (GenerationRequest* request : m_CompletedRequests)
        DestroyRequest(request, true);
    m_PendingRequests.clear();
    m_GenerationQueue.clear();
    m_CompletedRequests.clear();
    m_LinkQueue.clear();
    m_AnimatedMaterials.clear();
    m_OutputTextures.clear();
}

void ProceduralSystem::DestroyRequest(GenerationRequest* request, bool freePixels)
{
    // Deleting a request does not free the pixel blocks its output records point to, so callers
    // pass true for any request that has reached generation.
    if (freePixels)
        FreeOutputPixels(request->outputs);
    delete request;
}

// ---------------------------------------------------------------------------------------------
// Worker

std::uint32_t ProceduralSystem::WorkerLoop(void* userData)
{
    ProceduralSystem& system = *static_cast<ProceduralSystem*>(userData);
    while (!system.m_QuitRequested.load(std::memory_order_acquire))
    {
        system.m_Semaphore.WaitForSignal();
        if (system.m_QuitRequested.load(std::memory_order_acquire))
            break;
        // Each wake handles a bounded number of requests. Whatever is left waits for the next
        // Update, which finds the work and signals again.
        for (int i = 0; i < kRequestsPerWake; ++i)
            system.ProcessNextRequest();
        // Cleared only after the round, so Update cannot pile up signals while the worker is busy.
        system.m_WakePending.store(0, std::memory_order_seq_cst);
        system.m_WorkerCycles.fetch_add(1, std::memory_order_acq_rel);
    }
    return 0;
}

// Links waiting materials, then takes one request through generation. Called with an empty queue
// it only links.
void ProceduralSystem::ProcessNextRequest()
{
    LinkPendingMaterials();
    GenerationRequest* request;
    {
        // Both locks are held while the request moves from the queue to current. Otherwise a
        // waiter could look at the queue and at the current material and find it in neither.
        ProceduralLockScope queue(m_QueueLock);
        if (m_GenerationQueue.empty())
            return;
        ProceduralLockScope current(m_CurrentLock);
        request = m_GenerationQueue.front();
        m_GenerationQueue.pop_front();
        m_CurrentRequest = request;
        m_CurrentMaterial = request->material;
    }
    ProceduralSystemMaterial* material = request->material;
    // The deferred values reach the material here, on the worker and before generation, so they
    // never change a material in the middle of its own run.
    for (const auto& value : request->values)
        material->SetInputValue(value.first, value.second);
    // Relinking takes the link lock, which keeps it apart from material removal.
    // LinkPendingMaterials has released that lock by now.
    if (material->IsRelinkRequested())
    {
        ProceduralLockScope link(m_LinkLock);
        material->RelinkAlone();
    }
    // OnOutputReady looks textures up in this map. Clearing it before and after the run keeps
    // outputs from being matched to textures of another request.
    m_OutputTextures.clear();
    const bool computed = material->GenerateTextures(request->outputs);
    // LinkPendingMaterials sets this flag on the last material of a batch. The engine goes back to
    // the requested cache level, and the input images are freed only after that.
    if (material->HasProceduralFlag(ProceduralMaterialFlags::BudgetReapply))
    {
        ApplyMemoryBudget(material, false, false);
        material->FreeTextureInputImages();
        material->RemoveProceduralFlags(ProceduralMaterialFlags::BudgetReapply);
    }
    m_OutputTextures.clear();
    // From here on the request belongs to the main thread once it is listed as completed; the
    // material stays current until the list holds it, so a removal waiting on the current request
    // finds it there.
    if (computed)
    {
        ProceduralLockScope completed(m_CompletedLock);
        m_CompletedRequests.push_back(request);
    }
    ProceduralLockScope current(m_CurrentLock);
    // A failed run may already have grabbed some outputs, so their pixels are freed too. This
    // happens under the current lock, before the pointers are cleared, so a reader holding that
    // lock never sees a deleted request.
    if (!computed)
        DestroyRequest(request, true);
    m_CurrentRequest = nullptr;
    m_CurrentMaterial = nullptr;
}

// Links the whole waiting list as one batch, on the worker. The link lock is held throughout, so
// RemoveMaterial cannot finish while the batch may still use its material.
void ProceduralSystem::LinkPendingMaterials()
{
    {
        ProceduralLockScope linkQueue(m_LinkQueueLock);
        // A cheap first look that avoids taking the link lock when there is nothing to link. It is
        // repeated below because a removal may empty the list while this thread waits for that
        // lock.
        if (m_LinkQueue.empty())
            return;
    }
    ProceduralLockScope link(m_LinkLock);
    std::vector<ProceduralSystemMaterial*> batch;
    {
        ProceduralLockScope linkQueue(m_LinkQueueLock);
        // The batch is a copy. The materials stay in the queue until each is dealt with, so
        // waiting code still sees them as unfinished.
        batch = m_LinkQueue;
    }
    if (batch.empty())
        return;
    // Without a link function the step is skipped, and materials that have no handle are marked
    // broken below.
    if (ProceduralBatchLinkFunction linkBatch = m_BatchLink.load())
        linkBatch(batch);
    for (ProceduralSystemMaterial* material : batch)
    {
        // A material the batch left without a handle can never be generated; queueing it again
        // would only send it back to the link queue on every pass.
        if (material->GetEngineHandle() == nullptr)
            material->AddProceduralFlags(ProceduralMaterialFlags::Broken);
        if (!material->HasProceduralFlag(ProceduralMaterialFlags::Broken))
        {
            // Behaviors 0 and 5 are linked without being generated, unless QueueForGeneration had
            // asked for it through the flag. Other behaviors generate right after linking.
            const int behavior = material->GetLoadingBehavior();
            if (material->HasProceduralFlag(ProceduralMaterialFlags::GenerateAfterLink) || (behavior != 0 && behavior != 5))
                QueueForGeneration(material);
        }
        {
            ProceduralLockScope linkQueue(m_LinkQueueLock);
            // Removed only after the material was queued for generation. The other way round,
            // IsCurrentLoadDone could find it in neither list and end a wait too early.
            m_LinkQueue.erase(std::remove(m_LinkQueue.begin(), m_LinkQueue.end(), material), m_LinkQueue.end());
        }
        // Broken materials count as well, so that loading progress reaches its total.
        m_LinkedCount.fetch_add(1, std::memory_order_acq_rel);
    }
    // One engine handle serves the whole batch: its budget is applied once, after its last member.
    batch.back()->AddProceduralFlags(ProceduralMaterialFlags::BudgetReapply);
}

// ---------------------------------------------------------------------------------------------
// Queues (main thread; linking may also be asked for from the loading thread)

void ProceduralSystem::QueueForGeneration(ProceduralSystemMaterial* material)
{
    // Ends in one of three ways: a broken material is ignored, one without a handle goes to the
    // link queue first, and a linked one gets at most one request in the generation queue.
    material->RememberMaterialInstanceID();
    if (material->HasProceduralFlag(ProceduralMaterialFlags::Broken))
        return;
    if (material->GetEngineHandle() == nullptr)
    {
        const int behavior = material->GetLoadingBehavior();
        // Linking alone would not generate for these two behaviors, so the request is remembered
        // in a flag that LinkPendingMaterials reads.
        if (behavior == 0 || behavior == 5)
            material->AddProceduralFlags(ProceduralMaterialFlags::GenerateAfterLink);
        QueueForLinking(material);
        return;
    }
    // Pending is locked before queue, as in SetInputValueDeferred. Taking them in the opposite
    // order in one place could deadlock.
    ProceduralLockScope pending(m_PendingLock);
    ProceduralLockScope queue(m_QueueLock);
    auto ofMaterial = [material](const GenerationRequest* request) { return request->material == material; };
    // A request the worker has already taken is no longer in this list, so asking again during
    // generation queues a new run.
    if (AnyOf(m_GenerationQueue, ofMaterial))
        return;
    auto stored = std::find_if(m_PendingRequests.begin(), m_PendingRequests.end(), ofMaterial);
    if (stored != m_PendingRequests.end())
    {
        // The pending request itself is moved, so the values collected in it travel along to the
        // worker.
        m_GenerationQueue.push_back(*stored);
        m_PendingRequests.erase(stored);
        return;
    }
    // No values are waiting: an empty request regenerates the material with the values it already
    // has.
    GenerationRequest* request = new GenerationRequest();
    request->material = material;
    m_GenerationQueue.push_back(request);
}

void ProceduralSystem::QueueForLinking(ProceduralSystemMaterial* material)
{
    material->RememberMaterialInstanceID();
    // A material is linked through this queue only while it has no handle; RelinkAlone covers a
    // linked one.
    if (material->HasProceduralFlag(ProceduralMaterialFlags::Broken) || material->GetEngineHandle() != nullptr)
        return;
    {
        ProceduralLockScope pending(m_PendingLock);
        auto stored = std::find_if(m_PendingRequests.begin(), m_PendingRequests.end(),
                                   [material](const GenerationRequest* request) { return request->material == material; });
        if (stored != m_PendingRequests.end())
        {
            // The pending values are written straight into the material, so they are in place when
            // it is linked, and the request is no longer needed.
            for (const auto& value : (*stored)->values)
                material->SetInputValue(value.first, value.second);
            DestroyRequest(*stored, false);
            m_PendingRequests.erase(stored);
        }
    }
    ProceduralLockScope linkQueue(m_LinkQueueLock);
    // Each material is listed once, so a batch does not contain it twice.
    if (std::find(m_LinkQueue.begin(), m_LinkQueue.end(), material) == m_LinkQueue.end())
        m_LinkQueue.push_back(material);
}

void ProceduralSystem::SetInputValueDeferred(ProceduralSystemMaterial* material, const EngineString& name,
                                             const ProceduralValueRecord& value)
{
    // Picks the place for a value by the stage the material is in: directly into an unlinked
    // material, into an existing request, or into a new pending request.
    if (material->HasProceduralFlag(ProceduralMaterialFlags::Broken))
        return;
    if (material->GetEngineHandle() == nullptr)
    {
        material->SetInputValue(name, value);
        return;
    }
    auto ofMaterial = [material](const GenerationRequest* request) { return request->material == material; };
    {
        ProceduralLockScope pending(m_PendingLock);
        ProceduralLockScope queue(m_QueueLock);
        // A request still in the queue has not been read by the worker, so the value can join it.
        // Setting one name to 1 and then to 2 leaves a single entry with 2.
        auto queued = std::find_if(m_GenerationQueue.begin(), m_GenerationQueue.end(), ofMaterial);
        if (queued != m_GenerationQueue.end())
        {
            (*queued)->values[name] = value;
            return;
        }
        auto stored = std::find_if(m_PendingRequests.begin(), m_PendingRequests.end(), ofMaterial);
        if (stored != m_PendingRequests.end())
        {
            (*stored)->values[name] = value;
            return;
        }
    }
    {
        ProceduralLockScope linkQueue(m_LinkQueueLock);
        if (std::find(m_LinkQueue.begin(), m_LinkQueue.end(), material) != m_LinkQueue.end())
        {
            material->SetInputValue(name, value);
            return;
        }
    }
    // The new request is not scheduled. QueueForGeneration has to pick it up before the next
    // Update, which otherwise deletes it.
    GenerationRequest* request = new GenerationRequest();
    request->material = material;
    request->values[name] = value;
    ProceduralLockScope pending(m_PendingLock);
    m_PendingRequests.push_back(request);
}

void ProceduralSystem::ClearGenerationQueue()
{
    // Only requests not yet started are dropped; the one the worker is on runs to its end and is
    // listed as completed.
    ProceduralLockScope queue(m_QueueLock);
    for (GenerationRequest* request : m_GenerationQueue)
        DestroyRequest(request, false);
    m_GenerationQueue.clear();
}

void ProceduralSystem::AddAnimatedMaterial(ProceduralSystemMaterial* material)
{
    ProceduralLockScope animated(m_AnimatedLock);
    // A second entry would make Update animate the material twice per call.
    if (std::find(m_AnimatedMaterials.begin(), m_AnimatedMaterials.end(), material) == m_AnimatedMaterials.end())
        m_AnimatedMaterials.push_back(material);
}

// The locks are taken one at a time, so the answer may be out of date on return. That is enough
// for Update, which asks again on every call.
bool ProceduralSystem::HasWork()
{
    {
        ProceduralLockScope lock(m_LinkQueueLock);
        if (!m_LinkQueue.empty())
            return true;
    }
    {
        ProceduralLockScope lock(m_PendingLock);
        if (!m_PendingRequests.empty())
            return true;
    }
    {
        ProceduralLockScope lock(m_QueueLock);
        if (!m_GenerationQueue.empty())
            return true;
    }
    {
        ProceduralLockScope lock(m_CompletedLock);
        if (!m_CompletedRequests.empty())
            return true;
    }
    ProceduralLockScope lock(m_CurrentLock);
    return m_CurrentMaterial != nullptr;
}

void ProceduralSystem::Update(bool stopAll)
{
    if (HasWork())
    {
        std::uint32_t idle = 0;
        // Only the change from 0 to 1 signals, so at most one wake from here is outstanding. The
        // worker sets it back to 0 after its round.
        if (m_WakePending.compare_exchange_strong(idle, 1, std::memory_order_seq_cst))
        {
            m_Wakes.fetch_add(1, std::memory_order_acq_rel);
            m_Semaphore.Signal();
        }
    }
    {
        // Values set on a linked, idle material and not followed by a rebuild request are dropped.
        ProceduralLockScope pending(m_PendingLock);
        // Requests that QueueForGeneration took over have left this list by now and are not
        // affected.
        for (GenerationRequest* request : m_PendingRequests)
            DestroyRequest(request, false);
        m_PendingRequests.clear();
    }
    // Animation rests while a wait is running, since it could queue new requests and prolong that
    // wait.
    if (!m_Waiting.load(std::memory_order_acquire) && !stopAll)
    {
        const TimeManager* time = TimeManager::Get();
        const float now = time != nullptr ? time->GetCurTime() : 0.0f;
        ProceduralLockScope animated(m_AnimatedLock);
        // An animation update may queue its material, never add or remove animated materials.
        for (std::size_t i = 0; i < m_AnimatedMaterials.size(); ++i)
            m_AnimatedMaterials[i]->UpdateAnimation(now);
    }
    // The number of uploads per call is limited to bound the time spent here; the remaining
    // requests stay listed for later calls.
    for (int uploaded = 0; uploaded < kUploadsPerUpdate; ++uploaded)
    {
        GenerationRequest* request;
        {
            ProceduralLockScope completed(m_CompletedLock);
            if (m_CompletedRequests.empty())
                break;
            // Once unlisted, the request belongs to this thread alone, so uploading needs no lock
            // and the worker can go on adding results.
            request = m_CompletedRequests.front();
            m_CompletedRequests.pop_front();
        }
        for (auto& entry : request->outputs)
            entry.first->UploadGenerated(entry.second);
        DestroyRequest(request, true);
    }
    // Done last, after finished results were uploaded.
    if (stopAll)
        ClearGenerationQueue();
}

// ---------------------------------------------------------------------------------------------
// Removal

void ProceduralSystem::RemoveMaterial(ProceduralSystemMaterial* material)
{
    // Clears the material out of the stages in the order work flows through them, so nothing can
    // slip from a later check back into a list already cleaned. The flag is set at the very end
    // and makes a second call return here.
    if (material->HasProceduralFlag(ProceduralMaterialFlags::Removed))
        return;
    auto ofMaterial = [material](const GenerationRequest* request) { return request->material == material; };
    {
        ProceduralLockScope animated(m_AnimatedLock);
        m_AnimatedMaterials.erase(std::remove(m_AnimatedMaterials.begin(), m_AnimatedMaterials.end(), material),
                                  m_AnimatedMaterials.end());
    }
    {
        // Holding linkLock keeps this out of a linking batch that may hold the material.
        ProceduralLockScope animated(m_AnimatedLock);
        // Link lock before link queue lock, the same order as in LinkPendingMaterials; reversing
        // it could deadlock with the worker.
        ProceduralLockScope link(m_LinkLock);
        ProceduralLockScope linkQueue(m_LinkQueueLock);
        m_LinkQueue.erase(std::remove(m_LinkQueue.begin(), m_LinkQueue.end(), material), m_LinkQueue.end());
    }
    {
        ProceduralLockScope queue(m_QueueLock);
        for (auto it = m_GenerationQueue.begin(); it != m_GenerationQueue.end();)
        {
            if (!ofMaterial(*it))
            {
                ++it;
                continue;
            }
            DestroyRequest(*it, false);
            it = m_GenerationQueue.erase(it);
        }
    }
    // Materials linked in one batch share an engine handle, so the loop below also waits while
    // another material of that handle is being generated. With a null handle only the material
    // itself counts.
    ProcEngineHandle* handle = material->GetEngineHandle();
    for (;;)
    {
        m_CurrentLock.Lock();
        ProceduralSystemMaterial* current = m_CurrentMaterial;
        const bool busy = current != nullptr &&
                          (current == material || (handle != nullptr && current->GetEngineHandle() == handle));
        // Released before sleeping, because the worker needs this lock to clear the current
        // material.
        m_CurrentLock.Unlock();
        if (!busy)
            break;
        Thread::SleepSeconds(0.001);
    }
    {
        // Comes after the wait, because the run just waited for may have added its result here.
        // These requests own pixels.
        ProceduralLockScope completed(m_CompletedLock);
        for (auto it = m_CompletedRequests.begin(); it != m_CompletedRequests.end();)
        {
            if (!ofMaterial(*it))
            {
                ++it;
                continue;
            }
            DestroyRequest(*it, true);
            it = m_CompletedRequests.erase(it);
        }
    }
    {
        ProceduralLockScope budget(m_BudgetLock);
        // SelectBudgetMaterial follows this pointer later, so it must not outlive the material.
        if (m_BudgetMaterial == material)
            m_BudgetMaterial = nullptr;
    }
    {
        // The pending list is read through its materials (IsCurrentLoadDone): a removed material's
        // request goes now rather than at the next update.
        ProceduralLockScope pending(m_PendingLock);
        for (auto it = m_PendingRequests.begin(); it != m_PendingRequests.end();)
        {
            if (!ofMaterial(*it))
            {
                ++it;
                continue;
            }
            DestroyRequest(*it, false);
            it = m_PendingRequests.erase(it);
        }
    }
    material->AddProceduralFlags(ProceduralMaterialFlags::Removed);
}

void ProceduralSystem::RemoveArchiveMaterials(ProceduralArchive* archive)
{
    // The requests are matched through their materials, so those must still exist when this is
    // called.
    auto ofArchive = [archive](const GenerationRequest* request) {
        return request->material->GetProceduralArchive() == archive;
    };
    // The caller must hold the lock of the list it passes.
    auto removeFrom = [&ofArchive, this](std::list<GenerationRequest*>& list, bool freePixels) {
        for (auto it = list.begin(); it != list.end();)
        {
            if (!ofArchive(*it))
            {
                ++it;
                continue;
            }
            DestroyRequest(*it, freePixels);
            it = list.erase(it);
        }
    };
    {
        // Waits for a running link batch to finish. Whatever that batch queued for generation is
        // removed in the next step.
        ProceduralLockScope link(m_LinkLock);
        ProceduralLockScope linkQueue(m_LinkQueueLock);
        m_LinkQueue.erase(std::remove_if(m_LinkQueue.begin(), m_LinkQueue.end(),
                                         [archive](ProceduralSystemMaterial* material) {
                                             return material->GetProceduralArchive() == archive;
                                         }),
                          m_LinkQueue.end());
    }
    {
        ProceduralLockScope queue(m_QueueLock);
        removeFrom(m_GenerationQueue, false);
    }
    // Same wait as in RemoveMaterial, but for any material of the archive.
    for (;;)
    {
        m_CurrentLock.Lock();
        const bool busy = m_CurrentMaterial != nullptr && m_CurrentMaterial->GetProceduralArchive() == archive;
        m_CurrentLock.Unlock();
        if (!busy)
            break;
        Thread::SleepSeconds(0.001);
    }
    {
        ProceduralLockScope completed(m_CompletedLock);
        removeFrom(m_CompletedRequests, true);
    }
    {
        ProceduralLockScope budget(m_BudgetLock);
        if (m_BudgetMaterial != nullptr && m_BudgetMaterial->GetProceduralArchive() == archive)
            m_BudgetMaterial = nullptr;
    }
    ProceduralLockScope pending(m_PendingLock);
    removeFrom(m_PendingRequests, false);
}

// ---------------------------------------------------------------------------------------------
// Waiting

bool ProceduralSystem::IsCurrentLoadDone()
{
    // Looks through the stages in the order a request passes them. One that moves on between two
    // checks is then met at a later one; checked backwards, it could be missed.
    const std::uint32_t load = GetLoadCounter();
    auto ofLoad = [load](const GenerationRequest* request) { return request->material->GetLoadNumber() == load; };
    {
        ProceduralLockScope lock(m_LinkQueueLock);
        if (AnyOf(m_LinkQueue, [load](ProceduralSystemMaterial* material) { return material->GetLoadNumber() == load; }))
            return false;
    }
    {
        ProceduralLockScope lock(m_PendingLock);
        if (AnyOf(m_PendingRequests, ofLoad))
            return false;
    }
    {
        ProceduralLockScope lock(m_QueueLock);
        if (AnyOf(m_GenerationQueue, ofLoad))
            return false;
    }
    {
        ProceduralLockScope lock(m_CurrentLock);
        if (m_CurrentMaterial != nullptr && m_CurrentMaterial->GetLoadNumber() == load)
            return false;
    }
    ProceduralLockScope lock(m_CompletedLock);
    return !AnyOf(m_CompletedRequests, ofLoad);
}

bool ProceduralSystem::IsMaterialPending(ProceduralSystemMaterial* material)
{
    // Pending values are left out on purpose of the result: without a rebuild request they lead to
    // no generation that could be waited for.
    auto ofMaterial = [material](const GenerationRequest* request) { return request->material == material; };
    {
        ProceduralLockScope lock(m_LinkQueueLock);
        if (std::find(m_LinkQueue.begin(), m_LinkQueue.end(), material) != m_LinkQueue.end())
            return true;
    }
    {
        ProceduralLockScope lock(m_QueueLock);
        if (AnyOf(m_GenerationQueue, ofMaterial))
            return true;
    }
    {
        ProceduralLockScope lock(m_CurrentLock);
        if (m_CurrentMaterial == material)
            return true;
    }
    ProceduralLockScope lock(m_CompletedLock);
    return AnyOf(m_CompletedRequests, ofMaterial);
}

bool ProceduralSystem::WaitStep(LoadProgress* progress, std::uint32_t& linkedBefore)
{
    // On the main thread the wait has to drive Update itself, or the worker would not be woken and
    // results not uploaded. Other threads depend on the main thread to keep calling it.
    if (CurrentThreadIsMainThread())
        Update(false);
    if (progress != nullptr)
    {
        const std::uint32_t linked = m_LinkedCount.load(std::memory_order_acquire);
        // Reports only what was linked since the last step: a counter going from 3 to 5 steps by
        // 2.
        progress->Step(static_cast<float>(linked - linkedBefore));
        linkedBefore = linked;
    }
    Thread::SleepSeconds(0.001);
    return true;
}

void ProceduralSystem::WaitForAll(LoadProgress* progress)
{
    m_Waiting.store(true, std::memory_order_release);
    if (progress != nullptr)
    {
        ProceduralLockScope linkQueue(m_LinkQueueLock);
        // Progress is counted in linked materials, so the total grows by the number still waiting
        // to be linked.
        progress->total += static_cast<float>(m_LinkQueue.size());
    }
    std::uint32_t linkedBefore = m_LinkedCount.load(std::memory_order_acquire);
    while (!IsCurrentLoadDone())
        WaitStep(progress, linkedBefore);
    // Another thread may have linked and uploaded everything since the last pass.
    if (progress != nullptr)
        progress->Step(static_cast<float>(m_LinkedCount.load(std::memory_order_acquire) - linkedBefore));
    m_Waiting.store(false, std::memory_order_release);
}

void ProceduralSystem::WaitForMaterial(ProceduralSystemMaterial* material)
{
    m_Waiting.store(true, std::memory_order_release);
    // Only a placeholder: without a progress object WaitStep does not touch it.
    std::uint32_t linkedBefore = 0;
    while (IsMaterialPending(material))
        WaitStep(nullptr, linkedBefore);
    m_Waiting.store(false, std::memory_order_release);
}

std::size_t ProceduralSystem::CountCompletedRequests()
{
    ProceduralLockScope lock(m_CompletedLock);
    return m_CompletedRequests.size();
}

// The request the worker is generating has left the queue and is not counted.
std::size_t ProceduralSystem::CountQueuedRequests()
{
    ProceduralLockScope lock(m_QueueLock);
    return m_GenerationQueue.size();
}

std::size_t ProceduralSystem::CountPendingRequests()
{
    ProceduralLockScope lock(m_PendingLock);
    return m_PendingRequests.size();
}

// ---------------------------------------------------------------------------------------------
// Resources

ProcEngineHardResources ProceduralSystem::BuildHardResources(int usage, int processorCount, std::uint32_t memoryBudget)
{
    // Usage 1 takes one processor, 2 takes half, and other values take all, with at least one in
    // every case. With 8 processors and usage 2, slots 0 to 3 are used and 4 to 31 are not; beyond
    // 32 processors all slots are used.
    ProcEngineHardResources resources{};
    const int count = std::max(1, processorCount);
    int used = count;
    if (usage == 1)
        used = 1;
    else if (usage == 2)
        used = std::max(1, count / 2);
    for (int i = 0; i < 32; ++i)
        resources.processors[i] = i < used ? kProcProcessorUsed : kProcProcessorUnused;
    resources.memoryBudget = memoryBudget;
    return resources;
}

// Gives the budget in bytes. Levels outside 0 to 3 give 1, which WorkingBudgetForCacheLevel tests
// for.
std::uint32_t ProceduralSystem::BudgetForCacheLevel(int level)
{
    switch (level)
    {
    case 0:
        return 128 * kMiB;
    case 1:
        return 256 * kMiB;
    case 2:
        return 512 * kMiB;
    case 3:
        return 0;
    default:
        return 1;
    }
}

std::uint32_t ProceduralSystem::WorkingBudgetForCacheLevel(int level)
{
    const std::uint32_t budget = BudgetForCacheLevel(level);
    // A material on such a level still works with 128 MiB, the same as level 0.
    return budget == 1 ? 128 * kMiB : budget;
}

void ProceduralSystem::ApplyMemoryBudget(ProceduralSystemMaterial* material, bool useWorkingLevel, bool raiseLevel)
{
    ProcEngineHandle* handle = material->GetEngineHandle();
    if (handle == nullptr)
        return;
    // Raised before the budget is computed, so the new level counts at once: from level 0 to 1 the
    // budget goes from 128 to 256 MiB.
    if (raiseLevel)
        material->SetWorkingCacheLevel(material->GetWorkingCacheLevel() + 1);
    const std::uint32_t budget = useWorkingLevel ? WorkingBudgetForCacheLevel(material->GetWorkingCacheLevel())
                                                 : BudgetForCacheLevel(material->GetRequestedCacheLevel());
    const ProcEngineHardResources resources = BuildHardResources(GetProcessorUsage(), CountLogicalProcessors(), budget);
    const ProcEngineKit& kit = GetProcEngineKit();
    if (kit.ProcEngineSetHardResources(handle, 0, &resources, nullptr, nullptr) != kProcEngineOk)
        LogError("Failed to set procedural memory budget", material->GetMaterialInstanceID());
    // A raise comes from OnRaiseBudget, which runs inside ProcEngineStart, so the engine must not
    // be started again from there. In the other cases the start makes the engine take up the new
    // budget.
    if (!raiseLevel && kit.ProcEngineStart(handle, 0) != kProcEngineOk)
        LogError("Failed to update procedural memory budget", material->GetMaterialInstanceID());
}

void ProceduralSystem::SelectBudgetMaterial()
{
    ProceduralSystemMaterial* current = GetCurrentMaterial();
    if (current == nullptr)
        return;
    ProceduralLockScope budget(m_BudgetLock);
    // When generation moves to another engine handle, the previous one returns to its requested
    // level. With the same handle this is skipped, as the call below sets that handle anyway.
    if (m_BudgetMaterial != nullptr && m_BudgetMaterial->GetEngineHandle() != current->GetEngineHandle())
        ApplyMemoryBudget(m_BudgetMaterial, false, false);
    m_BudgetMaterial = current;
    ApplyMemoryBudget(current, true, false);
}

void ProceduralSystem::SetProcessorUsage(int usage)
{
    // The processor count takes effect with the next ApplyMemoryBudget, while the thread priority
    // changes right away.
    m_ProcessorUsage.store(usage, std::memory_order_relaxed);
    m_Thread.ChangePriority(usage == 2 || usage == 3 ? kThreadPriorityNormal : kThreadPriorityLowest);
}

// ---------------------------------------------------------------------------------------------
// Engine callbacks (worker, inside ProcEngineStart)

void ProceduralSystem::OnOutputReady(ProcEngineHandle* handle, std::uint32_t outputIndex, void* userValue)
{
    ProceduralSystem& system = *static_cast<ProceduralSystem*>(userValue);
    const ProcEngineKit& kit = GetProcEngineKit();
    ProcEngineOutputDesc description{};
    if (kit.ProcEngineGetOutputDesc(handle, outputIndex, &description) != kProcEngineOk)
        return;
    // The search yields the first uid not below the wanted one, so the texture has to confirm the
    // match. With 10 and 20 registered, 15 lands on 20 and is reported, while 25 finds no entry
    // and returns silently.
    auto entry = system.m_OutputTextures.lower_bound(description.uid);
    if (entry == system.m_OutputTextures.end())
        return;
    ProceduralSystemTexture* texture = entry->second;
    if (texture->GetLinkedUID() != description.uid)
    {
        char message[96];
        std::snprintf(message, sizeof(message), "Received procedural output %08x with no associated texture",
                      description.uid);
        ReportLogEntry(message, 0, "", 0, kLogModeWarning);
        return;
    }
    // Read without the lock, because the callback runs on the worker, the thread that sets this
    // pointer.
    GenerationRequest* request = system.m_CurrentRequest;
    if (request == nullptr)
        return;
    ProceduralSystemMaterial* material = request->material;
    // If the texture already has a record, emplace leaves it in place and returns it.
    auto inserted = request->outputs.emplace(texture, ProcEngineTexture{});
    ProcEngineTexture& record = inserted.first->second;
    // A second delivery of the same output replaces the first one's pixels.
    FreeWithLabel(record.pixels, kMemProcedural);
    // The reset drops the pointer just freed, so it cannot be freed again if the grab fails.
    record = ProcEngineTexture{};
    if (kit.ProcEngineGrabOutput(material->GetEngineHandle(), 2, description.uid, 1, &record) != kProcEngineOk)
    {
        LogError("Failed to retrieve procedural texture data", material->GetMaterialInstanceID());
        // Nothing to upload for it: an empty record would reach the texture otherwise.
        request->outputs.erase(inserted.first);
    }
}

void ProceduralSystem::OnRaiseBudget(ProcEngineHandle* handle, void* userValue)
{
    ProceduralSystem& system = *static_cast<ProceduralSystem*>(userValue);
    ProceduralSystemMaterial* material = system.GetCurrentMaterial();
    // Level 3 is the last one with its own budget, so raising stops there: 2 may go to 3, and 3
    // stays.
    if (material != nullptr && material->GetWorkingCacheLevel() != 3)
        system.ApplyMemoryBudget(material, true, true);
}

void ProceduralSystem::OnInputImage(ProcEngineHandle* handle, void* userValue, std::uint32_t inputIndex,
                                    std::uint32_t ignored, ProcEngineTextureInput* record)
{
    ProceduralSystem& system = *static_cast<ProceduralSystem*>(userValue);
    ProceduralSystemMaterial* material = system.GetCurrentMaterial();
    // The material writes the image into the engine's record; without a current material the
    // record is left untouched.
    if (material != nullptr && record != nullptr)
        material->ApplyTextureInput(inputIndex, *record);
}

// Nothing to do: ProcessNextRequest carries on when GenerateTextures returns.
void ProceduralSystem::OnRequestEnd(ProcEngineHandle*, void*)
{
}

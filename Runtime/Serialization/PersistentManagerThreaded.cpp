// The threaded half of the persistent object manager: objects read on the loading thread wait in
// the integration list until the main thread registers and awakes them.
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/Foundation/Time/Timer.h"
#include "Runtime/Objects/AwakeQueue.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Serialization/PersistentManager.h"

#include <algorithm>
#include <vector>

namespace
{
// How long the loading thread sleeps between checks of the integration list.
constexpr double kIntegrationPollSeconds = 0.1;
} // namespace

void LoadProgress::Step(float count)
{
    // The cap keeps extra steps from pushing the output past weight. With weight 0.5 and total 4,
    // the first step writes 0.125 and the fourth 0.5; a fifth changes nothing.
    done = std::min(done + count, total);
    if (output != nullptr)
        *output = total == 0.0f ? 1.0f : done * weight / total;
}

// The entry goes in before its object is read, which fixes its place in the integration order.
// List nodes do not move, so the returned pointer holds until that entry is removed, whatever is
// queued after it.
PersistentObjectManager::IntegrationEntry* PersistentObjectManager::QueueForIntegration(std::int32_t instanceID)
{
    std::lock_guard<std::recursive_mutex> lock(m_IntegrationLock);
    m_IntegrationList.push_back(IntegrationEntry{instanceID, nullptr, false});
    auto last = std::prev(m_IntegrationList.end());
    m_IntegrationIndex[instanceID] = last;
    m_IntegrationWaiting.store(m_IntegrationIndex.size(), std::memory_order_relaxed);
    return &*last;
}

// The object and the flag are published under the integration lock, so the main thread sees a
// fully read and thread-awoken object once it sees the flag.
void PersistentObjectManager::CompleteIntegrationEntry(IntegrationEntry* entry, Object* object)
{
    std::lock_guard<std::recursive_mutex> lock(m_IntegrationLock);
    entry->object = object;
    entry->completed = true;
}

// The loading-thread half of one object; the caller holds the main lock.
void PersistentObjectManager::ReadObjectOnLoadingThread(SerializedAssetFile& file, std::int32_t fileIndex,
                                                        std::int32_t localID, std::int32_t instanceID,
                                                        bool persistent)
{
    // The file is marked as being read first, so an unload during the read cannot close it
    // underneath. Because the entry is queued before reading, a nested ReadObjectThreaded for the
    // same ID finds it and returns its still null object instead of starting a second read.
    BeginFileRead(fileIndex);
    IntegrationEntry* entry = QueueForIntegration(instanceID);
    Object* object = nullptr;
    file.ReadObjectData(localID, instanceID, kCreateObjectFromNonMainThread, persistent, object);
    if (object != nullptr)
        object->ThreadAwake();
    // The entry is completed even when no object was produced. Left incomplete, it would stall
    // IntegrateThreadedObjects as soon as it reached the front of the list.
    CompleteIntegrationEntry(entry, object);
    EndFileRead();
}

// Tells whether ReadObjectThreaded has read the ID since the last ClearSinglyLoaded. The mark
// outlives the index entry, which disappears once the object is integrated.
bool PersistentObjectManager::IsSinglyLoaded(std::int32_t instanceID)
{
    std::lock_guard<std::recursive_mutex> lock(m_IntegrationLock);
    return m_SinglyLoaded.count(instanceID) != 0;
}

// Both batch loads call this after their loop, since the marks only serve to keep those loops from
// reading an object again.
void PersistentObjectManager::ClearSinglyLoaded()
{
    std::lock_guard<std::recursive_mutex> lock(m_IntegrationLock);
    m_SinglyLoaded.clear();
}

Object* PersistentObjectManager::ReadObjectThreaded(std::int32_t instanceID)
{
    std::lock_guard<LoadingManagerLock> lock(m_MainLock);
    {
        std::lock_guard<std::recursive_mutex> integration(m_IntegrationLock);
        // Read already (possibly without producing an object): never read twice.
        auto found = m_IntegrationIndex.find(instanceID);
        if (found != m_IntegrationIndex.end())
            return found->second->object;
    }
    // An unknown ID, or a file that does not open, returns null before anything is queued or
    // marked.
    SerializedObjectIdentifier identifier;
    if (!m_Remapper.InstanceIDToIdentifier(instanceID, identifier))
        return nullptr;
    SerializedAssetFile* file = GetStreamLocked(identifier.serializedFileIndex);
    if (file == nullptr)
        return nullptr;
    {
        // Marked before the read, so a running batch that reaches this ID later skips it even if
        // the main thread has integrated the object by then.
        std::lock_guard<std::recursive_mutex> integration(m_IntegrationLock);
        m_SinglyLoaded.insert(instanceID);
    }
    // During a preallocated file load, IDs of its range are read as not persistent, matching what
    // LoadFileCompletelyThreaded passes for its own objects.
    const bool persistent = !m_Remapper.IsInPreallocatedRange(instanceID);
    ReadObjectOnLoadingThread(*file, identifier.serializedFileIndex, identifier.localIdentifierInFile, instanceID,
                              persistent);
    // The integration lock was free since the entry was completed, so the main thread may have
    // taken the entry out already. It is looked up again rather than kept, and the result is null
    // if it is gone.
    std::lock_guard<std::recursive_mutex> integration(m_IntegrationLock);
    auto found = m_IntegrationIndex.find(instanceID);
    return found != m_IntegrationIndex.end() ? found->second->object : nullptr;
}

void PersistentObjectManager::LoadObjectsThreaded(const std::int32_t* instanceIDs, int count, LoadProgress& progress)
{
    if (count <= 0)
        return;
    std::lock_guard<LoadingManagerLock> lock(m_MainLock);
    // RemoveAlreadyLoadedIDs overwrites IDs with 0, so it works on a copy and the caller's array
    // stays as it was.
    std::vector<std::int32_t> ids(instanceIDs, instanceIDs + count);
    RemoveAlreadyLoadedIDs(ids.data(), count);
    for (std::int32_t instanceID : ids)
    {
        SerializedObjectIdentifier identifier;
        SerializedAssetFile* file = nullptr;
        // Reading one object may pull in others. For IDs 10 and 11, if reading 10 calls
        // ReadObjectThreaded for 11, then 11 is marked and the loop passes over it.
        if (instanceID != 0 && !IsSinglyLoaded(instanceID) &&
            m_Remapper.InstanceIDToIdentifier(instanceID, identifier))
            file = GetStreamLocked(identifier.serializedFileIndex);
        if (file != nullptr)
            ReadObjectOnLoadingThread(*file, identifier.serializedFileIndex, identifier.localIdentifierInFile,
                                      instanceID, true);
        // Skipped IDs count as well, otherwise progress would not reach its total.
        progress.Step();
    }
    ClearSinglyLoaded();
}

int PersistentObjectManager::LoadFileCompletelyThreaded(const std::string& pathName, const std::int32_t* localIDs,
                                                        std::int32_t* instanceIDs, int count, bool preallocateIDs,
                                                        LoadProgress& progress)
{
    std::lock_guard<LoadingManagerLock> lock(m_MainLock);
    const std::int32_t fileIndex = PathNameToIndex(pathName, true);
    SerializedAssetFile* file = GetStreamLocked(fileIndex);
    if (file == nullptr)
        return 1;

    std::vector<std::int32_t> allLocalIDs;
    std::vector<std::int32_t> allInstanceIDs;
    // The number of objects is known only now, so it is added to the total here: a file with 3
    // objects adds 3, and the loop below makes 3 steps.
    if (count == -1)
    {
        file->GetAllLocalIDs(allLocalIDs);
        allInstanceIDs.resize(allLocalIDs.size());
        localIDs = allLocalIDs.data();
        instanceIDs = allInstanceIDs.data();
        count = static_cast<int>(allLocalIDs.size());
        progress.total += static_cast<float>(count);
    }
    // Any negative count other than -1 is rejected before IDs are assigned.
    if (count < 0)
        return 1;

    if (preallocateIDs)
    {
        // The lower bound of 0 keeps a negative highest local ID out of the range request.
        if (!m_Remapper.PreallocateRange(fileIndex, std::max(file->GetHighestLocalID(), 0)))
        {
            const std::string message = "The objects of '" + pathName +
                                        "' cannot be given one instance-ID range; the file is not loaded.";
            ErrorString(message.c_str());
            return 1;
        }
        // A local ID outside the file's range has no object; it is skipped like an ID already loaded.
        for (int i = 0; i < count; ++i)
            instanceIDs[i] = m_Remapper.PreallocatedInstanceID(localIDs[i]);
    }
    else
    {
        for (int i = 0; i < count; ++i)
            instanceIDs[i] = m_Remapper.GetOrCreateInstanceID({fileIndex, localIDs[i]});
        // Zeroes are written in place, so each position still matches localIDs. Unless count was
        // -1 this is the caller's own array, which then shows 0 for objects loaded before.
        RemoveAlreadyLoadedIDs(instanceIDs, count);
    }

    for (int i = 0; i < count; ++i)
    {
        // Checked again for each object, because reading an earlier one may have read this one
        // through ReadObjectThreaded.
        if (instanceIDs[i] != 0 && !IsQueuedForIntegration(instanceIDs[i]))
            ReadObjectOnLoadingThread(*file, fileIndex, localIDs[i], instanceIDs[i], !preallocateIDs);
        progress.Step();
    }
    ClearSinglyLoaded();
    // The range has to last until the loop is over: ReadObjectThreaded tests IDs against it while
    // objects are being read.
    if (preallocateIDs)
        m_Remapper.ClearPreallocatedRange();
    return 0;
}

// Opens the gate for IntegrateThreadedObjects and polls until the list is empty. It must run on a
// thread other than the integrating one, and without the integration lock held, or the list would
// never drain.
void PersistentObjectManager::AllowIntegrationAndWait()
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_IntegrationLock);
        m_IntegrationAllowed.store(true, std::memory_order_relaxed);
    }
    while (HasThreadedObjectsToIntegrate())
        Thread::SleepSeconds(kIntegrationPollSeconds);
    // With the gate closed again, objects of the next load pile up until integration is next
    // allowed.
    std::lock_guard<std::recursive_mutex> lock(m_IntegrationLock);
    m_IntegrationAllowed.store(false, std::memory_order_relaxed);
}

bool PersistentObjectManager::HasThreadedObjectsToIntegrate()
{
    std::lock_guard<std::recursive_mutex> lock(m_IntegrationLock);
    // Entries still being read and entries without an object count too; they stay until they are
    // taken out of the list.
    return !m_IntegrationList.empty();
}

// Wider than its name: an ID read by ReadObjectThreaded still answers true after its integration,
// until the marks are cleared.
bool PersistentObjectManager::IsQueuedForIntegration(std::int32_t instanceID)
{
    std::lock_guard<std::recursive_mutex> lock(m_IntegrationLock);
    return m_IntegrationIndex.count(instanceID) != 0 || m_SinglyLoaded.count(instanceID) != 0;
}

void PersistentObjectManager::RemoveAlreadyLoadedIDs(std::int32_t* instanceIDs, int count)
{
    {
        // The index is checked before the loaded objects, and the order matters. The per-frame
        // step and IntegrateEarly remove an entry and register its object under one hold of this
        // lock, so an object missing from the index because of them is already registered when the
        // second check runs.
        std::lock_guard<std::recursive_mutex> lock(m_IntegrationLock);
        for (int i = 0; i < count; ++i)
            if (m_IntegrationIndex.count(instanceIDs[i]) != 0)
                instanceIDs[i] = 0;
    }
    LockInstanceIDMap();
    ClearLoadedInstanceIDs(instanceIDs, count);
    UnlockInstanceIDMap();
}

// Main thread, every frame: never waits for the loading thread (try-lock only) and integrates in
// reading order, at least one ready entry per call, until the time limit is passed.
void PersistentObjectManager::IntegrateThreadedObjects(double timeLimitSeconds)
{
    // The unlocked read spares frames without integration the lock.
    if (!m_IntegrationAllowed.load(std::memory_order_relaxed) || !m_IntegrationLock.try_lock())
        return;
    // The flag may have been cleared between the first read and getting the lock, so it is tested
    // again.
    if (!m_IntegrationAllowed.load(std::memory_order_relaxed) || m_IntegrationList.empty())
    {
        m_IntegrationLock.unlock();
        return;
    }
    const double start = SecondsSinceStartup();
    for (;;)
    {
        IntegrationEntry& first = m_IntegrationList.front();
        // An unfinished front entry ends the step instead of being skipped, which keeps the
        // reading order.
        if (!first.completed)
        {
            ErrorString("Stalling Integration because ThreadAwake for object is not completed");
            m_IntegrationLock.unlock();
            return;
        }
        // Copied out first, because the reference into the list is dead after pop_front.
        Object* object = first.object;
        m_IntegrationIndex.erase(first.instanceID);
        m_IntegrationWaiting.store(m_IntegrationIndex.size(), std::memory_order_relaxed);
        m_IntegrationList.pop_front();
        if (object != nullptr)
        {
            // Registered before the lock is released, so other threads find the object either
            // waiting or registered, with no gap between.
            Object::RegisterInstanceIDLocked(object);
            // Awaking can take long; without the lock held, the loading thread can go on queueing
            // and completing entries meanwhile.
            m_IntegrationLock.unlock();
            object->CheckConsistency();
            object->AwakeAfterLoad(kAwakeThreadedIntegration);
        }
        else
            m_IntegrationLock.unlock();

        if (!m_IntegrationAllowed.load(std::memory_order_relaxed) || !m_IntegrationLock.try_lock())
            return;
        // Time is checked only between entries, so one slow object can overrun: with a limit of
        // 0.01 s, an entry taking 0.03 s is finished and then the step ends. Leaving the test with
        // the lock held is what the next pass relies on.
        if (m_IntegrationList.empty() || SecondsSinceStartup() - start > timeLimitSeconds)
        {
            m_IntegrationLock.unlock();
            return;
        }
    }
}

// Empties the list whatever m_IntegrationAllowed says, and drops entries without an object.
// Objects are handed over unregistered, so registration is left to the user of the queue. No read
// may be in progress, because clearing frees the entry that read would complete.
void PersistentObjectManager::MoveThreadedObjectsToAwakeQueue(AwakeQueue& queue)
{
    std::lock_guard<std::recursive_mutex> lock(m_IntegrationLock);
    queue.Reserve(m_IntegrationList.size());
    for (IntegrationEntry& entry : m_IntegrationList)
        if (entry.object != nullptr)
            queue.Add(*entry.object);
    m_IntegrationIndex.clear();
    m_IntegrationWaiting.store(0, std::memory_order_relaxed);
    m_IntegrationList.clear();
}

// Integrates everything at once with no time limit. All objects are registered before the first
// one awakes, so one that looks up another by instance ID finds it whatever the awake order.
void PersistentObjectManager::IntegrateAllThreadedObjects()
{
    AwakeQueue queue(kMemTempAlloc);
    MoveThreadedObjectsToAwakeQueue(queue);
    queue.RegisterInstanceIDs();
    queue.CheckConsistencyAll();
    queue.AwakeAllByInstanceID(kAwakeThreadedIntegration);
}

// Unlike IntegrateAllThreadedObjects this registers nothing; the caller has to have done that for
// the queue beforehand.
void PersistentObjectManager::AwakeQueuedObjects(AwakeQueue& queue)
{
    queue.CheckConsistencyAll();
    queue.AwakeAllByInstanceID(kAwakeThreadedIntegration);
}

// Main thread, main lock held (ReadObject): an object that waits is integrated at once, out of
// order. Its loading-thread half is always complete here, because that half runs under the main
// lock too.
bool PersistentObjectManager::IntegrateEarly(std::int32_t instanceID, Object*& object)
{
    object = nullptr;
    // Entries are only added under the main lock, which this thread holds: an entry for this ID
    // would have been counted before the lock was taken, and other threads only remove entries.
    // So an empty count answers without the integration lock (the common, unthreaded load).
    if (m_IntegrationWaiting.load(std::memory_order_relaxed) == 0)
        return false;
    // Waits for the lock, unlike the per-frame step, because the caller needs this object now.
    m_IntegrationLock.lock();
    auto found = m_IntegrationIndex.find(instanceID);
    if (found == m_IntegrationIndex.end())
    {
        m_IntegrationLock.unlock();
        return false;
    }
    if (!found->second->completed)
    {
        m_IntegrationLock.unlock();
        ErrorString("Internal thread activation error. Activating object that has not been fully thread loaded.");
        return false;
    }
    object = found->second->object;
    // The list goes first: its iterator is stored in the index entry that the next line destroys.
    m_IntegrationList.erase(found->second);
    m_IntegrationIndex.erase(found);
    m_IntegrationWaiting.store(m_IntegrationIndex.size(), std::memory_order_relaxed);
    if (object != nullptr)
        Object::RegisterInstanceIDLocked(object);
    // As in the per-frame step, registration happens under the lock and awaking after it.
    m_IntegrationLock.unlock();
    if (object != nullptr)
    {
        object->CheckConsistency();
        object->AwakeAfterLoad(kAwakeThreadedIntegration);
    }
    return true;
}

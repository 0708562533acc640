/*
 * Sorts objects into eight buckets by class and wakes them bucket by bucket, so that lower buckets
 * are ready before higher ones. Add stores each object's instance ID, and the checking and waking
 * steps find the object again by that ID, so the IDs must resolve by then; RegisterInstanceIDs
 * serves this for new objects. Waking leaves the buckets filled until they are cleared. While a
 * bucket wakes, a per-thread pointer to its sorted IDs lets the objects ask whether another one is
 * in the same batch.
 */
#include "Runtime/Objects/AwakeQueue.h"

#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/ObjectReferences.h"

#include <algorithm>

namespace
{
ScriptExecutionOrderFunction g_ExecutionOrder = nullptr;
// The sorted instance IDs of the bucket this thread is awaking, or null.
thread_local const dynamic_array<std::int32_t>* t_BucketBeingAwoken = nullptr;

// Falls back to order 0 when the object no longer exists, no function is installed or the object
// is not a script.
int ExecutionOrderOf(std::int32_t instanceID)
{
    Object* object = InstanceIDToObject(instanceID);
    if (object == nullptr || g_ExecutionOrder == nullptr || !object->IsDerivedFromClass(ClassID::MonoBehaviour))
        return 0;
    return g_ExecutionOrder(object);
}
} // namespace

bool IsQueuedInBucketBeingAwoken(std::int32_t instanceID)
{
    // The binary search relies on AwakeBucket having sorted the IDs. ID 0 stands for no object and
    // is never reported as queued.
    return t_BucketBeingAwoken != nullptr && instanceID != 0 &&
           std::binary_search(t_BucketBeingAwoken->begin(), t_BucketBeingAwoken->end(), instanceID);
}

void SetScriptExecutionOrderFunction(ScriptExecutionOrderFunction function)
{
    g_ExecutionOrder = function;
}

// The order of the tests matters: scripts, animators, rigid bodies and canvases are components too
// and would land in bucket 4 if the general test came first.
int AwakeQueueBucketForClass(int classID)
{
    if (classID == ClassID::MonoBehaviour)
        return 7;
    if (classID == ClassID::TerrainData)
        return 6;
    if (classID == ClassID::Animator)
        return 5;
    if (classID == ClassID::Rigidbody || classID == ClassID::Rigidbody2D)
        return 2;
    if (classID == ClassID::Canvas)
        return 3;
    // Class IDs outside the table must not reach IsDerivedFrom; unless matched by ID, they end up
    // in bucket 1 with the other assets.
    const bool known = classID >= 0 && classID < kClassCount;
    if (classID == ClassID::GameObject || (known && IsDerivedFrom(classID, ClassID::Component)))
        return 4;
    if (known && IsDerivedFrom(classID, ClassID::GameManager))
        return 0;
    return 1;
}

AwakeQueue::AwakeQueue(MemoryLabel label)
{
    for (dynamic_array<Item>& bucket : m_Buckets)
        bucket = dynamic_array<Item>(label);
}

void AwakeQueue::Reserve(std::size_t count)
{
    for (int bucket = 1; bucket < kBucketCount; ++bucket)
        m_Buckets[bucket].reserve(count);
}

void AwakeQueue::Add(Object& object)
{
    const int classID = object.GetClassID();
    dynamic_array<Item>& bucket = m_Buckets[AwakeQueueBucketForClass(classID)];
    if (bucket.size() == bucket.capacity())
        bucket.reserve(bucket.capacity() == 0 ? 1 : bucket.capacity() * 2);
    bucket.push_back(Item{&object, object.GetInstanceID(), classID});
}

void AwakeQueue::RegisterInstanceIDs()
{
    // Taken once for the whole batch, which is why the loop calls the NoLock variant.
    LockInstanceIDMap();
    for (const dynamic_array<Item>& bucket : m_Buckets)
    {
        for (const Item& item : bucket)
            Object::RegisterInstanceIDNoLock(item.object);
    }
    UnlockInstanceIDMap();
}

void AwakeQueue::AwakeBucket(int bucket, int awakeMode)
{
    // Found again by ID: an object destroyed since it was queued is never touched through its
    // stale address (a file object is loaded again).
    dynamic_array<std::int32_t> queued(kMemTempAlloc);
    queued.reserve(m_Buckets[bucket].size());
    for (const Item& item : m_Buckets[bucket])
        queued.push_back(item.instanceID);
    // Sorted for the binary search alone; the loop below still wakes in the bucket's own order.
    std::sort(queued.begin(), queued.end());
    // An awakening may wake another queue on this thread. Saving the outer list and restoring it
    // afterwards lets the outer bucket's queries work again, and keeps the pointer from outliving
    // the local array.
    const dynamic_array<std::int32_t>* outer = t_BucketBeingAwoken;
    t_BucketBeingAwoken = &queued;
    // The bucket must not be added to or cleared while this loop walks it.
    for (const Item& item : m_Buckets[bucket])
    {
        if (item.instanceID == 0)
            continue;
        if (Object* object = InstanceIDToObject(item.instanceID))
            object->AwakeAfterLoad(awakeMode);
    }
    t_BucketBeingAwoken = outer;
}

void AwakeQueue::SortBucketByInstanceID(int bucket)
{
    std::stable_sort(m_Buckets[bucket].begin(), m_Buckets[bucket].end(),
                     [](const Item& a, const Item& b) { return a.instanceID < b.instanceID; });
}

void AwakeQueue::SortScriptsByExecutionOrder()
{
    dynamic_array<Item>& scripts = m_Buckets[7];
    struct Keyed
    {
        int order;
        Item item;
    };
    // Each order is fetched once up front, as it may mean loading a script, and stays fixed during
    // the sort. Lower orders come first: -100 precedes 0, and of two scripts with order 0, ID 9
    // precedes ID 5.
    dynamic_array<Keyed> keyed(kMemTempAlloc);
    keyed.reserve(scripts.size());
    for (const Item& item : scripts)
        keyed.push_back(Keyed{ExecutionOrderOf(item.instanceID), item});
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.order != b.order)
            return a.order < b.order;
        return a.item.instanceID > b.item.instanceID;
    });
    for (std::size_t i = 0; i < keyed.size(); ++i)
        scripts[i] = keyed[i].item;
}

void AwakeQueue::CheckConsistencyAll()
{
    for (const dynamic_array<Item>& bucket : m_Buckets)
    {
        for (const Item& item : bucket)
        {
            if (item.instanceID == 0)
                continue;
            if (Object* object = InstanceIDToObject(item.instanceID))
                object->CheckConsistency();
        }
    }
}

void AwakeQueue::AwakeAll(int awakeMode)
{
    SortScriptsByExecutionOrder();
    for (int bucket = 0; bucket < kBucketCount; ++bucket)
        AwakeBucket(bucket, awakeMode);
}

// Wakes in ascending ID order within each bucket, scripts included, so execution orders play no
// part here. The sorting is finished for all buckets before the first object wakes.
void AwakeQueue::AwakeAllByInstanceID(int awakeMode)
{
    for (int bucket = 0; bucket < kBucketCount; ++bucket)
        SortBucketByInstanceID(bucket);
    for (int bucket = 0; bucket < kBucketCount; ++bucket)
        AwakeBucket(bucket, awakeMode);
}

// Lets a caller wake the batch in stages; the items stay queued, so a second call would wake them
// again unless ClearBucket comes between.
void AwakeQueue::AwakeBucketByInstanceID(int bucket, int awakeMode)
{
    SortBucketByInstanceID(bucket);
    AwakeBucket(bucket, awakeMode);
}

// Drops the queue's entries; the objects themselves are not owned by the queue and live on.
void AwakeQueue::ClearBucket(int bucket)
{
    m_Buckets[bucket].clear();
}

void AwakeQueue::ClearAll()
{
    for (int bucket = 0; bucket < kBucketCount; ++bucket)
        ClearBucket(bucket);
}

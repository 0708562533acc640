#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Memory/MemoryLabel.h"

#include <cstdint>

class Object;

// Awake modes passed to AwakeAfterLoad.
enum AwakeMode : int
{
    kAwakeAddedToInactiveGameObject = 0,
    kAwakeLoadedOnDemand = 1,
    kAwakeThreadedIntegration = 3,
    kAwakeCreatedAtRuntime = 4,
    kAwakeActivated = 8,
};

// The script seam of the execution-order sort: the execution order of a script component's script
// (its m_Script's m_ExecutionOrder, loading the script when needed). Installed by the scripting
// bridge; without it every script sorts with order 0.
typedef int (*ScriptExecutionOrderFunction)(Object* scriptComponent);
void SetScriptExecutionOrderFunction(ScriptExecutionOrderFunction function);

// The bucket of a class: 0 game managers, 1 other assets, 2 rigid bodies, 3 canvases, 4 game
// objects and components, 5 animators, 6 terrain data, 7 scripts.
int AwakeQueueBucketForClass(int classID);

// True while this thread awakes a bucket of a queue that holds the instance ID (the innermost one
// when an awakening starts another). An object whose awakening walks its descendants leaves that
// walk to a queued ancestor, so waking a deep hierarchy stays linear.
bool IsQueuedInBucketBeingAwoken(std::int32_t instanceID);

// A batch of new or loaded objects, awoken bucket by bucket.
class AwakeQueue
{
public:
    static constexpr int kBucketCount = 8;

    struct Item
    {
        Object* object;
        std::int32_t instanceID;
        int classID;
    };

    explicit AwakeQueue(MemoryLabel label);

    // Room for n items in every bucket but the managers'.
    void Reserve(std::size_t count);
    void Add(Object& object);
    // Registers every queued object's ID under one acquisition of the registry lock.
    void RegisterInstanceIDs();
    // Scripts sorted by execution order (ties: higher instance ID first); other buckets in the
    // order added.
    void AwakeAll(int awakeMode);
    // Repairs every queued object that still exists (CheckConsistency), before any of them wakes,
    // so no AwakeAfterLoad sees a stored value or link that the repair would have refused.
    void CheckConsistencyAll();
    void AwakeAllByInstanceID(int awakeMode);
    void AwakeBucketByInstanceID(int bucket, int awakeMode);
    void ClearBucket(int bucket);
    void ClearAll();

    const dynamic_array<Item>& Bucket(int bucket) const { return m_Buckets[bucket]; }

private:
    void AwakeBucket(int bucket, int awakeMode);
    void SortBucketByInstanceID(int bucket);
    void SortScriptsByExecutionOrder();

    dynamic_array<Item> m_Buckets[kBucketCount];
};

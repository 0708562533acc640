/*
 * Keeps every registered body in one of a fixed number of depth buckets, with a map from body to
 * bucket beside them. SetDepth and Remove change both structures together, so the map can answer
 * lookups and counts without searching the buckets. ForEach in the header goes through BucketSize,
 * CopyBucket and BucketOf. Bodies are held as plain pointers and are not owned.
 */
#include "Runtime/Physics/PhysicsBodyRegistry.h"

#include "Runtime/Foundation/Log/LogAssert.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace PhysicsBodyRegistry
{
namespace
{
struct Registry
{
    std::vector<Rigidbody*> buckets[kBucketCount];
    std::unordered_map<const Rigidbody*, int> bucketOf;
};

Registry& GetRegistry()
{
    static Registry registry;
    return registry;
}
} // namespace

void SetDepth(Rigidbody* body, int depth)
{
    // Leaving the old bucket first keeps a body from being listed twice when its depth changes.
    Remove(body);
    if (depth >= kBucketCount - 1)
    {
        // Deeper bodies share the last bucket; their order among themselves is then by insertion.
        WarningString("Too deep hierarchy to perform rigidbody ordering. Nested rigidbodies might look strange");
        depth = kBucketCount - 1;
    }
    // A negative depth lands in bucket 0, as a depth of 70 lands in 63.
    depth = std::max(depth, 0);
    Registry& registry = GetRegistry();
    // The most recently bucketed body comes first.
    registry.buckets[depth].insert(registry.buckets[depth].begin(), body);
    registry.bucketOf[body] = depth;
}

void Remove(Rigidbody* body)
{
    Registry& registry = GetRegistry();
    const auto found = registry.bucketOf.find(body);
    if (found == registry.bucketOf.end())
        return;
    std::vector<Rigidbody*>& bucket = registry.buckets[found->second];
    bucket.erase(std::remove(bucket.begin(), bucket.end(), body), bucket.end());
    registry.bucketOf.erase(found);
}

int BucketOf(const Rigidbody* body)
{
    const Registry& registry = GetRegistry();
    const auto found = registry.bucketOf.find(body);
    return found == registry.bucketOf.end() ? -1 : found->second;
}

int Count()
{
    return static_cast<int>(GetRegistry().bucketOf.size());
}

int BucketSize(int bucket)
{
    return static_cast<int>(GetRegistry().buckets[bucket].size());
}

void CopyBucket(int bucket, Rigidbody** out, int capacity, int& count)
{
    // The bucket index is not checked here and must lie in 0..63.
    const std::vector<Rigidbody*>& bodies = GetRegistry().buckets[bucket];
    count = std::min(capacity, static_cast<int>(bodies.size()));
    std::copy_n(bodies.begin(), count, out);
}
} // namespace PhysicsBodyRegistry

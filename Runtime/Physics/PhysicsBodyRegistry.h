#pragma once

// The rigid bodies whose actors live in the main scene, bucketed by their Transform's hierarchy
// depth so the write-back of simulated poses reaches parents before children. Bodies register
// themselves; the stepping walks the buckets.

class Rigidbody;

namespace PhysicsBodyRegistry
{
constexpr int kBucketCount = 64;

// Puts the body at the front of the bucket of its depth (moving it when it was bucketed already).
// Depths from 63 share the last bucket and warn that the ordering among them is lost.
void SetDepth(Rigidbody* body, int depth);
// Takes the body out of its bucket (nothing when it is in none).
void Remove(Rigidbody* body);
int BucketOf(const Rigidbody* body); // -1 when in none
// Calls visit for every body, shallow buckets first. The bodies of a bucket are copied before
// they are visited, so a visit may move or remove bodies.
template <typename Visit>
void ForEach(Visit&& visit);
int Count();

// For ForEach: the bodies of one bucket, copied.
void CopyBucket(int bucket, Rigidbody** out, int capacity, int& count);
int BucketSize(int bucket);
} // namespace PhysicsBodyRegistry

#include <vector>

template <typename Visit>
void PhysicsBodyRegistry::ForEach(Visit&& visit)
{
    std::vector<Rigidbody*> bodies;
    for (int bucket = 0; bucket < kBucketCount; ++bucket)
    {
        const int size = BucketSize(bucket);
        if (size == 0)
            continue;
        bodies.resize(static_cast<std::size_t>(size));
        int count = 0;
        CopyBucket(bucket, bodies.data(), size, count);
        for (int i = 0; i < count; ++i)
        {
            // A visit may have removed a later body of the copy.
            if (BucketOf(bodies[static_cast<std::size_t>(i)]) >= 0)
                visit(bodies[static_cast<std::size_t>(i)]);
        }
    }
}

#pragma once

#include "Runtime/Foundation/Math/Vector3.h"

#include <cstddef>
#include <cstdint>

// A key of the collision cache: where (a voxel) and which way (one of six faces) a particle
// travels, hashed. The face is mixed into the low word, which also picks the bucket.
struct VoxelKey
{
    std::uint32_t low = 0;
    std::uint32_t high = 0;

    bool operator==(const VoxelKey& other) const { return low == other.low && high == other.high; }
    bool operator!=(const VoxelKey& other) const { return !(*this == other); }
};

// A cached hit: the plane (normal and distance) and the two collider IDs the hit named.
struct VoxelCacheEntry
{
    Vector3f normal{0.0f, 0.0f, 0.0f};
    float distance = 0.0f;
    std::int32_t colliderA = 0;
    std::int32_t colliderB = 0;
};

struct VoxelCoordinates
{
    std::int32_t x;
    std::int32_t y;
    std::int32_t z;
};

// Hits of earlier raycasts by (voxel, face): an open-addressing table with the dense map's rules
// (power-of-two bucket counts from 32, triangular probing, enlarged before it would pass half
// full). Entries are only added or overwritten. One system's update or the main thread uses it,
// never two threads at once.
class ParticleCollisionVoxelCache
{
public:
    static constexpr std::size_t kMinimumBuckets = 32;

    ParticleCollisionVoxelCache();
    ~ParticleCollisionVoxelCache();
    ParticleCollisionVoxelCache(const ParticleCollisionVoxelCache&) = delete;
    ParticleCollisionVoxelCache& operator=(const ParticleCollisionVoxelCache&) = delete;

    // False for a key never stored, and for positions or sizes no voxel holds (not finite, size
    // not above 0) or that meet the table's empty key.
    bool Lookup(const Vector3f& position, const Vector3f& direction, float voxelSize, VoxelCacheEntry& entry) const;
    // Stores the entry for the key, replacing the value of a key already there. False (nothing
    // stored) for what Lookup refuses.
    bool Insert(const Vector3f& position, const Vector3f& direction, const VoxelCacheEntry& entry, float voxelSize);

    // The voxel of a position: (x / s, y / 4s, z / s) floored, saturated to the int range; NaN to 0.
    static VoxelCoordinates ComputeVoxelCoordinates(const Vector3f& position, float voxelSize);
    // 0 +x, 1 -x, 2 +y, 3 -y, 4 +z, 5 -z; ties go to x, then y; a zero component counts as negative.
    static int DirectionFace(const Vector3f& direction);
    static VoxelKey ComputeKey(const Vector3f& position, const Vector3f& direction, float voxelSize);
    static VoxelKey ComputeKey(const VoxelCoordinates& voxel, int face);
    static VoxelKey EmptyKey();
    static VoxelKey DeletedKey();

    std::size_t BucketCount() const { return m_BucketCount; }
    std::size_t ElementCount() const { return m_ElementCount; }

private:
    struct Bucket
    {
        VoxelKey key;
        VoxelCacheEntry value;
    };

    bool UsableKey(const Vector3f& position, float voxelSize, VoxelKey& key, const Vector3f& direction) const;
    // The bucket of key, or where it would go; found tells which.
    std::size_t FindPosition(const VoxelKey& key, bool& found) const;
    bool Rebuild(std::size_t bucketCount);

    // Nothing is ever removed, so no bucket holds the deleted key's tag while this is 0 and the
    // key of voxel (0, 0, 0), face 0 (which the deleted key equals) is stored like any other.
    std::size_t m_DeletedCount = 0;
    Bucket m_Deleted;
    Bucket m_Empty;
    Bucket* m_Buckets = nullptr;
    std::size_t m_BucketCount = 0;
    // Live entries and deleted buckets together.
    std::size_t m_ElementCount = 0;
    std::size_t m_ShrinkThreshold = 0;
    std::size_t m_EnlargeThreshold = 0;
};

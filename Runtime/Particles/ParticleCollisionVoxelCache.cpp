/*
 * Remembers collision hits under a hash of the voxel a position lies in and the dominant signed
 * axis of its direction, so close queries heading the same way share one entry. Lookup and Insert
 * both get their key from UsableKey and probe with FindPosition; Insert also grows the table
 * through Rebuild. A probe stops at a bucket holding the empty key, so free buckets must always
 * remain and that key is never stored.
 */
#include "Runtime/Particles/ParticleCollisionVoxelCache.h"

#include "Runtime/Foundation/Hash/MurmurHash.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace
{
constexpr std::uint64_t kVoxelSeed = (std::uint64_t(0xDEADBEEFu) << 32) | 0x186726FEu;

// floor, then to int with saturation: a far-away or NaN coordinate must still name a voxel.
std::int32_t SaturatingFloor(float value)
{
    const float floored = std::floor(value);
    if (!(floored == floored))
        return 0;
    // The float literal rounds to 2^31, so everything that passes this test fits an int; casting a
    // larger value would be undefined.
    if (floored >= 2147483647.0f)
        return INT32_MAX;
    if (floored <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<std::int32_t>(floored);
}

void StoreLittleEndian(std::uint8_t* out, std::int32_t value)
{
    // The fixed byte order gives the hash the same input bytes on every platform.
    const auto bits = static_cast<std::uint32_t>(value);
    out[0] = static_cast<std::uint8_t>(bits);
    out[1] = static_cast<std::uint8_t>(bits >> 8);
    out[2] = static_cast<std::uint8_t>(bits >> 16);
    out[3] = static_cast<std::uint8_t>(bits >> 24);
}

// The smallest power of two, at least 32, of which elements is less than half.
std::size_t BucketCountFor(std::size_t elements)
{
    // 15 elements give 32 buckets; 16 already give 64, which leaves room to add more before the
    // next rebuild.
    std::size_t count = ParticleCollisionVoxelCache::kMinimumBuckets;
    while (elements >= count / 2)
        count *= 2;
    return count;
}
} // namespace

VoxelCoordinates ParticleCollisionVoxelCache::ComputeVoxelCoordinates(const Vector3f& position, float voxelSize)
{
    // Voxels are four times as tall as they are wide. With size 0.5, (1.2, 3.0, -0.1) gives 2.4,
    // 1.5 and -0.2, hence voxel (2, 1, -1).
    return VoxelCoordinates{SaturatingFloor(position.x / voxelSize), SaturatingFloor(position.y / (4.0f * voxelSize)),
                            SaturatingFloor(position.z / voxelSize)};
}

int ParticleCollisionVoxelCache::DirectionFace(const Vector3f& d)
{
    const float ax = std::fabs(d.x);
    const float ay = std::fabs(d.y);
    const float az = std::fabs(d.z);
    // The zero vector passes this test too and gets face 1.
    if (ay <= ax && az <= ax)
        return d.x > 0.0f ? 0 : 1;
    if (az > ay)
        return d.z > 0.0f ? 4 : 5;
    return d.y > 0.0f ? 2 : 3;
}

VoxelKey ParticleCollisionVoxelCache::ComputeKey(const VoxelCoordinates& voxel, int face)
{
    std::uint8_t bytes[12];
    StoreLittleEndian(bytes, voxel.x);
    StoreLittleEndian(bytes + 4, voxel.y);
    StoreLittleEndian(bytes + 8, voxel.z);
    const std::uint64_t h = MurmurHash64A(bytes, sizeof(bytes), kVoxelSeed);
    VoxelKey key;
    // Faces 0 to 5 differ only in the low three bits, so the six keys of one voxel are distinct
    // and, with at least 32 buckets, start probing at six different buckets.
    key.low = static_cast<std::uint32_t>(h) ^ static_cast<std::uint32_t>(face);
    key.high = static_cast<std::uint32_t>(h >> 32);
    return key;
}

VoxelKey ParticleCollisionVoxelCache::ComputeKey(const Vector3f& position, const Vector3f& direction, float voxelSize)
{
    return ComputeKey(ComputeVoxelCoordinates(position, voxelSize), DirectionFace(direction));
}

VoxelKey ParticleCollisionVoxelCache::EmptyKey()
{
    // Saturates to INT32_MAX on each axis, with face 0. A finite but very distant position can
    // produce the same key, which is why UsableKey compares against it.
    const Vector3f far(FLT_MAX, FLT_MAX, FLT_MAX);
    return ComputeKey(far, far, 1.0f);
}

VoxelKey ParticleCollisionVoxelCache::DeletedKey()
{
    const Vector3f tiny(FLT_MIN, FLT_MIN, FLT_MIN);
    return ComputeKey(tiny, tiny, 1.0f);
}

ParticleCollisionVoxelCache::ParticleCollisionVoxelCache()
{
    // Must be set before Rebuild, which fills the new buckets with m_Empty.
    m_Empty.key = EmptyKey();
    m_Deleted.key = DeletedKey();
    Rebuild(kMinimumBuckets);
}

ParticleCollisionVoxelCache::~ParticleCollisionVoxelCache()
{
    MORVO_FREE(kMemParticles, m_Buckets);
}

// Moves the live entries into a new table and drops deleted buckets. bucketCount must be a power
// of two, for the mask, and above the number of live entries, or the probe below would never end.
// The allocation comes first, so on failure the old table stays as it was.
bool ParticleCollisionVoxelCache::Rebuild(std::size_t bucketCount)
{
    auto* fresh = static_cast<Bucket*>(MORVO_MALLOC_ALIGNED(kMemParticles, bucketCount * sizeof(Bucket), alignof(Bucket)));
    if (fresh == nullptr)
        return false;
    for (std::size_t i = 0; i < bucketCount; ++i)
        fresh[i] = m_Empty;
    const std::size_t mask = bucketCount - 1;
    std::size_t live = 0;
    for (std::size_t i = 0; i < m_BucketCount; ++i)
    {
        const Bucket& old = m_Buckets[i];
        if (old.key == m_Empty.key || (m_DeletedCount > 0 && old.key == m_Deleted.key))
            continue;
        std::size_t index = old.key.low & mask;
        // Keys in the old table are unique, so looking for an empty bucket is enough. The steps
        // grow by one each time: from bucket 30 of 32 the probe goes to 31, 1, 4, and with a
        // power-of-two count it reaches every bucket.
        for (std::size_t probe = 1; fresh[index].key != m_Empty.key; ++probe)
            index = (index + probe) & mask;
        fresh[index] = old;
        ++live;
    }
    MORVO_FREE(kMemParticles, m_Buckets);
    m_Buckets = fresh;
    m_BucketCount = bucketCount;
    m_ElementCount = live;
    m_DeletedCount = 0;
    m_EnlargeThreshold = static_cast<std::size_t>(bucketCount * 0.5);
    m_ShrinkThreshold = static_cast<std::size_t>(bucketCount * 0.2);
    return true;
}

std::size_t ParticleCollisionVoxelCache::FindPosition(const VoxelKey& key, bool& found) const
{
    const std::size_t mask = m_BucketCount - 1;
    std::size_t index = key.low & mask;
    // m_BucketCount stands for "none seen". A deleted bucket is only remembered, not returned at
    // once, because the key may still lie further along the probe.
    std::size_t firstDeleted = m_BucketCount;
    // The table is at most half full, so the probe meets an empty bucket.
    for (std::size_t probe = 1;; ++probe)
    {
        const Bucket& bucket = m_Buckets[index];
        if (m_DeletedCount > 0 && bucket.key == m_Deleted.key)
        {
            if (firstDeleted == m_BucketCount)
                firstDeleted = index;
        }
        else if (bucket.key == key)
        {
            found = true;
            return index;
        }
        else if (bucket.key == m_Empty.key)
        {
            found = false;
            return firstDeleted != m_BucketCount ? firstDeleted : index;
        }
        index = (index + probe) & mask;
    }
}

// Gives Lookup and Insert the same rules for what can be stored. The key is meaningful only when
// this returns true. The size test is negated so that a NaN size fails it as well.
bool ParticleCollisionVoxelCache::UsableKey(const Vector3f& position, float voxelSize, VoxelKey& key,
                                            const Vector3f& direction) const
{
    // A NaN or infinite position, or a size no voxel has, names no voxel; a key equal to the empty
    // key would be taken for an empty bucket and break the probe sequences.
    if (!(voxelSize > 0.0f) || !std::isfinite(voxelSize) || !IsFinite(position))
        return false;
    key = ComputeKey(position, direction, voxelSize);
    return key != m_Empty.key;
}

bool ParticleCollisionVoxelCache::Lookup(const Vector3f& position, const Vector3f& direction, float voxelSize,
                                         VoxelCacheEntry& entry) const
{
    VoxelKey key;
    if (!UsableKey(position, voxelSize, key, direction))
        return false;
    bool found = false;
    const std::size_t index = FindPosition(key, found);
    if (!found)
        return false;
    // The caller's entry is written only on a hit.
    entry = m_Buckets[index].value;
    return true;
}

bool ParticleCollisionVoxelCache::Insert(const Vector3f& position, const Vector3f& direction,
                                         const VoxelCacheEntry& entry, float voxelSize)
{
    VoxelKey key;
    if (!UsableKey(position, voxelSize, key, direction))
        return false;
    bool found = false;
    std::size_t index = FindPosition(key, found);
    if (found)
    {
        m_Buckets[index].value = entry;
        return true;
    }
    // With 32 buckets the threshold is 16, so the 17th entry triggers a rebuild to 64. Overwriting
    // a known key returned earlier and never grows the table. If the allocation fails, the new
    // entry is not stored and the old table stays in use.
    if (m_ElementCount + 1 > m_EnlargeThreshold)
    {
        if (!Rebuild(BucketCountFor(m_ElementCount - m_DeletedCount + 1)))
            return false;
        // The rebuild moved the entries, so the earlier index no longer applies.
        index = FindPosition(key, found);
    }
    // m_ElementCount already includes deleted buckets, so reusing one only lowers the deleted
    // count.
    if (m_DeletedCount > 0 && m_Buckets[index].key == m_Deleted.key)
        --m_DeletedCount;
    else
        ++m_ElementCount;
    m_Buckets[index] = Bucket{key, entry};
    return true;
}

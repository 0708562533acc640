/*
 * Checks how a position, a direction and a voxel size become a voxel, a face and a hashed key, and
 * how the table built on those keys stores, replaces and finds collision entries. The first test
 * pins the key arithmetic through the static functions alone. The other two go through Insert and
 * Lookup, which meet at the same bucket when they are given the same size and a position and
 * direction in the same voxel and face. The last one also covers the input that both calls must
 * refuse.
 */
#include "Runtime/Foundation/Hash/MurmurHash.h"
#include "Runtime/Particles/ParticleCollisionVoxelCache.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

namespace
{
// The second collider is one above the first, so a test that reads colliderB also notices the two
// fields being swapped or one copied over the other.
VoxelCacheEntry Entry(float distance, std::int32_t collider)
{
    VoxelCacheEntry entry;
    entry.normal = Vector3f(0.0f, 1.0f, 0.0f);
    entry.distance = distance;
    entry.colliderA = collider;
    entry.colliderB = collider + 1;
    return entry;
}
} // namespace

TEST(ParticleCollisionVoxelCache, VoxelsFacesAndKeys)
{
    // Coordinates are rounded down, not towards zero: x -0.4 gives -1. A voxel is four sizes tall,
    // so at size 0.5 the position (1.2, -2.1, 0.6) divides to (2.4, -1.05, 1.2) and lands in (2,
    // -2, 1).
    struct VoxelCase
    {
        const char* name;
        Vector3f position;
        float size;
        VoxelCoordinates expected;
    } voxels[] = {
        {"x 0.4", Vector3f(0.4f, 0.0f, 0.0f), 1.0f, {0, 0, 0}},
        {"x -0.4", Vector3f(-0.4f, 0.0f, 0.0f), 1.0f, {-1, 0, 0}},
        {"y four times taller", Vector3f(0.0f, 3.9f, 0.0f), 1.0f, {0, 0, 0}},
        {"y past four", Vector3f(0.0f, 4.1f, -0.1f), 1.0f, {0, 1, -1}},
        {"half size", Vector3f(1.2f, -2.1f, 0.6f), 0.5f, {2, -2, 1}},
        {"far away saturates", Vector3f(1e30f, -1e30f, FLT_MAX), 1.0f, {INT32_MAX, INT32_MIN, INT32_MAX}},
        {"NaN to 0", Vector3f(std::nanf(""), 0.5f, 0.5f), 1.0f, {0, 0, 0}},
    };
    for (const VoxelCase& c : voxels)
    {
        SCOPED_TRACE(c.name);
        const VoxelCoordinates v = ParticleCollisionVoxelCache::ComputeVoxelCoordinates(c.position, c.size);
        EXPECT_EQ(v.x, c.expected.x);
        EXPECT_EQ(v.y, c.expected.y);
        EXPECT_EQ(v.z, c.expected.z);
    }

    // Faces run +x, -x, +y, -y, +z, -z from 0 to 5 and follow the longest component. On a tie x
    // wins over y and y over z. The zero vector picks x, and since 0 is not positive it gets face
    // 1.
    struct FaceCase
    {
        Vector3f direction;
        int face;
    } faces[] = {
        {Vector3f(1, 1, 0), 0},  {Vector3f(0, 1, 1), 2},  {Vector3f(0, 0, 0), 1},  {Vector3f(-2, 1, 1), 1},
        {Vector3f(0, -3, 1), 3}, {Vector3f(0, 1, 2), 4},  {Vector3f(1, 0, -2), 5}, {Vector3f(0, 0, 1), 4},
    };
    for (const FaceCase& c : faces)
        EXPECT_EQ(ParticleCollisionVoxelCache::DirectionFace(c.direction), c.face)
            << c.direction.x << " " << c.direction.y << " " << c.direction.z;

    // One voxel, two faces: two keys; one voxel and face: one key wherever in the voxel.
    const VoxelKey up = ParticleCollisionVoxelCache::ComputeKey(Vector3f(0.1f, 0.1f, 0.1f), Vector3f(0, 1, 0), 1.0f);
    const VoxelKey east = ParticleCollisionVoxelCache::ComputeKey(Vector3f(0.1f, 0.1f, 0.1f), Vector3f(1, 0, 0), 1.0f);
    // 3.9 divided by the voxel height of 4 is still row 0, and (0, 5, 1) is longest along +y, so
    // both halves of the key match those of the first call.
    const VoxelKey upElsewhere = ParticleCollisionVoxelCache::ComputeKey(Vector3f(0.9f, 3.9f, 0.8f), Vector3f(0, 5, 1), 1.0f);
    EXPECT_NE(up, east);
    EXPECT_EQ(up, upElsewhere);

    // The key is MurmurHash64A of the three little-endian ints with the seed, the face in the low word.
    const std::uint8_t bytes[12] = {2, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 7, 0, 0, 0};
    const std::uint64_t h = MurmurHash64A(bytes, sizeof(bytes), 0xDEADBEEF186726FEull);
    // The face goes into the low word after hashing. The six faces of a voxel therefore share
    // their high word and differ in the three lowest bits of the low one.
    const VoxelKey key = ParticleCollisionVoxelCache::ComputeKey(VoxelCoordinates{2, -2, 7}, 3);
    EXPECT_EQ(key.low, static_cast<std::uint32_t>(h) ^ 3u);
    EXPECT_EQ(key.high, static_cast<std::uint32_t>(h >> 32));
    // Both marker keys are hashes of real voxels with face 0, so an ordinary position can produce
    // them. The last test relies on this.
    EXPECT_EQ(ParticleCollisionVoxelCache::DeletedKey(), ParticleCollisionVoxelCache::ComputeKey(VoxelCoordinates{0, 0, 0}, 0));
    EXPECT_EQ(ParticleCollisionVoxelCache::EmptyKey(),
              ParticleCollisionVoxelCache::ComputeKey(VoxelCoordinates{INT32_MAX, INT32_MAX, INT32_MAX}, 0));
}

TEST(ParticleCollisionVoxelCache, GrowsFromThirtyTwoBucketsAndReplacesValues)
{
    ParticleCollisionVoxelCache cache;
    EXPECT_EQ(cache.BucketCount(), 32u);
    const Vector3f up(0.0f, 1.0f, 0.0f);
    for (int i = 0; i < 16; ++i)
        ASSERT_TRUE(cache.Insert(Vector3f(static_cast<float>(i), 0.0f, 0.0f), up, Entry(float(i), i), 1.0f));
    EXPECT_EQ(cache.BucketCount(), 32u);
    // Sixteen entries fill half of the 32 buckets without growth; the next new key doubles the
    // table.
    ASSERT_TRUE(cache.Insert(Vector3f(16.0f, 0.0f, 0.0f), up, Entry(16.0f, 16), 1.0f));
    EXPECT_EQ(cache.BucketCount(), 64u) << "the seventeenth key";
    EXPECT_EQ(cache.ElementCount(), 17u);
    // Entries stored before the growth must be found after it. The lookup positions differ from
    // the inserted ones but stay in the same voxel: 1.0 / 4 rounds down to row 0.
    for (int i = 0; i < 17; ++i)
    {
        VoxelCacheEntry found;
        ASSERT_TRUE(cache.Lookup(Vector3f(i + 0.5f, 1.0f, 0.25f), up, 1.0f, found)) << i;
        EXPECT_EQ(found.distance, float(i));
        EXPECT_EQ(found.colliderB, i + 1);
    }
    // Same voxel and face: the value is replaced, nothing added. Another face is absent.
    ASSERT_TRUE(cache.Insert(Vector3f(3.9f, 0.1f, 0.9f), Vector3f(0, 2, 1), Entry(-7.0f, 99), 1.0f));
    EXPECT_EQ(cache.ElementCount(), 17u);
    VoxelCacheEntry found;
    ASSERT_TRUE(cache.Lookup(Vector3f(3.0f, 0.0f, 0.0f), up, 1.0f, found));
    EXPECT_EQ(found.distance, -7.0f);
    EXPECT_EQ(found.colliderA, 99);
    EXPECT_FALSE(cache.Lookup(Vector3f(3.0f, 0.0f, 0.0f), Vector3f(0, -1, 0), 1.0f, found));
    // At size 0.1 the x coordinate 3.0 falls near voxel 30 instead of 3, so the key differs
    // although the position is the same.
    EXPECT_FALSE(cache.Lookup(Vector3f(3.0f, 0.0f, 0.0f), up, 0.1f, found)) << "another size, another voxel";
}

TEST(ParticleCollisionVoxelCache, BadPositionsAndSizesNeverReachTheTable)
{
    ParticleCollisionVoxelCache cache;
    const Vector3f east(1.0f, 0.0f, 0.0f);
    // Voxel (0, 0, 0) going +x has the deleted key: nothing is ever deleted, so it is stored as any.
    ASSERT_TRUE(cache.Insert(Vector3f(0.5f, 0.5f, 0.5f), east, Entry(1.0f, 1), 1.0f));
    ASSERT_TRUE(cache.Insert(Vector3f(5.5f, 0.5f, 0.5f), east, Entry(2.0f, 2), 1.0f));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Bad
    {
        const char* name;
        Vector3f position;
        float size;
    } bad[] = {
        {"NaN position", Vector3f(nan, 0.5f, 0.5f), 1.0f},
        {"infinite position", Vector3f(inf, 0.5f, 0.5f), 1.0f},
        // Saturates onto the empty key's voxel: storing it would make an empty bucket look full.
        {"far away on the empty key", Vector3f(1e38f, 1e38f, 1e38f), 1.0f},
        {"size 0", Vector3f(0.5f, 0.5f, 0.5f), 0.0f},
        {"negative size", Vector3f(0.5f, 0.5f, 0.5f), -1.0f},
        {"NaN size", Vector3f(0.5f, 0.5f, 0.5f), nan},
        {"infinite size", Vector3f(0.5f, 0.5f, 0.5f), inf},
    };
    for (const Bad& b : bad)
    {
        SCOPED_TRACE(b.name);
        VoxelCacheEntry found;
        // The four bad sizes come with the position of the first stored entry. One accepted by
        // mistake could overwrite that entry, which the colliderA check at the end would show.
        EXPECT_FALSE(cache.Insert(b.position, east, Entry(9.0f, 9), b.size));
        EXPECT_FALSE(cache.Lookup(b.position, east, b.size, found));
    }
    EXPECT_EQ(cache.ElementCount(), 2u);
    // Far away but off the empty key (another face) is a voxel like any other.
    EXPECT_TRUE(cache.Insert(Vector3f(1e38f, 1e38f, 1e38f), Vector3f(0, 1, 0), Entry(3.0f, 3), 1.0f));
    VoxelCacheEntry found;
    // Both entries must still be readable after the refused calls and the far-away insert, again
    // from other points of their voxels.
    ASSERT_TRUE(cache.Lookup(Vector3f(0.1f, 0.2f, 0.3f), east, 1.0f, found));
    EXPECT_EQ(found.colliderA, 1);
    ASSERT_TRUE(cache.Lookup(Vector3f(5.1f, 0.2f, 0.3f), east, 1.0f, found));
    EXPECT_EQ(found.colliderA, 2);
}

/*
 * Checks the particle storage, which keeps each attribute in an array of its own, and the
 * script-facing functions that copy it to and from 84-byte records. Fill loads a storage with
 * recognisable values, FullRecord and RecordFromBytes build records by hand, and SameBytes
 * compares records bit for bit. The optional arrays (axis, rotational speed, accumulators) hold
 * nothing until they are switched on, so a test that wants them filled switches them on before it
 * calls Fill. Collision events go through two buffers: they are added and sorted on the write side
 * and can be read after a Flip.
 */
#include "Runtime/Particles/ParticleScriptAccess.h"
#include "Runtime/Particles/ParticleSystemParticles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

namespace
{
// Particle i of a storage filled by Fill: every attribute distinct per particle.
void Fill(ParticleSystemParticles& particles, std::size_t count)
{
    particles.ArrayResize(count);
    for (std::size_t i = 0; i < count; ++i)
    {
        const float f = static_cast<float>(i);
        particles.position[i] = Vector3f(f, f + 0.5f, -f);
        particles.velocity[i] = Vector3f(1.0f, f, 2.0f);
        particles.animatedVelocity[i] = Vector3f(0.25f, 0.0f, f);
        particles.rotation[i] = 0.1f * f;
        particles.size[i] = 1.0f + f;
        particles.color[i] = ColorRGBA8(static_cast<std::uint8_t>(i), 20, 30, 255);
        particles.randomSeed[i] = 1000u + static_cast<std::uint32_t>(i);
        particles.lifetime[i] = 2.0f + f;
        particles.startLifetime[i] = 5.0f + f;
        // An optional array that is off is empty, so writing to index i without this check would
        // run past its end.
        if (particles.UsesAxisOfRotation())
            particles.axisOfRotation[i] = Vector3f(f, 0.0f, 1.0f);
        if (particles.UsesRotationalSpeed())
            particles.rotationalSpeed[i] = 3.0f * f;
        for (int a = 0; a < particles.GetNumEmitAccumulators(); ++a)
            particles.emitAccumulator[a][i] = 0.5f * f + static_cast<float>(a);
    }
}

template <typename T>
void Put(unsigned char* bytes, std::size_t offset, T value)
{
    std::memcpy(bytes + offset, &value, sizeof(T));
}

// The parameter is a reference to an array of exactly 84 bytes, so a buffer of another length does
// not compile. The copy reads sizeof(record) bytes, which must therefore not exceed 84.
ParticleSystemParticle RecordFromBytes(const unsigned char (&bytes)[84])
{
    ParticleSystemParticle record;
    std::memcpy(&record, bytes, sizeof(record));
    return record;
}

ParticleSystemParticle FullRecord(float lifetime, float startLifetime, float size = 1.0f)
{
    ParticleSystemParticle record;
    // Clears the fields not set below (velocities, axis, colour, seed, accumulators), so that no
    // indeterminate bytes are left when a record is compared or copied.
    std::memset(static_cast<void*>(&record), 0, sizeof(record));
    record.position = Vector3f(1.0f, 2.0f, 3.0f);
    record.size = size;
    record.lifetime = lifetime;
    record.startLifetime = startLifetime;
    return record;
}

bool SameBytes(const ParticleSystemParticle& a, const ParticleSystemParticle& b)
{
    // Comparing bits rather than values means that 0.0 and -0.0 count as different, and that a NaN
    // equals one with the same bits.
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}
} // namespace

TEST(ParticleStorage, ArrayResizeKeepsContentsAndCopiesStorageItDidNotOwn)
{
    ParticleSystemParticles particles;
    EXPECT_EQ(particles.array_size(), 0u);
    Fill(particles, 3);
    ASSERT_TRUE(particles.ArrayResize(5));
    EXPECT_EQ(particles.position.capacity(), 5u) << "growth is exact";
    EXPECT_EQ(particles.lifetime.size(), 5u);
    EXPECT_EQ(particles.position[2].x, 2.0f);
    EXPECT_EQ(particles.randomSeed[1], 1001u);

    // The size is in bytes, hence the division. Without optional arrays a particle takes 15
    // four-byte values (three vectors of three plus six single values), so four particles need 60
    // floats.
    std::vector<float> buffer(particles.GetExternalMemorySize(4) / sizeof(float), 0.0f);
    particles.UseExternalMemory(buffer.data(), 4);
    EXPECT_FALSE(particles.position.owns_data());
    particles.lifetime[3] = 42.0f;
    // Taken after the write of 42, so that the last check notices a write that still reaches the
    // lent memory.
    const std::vector<float> before = buffer;
    // Six particles do not fit into memory lent for four, so each array has to allocate its own
    // and copy the old contents across.
    ASSERT_TRUE(particles.ArrayResize(6));
    for (const dynamic_array<float>* array : {&particles.lifetime, &particles.rotation, &particles.size})
    {
        EXPECT_TRUE(array->owns_data());
        EXPECT_EQ(array->size(), 6u);
    }
    EXPECT_TRUE(particles.position.owns_data());
    EXPECT_EQ(particles.lifetime[3], 42.0f) << "lent contents are carried into owned storage";
    particles.lifetime[3] = 7.0f;
    EXPECT_EQ(buffer, before) << "the lent buffer is no longer written";
}

TEST(ParticleStorage, OptionalArraysAppearOnFirstUseAndAxisAndSpeedStay)
{
    ParticleSystemParticles particles;
    Fill(particles, 3);
    EXPECT_TRUE(particles.axisOfRotation.empty());
    EXPECT_TRUE(particles.rotationalSpeed.empty());
    EXPECT_TRUE(particles.emitAccumulator[0].empty());

    particles.SetUsesAxisOfRotation();
    particles.SetUsesRotationalSpeed();
    particles.SetNumEmitAccumulators(2);
    ASSERT_EQ(particles.axisOfRotation.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(particles.axisOfRotation[i].y, 1.0f);
        EXPECT_EQ(particles.axisOfRotation[i].x + particles.axisOfRotation[i].z, 0.0f);
        EXPECT_EQ(particles.rotationalSpeed[i], 0.0f);
        EXPECT_EQ(particles.emitAccumulator[0][i], 0.0f);
        EXPECT_EQ(particles.emitAccumulator[1][i], 0.0f);
    }

    // Switching on again keeps what the arrays hold.
    particles.axisOfRotation[1] = Vector3f(1.0f, 0.0f, 0.0f);
    particles.rotationalSpeed[1] = 9.0f;
    particles.SetUsesAxisOfRotation();
    particles.SetUsesRotationalSpeed();
    EXPECT_EQ(particles.axisOfRotation[1].x, 1.0f);
    EXPECT_EQ(particles.rotationalSpeed[1], 9.0f);

    // A lower accumulator count ignores the second array; raising it again zero-fills it anew.
    particles.emitAccumulator[1][0] = 5.0f;
    particles.SetNumEmitAccumulators(1);
    // With one accumulator in use, the resize to 4 skips the second array, which stays at 3
    // entries with the old 5.0 in entry 0. Going back to two must therefore both resize and clear
    // it.
    particles.ArrayResize(4);
    EXPECT_EQ(particles.emitAccumulator[0].size(), 4u);
    EXPECT_EQ(particles.emitAccumulator[1].size(), 3u);
    particles.SetNumEmitAccumulators(7);
    EXPECT_EQ(particles.GetNumEmitAccumulators(), 2) << "at most two";
    ASSERT_EQ(particles.emitAccumulator[1].size(), 4u);
    EXPECT_EQ(particles.emitAccumulator[1][0], 0.0f);

    // Emptying the storage leaves the axis and speed arrays with no entries, just like arrays that
    // are off. Their use has to be remembered apart from their size, or the resize to 2 would not
    // bring them back.
    particles.ArrayResize(0);
    particles.ArrayResize(2);
    EXPECT_TRUE(particles.UsesAxisOfRotation());
    EXPECT_TRUE(particles.UsesRotationalSpeed());
    EXPECT_EQ(particles.axisOfRotation.size(), 2u);
    EXPECT_EQ(particles.rotationalSpeed.size(), 2u);
}

TEST(ParticleStorage, UseExternalMemoryLaysTheArraysOutInOrder)
{
    struct Case
    {
        const char* name;
        bool axis, speed;
        int accumulators;
    };
    const Case cases[] = {{"required arrays only", false, false, 0}, {"every optional array", true, true, 2}};
    const std::size_t n = 3;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ParticleSystemParticles particles;
        if (c.axis)
            particles.SetUsesAxisOfRotation();
        if (c.speed)
            particles.SetUsesRotationalSpeed();
        particles.SetNumEmitAccumulators(c.accumulators);
        // For three particles this gives 3 * 15 = 45 floats, or 3 * 21 = 63 with axis (3), speed
        // (1) and two accumulators (2). The arrays have to be switched on before this call, since
        // the size depends on them.
        std::vector<float> buffer(particles.GetExternalMemorySize(n) / sizeof(float));
        particles.UseExternalMemory(buffer.data(), n);

        // Expected offsets in floats: three-float arrays take 3n.
        std::size_t offset = 0;
        // offset runs along with the calls, so their order is the expected layout: position at 0,
        // velocity at 9, animatedVelocity at 18, rotation at 27. The next array starts at 30,
        // which is rotationalSpeed when it is on and size when it is off.
        auto expectAt = [&](const void* data, std::size_t floatsPerParticle, const char* name) {
            EXPECT_EQ(static_cast<const float*>(data), buffer.data() + offset) << name;
            offset += floatsPerParticle * n;
        };
        expectAt(particles.position.data(), 3, "position");
        expectAt(particles.velocity.data(), 3, "velocity");
        expectAt(particles.animatedVelocity.data(), 3, "animatedVelocity");
        expectAt(particles.rotation.data(), 1, "rotation");
        if (c.speed)
            expectAt(particles.rotationalSpeed.data(), 1, "rotationalSpeed");
        expectAt(particles.size.data(), 1, "size");
        expectAt(particles.color.data(), 1, "color");
        expectAt(particles.randomSeed.data(), 1, "randomSeed");
        expectAt(particles.lifetime.data(), 1, "lifetime");
        expectAt(particles.startLifetime.data(), 1, "startLifetime");
        if (c.axis)
            expectAt(particles.axisOfRotation.data(), 3, "axisOfRotation");
        for (int a = 0; a < c.accumulators; ++a)
            expectAt(particles.emitAccumulator[a].data(), 1, "accumulator");
        EXPECT_EQ(offset, buffer.size()) << "the buffer size covers exactly the arrays";
        EXPECT_EQ(particles.array_size(), n);
        EXPECT_FALSE(particles.lifetime.owns_data());
        EXPECT_EQ(particles.rotationalSpeed.size(), c.speed ? n : 0u);
    }
}

TEST(ParticleStorage, AddParticleZeroesAnimatedVelocityAndAccumulators)
{
    ParticleSystemParticles particles;
    particles.SetNumEmitAccumulators(2);
    ParticleSystemParticle record = FullRecord(2.0f, 3.0f, 4.0f);
    record.animatedVelocity = Vector3f(5.0f, 5.0f, 5.0f);
    record.emitAccumulator[0] = 1.5f;
    record.emitAccumulator[1] = 2.5f;
    record.axisOfRotation = Vector3f(1.0f, 0.0f, 0.0f);
    record.rotationalSpeed = 8.0f;
    record.color = ColorRGBA8(1, 2, 3, 4);
    record.randomSeed = 77;
    ASSERT_TRUE(particles.AddParticle(record));
    ASSERT_EQ(particles.array_size(), 1u);
    EXPECT_EQ(particles.animatedVelocity[0].x, 0.0f);
    EXPECT_EQ(particles.emitAccumulator[0][0], 0.0f);
    EXPECT_EQ(particles.emitAccumulator[1][0], 0.0f);
    EXPECT_EQ(particles.position[0].z, 3.0f);
    EXPECT_EQ(particles.size[0], 4.0f);
    EXPECT_EQ(particles.color[0], ColorRGBA8(1, 2, 3, 4));
    EXPECT_EQ(particles.randomSeed[0], 77u);
    EXPECT_TRUE(particles.axisOfRotation.empty()) << "optional arrays that are off stay off";
    EXPECT_TRUE(particles.rotationalSpeed.empty());

    // Switched on with one particle present, the arrays give particle 0 the default axis (0, 1,
    // 0), since the axis in its record was dropped when it was added. Particle 1 then takes axis
    // and speed from the record.
    particles.SetUsesAxisOfRotation();
    particles.SetUsesRotationalSpeed();
    ASSERT_TRUE(particles.AddParticle(record));
    EXPECT_EQ(particles.axisOfRotation[1].x, 1.0f);
    EXPECT_EQ(particles.rotationalSpeed[1], 8.0f);
    EXPECT_EQ(particles.axisOfRotation[0].y, 1.0f);
}

// The records as scripts see them, built byte by byte at the published offsets.
TEST(ParticleStorage, GetParticlesWritesRecordsByteForByte)
{
    ParticleSystemParticles particles;
    particles.SetNumEmitAccumulators(2);
    Fill(particles, 2);
    ParticleSystemParticle records[4];
    // A filler pattern, so that bytes GetParticles leaves alone stand out in the comparisons
    // below.
    std::memset(static_cast<void*>(records), 0xAB, sizeof(records));
    const ParticleSystemParticle untouched = records[3];

    EXPECT_EQ(GetParticles(particles, records, -1), 0) << "a negative capacity copies nothing";
    EXPECT_EQ(GetParticles(particles, nullptr, 4), 0);
    EXPECT_EQ(GetParticles(particles, records, 4), 2);
    // Copying to scripts switches the axis array on, so a read changes the storage. Rotational
    // speed is not switched on.
    EXPECT_TRUE(particles.UsesAxisOfRotation());
    EXPECT_FALSE(particles.UsesRotationalSpeed());

    unsigned char expected[84];
    std::memset(expected, 0xAB, sizeof(expected)); // rotationalSpeed keeps the caller's bytes
    // Thirteen floats fill offsets 0 to 51: position, velocity, animated velocity, axis and
    // rotation of particle 1. The axis is (0, 1, 0) because its array was off when Fill ran.
    const float fields[] = {1.0f, 1.5f, -1.0f, 1.0f, 1.0f, 2.0f, 0.25f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.1f};
    for (std::size_t i = 0; i < 13; ++i)
        Put(expected, 4 * i, fields[i]);
    // Offsets 52 to 55 are passed over: they belong to rotationalSpeed, which is not written while
    // its array is off.
    Put(expected, 56, 2.0f);
    const unsigned char color[4] = {1, 20, 30, 255};
    std::memcpy(expected + 60, color, 4);
    Put(expected, 64, std::uint32_t(1001));
    Put(expected, 68, 3.0f);
    Put(expected, 72, 6.0f);
    Put(expected, 76, 0.5f);
    Put(expected, 80, 1.5f);
    EXPECT_TRUE(SameBytes(records[1], RecordFromBytes(expected)));
    EXPECT_TRUE(SameBytes(records[2], untouched)) << "records past the count are left as they were";
    EXPECT_TRUE(SameBytes(records[3], untouched));

    // With a rotation module the speed moves too; the copy is cut to the capacity.
    particles.SetUsesRotationalSpeed();
    particles.rotationalSpeed[1] = 6.0f;
    EXPECT_EQ(GetParticles(particles, records, 1), 1);
    // The target moves on by one record but the source still starts at particle 0, so records[1]
    // gets seed 1000 and speed 0 rather than the 6 of particle 1.
    EXPECT_EQ(GetParticles(particles, records + 1, 1), 1);
    EXPECT_EQ(records[0].rotationalSpeed, 0.0f);
    EXPECT_EQ(records[1].randomSeed, 1000u) << "capacity 1 copies particle 0 only";
    EXPECT_EQ(records[1].rotationalSpeed, 0.0f);
}

TEST(ParticleStorage, SetParticlesTakesCountsCutsLifetimesAndDropsTheDead)
{
    struct Case
    {
        const char* name;
        int arrayLength;
        int count;
        bool nullRecords;
        int kept;
    };
    // Five records: lifetimes 1, -1 (dead), 9 with start 4 (cut to 4), NaN (dropped), 2.
    const Case cases[] = {
        {"count -1 is the whole array", 5, -1, false, 3},
        {"any negative count is the whole array", 5, -100, false, 3},
        {"a count past the array is the whole array", 5, 1000, false, 3},
        {"a smaller count", 5, 3, false, 2},
        {"count 0 empties", 5, 0, false, 0},
        {"a negative array length is empty", -3, 2, false, 0},
        {"no records", 5, 5, true, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Built anew for each case because SetParticles writes cut lifetimes back into them.
        ParticleSystemParticle records[5] = {FullRecord(1.0f, 2.0f, 1.0f), FullRecord(-1.0f, 2.0f, 50.0f),
                                             FullRecord(9.0f, 4.0f, 3.0f),
                                             FullRecord(std::numeric_limits<float>::quiet_NaN(), 2.0f, 1.0f),
                                             FullRecord(2.0f, 3.0f, 2.0f)};
        records[2].randomSeed = 33;
        records[4].randomSeed = 55;
        ParticleSystemParticles particles;
        Fill(particles, 7);
        float maxSize = 0.5f;
        EXPECT_EQ(SetParticles(particles, c.nullRecords ? nullptr : records, c.arrayLength, c.count, maxSize), c.kept);
        EXPECT_EQ(particles.array_size(), static_cast<std::size_t>(c.kept));
        EXPECT_EQ(particles.lifetime.size(), particles.array_size());
        // Neither the axis nor the accumulators were switched on above, so in the cases that keep
        // particles these sizes show that SetParticles switches them on.
        EXPECT_EQ(particles.axisOfRotation.size(), particles.array_size());
        EXPECT_EQ(particles.emitAccumulator[1].size(), particles.array_size());
        for (std::size_t i = 0; i < particles.array_size(); ++i)
        {
            // A NaN fails both comparisons, so these bounds also catch a NaN lifetime that was
            // kept.
            EXPECT_GE(particles.lifetime[i], 0.0f);
            EXPECT_LE(particles.lifetime[i], particles.startLifetime[i]);
        }
        // With five records, index 1 is dead and takes the last record (seed 55), index 2 is cut
        // from 9 to 4, and the NaN at index 3 is by then the last and is dropped, which leaves
        // three. The 50 in maxSize is the size of the dead record, so dropped records still count
        // towards the maximum.
        if (c.count < 0 && !c.nullRecords)
        {
            EXPECT_EQ(records[2].lifetime, 4.0f) << "the cut is written back into the caller's records";
            EXPECT_EQ(maxSize, 50.0f);
            // The last record moved into the dead record's place; the NaN one went at the end.
            EXPECT_EQ(particles.randomSeed[1], 55u);
            EXPECT_EQ(particles.randomSeed[2], 33u);
            EXPECT_EQ(particles.lifetime[2], 4.0f);
        }
    }
}

TEST(ParticleStorage, CollisionEventsFindOneGameObjectsRun)
{
    // Colliders 10 and 30 belong to game object 1, 20 and 21 to game object 2, 25 is destroyed.
    std::map<int, int> colliders = {{10, 1}, {20, 2}, {21, 2}, {30, 1}};
    const ColliderGameObjectLookup lookup = [&colliders](int collider) {
        const auto found = colliders.find(collider);
        return found == colliders.end() ? 0 : found->second;
    };
    ParticleSystemParticles particles;
    particles.SetUsesCollisionEvents(true);
    // Recorded out of order, with collider 20 twice, so that the runs searched for below exist
    // only after sorting.
    for (int collider : {30, 21, 10, 20, 25, 20})
    {
        ParticleCollisionEvent event;
        event.intersection = Vector3f(static_cast<float>(collider), 0.0f, 0.0f);
        // The negated ID tells the two apart in the results: scripts get scriptColliderID, while
        // sorting and the lookup go by colliderInstanceID.
        event.scriptColliderID = -collider;
        event.colliderInstanceID = collider;
        particles.collisionEvents.AddEvent(event);
    }
    // Sorting works on the write side, so the count of readable events is still 0 afterwards. It
    // is done before Flip makes the events readable.
    particles.collisionEvents.SortEvents();
    EXPECT_EQ(particles.collisionEvents.ReadableCount(), 0u);
    particles.collisionEvents.Flip();
    ASSERT_EQ(particles.collisionEvents.ReadableCount(), 6u);
    EXPECT_TRUE(particles.collisionEvents.Writable().empty());

    struct Case
    {
        const char* name;
        int gameObject;
        int capacity;
        std::vector<int> colliders;
    };
    // Game object 1 owns colliders 10 and 30, but after sorting the events of game object 2 lie
    // between them. The search ends with the first run, so 30 is not reported.
    const Case cases[] = {
        {"not first in the array, only its run", 2, 10, {-20, -20, -21}},
        {"a destroyed collider inside the run is skipped", 2, 3, {-20, -20, -21}},
        {"the first run only", 1, 10, {-10}},
        {"cut to the capacity", 2, 2, {-20, -20}},
        {"no events of the object", 9, 10, {}},
        {"negative capacity", 2, -1, {}},
    };
    // Sorted readable array: 10 (go 1), 20, 20 (go 2), 21 (go 2), 25 (gone), 30 (go 1).
    colliders.erase(25);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScriptParticleCollisionEvent records[10] = {};
        const int count = GetCollisionEvents(particles, c.gameObject, records, c.capacity, lookup);
        std::vector<int> found;
        for (int i = 0; i < count; ++i)
            found.push_back(records[i].colliderID);
        EXPECT_EQ(found, c.colliders);
    }

    // A collider destroyed between recording and reading: its events are skipped.
    colliders.erase(20);
    ScriptParticleCollisionEvent records[4] = {};
    EXPECT_EQ(GetCollisionEvents(particles, 2, records, 4, lookup), 1);
    EXPECT_EQ(records[0].colliderID, -21);
}

TEST(ParticleStorage, EventBuffersFlipAndSwitchOff)
{
    ParticleSystemParticles particles;
    particles.SetUsesCollisionEvents(true);
    ParticleCollisionEvent event;
    event.colliderInstanceID = 4;
    particles.collisionEvents.AddEvent(event);
    particles.collisionEvents.Flip();
    particles.collisionEvents.AddEvent(event);
    particles.collisionEvents.AddEvent(event);
    EXPECT_EQ(particles.collisionEvents.ReadableCount(), 1u);
    EXPECT_EQ(particles.collisionEvents.Writable().size(), 2u);
    particles.collisionEvents.Flip();
    EXPECT_EQ(particles.collisionEvents.ReadableCount(), 2u);
    EXPECT_TRUE(particles.collisionEvents.Writable().empty()) << "the new write array starts empty";

    // Switching off drops the events of both buffers. The extra Flip below shows that neither side
    // kept one from before.
    particles.SetUsesCollisionEvents(false);
    particles.SetUsesCollisionEvents(true);
    EXPECT_EQ(particles.collisionEvents.ReadableCount(), 0u);
    EXPECT_TRUE(particles.collisionEvents.Writable().empty());
    particles.collisionEvents.Flip();
    EXPECT_EQ(particles.collisionEvents.ReadableCount(), 0u);
    EXPECT_TRUE(particles.collisionEvents.Writable().empty());
}

TEST(ParticleStorage, CopySwapAndKillMoveEveryPresentAttribute)
{
    ParticleSystemParticles particles;
    particles.SetUsesAxisOfRotation();
    particles.SetUsesRotationalSpeed();
    particles.SetNumEmitAccumulators(2);
    Fill(particles, 4);
    ParticleSystemParticle before[4];
    particles.CopyToRecords(before, 4);

    particles.SwapParticles(0, 3);
    ParticleSystemParticle after[4];
    particles.CopyToRecords(after, 4);
    EXPECT_TRUE(SameBytes(after[0], before[3]));
    EXPECT_TRUE(SameBytes(after[3], before[0]));

    // After the swap the last particle is the one that began at index 0, so it has to turn up at
    // index 1.
    particles.KillParticle(1);
    ASSERT_EQ(particles.array_size(), 3u);
    particles.CopyToRecords(after, 3);
    EXPECT_TRUE(SameBytes(after[1], before[0])) << "the last particle moved into the hole";

    ParticleSystemParticles pending;
    pending.SetUsesAxisOfRotation();
    pending.SetUsesRotationalSpeed();
    pending.SetNumEmitAccumulators(2);
    Fill(pending, 2);
    // Room for the three survivors and the two pending particles is made first; AppendFrom then
    // fills indices 3 and 4.
    particles.ArrayResize(5);
    particles.AppendFrom(pending, 3, true, true);
    ParticleSystemParticle appended[2];
    pending.CopyToRecords(appended, 2);
    ParticleSystemParticle last[5];
    particles.CopyToRecords(last, 5);
    EXPECT_TRUE(SameBytes(last[3], appended[0]));
    EXPECT_TRUE(SameBytes(last[4], appended[1]));
}

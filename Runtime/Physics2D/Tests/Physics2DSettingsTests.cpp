/*
 * Exercises the 2D physics settings, the material and polygon checks, and the collider pair table.
 * The settings tests go through the fixture's m_Settings, which SetUp makes afresh, and compare
 * three places a value can end up: the getter, the solver's p2_ globals and the physics world.
 * Refused input is checked twice, by the captured log text and by the value that stays behind. Two
 * small structs imitate stored settings with matrices of other lengths, read through the type-tree
 * reader. The pair table is compared bucket by bucket with ModelTable, a plain reimplementation
 * that receives the same insertions and erasures in the same order.
 */
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Physics2D/ColliderPairMap.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Physics2D/PhysicsMaterial2D.h"
#include "Runtime/Physics2D/PolygonValidity2D.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "Runtime/Physics2D/Solver/World/World.h"
#include "Runtime/Physics2D/Tests/Physics2DWorldFixture.h"

#include <cmath>
#include <limits>
#include <map>
#include <vector>

namespace
{
using Settings2DTest = Physics2DWorldTest;

TEST_F(Settings2DTest, TunablesReachTheSolverClampedAndInRadians)
{
    // The getter keeps degrees while the solver global holds radians: 90 becomes pi/2 = 1.5707964,
    // and the squared global must follow it with 2.4674013.
    m_Settings->SetTunable(Physics2DSettings::kMaxRotationSpeed, 90.0f);
    EXPECT_EQ(m_Settings->GetTunable(Physics2DSettings::kMaxRotationSpeed), 90.0f);
    EXPECT_FLOAT_EQ(p2_maxRotation, 1.5707964f);
    EXPECT_FLOAT_EQ(p2_maxRotationSquared, 2.4674013f);

    // Zero is raised to the lower bound 0.0001, both in the stored value and in the solver.
    m_Settings->SetTunable(Physics2DSettings::kTimeToSleep, 0.0f);
    EXPECT_EQ(m_Settings->GetTunable(Physics2DSettings::kTimeToSleep), 0.0001f);
    EXPECT_EQ(p2_timeToSleep, 0.0001f);

    // The capture must exist before the call that logs. NaN compares false with any bound, so a
    // clamp alone may not catch it; the setter has to refuse it and leave the earlier 0.0001 in
    // the solver.
    LogCapture log;
    m_Settings->SetTunable(Physics2DSettings::kTimeToSleep, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(p2_timeToSleep, 0.0001f);
    EXPECT_TRUE(log.Contains("TimeToSleep must be a finite number"));

    // Iteration counts have a floor of 1: 0 and -5 are stored as 1, while 1 and 2 pass unchanged.
    for (const auto& [given, stored] : std::vector<std::pair<int, int>>{{0, 1}, {1, 1}, {2, 2}, {-5, 1}})
    {
        m_Settings->SetVelocityIterations(given);
        EXPECT_EQ(m_Settings->GetVelocityIterations(), stored) << given;
    }
}

TEST_F(Settings2DTest, LayerMatrixIgnoresPairsSymmetricallyAndRefusesBadLayers)
{
    // A set bit means the two layers collide. Ignoring the pair (3, 5) has to clear bit 5 of row 3
    // and bit 3 of row 5, so that a query gives the same answer in either order.
    m_Settings->IgnoreLayerCollision(3, 5, true);
    EXPECT_EQ(m_Settings->GetLayerCollisionMatrix()[3] & (1u << 5), 0u);
    EXPECT_EQ(m_Settings->GetLayerCollisionMatrix()[5] & (1u << 3), 0u);
    EXPECT_TRUE(m_Settings->GetIgnoreLayerCollision(5, 3));

    LogCapture log;
    // A copy, not a reference, so the comparison below can notice a write made by the refused
    // call. Layer 32 is one past the last valid layer, 31.
    const std::vector<std::uint32_t> before = m_Settings->GetLayerCollisionMatrix();
    m_Settings->IgnoreLayerCollision(0, 32, true);
    EXPECT_TRUE(log.Contains("Failed IgnoreLayerCollision : layer numbers must be between 0 and 31"));
    EXPECT_EQ(m_Settings->GetLayerCollisionMatrix(), before);
    // An invalid layer in a query answers false, meaning not ignored.
    EXPECT_FALSE(m_Settings->GetIgnoreLayerCollision(-1, 0));

    // Reset keeps the rows an existing matrix holds.
    m_Settings->Reset();
    EXPECT_TRUE(m_Settings->GetIgnoreLayerCollision(3, 5));
}

TEST_F(Settings2DTest, GravityWakesBodiesOnlyWhenNotZeroAndRefusesNaN)
{
    Morvo::GameObject* box = Make("Box", Vector3f(0.0f, 5.0f, 0.0f), {"Rigidbody2D", "BoxCollider2D"});
    Morvo::GameObject* floating = Make("Floating", Vector3f(5.0f, 5.0f, 0.0f), {"Rigidbody2D", "BoxCollider2D"});
    // With a gravity scale of zero a change of gravity has no effect on this body, so it must stay
    // asleep when the other box is woken.
    Get<Rigidbody2D>(floating)->SetGravityScale(0.0f);
    Get<Rigidbody2D>(box)->Sleep();
    Get<Rigidbody2D>(floating)->Sleep();

    // Both boxes sleep at this point. Setting zero gravity wakes neither of them; the nonzero
    // value that follows wakes the box that feels it.
    m_Settings->SetGravity(Vector2f(0.0f, 0.0f));
    EXPECT_TRUE(Get<Rigidbody2D>(box)->IsSleeping());
    m_Settings->SetGravity(Vector2f(0.0f, -9.81f));
    EXPECT_FALSE(Get<Rigidbody2D>(box)->IsSleeping());
    EXPECT_TRUE(Get<Rigidbody2D>(floating)->IsSleeping());

    LogCapture log;
    // One bad component refuses the whole vector: y stays at -9.81 in the world and x stays at 0
    // in the settings.
    m_Settings->SetGravity(Vector2f(std::numeric_limits<float>::infinity(), 0.0f));
    EXPECT_EQ(Physics2DManager::GetWorld()->GetGravity().y, -9.81f);
    EXPECT_EQ(m_Settings->GetGravity().x, 0.0f);
    EXPECT_TRUE(log.Contains("gravity must be a finite number"));
}

TEST_F(Settings2DTest, MaterialClampsFrictionAndBounciness)
{
    PhysicsMaterial2D material(kMemBaseObject, kCreateObjectDefault);
    material.Reset();
    EXPECT_EQ(material.GetFriction(), 0.4f);
    // Each setter clamps to its upper bound, 100000 for friction and 1 for bounciness. The NaN
    // further down must leave the clamped friction in place.
    material.SetFriction(200000.0f);
    EXPECT_EQ(material.GetFriction(), 100000.0f);
    material.SetBounciness(3.0f);
    EXPECT_EQ(material.GetBounciness(), 1.0f);
    LogCapture log;
    material.SetFriction(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(material.GetFriction(), 100000.0f);
}

// A stored layout with three matrix rows. The type string and the field name equal those of the
// real settings, which lets the type-tree reader match the stored field to the target's. Each row
// is 0x5, bits 0 and 2.
struct ShortMatrixSettings
{
    std::vector<std::uint32_t> rows = std::vector<std::uint32_t>(3, 0x5u);
    static const char* GetTypeString() { return "Physics2DSettings"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(rows, "m_LayerCollisionMatrix");
    }
};

// The same layout with 40 rows, more than the 32 layers. All rows are zero, so no pair collides in
// it, which tells stored rows apart from the all-ones rows used as filling.
struct LongMatrixSettings
{
    std::vector<std::uint32_t> rows = std::vector<std::uint32_t>(40, 0x0u);
    static const char* GetTypeString() { return "Physics2DSettings"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(rows, "m_LayerCollisionMatrix");
    }
};

TEST_F(Settings2DTest, StoredMatricesOfOtherLengthsAreGrownOrCutBeforeUse)
{
    ShortMatrixSettings shortMatrix;
    ASSERT_TRUE(ReadOldLayout2D(*m_Settings, shortMatrix));
    // Reading alone does not settle the length; the awake step grows the matrix from 3 to 32 rows.
    // Stored rows keep their bits, so row 2 is still 0x5, and added rows get all bits set, so new
    // layers collide with everything. Row 0 was stored without bit 31, so the LayersCollide check
    // depends on row 31 being the one read.
    m_Settings->AwakeAfterLoad(0);
    ASSERT_EQ(m_Settings->GetLayerCollisionMatrix().size(), 32u);
    EXPECT_EQ(m_Settings->GetLayerCollisionMatrix()[2], 0x5u);
    EXPECT_EQ(m_Settings->GetLayerCollisionMatrix()[31], 0xFFFFFFFFu);
    // The filter reads row 31 for layer 31: a dynamic box on layer 31 meets the ground.
    EXPECT_TRUE(m_Settings->LayersCollide(31, 0));

    LongMatrixSettings longMatrix;
    ASSERT_TRUE(ReadOldLayout2D(*m_Settings, longMatrix));
    // Cutting is checked through CheckConsistency instead of the awake step. Row 31 was all ones
    // after the first half, so an ignored pair (31, 31) shows that the stored zero rows replaced
    // it.
    m_Settings->CheckConsistency();
    EXPECT_EQ(m_Settings->GetLayerCollisionMatrix().size(), 32u);
    EXPECT_TRUE(m_Settings->GetIgnoreLayerCollision(31, 31));
}

TEST(IsValidPolygon2D, AcceptsWhatTheSolverCanBuild)
{
    struct Case
    {
        const char* name;
        std::vector<Vector2f> points;
        bool valid;
    };
    // Each rejected entry breaks one rule: no area, more than the eight vertices a piece may have,
    // too few points, or a non-finite coordinate. In the welded sliver the corners lie 0.0001
    // apart in pairs, so welding them leaves two distinct points.
    const std::vector<Case> cases = {
        {"unit square", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, true},
        {"collinear", {{0, 0}, {1, 0}, {2, 0}}, false},
        {"nine points", {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {3, 2}, {2, 3}, {1, 3}, {0, 2}, {-1, 1}}, false},
        {"welded sliver", {{0, 0}, {0.0001f, 0}, {0.0001f, 1}, {0, 1}}, false},
        {"two points", {{0, 0}, {1, 1}}, false},
        {"not finite", {{0, 0}, {std::numeric_limits<float>::infinity(), 0}, {0, 1}}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsValidPolygon2D(c.points.data(), static_cast<int>(c.points.size())), c.valid) << c.name;
}

// An independent model of the record table: the hash written out again, triangular probing,
// doubling above half full, and the shrink at the insertion after an erase.
struct ModelTable
{
    std::vector<int> slots = std::vector<int>(32, -1); // index into keys, -1 empty, -2 erased
    // Keys are appended and never removed, even on erase, so the indices stored in slots stay
    // valid.
    std::vector<std::pair<int, int>> keys;
    // usedOrErased counts the slots that are not empty. Erase lowers live but not this count,
    // because the erased mark still takes up a slot until a rebuild.
    std::size_t live = 0, usedOrErased = 0;
    bool considerShrink = false;

    static std::uint32_t Hash(std::uint32_t a, std::uint32_t b)
    {
        std::uint32_t h = a * 4097u + 0x7ed55d16u;
        // The shifted h is the value from before this assignment. The two ids enter differently, a
        // by multiplication and b by xor, so the order within a pair matters. Unsigned arithmetic
        // wraps at 32 bits, which the hash relies on.
        h = h ^ b ^ 0xc761c23cu ^ (h >> 19);
        h = h * 33u + 0x165667b1u;
        return (h + 0xd3a2646cu) ^ (h << 9);
    }
    void Rebuild(std::size_t count)
    {
        // Copied because assign overwrites the slots. Keys are placed again in old slot order, not
        // insertion order; when two keys compete for a slot the first one gets it, so this order
        // shows in the walk. Erased marks are left behind.
        std::vector<int> old = slots;
        slots.assign(count, -1);
        for (int k : old)
            if (k >= 0)
                Place(k);
        usedOrErased = live;
    }
    // Answers whether an erased slot was reused.
    bool Place(int k)
    {
        // The mask replaces a modulo and needs a power-of-two size. The step grows by one each
        // time: from slot 30 of 32 the probe visits 31, 1, 4. It stops at the first slot that is
        // not live, empty or erased, and does not look for an equal key, so callers must insert
        // distinct pairs.
        std::size_t mask = slots.size() - 1, index = Hash(keys[k].first, keys[k].second) & mask;
        for (std::size_t probe = 1; slots[index] >= 0; ++probe)
            index = (index + probe) & mask;
        const bool reused = slots[index] == -2;
        slots[index] = k;
        return reused;
    }
    void Insert(int a, int b)
    {
        // The shrink comes first, before the growth check, and runs once after any number of
        // erases. With 10 live keys in 256 slots, 50 is below 256, 128 and 64 in turn, so the
        // table halves down to the minimum of 32.
        if (considerShrink)
        {
            considerShrink = false;
            std::size_t wanted = slots.size();
            while (wanted > 32 && live * 5 < wanted)
                wanted /= 2;
            if (wanted != slots.size())
                Rebuild(wanted);
        }
        // Erased slots count towards the decision to rebuild, but the new size depends on live
        // keys alone. With 10 live and 6 erased in 32 slots, 17 * 2 exceeds 32 and forces a
        // rebuild, yet 11 * 2 fits, so the size stays at 32 and the marks are cleared.
        if ((usedOrErased + 1) * 2 > slots.size())
        {
            std::size_t wanted = slots.size();
            while ((live + 1) * 2 > wanted)
                wanted *= 2;
            Rebuild(wanted);
        }
        keys.push_back({a, b});
        if (!Place(static_cast<int>(keys.size() - 1)))
            ++usedOrErased;
        ++live;
    }
    void Erase(int a, int b)
    {
        // A linear search instead of probing, so erasing does not depend on the hash being right.
        // A pair that is absent changes nothing.
        for (int& slot : slots)
            if (slot >= 0 && keys[slot] == std::make_pair(a, b))
            {
                slot = -2;
                --live;
                considerShrink = true;
            }
    }
    std::vector<std::pair<int, int>> Order() const
    {
        std::vector<std::pair<int, int>> out;
        for (int k : slots)
            if (k >= 0)
                out.push_back(keys[k]);
        return out;
    }
};

TEST(ColliderPairMap, WalkOrderFollowsTheHashAndTheTableSizes)
{
    ColliderPairMap<int> map;
    ModelTable model;
    // Grow past several sizes, then erase most to shrink, then insert again.
    std::vector<std::pair<int, int>> pairs;
    // The table doubles at the 17th, 33rd and 65th insertion, so 70 pairs end in 256 slots.
    for (int i = 0; i < 70; ++i)
        pairs.push_back({1000 + i * 6, 1004 + i * 10});
    for (const auto& [a, b] : pairs)
    {
        bool inserted = false;
        map.FindOrInsert(ColliderPairKey{a, b}, inserted) = a;
        model.Insert(a, b);
    }
    EXPECT_EQ(map.BucketCount(), model.slots.size());
    // Erasing keeps the table size; ten live pairs remain among the erased marks, and the next
    // insertion does the shrinking.
    for (std::size_t i = 0; i < 60; ++i)
    {
        map.Erase(ColliderPairKey{pairs[i].first, pairs[i].second});
        model.Erase(pairs[i].first, pairs[i].second);
    }
    for (int i = 0; i < 3; ++i)
    {
        bool inserted = false;
        map.FindOrInsert(ColliderPairKey{7 + i, 9 + i}, inserted);
        model.Insert(7 + i, 9 + i);
    }
    EXPECT_EQ(map.BucketCount(), model.slots.size());
    // Equal sizes would also hold if neither table had shrunk, so this makes sure that the shrink
    // took place.
    EXPECT_LT(map.BucketCount(), 256u);
    std::vector<std::pair<int, int>> walked;
    for (std::size_t i = 0; i < map.BucketCount(); ++i)
        if (map.IsLive(i))
            walked.push_back({map.BucketAt(i).key.first, map.BucketAt(i).key.second});
    // Equal order needs the same hash, probe sequence, sizes and rebuild order at once. The size
    // below is 70 - 60 + 3 = 13.
    EXPECT_EQ(walked, model.Order());
    EXPECT_EQ(map.Size(), 13u);
}
} // namespace

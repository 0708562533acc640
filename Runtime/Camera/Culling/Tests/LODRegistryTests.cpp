/*
 * Drives the level-of-detail registry directly, with plain test groups in place of scene
 * components. Each test adds groups with a centre, a size and level heights, then asks for one
 * level mask and one fade value per record for a given camera. A level's threshold is size /
 * height, here 16.7, 33.3 and 100, and the camera's distance or view size is scaled to compare
 * with it. Slot 0 is a placeholder, so real groups begin at 1.
 */
#include "Runtime/Camera/Culling/LODRegistry.h"
#include "Runtime/Camera/Culling/SceneCulling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// Remembers the last slot the registry reported, which shows whether a group was told when its
// record was added or moved. It is -1 until then.
struct TestGroup : LODRegistryGroup
{
    void SetLODGroupIndex(int slot) override { this->slot = slot; }
    int slot = -1;
};

// Levels at 0.6, 0.3 and 0.1 of the screen for a group of size 10: with a 60 degree camera
// (scale 2 tan 30) level 0 holds to 14.43, level 1 to 28.87, level 2 to 86.6.
const float kHeights[] = {0.6f, 0.3f, 0.1f};

struct Masks
{
    std::vector<std::uint8_t> masks;
    std::vector<float> fades;
};

Masks Compute(const LODRegistry& registry, const CullingInput& input)
{
    Masks out;
    // The outputs are sized by the record count, placeholder included, since the registry writes
    // through bare pointers. They are filled with 0xEE and -1, which no test expects, so an entry
    // left unwritten shows up.
    out.masks.assign(static_cast<std::size_t>(registry.GetRecordCount()), 0xEE);
    out.fades.assign(static_cast<std::size_t>(registry.GetRecordCount()), -1.0f);
    registry.ComputeLODMasks(input, out.masks.data(), out.fades.data());
    return out;
}

// The groups measured with this camera sit at the origin, so x is the distance.
CullingInput CameraAt(float x)
{
    CullingInput input;
    input.fieldOfView = 60.0f;
    input.position = Vector3f(x, 0.0f, 0.0f);
    return input;
}
} // namespace

TEST(LODRegistry, PerspectiveLevelsByDistanceBiasAndMaximumLevel)
{
    LODRegistry registry;
    TestGroup group;
    const int slot = registry.Add(group, Vector3f(0.0f, 0.0f, 0.0f), 10.0f, {kHeights, 3, 0.0f});
    EXPECT_EQ(slot, 1);
    EXPECT_EQ(group.slot, 1);
    struct Case
    {
        const char* name;
        float distance;
        float bias;
        int maximumLevel;
        std::uint8_t mask;
    } cases[] = {
        {"near: level 0", 10.0f, 1.0f, 0, 1},
        {"level 1", 20.0f, 1.0f, 0, 2},
        {"level 2", 50.0f, 1.0f, 0, 4},
        {"beyond the largest threshold: nothing", 90.0f, 1.0f, 0, 0},
        {"bias 2 switches at twice the distance", 20.0f, 2.0f, 0, 1},
        {"bias 2, level 2 out to 173", 170.0f, 2.0f, 0, 4},
        {"maximum level 1 never draws level 0", 10.0f, 1.0f, 1, 2},
        {"maximum level past the last level draws nothing", 10.0f, 1.0f, 3, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Both settings are applied for each case, so nothing carries over. At distance 20 the
        // scaled value is 20 * 1.155 = 23.1, past 16.7, so level 1; bias 2 halves it to 11.5, so
        // level 0.
        registry.SetLODBias(c.bias);
        registry.SetMaximumLODLevel(c.maximumLevel);
        const Masks out = Compute(registry, CameraAt(c.distance));
        EXPECT_EQ(out.masks[0], 0) << "the placeholder slot draws nothing";
        EXPECT_EQ(out.masks[1], c.mask);
        EXPECT_EQ(out.fades[1], c.mask != 0 ? 1.0f : 0.0f);
    }
}

TEST(LODRegistry, TransitionBandDrawsTwoLevelsWithAFadeAndForcedMasksWin)
{
    LODRegistry registry;
    TestGroup group;
    registry.Add(group, Vector3f(0.0f, 0.0f, 0.0f), 10.0f, {kHeights, 3, 0.1f});
    // Band: 10 / 0.5 - 10 / 0.6 = 3.33 threshold units below level 0's switch at 14.43.
    EXPECT_NEAR(registry.GetRecord(1).fadeBand, 10.0f / 0.5f - 10.0f / 0.6f, 1e-4f);
    // 13 * 1.155 = 15.0 lies inside the band from 13.3 to 16.7, so levels 0 and 1 are both drawn:
    // mask 1 | 2 = 3. At distance 5 the value is 5.8, below the band, and level 0 stands alone.
    Masks out = Compute(registry, CameraAt(13.0f));
    EXPECT_EQ(out.masks[1], 3);
    EXPECT_GT(out.fades[1], 0.0f);
    EXPECT_LT(out.fades[1], 1.0f);
    out = Compute(registry, CameraAt(5.0f));
    EXPECT_EQ(out.masks[1], 1);
    EXPECT_EQ(out.fades[1], 1.0f);

    // Distance 5 would choose level 0; the forced mask replaces that choice, and its fade is full.
    registry.SetForcedLODMask(1, 1 << 2);
    out = Compute(registry, CameraAt(5.0f));
    EXPECT_EQ(out.masks[1], 4);
    EXPECT_EQ(out.fades[1], 1.0f);
}

TEST(LODRegistry, OrthographicUsesTheViewSizeNotTheDistance)
{
    LODRegistry registry;
    TestGroup group;
    registry.Add(group, Vector3f(0.0f, 0.0f, 0.0f), 10.0f, {kHeights, 3, 0.0f});
    // At this distance a perspective camera would draw nothing, so a level chosen below must come
    // from the view size.
    CullingInput input = CameraAt(5000.0f);
    input.orthographic = true;
    input.orthographicSize = 5.0f; // scale 10: level 0 (threshold 16.7)
    EXPECT_EQ(Compute(registry, input).masks[1], 1);
    input.orthographicSize = 10.0f; // scale 20: level 1 (33.3)
    EXPECT_EQ(Compute(registry, input).masks[1], 2);
    input.orthographicSize = 60.0f; // scale 120: past every level
    EXPECT_EQ(Compute(registry, input).masks[1], 0);
}

TEST(LODRegistry, RemovalMovesTheLastRecordAndTellsItsGroup)
{
    LODRegistry registry;
    TestGroup a, b, c;
    registry.Add(a, Vector3f(1.0f, 0.0f, 0.0f), 10.0f, {kHeights, 3, 0.0f});
    registry.Add(b, Vector3f(2.0f, 0.0f, 0.0f), 10.0f, {kHeights, 3, 0.0f});
    registry.Add(c, Vector3f(3.0f, 0.0f, 0.0f), 10.0f, {kHeights, 3, 0.0f});
    // The last record, c, fills slot 1 and is told so, while b keeps slot 2. Removing slot 2 next
    // takes the last record, so nothing moves.
    registry.Remove(1);
    EXPECT_EQ(registry.GetRecordCount(), 3);
    EXPECT_EQ(c.slot, 1);
    EXPECT_EQ(registry.GetRecord(1).center, Vector3f(3.0f, 0.0f, 0.0f));
    EXPECT_EQ(b.slot, 2);
    registry.Remove(2);
    EXPECT_EQ(registry.GetRecordCount(), 2);
    registry.Remove(0);
    registry.Remove(7);
    EXPECT_EQ(registry.GetRecordCount(), 2) << "the placeholder and unknown slots stay";
    registry.SetCenter(1, Vector3f(0.0f, 0.0f, 9.0f));
    EXPECT_EQ(registry.GetRecord(1).center, Vector3f(0.0f, 0.0f, 9.0f));
    EXPECT_EQ(registry.GetRecord(1).thresholds[0], 10.0f / 0.6f) << "a move keeps the thresholds";
}

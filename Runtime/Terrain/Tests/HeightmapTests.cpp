/*
 * Checks how a terrain height field stores, edits, measures and reloads its samples. The helpers
 * build a 33-sample field and fill it with seeded noise; the tests change it through its setters
 * and compare samples, patch errors, bounds and normals with numbers worked out by hand. Two tests
 * instead write a damaged plain record and read it into a real height field, which either rebuilds
 * its derived values or ends up empty. Raw samples are indexed x * 33 + y, whereas SetHeights
 * takes rows of y with x as the column, so new tests must not mix the two orders.
 */
#include "Runtime/Terrain/Tests/TerrainTestSupport.h"

#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

#include <cmath>
#include <limits>
#include <random>

namespace
{
class HeightmapTest : public TerrainTest
{
protected:
    // A 33 x 33 height field (levels 1) of the given world size.
    Heightmap& MakeHeightmap(const Vector3f& size = Vector3f(32.0f, 32766.0f, 32.0f))
    {
        TerrainData* data = MakeTerrainData();
        Heightmap& heightmap = data->GetHeightmap();
        // Resolution goes first because changing it keeps the sample spacing and so alters the
        // size; setting the size last makes it exactly what the caller asked for.
        heightmap.SetResolution(33);
        heightmap.SetSize(size);
        return heightmap;
    }

    // Fills the whole square field in one block. The same seed gives the same samples, so two
    // fields can be compared value for value; delay is handed on to SetHeights and postpones the
    // error computation.
    static void FillRandom(Heightmap& heightmap, unsigned seed, bool delay = false)
    {
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        const int n = heightmap.GetSamplesX();
        std::vector<float> values(std::size_t(n) * std::size_t(n));
        for (float& value : values)
            value = unit(random);
        heightmap.SetHeights(0, 0, n, n, values.data(), delay);
    }
};

// The stored fields of a height field, free to disagree with each other.
struct StoredHeightmap
{
    // These arrays and the dimensions below are independent here, so a test can break one count or
    // value and leave the rest intact. For the default 33 x 33 field a matching record has 1089
    // samples, 5 errors and 10 bounds.
    dynamic_array<std::int16_t> m_Heights;
    dynamic_array<float> m_PrecomputedError;
    dynamic_array<float> m_MinMaxPatchHeights;
    PPtr<Object> m_DefaultPhysicMaterial;
    std::int32_t m_Width = 33;
    std::int32_t m_Height = 33;
    std::int32_t m_Levels = 1;
    Vector3f m_Scale = Vector3f(1.0f, 1.0f, 1.0f);

    static const char* GetTypeString() { return "Heightmap"; }
    template <typename T>
    void Transfer(T& transfer)
    {
        transfer.Transfer(m_Heights, "m_Heights");
        // 1089 samples of two bytes take 2178 bytes, which is not a multiple of four, so the
        // stream is aligned before the float arrays begin.
        transfer.Align();
        transfer.Transfer(m_PrecomputedError, "m_PrecomputedError");
        transfer.Transfer(m_MinMaxPatchHeights, "m_MinMaxPatchHeights");
        transfer.Transfer(m_DefaultPhysicMaterial, "m_DefaultPhysicMaterial");
        transfer.Transfer(m_Width, "m_Width");
        transfer.Transfer(m_Height, "m_Height");
        transfer.Transfer(m_Levels, "m_Levels");
        transfer.Transfer(m_Scale, "m_Scale");
    }
};

// Copies into a std::vector so that EXPECT_EQ can compare whole arrays element by element.
std::vector<float> Floats(const dynamic_array<float>& values)
{
    return std::vector<float>(values.begin(), values.end());
}

// Sizes follow the patch layout of a one-level field: four patches at level 0 and one at level 1
// make 5 errors, and each patch has a minimum and a maximum, which makes 10 bounds. Tests damage
// the returned copy, so every row starts from the same state.
StoredHeightmap ConsistentStoredHeightmap()
{
    StoredHeightmap stored;
    stored.m_Heights.resize(33 * 33, 100);
    stored.m_PrecomputedError.resize(5, 0.0f);
    stored.m_MinMaxPatchHeights.resize(10, 0.0f);
    return stored;
}
} // namespace

TEST_F(HeightmapTest, HeightsAreStoredAsClampedSixteenBitValues)
{
    Heightmap& heightmap = MakeHeightmap(Vector3f(32.0f, 50.0f, 32.0f));
    struct Row
    {
        float input;
        int stored;
        float readBack;
    };
    // Inputs are held to 0..1 and scaled by 32766. The value 0.5 becomes 16383, exactly half, so
    // it reads back without rounding; -0.2 and 2.0 come back as the limits 0 and 1.
    const Row rows[] = {{1.0f, 32766, 1.0f}, {-0.2f, 0, 0.0f}, {2.0f, 32766, 1.0f}, {0.5f, 16383, 0.5f}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.input);
        heightmap.SetHeights(4, 5, 1, 1, &row.input, false);
        // The sample at x = 4, y = 5 sits at 4 * 33 + 5: x selects the run of 33 and y the place
        // within it.
        EXPECT_EQ(heightmap.GetRawHeights()[4 * 33 + 5], row.stored);
        float out = -1.0f;
        heightmap.GetHeights(4, 5, 1, 1, &out);
        EXPECT_EQ(out, row.readBack);
        // GetHeights returns the 0..1 value, while GetHeight scales it by the height of the
        // terrain, so 0.5 reads as 25 world units here.
        EXPECT_FLOAT_EQ(heightmap.GetHeight(4, 5), row.readBack * 50.0f);
    }
}

TEST_F(HeightmapTest, InterpolatedHeightIsExactOnSamplesAndReadsTheLastAtTheFarCorner)
{
    Heightmap& heightmap = MakeHeightmap(Vector3f(64.0f, 10.0f, 64.0f));
    FillRandom(heightmap, 7);
    // At (1, 1) there is no further cell to blend with, so the result must be the last sample
    // itself.
    EXPECT_EQ(heightmap.GetInterpolatedHeight(1.0f, 1.0f), heightmap.GetHeight(32, 32));
    // Dividing by 32 is exact in binary floating point, so these points fall on samples with no
    // fraction left and can be compared with EXPECT_EQ.
    for (const auto& [x, y] : {std::pair{0, 0}, {8, 4}, {16, 31}, {31, 2}})
        EXPECT_EQ(heightmap.GetInterpolatedHeight(float(x) / 32.0f, float(y) / 32.0f), heightmap.GetHeight(x, y))
            << x << "," << y;
    // Inside a cell: the triangle on the x side of the diagonal.
    const float h00 = heightmap.GetHeight(3, 3), h10 = heightmap.GetHeight(4, 3), h11 = heightmap.GetHeight(4, 4);
    // The point lies 0.5 along x and 0.25 along y in cell (3, 3). As the x part is larger, the
    // triangle is (3, 3), (4, 3), (4, 4): half the step from h00 to h10 plus a quarter of the step
    // from h10 to h11. A bilinear blend would also involve the sample at (3, 4) and give another
    // value.
    EXPECT_NEAR(heightmap.GetInterpolatedHeight(3.5f / 32.0f, 3.25f / 32.0f),
                h00 + 0.5f * (h10 - h00) + 0.25f * (h11 - h10), 1e-5f);
}

TEST_F(HeightmapTest, AdjustResolutionRoundsToPatchSizesAndCaps)
{
    // Results have the form 32 * 2^n + 1, from 33 up to 4097. The rows agree with counting whole
    // 17-sample patches and rounding that count up to a power of two: 545 holds 32 patches and
    // gives 513, while 561 holds 33, goes up to 64 and gives 64 * 16 + 1 = 1025. Zero, negative
    // and very large requests end at the limits.
    const std::pair<int, int> rows[] = {{512, 513},  {545, 513}, {561, 1025},   {10, 33},       {0, 33},
                                        {-5, 33},    {50, 33},   {84, 65},      {33, 33},       {4097, 4097},
                                        {8193, 4097}, {1 << 30, 4097}, {2049, 2049}};
    for (const auto& [requested, expected] : rows)
        EXPECT_EQ(Heightmap::AdjustResolution(requested), expected) << requested;
}

TEST_F(HeightmapTest, SetResolutionZeroesEverythingAndCountsPatches)
{
    Heightmap& heightmap = MakeHeightmap();
    FillRandom(heightmap, 3);
    // The field already has this resolution, yet setting it again must still discard the random
    // samples and their derived values.
    heightmap.SetResolution(33);
    EXPECT_EQ(heightmap.GetLevels(), 1);
    EXPECT_EQ(heightmap.GetTotalPatchCount(), 5);
    // Patch indices run through level 0 first and then the coarser levels: the 2 x 2 patches of
    // level 0 take 0 to 3, and the single level 1 patch takes 4.
    EXPECT_EQ(heightmap.GetPatchIndex(1, 1, 0), 3);
    EXPECT_EQ(heightmap.GetPatchIndex(0, 0, 1), 4);
    for (std::int16_t value : heightmap.GetRawHeights())
        ASSERT_EQ(value, 0);
    EXPECT_EQ(heightmap.GetPrecomputedErrors().size(), 5u);
    for (float value : heightmap.GetPrecomputedErrors())
        EXPECT_EQ(value, 0.0f);
    EXPECT_EQ(heightmap.GetMinMaxPatchHeights().size(), 10u);
    for (float value : heightmap.GetMinMaxPatchHeights())
        EXPECT_EQ(value, 0.0f);

    // 128 intervals make 8 x 8 patches of 16 at level 0. Halving the count per axis down to one
    // patch takes three more levels, hence 64 + 16 + 4 + 1.
    heightmap.SetResolution(129);
    EXPECT_EQ(heightmap.GetLevels(), 3);
    EXPECT_EQ(heightmap.GetTotalPatchCount(), 64 + 16 + 4 + 1);
}

TEST_F(HeightmapTest, DelayedPatchesKeepInfiniteErrorsUntilRecomputedWhileBoundsAreCurrent)
{
    Heightmap& immediate = MakeHeightmap(Vector3f(32.0f, 20.0f, 32.0f));
    FillRandom(immediate, 11);
    Heightmap& delayed = MakeHeightmap(Vector3f(32.0f, 20.0f, 32.0f));
    FillRandom(delayed, 11, true);

    const float infinity = std::numeric_limits<float>::infinity();
    // Infinity marks a patch whose error is still to be computed. A full-field edit with delay
    // leaves all five patches marked.
    for (float error : delayed.GetPrecomputedErrors())
        EXPECT_EQ(error, infinity);
    // Minimum and maximum heights are brought up to date during a delayed edit too, so patch
    // bounds can be used before the errors are recomputed.
    EXPECT_EQ(Floats(delayed.GetMinMaxPatchHeights()), Floats(immediate.GetMinMaxPatchHeights()));
    const AABB bounds = delayed.GetPatchBounds(0, 0, 1);
    EXPECT_FLOAT_EQ(bounds.GetMax().x, 32.0f);
    // Bounds are stored as minimum and maximum pairs, so patch 4, the whole field at level 1, has
    // its minimum at index 8. Stored values are 0..1 and the terrain height of 20 turns them into
    // world units.
    EXPECT_NEAR(bounds.GetMin().y, delayed.GetMinMaxPatchHeights()[8] * 20.0f, 1e-5f);

    dynamic_array<int> recomputed;
    delayed.RecomputeDelayedPatches(recomputed);
    // The recomputed patches are reported by index in rising order.
    EXPECT_EQ(std::vector<int>(recomputed.begin(), recomputed.end()), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(Floats(delayed.GetPrecomputedErrors()), Floats(immediate.GetPrecomputedErrors()));
    // Makes sure the equality above did not merely compare zeros: random samples must give the
    // coarse patch a real error.
    EXPECT_GT(immediate.GetPatchError(0, 0, 1), 0.0f);
    recomputed.clear();
    // The first call cleared every mark, so a second one has nothing to report.
    delayed.RecomputeDelayedPatches(recomputed);
    EXPECT_TRUE(recomputed.empty());

    // A change in one corner touches only the patches around it.
    const float corner = 0.0f;
    delayed.SetHeights(0, 0, 1, 1, &corner, true);
    // Sample (0, 0) lies far from patch (1, 1), which keeps its computed error of 0. The level 1
    // patch covers the whole field and is therefore marked again.
    EXPECT_EQ(delayed.GetPatchError(1, 1, 0), 0.0f);
    EXPECT_EQ(delayed.GetPatchError(0, 0, 1), infinity);
}

TEST_F(HeightmapTest, NormalsAndSteepnessFollowTheSobelRule)
{
    // Sample values 100 * x on a height range of 32766 world units and 100 units between samples:
    // a 45 degree slope along x.
    Heightmap& heightmap = MakeHeightmap(Vector3f(3200.0f, 32766.0f, 3200.0f));
    std::vector<float> values(33 * 33);
    for (int y = 0; y < 33; ++y)
        for (int x = 0; x < 33; ++x)
            values[std::size_t(y) * 33 + std::size_t(x)] = float(100 * x) / 32766.0f;
    heightmap.SetHeights(0, 0, 33, 33, values.data(), false);
    // Confirms the layout before the normals are tested: x = 5, y = 0 is stored at 5 * 33 and
    // holds 100 * 5. If x and y were swapped, the slope would run along z.
    ASSERT_EQ(heightmap.GetRawHeights()[5 * 33], 500);

    // The surface rises 100 units over each 100 units of x, so the unnormalized normal is (-1, 1,
    // 0) and each non-zero part becomes the square root of one half.
    const Vector3f inside = heightmap.GetNormal(5, 5);
    EXPECT_NEAR(inside.x, -std::sqrt(0.5f), 1e-5f);
    EXPECT_NEAR(inside.y, std::sqrt(0.5f), 1e-5f);
    EXPECT_NEAR(inside.z, 0.0f, 1e-6f);
    // On the border the missing neighbour repeats the edge sample: half the gradient.
    const Vector3f border = heightmap.GetNormal(0, 5);
    // At x = 0 the samples used are 0 and 100, still taken over two spacings of 100 units, so the
    // slope is 100 / 200 = 0.5.
    const Vector3f expected = Vector3f::Normalize(Vector3f(-0.5f, 1.0f, 0.0f));
    EXPECT_NEAR(border.x, expected.x, 1e-5f);
    EXPECT_NEAR(border.y, expected.y, 1e-5f);
    // Steepness is in degrees and takes 0..1 coordinates, unlike GetNormal, which takes sample
    // indices.
    EXPECT_NEAR(heightmap.GetSteepness(0.5f, 0.5f), 45.0f, 1e-3f);
    EXPECT_NEAR(heightmap.GetInterpolatedNormal(0.5f, 0.25f).x, -std::sqrt(0.5f), 1e-5f);
}

TEST_F(HeightmapTest, BlockAccessClampsEachAxisOnItsOwn)
{
    Heightmap& heightmap = MakeHeightmap();
    // Four columns from x = 31: the last two land on x = 32, never on the next row of samples.
    const float block[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    heightmap.SetHeights(31, 0, 4, 1, block, false);
    // 0.25 * 32766 is 8191.5 and is stored as 8192, so values are rounded and not cut off.
    EXPECT_EQ(heightmap.GetRawHeights()[31 * 33], 8192);
    // Columns 32, 33 and 34 all write to x = 32 in order, so the last one, 1.0, remains.
    EXPECT_EQ(heightmap.GetRawHeights()[32 * 33], 32766);
    EXPECT_EQ(heightmap.GetRawHeights()[32 * 33 + 1], 0);
    float out[6];
    // Reads x = 30 to 32 for y = 0 and 1. The first row of the result therefore ends with the
    // sample at x = 32.
    heightmap.GetHeights(30, 0, 3, 2, out);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[2], 1.0f);
    float past[2];
    // A block that starts beyond the field is clamped as well: x = 40 and 41 both read the edge
    // sample at x = 32.
    heightmap.GetHeights(40, 0, 2, 1, past);
    EXPECT_EQ(past[0], 1.0f);
    EXPECT_EQ(past[1], 1.0f);
}

TEST_F(HeightmapTest, NonFiniteSizeIsRefusedAndTheSizeKept)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Each size has a single bad component on a different axis, so a check that skipped an axis
    // would fail its row.
    for (const Vector3f& size : {Vector3f(nan, 10.0f, 64.0f), Vector3f(64.0f, inf, 64.0f), Vector3f(64.0f, 10.0f, -inf)})
    {
        SCOPED_TRACE(::testing::Message() << size.x << ", " << size.y << ", " << size.z);
        Heightmap& heightmap = MakeHeightmap(Vector3f(32.0f, 20.0f, 64.0f));
        LogCapture log;
        heightmap.SetSize(size);
        EXPECT_EQ(log.CountContaining("must be finite"), 1);
        EXPECT_EQ(heightmap.GetSize(), Vector3f(32.0f, 20.0f, 64.0f));
        const AABB bounds = heightmap.GetPatchBounds(0, 0, 1);
        // The bounds must still come from the kept size: the level 1 patch spans 32 by 64 units,
        // centred at 16 and 32, and the untouched samples put its height at 0.
        EXPECT_EQ(bounds.m_Center, Vector3f(16.0f, 0.0f, 32.0f));
    }
}

// Every patch bound of every level stays finite.
void ExpectFinitePatchBounds(const Heightmap& heightmap)
{
    // Level 0 has 2^levels patches per axis and each further level has half as many, so the last
    // level has exactly one.
    for (int level = 0; level <= heightmap.GetLevels(); ++level)
        for (int py = 0; py < (1 << (heightmap.GetLevels() - level)); ++py)
            for (int px = 0; px < (1 << (heightmap.GetLevels() - level)); ++px)
            {
                const AABB bounds = heightmap.GetPatchBounds(px, py, level);
                for (int axis = 0; axis < 3; ++axis)
                {
                    ASSERT_TRUE(std::isfinite(bounds.m_Center[axis])) << px << ", " << py << ", " << level;
                    ASSERT_TRUE(std::isfinite(bounds.m_Extent[axis])) << px << ", " << py << ", " << level;
                }
            }
}

TEST_F(HeightmapTest, HugeSizesStayWithinTheLimitAndKeepFiniteBounds)
{
    const float limit = Heightmap::kMaxSize;
    struct Row
    {
        const char* name;
        Vector3f size;
        bool refused;
    };
    // The limit applies to the magnitude of each component and is inclusive: plus and minus the
    // limit pass, while finite values beyond it on either side are refused.
    const Row rows[] = {
        {"overflowing width", {1e38f, 10.0f, 64.0f}, true},
        {"largest float height", {64.0f, std::numeric_limits<float>::max(), 64.0f}, true},
        {"negative past the limit", {64.0f, 10.0f, -1e38f}, true},
        {"at the limit", {limit, limit, limit}, false},
        {"negative at the limit", {-limit, 10.0f, -limit}, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Heightmap& heightmap = MakeHeightmap(Vector3f(32.0f, 20.0f, 64.0f));
        FillRandom(heightmap, 5);
        LogCapture log;
        heightmap.SetSize(row.size);
        EXPECT_EQ(log.CountContaining("Terrain size is too large"), row.refused ? 1 : 0);
        EXPECT_EQ(heightmap.GetSize(), row.refused ? Vector3f(32.0f, 20.0f, 64.0f) : row.size);
        // Runs for refused rows too, where the bounds must still follow the earlier size.
        ExpectFinitePatchBounds(heightmap);
    }
    // More samples keep the spacing, up to the size the limit allows.
    Heightmap& heightmap = MakeHeightmap(Vector3f(limit, 20.0f, limit / 2.0f));
    // Going from 32 to 128 intervals at the same spacing would make each horizontal side four
    // times as long: 4 * limit along x and 2 * limit along z. Both are held to the limit, and the
    // height does not depend on the sample count.
    heightmap.SetResolution(129);
    EXPECT_EQ(heightmap.GetSize(), Vector3f(limit, 20.0f, limit));
    ExpectFinitePatchBounds(heightmap);
}

// Sizes a script may give with any sign: every patch box has a non-negative extent and holds the
// patch's vertices.
TEST_F(HeightmapTest, PatchBoundsHoldTheirPatchWhateverTheSignOfTheSize)
{
    const Vector3f sizes[] = {Vector3f(32.0f, 20.0f, 64.0f), Vector3f(-32.0f, 20.0f, 64.0f),
                              Vector3f(32.0f, -20.0f, -64.0f), Vector3f(-32.0f, -20.0f, -64.0f)};
    for (const Vector3f& size : sizes)
    {
        Heightmap& heightmap = MakeHeightmap(size);
        FillRandom(heightmap, 7);
        // The scale keeps the sign of the size, so a negative width places the vertices on the
        // negative side of x and the box has to follow them.
        const Vector3f& scale = heightmap.GetScale();
        for (int level = 0; level <= heightmap.GetLevels(); ++level)
            for (int py = 0; py < (1 << (heightmap.GetLevels() - level)); ++py)
                for (int px = 0; px < (1 << (heightmap.GetLevels() - level)); ++px)
                {
                    const AABB box = heightmap.GetPatchBounds(px, py, level);
                    const Vector3f low = box.m_Center - box.m_Extent, high = box.m_Center + box.m_Extent;
                    float block[17 * 17];
                    heightmap.GetPatchHeights(px, py, level, block);
                    int outside = 0;
                    for (int r = 0; r < 17; ++r)
                        for (int c = 0; c < 17; ++c)
                        {
                            // A patch has 17 vertices per side, and its last row is the first row
                            // of its neighbour. Level n uses every 2^n-th sample: at level 1, r =
                            // 16 of patch 0 is sample 32. In the block r runs along x and c along
                            // z.
                            const Vector3f vertex(float((16 * px + r) << level) * scale.x, block[r * 17 + c],
                                                  float((16 * py + c) << level) * scale.z);
                            const float e = 1e-3f;
                            // Misses are counted and checked once per patch, so one wrong box
                            // gives one message instead of up to 289.
                            outside += !(vertex.x >= low.x - e && vertex.x <= high.x + e && vertex.y >= low.y - e &&
                                         vertex.y <= high.y + e && vertex.z >= low.z - e && vertex.z <= high.z + e);
                        }
                    EXPECT_EQ(outside, 0) << size.x << "," << size.y << "," << size.z << " patch " << px << "," << py
                                          << " level " << level;
                }
    }
}

TEST_F(HeightmapTest, DamagedStoredLevelOfDetailValuesAreRecomputedFromTheSamples)
{
    struct Row
    {
        const char* name;
        void (*damage)(StoredHeightmap&);
    };
    // The array sizes stay correct here and only a value is impossible, so the samples can still
    // be used and the derived values are rebuilt instead of refusing the record.
    const Row rows[] = {
        {"NaN error", [](StoredHeightmap& s) { s.m_PrecomputedError[4] = std::numeric_limits<float>::quiet_NaN(); }},
        {"negative error", [](StoredHeightmap& s) { s.m_PrecomputedError[1] = -3.0f; }},
        {"NaN bound", [](StoredHeightmap& s) { s.m_MinMaxPatchHeights[3] = std::numeric_limits<float>::quiet_NaN(); }},
        {"bound past the range", [](StoredHeightmap& s) { s.m_MinMaxPatchHeights[0] = -1e30f; }},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        StoredHeightmap stored = ConsistentStoredHeightmap();
        // One full-height sample among samples of 100 makes the expected results differ between
        // the corner patch and the others.
        stored.m_Heights[0] = 32766;
        row.damage(stored);
        TerrainData* data = MakeTerrainData();
        ReadValue<false>(data->GetHeightmap(), WriteValue(stored));
        const Heightmap& heightmap = data->GetHeightmap();
        for (int px = 0; px < 2; ++px)
            for (int py = 0; py < 2; ++py)
            {
                const bool corner = px == 0 && py == 0;
                // The corner patch spans 100 / 32766 to 1, and the extent is half of that span.
                // The other level 0 patches are flat. The stored vertical scale of 1 makes these
                // world units as well.
                const float extent = corner ? (1.0f - 100.0f / 32766.0f) * 0.5f : 0.0f;
                EXPECT_FLOAT_EQ(heightmap.GetPatchBounds(px, py, 0).m_Extent.y, extent);
                EXPECT_EQ(heightmap.GetPatchError(px, py, 0), 0.0f);
            }
        // Level 1 skips sample 1, and the line between samples 0 and 2 passes it at (32766 + 100)
        // / 2 = 16433 instead of 100, so the error cannot be zero.
        EXPECT_GT(heightmap.GetPatchError(0, 0, 1), 0.0f);
        EXPECT_FLOAT_EQ(heightmap.GetPatchBounds(0, 0, 1).m_Extent.y, (1.0f - 100.0f / 32766.0f) * 0.5f);
    }
}

TEST_F(HeightmapTest, StoredDataThatDisagreesWithItselfIsRefused)
{
    struct Row
    {
        const char* name;
        void (*damage)(StoredHeightmap&);
        const char* message;
    };
    // Each row breaks one rule and names a part of the message it must cause. A horizontal scale
    // of 1e38 over 32 intervals overflows a float, while the same value as vertical scale stays
    // finite but exceeds the size limit; both are reported as too large.
    const Row rows[] = {
        {"sample count", [](StoredHeightmap& s) { s.m_Heights.resize(33 * 32); }, "sample count"},
        {"error count", [](StoredHeightmap& s) { s.m_PrecomputedError.resize(4); }, "level-of-detail"},
        {"bounds count", [](StoredHeightmap& s) { s.m_MinMaxPatchHeights.resize(11); }, "level-of-detail"},
        {"levels", [](StoredHeightmap& s) { s.m_Levels = 2; }, "levels"},
        {"width", [](StoredHeightmap& s) { s.m_Height = 65; }, "levels"},
        {"huge levels", [](StoredHeightmap& s) { s.m_Levels = 40; }, "levels"},
        {"NaN scale", [](StoredHeightmap& s) { s.m_Scale.x = std::numeric_limits<float>::quiet_NaN(); }, "scale"},
        {"infinite scale", [](StoredHeightmap& s) { s.m_Scale.y = std::numeric_limits<float>::infinity(); }, "scale"},
        {"scale whose size overflows", [](StoredHeightmap& s) { s.m_Scale.x = 1e38f; }, "too large"},
        {"scale past the size limit", [](StoredHeightmap& s) { s.m_Scale.y = 1e38f; }, "too large"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        StoredHeightmap stored = ConsistentStoredHeightmap();
        row.damage(stored);
        TerrainData* data = MakeTerrainData();
        LogCapture log;
        // The read itself counts as successful: a refused record is reported in the log and leaves
        // an empty height field, not a failed transfer.
        EXPECT_FALSE(ReadValue<false>(data->GetHeightmap(), WriteValue(stored)).failed);
        EXPECT_EQ(log.CountContaining(row.message), 1);
        const Heightmap& heightmap = data->GetHeightmap();
        EXPECT_EQ(heightmap.GetSamplesX(), 0);
        EXPECT_TRUE(heightmap.GetRawHeights().empty());
        // With no samples at all, height queries must return 0 instead of indexing the empty
        // array.
        EXPECT_EQ(heightmap.GetHeight(3, 3), 0.0f);
        EXPECT_EQ(heightmap.GetInterpolatedHeight(0.5f, 0.5f), 0.0f);
    }
    // The consistent record reads, with values past the range held to it.
    StoredHeightmap stored = ConsistentStoredHeightmap();
    // Both values fit in 16 bits but not in 0..32766. They are clamped one by one without a
    // message, and the neighbouring sample keeps its 100.
    stored.m_Heights[0] = -5;
    stored.m_Heights[1] = 32767;
    TerrainData* data = MakeTerrainData();
    LogCapture log;
    ReadValue<false>(data->GetHeightmap(), WriteValue(stored));
    EXPECT_EQ(log.Count(), 0u);
    EXPECT_EQ(data->GetHeightmap().GetRawHeights()[0], 0);
    EXPECT_EQ(data->GetHeightmap().GetRawHeights()[1], 32766);
    EXPECT_EQ(data->GetHeightmap().GetRawHeights()[2], 100);
}

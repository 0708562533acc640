/*
 * Checks vertex welding by its three outputs together: the compacted vertices, the remap from old
 * to new numbers, and the rewritten indices. Small cases fix exact results, including input where
 * nothing merges. A seeded random test then checks the properties that must hold between the
 * outputs and copies of the input taken before the call, since welding works in place.
 */
#include "Runtime/Foundation/Geometry/VertexWelding.h"
#include "Runtime/Foundation/Math/Tests/MathTestPrinters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
// Copies into a std::vector so that a whole array can be compared with an expected list in one
// check.
template <typename T>
std::vector<T> AsVector(const dynamic_array<T>& array)
{
    return std::vector<T>(array.begin(), array.end());
}

TEST(WeldVertexArray, MergesEqualPositionsAndRewritesIndices)
{
    dynamic_array<Vector3f> vertices{Vector3f(0, 0, 0), Vector3f(1, 2, 3), Vector3f(4, 5, 6), Vector3f(1, 2, 3)};
    // Vertex 3 repeats vertex 1, so remap[3] is 1 and the fifth index changes from 3 to 1. The
    // other indices keep their values because the first three vertices do not move.
    dynamic_array<std::uint16_t> indices{0, 1, 2, 2, 3, 0};
    dynamic_array<std::uint16_t> remap;
    ASSERT_TRUE(WeldVertexArray(vertices, indices, remap));
    EXPECT_EQ(AsVector(vertices), (std::vector<Vector3f>{Vector3f(0, 0, 0), Vector3f(1, 2, 3), Vector3f(4, 5, 6)}));
    EXPECT_EQ(AsVector(remap), (std::vector<std::uint16_t>{0, 1, 2, 1}));
    EXPECT_EQ(AsVector(indices), (std::vector<std::uint16_t>{0, 1, 2, 2, 1, 0}));
}

TEST(WeldVertexArray, DistinctOrEmptyInputIsLeftAsItWas)
{
    struct Case
    {
        const char* name;
        std::vector<Vector3f> vertices;
    };
    // NaN compares unequal even to itself, so two vertices with the same NaN bits must both be
    // kept.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"empty", {}},
        {"distinct", {Vector3f(0, 0, 0), Vector3f(0, 0, 1), Vector3f(0, 1, 0)}},
        {"nanNeverMerges", {Vector3f(nan, 0, 0), Vector3f(nan, 0, 0)}},
    };
    for (const Case& c : cases)
    {
        dynamic_array<Vector3f> vertices;
        for (const Vector3f& v : c.vertices)
            vertices.push_back(v);
        dynamic_array<std::uint16_t> indices{0, 1, 0};
        // The stale 77 must be overwritten with the identity, or removed when there are no
        // vertices.
        dynamic_array<std::uint16_t> remap{77};
        EXPECT_FALSE(WeldVertexArray(vertices, indices, remap)) << c.name;
        EXPECT_EQ(vertices.size(), c.vertices.size()) << c.name;
        EXPECT_EQ(AsVector(indices), (std::vector<std::uint16_t>{0, 1, 0})) << c.name;
        ASSERT_EQ(remap.size(), c.vertices.size()) << c.name;
        for (std::size_t i = 0; i < remap.size(); ++i)
            EXPECT_EQ(remap[i], i) << c.name;
    }
}

TEST(WeldVertexArray, AgreesWithAPairwiseSearchOnRandomPositions)
{
    std::mt19937 rng(9);
    for (int round = 0; round < 20; ++round)
    {
        // Few distinct coordinates, so many positions repeat; zeros of both signs among them.
        const float pool[] = {0.0f, -0.0f, 1.0f, 2.5f, -3.0f};
        // Five pool values give at most 125 bit patterns, so a round with more vertices than that
        // is certain to contain repeats.
        const int n = 1 + static_cast<int>(rng() % 300);
        dynamic_array<Vector3f> vertices;
        for (int i = 0; i < n; ++i)
            vertices.push_back(Vector3f(pool[rng() % 5], pool[rng() % 5], pool[rng() % 5]));
        const dynamic_array<Vector3f> original = vertices;
        dynamic_array<std::uint16_t> indices;
        for (int i = 0; i < 3 * n; ++i)
            indices.push_back(static_cast<std::uint16_t>(rng() % n));
        const dynamic_array<std::uint16_t> originalIndices = indices;
        dynamic_array<std::uint16_t> remap;
        const bool merged = WeldVertexArray(vertices, indices, remap);

        // Every vertex maps to an equal kept vertex (+0 and -0 merge only when their hashes share
        // a bucket); kept vertices are pairwise different in their bits.
        ASSERT_EQ(remap.size(), static_cast<std::size_t>(n));
        for (int j = 0; j < n; ++j)
        {
            ASSERT_LT(remap[j], vertices.size());
            EXPECT_EQ(vertices[remap[j]], original[j]) << j;
        }
        // Compares bytes because a float comparison would call +0 and -0 equal, although two
        // vertices differing only in that sign may both be kept.
        for (std::size_t a = 0; a < vertices.size(); ++a)
            for (std::size_t b = a + 1; b < vertices.size(); ++b)
                EXPECT_NE(std::memcmp(&vertices[a], &vertices[b], sizeof(Vector3f)), 0);
        EXPECT_EQ(merged, vertices.size() < static_cast<std::size_t>(n));
        // Indices are rewritten through remap only when something merged; otherwise they must
        // equal the copy.
        for (std::size_t i = 0; i < indices.size(); ++i)
            EXPECT_EQ(indices[i], merged ? remap[originalIndices[i]] : originalIndices[i]);
    }
}

TEST(WeldVertexArray, IndicesNamingNoVertexStayAsTheyAre)
{
    dynamic_array<Vector3f> vertices{Vector3f(1, 1, 1), Vector3f(1, 1, 1)};
    // Only 0 and 1 name a vertex. Index 1 becomes 0, while 9 lies outside the remap table and must
    // pass through unchanged.
    dynamic_array<std::uint16_t> indices{1, 9, 0};
    dynamic_array<std::uint16_t> remap;
    ASSERT_TRUE(WeldVertexArray(vertices, indices, remap));
    EXPECT_EQ(AsVector(indices), (std::vector<std::uint16_t>{0, 9, 0}));
}
} // namespace

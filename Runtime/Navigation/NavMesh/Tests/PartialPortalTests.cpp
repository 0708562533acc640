#include "Runtime/Navigation/NavMesh/Tests/Support/NavTestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>

// A border edge that is only partly linked: the linked stretch is a way through,
// the rest is a wall, and each stretch leads to its own neighbour.

namespace
{
// West cell 10 x 10; the east cell covers only the southern half of the shared border
// (plus, when `northArea` >= 0, a northern quad on that layer).
TestScene MakeHalfCoveredBorderScene(unsigned southArea, int northArea)
{
    TestScene scene;
    scene.name = "half_covered_border";
    scene.params.tileWidth = scene.params.tileHeight = 10.0f;
    scene.params.maxTiles = 4;
    scene.params.maxPolys = 8;
    for (int x = 0; x < 2; ++x)
    {
        TestTileDesc tile;
        tile.x = x;
        SetCellBounds(tile, scene.params);
        scene.tiles.push_back(tile);
    }
    scene.tiles[0].polys.push_back(MakeQuad(0, 0, 10, 10));
    scene.tiles[1].polys.push_back(MakeQuad(10, 0, 20, 5, 0.0f, southArea));
    if (northArea >= 0)
        scene.tiles[1].polys.push_back(MakeQuad(10, 5, 20, 10, 0.0f, unsigned(northArea)));
    return scene;
}

struct CostRay
{
    float t = -1.0f;
    float normal[3] = {};
    std::uint32_t endFlags = 99;
    float cost = 0.0f;
    nmNavStatus status = 0;
};

CostRay CastWithCost(const LoadedNavMesh& loaded, const nmLayerFilter& filter, const float* from, const float* to)
{
    CostRay ray;
    ray.status = loaded.query->RaycastWithCost(PolyAt(loaded, from[0], from[1], from[2]), from, to, &filter, &ray.t,
                                               ray.normal, &ray.endFlags, &ray.cost, nullptr);
    return ray;
}
}

TEST(PartialPortal, RayWithCostStopsAtTheUnlinkedStretch)
{
    LoadedNavMesh loaded;
    LoadScene(MakeHalfCoveredBorderScene(0, -1), loaded);
    ASSERT_EQ(loaded.status, kNavSuccess);
    const nmLayerFilter all = DefaultFilter();

    // Across the uncovered half: a wall, exactly where the plain ray stops.
    const float from[3] = {5, 0, 8}, to[3] = {15, 0, 8};
    const CostRay blocked = CastWithCost(loaded, all, from, to);
    ASSERT_EQ(blocked.status, kNavSuccess);
    float t = 0, hit[3], normal[3];
    ASSERT_EQ(loaded.query->Raycast(PolyAt(loaded, 5, 0, 8), from, to, &all, &t, hit, normal, nullptr, nullptr, 0),
              kNavSuccess);
    EXPECT_NEAR(t, 0.5f, 1e-6f);
    EXPECT_NEAR(blocked.t, t, 1e-6f);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(blocked.normal[i], normal[i], 1e-6f) << i;
    EXPECT_EQ(blocked.endFlags, 0u);
    EXPECT_NEAR(blocked.cost, 5.0f, 1e-5f);

    // Across the covered half: on into the eastern polygon.
    const float southFrom[3] = {5, 0, 2}, southTo[3] = {15, 0, 2};
    const CostRay through = CastWithCost(loaded, all, southFrom, southTo);
    EXPECT_EQ(through.t, 1.0f);
    EXPECT_EQ(through.endFlags, 1u);
    EXPECT_NEAR(through.cost, 10.0f, 1e-5f);
}

TEST(PartialPortal, RayWithCostIsPricedOnTheNeighbourItEnters)
{
    LoadedNavMesh loaded;
    LoadScene(MakeHalfCoveredBorderScene(1, 2), loaded);
    ASSERT_EQ(loaded.status, kNavSuccess);
    nmLayerFilter filter = DefaultFilter();
    filter.SetLayerCost(1, 3.0f);
    filter.SetLayerCost(2, 7.0f);
    struct Case
    {
        const char* name;
        float z;
        float cost;
        std::uint32_t flags;
    };
    const Case cases[] = {{"southern half", 2.0f, 5.0f + 5.0f * 3.0f, 1u << 1},
                          {"northern half", 8.0f, 5.0f + 5.0f * 7.0f, 1u << 2}};
    for (const Case& c : cases)
    {
        const float from[3] = {5, 0, c.z}, to[3] = {15, 0, c.z};
        const CostRay ray = CastWithCost(loaded, filter, from, to);
        EXPECT_EQ(ray.t, 1.0f) << c.name;
        EXPECT_NEAR(ray.cost, c.cost, 1e-4f) << c.name;
        EXPECT_EQ(ray.endFlags, c.flags) << c.name;
    }
}

TEST(PartialPortal, ClosestEdgeFindsTheUnlinkedStretch)
{
    LoadedNavMesh loaded;
    LoadScene(MakeHalfCoveredBorderScene(0, -1), loaded);
    ASSERT_EQ(loaded.status, kNavSuccess);
    const nmLayerFilter all = DefaultFilter();
    float hit[3], normal[3];
    std::uint32_t blocking = 99;

    // One unit from the uncovered half, two from the northern border.
    const float beside[3] = {9, 0, 8};
    ASSERT_EQ(loaded.query->FindClosestEdge(PolyAt(loaded, 9, 0, 8), beside, &all, hit, normal, &blocking),
              kNavSuccess);
    EXPECT_EQ(blocking, 0u);
    EXPECT_NEAR(hit[0], 10.0f, 1e-5f);
    EXPECT_NEAR(hit[2], 8.0f, 1e-5f);
    EXPECT_NEAR(std::fabs(normal[0]), 1.0f, 1e-6f);

    // Beside the covered half the wall lies beyond it: the eastern polygon's northern edge.
    const float south[3] = {9.5f, 0, 1};
    ASSERT_EQ(loaded.query->FindClosestEdge(PolyAt(loaded, 9.5f, 0, 1), south, &all, hit, normal, &blocking),
              kNavSuccess);
    EXPECT_NEAR(hit[2], 0.0f, 1e-5f);   // the southern border, one unit away
    EXPECT_NEAR(hit[0], 9.5f, 1e-5f);

    // A point just inside the stretch that joins the halves picks the nearer one.
    const float corner[3] = {9.8f, 0, 5.6f};
    ASSERT_EQ(loaded.query->FindClosestEdge(PolyAt(loaded, 9.8f, 0, 5.6f), corner, &all, hit, normal, &blocking),
              kNavSuccess);
    EXPECT_NEAR(hit[0], 10.0f, 1e-5f);
    EXPECT_NEAR(hit[2], 5.6f, 1e-5f);
}

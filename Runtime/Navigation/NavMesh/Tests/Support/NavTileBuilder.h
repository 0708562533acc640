#pragma once

#include "Runtime/Navigation/NavMesh/NavMeshTypes.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Test-side tile builder: turns convex polygons per tile into stored tile data
// (welded vertices, internal neighbours, border edges, detail meshes, a
// bounding-volume tree, off-mesh connections) and tiles into a nav mesh set.

typedef std::array<float, 3> TestVec3;

struct TestPolygon
{
    std::vector<TestVec3> verts;   // convex, at most 6, clockwise with x to the right and z up (MakeQuad order)
    unsigned area = 0;
    bool hasFlags = false;
    std::uint32_t flags = 0;       // default: 1 << area
};

struct TestOffMeshLink
{
    TestVec3 start;
    TestVec3 end;
    float radius = 0.5f;
    bool bidirectional = true;
    unsigned area = 0;
    float costOverride = -1.0f;
    std::uint32_t userId = 0;
    std::uint16_t linkKind = 0;
    int side = -2;                 // -2: classified from the end point against the tile bounds
};

struct TestTileDesc
{
    int x = 0;
    int y = 0;
    int layer = 0;
    std::vector<TestPolygon> polys;
    std::vector<TestOffMeshLink> links;
    bool hasBounds = false;        // xz bounds of the tile (border edges lie on them); y from the vertices
    float bmin[3] = {0, 0, 0};
    float bmax[3] = {0, 0, 0};
    bool detail = true;
    bool bvTree = true;
    float walkableHeight = 2.0f;
    float walkableRadius = 0.5f;
    float walkableClimb = 0.5f;
    int extraLinkCapacity = 0;
    std::uint32_t userId = 0;
};

struct TestScene
{
    std::string name;
    nmNavParams params{};
    std::vector<TestTileDesc> tiles;
};

std::vector<unsigned char> BuildTileData(const TestTileDesc& desc);
// Reference a tile record carries when stored at slot `index` (salt 1).
std::uint32_t TestTileRef(const nmNavParams& params, int index);
std::vector<unsigned char> BuildNavMeshSet(const nmNavParams& params,
                                           const std::vector<std::vector<unsigned char>>& tiles);
std::vector<unsigned char> BuildSceneSet(const TestScene& scene);

// Tile bounds for cell (x, y) of a grid.
void SetCellBounds(TestTileDesc& desc, const nmNavParams& params, float ymin = 0.0f, float ymax = 0.0f);
TestPolygon MakeQuad(float x0, float z0, float x1, float z1, float y = 0.0f, unsigned area = 0);

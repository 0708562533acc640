#pragma once

#include "Runtime/Navigation/NavMesh/PathQuery.h"
#include "Runtime/Navigation/NavMesh/Tests/Support/NavTileBuilder.h"

#include <vector>

// The scenes the navigation tests, the fixture writer and the benchmarks share.

TestScene MakeSingleQuadScene();
// 2x2 tiles of 10 units: (1,0) holds two half-height quads, giving partial portals.
TestScene MakeTwoByTwoScene();
// Three cells along x; the middle cell holds a ground layer and a bridge layer 3 units up.
TestScene MakeBridgeScene();
// One cell split into two layers side by side, joined across the split.
TestScene MakeSplitCellScene();
// 16x16 maze cells of 2 units on 8x8 tiles; cell (15,15) is an island.
TestScene MakeMazeScene();
// Two tiles with a gap between them, crossed by baked off-mesh links.
TestScene MakeOffMeshScene();
// Two tiles of one 10 x 10 quad each (placed at the origin whatever the cell), in cells
// (x0, y0) and (x1, y1): far apart cells make a grid the spatial queries must not walk.
TestScene MakeTwoTileScene(int x0, int y0, int x1, int y1);
// Two 8 x 10 rooms joined by a door one polygon wide (2 units), on one tile.
TestScene MakeDoorScene();
// n x n tiles of 2x2 quads (4 units per tile) with a few holes.
TestScene MakeGridScene(int n);

// Maze cell centre in world space.
void MazeCellCenter(int cx, int cz, float* pos);

struct LoadedNavMesh
{
    nmTiledNavMesh* mesh = nullptr;
    nmPathQuery* query = nullptr;
    std::vector<unsigned char> setData;
    nmNavStatus status = 0;

    LoadedNavMesh() = default;
    LoadedNavMesh(const LoadedNavMesh&) = delete;
    LoadedNavMesh& operator=(const LoadedNavMesh&) = delete;
    ~LoadedNavMesh();
};

// Builds the scene's set and loads it; `status` holds the load result.
void LoadScene(const TestScene& scene, LoadedNavMesh& out, int maxNodes = 2048);

// A full search through the sliced interface.
nmNavStatus FindPathForTest(nmPathQuery* query, nmNavPolyRef startRef, nmNavPolyRef endRef, const float* startPos,
                            const float* endPos, const nmLayerFilter* filter, nmNavPolyRef* path, int* pathCount,
                            int maxPath);

// Nearest polygon by scanning every ground polygon of every tile (test oracle).
nmNavPolyRef BruteForceNearestPoly(const nmPathQuery* query, const float* center, const float* extents,
                                   const nmLayerFilter* filter, float* nearestPt);

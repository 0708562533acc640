/*
 * Builds fixed scene descriptions, loads them into a runtime mesh and gives tests two ways to
 * exercise it. A scene maker fills a TestScene with grid parameters and tiles of quads; LoadScene
 * turns that into set bytes, a mesh and, if the load succeeds, a path query, held together by one
 * LoadedNavMesh. Exact coordinates matter: polygons in a tile join only where whole edges
 * coincide, and an edge counts as a tile border only where it lies on the tile's bounds.
 * FindPathForTest runs a sliced search to its end, and BruteForceNearestPoly gives a slow answer
 * to compare with the query's own.
 */
#include "Runtime/Navigation/NavMesh/Tests/Support/NavTestScenes.h"

#include "Runtime/Navigation/NavMesh/NavMeshGeometry.h"

#include <algorithm>
#include <random>

namespace
{
// Both limits also decide how many bits TestTileRef gives each index, so they must cover the
// scene's tile count and the polygons of its fullest tile, off-mesh connections included.
nmNavParams MakeParams(float tileSize, int maxTiles, int maxPolys)
{
    nmNavParams params{};
    params.tileWidth = tileSize;
    params.tileHeight = tileSize;
    params.maxTiles = maxTiles;
    params.maxPolys = maxPolys;
    return params;
}

// Finish with the returned reference before adding another tile, because growing the container may
// move the tiles already in it.
TestTileDesc& AddCellTile(TestScene& scene, int x, int y, int layer, float ymin = 0.0f, float ymax = 0.0f)
{
    scene.tiles.emplace_back();
    TestTileDesc& tile = scene.tiles.back();
    tile.x = x;
    tile.y = y;
    tile.layer = layer;
    // Reads tile.x and tile.y, so it has to come after they are set.
    SetCellBounds(tile, scene.params, ymin, ymax);
    return tile;
}

constexpr int kMazeCells = 16;
constexpr float kMazeCell = 2.0f;
// Gap left on each side of a cell. Neighbouring cells therefore share no edge, and only a passage
// quad filling the 0.4 units between them joins them.
constexpr float kMazeInset = 0.2f;
}

TestScene MakeSingleQuadScene()
{
    TestScene scene;
    scene.name = "single_quad";
    scene.params = MakeParams(10.0f, 1, 8);
    AddCellTile(scene, 0, 0, 0).polys.push_back(MakeQuad(0, 0, 10, 10));
    return scene;
}

TestScene MakeTwoByTwoScene()
{
    TestScene scene;
    scene.name = "two_by_two";
    scene.params = MakeParams(10.0f, 4, 8);
    AddCellTile(scene, 0, 0, 0).polys.push_back(MakeQuad(0, 0, 10, 10));
    TestTileDesc& split = AddCellTile(scene, 1, 0, 0);
    split.polys.push_back(MakeQuad(10, 0, 20, 5));
    split.polys.push_back(MakeQuad(10, 5, 20, 10));
    AddCellTile(scene, 0, 1, 0).polys.push_back(MakeQuad(0, 10, 10, 20));
    AddCellTile(scene, 1, 1, 0).polys.push_back(MakeQuad(10, 10, 20, 20));
    return scene;
}

TestScene MakeTwoTileScene(int x0, int y0, int x1, int y1)
{
    TestScene scene;
    scene.name = "two_tiles";
    scene.params = MakeParams(10.0f, 2, 8);
    const int cells[2][2] = {{x0, y0}, {x1, y1}};
    for (const auto& cell : cells)
    {
        TestTileDesc tile;
        tile.x = cell[0];
        tile.y = cell[1];
        // SetCellBounds is skipped because the quad does not follow the cell: in cell (5, 5) the
        // bounds would start 50 units from the origin while the quad stays at 0 to 10.
        tile.polys.push_back(MakeQuad(0, 0, 10, 10));
        scene.tiles.push_back(tile);
    }
    return scene;
}

TestScene MakeBridgeScene()
{
    TestScene scene;
    scene.name = "bridge";
    scene.params = MakeParams(10.0f, 4, 8);
    TestTileDesc& west = AddCellTile(scene, 0, 0, 0, 0.0f, 3.0f);
    west.polys.push_back(MakeQuad(0, 0, 10, 10, 0.0f));
    // The bridge ends reach x = 10 here and x = 20 in the east tile, so their outer edges lie on
    // tile borders facing the middle bridge layer. The 3 unit height keeps their vertices from
    // welding to the ground.
    west.polys.push_back(MakeQuad(6, 4, 10, 6, 3.0f));
    AddCellTile(scene, 1, 0, 0, 0.0f, 3.0f).polys.push_back(MakeQuad(10, 0, 20, 10, 0.0f));
    AddCellTile(scene, 1, 0, 1, 0.0f, 3.0f).polys.push_back(MakeQuad(10, 4, 20, 6, 3.0f));
    TestTileDesc& east = AddCellTile(scene, 2, 0, 0, 0.0f, 3.0f);
    east.polys.push_back(MakeQuad(20, 0, 30, 10, 0.0f));
    east.polys.push_back(MakeQuad(20, 4, 24, 6, 3.0f));
    return scene;
}

TestScene MakeSplitCellScene()
{
    TestScene scene;
    scene.name = "split_cell";
    scene.params = MakeParams(10.0f, 2, 8);
    TestTileDesc& left = AddCellTile(scene, 0, 0, 0);
    // Pulls the bound in to the split so that the edge at x = 5 lies on it and BuildTileData marks
    // it as a border. With the full cell width it would be an unconnected inner edge.
    left.bmax[0] = 5.0f;
    left.polys.push_back(MakeQuad(0, 0, 5, 10));
    TestTileDesc& right = AddCellTile(scene, 0, 0, 1);
    right.bmin[0] = 5.0f;
    right.polys.push_back(MakeQuad(5, 0, 10, 10));
    return scene;
}

// Cell (3, 0) gives (7, 0, 1): three cells of 2 units plus half a cell in x, and half a cell in z.
void MazeCellCenter(int cx, int cz, float* pos)
{
    nmVset(pos, cx * kMazeCell + kMazeCell * 0.5f, 0.0f, cz * kMazeCell + kMazeCell * 0.5f);
}

TestScene MakeMazeScene()
{
    TestScene scene;
    scene.name = "maze";
    const int tilesPerSide = kMazeCells / 2;
    // A tile covers 2 x 2 cells. Sixteen polygons are enough: four cells, at most four passages
    // between them and at most eight half passages at the tile's edges.
    scene.params = MakeParams(2.0f * kMazeCell, tilesPerSide * tilesPerSide, 16);
    for (int ty = 0; ty < tilesPerSide; ++ty)
    {
        for (int tx = 0; tx < tilesPerSide; ++tx)
            AddCellTile(scene, tx, ty, 0);
    }
    // Tiles were added row by row, so cell (5, 3) falls in tile (2, 1), at index 1 * 8 + 2 = 10.
    auto tileOf = [&](int cx, int cz) -> TestTileDesc& { return scene.tiles[(cz / 2) * tilesPerSide + cx / 2]; };

    // Depth-first maze over every cell but the island.
    std::vector<char> visited(kMazeCells * kMazeCells, 0);
    std::vector<std::pair<int, int>> passages;   // (cell, neighbour cell) with neighbour at +x or +z
    std::mt19937 rng(12345);
    const int island = (kMazeCells - 1) * kMazeCells + (kMazeCells - 1);
    // Marked as visited before the walk starts, so it is never offered as a neighbour and gets no
    // passage. Its own quad is still added below.
    visited[island] = 1;
    std::vector<int> stack{0};
    visited[0] = 1;
    while (!stack.empty())
    {
        const int cell = stack.back();
        const int cx = cell % kMazeCells, cz = cell / kMazeCells;
        std::vector<int> options;
        const int dx[4] = {1, -1, 0, 0}, dz[4] = {0, 0, 1, -1};
        for (int d = 0; d < 4; ++d)
        {
            const int nx = cx + dx[d], nz = cz + dz[d];
            if (nx >= 0 && nz >= 0 && nx < kMazeCells && nz < kMazeCells && !visited[nz * kMazeCells + nx])
                options.push_back(nz * kMazeCells + nx);
        }
        if (options.empty())
        {
            stack.pop_back();
            continue;
        }
        // The C++ standard fixes the mt19937 sequence, and a plain remainder avoids the
        // library-dependent standard distributions, so the maze comes out the same with each
        // library.
        const int next = options[rng() % options.size()];
        visited[next] = 1;
        // Storing the lower index first means a difference of 1 is a step in x and a difference of
        // 16 a step in z, which the alongX test relies on.
        passages.emplace_back(std::min(cell, next), std::max(cell, next));
        stack.push_back(next);
    }

    for (int cz = 0; cz < kMazeCells; ++cz)
    {
        for (int cx = 0; cx < kMazeCells; ++cx)
        {
            const float x0 = cx * kMazeCell, z0 = cz * kMazeCell;
            tileOf(cx, cz).polys.push_back(
                MakeQuad(x0 + kMazeInset, z0 + kMazeInset, x0 + kMazeCell - kMazeInset, z0 + kMazeCell - kMazeInset));
        }
    }
    for (const auto& passage : passages)
    {
        const int cx = passage.first % kMazeCells, cz = passage.first / kMazeCells;
        const bool alongX = passage.second == passage.first + 1;
        const float x0 = cx * kMazeCell, z0 = cz * kMazeCell;
        // Measured from the cell's corner, a passage runs from 1.8 to 2.2, exactly from this
        // cell's edge to the neighbour's. Its width matches the cell edge too, so the vertices
        // weld.
        const float lo = kMazeCell - kMazeInset, hi = kMazeCell + kMazeInset;
        // Tiles hold cells in pairs, so stepping up from an even coordinate stays inside the tile
        // and from an odd one crosses into the next.
        const bool sameTile = alongX ? (cx % 2 == 0) : (cz % 2 == 0);
        if (alongX)
        {
            if (sameTile)
                tileOf(cx, cz).polys.push_back(MakeQuad(x0 + lo, z0 + kMazeInset, x0 + hi, z0 + lo));
            else
            {
                // A crossing passage is cut at the tile border, giving each tile a half whose
                // outer edge lies on its bounds. One uncut quad would reach outside its tile and
                // have no border edge there.
                tileOf(cx, cz).polys.push_back(MakeQuad(x0 + lo, z0 + kMazeInset, x0 + kMazeCell, z0 + lo));
                tileOf(cx + 1, cz).polys.push_back(MakeQuad(x0 + kMazeCell, z0 + kMazeInset, x0 + hi, z0 + lo));
            }
        }
        else
        {
            if (sameTile)
                tileOf(cx, cz).polys.push_back(MakeQuad(x0 + kMazeInset, z0 + lo, x0 + lo, z0 + hi));
            else
            {
                tileOf(cx, cz).polys.push_back(MakeQuad(x0 + kMazeInset, z0 + lo, x0 + lo, z0 + kMazeCell));
                tileOf(cx, cz + 1).polys.push_back(MakeQuad(x0 + kMazeInset, z0 + kMazeCell, x0 + lo, z0 + hi));
            }
        }
    }
    return scene;
}

TestScene MakeOffMeshScene()
{
    TestScene scene;
    scene.name = "off_mesh";
    scene.params = MakeParams(10.0f, 2, 8);
    TestTileDesc& west = AddCellTile(scene, 0, 0, 0);
    // The west ground stops at x = 8 and the east ground starts at x = 12, so neither has an edge
    // on the shared border at x = 10 and only the links cross.
    west.polys.push_back(MakeQuad(0, 0, 8, 10));
    TestOffMeshLink both;
    both.start = {6, 0, 8};
    both.end = {14, 0, 8};
    both.radius = 1.0f;
    both.userId = 101;
    both.linkKind = 2;
    west.links.push_back(both);
    TestOffMeshLink oneWay;
    oneWay.start = {6, 0, 2};
    oneWay.end = {14, 0, 2};
    oneWay.radius = 1.0f;
    oneWay.bidirectional = false;
    oneWay.userId = 102;
    west.links.push_back(oneWay);

    TestTileDesc& east = AddCellTile(scene, 1, 0, 0);
    east.polys.push_back(MakeQuad(12, 0, 20, 4));
    east.polys.push_back(MakeQuad(12, 6, 20, 10));
    // Joins the two quads of the east tile over the strip from z = 4 to 6. Both ends are in the
    // same tile, unlike the first two links.
    TestOffMeshLink inside;
    inside.start = {16, 0, 3};
    inside.end = {16, 0, 7};
    inside.radius = 1.0f;
    inside.userId = 103;
    inside.area = 2;
    inside.costOverride = 5.0f;
    east.links.push_back(inside);
    return scene;
}

TestScene MakeDoorScene()
{
    TestScene scene;
    scene.name = "door";
    scene.params = MakeParams(20.0f, 1, 8);
    TestTileDesc& tile = AddCellTile(scene, 0, 0, 0);
    // Each room is three strips, so the door's edges meet whole room edges.
    for (const float x0 : {0.0f, 10.0f})
    {
        tile.polys.push_back(MakeQuad(x0, 0, x0 + 8, 4));
        tile.polys.push_back(MakeQuad(x0, 4, x0 + 8, 6));
        tile.polys.push_back(MakeQuad(x0, 6, x0 + 8, 10));
    }
    // Its edges at x = 8 and x = 10 run from z = 4 to 6, the same as those of the middle strips.
    // Against an undivided room edge from 0 to 10 no vertex pair would match and the door would
    // stay unconnected.
    tile.polys.push_back(MakeQuad(8, 4, 10, 6));
    return scene;
}

TestScene MakeGridScene(int n)
{
    TestScene scene;
    scene.name = "grid";
    scene.params = MakeParams(4.0f, n * n, 8);
    for (int ty = 0; ty < n; ++ty)
    {
        for (int tx = 0; tx < n; ++tx)
        {
            TestTileDesc& tile = AddCellTile(scene, tx, ty, 0);
            for (int q = 0; q < 4; ++q)
            {
                const std::uint32_t hash = std::uint32_t(tx) * 73856093u ^ std::uint32_t(ty) * 19349663u ^
                                           std::uint32_t(q) * 83492791u;
                // The hash depends only on the tile and quad numbers, so the holes are the same in
                // each run. Tiles on each fifth diagonal keep all four quads: quad 0 of tile (0,
                // 0) hashes to 0 but is kept.
                if (hash % 13 == 0 && (tx + ty) % 5 != 0)
                    continue;
                // The low bit of q picks the column and the high bit the row: q = 3 in tile (1, 0)
                // starts at (6, 2).
                const float x0 = tx * 4.0f + (q % 2) * 2.0f, z0 = ty * 4.0f + (q / 2) * 2.0f;
                tile.polys.push_back(MakeQuad(x0, z0, x0 + 2.0f, z0 + 2.0f));
            }
        }
    }
    return scene;
}

LoadedNavMesh::~LoadedNavMesh()
{
    // The query was created on the mesh, so it goes first. The setData bytes are released only
    // after this body has run and so outlive both.
    DestroyPathQuery(query);
    DestroyTiledNavMesh(mesh);
}

// Pass a fresh LoadedNavMesh, since its pointers are overwritten without being destroyed. After a
// failed load the query stays null, so check status before searching.
void LoadScene(const TestScene& scene, LoadedNavMesh& out, int maxNodes)
{
    out.setData = BuildSceneSet(scene);
    out.mesh = CreateTiledNavMesh();
    out.status = LoadNavMeshSet(out.mesh, out.setData.data(), int(out.setData.size()));
    if (!nmStatusFailed(out.status))
        out.query = CreatePathQuery(out.mesh, maxNodes);
}

// Clears pathCount first, so a search that fails to start reports an empty path. Otherwise it
// updates in large steps until the status is no longer in progress, and the caller gets the status
// of the finalize call.
nmNavStatus FindPathForTest(nmPathQuery* query, nmNavPolyRef startRef, nmNavPolyRef endRef, const float* startPos,
                            const float* endPos, const nmLayerFilter* filter, nmNavPolyRef* path, int* pathCount,
                            int maxPath)
{
    *pathCount = 0;
    nmNavStatus status = query->InitSlicedFindPath(startRef, endRef, startPos, endPos, filter);
    if (nmStatusFailed(status))
        return status;
    while (nmStatusInProgress(status))
        status = query->UpdateSlicedFindPath(1 << 20, nullptr);
    return query->FinalizeSlicedFindPath(path, pathCount, maxPath);
}

// Returns 0 and leaves nearestPt untouched when nothing qualifies. On equal distances the first
// polygon in tile and index order wins, so a comparison with another search should use distances
// rather than refs.
nmNavPolyRef BruteForceNearestPoly(const nmPathQuery* query, const float* center, const float* extents,
                                   const nmLayerFilter* filter, float* nearestPt)
{
    const nmTiledNavMesh* mesh = query->GetNavMesh();
    float bmin[3], bmax[3];
    nmVsub(bmin, center, extents);
    nmVadd(bmax, center, extents);
    nmNavPolyRef best = 0;
    float bestDist = kNavFloatMax;
    for (int t = 0; t < mesh->GetTileCapacity(); ++t)
    {
        const nmNavTile* tile = mesh->GetTile(t);
        if (tile->header == nullptr)
            continue;
        // Ground polygons come before offMeshBase and connections after it, so this limit leaves
        // the connections out.
        for (int p = 0; p < tile->header->offMeshBase; ++p)
        {
            const nmNavPoly& poly = tile->polys[p];
            if ((poly.flags & filter->m_WalkableMask) == 0)
                continue;
            float pmin[3], pmax[3];
            nmVcopy(pmin, &tile->verts[poly.verts[0] * 3]);
            nmVcopy(pmax, pmin);
            for (int v = 1; v < poly.vertCount; ++v)
            {
                nmVmin(pmin, &tile->verts[poly.verts[v] * 3]);
                nmVmax(pmax, &tile->verts[poly.verts[v] * 3]);
            }
            // Tests the polygon's bounding box, not its exact shape, so the closest point found
            // below may still lie outside the search box.
            if (!nmOverlapBounds(bmin, bmax, pmin, pmax))
                continue;
            const nmNavPolyRef ref = mesh->GetPolyRefBase(tile) | std::uint32_t(p);
            float closest[3];
            query->ClosestPointOnPoly(ref, center, closest);
            const float d = nmVdistSqr(center, closest);
            if (d < bestDist)
            {
                bestDist = d;
                best = ref;
                if (nearestPt != nullptr)
                    nmVcopy(nearestPt, closest);
            }
        }
    }
    return best;
}

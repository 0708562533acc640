#include "Runtime/Navigation/Carving/CarveTile.h"
#include "Runtime/Navigation/NavMesh/NavMeshSet.h"
#include "Runtime/Navigation/NavMesh/Tests/Support/NavTestHelpers.h"
#include "Runtime/Navigation/NavMesh/Tests/Support/NavTileBuilder.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// The tile re-laid so that every connection polygon names the two vertices after the ground
// polygons' and the vertex list ends there: it passes the loader's checks, but its connection end
// points are not its last vertices, and there are fewer vertices than connection ends.
std::vector<unsigned char> WithSharedConnectionEnds(const std::vector<unsigned char>& data, int groundVerts)
{
    nmNavTileHeader header;
    std::memcpy(&header, data.data(), sizeof(header));
    nmNavTileLayout from;
    EXPECT_TRUE(nmComputeTileLayout(header, from));
    EXPECT_EQ(header.vertCount, groundVerts + 2 * header.offMeshConCount);
    header.vertCount = groundVerts + 2;
    nmNavTileLayout to;
    EXPECT_TRUE(nmComputeTileLayout(header, to));
    std::vector<unsigned char> out(to.totalSize);
    std::memcpy(out.data(), &header, sizeof(header));
    std::memcpy(out.data() + to.verts, data.data() + from.verts, std::size_t(header.vertCount) * 12);
    // The sections after the vertices keep their sizes and order.
    std::memcpy(out.data() + to.polys, data.data() + from.polys, from.totalSize - from.polys);
    auto* polys = reinterpret_cast<nmNavPoly*>(out.data() + to.polys);
    for (int i = header.offMeshBase; i < header.polyCount; ++i)
    {
        polys[i].verts[0] = std::uint16_t(groundVerts);
        polys[i].verts[1] = std::uint16_t(groundVerts + 1);
    }
    return out;
}
} // namespace

// Carving copies each connection's end points from the connection polygon's own vertices: a tile
// whose vertex count lies about them must neither be read outside its block nor lose its ends.
TEST(CarveTile, ConnectionEndsComeFromTheirOwnPolygonsWhateverTheVertexCountSays)
{
    TestTileDesc desc;
    desc.hasBounds = true;
    desc.bmax[0] = desc.bmax[2] = 10.0f;
    desc.polys.push_back(MakeQuad(0, 0, 10, 5));
    // Ends away from the ground: nothing moves them onto it when the tile is added.
    for (int i = 0; i < 8; ++i)
    {
        TestOffMeshLink link;
        link.start = {1.0f + float(i), 0, 8};
        link.end = {1.0f + float(i), 0, 9};
        desc.links.push_back(link);
    }
    const std::vector<unsigned char> tile = WithSharedConnectionEnds(BuildTileData(desc), 4);
    nmNavParams params{};
    params.tileWidth = params.tileHeight = 10.0f;
    params.maxTiles = 1;
    params.maxPolys = 64;
    const std::vector<unsigned char> set = BuildNavMeshSet(params, {tile});
    nmTiledNavMesh* mesh = CreateTiledNavMesh();
    ASSERT_EQ(LoadNavMeshSet(mesh, set.data(), int(set.size())), kNavSuccess);
    const auto connectionEnds = [&] {
        std::vector<float> points;
        const nmNavTile* loaded = mesh->GetTile(0);
        for (int i = 0; loaded->header != nullptr && i < loaded->header->offMeshConCount; ++i)
        {
            const nmNavPoly& poly = loaded->polys[loaded->header->offMeshBase + i];
            for (int k = 0; k < 2; ++k)
                points.insert(points.end(), &loaded->verts[poly.verts[k] * 3], &loaded->verts[poly.verts[k] * 3 + 3]);
        }
        return points;
    };
    const std::vector<float> ends = connectionEnds();
    ASSERT_EQ(ends.size(), 8u * 6u);

    Matrix4x4f shape = Matrix4x4f::identity;
    shape.SetPosition(Vector3f(5, 0, 2.5f));
    const Vector3f extents(1, 1, 1);
    const MinMaxBounds bounds(Vector3f(4, -1, 1.5f), Vector3f(6, 1, 3.5f));
    EXPECT_TRUE(CarveTile(*mesh, 0, 1, &shape, &extents, &bounds));
    ASSERT_NE(mesh->GetTile(0)->header, nullptr);
    EXPECT_GT(mesh->GetTile(0)->header->offMeshBase, 1);
    EXPECT_EQ(connectionEnds(), ends);
    DestroyTiledNavMesh(mesh);
}

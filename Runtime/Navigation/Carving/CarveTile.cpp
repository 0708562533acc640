/*
 * Cuts obstacles out of one nav mesh tile and swaps the result in for the old tile. Obstacles
 * become sets of planes, the tile's ground polygons are loaded into a NavCarveMesh relative to the
 * tile centre, and the carved mesh is written to a fresh block in the tile format. The old polygon
 * numbers travel along as sources, so the writer can look up area and detail for the pieces. The
 * old tile is read until the new block is complete and has passed validation, and is removed just
 * before the new one goes in.
 */
#include "Runtime/Navigation/Carving/CarveTile.h"

#include "Runtime/Navigation/NavMesh/NavMeshAlloc.h"
#include "Runtime/Navigation/NavMesh/NavMeshSet.h"

#include <cmath>
#include <cstring>

namespace
{
// Zero counts as positive. In a margin this does no harm: the matching component of the normal is
// zero too, so the plane does not move.
float Sign(float x)
{
    return x < 0.0f ? -1.0f : 1.0f;
}

// Solves n.p + d = 0 for d, so the point lies on the plane and the side the normal points to is
// outside.
CarvePlane PlaneThrough(const Vector3f& normal, const Vector3f& point)
{
    return CarvePlane(normal.x, normal.y, normal.z, -Vector3f::Dot(normal, point));
}

Vector3f Vertex(const float* verts, int index)
{
    return Vector3f(verts[index * 3], verts[index * 3 + 1], verts[index * 3 + 2]);
}

// The portal side of a border edge of the tile's box, or 0 for a wall.
std::uint16_t PortalOf(const Vector3f& a, const Vector3f& b, const nmNavTileHeader& h)
{
    // Both ends must lie within 0.01 of the bound; an edge that merely starts at the border is a
    // wall.
    const auto near = [](float p, float q, float bound) {
        return std::max(std::fabs(p - bound), std::fabs(q - bound)) < 0.01f;
    };
    if (near(a.x, b.x, h.bmax[0]))
        return 0x8000;
    if (near(a.z, b.z, h.bmax[2]))
        return 0x8002;
    if (near(a.x, b.x, h.bmin[0]))
        return 0x8004;
    if (near(a.z, b.z, h.bmin[2]))
        return 0x8006;
    return 0;
}
} // namespace

bool BuildCarvePlanes(const Matrix4x4f& shape, const Vector3f& extents, const MinMaxBounds& bounds,
                      const Vector3f& tileCentre, float radius, float height, std::vector<CarvePlane>& planes)
{
    planes.clear();
    const Vector3f c = shape.GetPosition() - tileCentre;
    // The angle is 10 degrees: a box axis closer than that to a world axis makes the planes from
    // the bounds unnecessary in that direction.
    const float cosLimit = std::cos(0.17453293f);
    bool alignedX = false, alignedY = false, alignedZ = false;
    // The corner of an agent-sized box that reaches furthest along v. Its distance along a unit
    // normal is what the plane moves out by: for (0.6, 0, 0.8) and radius 0.5 that is 0.3 + 0.4 =
    // 0.7.
    const auto margin = [&](const Vector3f& v) {
        return Vector3f(Sign(v.x) * radius, Sign(v.y) * height, Sign(v.z) * radius);
    };
    for (int k = 0; k < 3; ++k)
    {
        const Vector4f column = shape.GetColumn(k);
        const Vector3f axis(column.x, column.y, column.z);
        const float lengthSqr = Vector3f::SqrMagnitude(axis);
        // No number counts as no length.
        if (!(lengthSqr >= 1e-8f))
        {
            // Earlier axes may have added planes already, and a partial set would bound an endless
            // volume.
            planes.clear();
            return false;
        }
        // The column is not normalized here, so its scale counts towards the half size; n is unit
        // length, so the margin is a true distance.
        const Vector3f half = axis * extents[k];
        const Vector3f n = axis * (1.0f / std::sqrt(lengthSqr));
        planes.push_back(PlaneThrough(-n, c - half + margin(-n)));
        planes.push_back(PlaneThrough(n, c + half + margin(n)));
        alignedX = alignedX || std::fabs(n.x) > cosLimit;
        alignedY = alignedY || std::fabs(n.y) > cosLimit;
        alignedZ = alignedZ || std::fabs(n.z) > cosLimit;
    }
    // Growing a turned box pushes its corners out too far, and the bounds cut them back. A box of
    // half size 1 turned 45 degrees about y, with radius 0.5, has its planes at 1.707 and so a
    // corner at x = 2.414; the plane from the bounds stops it at 1.414 + 0.5 = 1.914.
    const Vector3f bmin = bounds.GetMin() - tileCentre;
    const Vector3f bmax = bounds.GetMax() - tileCentre;
    if (!alignedX)
    {
        planes.push_back(PlaneThrough(Vector3f(-1, 0, 0), bmin - Vector3f(radius, 0, 0)));
        planes.push_back(PlaneThrough(Vector3f(1, 0, 0), bmax + Vector3f(radius, 0, 0)));
    }
    if (!alignedY)
    {
        // The lower plane drops by the agent height, so a floor too close beneath the obstacle is
        // still cut; the upper one stays at the top of the bounds.
        planes.push_back(PlaneThrough(Vector3f(0, -1, 0), bmin - Vector3f(0, height, 0)));
        planes.push_back(PlaneThrough(Vector3f(0, 1, 0), bmax));
    }
    if (!alignedZ)
    {
        planes.push_back(PlaneThrough(Vector3f(0, 0, -1), bmin - Vector3f(0, 0, radius)));
        planes.push_back(PlaneThrough(Vector3f(0, 0, 1), bmax + Vector3f(0, 0, radius)));
    }
    return true;
}

// Works in two passes: the counts fix the layout and the block size, then the sections are filled.
// Both passes must take the same branch for a polygon's detail, or the fill would run past its
// section.
unsigned char* WriteCarvedTile(const NavCarveMesh& mesh, const nmNavTile& oldTile, const Vector3f& tileCentre,
                               int& dataSize)
{
    dataSize = 0;
    const nmNavTileHeader& old = *oldTile.header;
    const int polygonCount = int(mesh.GetPolygons().size());
    const int vertexCount = int(mesh.GetVertices().size());
    const int connections = old.offMeshConCount;
    const bool noDetail = (old.flags & kNavTileNoDetail) != 0;
    const dynamic_array<CarvePolygon>& polygons = mesh.GetPolygons();
    const dynamic_array<int>& sources = mesh.GetSources();
    // The detail of a source polygon; none when the tile carries no detail mesh for it.
    const auto sourceDetail = [&](int source) {
        nmNavDetailMesh none = {};
        return source >= 0 && source < old.detailMeshCount ? oldTile.detailMeshes[source] : none;
    };

    nmNavTileHeader header = old;
    header.polyCount = polygonCount + connections;
    header.vertCount = vertexCount + 2 * connections;
    // Room for one link per ground polygon edge and four per connection.
    header.maxLinkCount = 4 * connections;
    for (const CarvePolygon& p : polygons)
        header.maxLinkCount += p.vertCount;
    header.detailMeshCount = polygonCount;
    header.detailVertCount = 0;
    header.detailTriCount = 0;
    for (int k = 0; k < polygonCount; ++k)
    {
        const nmNavDetailMesh detail = sourceDetail(sources[k]);
        // A tile flagged as having no detail keeps the source's records even for new polygons, so
        // several pieces of one source repeat them. Otherwise a new polygon of n vertices needs n
        // - 2 triangles and no extra vertices.
        if (noDetail || polygons[k].isNew == 0)
        {
            header.detailVertCount += detail.vertCount;
            header.detailTriCount += detail.triCount;
        }
        else
            header.detailTriCount += polygons[k].vertCount - 2;
    }
    // The old nodes describe the old polygon list, so none are carried over.
    header.bvNodeCount = 0;
    header.offMeshConCount = connections;
    header.offMeshBase = polygonCount;
    nmNavTileLayout layout;
    // A neighbour is stored as index + 1 and values from 0x8000 up mean portals, so 0x7FFF
    // polygons is the most that stays distinct. Vertices are named in 16 bits, and the size is
    // returned as an int.
    if (header.polyCount > 0x7FFF || header.vertCount > 0xFFFF || !nmComputeTileLayout(header, layout) ||
        layout.totalSize > std::size_t(INT32_MAX))
        return nullptr;
    auto* data = static_cast<unsigned char*>(nmAlloc(layout.totalSize));
    if (data == nullptr)
        return nullptr;
    // What is not written below, such as a polygon's unused vertex slots, must read as zero.
    std::memset(data, 0, layout.totalSize);
    std::memcpy(data, &header, sizeof(header));
    auto* verts = reinterpret_cast<float*>(data + layout.verts);
    auto* polys = reinterpret_cast<nmNavPoly*>(data + layout.polys);
    auto* detailMeshes = reinterpret_cast<nmNavDetailMesh*>(data + layout.detailMeshes);
    auto* detailVerts = reinterpret_cast<float*>(data + layout.detailVerts);
    auto* detailTris = reinterpret_cast<std::uint16_t*>(data + layout.detailTris);
    auto* cons = reinterpret_cast<nmNavOffMeshCon*>(data + layout.offMeshCons);

    for (int v = 0; v < vertexCount; ++v)
    {
        const Vector3f p = mesh.GetVertices()[v] + tileCentre;
        verts[v * 3] = p.x;
        verts[v * 3 + 1] = p.y;
        verts[v * 3 + 2] = p.z;
    }
    std::uint32_t vertBase = 0, triBase = 0;
    for (int k = 0; k < polygonCount; ++k)
    {
        const CarvePolygon& from = polygons[k];
        const nmNavPoly& source = oldTile.polys[sources[k]];
        nmNavPoly& poly = polys[k];
        poly.vertCount = std::uint8_t(from.vertCount);
        for (int e = 0; e < from.vertCount; ++e)
        {
            poly.verts[e] = from.verts[e];
            poly.neis[e] = from.neis[e];
            // Edges without a neighbour are tested against the tile's box again, since a cut can
            // shorten a border edge or make a new one. The vertices are already back in world
            // space here, as the box is.
            if (poly.neis[e] == 0)
                poly.neis[e] = PortalOf(Vertex(verts, from.verts[e]),
                                        Vertex(verts, from.verts[(e + 1) % from.vertCount]), old);
        }
        poly.areaAndType = std::uint8_t(source.GetArea());
        // The flags come from the area alone: area 3 gives 8. The source's own flags are not
        // copied.
        poly.flags = 1u << source.GetArea();

        const nmNavDetailMesh detail = sourceDetail(sources[k]);
        nmNavDetailMesh& out = detailMeshes[k];
        out.vertBase = vertBase;
        out.triBase = triBase;
        if (noDetail || from.isNew == 0)
        {
            out.vertCount = detail.vertCount;
            out.triCount = detail.triCount;
            std::memcpy(&detailVerts[vertBase * 3], &oldTile.detailVerts[detail.vertBase * 3],
                        std::size_t(detail.vertCount) * 12);
            // Detail indices count the polygon's own vertices first. When a source of 4 vertices
            // becomes a piece of 6, index 4, the first detail vertex, has to become 6.
            const int shift = noDetail ? from.vertCount - int(source.vertCount) : 0;
            for (int t = 0; t < detail.triCount; ++t)
            {
                const std::uint16_t* in = &oldTile.detailTris[(detail.triBase + t) * 4];
                std::uint16_t* tri = &detailTris[(triBase + t) * 4];
                for (int i = 0; i < 3; ++i)
                    tri[i] = std::uint16_t(in[i] + shift);
                tri[3] = noDetail ? 0 : in[3];
            }
            vertBase += detail.vertCount;
            triBase += detail.triCount;
            continue;
        }
        // A new polygon: a fan over its own vertices, the border edges flagged.
        out.vertBase = 0;
        out.vertCount = 0;
        out.triCount = std::uint16_t(from.vertCount - 2);
        for (int j = 2; j < from.vertCount; ++j)
        {
            std::uint16_t* tri = &detailTris[(triBase + (j - 2)) * 4];
            // Two bits per triangle edge: 4 marks j-1 to j, which is always on the border, 1 marks
            // 0 to j-1 and 0x10 marks j to 0. A quad gives (0, 1, 2) with 5 and (0, 2, 3) with
            // 0x14.
            std::uint16_t flags = 4;
            if (j == 2)
                flags |= 1;
            if (j == from.vertCount - 1)
                flags |= 0x10;
            tri[0] = 0;
            tri[1] = std::uint16_t(j - 1);
            tri[2] = std::uint16_t(j);
            tri[3] = flags;
        }
        triBase += std::uint32_t(from.vertCount - 2);
    }
    for (int i = 0; i < connections; ++i)
    {
        const nmNavPoly& connection = oldTile.polys[old.offMeshBase + i];
        polys[polygonCount + i] = connection;
        cons[i] = oldTile.offMeshCons[i];
        // The ends come from the connection polygon's own vertices, checked when the tile was
        // added; a sound tile keeps them last, but a damaged one may have fewer vertices than ends.
        for (int k = 0; k < 2; ++k)
            std::memcpy(&verts[(vertexCount + 2 * i + k) * 3], &oldTile.verts[connection.verts[k] * 3], 12);
        // Every connection gets two vertices of its own behind the ground ones: with 20 of those,
        // connection 3 uses 26 and 27.
        polys[polygonCount + i].verts[0] = std::uint16_t(vertexCount + 2 * i);
        polys[polygonCount + i].verts[1] = std::uint16_t(vertexCount + 2 * i + 1);
        polys[polygonCount + i].firstLink = 0;
        cons[i].poly = std::uint16_t(polygonCount + i);
    }
    dataSize = int(layout.totalSize);
    return data;
}

bool CarveTile(nmTiledNavMesh& navMesh, int tileIndex, int obstacleCount, const Matrix4x4f* shapes,
               const Vector3f* extents, const MinMaxBounds* bounds)
{
    const nmNavTile* tile = navMesh.GetTile(tileIndex);
    if (obstacleCount == 0 || tile == nullptr || tile->header == nullptr)
        return true;
    const nmNavTileHeader& h = *tile->header;
    const Vector3f centre((h.bmin[0] + h.bmax[0]) * 0.5f, (h.bmin[1] + h.bmax[1]) * 0.5f,
                          (h.bmin[2] + h.bmax[2]) * 0.5f);
    std::vector<std::vector<CarvePlane>> sets;
    for (int i = 0; i < obstacleCount; ++i)
    {
        std::vector<CarvePlane> planes;
        // An obstacle with a flat axis is skipped and the others still cut.
        if (BuildCarvePlanes(shapes[i], extents[i], bounds[i], centre, h.walkableRadius, h.walkableHeight, planes))
            sets.push_back(planes);
    }
    NavCarveMesh mesh;
    // All vertices go in, in order and without merging, because the old polygons name them by
    // number.
    for (int v = 0; v < h.vertCount; ++v)
        mesh.AppendVertex(Vertex(tile->verts, v) - centre);
    for (int p = 0; p < h.polyCount; ++p)
    {
        const nmNavPoly& poly = tile->polys[p];
        // The area fills the low six bits, so 64 and up is not ground. Connections are left out
        // here and copied from the old tile by WriteCarvedTile.
        if (poly.areaAndType >= 64)
            continue;
        int indices[CarvePolygon::kMaxVerts];
        // The bound protects the array; the full count is still passed on, so a polygon with too
        // many vertices is refused, not shortened.
        for (int i = 0; i < poly.vertCount && i < CarvePolygon::kMaxVerts; ++i)
            indices[i] = poly.verts[i];
        mesh.AddPolygon(indices, poly.vertCount, p);
    }
    if (!mesh.Carve(sets))
        return true;
    // Must precede the writing: until then the neighbours are all zero.
    mesh.Finalize();
    int dataSize = 0;
    unsigned char* data = WriteCarvedTile(mesh, *tile, centre, dataSize);
    // A carved tile the nav mesh would refuse (more polygons than its references can name) must
    // not replace the tile: the slot would stay empty, and later rebuilds skip empty slots.
    if (data == nullptr || nmStatusFailed(nmValidateTileData(data, dataSize, &navMesh.GetParams())))
    {
        nmFree(data);
        return false;
    }
    // Taken while the tile is still in place, then handed to AddTile so the new tile can keep the
    // old reference.
    const nmNavPolyRef ref = navMesh.GetTileRef(tile);
    navMesh.RemoveTile(ref, nullptr, nullptr);
    // The flag hands the block to the nav mesh on success; on failure it still belongs to this
    // function.
    if (nmStatusFailed(navMesh.AddTile(data, dataSize, kNavTileFreeData, ref, nullptr)))
    {
        nmFree(data);
        return false;
    }
    return true;
}

/*
 * Turns plain test descriptions into the binary tiles and tile sets that the runtime loads.
 * BuildTileData welds the polygon vertices, fixes the bounds, finds neighbours and borders, adds
 * off-mesh connections and optional detail and tree data, then writes a header followed by the
 * sections in a fixed order. The steps depend on each other: bounds must be known before borders
 * and connection sides, and ground polygons must all precede the connections. BuildSceneSet runs
 * this for each tile of a scene, and BuildNavMeshSet joins the results behind a set header, with a
 * record in front of each tile.
 */
#include "Runtime/Navigation/NavMesh/Tests/Support/NavTileBuilder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>

namespace
{
// Working form of a polygon before it is stored. The arrays hold six entries, so a source polygon
// may have at most six vertices.
struct BuildPoly
{
    std::uint16_t verts[6] = {0, 0, 0, 0, 0, 0};
    // One entry per edge: 0 for no neighbour, polygon index + 1 for a neighbour in this tile, or
    // kNavExternalLink combined with a side for a tile border.
    std::uint16_t neis[6] = {0, 0, 0, 0, 0, 0};
    int count = 0;
};

// Polygon bounds in whole quantised steps from the tile's minimum corner, as the tree stores them.
struct BvItem
{
    std::uint16_t bmin[3];
    std::uint16_t bmax[3];
    int poly;
};

// Gives equal positions one shared index, which is what lets BuildTileData find common edges by
// comparing indices. Indices have 16 bits, so a tile can hold at most 65536 vertices.
class VertexWelder
{
public:
    std::uint16_t Add(const TestVec3& v)
    {
        // Rounds to steps of 0.0001, so 10.00001 and 10.0 get the same key. The first position
        // added is the one kept.
        const Key key{std::lround(v[0] * 10000.0), std::lround(v[1] * 10000.0), std::lround(v[2] * 10000.0)};
        auto it = m_Index.find(key);
        if (it != m_Index.end())
            return it->second;
        const std::uint16_t index = std::uint16_t(verts.size());
        m_Index.emplace(key, index);
        verts.push_back(v);
        return index;
    }
    // Leaves the vertex out of m_Index, so no later Add can return it and a connection end never
    // merges with a ground corner.
    std::uint16_t AddUnwelded(const TestVec3& v)
    {
        verts.push_back(v);
        return std::uint16_t(verts.size() - 1);
    }
    std::vector<TestVec3> verts;

private:
    typedef std::array<long, 3> Key;
    std::map<Key, std::uint16_t> m_Index;
};

bool NearlyEqual(float a, float b) { return std::fabs(a - b) < 1e-4f; }

// Gives the side on which the whole edge lies: 0 for +x, 2 for +z, 4 for -x, 6 for -z, or -1 for
// none. Both ends must be on the same bound, so an edge that only touches the border at one end
// does not count.
int BorderSide(const TestVec3& a, const TestVec3& b, const float* bmin, const float* bmax)
{
    if (NearlyEqual(a[0], bmax[0]) && NearlyEqual(b[0], bmax[0]))
        return 0;
    if (NearlyEqual(a[2], bmax[2]) && NearlyEqual(b[2], bmax[2]))
        return 2;
    if (NearlyEqual(a[0], bmin[0]) && NearlyEqual(b[0], bmin[0]))
        return 4;
    if (NearlyEqual(a[2], bmin[2]) && NearlyEqual(b[2], bmin[2]))
        return 6;
    return -1;
}

// Numbers the eight regions around the bounds from 0 at +x, through 1 at the +x +z corner, to 7,
// with 0xFF for a point inside. With bounds 0 to 10, the end (14, 0, 8) sets only the +x bit and
// gives 0. A point exactly on the maximum counts as outside, one on the minimum as inside.
int ClassifySide(const TestVec3& p, const float* bmin, const float* bmax)
{
    const int xp = p[0] >= bmax[0], xm = p[0] < bmin[0], zp = p[2] >= bmax[2], zm = p[2] < bmin[2];
    const int code = xp | (zp << 1) | (xm << 2) | (zm << 3);
    switch (code)
    {
    case 1: return 0;
    case 3: return 1;
    case 2: return 2;
    case 6: return 3;
    case 4: return 4;
    case 12: return 5;
    case 8: return 6;
    case 9: return 7;
    default: return 0xFF;
    }
}

// Pre-order tree: a leaf per polygon, inner nodes store the negated subtree size.
void BuildBvTree(std::vector<BvItem>& items, int begin, int end, std::vector<nmNavBVNode>& nodes)
{
    // Reserves the slot before the children so that the parent comes first. The node is filled in
    // a local copy and written back by index, because the recursive calls may reallocate the
    // vector. The range must not be empty: it would never reach the leaf case.
    const int index = int(nodes.size());
    nodes.push_back(nmNavBVNode{});
    nmNavBVNode node{};
    if (end - begin == 1)
    {
        std::memcpy(node.bmin, items[begin].bmin, sizeof(node.bmin));
        std::memcpy(node.bmax, items[begin].bmax, sizeof(node.bmax));
        node.i = items[begin].poly;
        nodes[index] = node;
        return;
    }
    for (int a = 0; a < 3; ++a)
    {
        node.bmin[a] = 0xFFFF;
        node.bmax[a] = 0;
    }
    for (int i = begin; i < end; ++i)
    {
        for (int a = 0; a < 3; ++a)
        {
            node.bmin[a] = std::min(node.bmin[a], items[i].bmin[a]);
            node.bmax[a] = std::max(node.bmax[a], items[i].bmax[a]);
        }
    }
    const int ex = node.bmax[0] - node.bmin[0], ez = node.bmax[2] - node.bmin[2], ey = node.bmax[1] - node.bmin[1];
    // Splits along the longest extent; ties go to x first, then z.
    const int axis = (ex >= ey && ex >= ez) ? 0 : (ez >= ey ? 2 : 1);
    std::sort(items.begin() + begin, items.begin() + end, [axis](const BvItem& l, const BvItem& r) {
        // The sum is twice the box centre, which sorts the same as the centre without halving. The
        // operands are promoted to int, so two 16-bit values cannot overflow.
        return l.bmin[axis] + l.bmax[axis] < r.bmin[axis] + r.bmax[axis];
    });
    const int mid = begin + (end - begin) / 2;
    BuildBvTree(items, begin, mid, nodes);
    BuildBvTree(items, mid, end, nodes);
    // Three polygons give five nodes: the root stores -5, its left leaf follows, then an inner
    // node with -3 and two leaves. Adding the size to a node's index gives the first node after
    // its subtree, so a walk can skip it. Leaves hold an index of 0 or more, which tells them
    // apart.
    node.i = -(int(nodes.size()) - index);
    nodes[index] = node;
}

// Copies the items as raw bytes, so T must be trivially copyable. Padding to the next multiple of
// four is zeroed, and an empty vector adds nothing. No length is written: the header's counts must
// match what is appended.
template <typename T>
void AppendSection(std::vector<unsigned char>& out, const std::vector<T>& items)
{
    const std::size_t bytes = items.size() * sizeof(T);
    const std::size_t offset = out.size();
    out.resize(offset + nmAlign4(bytes), 0);
    if (bytes > 0)
        std::memcpy(out.data() + offset, items.data(), bytes);
}
}

// Corners run from (x0, z0) along z first, so edges 0 to 3 lie at x0, z1, x1 and z0. Keep x0 < x1
// and z0 < z1, or the winding may flip.
TestPolygon MakeQuad(float x0, float z0, float x1, float z1, float y, unsigned area)
{
    TestPolygon poly;
    poly.verts = {TestVec3{x0, y, z0}, TestVec3{x0, y, z1}, TestVec3{x1, y, z1}, TestVec3{x1, y, z0}};
    poly.area = area;
    return poly;
}

// The cell's y counts along world z: with a 10 unit tile and origin 0, cell (1, 0) covers x 10 to
// 20 and z 0 to 10. Set desc.x and desc.y before calling.
void SetCellBounds(TestTileDesc& desc, const nmNavParams& params, float ymin, float ymax)
{
    desc.hasBounds = true;
    desc.bmin[0] = params.origin[0] + desc.x * params.tileWidth;
    desc.bmin[1] = ymin;
    desc.bmin[2] = params.origin[2] + desc.y * params.tileHeight;
    desc.bmax[0] = desc.bmin[0] + params.tileWidth;
    desc.bmax[1] = ymax;
    desc.bmax[2] = desc.bmin[2] + params.tileHeight;
}

std::vector<unsigned char> BuildTileData(const TestTileDesc& desc)
{
    VertexWelder welder;
    std::vector<BuildPoly> polys;
    for (const TestPolygon& src : desc.polys)
    {
        BuildPoly poly;
        poly.count = int(src.verts.size());
        for (int i = 0; i < poly.count; ++i)
            poly.verts[i] = welder.Add(src.verts[i]);
        polys.push_back(poly);
    }
    const int groundCount = int(polys.size());

    float bmin[3], bmax[3];
    for (int a = 0; a < 3; ++a)
    {
        bmin[a] = 3.0e38f;
        bmax[a] = -3.0e38f;
    }
    // Only ground vertices are in the welder at this point. Connection ends come later, so a link
    // that lands in the next tile does not stretch this tile's bounds.
    for (const TestVec3& v : welder.verts)
    {
        for (int a = 0; a < 3; ++a)
        {
            bmin[a] = std::min(bmin[a], v[a]);
            bmax[a] = std::max(bmax[a], v[a]);
        }
    }
    // The given bounds replace the measured ones in x and z, so borders sit at the cell edge even
    // where the ground stops short. In height they can only widen the range.
    if (desc.hasBounds)
    {
        bmin[0] = desc.bmin[0];
        bmin[2] = desc.bmin[2];
        bmax[0] = desc.bmax[0];
        bmax[2] = desc.bmax[2];
        bmin[1] = std::min(bmin[1], desc.bmin[1]);
        bmax[1] = std::max(bmax[1], desc.bmax[1]);
    }
    // Without ground there is nothing to measure, so the description's bounds replace the 3.0e38
    // start values.
    if (welder.verts.empty())
    {
        for (int a = 0; a < 3; ++a)
        {
            bmin[a] = desc.bmin[a];
            bmax[a] = desc.bmax[a];
        }
    }

    // Internal neighbours share a welded edge; unshared edges on the bounds are tile borders.
    std::map<std::pair<int, int>, std::pair<int, int>> edges;
    int internalEdges = 0, borderEdges = 0;
    for (int p = 0; p < groundCount; ++p)
    {
        for (int e = 0; e < polys[p].count; ++e)
        {
            const int a = polys[p].verts[e], b = polys[p].verts[(e + 1) % polys[p].count];
            // Two neighbours with the same winding run along their common edge in opposite
            // directions, so the pair is sorted to give one key. At most two polygons should share
            // an edge, as a third would overwrite the first one's entry.
            const std::pair<int, int> key(std::min(a, b), std::max(a, b));
            auto it = edges.find(key);
            if (it == edges.end())
            {
                edges.emplace(key, std::make_pair(p, e));
                continue;
            }
            // Stored plus one because 0 means no neighbour: if polygons 0 and 1 share an edge,
            // polygon 1 stores 1 and polygon 0 stores 2. Each side needs a link of its own, hence
            // the count of two.
            polys[p].neis[e] = std::uint16_t(it->second.first + 1);
            polys[it->second.first].neis[it->second.second] = std::uint16_t(p + 1);
            internalEdges += 2;
        }
    }
    for (int p = 0; p < groundCount; ++p)
    {
        for (int e = 0; e < polys[p].count; ++e)
        {
            // Runs after all pairs are matched, so an edge that is still 0 really has no partner
            // in this tile. If it is not on the bounds either, it stays 0 as a wall.
            if (polys[p].neis[e] != 0)
                continue;
            const TestVec3& a = welder.verts[polys[p].verts[e]];
            const TestVec3& b = welder.verts[polys[p].verts[(e + 1) % polys[p].count]];
            const int side = BorderSide(a, b, bmin, bmax);
            if (side >= 0)
            {
                polys[p].neis[e] = std::uint16_t(kNavExternalLink | side);
                ++borderEdges;
            }
        }
    }

    // Connection polygons follow the ground polygons, each with two vertices of its own.
    std::vector<nmNavOffMeshCon> cons;
    for (std::size_t i = 0; i < desc.links.size(); ++i)
    {
        const TestOffMeshLink& link = desc.links[i];
        BuildPoly poly;
        poly.count = 2;
        poly.verts[0] = welder.AddUnwelded(link.start);
        poly.verts[1] = welder.AddUnwelded(link.end);
        // A connection uses only the first two vertex slots, so the last one is free to carry the
        // link kind into the stored polygon.
        poly.verts[5] = link.linkKind;
        polys.push_back(poly);
        nmNavOffMeshCon con{};
        std::memcpy(con.pos, link.start.data(), 12);
        std::memcpy(con.pos + 3, link.end.data(), 12);
        con.rad = link.radius;
        con.costOverride = link.costOverride;
        // Must equal the position of the polygon just pushed, which holds because each link adds
        // exactly one polygon after the ground.
        con.poly = std::uint16_t(groundCount + int(i));
        con.flags = link.bidirectional ? kNavOffMeshBidirectional : 0;
        // A side of -2 asks for the side to be worked out from the end point; another value is
        // stored as given, so a test can force it.
        con.side = std::uint8_t(link.side == -2 ? ClassifySide(link.end, bmin, bmax) : link.side);
        con.userId = link.userId;
        cons.push_back(con);
    }

    std::vector<nmNavPoly> storedPolys;
    for (int p = 0; p < int(polys.size()); ++p)
    {
        nmNavPoly poly{};
        // The link list starts out empty; the tile data carries neighbour entries but no finished
        // links.
        poly.firstLink = kNavNullLink;
        std::memcpy(poly.verts, polys[p].verts, sizeof(poly.verts));
        std::memcpy(poly.neis, polys[p].neis, sizeof(poly.neis));
        poly.vertCount = std::uint8_t(polys[p].count);
        const bool ground = p < groundCount;
        const unsigned area = ground ? desc.polys[p].area : desc.links[p - groundCount].area;
        poly.SetArea(area);
        poly.SetType(ground ? kNavPolyTypeGround : kNavPolyTypeOffMeshConnection);
        // Unless a ground polygon brings its own flags, its area picks a single bit: area 2 gives
        // flag 4. A filter's walkable mask can then select by area.
        poly.flags = (ground && desc.polys[p].hasFlags) ? desc.polys[p].flags : (1u << area);
        storedPolys.push_back(poly);
    }

    // Detail: one centre vertex per polygon and a fan of triangles around it.
    std::vector<nmNavDetailMesh> detailMeshes;
    std::vector<float> detailVerts;
    std::vector<std::uint16_t> detailTris;
    if (desc.detail)
    {
        for (int p = 0; p < groundCount; ++p)
        {
            nmNavDetailMesh mesh{};
            mesh.vertBase = std::uint32_t(detailVerts.size() / 3);
            // A triangle takes four 16-bit entries, three corners and a trailing 0, so the entry
            // count is divided by four.
            mesh.triBase = std::uint32_t(detailTris.size() / 4);
            mesh.vertCount = 1;
            mesh.triCount = std::uint16_t(polys[p].count);
            TestVec3 centre{0, 0, 0};
            for (int i = 0; i < polys[p].count; ++i)
            {
                for (int a = 0; a < 3; ++a)
                    centre[a] += welder.verts[polys[p].verts[i]][a] / float(polys[p].count);
            }
            detailVerts.insert(detailVerts.end(), centre.begin(), centre.end());
            for (int i = 0; i < polys[p].count; ++i)
            {
                // Indices below the polygon's vertex count mean its own corners, and the count
                // itself means the centre vertex. A quad gives (0, 1, 4), (1, 2, 4), (2, 3, 4) and
                // (3, 0, 4).
                const std::uint16_t tri[4] = {std::uint16_t(i), std::uint16_t((i + 1) % polys[p].count),
                                              std::uint16_t(polys[p].count), 0};
                detailTris.insert(detailTris.end(), tri, tri + 4);
            }
            detailMeshes.push_back(mesh);
        }
    }

    float extent = std::max(bmax[0] - bmin[0], std::max(bmax[1] - bmin[1], bmax[2] - bmin[2]));
    // Uses 64 steps per unit up to an extent of 937.5 units, then fewer so that the largest
    // coordinate stays near 60000 and fits 16 bits: 2000 units give 30. A flat, empty extent
    // avoids the division.
    const float quantFactor = extent > 0.0f ? std::min(64.0f, 60000.0f / extent) : 64.0f;
    std::vector<nmNavBVNode> nodes;
    if (desc.bvTree && groundCount > 0)
    {
        std::vector<BvItem> items;
        for (int p = 0; p < groundCount; ++p)
        {
            BvItem item{};
            item.poly = p;
            for (int a = 0; a < 3; ++a)
            {
                float lo = 3.0e38f, hi = -3.0e38f;
                for (int i = 0; i < polys[p].count; ++i)
                {
                    lo = std::min(lo, welder.verts[polys[p].verts[i]][a]);
                    hi = std::max(hi, welder.verts[polys[p].verts[i]][a]);
                }
                // Rounds outwards so the stored box never cuts into the polygon: with 64 steps per
                // unit, 0.2 to 1.8 becomes 12 to 116.
                const float qlo = std::floor((lo - bmin[a]) * quantFactor);
                const float qhi = std::ceil((hi - bmin[a]) * quantFactor);
                // Ground may reach past bounds set by the description, and a float outside the
                // 16-bit range must not be converted, so it is clamped first.
                item.bmin[a] = std::uint16_t(std::clamp(qlo, 0.0f, 65535.0f));
                item.bmax[a] = std::uint16_t(std::clamp(qhi, 0.0f, 65535.0f));
            }
            items.push_back(item);
        }
        BuildBvTree(items, 0, int(items.size()), nodes);
    }

    nmNavTileHeader header{};
    header.magic = kNavTileMagic;
    header.version = kNavTileVersion;
    header.x = desc.x;
    header.y = desc.y;
    header.layer = desc.layer;
    header.userId = desc.userId;
    header.polyCount = int(storedPolys.size());
    header.vertCount = int(welder.verts.size());
    // Reserves four links per border edge, since one edge can face several polygons in the next
    // tile, and four per connection. Two quads sharing one edge, with six border edges, need 2 +
    // 24 = 26 before any extra capacity.
    header.maxLinkCount = internalEdges + borderEdges * 4 + int(cons.size()) * 4 + desc.extraLinkCapacity;
    header.detailMeshCount = int(detailMeshes.size());
    header.detailVertCount = int(detailVerts.size() / 3);
    header.detailTriCount = int(detailTris.size() / 4);
    header.bvNodeCount = int(nodes.size());
    header.offMeshConCount = int(cons.size());
    header.offMeshBase = groundCount;
    header.flags = desc.detail ? 0 : kNavTileNoDetail;
    header.walkableHeight = desc.walkableHeight;
    header.walkableRadius = desc.walkableRadius;
    header.walkableClimb = desc.walkableClimb;
    std::memcpy(header.bmin, bmin, sizeof(bmin));
    std::memcpy(header.bmax, bmax, sizeof(bmax));
    header.bvQuantFactor = quantFactor;

    std::vector<unsigned char> out(sizeof(header));
    std::memcpy(out.data(), &header, sizeof(header));
    std::vector<float> flatVerts;
    for (const TestVec3& v : welder.verts)
        flatVerts.insert(flatVerts.end(), v.begin(), v.end());
    AppendSection(out, flatVerts);
    AppendSection(out, storedPolys);
    // Writes blank records for the full link capacity, so the space for links is already part of
    // the tile's bytes.
    std::vector<nmNavLink> links(std::size_t(header.maxLinkCount), nmNavLink{0, kNavNullLink, 0, 0, 0, 0});
    AppendSection(out, links);
    AppendSection(out, detailMeshes);
    AppendSection(out, detailVerts);
    AppendSection(out, detailTris);
    AppendSection(out, nodes);
    AppendSection(out, cons);
    return out;
}

// Predicts the ref of the tile in slot index. With 4 tiles and 8 polygons the fields take 2 and 3
// bits, so index 2 gives 32 + 16 = 48. The leading 1 keeps tile 0 from getting ref 0, and the low
// bits stay clear for a polygon index. The two widths must leave room for that leading bit within
// 32.
std::uint32_t TestTileRef(const nmNavParams& params, int index)
{
    auto bitsFor = [](std::int32_t v) {
        std::uint32_t p = 1;
        int bits = 0;
        // Counts the bits needed for v different indices, rounding up: 1 needs none, 4 needs two
        // and 5 needs three.
        while (p < std::uint32_t(v))
        {
            p <<= 1;
            ++bits;
        }
        return bits;
    };
    const int tileBits = bitsFor(params.maxTiles);
    const int polyBits = bitsFor(params.maxPolys);
    return (1u << (tileBits + polyBits)) | (std::uint32_t(index) << polyBits);
}

// Writes the set header, then a record and the bytes for each tile. A tile's position in the
// vector becomes the index in its ref.
std::vector<unsigned char> BuildNavMeshSet(const nmNavParams& params,
                                           const std::vector<std::vector<unsigned char>>& tiles)
{
    nmNavMeshSetHeader header{};
    header.magic = kNavMeshSetMagic;
    header.version = kNavMeshSetVersion;
    header.tileCount = int(tiles.size());
    header.params = params;
    std::vector<unsigned char> out(sizeof(header));
    std::memcpy(out.data(), &header, sizeof(header));
    for (std::size_t i = 0; i < tiles.size(); ++i)
    {
        nmNavMeshTileRecordHeader record{};
        // An empty entry still gets a record, with ref 0 and size 0, so the tiles after it keep
        // their own indices.
        record.tileRef = tiles[i].empty() ? 0 : TestTileRef(params, int(i));
        record.dataSize = int(tiles[i].size());
        const std::size_t offset = out.size();
        out.resize(offset + sizeof(record) + tiles[i].size());
        std::memcpy(out.data() + offset, &record, sizeof(record));
        if (!tiles[i].empty())
            std::memcpy(out.data() + offset + sizeof(record), tiles[i].data(), tiles[i].size());
    }
    return out;
}

// Keeps the order of scene.tiles, which therefore decides the index in each tile's ref.
std::vector<unsigned char> BuildSceneSet(const TestScene& scene)
{
    std::vector<std::vector<unsigned char>> tiles;
    for (const TestTileDesc& tile : scene.tiles)
        tiles.push_back(BuildTileData(tile));
    return BuildNavMeshSet(scene.params, tiles);
}

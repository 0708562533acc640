/*
 * Checks the triangles and vertices of a 17 x 17 terrain patch. ListOf and StripOf turn the two
 * index builders' output into triangles, which the first two tests compare with geometry and with
 * each other for the 16 edge masks. The remaining tests fill random height fields, hand them over
 * through TestHeightSource, and look at borders, at neighbouring terrains and at what reaches
 * CapturingVBO. A set mask bit keeps a side at full resolution; a clear one stitches it to a patch
 * one level coarser.
 */
#include "Runtime/GfxDevice/VBO.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Terrain/TerrainPatchMesh.h"
#include "Runtime/Terrain/Tests/TerrainTestSupport.h"

#include <algorithm>
#include <array>
#include <random>
#include <set>
#include <vector>

namespace
{
using Triangle = std::array<int, 3>;

// A vertex index is i * 17 + j, with i along x and j along z: index 56 is i = 3, j = 5, since 3 *
// 17 + 5 = 56.
int VI(int vertex) { return vertex / 17; }
int VJ(int vertex) { return vertex % 17; }

// Twice the signed area in the (i, j) plane.
int SignedArea2(const Triangle& t)
{
    // The cross product of the edges from t[0]. It is negative for clockwise corners with i to the
    // right and j up, and zero when the corners lie on one line.
    return (VI(t[1]) - VI(t[0])) * (VJ(t[2]) - VJ(t[0])) - (VJ(t[1]) - VJ(t[0])) * (VI(t[2]) - VI(t[0]));
}

// The same triangle with the same winding starts at its smallest vertex.
Triangle Canonical(Triangle t)
{
    // Rotating keeps the cyclic order, so (7, 9, 2) becomes (2, 7, 9) while its mirror image (9,
    // 7, 2) becomes (2, 9, 7), and a flipped triangle still compares as different.
    while (t[0] > t[1] || t[0] > t[2])
        t = {t[1], t[2], t[0]};
    return t;
}

std::vector<Triangle> ListOf(int mask)
{
    // Room for the largest list: 16 x 16 cells of two triangles, reached when no side is stitched.
    std::uint16_t indices[512 * 3];
    const int count = BuildPatchTriangleList(mask, indices, 512 * 3);
    std::vector<Triangle> out;
    for (int k = 0; k + 2 < count; k += 3)
        out.push_back({indices[k], indices[k + 1], indices[k + 2]});
    return out;
}

std::vector<Triangle> StripOf(int mask)
{
    int count = 0;
    const std::uint16_t* strip = GetPatchIndexStrip(mask, count);
    std::vector<Triangle> out;
    // A strip of n indices holds n - 2 triangles, one for each start position k. A null strip
    // gives an empty result, which the comparison with the list then reports.
    for (int k = 0; strip != nullptr && k + 2 < count; ++k)
    {
        Triangle t = {strip[k], strip[k + 1], strip[k + 2]};
        // Repeated corners only join runs of the strip. They are skipped here, but k still
        // advances over them, because the winding depends on the position in the strip.
        if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2])
            continue;
        // Strip triangles alternate their winding, so the odd ones have two corners swapped to
        // match the list's.
        if (k & 1)
            std::swap(t[0], t[1]);
        out.push_back(t);
    }
    return out;
}

bool Inside(const Triangle& t, double x, double y)
{
    auto side = [&](int a, int b) {
        return (VI(t[b]) - VI(t[a])) * (y - VJ(t[a])) - (VJ(t[b]) - VJ(t[a])) * (x - VI(t[a]));
    };
    // A point counts only when it lies strictly on the same side of the three edges, whichever way
    // the triangle winds. A point on an edge is in neither triangle beside it, so the sample
    // points must avoid the edges.
    const double s0 = side(0, 1), s1 = side(1, 2), s2 = side(2, 0);
    return (s0 < 0 && s1 < 0 && s2 < 0) || (s0 > 0 && s1 > 0 && s2 > 0);
}

TEST(TerrainPatchMeshTest, EveryMaskCoversThePatchOnceWithOneWindingAndSkipsOddVerticesOfStitchedSides)
{
    // Points off every line the patterns use.
    const double offsets[4][2] = {{0.31, 0.47}, {0.73, 0.19}, {0.17, 0.86}, {0.61, 0.93}};
    for (int mask = 0; mask < 16; ++mask)
    {
        SCOPED_TRACE(mask);
        const std::vector<Triangle> triangles = ListOf(mask);
        int stitchedSides = 0;
        for (int bit = 0; bit < 4; ++bit)
            stitchedSides += (mask & (1 << bit)) == 0;
        // Each stitched side costs 8 triangles, as its 16 edge segments become 8: mask 15 gives
        // 512, mask 5 gives 496 and mask 0 gives 480.
        EXPECT_EQ(int(triangles.size()), 512 - 8 * stitchedSides);

        int area2 = 0;
        for (const Triangle& t : triangles)
        {
            // The strict comparison rejects a zero area as well as the wrong winding.
            ASSERT_LT(SignedArea2(t), 0) << "winding or a degenerate triangle";
            area2 -= SignedArea2(t);
            for (int v : t)
            {
                const int i = VI(v), j = VJ(v);
                // Bits 1, 2, 4 and 8 stand for i = 0, i = 16, j = 16 and j = 0. The odd vertices
                // of a stitched side have no partner in the coarser patch, so using one would open
                // a crack.
                EXPECT_FALSE((mask & 1) == 0 && i == 0 && (j & 1)) << v;
                EXPECT_FALSE((mask & 2) == 0 && i == 16 && (j & 1)) << v;
                EXPECT_FALSE((mask & 4) == 0 && j == 16 && (i & 1)) << v;
                EXPECT_FALSE((mask & 8) == 0 && j == 0 && (i & 1)) << v;
            }
        }
        // Doubled area of the 256 unit cells. An overlap could make up for a hole of the same size
        // in this sum, which is why the point hits below are counted too.
        EXPECT_EQ(area2, 2 * 256);
        for (int ci = 0; ci < 16; ++ci)
            for (int cj = 0; cj < 16; ++cj)
                for (const auto& offset : offsets)
                {
                    int hits = 0;
                    for (const Triangle& t : triangles)
                        hits += Inside(t, ci + offset[0], cj + offset[1]);
                    ASSERT_EQ(hits, 1) << "cell " << ci << "," << cj;
                }
    }
}

TEST(TerrainPatchMeshTest, SharedStripsHoldTheListsTrianglesAndIgnoreHighMaskBits)
{
    for (int mask = 0; mask < 16; ++mask)
    {
        SCOPED_TRACE(mask);
        // Multisets, so that a triangle drawn twice by the strip does not pass as one.
        std::multiset<Triangle> expected, actual;
        for (const Triangle& t : ListOf(mask))
            expected.insert(Canonical(t));
        for (const Triangle& t : StripOf(mask))
            actual.insert(Canonical(t));
        EXPECT_EQ(actual, expected);
    }
    // 31 is 15 with bit 16 added. Equal pointers show that both masks get the same shared strip,
    // not just equal contents.
    int count15 = 0, count31 = 0;
    const std::uint16_t* strip15 = GetPatchIndexStrip(15, count15);
    EXPECT_EQ(GetPatchIndexStrip(31, count31), strip15);
    EXPECT_EQ(count31, count15);

    // Freed strips come back the same on the next request.
    ReleasePatchIndexStrips();
    // Mask 0 stitches the four sides, hence 512 - 4 * 8 = 480. The pointers fetched above must not
    // be read after the release.
    std::multiset<Triangle> again;
    for (const Triangle& t : StripOf(0))
        again.insert(Canonical(t));
    EXPECT_EQ(again.size(), 480u);
}

// A terrain asset's height field with optional neighbours.
struct TestHeightSource final : TerrainHeightSource
{
    // Null stands for a terrain whose asset is gone.
    const Heightmap* heightmap = nullptr;
    // Indexed by TerrainSide; null means no terrain on that side. The sources are not owned and
    // must outlive their use here.
    const TerrainHeightSource* neighbours[4] = {};
    const Heightmap* GetSourceHeightmap() const override { return heightmap; }
    const TerrainHeightSource* GetSourceNeighbour(TerrainSide side) const override { return neighbours[side]; }
};

// Records what a patch uploads.
class CapturingVBO final : public VBO
{
public:
    void UpdateVertexData(const VertexBufferData& data) override
    {
        vertexUpdates++;
        last = data;
        // The bytes are copied because the pointer kept in last still refers to the caller's
        // memory, which may be gone when the test looks.
        bytes.assign(data.buffer, data.buffer + data.bufferSize);
    }
    void UpdateIndexData(const IndexBufferData& data) override
    {
        indexUpdates++;
        indexCount = data.count;
        topologyMask = data.topologyMask;
    }
    int vertexUpdates = 0;
    int indexUpdates = 0;
    VertexBufferData last = {};
    std::vector<UInt8> bytes;
    UInt32 indexCount = 0;
    UInt32 topologyMask = 0;
};

class TerrainPatchVertexTest : public TerrainTest
{
protected:
    Heightmap& MakeField(int resolution, unsigned seed, const Vector3f& size)
    {
        Heightmap& heightmap = MakeTerrainData()->GetHeightmap();
        heightmap.SetResolution(resolution);
        heightmap.SetSize(size);
        // The fixed seed gives the same field on every run, so a failing comparison can be
        // repeated.
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        const int n = heightmap.GetSamplesX();
        std::vector<float> values(std::size_t(n) * std::size_t(n));
        for (float& value : values)
            value = unit(random);
        heightmap.SetHeights(0, 0, n, n, values.data(), false);
        return heightmap;
    }

    // Sample coordinates of each vertex the mask's strip uses.
    static std::vector<Vector3f> Positions(const TerrainHeightSource& source, int px, int py, int level)
    {
        std::vector<float> vertices(kTerrainPatchVertexCount * 8);
        // EXPECT rather than ASSERT, as a function that returns a value cannot use the ASSERT
        // macros.
        EXPECT_TRUE(FillPatchVertices(vertices.data(), px, py, level, source));
        std::vector<Vector3f> out;
        for (int v = 0; v < kTerrainPatchVertexCount; ++v)
            out.push_back(Vector3f(vertices[v * 8], vertices[v * 8 + 1], vertices[v * 8 + 2]));
        return out;
    }
};

// A fine patch stitched towards a coarser one meets it on the same edges and the same vertices.
TEST_F(TerrainPatchVertexTest, StitchedEdgeMatchesTheCoarserNeighbourWithoutCracks)
{
    // 65 samples over 64 units put one sample on each unit, so world x and z equal sample
    // coordinates and can be compared exactly.
    const Heightmap& field = MakeField(65, 7, Vector3f(64.0f, 50.0f, 64.0f));
    TestHeightSource source;
    source.heightmap = &field;
    // Fine patch (1, 0) of level 0 spans x 16..32; coarse patch (1, 0) of level 1 spans x 32..64.
    const std::vector<Vector3f> fine = Positions(source, 1, 0, 0);
    const std::vector<Vector3f> coarse = Positions(source, 1, 0, 1);
    using Segment = std::pair<std::array<float, 3>, std::array<float, 3>>;
    auto edgesOnLine = [](const std::vector<Triangle>& triangles, const std::vector<Vector3f>& positions) {
        std::set<Segment> out;
        for (const Triangle& t : triangles)
            for (int e = 0; e < 3; ++e)
            {
                const Vector3f a = positions[std::size_t(t[e])], b = positions[std::size_t(t[(e + 1) % 3])];
                // The fine patch reaches z = 16 and the coarse one z = 32, so only the stretch
                // they share is compared.
                if (a.x != 32.0f || b.x != 32.0f || std::max(a.z, b.z) > 16.0f)
                    continue;
                std::array<float, 3> pa = {a.x, a.y, a.z}, pb = {b.x, b.y, b.z};
                // Ordering the end points drops the direction, since the two patches walk their
                // common edge in opposite ways.
                out.insert(pa < pb ? Segment(pa, pb) : Segment(pb, pa));
            }
        return out;
    };
    // 15 & ~2 is 13: only the right side, x = 32, is stitched. Its 16 unit steps become 8 segments
    // of length 2, the same as the coarse patch has there.
    const std::set<Segment> fineEdges = edgesOnLine(StripOf(15 & ~2), fine);
    const std::set<Segment> coarseEdges = edgesOnLine(StripOf(15), coarse);
    EXPECT_EQ(fineEdges.size(), 8u);
    EXPECT_EQ(fineEdges, coarseEdges);
    // Full resolution on that side would leave T-junctions.
    EXPECT_NE(edgesOnLine(StripOf(15), fine), coarseEdges);
}

TEST_F(TerrainPatchVertexTest, NeighbourTerrainsShareBorderHeightsAndNormals)
{
    Heightmap& left = MakeField(33, 1, Vector3f(32.0f, 40.0f, 32.0f));
    Heightmap& right = MakeField(33, 2, Vector3f(32.0f, 40.0f, 32.0f));
    // The shared edge holds the same samples in both fields.
    std::vector<float> column(33);
    left.GetHeights(32, 0, 1, 33, column.data());
    right.SetHeights(0, 0, 1, 33, column.data(), false);

    TestHeightSource a, b;
    a.heightmap = &left;
    b.heightmap = &right;
    // Without neighbours the border reads clamped samples, as the field's own normal does.
    for (int y = 0; y < 33; y += 5)
    {
        EXPECT_EQ(GetNormalAcrossBorders(32, y, a), left.GetNormal(32, y));
        // Sample 40 lies beyond the last one, 32, and is clamped to it.
        EXPECT_EQ(GetHeightAcrossBorders(40, y, a), left.GetHeight(32, y));
    }
    a.neighbours[kTerrainSideRight] = &b;
    b.neighbours[kTerrainSideLeft] = &a;
    for (int y = 0; y < 33; ++y)
    {
        // The border sample belongs to both fields, so crossing subtracts 32 and not 33: sample 33
        // of a is sample 1 of the right field, and sample -1 of b is 31 of the left.
        EXPECT_EQ(GetHeightAcrossBorders(33, y, a), right.GetHeight(1, y));
        EXPECT_EQ(GetHeightAcrossBorders(-1, y, b), left.GetHeight(31, y));
        const Vector3f na = GetNormalAcrossBorders(32, y, a);
        const Vector3f nb = GetNormalAcrossBorders(0, y, b);
        EXPECT_NEAR(na.x, nb.x, 1e-6f);
        EXPECT_NEAR(na.y, nb.y, 1e-6f);
        EXPECT_NEAR(na.z, nb.z, 1e-6f);
    }
    // The field's own normal clamps at the border, so a difference shows that the neighbour's
    // samples really take part.
    EXPECT_NE(GetNormalAcrossBorders(32, 16, a), left.GetNormal(32, 16));

    // A diagonal sample goes right first, then up from there.
    Heightmap& above = MakeField(33, 3, Vector3f(32.0f, 40.0f, 32.0f));
    TestHeightSource c;
    c.heightmap = &above;
    b.neighbours[kTerrainSideTop] = &c;
    // 34 - 32 = 2 and 35 - 32 = 3. The source a has no top neighbour, so the sample can only be
    // reached through b.
    EXPECT_EQ(GetHeightAcrossBorders(34, 35, a), above.GetHeight(2, 3));

    // A neighbour whose asset is gone counts as none.
    TestHeightSource gone;
    a.neighbours[kTerrainSideLeft] = &gone;
    EXPECT_EQ(GetHeightAcrossBorders(-3, 4, a), left.GetHeight(0, 4));
}

TEST_F(TerrainPatchVertexTest, PatchUploadsInterleavedVerticesAndTheSharedStrip)
{
    const Heightmap& field = MakeField(65, 11, Vector3f(128.0f, 30.0f, 64.0f));
    TestHeightSource source;
    source.heightmap = &field;
    CapturingVBO buffer;
    SubMesh record;
    ASSERT_TRUE(BuildPatchVertices(buffer, record, 1, 0, 1, source));
    EXPECT_EQ(buffer.vertexUpdates, 1);
    EXPECT_EQ(buffer.last.vertexCount, 289u);
    EXPECT_EQ(buffer.last.bufferSize, 289u * 32u);
    EXPECT_EQ(buffer.last.streams[0].channelMask, 27u);
    EXPECT_EQ(buffer.last.streams[0].stride, 32);
    // Position (12 bytes), normal (12) and one coordinate pair (8) fill the 32-byte stride, so
    // both texture coordinate channels have to read the same pair.
    EXPECT_EQ(buffer.last.channels[kShaderChannelTexCoord1].offset, buffer.last.channels[kShaderChannelTexCoord0].offset);
    EXPECT_EQ(buffer.last.channels[kShaderChannelNormal].offset, 12);
    EXPECT_EQ(record.vertexCount, 289u);
    EXPECT_EQ(record.localAABB, field.GetPatchBounds(1, 0, 1));

    // Vertex (i, j) = (3, 5) of patch (1, 0) at level 1 is sample (2 (16 + 3), 2 * 5).
    const float* v = reinterpret_cast<const float*>(buffer.bytes.data()) + (3 * 17 + 5) * 8;
    // Samples are 128 / 64 = 2 units apart in x and 64 / 64 = 1 in z, so swapped axes would show
    // up here.
    EXPECT_FLOAT_EQ(v[0], 38.0f * 2.0f);
    EXPECT_FLOAT_EQ(v[1], field.GetHeight(38, 10));
    EXPECT_FLOAT_EQ(v[2], 10.0f * 1.0f);
    EXPECT_EQ(Vector3f(v[3], v[4], v[5]), field.GetNormal(38, 10));
    EXPECT_FLOAT_EQ(v[6], 38.0f / 64.0f);
    EXPECT_FLOAT_EQ(v[7], 10.0f / 64.0f);

    // Mask 5 keeps the sides i = 0 and j = 16 at full resolution and stitches the other two.
    ASSERT_TRUE(BuildPatchIndices(buffer, record, 5));
    int count = 0;
    GetPatchIndexStrip(5, count);
    EXPECT_EQ(record.indexCount, UInt32(count));
    EXPECT_EQ(buffer.indexCount, UInt32(count));
    EXPECT_EQ(record.topology, 1);
    EXPECT_EQ(buffer.topologyMask, 2u);

    // Patches outside the field upload nothing.
    EXPECT_FALSE(BuildPatchVertices(buffer, record, 2, 0, 1, source));
    // At level 2 one patch of 16 * 4 = 64 cells already spans the field, so there is no level 3.
    EXPECT_FALSE(BuildPatchVertices(buffer, record, 0, 0, 3, source));
    EXPECT_FALSE(BuildPatchVertices(buffer, record, -1, 0, 0, source));
    EXPECT_EQ(buffer.vertexUpdates, 1);
}

TEST_F(TerrainPatchVertexTest, EmptyOrMissingHeightFieldBuildsNothing)
{
    TestHeightSource none;
    CapturingVBO buffer;
    SubMesh record;
    EXPECT_FALSE(BuildPatchVertices(buffer, record, 0, 0, 0, none));
    EXPECT_EQ(GetHeightAcrossBorders(3, 3, none), 0.0f);
    EXPECT_EQ(GetNormalAcrossBorders(3, 3, none), Vector3f(0.0f, 1.0f, 0.0f));

    TestHeightSource empty;
    empty.heightmap = &MakeTerrainData()->GetHeightmap();
    EXPECT_FALSE(BuildPatchVertices(buffer, record, 0, 0, 0, empty));
    // With no samples there is nothing to clamp to, and the height falls back to 0.
    EXPECT_EQ(GetHeightAcrossBorders(-1, 40, empty), 0.0f);
    EXPECT_EQ(buffer.vertexUpdates, 0);
    EXPECT_EQ(record.vertexCount, 0u);
}
} // namespace

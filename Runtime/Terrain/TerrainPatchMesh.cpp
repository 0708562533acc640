/*
 * Builds the vertices and indices of square terrain patches, 17 by 17 vertices each, at a chosen
 * level of detail. BuildPatchVertices has FillPatchVertices sample heights and normals, reaching
 * into neighbouring terrains at the borders, and passes the result to a vertex buffer.
 * BuildPatchIndices takes a triangle strip from g_Strips, which GetPatchIndexStrip fills on first
 * use from BuildPatchTriangleList, one strip per combination of stitched sides. The two halves
 * meet in the vertex number 17 * i + j, which both must keep.
 */
#include "Runtime/Terrain/TerrainPatchMesh.h"

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Geometry/Stripifier.h"
#include "Runtime/GfxDevice/VBO.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Terrain/Heightmap.h"

#include <algorithm>
#include <cstring>

namespace
{
// A patch with no stitched side has 16 x 16 cells of two triangles, 512 in all; stitching lowers
// the number.
constexpr int kMaxPatchTriangles = 512;

bool HasSamples(const Heightmap* heightmap)
{
    return heightmap != nullptr && heightmap->GetSamplesX() > 0 && heightmap->GetSamplesY() > 0 &&
           !heightmap->GetRawHeights().empty();
}

// A neighbour counts only while its asset is there and holds heights.
const TerrainHeightSource* UsableNeighbour(const TerrainHeightSource& source, TerrainSide side)
{
    const TerrainHeightSource* neighbour = source.GetSourceNeighbour(side);
    return neighbour != nullptr && HasSamples(neighbour->GetSourceHeightmap()) ? neighbour : nullptr;
}

// Collects triangles; a list that would overflow is cut, which the caller sees in the count.
class TriangleWriter
{
public:
    TriangleWriter(std::uint16_t* out, int capacity) : m_Out(out), m_Capacity(capacity) {}
    void Add(int ai, int aj, int bi, int bj, int ci, int cj)
    {
        if (m_Count + 3 > m_Capacity)
        {
            m_Overflow = true;
            return;
        }
        m_Out[m_Count++] = Vertex(ai, aj);
        m_Out[m_Count++] = Vertex(bi, bj);
        m_Out[m_Count++] = Vertex(ci, cj);
    }
    // After an overflow the count is -1 however many triangles were written, so a cut list can't
    // pass for a complete one.
    int Count() const { return m_Overflow ? -1 : m_Count; }

private:
    // i runs along x and j along z, in the order FillPatchVertices writes. The highest number is
    // 17 * 16 + 16 = 288, so 16 bits are enough.
    static std::uint16_t Vertex(int i, int j) { return std::uint16_t(17 * i + j); }
    std::uint16_t* m_Out;
    int m_Capacity;
    int m_Count = 0;
    bool m_Overflow = false;
};

struct PatchCorner
{
    // Indices into the stitched array for the corner's side across i and its side across j.
    int iBit, jBit;
    // The fan's centre, and the signs that turn offsets into steps from it, so that offset (-1,
    // -1) is the patch corner itself. In the first entry, centre (1, 15) with signs +1 and -1
    // gives (0, 16).
    int cx, cy, dx, dy;
    bool swapped;
};

// The four corners in the order they are written: a corner is fanned around the vertex one step
// in from it whenever one of its sides is stitched.
const PatchCorner kCorners[4] = {
    {0, 2, 1, 15, +1, -1, true},
    {1, 2, 15, 15, -1, -1, false},
    {0, 3, 1, 1, +1, +1, false},
    {1, 3, 15, 1, -1, +1, true},
};

struct CornerWriter
{
    TriangleWriter& writer;
    const PatchCorner& corner;
    // Vertex offsets (a, b) from the centre, (0, 0) being the centre itself.
    void Add(int a0, int b0, int a1, int b1, int a2, int b2)
    {
        // Mirroring along one axis reverses the winding; swapping two vertices restores it, so the
        // corner faces the same way as the rest of the patch.
        if (corner.swapped)
        {
            std::swap(a0, a1);
            std::swap(b0, b1);
        }
        writer.Add(corner.cx + a0 * corner.dx, corner.cy + b0 * corner.dy, corner.cx + a1 * corner.dx,
                   corner.cy + b1 * corner.dy, corner.cx + a2 * corner.dx, corner.cy + b2 * corner.dy);
    }
};

struct PatchStrip
{
    bool built = false;
    dynamic_array<std::uint16_t> indices;
};
PatchStrip g_Strips[16];

// The strip changes only after every step has succeeded, so a failure leaves it unbuilt and the
// next request tries again.
bool BuildStrip(int mask, PatchStrip& strip)
{
    std::uint16_t list[kMaxPatchTriangles * 3];
    const int count = BuildPatchTriangleList(mask, list, kMaxPatchTriangles * 3);
    if (count <= 0)
        return false;
    std::uint32_t wide[kMaxPatchTriangles * 3];
    for (int k = 0; k < count; ++k)
        wide[k] = list[k];
    dynamic_array<std::uint32_t> joined(kMemTempAlloc);
    if (!MeshStripify(wide, count, joined) || joined.empty())
        return false;
    dynamic_array<std::uint16_t> narrow(kMemTerrain);
    narrow.resize(joined.size());
    for (std::size_t k = 0; k < joined.size(); ++k)
        narrow[k] = std::uint16_t(joined[k]);
    strip.indices.swap(narrow);
    strip.built = true;
    return true;
}
} // namespace

// Neighbouring terrains share their border samples, so a coordinate past the edge skips the
// duplicate. With 513 samples per side, x = -1 becomes 511 in the left neighbour and x = 513
// becomes 1 in the right one. The y step starts from the terrain reached by the x step, which
// leads to diagonal neighbours.
float GetHeightAcrossBorders(int x, int y, const TerrainHeightSource& source)
{
    const TerrainHeightSource* current = &source;
    const Heightmap* field = current->GetSourceHeightmap();
    if (!HasSamples(field))
        return 0.0f;
    if (x < 0)
    {
        if (const TerrainHeightSource* left = UsableNeighbour(*current, kTerrainSideLeft))
        {
            current = left;
            field = left->GetSourceHeightmap();
            x += field->GetSamplesX() - 1;
        }
    }
    else if (x >= field->GetSamplesX())
    {
        if (const TerrainHeightSource* right = UsableNeighbour(*current, kTerrainSideRight))
        {
            x += 1 - field->GetSamplesX();
            current = right;
            field = right->GetSourceHeightmap();
        }
    }
    if (y < 0)
    {
        if (const TerrainHeightSource* bottom = UsableNeighbour(*current, kTerrainSideBottom))
        {
            current = bottom;
            field = bottom->GetSourceHeightmap();
            y += field->GetSamplesY() - 1;
        }
    }
    else if (y >= field->GetSamplesY())
    {
        if (const TerrainHeightSource* top = UsableNeighbour(*current, kTerrainSideTop))
        {
            y += 1 - field->GetSamplesY();
            current = top;
            field = top->GetSourceHeightmap();
        }
    }
    // Without a usable neighbour the coordinate is still outside, and the border height is
    // repeated.
    x = std::clamp(x, 0, field->GetSamplesX() - 1);
    y = std::clamp(y, 0, field->GetSamplesY() - 1);
    return field->GetHeight(x, y);
}

Vector3f GetNormalAcrossBorders(int x, int y, const TerrainHeightSource& source)
{
    const Heightmap* field = source.GetSourceHeightmap();
    if (!HasSamples(field))
        return Vector3f(0.0f, 1.0f, 0.0f);
    // Samples lie one heightmap step apart whatever the patch's level, so a vertex shared by
    // patches of different levels gets the same normal.
    auto h = [&](int dx, int dy) { return GetHeightAcrossBorders(x + dx, y + dy, source); };
    const float gx = h(1, -1) + 2.0f * h(1, 0) + h(1, 1) - h(-1, -1) - 2.0f * h(-1, 0) - h(-1, 1);
    const float gy = h(-1, 1) + 2.0f * h(0, 1) + h(1, 1) - h(-1, -1) - 2.0f * h(0, -1) - h(1, -1);
    const Vector3f& scale = field->GetScale();
    // The weights add up to 4 on each side over two samples, which makes gx and gy 8 times the
    // rise per sample; hence the 8 for y. A rise of 1 per sample with scale.x = 2 gives (-4, 8,
    // 0), a slope of 0.5.
    return Vector3f::NormalizeOrZero(Vector3f(-gx / scale.x, 8.0f, -gy / scale.z));
}

// Writes 289 vertices of 8 floats, so out must hold 2312 floats. Positions are relative to the
// terrain, and texture coordinates span the whole terrain. A false result leaves out untouched.
bool FillPatchVertices(float* out, int px, int py, int level, const TerrainHeightSource& source)
{
    const Heightmap* field = source.GetSourceHeightmap();
    if (!HasSamples(field) || level < 0 || level > field->GetLevels())
        return false;
    const int perSide = 1 << (field->GetLevels() - level);
    if (px < 0 || py < 0 || px >= perSide || py >= perSide)
        return false;
    const int step = 1 << level;
    const Vector3f& scale = field->GetScale();
    const float u = field->GetSamplesX() > 1 ? 1.0f / float(field->GetSamplesX() - 1) : 0.0f;
    const float v = field->GetSamplesY() > 1 ? 1.0f / float(field->GetSamplesY() - 1) : 0.0f;
    for (int i = 0; i < Heightmap::kPatchSize; ++i)
    {
        for (int j = 0; j < Heightmap::kPatchSize; ++j)
        {
            // At level 2, patch 3 ends at 4 * (48 + 16) = 256, where patch 4 begins: adjacent
            // patches repeat their common edge.
            const int sx = step * (16 * px + i);
            const int sy = step * (16 * py + j);
            float* vertex = out + (i * Heightmap::kPatchSize + j) * (kTerrainPatchVertexStride / 4);
            vertex[0] = float(sx) * scale.x;
            vertex[1] = field->GetHeight(sx, sy);
            vertex[2] = float(sy) * scale.z;
            const Vector3f normal = GetNormalAcrossBorders(sx, sy, source);
            vertex[3] = normal.x;
            vertex[4] = normal.y;
            vertex[5] = normal.z;
            vertex[6] = float(sx) * u;
            vertex[7] = float(sy) * v;
        }
    }
    return true;
}

bool BuildPatchVertices(VBO& buffer, SubMesh& record, int px, int py, int level, const TerrainHeightSource& source)
{
    // 289 x 32 bytes is already a multiple of 16.
    constexpr int kBytes = (kTerrainPatchVertexCount * kTerrainPatchVertexStride + 15) & ~15;
    dynamic_array<float> vertices(kMemTempAlloc);
    vertices.resize(kBytes / 4);
    if (!FillPatchVertices(vertices.data(), px, py, level, source))
        return false;

    VertexBufferData data;
    // The channel offsets 0, 12 and 24 are the byte positions of floats 0, 3 and 6 in
    // FillPatchVertices, so the two must change together.
    std::memset(&data, 0, sizeof(data));
    data.channels[kShaderChannelVertex] = ChannelInfo{0, 0, 0, 3};
    data.channels[kShaderChannelNormal] = ChannelInfo{0, 12, 0, 3};
    data.channels[kShaderChannelTexCoord0] = ChannelInfo{0, 24, 0, 2};
    // Lightmapped shaders read the second set: the same coordinates.
    data.channels[kShaderChannelTexCoord1] = ChannelInfo{0, 24, 0, 2};
    data.streams[0].channelMask = kVertexBit | kNormalBit | kUV0Bit | kUV1Bit;
    data.streams[0].offset = 0;
    data.streams[0].stride = kTerrainPatchVertexStride;
    data.buffer = reinterpret_cast<const UInt8*>(vertices.data());
    data.bufferSize = kBytes;
    data.vertexCount = kTerrainPatchVertexCount;
    buffer.UpdateVertexData(data);

    record.vertexCount = kTerrainPatchVertexCount;
    record.localAABB = source.GetSourceHeightmap()->GetPatchBounds(px, py, level);
    return true;
}

// A set bit keeps that side at full detail; a clear bit stitches it to a neighbour one level
// coarser. Mask 15 gives 512 triangles and mask 0 gives 480, as each stitched side loses 8.
// Returns the number of indices, or -1 if capacity is too small.
int BuildPatchTriangleList(int edgeMask, std::uint16_t* out, int capacity)
{
    TriangleWriter w(out, capacity);
    const bool stitched[4] = {(edgeMask & 1) == 0, (edgeMask & 2) == 0, (edgeMask & 4) == 0, (edgeMask & 8) == 0};

    // Stitched sides: the fine row fans onto every second vertex of the side.
    for (int t = 2; t <= 12 && stitched[kTerrainSideLeft]; t += 2)
    {
        // For t = 2 the three triangles join (0, 2) and (0, 4) to the inner row and leave out (0,
        // 3), which the coarser neighbour lacks and where a crack would open. The loop covers 2 to
        // 14; the corners cover the rest.
        w.Add(1, t, 0, t, 1, t + 1);
        w.Add(0, t, 0, t + 2, 1, t + 1);
        w.Add(0, t + 2, 1, t + 2, 1, t + 1);
    }
    for (int t = 2; t <= 12 && stitched[kTerrainSideRight]; t += 2)
    {
        w.Add(15, t, 15, t + 1, 16, t);
        w.Add(16, t, 15, t + 1, 16, t + 2);
        w.Add(16, t + 2, 15, t + 1, 15, t + 2);
    }
    for (int s = 2; s <= 12 && stitched[kTerrainSideTop]; s += 2)
    {
        w.Add(s, 16, s + 1, 15, s, 15);
        w.Add(s + 1, 15, s, 16, s + 2, 16);
        w.Add(s + 2, 16, s + 2, 15, s + 1, 15);
    }
    for (int s = 2; s <= 12 && stitched[kTerrainSideBottom]; s += 2)
    {
        w.Add(s, 0, s, 1, s + 1, 1);
        w.Add(s + 1, 1, s + 2, 0, s, 0);
        w.Add(s + 2, 0, s + 1, 1, s + 2, 1);
    }

    for (const PatchCorner& corner : kCorners)
    {
        const bool iSide = stitched[corner.iBit];
        const bool jSide = stitched[corner.jBit];
        CornerWriter c{w, corner};
        // With both sides stitched, four triangles around the centre leave out the odd vertex on
        // either side. With one side stitched, three do, and the other side keeps its odd vertex.
        if (iSide && jSide)
        {
            c.Add(0, 0, -1, 1, 0, 1);
            c.Add(1, -1, 0, 0, 1, 0);
            c.Add(0, 0, -1, -1, -1, 1);
            c.Add(0, 0, 1, -1, -1, -1);
        }
        else if (jSide)
        {
            c.Add(0, 0, -1, -1, -1, 0);
            c.Add(1, -1, 0, 0, 1, 0);
            c.Add(0, 0, 1, -1, -1, -1);
        }
        else if (iSide)
        {
            c.Add(0, 1, 0, 0, -1, 1);
            c.Add(0, 0, -1, -1, -1, 1);
            c.Add(-1, -1, 0, 0, 0, -1);
        }
    }

    // The regular grid leaves out the outer row of cells along each stitched side, which the fans
    // above have filled.
    const int jFirst = stitched[kTerrainSideBottom] ? 1 : 0;
    const int jLast = stitched[kTerrainSideTop] ? 14 : 15;
    const int iFirst = stitched[kTerrainSideLeft] ? 1 : 0;
    const int iLast = stitched[kTerrainSideRight] ? 14 : 15;
    for (int j = jFirst; j <= jLast; ++j)
    {
        for (int i = iFirst; i <= iLast; ++i)
        {
            w.Add(i, j, i, j + 1, i + 1, j + 1);
            w.Add(i, j, i + 1, j + 1, i + 1, j);
        }
    }
    return w.Count();
}

// The pointer stays valid until ReleasePatchIndexStrips. Masking with 15 keeps the index inside
// the 16 strips.
const std::uint16_t* GetPatchIndexStrip(int edgeMask, int& count)
{
    PatchStrip& strip = g_Strips[edgeMask & 15];
    if (!strip.built && !BuildStrip(edgeMask & 15, strip))
    {
        count = 0;
        return nullptr;
    }
    count = int(strip.indices.size());
    return strip.indices.data();
}

bool BuildPatchIndices(VBO& buffer, SubMesh& record, int edgeMask)
{
    int count = 0;
    const std::uint16_t* indices = GetPatchIndexStrip(edgeMask, count);
    if (indices == nullptr)
        return false;
    IndexBufferData data;
    data.indices = indices;
    data.count = UInt32(count);
    data.topologyMask = 1u << kPrimitiveTriangleStripDeprecated;
    buffer.UpdateIndexData(data);
    record.indexCount = UInt32(count);
    record.topology = kPrimitiveTriangleStripDeprecated;
    return true;
}

void ReleasePatchIndexStrips()
{
    for (PatchStrip& strip : g_Strips)
    {
        // Swapping hands the storage to a local that frees it at the end of the iteration; a later
        // request builds the strip anew.
        dynamic_array<std::uint16_t> empty(kMemTerrain);
        strip.indices.swap(empty);
        strip.built = false;
    }
}

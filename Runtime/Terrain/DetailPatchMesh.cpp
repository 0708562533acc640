// One mesh per detail patch and render mode: every object the patch's counts ask for, placed,
// sized, coloured and turned by a generator reseeded per cell, so that builds repeat exactly.
#include "Runtime/Terrain/DetailDatabase.h"

#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/PerlinNoise.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Math/Vector4.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/VBO.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Terrain/TerrainData.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int kPatchMeshHideFlags = 13;
constexpr std::uint32_t kPatchMeshChannels = (1u << kShaderChannelVertex) | (1u << kShaderChannelNormal) |
                                             (1u << kShaderChannelColor) | (1u << kShaderChannelTexCoord0) |
                                             (1u << kShaderChannelTexCoord1);
constexpr float kTwoPi = 6.28318530717958647692f;

// Ordered dither, read as kDither[cellX & 7][cellZ & 7]: fractional counts round up in a fixed,
// evenly spread half (or quarter, ...) of every 8 x 8 block of cells.
constexpr std::uint8_t kDither[8][8] = {
    {1, 49, 13, 61, 4, 52, 16, 64},  {33, 17, 45, 29, 36, 20, 48, 32}, {9, 57, 5, 53, 12, 60, 8, 56},
    {41, 25, 37, 21, 44, 28, 40, 24}, {3, 51, 15, 63, 2, 50, 14, 62},  {35, 19, 47, 31, 34, 18, 46, 30},
    {11, 59, 7, 55, 10, 58, 6, 54},  {43, 27, 39, 23, 42, 26, 38, 22},
};

int ObjectsInCell(int cellX, int cellZ, int stored, float density)
{
    const float dither = (float(kDither[cellX & 7][cellZ & 7]) - 0.5f) / 64.0f;
    return int(dither + float(stored) * density);
}

// A fraction in [0, 1): the low 23 bits of the next word.
float NextFraction(Rand& random)
{
    return float(random.Next() & 0x7FFFFFu) * (1.0f / 8388608.0f);
}

ColorRGBA8 MultiplyColor(ColorRGBA8 a, ColorRGBA8 b)
{
    auto channel = [](std::uint8_t x, std::uint8_t y) { return std::uint8_t(((int(y) + 1) * int(x)) >> 8); };
    return ColorRGBA8(channel(a.r, b.r), channel(a.g, b.g), channel(a.b, b.b), channel(a.a, b.a));
}

std::uint8_t ToByte(float c)
{
    // Written so that NaN (from stored colours) becomes 0.
    const float scaled = (c > 0.0f ? std::min(c, 1.0f) : 0.0f) * 255.0f;
    return std::uint8_t(int(scaled + 0.5f));
}

// What one layer of a patch gives in the mode: its prototype and stored counts, or nothing.
struct LayerSource
{
    const DetailPrototype* prototype = nullptr;
    const std::uint8_t* counts = nullptr;
};

// Objects of one layer the mesh takes: all its cells' objects, as far as the vertex budget left
// after `verticesBefore` allows.
std::uint32_t GrantedObjects(const std::uint8_t* counts, int s, float density, std::uint32_t v,
                             std::uint32_t verticesBefore)
{
    std::uint64_t c = 0;
    for (int cellZ = 0; cellZ < s; ++cellZ)
        for (int cellX = 0; cellX < s; ++cellX)
            if (const int n = counts[cellZ * s + cellX])
                c += std::uint64_t(std::max(ObjectsInCell(cellX, cellZ, n, density), 0));
    const std::uint32_t budget = DetailDatabase::kMaximumPatchVertices;
    const std::uint64_t room = v <= budget && verticesBefore <= budget ? (budget - verticesBefore) / v : 0;
    return std::uint32_t(std::min(c, room));
}

float SanitizedDensity(float density)
{
    // NaN compares false both ways and becomes 0.
    return density > 0.0f ? std::min(density, 1.0f) : 0.0f;
}
} // namespace

namespace
{
LayerSource LayerOf(const DetailPatch& patch, std::size_t i, const dynamic_array<DetailPrototype>& prototypes,
                    int renderMode, std::size_t cells)
{
    LayerSource source;
    const std::uint8_t index = patch.layerIndices[i];
    if (index >= prototypes.size())
        return source;
    const DetailPrototype& prototype = prototypes[index];
    // Render data from the set-up holds one entry per vertex; anything else is not drawn.
    const std::size_t v = prototype.vertices.size();
    if (prototype.renderMode != renderMode || v == 0 || prototype.uvs.size() != v || prototype.colors.size() != v ||
        prototype.triangles.empty())
        return source;
    for (std::uint16_t t : prototype.triangles)
        if (t >= v)
            return source;
    if ((i + 1) * cells > patch.numberOfObjects.size())
        return source;
    source.prototype = &prototype;
    source.counts = patch.numberOfObjects.data() + i * cells;
    return source;
}
} // namespace

void DetailDatabase::ComputePatchMeshSize(const DetailPatch& patch, int renderMode, float density,
                                          std::uint32_t& vertexCount, std::uint32_t& indexCount) const
{
    vertexCount = 0;
    indexCount = 0;
    const int s = m_PatchSamples;
    if (s < 1 || s > kMaximumPatchSamples)
        return;
    density = SanitizedDensity(density);
    const std::size_t cells = std::size_t(s) * std::size_t(s);
    for (std::size_t i = 0; i < patch.layerIndices.size(); ++i)
    {
        const LayerSource layer = LayerOf(patch, i, m_DetailPrototypes, renderMode, cells);
        if (layer.prototype == nullptr)
            continue;
        const std::uint32_t v = std::uint32_t(layer.prototype->vertices.size());
        const std::uint32_t k = std::uint32_t(layer.prototype->triangles.size());
        const std::uint32_t c = GrantedObjects(layer.counts, s, density, v, vertexCount);
        indexCount += c * k;
        vertexCount += c * v;
    }
}

Mesh* DetailDatabase::BuildPatchMesh(int patchX, int patchZ, const Vector3f& terrainSize, int renderMode, float density)
{
    const DetailPatch* patch = FindPatch(patchX, patchZ);
    if (patch == nullptr)
        return nullptr;
    std::uint32_t vertexCount = 0, indexCount = 0;
    ComputePatchMeshSize(*patch, renderMode, density, vertexCount, indexCount);
    if (vertexCount == 0 || indexCount == 0)
        return nullptr;
    auto* mesh = static_cast<Mesh*>(ProduceObject(ClassID::Mesh, 0, kMemBaseObject, kCreateObjectDefault));
    if (mesh == nullptr)
        return nullptr;
    mesh->Reset();
    mesh->AwakeAfterLoad(4);
    mesh->SetHideFlags(kPatchMeshHideFlags);
    GeneratePatchMesh(*mesh, patchX, patchZ, terrainSize, renderMode, density, vertexCount, indexCount);
    return mesh;
}

namespace
{
// The arrays of one patch mesh, filled object by object.
struct PatchMeshArrays
{
    dynamic_array<Vector3f> positions{kMemTempAlloc};
    dynamic_array<Vector3f> normals{kMemTempAlloc};
    dynamic_array<ColorRGBA8> colors{kMemTempAlloc};
    dynamic_array<Vector2f> uvs{kMemTempAlloc};
    dynamic_array<Vector2f> uvs2{kMemTempAlloc};
    dynamic_array<Vector4f> tangents{kMemTempAlloc};
    dynamic_array<std::uint16_t> indices{kMemTempAlloc};
    float largestHalfWidth = 0.0f;
    float largestHeight = 0.0f;

    // Drops what the arrays hold past `vertices` vertices: an object that was not kept.
    void TrimTo(std::size_t vertices)
    {
        positions.resize(vertices);
        normals.resize(vertices);
        colors.resize(vertices);
        uvs.resize(vertices);
        uvs2.resize(vertices);
        if (tangents.size() > vertices) // only grass quads have corners
            tangents.resize(vertices);
    }
};

// How far an object may reach from the terrain origin. Terrain positions stay within 4e37, so a
// patch box built from objects inside this reach, grown by a grass quad's turn, stays finite;
// one object past it (a prototype sized near the float range) would make the box of its whole
// patch infinite or not-a-number and break its culling, so it is left out instead.
constexpr float kLargestObjectReach = 1e38f;

bool WithinReach(float value)
{
    // Written so that NaN is out of reach.
    return std::fabs(value) <= kLargestObjectReach;
}

bool WithinReach(const Vector3f& p)
{
    return WithinReach(p.x) && WithinReach(p.y) && WithinReach(p.z);
}

// Places one object at (u, t) of the terrain: its vertices from the prototype, as grass quad
// corners (billboards) or as the prototype mesh turned about the up axis and scaled. An object
// that reaches past kLargestObjectReach is taken back out and false returned; the generator has
// still advanced as for a placed one, so the objects after it land where they always do.
bool PlaceObject(PatchMeshArrays& out, const DetailPrototype& prototype, int renderMode, const Heightmap& heightmap,
                 const Vector3f& size, float u, float t, Rand& random)
{
    const Vector3f p(u * size.x, heightmap.GetInterpolatedHeight(u, t), t * size.z);
    const float q = float((PerlinNoise2D(p.x * prototype.noiseSpread, p.z * prototype.noiseSpread) + 0.69f) / 1.483f);
    const ColorRGBA& healthy = prototype.healthyColor;
    const ColorRGBA& dry = prototype.dryColor;
    const ColorRGBA8 objectColor(ToByte(healthy.r * q + dry.r * (1.0f - q)), ToByte(healthy.g * q + dry.g * (1.0f - q)),
                                 ToByte(healthy.b * q + dry.b * (1.0f - q)), ToByte(healthy.a * q + dry.a * (1.0f - q)));
    const std::size_t v = prototype.vertices.size();
    const std::size_t first = out.positions.size();
    const bool usesTerrainNormal = renderMode != kDetailVertexLit || prototype.normals.size() != v;
    const Vector3f terrainNormal = usesTerrainNormal ? heightmap.GetInterpolatedNormal(u, t) : Vector3f(0, 1, 0);
    for (std::size_t i = 0; i < v; ++i)
    {
        out.uvs.push_back(prototype.uvs[i]);
        out.uvs2.push_back(Vector2f(u, t));
        out.colors.push_back(MultiplyColor(prototype.colors[i], objectColor));
    }
    if (renderMode == kDetailBillboard)
    {
        const float halfWidth = prototype.minWidth * 0.5f + q * (prototype.maxWidth - prototype.minWidth) * 0.5f;
        const float height = prototype.minHeight + q * (prototype.maxHeight - prototype.minHeight);
        const Vector4f corners[4] = {Vector4f(-halfWidth, 0.0f, 0.0f, 0.0f), Vector4f(-halfWidth, height, 0.0f, 0.0f),
                                     Vector4f(halfWidth, height, 0.0f, 0.0f), Vector4f(halfWidth, 0.0f, 0.0f, 0.0f)};
        if (!WithinReach(halfWidth) || !WithinReach(height))
        {
            out.TrimTo(first);
            return false;
        }
        for (std::size_t i = 0; i < v; ++i)
        {
            out.positions.push_back(p);
            // Only a quad has corners; other vertices of a mesh drawn as grass stay at the foot.
            out.tangents.push_back(i < 4 ? corners[i] : Vector4f(0.0f, 0.0f, 0.0f, 0.0f));
            out.normals.push_back(terrainNormal);
        }
        out.largestHalfWidth = std::max(out.largestHalfWidth, halfWidth);
        out.largestHeight = std::max(out.largestHeight, height);
        return true;
    }
    const float angle = float(NextFraction(random) * kTwoPi);
    const Quaternionf rotation(0.0f, std::sin(angle * 0.5f), 0.0f, std::cos(angle * 0.5f));
    const float width = prototype.minWidth * (1.0f - q) + prototype.maxWidth * q;
    const float height = prototype.minHeight * (1.0f - q) + prototype.maxHeight * q;
    Matrix4x4f matrix;
    matrix.SetTRS(p, rotation, Vector3f(width, height, width));
    for (std::size_t i = 0; i < v; ++i)
    {
        const Vector3f position = matrix.TransformPoint(prototype.vertices[i]);
        if (!WithinReach(position))
        {
            out.TrimTo(first);
            return false;
        }
        out.positions.push_back(position);
        out.normals.push_back(usesTerrainNormal ? terrainNormal
                                                : Quaternionf::RotateVector(rotation, prototype.normals[i]));
    }
    return true;
}
} // namespace

void DetailDatabase::GeneratePatchMesh(Mesh& mesh, int patchX, int patchZ, const Vector3f& terrainSize, int renderMode,
                                       float density, std::uint32_t vertexCount, std::uint32_t indexCount)
{
    const DetailPatch* patch = FindPatch(patchX, patchZ);
    const int P = GetUsablePatchCount();
    const int s = m_PatchSamples;
    if (patch == nullptr)
        return;
    density = SanitizedDensity(density);
    vertexCount = std::min(vertexCount, kMaximumPatchVertices);
    const std::size_t cells = std::size_t(s) * std::size_t(s);
    const Heightmap& heightmap = m_Owner.GetHeightmap();
    PatchMeshArrays arrays;
    arrays.positions.reserve(vertexCount);
    arrays.indices.reserve(indexCount);
    const float cellSize = float(1.0 / (double(P) * double(s)));
    std::uint32_t w = 0, j = 0, reserved = 0;
    for (std::size_t L = 0; L < patch->layerIndices.size(); ++L)
    {
        const LayerSource layer = LayerOf(*patch, L, m_DetailPrototypes, renderMode, cells);
        if (layer.prototype == nullptr)
            continue;
        const DetailPrototype& prototype = *layer.prototype;
        const std::uint32_t v = std::uint32_t(prototype.vertices.size());
        const std::uint32_t k = std::uint32_t(prototype.triangles.size());
        // The counting pass's grant for this layer bounds what it places.
        std::uint32_t granted = GrantedObjects(layer.counts, s, density, v, reserved);
        reserved += granted * v;
        for (int cellZ = 0; cellZ < s; ++cellZ)
            for (int cellX = 0; cellX < s; ++cellX)
            {
                int n = layer.counts[cellZ * s + cellX];
                if (n == 0)
                    continue;
                const std::uint32_t cell = std::uint32_t(L * cells) + std::uint32_t(cellZ * s + cellX);
                m_Random.SetSeed((std::uint32_t(P) * std::uint32_t(patchX) + std::uint32_t(patchZ)) * 1013u + cell);
                const float baseX = float(double(cellX) / (double(P) * s) + double(patchX) / P);
                const float baseZ = float(double(cellZ) / (double(P) * s) + double(patchZ) / P);
                n = int(std::min<std::int64_t>(n, (std::int64_t(kMaximumPatchVertices) - w) / v));
                const int count = ObjectsInCell(cellX, cellZ, n, density);
                for (int o = 0; o < count; ++o)
                {
                    // Never past what the counting pass reserved.
                    if (granted == 0 || w + v > vertexCount || j + k > indexCount)
                        break;
                    --granted;
                    const float u = baseX + NextFraction(m_Random) * cellSize;
                    const float t = baseZ + NextFraction(m_Random) * cellSize;
                    if (!PlaceObject(arrays, prototype, renderMode, heightmap, terrainSize, u, t, m_Random))
                        continue;
                    for (std::uint16_t index : prototype.triangles)
                        arrays.indices.push_back(std::uint16_t(index + w));
                    w += v;
                    j += k;
                }
            }
    }

    mesh.Clear(true);
    const std::uint32_t channels =
        kPatchMeshChannels | (renderMode == kDetailBillboard ? (1u << kShaderChannelTangent) : 0u);
    mesh.ResizeVertices(w, channels);
    if (w != 0)
    {
        mesh.SetVertices(arrays.positions.data(), w);
        mesh.SetColors32(arrays.colors.data(), w);
        mesh.SetNormals(arrays.normals.data(), w);
        mesh.SetUV(0, arrays.uvs.data(), w);
        mesh.SetUV(1, arrays.uvs2.data(), w);
        if (renderMode == kDetailBillboard)
            mesh.SetTangents(arrays.tangents.data(), w);
    }
    mesh.SetIndices(arrays.indices.data(), j, 0, kPrimitiveTriangles, kSetIndicesInput16Bit);
    mesh.SetChannelsDirty(mesh.GetAvailableChannels(), true);
    mesh.RecalculateBounds();
    if (renderMode == kDetailBillboard)
    {
        // Camera-facing quads turn about their foot: the box grows by what a quad may reach.
        const float M = std::max(arrays.largestHalfWidth, arrays.largestHeight);
        const float H = arrays.largestHeight;
        AABB bounds = mesh.GetBounds();
        bounds.m_Extent += Vector3f(M, H * 0.5f, M);
        bounds.m_Center.y += H * 0.5f;
        mesh.SetBounds(bounds);
    }
}

#include "Runtime/Terrain/DetailDatabase.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Textures/Classes/Texture2D.h"
#include "Runtime/Textures/Classes/TextureAtlas.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace
{
constexpr int kAtlasHideFlags = 13;
constexpr int kAtlasMaximumSize = 2048;
constexpr int kAtlasWrapClamp = 1;

Texture2D* ResolveTexture2DThreadSafe(const PPtr<Texture2D>& reference)
{
    if (reference.IsNull())
        return nullptr;
    Object* object = InstanceIDToObjectThreadSafe(reference.GetInstanceID());
    return object != nullptr && object->IsDerivedFromClass(ClassID::Texture2D) ? static_cast<Texture2D*>(object)
                                                                              : nullptr;
}

void ReportZeroResolution()
{
    ErrorString("Terrain has zero detail resolution");
}

// Bytes of layer `i` of a patch, or null when the stored counts stop short of it.
const std::uint8_t* LayerCounts(const DetailPatch& patch, std::size_t i, std::size_t cells)
{
    if ((i + 1) * cells > patch.numberOfObjects.size())
        return nullptr;
    return patch.numberOfObjects.data() + i * cells;
}
} // namespace

// The part of a rectangle inside one patch, in cells: [cx0, cx1) x [cz0, cz1).
struct DetailDatabase::PatchRange
{
    int px, pz, cx0, cz0, cx1, cz1;
};

namespace
{
// Calls fn(range) for every patch the rectangle overlaps with a non-empty part. Coordinates are
// widened so that rectangles of any size stay exact; parts outside the terrain never reach fn.
template <typename Range, typename Fn>
void ForEachPatchPart(int P, int s, int x, int z, int width, int height, Fn&& fn)
{
    if (P < 1 || s < 1 || width <= 0 || height <= 0)
        return;
    const std::int64_t x0 = x, z0 = z, x1 = std::int64_t(x) + width, z1 = std::int64_t(z) + height;
    auto patchOf = [&](std::int64_t v) {
        // Floor division: a rectangle left of the terrain starts at patch 0 through the clamp.
        const std::int64_t p = v >= 0 ? v / s : -((-v + s - 1) / s);
        return int(std::clamp<std::int64_t>(p, 0, P - 1));
    };
    const int px0 = patchOf(x0), pz0 = patchOf(z0), px1 = patchOf(x1), pz1 = patchOf(z1);
    for (int pz = pz0; pz <= pz1; ++pz)
        for (int px = px0; px <= px1; ++px)
        {
            const std::int64_t left = std::int64_t(px) * s, bottom = std::int64_t(pz) * s;
            Range range;
            range.px = px;
            range.pz = pz;
            // The start clamps to s, not s - 1: a rectangle wholly past the last patch has no part.
            range.cx0 = int(std::clamp<std::int64_t>(x0 - left, 0, s));
            range.cz0 = int(std::clamp<std::int64_t>(z0 - bottom, 0, s));
            range.cx1 = int(std::clamp<std::int64_t>(x1 - left, 0, s));
            range.cz1 = int(std::clamp<std::int64_t>(z1 - bottom, 0, s));
            if (range.cx0 < range.cx1 && range.cz0 < range.cz1)
                fn(range);
        }
}

// Element of cell (cx, cz) of a patch in a rectangle's row-by-row array.
std::size_t ElementOf(int x, int z, int width, int s, int px, int pz, int cx, int cz)
{
    const std::int64_t row = std::int64_t(pz) * s + cz - z;
    const std::int64_t column = std::int64_t(px) * s + cx - x;
    return std::size_t(row * width + column);
}
} // namespace

DetailDatabase::DetailDatabase(TerrainData& owner, TreeDatabase& trees)
    : m_Owner(owner), m_TreeDatabase(trees), m_Random(0)
{
}

DetailDatabase::~DetailDatabase()
{
    DestroyAtlas();
}

void DetailDatabase::DestroyAtlas()
{
    if (Texture2D* atlas = GetAtlas())
    {
        if (m_AtlasID != 0)
            DeleteObject(atlas);
        else
            DestroyAndFreeObject(atlas);
    }
    m_Atlas = nullptr;
    m_AtlasID = 0;
}

Texture2D* DetailDatabase::GetAtlas() const
{
    // Once registered the atlas is an object like any other and may be deleted with the rest
    // (unloading, shutdown): it is looked up again rather than trusted.
    if (m_Atlas != nullptr && m_AtlasID != 0 && FindObjectByInstanceIDLocked(m_AtlasID) != m_Atlas)
        return nullptr;
    return m_Atlas;
}

int DetailDatabase::GetUsablePatchCount() const
{
    const std::int64_t P = m_PatchCount;
    if (P < 1 || P > kMaximumPatchCount || m_PatchSamples < 1 || m_PatchSamples > kMaximumPatchSamples)
        return 0;
    return std::int64_t(m_Patches.size()) == P * P ? int(P) : 0;
}

DetailPatch* DetailDatabase::FindPatch(int x, int z)
{
    const int P = GetUsablePatchCount();
    if (x < 0 || z < 0 || x >= P || z >= P)
        return nullptr;
    return &m_Patches[std::size_t(z) * std::size_t(P) + std::size_t(x)];
}

const DetailPatch* DetailDatabase::FindPatch(int x, int z) const
{
    return const_cast<DetailDatabase*>(this)->FindPatch(x, z);
}

void DetailDatabase::SetDetailResolution(int resolution, int resolutionPerPatch)
{
    const int samples = std::clamp(resolutionPerPatch, kMinimumPatchSamples, kMaximumPatchSamples);
    // The requested value divides (1024 by 4 gives 256 patches of 8); a value that cannot divide
    // takes the clamped one.
    const int divisor = resolutionPerPatch > 0 ? resolutionPerPatch : samples;
    m_PatchCount = std::clamp(resolution / divisor, 0, int(kMaximumPatchCount));
    m_PatchSamples = samples;
    m_Patches.clear();
    // The patches of a huge resolution may not fit in memory: the terrain then has none.
    if (!m_Patches.resize(std::size_t(m_PatchCount) * std::size_t(m_PatchCount)))
    {
        m_Patches.clear();
        m_PatchCount = 0;
    }
}

int DetailDatabase::GetSupportedLayers(int x, int z, int width, int height, int* out) const
{
    const int P = GetUsablePatchCount();
    if (P < 1)
    {
        ReportZeroResolution();
        return 0;
    }
    std::vector<bool> present(m_DetailPrototypes.size(), false);
    ForEachPatchPart<PatchRange>(P, m_PatchSamples, x, z, width, height, [&](const PatchRange& range) {
        const DetailPatch& patch = *FindPatch(range.px, range.pz);
        for (std::uint8_t layer : patch.layerIndices)
            if (layer < present.size())
                present[layer] = true;
    });
    int count = 0;
    for (std::size_t i = 0; i < present.size(); ++i)
        if (present[i])
        {
            if (out != nullptr)
                out[count] = int(i);
            ++count;
        }
    return count;
}

void DetailDatabase::GetLayer(int x, int z, int width, int height, int layer, int* out) const
{
    const int P = GetUsablePatchCount();
    if (P < 1)
    {
        ReportZeroResolution();
        return;
    }
    const int s = m_PatchSamples;
    const std::size_t cells = std::size_t(s) * std::size_t(s);
    ForEachPatchPart<PatchRange>(P, s, x, z, width, height, [&](const PatchRange& range) {
        const DetailPatch& patch = *FindPatch(range.px, range.pz);
        for (std::size_t i = 0; i < patch.layerIndices.size(); ++i)
        {
            if (patch.layerIndices[i] != layer)
                continue;
            const std::uint8_t* counts = LayerCounts(patch, i, cells);
            if (counts == nullptr)
                continue;
            for (int cz = range.cz0; cz < range.cz1; ++cz)
                for (int cx = range.cx0; cx < range.cx1; ++cx)
                    out[ElementOf(x, z, width, s, range.px, range.pz, cx, cz)] = counts[cz * s + cx];
        }
    });
}

void DetailDatabase::SetLayer(int x, int z, int width, int height, int layer, const int* values)
{
    // Layers are stored as bytes: a prototype past 255 has no layer to write.
    if (layer < 0 || std::size_t(layer) >= m_DetailPrototypes.size() || layer > 255)
    {
        ErrorString("Detail index out of bounds in DetailDatabase.SetLayers");
        return;
    }
    const int P = GetUsablePatchCount();
    if (P < 1)
    {
        ReportZeroResolution();
        return;
    }
    const int s = m_PatchSamples;
    const std::size_t cells = std::size_t(s) * std::size_t(s);
    ForEachPatchPart<PatchRange>(P, s, x, z, width, height, [&](const PatchRange& range) {
        DetailPatch& patch = *FindPatch(range.px, range.pz);
        // Stored counts that disagree with the layers are cut or padded to them first, so that
        // every layer owns its s x s bytes.
        if (patch.numberOfObjects.size() != patch.layerIndices.size() * cells)
            patch.numberOfObjects.resize(patch.layerIndices.size() * cells, 0);
        std::size_t i = 0;
        while (i < patch.layerIndices.size() && patch.layerIndices[i] != layer)
            ++i;
        if (i == patch.layerIndices.size())
        {
            patch.layerIndices.push_back(std::uint8_t(layer));
            patch.numberOfObjects.resize(patch.numberOfObjects.size() + cells, 0);
        }
        std::uint8_t* counts = patch.numberOfObjects.data() + i * cells;
        for (int cz = range.cz0; cz < range.cz1; ++cz)
            for (int cx = range.cx0; cx < range.cx1; ++cx)
            {
                const int value = std::clamp(values[ElementOf(x, z, width, s, range.px, range.pz, cx, cz)], 0, 255);
                std::uint8_t& stored = counts[cz * s + cx];
                if (stored != value)
                {
                    stored = std::uint8_t(value);
                    patch.dirty = true;
                }
            }
        if (std::all_of(counts, counts + cells, [](std::uint8_t c) { return c == 0; }))
        {
            patch.numberOfObjects.erase(patch.numberOfObjects.begin() + std::ptrdiff_t(i * cells),
                                        patch.numberOfObjects.begin() + std::ptrdiff_t((i + 1) * cells));
            patch.layerIndices.erase(patch.layerIndices.begin() + std::ptrdiff_t(i));
        }
    });
    // A receiver may destroy the asset, and this database with it: nothing of `this` is read
    // before the asset is found alive again.
    TerrainData* owner = &m_Owner;
    const std::int32_t ownerID = owner->GetInstanceID();
    owner->NotifyUsers(kTerrainChangedRemoveDirtyDetailsImmediately);
    if (FindObjectByInstanceID(ownerID) != owner)
        return;
    ResetDirtyDetails();
}

void DetailDatabase::ResetDirtyDetails()
{
    for (DetailPatch& patch : m_Patches)
        patch.dirty = false;
}

bool DetailDatabase::IsPatchEmpty(int x, int z) const
{
    const DetailPatch* patch = FindPatch(x, z);
    return patch == nullptr || patch->numberOfObjects.empty();
}

bool DetailDatabase::IsPatchDirty(int x, int z) const
{
    const DetailPatch* patch = FindPatch(x, z);
    return patch != nullptr && patch->dirty;
}

void DetailDatabase::SetDetailPrototypes(const dynamic_array<DetailPrototype>& prototypes)
{
    m_DetailPrototypes = prototypes;
    RefreshPrototypes();
    m_Owner.NotifyUsers(kTerrainChangedFlushEverythingImmediately);
}

void DetailDatabase::RemoveDetailPrototype(int)
{
    ErrorString("only implemented in editor");
}

void DetailDatabase::RefreshPrototypesIfDirty()
{
    if (m_PrototypesDirty)
        RefreshPrototypes();
}

void DetailDatabase::RemapUVs(const std::vector<Rectf>& rectangles)
{
    for (std::size_t i = 0; i < m_DetailPrototypes.size() && i < rectangles.size(); ++i)
    {
        const Rectf& r = rectangles[i];
        // A prototype without a packed texture keeps its coordinates.
        if (r.width == 0.0f && r.height == 0.0f)
            continue;
        for (Vector2f& uv : m_DetailPrototypes[i].uvs)
            uv = Vector2f(r.x + r.width * uv.x, r.y + r.height * uv.y);
    }
}

bool DetailDatabase::PackPrototypeTextures(const dynamic_array<Texture2D*>& textures, std::vector<Rectf>& rectangles, bool upload)
{
    int colorSpace = 0;
    for (Texture2D* texture : textures)
        if (texture != nullptr && texture->GetStoredColorSpace() != 0)
            colorSpace = 1;
    m_Atlas->SetStoredColorSpace(colorSpace);
    const std::vector<Texture2D*> list(textures.begin(), textures.end());
    rectangles.assign(list.size(), Rectf(0.0f, 0.0f, 0.0f, 0.0f));
    if (!PackTexturesIntoAtlas(*m_Atlas, kAtlasMaximumSize, list, rectangles, 0, upload, false))
    {
        // Nothing packed: no prototype moves its coordinates.
        rectangles.assign(list.size(), Rectf(0.0f, 0.0f, 0.0f, 0.0f));
        return false;
    }
    return true;
}

void DetailDatabase::RefreshPrototypes()
{
    dynamic_array<Texture2D*> textures(kMemTempAlloc);
    SetupPrototypes(textures);

    // An atlas packed on the loading thread: its rectangles were stored with it.
    if (m_Atlas != nullptr && m_AtlasID == 0 && m_AtlasRectangles.size() == m_DetailPrototypes.size())
    {
        Object::AllocateAndRegisterInstanceIDNoLock(m_Atlas);
        m_AtlasID = m_Atlas->GetInstanceID();
        m_Atlas->SetHideFlags(kAtlasHideFlags);
        m_Atlas->SetWrapMode(kAtlasWrapClamp);
        RemapUVs(std::vector<Rectf>(m_AtlasRectangles.begin(), m_AtlasRectangles.end()));
        m_Atlas->AwakeAfterLoad(0);
        m_PrototypesDirty = false;
        return;
    }
    // A preloaded atlas for another list of prototypes is packed again like any other.
    if (m_Atlas != nullptr && m_AtlasID == 0)
        DestroyAtlas();
    if (GetAtlas() == nullptr)
    {
        m_Atlas = nullptr;
        m_Atlas = static_cast<Texture2D*>(ProduceObject(ClassID::Texture2D, 0, kMemBaseObject, kCreateObjectDefault));
        if (m_Atlas == nullptr)
            return;
        m_AtlasID = m_Atlas->GetInstanceID();
        m_Atlas->Reset();
        m_Atlas->AwakeAfterLoad(0);
        m_Atlas->InitTexture(2, 2, kTexFormatARGB32, kTextureCreateMipMaps, 1, 0);
        m_Atlas->SetWrapMode(kAtlasWrapClamp);
        m_Atlas->SetHideFlags(kAtlasHideFlags);
    }
    std::vector<Rectf> rectangles;
    PackPrototypeTextures(textures, rectangles, true);
    RemapUVs(rectangles);
    m_PrototypesDirty = false;
}

void DetailDatabase::CreateAtlasFromPreloadData()
{
    if (m_PreloadTextureAtlasData.empty())
        return;
    dynamic_array<Texture2D*> textures(kMemTempAlloc);
    for (const PPtr<Texture2D>& reference : m_PreloadTextureAtlasData)
    {
        Texture2D* texture = ResolveTexture2DThreadSafe(reference);
        if (texture == nullptr)
            return;
        textures.push_back(texture);
    }
    if (m_Atlas != nullptr && m_AtlasID == 0)
        DestroyAtlas();
    if (GetAtlas() != nullptr)
        return;
    // Unregistered: this runs on the loading thread; the main-thread refresh registers it.
    m_Atlas = static_cast<Texture2D*>(ProduceTexture2D(kMemBaseObject, kCreateObjectFromNonMainThread));
    if (m_Atlas == nullptr)
        return;
    m_AtlasID = 0;
    m_Atlas->Reset();
    std::vector<Rectf> rectangles;
    PackPrototypeTextures(textures, rectangles, false);
    m_AtlasRectangles.assign(rectangles.begin(), rectangles.end());
}

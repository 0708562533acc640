/*
 * Draws a terrain's detail patches in two passes over per-mode caches of patch meshes. Render
 * works out which patches lie around the camera, MarkVisibility has GetPatchRenderData build
 * missing meshes and sets each record's visible flag, and EmitPatches queues the flagged ones with
 * a property block per mode. The passes share the frame counter: a record is stamped when asked
 * for, and Render drops those with an older stamp when collecting. Cache keys depend on the patch
 * count, so a changed count empties the caches before anything is looked up.
 */
#include "Runtime/Terrain/DetailRenderer.h"

#include "Runtime/Camera/Cameras/Camera.h"
#include "Runtime/Camera/Culling/IntermediateRenderer.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Math/FrustumPlanes.h"
#include "Runtime/Foundation/Math/Intersection.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Vector4.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Pools/BlockPool.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Shaders/Assets/ScriptMapper.h"
#include "Runtime/Shaders/Assets/Shader.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Materials/Material.h"
#include "Runtime/Shaders/Properties/MaterialPropertyBlock.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Textures/Classes/Texture2D.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int kDetailMaterialHideFlags = 13;
// Big enough for a cache node (key, record and the tree's links) on every target.
constexpr std::size_t kCacheNodeBlockSize = 96;
constexpr std::size_t kCacheBubbleSize = 32768;

// Indexed by render mode, so the order has to match the mode constants. MarkVisibility relies on
// the billboard entry being mode 0 when it starts its loop at 1.
const char* const kDetailShaderNames[kDetailRenderModeCount] = {
    "Hidden/TerrainEngine/Details/BillboardWavingDoublePass",
    "Hidden/TerrainEngine/Details/Vertexlit",
    "Hidden/TerrainEngine/Details/WavingDoublePass",
};

// Registered by address in CachePool; FreeDetailCacheNode reads null here as the pool being gone.
BlockPool* g_CachePool = nullptr;

BlockPool& CachePool()
{
    if (g_CachePool == nullptr)
    {
        g_CachePool = MORVO_NEW(BlockPool, kMemPoolAlloc)(false, "mempoolalloc", kCacheNodeBlockSize, kCacheBubbleSize,
                                                         kMemPoolAlloc);
        RegisterBlockPool(g_CachePool, &g_CachePool);
    }
    return *g_CachePool;
}

Shader* FindDetailShader(const char* name)
{
    ScriptMapper* mapper = GetScriptMapper();
    return mapper != nullptr ? mapper->FindShader(name) : nullptr;
}

void DeleteMesh(PPtr<Mesh>& reference)
{
    // Looking the mesh up by ID means one already deleted elsewhere is not deleted twice; then
    // only the reference is cleared.
    if (Object* mesh = InstanceIDToObjectOfClass(reference.GetInstanceID(), ClassID::Mesh))
        DeleteObject(mesh);
    reference = PPtr<Mesh>();
}

Mesh* ResolveMesh(const PPtr<Mesh>& reference)
{
    return static_cast<Mesh*>(InstanceIDToObjectOfClass(reference.GetInstanceID(), ClassID::Mesh));
}

// Rounds toward minus infinity the way the window needs it (negative values step down first).
int FloorToInt(float value)
{
    // The cast truncates toward zero, so -0.25 alone would give 0; stepping down first makes it
    // about -1.25, which gives -1.
    return value >= 0.0f ? int(value) : int(value - 0.99999994f);
}

// Null when the camera, its game object or its transform is missing; callers then keep their
// default position or axes.
Transform* TransformOf(Camera* camera)
{
    GameObject* gameObject = camera != nullptr ? camera->GetGameObject() : nullptr;
    return gameObject != nullptr ? gameObject->QueryComponent<Transform>() : nullptr;
}

Vector3f NormalizeOrZero(const Vector3f& v)
{
    const float length = Vector3f::Magnitude(v);
    // Very short or non-finite vectors become zero, so no division by a tiny length spreads huge
    // values or NaN into the shader vectors.
    return length > 1e-5f && std::isfinite(length) ? v * (1.0f / length) : Vector3f(0.0f, 0.0f, 0.0f);
}
} // namespace

void* AllocateDetailCacheNode(std::size_t size)
{
    if (size <= kCacheNodeBlockSize)
        if (void* block = CachePool().Allocate(size))
            return block;
    // operator new throws on failure, so the map never sees a null node.
    return ::operator new(size);
}

void FreeDetailCacheNode(void* p, std::size_t size)
{
    if (p == nullptr)
        return;
    // Has to use the same bound as AllocateDetailCacheNode: a larger node never came from the
    // pool.
    if (size > kCacheNodeBlockSize)
        ::operator delete(p);
    else if (g_CachePool != nullptr)
        g_CachePool->Deallocate(p);
    // else the pools were freed at shutdown with this block in them.
}

DetailRenderer::DetailRenderer(PPtr<TerrainData> terrainData, const Vector3f& position, int lightmapIndex)
    : m_TerrainData(terrainData), m_LightmapIndex(lightmapIndex), m_Position(position)
{
    CreateMaterials();
}

DetailRenderer::~DetailRenderer()
{
    // Cleanup deletes the materials and meshes but keeps the records; ResetCaches then removes
    // those, which hands their nodes back to the pool.
    Cleanup();
    ResetCaches();
}

void DetailRenderer::CreateMaterials()
{
    bool missing = false;
    for (int mode = 0; mode < kDetailRenderModeCount; ++mode)
    {
        Shader* shader = FindDetailShader(kDetailShaderNames[mode]);
        if (shader == nullptr)
        {
            missing = true;
            shader = FindDetailShader("Diffuse");
        }
        if (shader == nullptr)
            continue;
        Material* material = Material::CreateMaterial(*shader, kDetailMaterialHideFlags);
        if (material == nullptr)
            continue;
        material->SetFloat(FastPropertyName("_Cutoff"), 0.375f);
        m_Materials[mode] = PPtr<Material>(material);
    }
    if (missing)
        ErrorString("Unable to find shaders used for the terrain engine. Please include Nature/Terrain/Diffuse shader "
                    "in Graphics settings.");
}

TerrainData* DetailRenderer::ResolveTerrainData() const
{
    // Resolved anew on each call, so terrain data deleted in the meantime shows up as null and not
    // as a stale pointer.
    return static_cast<TerrainData*>(InstanceIDToObjectOfClass(m_TerrainData.GetInstanceID(), ClassID::TerrainData));
}

void DetailRenderer::Cleanup()
{
    for (PPtr<Material>& reference : m_Materials)
    {
        if (Object* material = InstanceIDToObjectOfClass(reference.GetInstanceID(), ClassID::Material))
            DeleteObject(material);
        reference = PPtr<Material>();
    }
    for (PatchCache& cache : m_Caches)
        for (auto& entry : cache)
        {
            DeleteMesh(entry.second.mesh);
            // Without this GetPatchRenderData would take the record as finished and keep returning
            // its cleared mesh.
            entry.second.built = false;
        }
}

void DetailRenderer::ResetCaches()
{
    for (PatchCache& cache : m_Caches)
    {
        // The meshes go first, because after clear nothing here names them any more.
        for (auto& entry : cache)
            DeleteMesh(entry.second.mesh);
        cache.clear();
    }
}

void DetailRenderer::ReloadDirtyPatches()
{
    TerrainData* data = ResolveTerrainData();
    if (data == nullptr)
        return;
    const DetailDatabase& database = data->GetDetailDatabase();
    for (PatchCache& cache : m_Caches)
        for (auto it = cache.begin(); it != cache.end();)
        {
            // Uses the coordinates stored in the record, so the key need not be split up again.
            // The dirty marks are only read, not reset, here.
            if (database.IsPatchDirty(it->second.x, it->second.z))
            {
                DeleteMesh(it->second.mesh);
                it = cache.erase(it);
            }
            else
                ++it;
        }
}

// The mode indexes the caches unchecked, so it must lie in 0 to kDetailRenderModeCount - 1.
// Density and m_TerrainSize matter only when the mesh is built: a cached record comes back
// unchanged until it is dropped or marked unbuilt. The returned reference survives later
// insertions, as std::map nodes do not move, but not the erasing of that record.
DetailPatchRenderData& DetailRenderer::GetPatchRenderData(int x, int z, int lightmapIndex, int renderMode, float density)
{
    (void)lightmapIndex;
    TerrainData* data = ResolveTerrainData();
    const int P = data != nullptr ? data->GetDetailDatabase().GetUsablePatchCount() : 0;
    // Row by row: with 16 patches a side, x = 3 and z = 2 give key 35. The key is unique only
    // while x stays below P and P stays the same.
    const int key = z * P + x;
    DetailPatchRenderData& record = m_Caches[renderMode][key];
    if (!record.built)
    {
        Mesh* mesh = data != nullptr ? data->GetDetailDatabase().BuildPatchMesh(x, z, m_TerrainSize, renderMode, density)
                                     : nullptr;
        record.mesh = PPtr<Mesh>(mesh);
        // A build that gave nothing is remembered as well, so it is not tried again each frame.
        record.empty = mesh == nullptr;
        record.x = x;
        record.z = z;
        record.built = true;
    }
    // Cached records are stamped too; otherwise Render's sweep would delete patches still in use.
    record.lastUsedFrame = m_FrameCounter;
    return record;
}

void DetailRenderer::MarkVisibility(DetailDatabase& database, const Vector3f& cameraOffset, float distance, int x0,
                                    int z0, int x1, int z1, bool collectPatches, float density, Camera* camera)
{
    Plane planes[6];
    // The planes stay unset without a camera; the test at the end of the loop then skips them.
    if (camera != nullptr)
        ExtractPlanes(camera->GetWorldToClipMatrix(), planes);
    Material* billboardMaterial = m_Materials[kDetailBillboard];
    Shader* billboardShader = billboardMaterial != nullptr ? billboardMaterial->GetShader() : nullptr;
    const bool billboardOK = billboardShader != nullptr && billboardShader->IsSupported();
    const int P = database.GetUsablePatchCount();
    const float distanceSquared = distance * distance;

    // Clears every record first, since the loop below may not reach patches cached in earlier
    // frames, and EmitPatches would draw them on an old flag.
    for (PatchCache& cache : m_Caches)
        for (auto& entry : cache)
            entry.second.visible = false;
    // When collecting, only the window is visited. Otherwise the whole grid is, so every non-empty
    // patch gets its meshes built and cached, near or not.
    const int fromX = collectPatches ? x0 : 0, fromZ = collectPatches ? z0 : 0;
    const int toX = collectPatches ? x1 : P - 1, toZ = collectPatches ? z1 : P - 1;
    for (int z = fromZ; z <= toZ; ++z)
        for (int x = fromX; x <= toX; ++x)
        {
            if (database.IsPatchEmpty(x, z))
                continue;
            // Without a supported billboard shader mode 0 is left out, so no billboard meshes are
            // built and their flags stay false.
            for (int mode = billboardOK ? 0 : 1; mode < kDetailRenderModeCount; ++mode)
            {
                DetailPatchRenderData& record = GetPatchRenderData(x, z, m_LightmapIndex, mode, density);
                Mesh* mesh = record.empty ? nullptr : ResolveMesh(record.mesh);
                record.visible = false;
                if (mesh == nullptr || x > x1 || z > z1)
                    continue;
                const AABB& bounds = mesh->GetBounds();
                // Mesh bounds and cameraOffset are both relative to the terrain's origin, so they
                // compare directly, and squared distances save a square root.
                if (AABBSqrDistance(cameraOffset, bounds) > distanceSquared)
                    continue;
                // The frustum planes come from the world-to-clip matrix, so the box has to be
                // moved into world space first.
                const AABB world(bounds.m_Center + m_Position, bounds.m_Extent);
                record.visible = camera == nullptr || TestPlanesAABB(world, planes, 6);
            }
        }
}

// Relies on the flags MarkVisibility has just set, and on Render having checked that the terrain
// data resolves.
void DetailRenderer::EmitPatches(Camera* camera, const Vector3f& cameraOffset, float distance, int layer)
{
    TerrainData* data = ResolveTerrainData();
    const DetailDatabase& database = data->GetDetailDatabase();
    Vector3f up(0.0f, 1.0f, 0.0f), back(0.0f, 0.0f, -1.0f), right(1.0f, 0.0f, 0.0f);
    if (Transform* transform = TransformOf(camera))
    {
        Vector3f localUp = transform->InverseTransformDirection(Vector3f(0.0f, 1.0f, 0.0f));
        // Dropping the camera-space depth projects world up onto the view plane, so billboards
        // stand upright on screen even when the camera rolls. Looking straight down leaves nothing
        // of it, and up and right both become zero.
        localUp.z = 0.0f;
        up = NormalizeOrZero(transform->TransformDirection(localUp));
        back = transform->TransformDirection(Vector3f(0.0f, 0.0f, -1.0f));
        // The operand order sets the sign: back (0, 0, -1) crossed with up (0, 1, 0) gives (1, 0,
        // 0), the same as the default right.
        right = NormalizeOrZero(Vector3f::Cross(back, up));
    }
    Matrix4x4f matrix;
    matrix.SetTranslate(m_Position);
    const float distanceSquared = distance * distance;
    // A distance of 80 gives 1 / 6400; zero distance gives 0 in place of a division by zero.
    const float inverseDistanceSquared = distanceSquared > 0.0f ? 1.0f / distanceSquared : 0.0f;
    for (int mode = 0; mode < kDetailRenderModeCount; ++mode)
    {
        MaterialPropertyBlock block;
        block.AddFloat(FastPropertyName("_maxDistanceSqr"), distanceSquared);
        block.AddVector(FastPropertyName("_CameraPosition"),
                        Vector4f(cameraOffset.x, cameraOffset.y, cameraOffset.z, inverseDistanceSquared));
        // Vertex-lit details get no wind; for the other modes an amount of 0.5 becomes 3.
        const float wind = mode == kDetailVertexLit ? 0.0f : database.GetWavingGrassAmount() * 6.0f;
        block.AddVector(FastPropertyName("_WaveAndDistance"),
                        Vector4f(m_WavePhase, database.GetWavingGrassSpeed() * 0.4f, wind, distanceSquared));
        block.AddColor(FastPropertyName("_WavingTint"), database.GetWavingGrassTint());
        block.AddVector(FastPropertyName("_CameraRight"), Vector4f(right.x, right.y, right.z, 0.0f));
        block.AddVector(FastPropertyName("_CameraUp"), Vector4f(up.x, up.y, up.z, 0.0f));
        for (auto& entry : m_Caches[mode])
        {
            if (!entry.second.visible)
                continue;
            Mesh* mesh = ResolveMesh(entry.second.mesh);
            if (mesh == nullptr)
                continue;
            MeshIntermediateRenderer* renderer =
                AddMeshIntermediateRenderer(matrix, mesh, m_Materials[mode], layer, false, true, 0, camera);
            if (renderer == nullptr)
                continue;
            renderer->SetPropertyBlock(block);
            renderer->SetLightmapIndex(m_LightmapIndex);
        }
    }
}

void DetailRenderer::Render(Camera* camera, float distance, int layer, float density, bool collectPatches)
{
    // Keeps density within 0 to 1; NaN fails the comparison and becomes 0.
    density = density > 0.0f ? std::min(density, 1.0f) : 0.0f;
    TerrainData* data = ResolveTerrainData();
    const TimeManager* time = TimeManager::Get();
    const float strength = data != nullptr ? data->GetDetailDatabase().GetWavingGrassStrength() : 0.0f;
    // The phase builds up over frames, so a change of strength alters its pace without a jump.
    // Strength 0.5 over a 0.02 second frame adds 0.0005.
    m_WavePhase += strength * (time != nullptr ? time->GetDeltaTime() : 0.0f) * 0.05f;
    // Has to advance before MarkVisibility, which stamps records with it; the sweep at the end
    // compares against the same value.
    ++m_FrameCounter;
    if (data == nullptr)
        return;
    DetailDatabase& database = data->GetDetailDatabase();
    // Stored in the member because GetPatchRenderData builds meshes with it.
    m_TerrainSize = data->GetHeightmap().GetSize();
    const int P = database.GetUsablePatchCount();
    // A new detail resolution numbers the patches anew: a record kept under its old number would
    // hand its mesh to another patch.
    if (P != m_CachedPatchCount)
    {
        ResetCaches();
        m_CachedPatchCount = P;
    }
    // A flat or broken size has no patch window.
    if (P == 0 || !(m_TerrainSize.x > 0.0f && m_TerrainSize.z > 0.0f) || !std::isfinite(m_TerrainSize.x) ||
        !std::isfinite(m_TerrainSize.z))
        return;
    // Written as a negation so that NaN is caught along with negative distances.
    if (!(distance >= 0.0f))
        distance = 0.0f;

    // Comes before the atlas is fetched and any patch is built, so both follow the refreshed
    // prototypes.
    database.RefreshPrototypesIfDirty();
    Texture2D* atlas = database.GetAtlas();
    for (const PPtr<Material>& reference : m_Materials)
        if (Material* material = reference)
            if (material->HasProperty(FastPropertyName("_MainTex")))
                material->SetTexture(FastPropertyName("_MainTex"), atlas);

    Vector3f cameraPosition(0.0f, 0.0f, 0.0f);
    if (Transform* transform = TransformOf(camera))
        cameraPosition = transform->GetPosition();
    const Vector3f c = cameraPosition - m_Position;
    // The window is clamped in floating point first: far cameras and huge distances stay in range.
    auto clampToGrid = [P](float value) {
        // The self-comparison is false only for NaN, which becomes 0. With P = 16 the limits are
        // -34 and 34, so the casts to int cannot overflow.
        return value == value ? std::clamp(value, -2.0f * P - 2.0f, 2.0f * P + 2.0f) : 0.0f;
    };
    // Adding 0.5 before the floor picks the nearest patch border. With 16 patches over 200 units,
    // a camera 50 units in gives 4.5, so 4.
    const int cx = FloorToInt(clampToGrid(c.x * float(P) / m_TerrainSize.x + 0.5f));
    const int cz = FloorToInt(clampToGrid(c.z * float(P) / m_TerrainSize.z + 0.5f));
    // For the same terrain and a distance of 30, 2.4 rounds up to 3 and the extra one makes 4,
    // which covers the rounding of the centre.
    const int rx = int(clampToGrid(std::ceil(float(P) * distance / m_TerrainSize.x))) + 1;
    const int rz = int(clampToGrid(std::ceil(float(P) * distance / m_TerrainSize.z))) + 1;
    // The example gives patches 0 to 8. A camera far off the terrain still leaves an edge patch,
    // which the distance test then rejects. P is not 0 here, as std::clamp needs its lower limit
    // not to exceed the upper.
    const int x0 = std::clamp(cx - rx, 0, P - 1), z0 = std::clamp(cz - rz, 0, P - 1);
    const int x1 = std::clamp(cx + rx, 0, P - 1), z1 = std::clamp(cz + rz, 0, P - 1);

    MarkVisibility(database, c, distance, x0, z0, x1, z1, collectPatches, density, camera);
    EmitPatches(camera, c, distance, layer);

    // Removes what this frame did not ask for, mostly patches the window has left. A patch inside
    // it but out of view was stamped, so turning the camera costs no rebuild.
    if (collectPatches)
        for (PatchCache& cache : m_Caches)
            for (auto it = cache.begin(); it != cache.end();)
            {
                if (it->second.lastUsedFrame < m_FrameCounter)
                {
                    DeleteMesh(it->second.mesh);
                    it = cache.erase(it);
                }
                else
                    ++it;
            }
}

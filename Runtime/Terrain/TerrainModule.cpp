/*
 * Answers questions about a terrain asset and runs the terrain part of a camera's culling. Install
 * creates the module held in g_Module and publishes it through TerrainModuleInterface; Uninstall
 * undoes this. Terrains register through AddTerrain and leave through RemoveTerrain; both lists
 * hold bare pointers, so a terrain has to leave before it is destroyed. The camera pass refills
 * m_FrameList from m_Terrains, then prepares, links, levels and draws in separate loops, because a
 * terrain's borders depend on its neighbours' chosen levels.
 */
#include "Runtime/Terrain/TerrainModule.h"
#include "Runtime/Terrain/DetailRenderer.h"
#include "Runtime/Terrain/SplatMaterials.h"
#include "Runtime/Terrain/TerrainPatchMesh.h"
#include "Runtime/Terrain/TerrainRenderer.h"
#include "Runtime/Terrain/TreeRenderer.h"
#include "Runtime/Lighting/LightManager.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/TerrainCollision.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/TerrainInstance.h"
#include "Runtime/Camera/Cameras/Camera.h"
#include "Runtime/Camera/Cameras/CameraRegistry.h"

#include <algorithm>
#include <limits>

namespace
{
TerrainModule* g_Module = nullptr;
}

PhysicsHeightField* TerrainModule::GetHeightField(TerrainData* terrainData)
{
    return terrainData != nullptr ? terrainData->GetHeightmap().GetPhysicsHeightField() : nullptr;
}

// Without an asset the caller's size stays as it was, so it needs a value before the call.
void TerrainModule::GetHeightmapSize(TerrainData* terrainData, Vector3f& size)
{
    if (terrainData != nullptr)
        size = terrainData->GetHeightmap().GetSize();
}

// Gives a world-space height, the interpolated height plus the terrain's own y, and writes it only
// when the result is true. For a terrain at x = 100 with size.x = 500, a point at x = 350 gives u
// = 250 / 500 = 0.5.
bool TerrainModule::SampleHeight(Object* terrainData, const Vector3f& terrainPosition, const Vector3f& worldPoint,
                                 float& height)
{
    // The parameter is a plain Object, so the class check has to precede the static_cast.
    if (terrainData == nullptr || !terrainData->IsDerivedFromClass(ClassID::TerrainData))
        return false;
    const Heightmap& heightmap = static_cast<TerrainData*>(terrainData)->GetHeightmap();
    if (heightmap.GetRawHeights().empty())
        return false;
    const Vector3f size = heightmap.GetSize();
    const float u = (worldPoint.x - terrainPosition.x) / size.x;
    const float v = (worldPoint.z - terrainPosition.z) / size.z;
    // Written so that NaN (a heightmap of zero size) is outside too.
    if (!(u >= 0.0f && u <= 1.0f && v >= 0.0f && v <= 1.0f))
        return false;
    height = heightmap.GetInterpolatedHeight(u, v) + terrainPosition.y;
    return true;
}

TerrainData* TerrainModule::GetTerrainData(std::int32_t instanceID)
{
    return static_cast<TerrainData*>(InstanceIDToObjectOfClass(instanceID, ClassID::TerrainData));
}

int TerrainModule::GetDefaultPhysicsMaterialIndex(TerrainData* terrainData)
{
    return terrainData != nullptr ? terrainData->GetHeightmap().GetDefaultPhysicsMaterialIndex() : 0;
}

void TerrainModule::GetHeightmapScale(TerrainData* terrainData, Vector3f& scale)
{
    if (terrainData != nullptr)
        scale = terrainData->GetHeightmap().GetScale();
}

void TerrainModule::AddHeightmapCollider(TerrainData* terrainData, HeightmapCollider& collider, Morvo::GameObject* user)
{
    if (terrainData == nullptr)
        return;
    terrainData->GetHeightmap().AddCollider(collider);
    // A null game object would only add the ID 0 to the users.
    if (user != nullptr)
        terrainData->AddUser(user);
}

// Appends to the list and keeps what it already holds. Positions are copied as the database stores
// them, without scaling by the heightmap's size.
void TerrainModule::GetTreeInstances(TerrainData* terrainData, dynamic_array<TerrainTreePlacement>& instances)
{
    if (terrainData == nullptr)
        return;
    const dynamic_array<TreeInstance>& trees = terrainData->GetTreeDatabase().GetInstances();
    instances.reserve(instances.size() + trees.size());
    for (const TreeInstance& tree : trees)
    {
        TerrainTreePlacement placement;
        placement.position = tree.position;
        placement.widthScale = tree.widthScale;
        placement.heightScale = tree.heightScale;
        placement.prototype = tree.index;
        instances.push_back(placement);
    }
}

// Appends one ID per prototype in the database's order. An unset prefab keeps its slot too, so the
// entries stay in step with the prototypes.
void TerrainModule::GetTreePrototypePrefabs(TerrainData* terrainData, dynamic_array<std::int32_t>& prefabs)
{
    if (terrainData == nullptr)
        return;
    for (const TreePrototype& prototype : terrainData->GetTreeDatabase().GetTreePrototypes())
        prefabs.push_back(prototype.prefab.GetInstanceID());
}

void TerrainModule::ReleasePhysicsHeightFields()
{
    ReleaseTerrainPhysicsHeightFields();
}

// A second call keeps the existing module and publishes it again, so terrains already registered
// stay in its lists.
void TerrainModule::Install()
{
    if (g_Module == nullptr)
        g_Module = MORVO_NEW(TerrainModule, kMemTerrain)();
    TerrainModuleInterface::Set(g_Module);
    InstallTerrainSplatMaterials();
}

void TerrainModule::Uninstall()
{
    // Cleared before the delete so that the interface can't hand out a dead module, and only while
    // it still points at this one.
    if (TerrainModuleInterface::Get() == g_Module)
        TerrainModuleInterface::Set(nullptr);
    MORVO_DELETE(g_Module, kMemTerrain);
    g_Module = nullptr;
    // Renderers still alive release their materials through the function they kept.
    SetTerrainSplatMaterialHooks(TerrainSplatMaterialHooks());
    // The patch strips live from first use to the module's end.
    ReleasePatchIndexStrips();
    ReleaseQuadTreeNodeRendererPool();
    TreeRenderer::ReleaseRetiredRenderers(true);
}

TerrainModule* TerrainModule::GetInstalled()
{
    return g_Module;
}

// Adding a listed terrain again makes no second entry, which would draw it twice, but does make it
// the active one.
void TerrainModule::AddTerrain(TerrainInstance& terrain)
{
    if (std::find(m_Terrains.begin(), m_Terrains.end(), &terrain) == m_Terrains.end())
        m_Terrains.push_back(&terrain);
    m_ActiveTerrain = &terrain;
}

// m_FrameList keeps its pointers after a camera pass until the next one clears it, so the terrain
// has to leave that list as well. No other terrain becomes active in its place.
void TerrainModule::RemoveTerrain(TerrainInstance& terrain)
{
    m_Terrains.erase(std::remove(m_Terrains.begin(), m_Terrains.end(), &terrain), m_Terrains.end());
    m_FrameList.erase(std::remove(m_FrameList.begin(), m_FrameList.end(), &terrain), m_FrameList.end());
    if (m_ActiveTerrain == &terrain)
        m_ActiveTerrain = nullptr;
}

void TerrainModule::SetLightmapIndexOnAll(int index)
{
    for (TerrainInstance* terrain : m_Terrains)
        terrain->SetLightmapIndex(index);
}

// The records stay; their terrain renderers give up the buffers. Each record must have a terrain
// renderer here.
void TerrainModule::ReleaseAllTerrainBuffers()
{
    for (TerrainInstance* terrain : m_Terrains)
        for (int i = 0; i < terrain->GetRecordCount(); ++i)
            terrain->GetRecord(i).terrain->ReleaseAllBuffers();
}

void TerrainModule::CullAndDrawTerrains(std::uint32_t cullingMask)
{
    // Every render of an earlier frame has ended: nothing holds its trees' mesh renderers now.
    TreeRenderer::ReleaseRetiredRenderers(false);
    // Cleared before the camera check, so a pass without a camera leaves an empty list.
    m_FrameList.clear();
    Camera* camera = CameraRegistry::Get().GetCurrentCamera();
    if (camera == nullptr)
        return;
    for (TerrainInstance* terrain : m_Terrains)
    {
        if ((cullingMask & (1u << terrain->GetLayer())) == 0)
            continue;
        // Listed before its record is known, so the later loops have to test for a missing
        // renderer.
        m_FrameList.push_back(terrain);
        // A terrain that moved builds its renderers again at the new place.
        const Vector3f position = terrain->GetPosition();
        if (position != terrain->GetLastPosition())
        {
            // Storing the position keeps a terrain at rest from being flushed again in the next
            // pass. Flush drops the records of all cameras, not just this one's.
            terrain->SetLastPosition(position);
            terrain->Flush();
        }
        // These can remove records, so they run before the record pointer is taken.
        terrain->CollectStaleRecords();
        terrain->ApplyPendingChanges();
        TerrainInstance::CameraRecord* record = terrain->GetRecordForCurrentCamera();
        if (record == nullptr)
            continue;
        if (TerrainData* data = record->terrain->GetTerrainData())
            data->GetSplatDatabase().RecalculateBasemapIfDirty();
        // The test below compares the whole flag value: 1 gives the float maximum, while 3 or 7
        // gives the terrain's own basemap distance.
        if (terrain->GetRenderFlags() & kTerrainDrawHeightmap)
        {
            // Drawing the height field alone uses the splat materials at every distance.
            const float baseMapDistance = terrain->GetRenderFlags() == kTerrainDrawHeightmap
                                              ? std::numeric_limits<float>::max()
                                              : terrain->GetBasemapDistance();
            record->terrain->SelectLevels(TerrainCameraViewOf(*camera), terrain->GetHeightmapMaximumLOD(),
                                          terrain->GetHeightmapPixelError(), baseMapDistance);
        }
    }

    auto rendererOf = [](TerrainInstance* terrain) {
        return terrain != nullptr ? terrain->GetRendererForCurrentCamera() : nullptr;
    };
    // Needs the first loop finished, since a neighbour later in the list gets its renderer there.
    // The sides go in as top, right, bottom, left, unlike the order of
    // TerrainInstance::SetNeighbors.
    for (TerrainInstance* terrain : m_FrameList)
        if (terrain->GetRenderFlags() & kTerrainDrawHeightmap)
            if (TerrainRenderer* renderer = terrain->GetRendererForCurrentCamera())
                renderer->SetNeighbours(rendererOf(terrain->GetNeighbor(kTerrainSideTop)),
                                        rendererOf(terrain->GetNeighbor(kTerrainSideRight)),
                                        rendererOf(terrain->GetNeighbor(kTerrainSideBottom)),
                                        rendererOf(terrain->GetNeighbor(kTerrainSideLeft)));
    // A loop of its own, because evening out levels across borders needs the links of all listed
    // renderers in place.
    for (TerrainInstance* terrain : m_FrameList)
        if (terrain->GetRenderFlags() & kTerrainDrawHeightmap)
            if (TerrainRenderer* renderer = terrain->GetRendererForCurrentCamera())
                renderer->EnforceNeighbourLevels();
    for (TerrainInstance* terrain : m_FrameList)
    {
        if (terrain->GetRenderFlags() & kTerrainDrawHeightmap)
            if (TerrainRenderer* renderer = terrain->GetRendererForCurrentCamera())
                renderer->Draw(camera, terrain->GetLayer(), terrain->GetCastShadows(), terrain->GetMaterialTemplate());
        // A distance of 0 turns the details off without touching the flags; the trees below follow
        // the same rule.
        if ((terrain->GetRenderFlags() & kTerrainDrawDetails) && terrain->GetDrawTreesAndFoliage() &&
            terrain->GetDetailObjectDistance() > 0.001f)
            if (DetailRenderer* details = terrain->GetDetailRendererForCurrentCamera())
                details->Render(camera, terrain->GetDetailObjectDistance(), terrain->GetLayer(),
                                terrain->GetDetailObjectDensity(), terrain->GetCollectDetailPatches());
        if ((terrain->GetRenderFlags() & kTerrainDrawTrees) && terrain->GetDrawTreesAndFoliage() &&
            terrain->GetTreeDistance() > 0.001f)
            if (TreeRenderer* trees = terrain->GetTreeRendererForCurrentCamera())
            {
                const std::vector<Light*> lights = GetLightManager().GetLights(kLightDirectional, terrain->GetLayer());
                trees->Render(*camera, lights, terrain->GetTreeBillboardDistance(), terrain->GetTreeDistance(),
                              terrain->GetTreeCrossFadeLength(), terrain->GetLayer());
            }
    }
}

void TerrainModule::CollectTreeCullingData(dynamic_array<SceneEntry>& nodes, dynamic_array<AABB>& bounds)
{
    for (TerrainInstance* terrain : m_Terrains)
    {
        // The same conditions as for drawing trees, so trees that aren't drawn add no nodes. The
        // negated comparison also skips a NaN distance.
        if (!(terrain->GetRenderFlags() & kTerrainDrawTrees) || !terrain->GetDrawTreesAndFoliage() ||
            !(terrain->GetTreeDistance() > 0.001f))
            continue;
        if (TerrainInstance::CameraRecord* record = terrain->GetRecordForCurrentCamera())
            if (record->trees != nullptr)
                record->trees->AppendSceneEntries(nodes, bounds);
    }
}

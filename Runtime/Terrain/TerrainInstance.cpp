/*
 * Keeps a set of renderers (ground, details, trees) per camera for one terrain in the scene, and
 * keeps them in step with the terrain asset. GetRecordForCurrentCamera finds or makes the set for
 * the camera in use. OnTerrainChanged either drops all sets at once or gathers flags that
 * ApplyPendingChanges later passes to the renderers, and CollectStaleRecords frees sets whose
 * camera is gone or idle. The asset and the game object are looked up by ID when needed, so a
 * lookup can come back null. Tree and height edits can run scripts that destroy the terrain, hence
 * the checks against the list of live instances.
 */
#include "Runtime/Terrain/TerrainInstance.h"

#include "Runtime/Camera/Cameras/Camera.h"
#include "Runtime/Camera/Cameras/CameraRegistry.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/LifecycleHooks.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Terrain/DetailRenderer.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/TerrainModule.h"
#include "Runtime/Terrain/TerrainRenderer.h"
#include "Runtime/Terrain/TreeRenderer.h"

#include <algorithm>
#include <cmath>

namespace
{
// Every live terrain, so that one going away is unlinked from the others' neighbours.
dynamic_array<TerrainInstance*>& LiveTerrainInstances()
{
    // Created on first use, so the list exists whenever the first terrain is constructed.
    static dynamic_array<TerrainInstance*> instances(kMemTerrain);
    return instances;
}
// A change notice reaches scripts, which may destroy the terrain that sent it.
bool IsLiveTerrainInstance(const TerrainInstance* terrain)
{
    // Only addresses are compared and nothing is read through the pointer, so a terrain that is
    // already destroyed may be asked about.
    const dynamic_array<TerrainInstance*>& live = LiveTerrainInstances();
    return std::find(live.begin(), live.end(), terrain) != live.end();
}
} // namespace

TerrainInstance::TerrainInstance(Morvo::GameObject* gameObject)
    : m_GameObjectID(gameObject != nullptr ? gameObject->GetInstanceID() : 0), m_Records(kMemTerrain)
{
    // Listed from construction to destruction, so a disabled terrain counts as live too.
    LiveTerrainInstances().push_back(this);
}

// Leaves the module even if OnDisable has already done so, so RemoveTerrain must accept a terrain
// that is no longer listed. This terrain is taken off the live list before the loop, which then
// clears the links the others hold to it.
TerrainInstance::~TerrainInstance()
{
    Flush();
    if (TerrainModule* module = TerrainModule::GetInstalled())
        module->RemoveTerrain(*this);
    dynamic_array<TerrainInstance*>& live = LiveTerrainInstances();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
    for (TerrainInstance* other : live)
        for (TerrainInstance*& neighbor : other->m_Neighbors)
            if (neighbor == this)
                neighbor = nullptr;
}

Morvo::GameObject* TerrainInstance::GetGameObject() const
{
    return static_cast<Morvo::GameObject*>(InstanceIDToObjectOfClass(m_GameObjectID, ClassID::GameObject));
}

int TerrainInstance::GetLayer() const
{
    const Morvo::GameObject* gameObject = GetGameObject();
    return gameObject != nullptr ? int(gameObject->GetLayer()) : 0;
}

// Can be null, and may load the asset, unlike the camera lookup in CollectStaleRecords.
TerrainData* TerrainInstance::ResolveTerrainData() const
{
    return static_cast<TerrainData*>(InstanceIDToObjectOfClass(m_TerrainData.GetInstanceID(), ClassID::TerrainData));
}

// Renderers are given the index when they are made, so existing ones have to be told of a change.
// The stored value serves those made later. A record can lack a tree renderer, but it has the
// other two.
void TerrainInstance::SetLightmapIndex(int index)
{
    m_LightmapIndex = index;
    for (CameraRecord& record : m_Records)
    {
        record.terrain->SetLightmapIndex(index);
        record.details->SetLightmapIndex(index);
        if (record.trees != nullptr)
            record.trees->SetLightmapIndex(index);
    }
}

// NaN and infinity leave the old setting in place and log an error that names the setting and the
// game object.
void TerrainInstance::StoreFiniteSetting(float& setting, float value, const char* name) const
{
    if (std::isfinite(value))
        setting = value;
    else
        ErrorStringObject(FormatString("Terrain %s must be finite", name), m_GameObjectID);
}

void TerrainInstance::SetDetailObjectDensity(float value)
{
    // NaN passes the clamp: it keeps the density, or every call would drop the cached patches.
    if (std::isnan(value))
        return;
    // Compared after clamping, so asking for 1.7 when the density is already 1 keeps the cached
    // patches.
    const float density = std::clamp(value, 0.0f, 1.0f);
    if (density == m_DetailObjectDensity)
        return;
    m_DetailObjectDensity = density;
    // Cached patch meshes hold the objects of the old density.
    for (CameraRecord& record : m_Records)
        record.details->ResetCaches();
}

// Falls back to the origin when the game object or its transform is missing. Renderers receive
// this position once, at construction.
Vector3f TerrainInstance::GetPosition() const
{
    if (Morvo::GameObject* gameObject = GetGameObject())
        if (Transform* transform = gameObject->QueryComponent<Transform>())
            return transform->GetPosition();
    return Vector3f(0.0f, 0.0f, 0.0f);
}

// Sets this terrain's links only; the neighbours need calls of their own to link back. Null means
// no neighbour on that side. The pointers are not owned, and a neighbour's destructor clears them.
void TerrainInstance::SetNeighbors(TerrainInstance* left, TerrainInstance* top, TerrainInstance* right,
                                   TerrainInstance* bottom)
{
    m_Neighbors[kTerrainSideLeft] = left;
    m_Neighbors[kTerrainSideTop] = top;
    m_Neighbors[kTerrainSideRight] = right;
    m_Neighbors[kTerrainSideBottom] = bottom;
}

// Becoming a user of the asset is what makes its change notices reach this terrain's game object.
void TerrainInstance::OnEnable()
{
    if (TerrainData* data = ResolveTerrainData())
        data->AddUser(GetGameObject());
    if (TerrainModule* module = TerrainModule::GetInstalled())
        module->AddTerrain(*this);
}

// Undoes OnEnable in reverse order and then frees the renderers. They are made again when a camera
// next asks for its record.
void TerrainInstance::OnDisable()
{
    if (TerrainModule* module = TerrainModule::GetInstalled())
        module->RemoveTerrain(*this);
    if (TerrainData* data = ResolveTerrainData())
        data->RemoveUser(GetGameObject());
    Flush();
}

// Flags are gathered with OR, so repeated changes cost one update: a heightmap change (1) followed
// by a tree change (2) leaves 3, and ApplyPendingChanges rebuilds the trees once. After a flush
// nothing needs gathering, because new renderers start from the current asset.
void TerrainInstance::OnTerrainChanged(int flags)
{
    // Handled at once, because ApplyPendingChanges does nothing for this flag.
    if (flags & kTerrainChangedRemoveDirtyDetailsImmediately)
        for (CameraRecord& record : m_Records)
            record.details->ReloadDirtyPatches();
    if (flags & kTerrainChangedFlushEverythingImmediately)
        Flush();
    else
        m_PendingChangeFlags |= flags;
}

// Records are copied by value while their renderers are held by plain pointer, so this must run
// for one copy alone. The details are cleaned up before they are deleted.
void TerrainInstance::DestroyRecord(CameraRecord& record)
{
    MORVO_DELETE(record.trees, kMemTerrain);
    record.trees = nullptr;
    MORVO_DELETE(record.terrain, kMemTerrain);
    record.terrain = nullptr;
    if (record.details != nullptr)
        record.details->Cleanup();
    MORVO_DELETE(record.details, kMemTerrain);
    record.details = nullptr;
}

void TerrainInstance::Flush()
{
    // Taken out first: a renderer's end must not find its record still listed.
    dynamic_array<CameraRecord> records(kMemTerrain);
    records.swap(m_Records);
    for (CameraRecord& record : records)
        DestroyRecord(record);
}

// Turns a world position into a fraction of the terrain's size: with the terrain at x 100 and 200
// wide, world x 150 gives u = 0.25. Points outside the terrain give fractions below 0 or above 1,
// which are passed on unclamped. The terrain's own y position is not added to the result.
float TerrainInstance::SampleHeight(const Vector3f& worldPosition) const
{
    TerrainData* data = ResolveTerrainData();
    if (data == nullptr)
        return 0.0f;
    const Heightmap& heightmap = data->GetHeightmap();
    const Vector3f size = heightmap.GetSize();
    const Vector3f position = GetPosition();
    // A flat size axis would divide by zero: the border sample answers.
    const float u = size.x != 0.0f ? (worldPosition.x - position.x) / size.x : 0.0f;
    const float v = size.z != 0.0f ? (worldPosition.z - position.z) / size.z : 0.0f;
    return heightmap.GetInterpolatedHeight(u, v);
}

// Has the heightmap recompute its postponed patches, then refreshes every camera's renderers. With
// nothing recomputed, the trees and records are left untouched.
void TerrainInstance::ApplyDelayedHeightmapModification()
{
    TerrainData* data = ResolveTerrainData();
    if (data == nullptr)
        return;
    dynamic_array<int> recomputed(kMemTempAlloc);
    data->GetHeightmap().RecomputeDelayedPatches(recomputed);
    if (recomputed.empty())
        return;
    // The trees follow the ground; their renderers rebuild on the change notice this sends.
    data->GetTreeDatabase().RecalculateTreePositions();
    // The notice may have destroyed this terrain, and then no member may be read. If it only
    // caused a flush, the loop below finds no records.
    if (!IsLiveTerrainInstance(this))
        return;
    for (CameraRecord& record : m_Records)
    {
        record.terrain->ReloadErrors();
        record.terrain->ReloadBounds();
        record.details->ResetCaches();
    }
}

// Null when there is no current camera, when it does not draw this layer, or when the asset is
// gone. The result points into m_Records, so it must not be kept once records are added, collected
// or flushed.
TerrainInstance::CameraRecord* TerrainInstance::GetRecordForCurrentCamera()
{
    Camera* camera = CameraRegistry::Get().GetCurrentCamera();
    // Layer 8, for example, tests bit 1 << 8 = 256 of the camera's culling mask.
    if (camera == nullptr || (camera->GetCullingMask() & (1u << GetLayer())) == 0)
        return nullptr;
    const std::int32_t cameraID = camera->GetInstanceID();
    for (CameraRecord& record : m_Records)
    {
        if (record.camera != cameraID)
            continue;
        if (record.terrain->GetTerrainData() != nullptr)
        {
            record.lastUsedFrame = GetGameFrameCount();
            return &record;
        }
        // The asset behind this renderer is gone, so the sets of all cameras are dropped. Flush
        // empties the list being walked, so the loop must end here; a new record follows if the
        // asset reference now resolves.
        Flush();
        break;
    }
    if (ResolveTerrainData() == nullptr)
        return nullptr;
    CameraRecord record;
    record.camera = cameraID;
    record.terrain = MORVO_NEW(TerrainRenderer, kMemTerrain)(m_TerrainData, GetPosition(), m_LightmapIndex);
    record.details = MORVO_NEW(DetailRenderer, kMemTerrain)(m_TerrainData, GetPosition(), m_LightmapIndex);
    record.trees = MakeTreeRenderer();
    record.lastUsedFrame = GetGameFrameCount();
    m_Records.push_back(record);
    return &m_Records.back();
}

// Only looks up: it makes no record and does not refresh lastUsedFrame, so calling it will not
// keep a record from being collected. The two getters below work the same way.
TerrainRenderer* TerrainInstance::GetRendererForCurrentCamera() const
{
    Camera* camera = CameraRegistry::Get().GetCurrentCamera();
    if (camera == nullptr || (camera->GetCullingMask() & (1u << GetLayer())) == 0)
        return nullptr;
    for (const CameraRecord& record : m_Records)
        if (record.camera == camera->GetInstanceID())
            return record.terrain;
    return nullptr;
}

DetailRenderer* TerrainInstance::GetDetailRendererForCurrentCamera() const
{
    Camera* camera = CameraRegistry::Get().GetCurrentCamera();
    if (camera == nullptr || (camera->GetCullingMask() & (1u << GetLayer())) == 0)
        return nullptr;
    for (const CameraRecord& record : m_Records)
        if (record.camera == camera->GetInstanceID())
            return record.details;
    return nullptr;
}

// Can be null even when the camera has a record, since a record may have no tree renderer.
TreeRenderer* TerrainInstance::GetTreeRendererForCurrentCamera() const
{
    Camera* camera = CameraRegistry::Get().GetCurrentCamera();
    if (camera == nullptr || (camera->GetCullingMask() & (1u << GetLayer())) == 0)
        return nullptr;
    for (const CameraRecord& record : m_Records)
        if (record.camera == camera->GetInstanceID())
            return record.trees;
    return nullptr;
}

// Frees stale records and closes the gaps in one walk. With A, B and C where B is stale, A stays
// at index 0, C is copied to index 1 and the list is cut to two.
void TerrainInstance::CollectStaleRecords()
{
    const int frame = GetGameFrameCount();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < m_Records.size(); ++i)
    {
        CameraRecord& record = m_Records[i];
        // Only live cameras count: the pass never loads one.
        Object* camera = FindObjectByInstanceID(record.camera);
        const bool cameraGone = camera == nullptr || !camera->IsDerivedFromClass(ClassID::Camera);
        // A record last used exactly kRecordLifetimeFrames ago is still kept.
        if (cameraGone || frame - record.lastUsedFrame > kRecordLifetimeFrames)
            DestroyRecord(record);
        else
            m_Records[kept++] = record;
    }
    // The entries cut off were either freed above or copied further down, so their renderers must
    // not be deleted here.
    m_Records.resize(kept);
}

void TerrainInstance::ApplyPendingChanges()
{
    const int flags = m_PendingChangeFlags;
    // Cleared before the renderers are called, so a flag that arrives during the loop waits for
    // the next call instead of being lost.
    m_PendingChangeFlags = 0;
    for (CameraRecord& record : m_Records)
    {
        if (flags & kTerrainChangedDelayedHeightmapUpdate)
            record.terrain->ReloadErrors();
        // Trees stand on the ground, so a height change rebuilds them as well.
        if ((flags & (kTerrainChangedHeightmap | kTerrainChangedTreeInstances)) && record.trees != nullptr)
            record.trees->Rebuild();
        if (flags & kTerrainChangedHeightmap)
        {
            record.details->ResetCaches();
            record.terrain->ResetRenderer();
        }
    }
}

// The caller owns the result; once stored in a record, DestroyRecord frees it.
TreeRenderer* TerrainInstance::MakeTreeRenderer() const
{
    TerrainData* data = ResolveTerrainData();
    if (data == nullptr)
        return nullptr;
    return MORVO_NEW(TreeRenderer, kMemTerrain)(data->GetTreeDatabase(), GetPosition(), m_LightmapIndex);
}

void TerrainInstance::AddTreeInstance(const TreeInstance& instance)
{
    TerrainData* data = ResolveTerrainData();
    if (data == nullptr)
        return;
    TreeDatabase& database = data->GetTreeDatabase();
    // Must be read before AddTree, because afterwards the new tree itself makes the list
    // non-empty.
    const bool hadTrees = !database.GetInstances().empty();
    // The live check has to follow AddTree, which may run scripts, and come before m_Records is
    // read. A refused tree leaves the renderers as they are.
    if (!database.AddTree(instance) || !IsLiveTerrainInstance(this))
        return;
    for (CameraRecord& record : m_Records)
    {
        if (hadTrees && record.trees != nullptr)
        {
            record.trees->InsertInstance();
            continue;
        }
        // The first tree: a renderer made over an empty database has no cells to insert into.
        MORVO_DELETE(record.trees, kMemTerrain);
        record.trees = MakeTreeRenderer();
    }
}

void TerrainInstance::RemoveTrees(const Vector2f& position, float radius, int prototypeIndex)
{
    TerrainData* data = ResolveTerrainData();
    if (data == nullptr)
        return;
    // Renderers are rebuilt only if at least one tree was removed and this terrain outlived the
    // notice.
    if (data->GetTreeDatabase().RemoveTrees(position, radius, prototypeIndex) == 0 || !IsLiveTerrainInstance(this))
        return;
    for (CameraRecord& record : m_Records)
        if (record.trees != nullptr)
            record.trees->Rebuild();
}

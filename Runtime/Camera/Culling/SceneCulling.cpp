/*
 * Finds which scene nodes of each category a view may draw, and which nodes can cast shadows for
 * it. PrepareSceneCulling has to run first: it points the input at the scene's nodes, sizes one
 * index list per category and, given occlusion data, builds the state a query writes to. CullScene
 * then fills the lists by occlusion queries or plane tests, and both paths end in
 * FilterVisibleNodes. CullShadowCastersWithOcclusion comes after the camera's cull because it
 * reads the camera's visible lists and query result. Where occlusion cannot answer,
 * CullSceneFrustum takes over.
 */
#include "Runtime/Camera/Culling/SceneCulling.h"

#include "Runtime/Camera/Culling/CullingScene.h"
#include "Runtime/Camera/Occlusion/OcclusionQuery.h"
#include "Runtime/Camera/Occlusion/OcclusionRuntime.h"
#include "Runtime/Foundation/Math/Intersection.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/BaseObject.h"

namespace
{
CullingLightHooks gLightHooks;

void AllocateList(VisibleIndexList& list, int capacity)
{
    list.size = 0;
    list.capacity = capacity > 0 ? capacity : 0;
    list.indices = list.capacity > 0
                       ? static_cast<std::uint32_t*>(MORVO_MALLOC(kMemCulling, sizeof(std::uint32_t) * list.capacity))
                       : nullptr;
}

void FreeList(VisibleIndexList& list)
{
    if (list.indices != nullptr)
        MORVO_FREE(kMemCulling, list.indices);
    list = VisibleIndexList();
}

void Append(VisibleIndexList& list, std::uint32_t index)
{
    if (list.size < list.capacity)
        list.indices[list.size++] = index;
}

// The layer's value is a plane distance in planar mode and a radius in spherical mode, where 0
// means no limit. The caller must have checked that the layer is a valid index.
bool CulledByLayerDistance(const SceneEntry& entry, const AABB& bounds, const CullingInput& input)
{
    const float value = input.layerCullValues[entry.layer];
    if (input.layerCullMode == kLayerCullPlanar)
    {
        const Plane plane(input.planes[kPlaneFrustumFar].normal, value);
        return !TestPlanesAABB(bounds, &plane, 1);
    }
    // Measures to the box centre, so a large box may go while part of it is still in range: at
    // value 50 a centre 60 away gives 3600 > 2500.
    if (input.layerCullMode == kLayerCullSpherical)
        return value != 0.0f && Vector3f::SqrMagnitude(bounds.m_Center - input.eyePosition) > value * value;
    return false;
}

bool CulledByLOD(const SceneEntry& entry, const CullingInput& input)
{
    if (entry.lodMask == 0)
        return false;
    // A group this view has no mask for shows none of its levels.
    if (input.lodMasks == nullptr || entry.lodGroupIndex < 0 || entry.lodGroupIndex >= input.lodMaskCount)
        return true;
    // A node of level 1 has mask 2: a group mask of 6 keeps it, a group mask of 1 hides it. Slot 0
    // has mask 0 and so hides its nodes.
    return (entry.lodMask & 0xFFu & input.lodMasks[entry.lodGroupIndex]) == 0;
}
} // namespace

// Ties the buffers of one query together. The static list's storage is borrowed, so this object
// has to be rebuilt when that list is reallocated; the depth block and the cells are its own.
OcclusionVisibility::OcclusionVisibility(std::uint32_t* staticIndices, int staticCapacity,
                                         const Occlusion::OcclusionData* data)
    : m_Cells(kMemCulling)
{
    m_DepthHolderBlock = MORVO_MALLOC_ALIGNED(kMemCulling, Occlusion::kDepthHolderBlockBytes, 16);
    Occlusion::InitDepthHolder(m_DepthHolderBlock);
    // The runtime writes visible static objects straight into the static category's list.
    m_ObjectList = Occlusion::InitIndexArray(m_ObjectBuffer, reinterpret_cast<std::int32_t*>(staticIndices),
                                             staticCapacity, 0);
    const std::uint32_t cellCount = Occlusion::DataWord(data, Occlusion::kHeaderCellCount);
    // Sized before its address is handed over: the cell array set up below refers to this storage,
    // so a later resize could leave it pointing at freed memory.
    m_Cells.resize(cellCount);
    Occlusion::InitIndexArray(m_CellBuffer, m_Cells.data(), static_cast<std::int32_t>(cellCount), 0);
    m_Result = Occlusion::InitVisibilityResult(m_ResultBuffer, m_ObjectBuffer, m_DepthHolderBlock);
    Occlusion::SetResultCellList(m_Result, m_CellBuffer);
}

OcclusionVisibility::~OcclusionVisibility()
{
    MORVO_FREE(kMemCulling, m_DepthHolderBlock);
}

void SetCullingLightHooks(const CullingLightHooks* hooks)
{
    // The table is copied, so the caller's need not outlive the call; null puts the default hooks
    // back.
    gLightHooks = hooks != nullptr ? *hooks : CullingLightHooks();
}

const CullingLightHooks& GetCullingLightHooks()
{
    return gLightHooks;
}

CullingOutput::CullingOutput()
    : visibleEntries(kMemTempAlloc), objectLightIndices(kMemTempAlloc), objectLightOffsets(kMemTempAlloc),
      shadowCasterLights(kMemTempAlloc), lodMaskStorage(kMemTempAlloc), lodFadeStorage(kMemTempAlloc),
      terrainNodes(kMemTempAlloc), terrainBounds(kMemTempAlloc)
{
}

// The stored pointer is only compared with null, since the object behind it may be gone; the
// lookup goes by ID.
bool CullingOutput::ReplacementShaderDestroyed() const
{
    // Instance IDs are never reused: one that finds nothing names a destroyed shader.
    return replacementShader != nullptr && replacementShaderID != 0 && FindObjectByInstanceID(replacementShaderID) == nullptr;
}

// Lights and shadow results go back through the hooks installed at this moment, so the hooks must
// stay set until the last output that holds either is gone.
CullingOutput::~CullingOutput()
{
    MORVO_DELETE(occlusionVisibility, kMemCulling);
    for (VisibleIndexList& list : visibleIndices)
        FreeList(list);
    if (lights != nullptr && gLightHooks.releaseActiveLights != nullptr)
        gLightHooks.releaseActiveLights(lights);
    if (shadowCulling != nullptr && gLightHooks.releaseShadowCulling != nullptr)
        gLightHooks.releaseShadowCulling(shadowCulling);
}

// Stores pointers and counts, not copies of the nodes. A null scene leaves these categories empty,
// and categories outside the range cleared here keep what the caller put in them.
void TakeSceneNodeLists(CullingScene* scene, CullingInput& input)
{
    for (int k = kStaticSceneNodes; k <= kSceneIntermediateNodes; ++k)
        input.nodeLists[k] = CullingNodeList();
    if (scene == nullptr)
        return;
    input.nodeLists[kStaticSceneNodes] = {scene->GetStaticBounds(), scene->GetStaticEntries(), scene->GetStaticCount()};
    input.nodeLists[kDynamicSceneNodes] = {scene->GetDynamicBounds(), scene->GetDynamicEntries(),
                                           scene->GetDynamicCount()};
    IntermediateRendererList& intermediates = scene->GetSceneIntermediates();
    input.nodeLists[kSceneIntermediateNodes] = {intermediates.GetBounds(), intermediates.GetEntries(),
                                                intermediates.Count()};
}

void PrepareSceneCulling(CullingScene& scene, bool useOcclusion, CullingOutput& output)
{
    PrepareSceneCulling(&scene, useOcclusion, output);
}

// May be called again on the same output: the lists and the occlusion state of the earlier cull
// are freed before new ones are made. With a null scene occlusion is off.
void PrepareSceneCulling(CullingScene* scene, bool useOcclusion, CullingOutput& output)
{
    CullingInput& input = output.input;
    input.output = &output;
    TakeSceneNodeLists(scene, input);
    input.occlusionData[0] = input.occlusionData[1] = nullptr;
    input.occlusionRuntime = nullptr;
    if (scene != nullptr)
    {
        input.occlusionData[0] = useOcclusion ? scene->GetOcclusionData() : nullptr;
        input.occlusionRuntime = scene->GetOcclusionRuntime();
        input.occlusionGeneration = scene->GetOcclusionGeneration();
    }
    input.useOcclusion = input.occlusionData[0] != nullptr;
    input.occlusionForStatic = input.occlusionForDynamic = input.useOcclusion;

    for (int k = 0; k < kCullingNodeCategoryCount; ++k)
    {
        FreeList(output.visibleIndices[k]);
        // Room for every node, since all of them may be visible. This has to precede the
        // OcclusionVisibility below, which keeps the address of the static list.
        AllocateList(output.visibleIndices[k], input.nodeLists[k].count);
    }
    MORVO_DELETE(output.occlusionVisibility, kMemCulling);
    output.occlusionVisibility = nullptr;
    if (input.occlusionData[0] != nullptr)
    {
        VisibleIndexList& statics = output.visibleIndices[kStaticSceneNodes];
        output.occlusionVisibility = MORVO_NEW(OcclusionVisibility, kMemCulling)(statics.indices, statics.capacity,
                                                                                input.occlusionData[0]);
    }
}

// Compacts the list in place and keeps its order. The write position never passes the read
// position, so no unread index is overwritten: {2, 5, 7} with node 5 hidden becomes {2, 7}.
void FilterVisibleNodes(VisibleIndexList& list, const SceneEntry* entries, const AABB* bounds, const CullingInput& input)
{
    int kept = 0;
    for (int i = 0; i < list.size; ++i)
    {
        const std::uint32_t j = list.indices[i];
        const SceneEntry& entry = entries[j];
        // The range check comes first because the layer is used as a shift count here and as an
        // array index in CulledByLayerDistance.
        if (entry.layer < 0 || entry.layer > 31 || (input.cullingMask & (1u << entry.layer)) == 0)
            continue;
        if (entry.renderable == nullptr || entry.removalPending)
            continue;
        if (CulledByLOD(entry, input) || CulledByLayerDistance(entry, bounds[j], input))
            continue;
        list.indices[kept++] = j;
    }
    list.size = kept;
}

// Tests every category against the planes, static nodes included. Old sizes are reset, so it can
// take over after an occlusion attempt has left partial results in the lists.
void CullSceneFrustum(CullingInput& input, VisibleIndexList lists[kCullingNodeCategoryCount])
{
    for (int k = 0; k < kCullingNodeCategoryCount; ++k)
    {
        const CullingNodeList& nodes = input.nodeLists[k];
        VisibleIndexList& list = lists[k];
        list.size = 0;
        for (int j = 0; j < nodes.count; ++j)
        {
            if (TestPlanesAABB(nodes.bounds[j], input.planes, input.planeCount))
                Append(list, static_cast<std::uint32_t>(j));
        }
        FilterVisibleNodes(list, nodes.nodes, nodes.bounds, input);
    }
}

void CullSceneWithOcclusion(CullingInput& input, CullingOutput& output)
{
    OcclusionVisibility* visibility = output.occlusionVisibility;
    if (input.occlusionRuntime == nullptr || visibility == nullptr)
    {
        input.useOcclusion = input.occlusionForStatic = false;
        CullSceneFrustum(input, output.visibleIndices);
        return;
    }
    alignas(16) unsigned char cameraBuffer[Occlusion::kOcclusionCameraBufferBytes];
    Occlusion::OcclusionCamera* camera = Occlusion::InitOcclusionCamera(cameraBuffer);
    // The first six planes are left to the matrix set below; of 8 planes the last 2 are passed
    // here. They go as a float pointer, so the layout of Plane in memory is part of this call.
    if (input.planeCount > 6)
        Occlusion::SetExtraPlanes(camera, &input.planes[6].normal.x, input.planeCount - 6);
    const float eye[3] = {input.eyePosition.x, input.eyePosition.y, input.eyePosition.z};
    Occlusion::SetCameraMatrix(camera, input.worldToClip.GetPtr(), eye, 0, 0);
    Occlusion::SetDebugSink(*input.occlusionRuntime, static_cast<Occlusion::OcclusionDebugSink*>(input.passThrough0));
    Occlusion::OcclusionIndexArray* objects = visibility->GetObjectList();
    Occlusion::SetIndexCount(objects, 0);
    const std::int32_t answer =
        Occlusion::QueryVisibility(input.occlusionRuntime, input.passThrough1 | Occlusion::kQueryStartFromRectangle,
                                   visibility->GetResult(), camera, 0.0f, -1.0f, nullptr, 0, 1);
    if (answer != Occlusion::kOcclusionOk)
    {
        // Outside the baked volume, or a query that failed: its lists are not to be trusted, so
        // this cull goes by the planes alone (static objects included) and later users of the
        // result see no visible objects.
        Occlusion::SetIndexCount(objects, 0);
        input.useOcclusion = input.occlusionForStatic = false;
        CullSceneFrustum(input, output.visibleIndices);
        return;
    }

    VisibleIndexList& statics = output.visibleIndices[kStaticSceneNodes];
    const std::int32_t stored = Occlusion::GetStoredIndexCount(objects);
    statics.size = 0;
    // The runtime names objects of the data; only those with a node of this scene are kept.
    for (std::int32_t i = 0; i < stored && i < statics.capacity; ++i)
    {
        // Compacts the buffer the runtime has just written: with 100 static nodes, {3, 120, 7}
        // becomes {3, 7}. Reads stay at or ahead of writes.
        if (statics.indices[i] < static_cast<std::uint32_t>(input.nodeLists[kStaticSceneNodes].count))
            statics.indices[statics.size++] = statics.indices[i];
    }
    FilterVisibleNodes(statics, input.nodeLists[kStaticSceneNodes].nodes, input.nodeLists[kStaticSceneNodes].bounds,
                       input);
    // Gives the query result the filtered count too, since shadow culling reads the same array
    // through GetResult.
    Occlusion::SetIndexCount(objects, statics.size);

    for (int k = kDynamicSceneNodes; k < kCullingNodeCategoryCount; ++k)
    {
        const CullingNodeList& nodes = input.nodeLists[k];
        VisibleIndexList& list = output.visibleIndices[k];
        list.size = 0;
        for (int j = 0; j < nodes.count; ++j)
        {
            const Vector3f min = nodes.bounds[j].GetMin();
            const Vector3f max = nodes.bounds[j].GetMax();
            const float boxMin[3] = {min.x, min.y, min.z};
            const float boxMax[3] = {max.x, max.y, max.z};
            // Needs the depth holder as the query above left it, so this loop has to follow a
            // query that succeeded.
            if (Occlusion::TestBoxVisibility(visibility->GetDepthHolder(), boxMin, boxMax, 0) != 0)
                Append(list, static_cast<std::uint32_t>(j));
        }
        FilterVisibleNodes(list, nodes.nodes, nodes.bounds, input);
    }
}

// Finds shadow casters from the camera's query result and the light's direction. The lists belong
// to the shadow pass and must already have storage; the camera's own lists are only read. A
// missing input, outdated occlusion data or a failed test ends in plane culling of every category.
void CullShadowCastersWithOcclusion(CullingInput& input, VisibleIndexList lists[kCullingNodeCategoryCount])
{
    const CullingOutput* cameraOutput = input.output;
    // Scripts run between the camera's cull and its shadows: a level that let go of its occlusion
    // data meanwhile has freed the runtime and perhaps the data the camera culled with.
    const CullingScene* scene = CullingScene::Get();
    const bool occlusionCurrent = scene != nullptr && scene->GetOcclusionGeneration() == input.occlusionGeneration;
    if (cameraOutput == nullptr || cameraOutput->occlusionVisibility == nullptr || input.occlusionRuntime == nullptr ||
        input.occlusionData[0] == nullptr || !occlusionCurrent)
    {
        CullSceneFrustum(input, lists);
        return;
    }
    // Receivers: the camera's visible nodes of categories 1..4, numbered across the categories,
    // and the boxes of every node of those categories.
    int offsets[kCullingNodeCategoryCount] = {};
    int boxCount = 0;
    // Counts of 10, 0, 5 and 2 give starts 0, 10, 10 and 15, and 17 boxes in all.
    for (int k = kDynamicSceneNodes; k < kCullingNodeCategoryCount; ++k)
    {
        offsets[k] = boxCount;
        boxCount += input.nodeLists[k].count;
    }
    dynamic_array<float> boxes(kMemCulling);
    boxes.resize(static_cast<std::size_t>(boxCount) * 6);
    dynamic_array<std::int32_t> visibleReceivers(kMemCulling);
    int box = 0;
    for (int k = kDynamicSceneNodes; k < kCullingNodeCategoryCount; ++k)
    {
        const CullingNodeList& nodes = input.nodeLists[k];
        for (int j = 0; j < nodes.count; ++j, ++box)
        {
            const Vector3f min = nodes.bounds[j].GetMin();
            const Vector3f max = nodes.bounds[j].GetMax();
            float* out = boxes.data() + static_cast<std::size_t>(box) * 6;
            out[0] = min.x, out[1] = min.y, out[2] = min.z, out[3] = max.x, out[4] = max.y, out[5] = max.z;
        }
        const VisibleIndexList& seen = cameraOutput->visibleIndices[k];
        for (int i = 0; i < seen.size; ++i)
            visibleReceivers.push_back(static_cast<std::int32_t>(seen.indices[i]) + offsets[k]);
    }
    dynamic_array<std::int32_t> dynamicCasters(kMemCulling);
    dynamicCasters.resize(static_cast<std::size_t>(boxCount));

    alignas(16) unsigned char staticBuffer[Occlusion::kIndexArrayBufferBytes];
    alignas(16) unsigned char dynamicBuffer[Occlusion::kIndexArrayBufferBytes];
    alignas(16) unsigned char receiverBuffer[Occlusion::kIndexArrayBufferBytes];
    VisibleIndexList& statics = lists[kStaticSceneNodes];
    Occlusion::OcclusionIndexArray* staticCasters = Occlusion::InitIndexArray(
        staticBuffer, reinterpret_cast<std::int32_t*>(statics.indices), statics.capacity, 0);
    Occlusion::OcclusionIndexArray* casters =
        Occlusion::InitIndexArray(dynamicBuffer, dynamicCasters.data(), boxCount, 0);
    // The receivers are input, so their array starts full, with count equal to capacity, while the
    // two caster arrays start at 0.
    const std::int32_t receiverCount = static_cast<std::int32_t>(visibleReceivers.size());
    Occlusion::OcclusionIndexArray* receivers =
        Occlusion::InitIndexArray(receiverBuffer, visibleReceivers.data(), receiverCount, receiverCount);

    Occlusion::SetDebugSink(*input.occlusionRuntime, static_cast<Occlusion::OcclusionDebugSink*>(input.passThrough0));
    void* gridBlock = MORVO_MALLOC_ALIGNED(kMemCulling, Occlusion::kReceiverGridBlockBytes, 16);
    const float light[3] = {input.lightDirection.x, input.lightDirection.y, input.lightDirection.z};
    const float(*boxRows)[6] = reinterpret_cast<const float(*)[6]>(boxes.data());
    void* grid = Occlusion::PrepareShadowCasterCulling(gridBlock, input.occlusionData[0],
                                                       cameraOutput->occlusionVisibility->GetResult(), light, boxRows,
                                                       boxCount, receivers, nullptr);
    // Both tests have to succeed. The second is skipped when the first fails, and a half-filled
    // result is thrown away by the fallback.
    bool answered = grid != nullptr;
    if (answered)
        answered = Occlusion::TestStaticCasters(input.occlusionRuntime, gridBlock, staticCasters, 0, 1) ==
                       Occlusion::kOcclusionOk &&
                   Occlusion::TestCasterBoxes(input.occlusionRuntime, gridBlock, casters, boxRows, boxCount) ==
                       Occlusion::kOcclusionOk;
    // The tests were the last use of the grid and their answers lie in the index arrays, so the
    // block can go on success and failure alike.
    MORVO_FREE(kMemCulling, gridBlock);
    if (!answered)
    {
        CullSceneFrustum(input, lists);
        return;
    }

    const std::int32_t stored = Occlusion::GetStoredIndexCount(staticCasters);
    statics.size = 0;
    for (std::int32_t i = 0; i < stored && i < statics.capacity; ++i)
    {
        if (statics.indices[i] < static_cast<std::uint32_t>(input.nodeLists[kStaticSceneNodes].count))
            statics.indices[statics.size++] = statics.indices[i];
    }
    for (int k = kDynamicSceneNodes; k < kCullingNodeCategoryCount; ++k)
        lists[k].size = 0;
    const std::int32_t casterCount = Occlusion::GetStoredIndexCount(casters);
    for (std::int32_t i = 0; i < casterCount; ++i)
    {
        const std::int32_t c = dynamicCasters[static_cast<std::size_t>(i)];
        if (c < 0 || c >= boxCount)
            continue;
        // Empty categories share their start with the next one: the highest start wins.
        for (int k = kCullingNodeCategoryCount - 1; k >= kDynamicSceneNodes; --k)
        {
            // With starts 0, 10, 10 and 15, caster 12 fails against 15 and matches 10 in category
            // 3, giving node 2 there.
            if (offsets[k] <= c)
            {
                Append(lists[k], static_cast<std::uint32_t>(c - offsets[k]));
                break;
            }
        }
    }
    // The caster tests are given only boxes and baked data, so the layer, removal and LOD rules
    // are applied here, with this input's masks.
    for (int k = 0; k < kCullingNodeCategoryCount; ++k)
        FilterVisibleNodes(lists[k], input.nodeLists[k].nodes, input.nodeLists[k].bounds, input);
}

// Follows the choice PrepareSceneCulling made. useOcclusion may be false afterwards although it
// was true before, when the query had to fall back to planes.
void CullScene(CullingInput& input, CullingOutput& output)
{
    if (input.useOcclusion)
        CullSceneWithOcclusion(input, output);
    else
        CullSceneFrustum(input, output.visibleIndices);
}

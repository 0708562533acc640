#pragma once

#include <cstddef>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/VBO.h"

// The skin job record belongs to the mesh layer. It registers how a record is copied, where its
// output pointer goes, the job that skins it, and how its resources are released; the device
// keeps copies of records between BeginSkinning and EndSkinning.
struct GfxSkinningHooks
{
    std::size_t recordSize;
    void (*copyRecord)(void* destination, const SkinMeshInfo& source);
    void (*setOutput)(void* record, void* output);
    // Job entry on the job scheduler: skins one record.
    std::uint32_t (*skinJob)(void* record);
    void (*releaseRecord)(void* record);
};
void SetGfxSkinningHooks(const GfxSkinningHooks& hooks);
void ClearGfxSkinningHooks();
const GfxSkinningHooks& GetGfxSkinningHooks();

// Frees the static batch index scratch (the device destructor calls it).
void FreeStaticBatchScratch();

// Batch state the tests read back.
struct StaticBatchSnapshot
{
    const UInt16* indices;
    UInt32 indexCount;
    UInt32 vertexCount;
    UInt32 meshCount;
    UInt32 lowestVertex;
    UInt32 highestVertex;
    bool open;
};
StaticBatchSnapshot GetStaticBatchSnapshot();
bool IsDynamicBatchOpen();
UInt32 GetDynamicBatchIndexLimit();
int GetDynamicChunkKindForTopology(MeshTopology topology);

// Writes the source vertices of a batched mesh through the matrix into dst: positions
// transformed, normals and tangents rotated and scaled by the inverse length of the first
// column, colour and UVs copied.
void TransformDynamicBatchVertices(const Matrix4x4f& matrix, const BatchVertexData& source, UInt32 firstVertex,
                            UInt32 vertexCount, UInt32 channelMask, UInt8* destination);

#pragma once

#include <cstdint>

#include "Runtime/Camera/RenderLoops/DrawBatcher.h"

class Mesh;
class Renderer;

// Batching limits.
constexpr std::uint32_t kStaticBatchMaxIndices = 32000;
constexpr std::uint32_t kDynamicBatchMaxVertices = 65535;
constexpr std::uint32_t kDynamicBatchMaxIndices = 32000;
constexpr std::uint32_t kDynamicBatchMeshMaxVertices = 300;
// Vertices x channels of one mesh.
constexpr std::uint32_t kDynamicBatchMeshMaxAttributes = 900;

// Every mesh renderer may join a batch.
bool CanBatchMeshRenderer(const Renderer& renderer);

// The draw batcher's flush of two or more mesh renderers sharing a pass: runs of one combined
// mesh go out as static batches, runs of small meshes as dynamic batches, the rest one by one.
void DrawMeshRendererBatch(const DrawBatchEntry* entries, int count, const ChannelBinding& channels);

// One draw of sub-meshes of one combined mesh; false for fewer than two entries or a mesh
// without indices.
bool DrawStaticBatch(Mesh& mesh, VBO& vbo, const DrawBatchEntry* entries, int count, const ChannelBinding& channels);
// The entries' sub-meshes transformed on the CPU into one draw; false for fewer than two entries.
bool DrawDynamicBatch(const DrawBatchEntry* entries, int count, std::uint32_t vertexCount, std::uint32_t indexCount,
                      const ChannelBinding& channels, std::uint32_t availableChannels, int topology);
// Whether a mesh of that sub-mesh vertex count may join a dynamic batch under the channel mask.
bool CanDynamicBatch(const Mesh& mesh, std::uint32_t channelMask, std::uint32_t vertexCount);

// Dynamic batching of mesh renderers follows the build setting; the player installs the query.
// Without one batching is allowed.
typedef bool (*DynamicBatchingQuery)();
void SetDynamicBatchingQuery(DynamicBatchingQuery query);

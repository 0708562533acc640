#pragma once

#include <cstddef>
#include <cstdint>

#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Vector4.h"

class Mesh;

// One mesh placed for combining: which sub-mesh gives its triangles, where it goes, and how its
// lightmap coordinates are scaled and offset.
struct CombineRecord
{
    Mesh* mesh = nullptr;
    std::int32_t subMeshIndex = 0;
    Matrix4x4f transform = Matrix4x4f::identity;
    Vector4f lightmapTilingOffset{1.0f, 1.0f, 0.0f, 0.0f};
    // First vertex of the mesh inside the combined mesh (static batching's index input only).
    std::int32_t vertexOffset = 0;
};

// Combines into an existing, readable mesh: records without a mesh or with a bad sub-mesh index
// are reported and skipped; an unreadable source, the target among the sources, more than the
// 65536 vertices that 16-bit indices address or a bone index that cannot be shifted past the bind
// poses before it abandons the combine before anything changes.
void CombineMeshes(const CombineRecord* records, std::size_t count, Mesh& target, bool mergeSubMeshes,
                   bool useMatrices);
// Static batching: a new runtime mesh holding the vertices of every record, placed by the
// records' transforms; it stays empty when their vertex data would not fit in one mesh or their
// bone indices could not be shifted (reported).
Mesh* InternalCombineVertices(const CombineRecord* records, std::size_t count, const char* name);
// Static batching: one sub-mesh per record, indices shifted by the records' vertex offsets; the
// mesh then keeps its indices but no longer allows access. A record whose shifted indices would
// leave the 16-bit range is reported and its sub-mesh left empty.
void InternalCombineIndices(const CombineRecord* records, std::size_t count, Mesh& target);

// The two halves: every usable record's vertices written one after another (the target is
// cleared first; false, and nothing changed, when they would not fit in one mesh or a bone index
// shifted past the bind poses before it would pass the largest int), and the chosen sub-meshes'
// triangles merged into one sub-mesh or one each.
bool CombineVertices(const CombineRecord* records, std::size_t count, const char* name, Mesh& target,
                     bool useMatrices);
void CombineIndices(const CombineRecord* records, std::size_t count, Mesh& target, bool merge, bool useVertexOffsets);

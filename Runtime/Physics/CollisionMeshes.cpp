/*
 * Turns a Mesh into cooked collision data and that data into kit meshes. ExtractCollisionData
 * gathers welded positions and one triangle list, CookCollisionMesh applies the scale and has the
 * kit cook them into a MemoryStreamBuffer, and CreatePhysicsMeshFromCookedData builds the kit mesh
 * from those bytes. The convex flag must be the same when cooking, creating and releasing, since
 * each step picks a different kit call by it.
 */
#include "Runtime/Physics/CollisionMeshes.h"

#include "Runtime/Foundation/Geometry/TriangleStrip.h"
#include "Runtime/Foundation/Geometry/VertexWelding.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Physics/PhysicsKitHost.h"

#include <cstring>
#include <limits>
#include <vector>

MemoryStreamBuffer::MemoryStreamBuffer(std::uint32_t initialCapacity)
{
    capacity = initialCapacity;
    written.bytes = initialCapacity > 0 ? static_cast<std::uint8_t*>(MORVO_MALLOC(kMemFile, initialCapacity)) : nullptr;
}

// The caller's bytes are borrowed: with owned false the destructor does not free them, and the
// first write that stores anything moves the stream to memory of its own.
MemoryStreamBuffer::MemoryStreamBuffer(std::uint8_t* external, std::uint32_t length)
{
    written.bytes = external;
    capacity = external != nullptr ? length : 0;
    owned = false;
}

MemoryStreamBuffer::~MemoryStreamBuffer()
{
    if (owned && written.bytes != nullptr)
        MORVO_FREE(kMemFile, written.bytes);
}

bool MemoryStreamBuffer::ReadBuffer(void* destination, std::uint32_t count)
{
    // Testing count first keeps the subtraction from wrapping below zero, and no sum is formed
    // that could overflow. A refused read moves nothing, not even the read position.
    if (count > Readable() || readPosition > Readable() - count)
        return false;
    if (count > 0)
        std::memcpy(destination, written.bytes + readPosition, count);
    readPosition += count;
    return true;
}

MemoryStreamBuffer& MemoryStreamBuffer::StoreBuffer(const void* source, std::uint32_t count)
{
    if (count == 0)
        return *this;
    const std::uint64_t needed = std::uint64_t(written.size) + count;
    // Growth also happens on an exact fit: with 4000 bytes stored in a capacity of 4096, adding 96
    // needs 4096 and grows the buffer to 8192. A write above 4096 bytes adds twice its own size,
    // so 5000 bytes add 10000.
    if (needed >= capacity || !owned)
    {
        const std::uint64_t increment = count <= 4096 ? 4096u : 2ull * count;
        const std::uint64_t grown = std::uint64_t(owned ? capacity : written.size) + increment;
        if (grown > std::numeric_limits<std::uint32_t>::max())
            return *this; // past what the stream's 32-bit sizes can name: the write is dropped
        auto* bytes = static_cast<std::uint8_t*>(MORVO_MALLOC(kMemFile, std::size_t(grown)));
        // The old bytes are copied before they are freed, and freed only if the stream owned them.
        if (written.size > 0)
            std::memcpy(bytes, written.bytes, written.size);
        if (owned && written.bytes != nullptr)
            MORVO_FREE(kMemFile, written.bytes);
        written.bytes = bytes;
        capacity = std::uint32_t(grown);
        owned = true;
    }
    std::memcpy(written.bytes + written.size, source, count);
    written.size += count;
    return *this;
}

namespace
{
constexpr int kTransformMirrored = 4;

// Indices of one sub-mesh appended as a triangle list; false for any other primitive.
bool AppendSubMeshTriangles(const Mesh& mesh, std::uint32_t subMesh, dynamic_array<std::uint16_t>& triangles)
{
    const SubMesh& sub = mesh.GetSubMesh(subMesh);
    if (sub.topology != kPrimitiveTriangles && sub.topology != kPrimitiveTriangleStripDeprecated)
        return false;
    // A sub-mesh without indices adds nothing but is no failure, so the other sub-meshes still
    // count.
    if (sub.indexCount == 0)
        return true;
    const std::uint16_t* indices = mesh.GetSubMeshIndices16(subMesh);
    if (indices == nullptr)
        return true;
    // Strips are unrolled into separate triangles. For lists, leftover indices that form no whole
    // triangle are dropped: 8 indices give 6.
    if (sub.topology == kPrimitiveTriangleStripDeprecated)
        AppendStripAsTriangles(indices, int(sub.indexCount), triangles);
    else
        for (std::uint32_t i = 0; i < (sub.indexCount / 3) * 3; ++i)
            triangles.push_back(indices[i]);
    return true;
}
} // namespace

// Fails without a message for a mesh with no vertices, and with one when positions or indices
// cannot be read or a sub-mesh is not made of triangles. The output arrays may be partly filled
// after a failure.
bool ExtractCollisionData(Mesh& mesh, dynamic_array<Vector3f>& positions, dynamic_array<std::uint16_t>& triangles,
                          dynamic_array<std::uint16_t>& remap)
{
    const std::uint32_t vertexCount = mesh.GetVertexCount();
    if (vertexCount == 0)
        return false;
    if (mesh.GetVertexData().GetChannelPointer(kShaderChannelVertex, nullptr) == nullptr ||
        (mesh.GetIndexCount() == 0 && mesh.GetPrimitiveCount() > 0))
    {
        ErrorStringObject("CollisionMeshData couldn't be created because the mesh has been marked as non-accessible",
                          mesh.GetInstanceID());
        return false;
    }
    positions.resize(vertexCount);
    mesh.GetVertices(positions.data());
    triangles.clear();
    for (std::uint32_t subMesh = 0; subMesh < mesh.GetSubMeshCount(); ++subMesh)
        if (!AppendSubMeshTriangles(mesh, subMesh, triangles))
        {
            ErrorStringObject("Failed to extract collision data: non-triangle mesh.", mesh.GetInstanceID());
            return false;
        }
    // An index past the vertices would name memory the cooker never got; such a mesh does not cook.
    for (std::uint16_t index : triangles)
        if (index >= vertexCount)
            return false;
    WeldVertexArray(positions, triangles, remap);
    return true;
}

bool CookCollisionMesh(const CookingParameters& parameters, MemoryStreamBuffer& stream)
{
    PhysicsKit* kit = PhysicsKitHost::GetKit();
    if (kit == nullptr || parameters.mesh == nullptr)
        return false;
    dynamic_array<Vector3f> positions(kMemTempAlloc);
    dynamic_array<std::uint16_t> triangles(kMemTempAlloc);
    dynamic_array<std::uint16_t> remap(kMemTempAlloc);
    if (!ExtractCollisionData(*parameters.mesh, positions, triangles, remap))
        return false;
    // The scale is baked into the vertices, because a shape's pose carries only position and
    // rotation. A transformType of 0 leaves them as they are.
    if (parameters.transformType != 0)
        for (Vector3f& position : positions)
            position = parameters.scale.TransformDirection(position);
    // The cooker takes no single triangle; the same one twice collides the same.
    if (triangles.size() == 3)
        for (int i = 0; i < 3; ++i)
            triangles.push_back(triangles[i]);
    PhysicsCookingMesh input;
    input.points = positions.data();
    input.pointCount = std::uint32_t(positions.size());
    input.pointStride = sizeof(Vector3f);
    std::vector<std::uint8_t> cooked;
    bool done = false;
    // A convex mesh is cooked from the points alone, so the triangle list is not passed on.
    if (parameters.convex)
    {
        input.triangleStride = 0;
        done = kit->CookConvexMesh(input, cooked);
    }
    else
    {
        input.triangles = triangles.data();
        input.triangleCount = std::uint32_t(triangles.size() / 3);
        input.triangleStride = 3 * sizeof(std::uint16_t);
        input.indices16 = true;
        // Mirroring reverses the winding of each triangle, which would leave the surface facing
        // inwards. The mirrored state is one bit of transformType, so it is tested with a mask.
        input.flipNormals = (parameters.transformType & kTransformMirrored) != 0;
        done = kit->CookTriangleMesh(input, cooked);
    }
    if (done && !cooked.empty())
        stream.StoreBuffer(cooked.data(), std::uint32_t(cooked.size()));
    // StoreBuffer drops a write that would grow too large without reporting it. For a stream that
    // started empty, the size then stays below the cooked size and the answer is false.
    return done && stream.written.size >= cooked.size();
}

// The caller takes over the stream and has to delete it. The cooking result is not passed on:
// after a failure the stream comes back with nothing stored in it.
MemoryStreamBuffer* CookCollisionMeshToStream(Mesh& mesh, bool convex)
{
    auto* stream = MORVO_NEW(MemoryStreamBuffer, kMemFile)();
    CookingParameters parameters;
    parameters.mesh = &mesh;
    parameters.convex = convex;
    CookCollisionMesh(parameters, *stream);
    return stream;
}

PhysicsMesh* CreatePhysicsMeshFromCookedData(bool convex, const CookedMeshData& data)
{
    PhysicsKit* kit = PhysicsKitHost::GetKit();
    // Empty data gives null here, so a stream from a failed cook can be handed in as it is.
    if (kit == nullptr || data.bytes == nullptr || data.size == 0)
        return nullptr;
    return convex ? kit->CreateConvexMesh(data.bytes, data.size) : kit->CreateTriangleMesh(data.bytes, data.size);
}

// The cooked bytes live only as long as this call, since the local stream frees them on return.
PhysicsMesh* CreateScaledPhysicsMesh(const CookingParameters& parameters)
{
    MemoryStreamBuffer stream;
    if (!CookCollisionMesh(parameters, stream))
        return nullptr;
    return CreatePhysicsMeshFromCookedData(parameters.convex, stream.written);
}

// The flag must match the one the mesh was created with, as it alone decides which kit release is
// called.
void ReleasePhysicsMesh(bool convex, PhysicsMesh* mesh)
{
    PhysicsKit* kit = PhysicsKitHost::GetKit();
    if (kit == nullptr || mesh == nullptr)
        return;
    if (convex)
        kit->ReleaseConvexMesh(mesh);
    else
        kit->ReleaseTriangleMesh(mesh);
}

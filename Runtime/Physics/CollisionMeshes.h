#pragma once

// Collision geometry from meshes: extraction (positions of all sub-meshes, triangles in the mesh's
// triangle order, equal positions welded), cooking into the kit's stream format inside a growable
// byte stream, and kit meshes made from such streams. Cooking only builds data, so it may run on
// the loading thread; kit meshes are made and released on the main thread.

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Vector3.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

class Mesh;
class PhysicsMesh;

// A view of the bytes a cooking stream holds.
struct CookedMeshData
{
    std::uint8_t* bytes = nullptr;
    std::uint32_t size = 0;
};

// A growable byte stream. Made empty it owns its buffer (allocated under the file label); made on
// an external buffer it reads that buffer in full and never frees it. Reads of an owned stream stop
// at what was written, so no unwritten byte is ever read. The cooked view is the first member: the
// mesh hands a stream to the module as its cooked data.
struct MemoryStreamBuffer
{
    CookedMeshData written;
    std::uint32_t capacity = 0;
    std::uint32_t readPosition = 0;
    bool owned = true;

    explicit MemoryStreamBuffer(std::uint32_t initialCapacity = 0);
    MemoryStreamBuffer(std::uint8_t* external, std::uint32_t length);
    ~MemoryStreamBuffer();
    MemoryStreamBuffer(const MemoryStreamBuffer&) = delete;
    MemoryStreamBuffer& operator=(const MemoryStreamBuffer&) = delete;

    // Copies count bytes from the read position and advances it; false (nothing copied, position
    // kept) when they are not all there.
    bool ReadBuffer(void* destination, std::uint32_t count);
    std::uint8_t ReadByte() { return ReadValue<std::uint8_t>(); }
    std::uint16_t ReadWord() { return ReadValue<std::uint16_t>(); }
    std::uint32_t ReadDword() { return ReadValue<std::uint32_t>(); }
    float ReadFloat() { return ReadValue<float>(); }
    double ReadDouble() { return ReadValue<double>(); }

    // Appends, growing by 4096 bytes for small writes and by twice the write for larger ones. A
    // stream on an external buffer grows into a buffer of its own.
    MemoryStreamBuffer& StoreBuffer(const void* source, std::uint32_t count);
    MemoryStreamBuffer& StoreByte(std::uint8_t value) { return StoreBuffer(&value, sizeof value); }
    MemoryStreamBuffer& StoreWord(std::uint16_t value) { return StoreBuffer(&value, sizeof value); }
    MemoryStreamBuffer& StoreDword(std::uint32_t value) { return StoreBuffer(&value, sizeof value); }
    MemoryStreamBuffer& StoreFloat(float value) { return StoreBuffer(&value, sizeof value); }
    MemoryStreamBuffer& StoreDouble(double value) { return StoreBuffer(&value, sizeof value); }

    // The bytes reads may reach.
    std::uint32_t Readable() const { return owned ? written.size : capacity; }

private:
    template <typename T>
    T ReadValue()
    {
        T value{};
        ReadBuffer(&value, sizeof value);
        return value;
    }
};
static_assert(std::is_standard_layout_v<MemoryStreamBuffer> && offsetof(MemoryStreamBuffer, written) == 0,
              "a stream and its cooked view share an address");

// What a cook takes: the mesh, hull or triangles, and the scale to bake in (transform type 0: none;
// bit 4: mirrored, which flips a triangle mesh's winding).
struct CookingParameters
{
    Mesh* mesh = nullptr;
    bool convex = false;
    Matrix4x4f scale = Matrix4x4f::identity;
    int transformType = 0;
};

// Positions of every vertex and the triangles of every sub-mesh (strips become lists without their
// degenerate triangles), with equal positions welded. False, with a message, for a mesh whose data
// is not readable or that holds other primitives than triangles; false and silent for an empty
// mesh or an index past the vertices.
bool ExtractCollisionData(Mesh& mesh, dynamic_array<Vector3f>& positions, dynamic_array<std::uint16_t>& triangles,
                          dynamic_array<std::uint16_t>& remap);
// Extracts, bakes the scale in and cooks into the stream; false when extraction or the kit fails.
bool CookCollisionMesh(const CookingParameters& parameters, MemoryStreamBuffer& stream);
// A new stream with the unscaled cook, returned even when cooking failed (it then makes no mesh).
MemoryStreamBuffer* CookCollisionMeshToStream(Mesh& mesh, bool convex);
// A kit mesh from cooked data; null for data that is not a whole, intact cook of that kind.
PhysicsMesh* CreatePhysicsMeshFromCookedData(bool convex, const CookedMeshData& data);
// Cooks and makes a kit mesh that belongs to the caller; null on failure.
PhysicsMesh* CreateScaledPhysicsMesh(const CookingParameters& parameters);
void ReleasePhysicsMesh(bool convex, PhysicsMesh* mesh);

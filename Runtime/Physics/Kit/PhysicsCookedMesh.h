#pragma once

// The cooked stream of triangle, convex and cloth meshes: our own versioned format.
//   "MPHC", version (uint16), kind (uint16), vertex count, triangle count, flags (uint32 each),
//   vertices (three floats each), triangles (three uint32 each), FNV-1a checksum of all before it.
// Little-endian. Readers check every count against the bytes that remain, every index against the
// vertex count, every vertex for finiteness and the checksum; anything else gives false.

#include "Runtime/Physics/Kit/PhysicsKitTypes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

enum PhysicsCookedMeshKind : std::uint16_t
{
    kPhysicsCookedTriangleMesh = 1,
    kPhysicsCookedConvexMesh = 2,
    kPhysicsCookedClothMesh = 3,
};

constexpr std::uint16_t kPhysicsCookedMeshVersion = 1;
// Larger inputs are refused rather than cooked into streams no reader should trust.
constexpr std::uint32_t kPhysicsCookedMeshMaxVertices = 1u << 24;
constexpr std::uint32_t kPhysicsCookedMeshMaxTriangles = 1u << 25;

struct PhysicsCookedMesh
{
    std::uint16_t kind = kPhysicsCookedTriangleMesh;
    std::uint32_t flags = 0;
    std::vector<Vector3f> vertices;
    std::vector<std::uint32_t> triangles; // three per triangle
};

// Reads the cooking input (strides, 16- or 32-bit indices, flipped winding); false on an index
// outside the vertices, a non-finite vertex, a null array with a count, or sizes over the limits.
bool ReadPhysicsCookingMesh(const PhysicsCookingMesh& input, PhysicsCookedMesh& mesh);
// Replaces the vertices and triangles with their convex hull; false when the points span no volume.
bool MakePhysicsConvexHull(PhysicsCookedMesh& mesh);
void WritePhysicsCookedMesh(const PhysicsCookedMesh& mesh, std::vector<std::uint8_t>& stream);
bool ReadPhysicsCookedMesh(const std::uint8_t* data, std::size_t size, std::uint16_t expectedKind,
                           PhysicsCookedMesh& mesh);

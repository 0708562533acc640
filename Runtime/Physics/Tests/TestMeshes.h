/*
 * Makes meshes in memory for tests. A maker first puts positions into a newly produced Mesh
 * object, then hands 16-bit indices to one submesh, and returns a raw pointer without keeping
 * track of it.
 */
#pragma once

// Small generated meshes for the collision-mesh and mesh-collider tests.

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/ClassRegistry.h"

#include <gtest/gtest.h>

#include <vector>

inline Mesh* MakeTestMesh(const std::vector<Vector3f>& positions)
{
    Mesh* mesh = static_cast<Mesh*>(ProduceObject(ClassID::Mesh, 0, kMemBaseObject, kCreateObjectDefault));
    mesh->SetVertices(positions.data(), std::uint32_t(positions.size()));
    return mesh;
}

inline void SetTestSubMesh(Mesh& mesh, std::uint32_t subMesh, const std::vector<std::uint16_t>& indices, int topology)
{
    // The count only grows: submesh 2 on a mesh with one submesh raises it to 3, and a lower index
    // leaves the others in place.
    if (mesh.GetSubMeshCount() <= subMesh)
        mesh.SetSubMeshCount(subMesh + 1);
    EXPECT_TRUE(mesh.SetIndices(indices.data(), std::uint32_t(indices.size()), subMesh, topology, kSetIndicesInput16Bit));
}

// A cube of half size 1 with four vertices per face (24), two triangles per face.
inline Mesh* MakeTestCube()
{
    std::vector<Vector3f> positions;
    std::vector<std::uint16_t> indices;
    for (int axis = 0; axis < 3; ++axis)
        for (float side : {-1.0f, 1.0f})
        {
            // Indices count from the face's first vertex: the second face starts at 4 and gets 4,
            // 5, 7, 4, 7, 6.
            const std::uint16_t first = std::uint16_t(positions.size());
            // Bit 0 of the corner picks the sign on the next axis and bit 1 on the one after, so
            // corner 2 of an x face has y = -1 and z = 1.
            for (int corner = 0; corner < 4; ++corner)
            {
                float p[3];
                p[axis] = side;
                p[(axis + 1) % 3] = (corner & 1) ? 1.0f : -1.0f;
                p[(axis + 2) % 3] = (corner & 2) ? 1.0f : -1.0f;
                positions.push_back(Vector3f(p[0], p[1], p[2]));
            }
            for (std::uint16_t i : {0, 1, 3, 0, 3, 2})
                indices.push_back(std::uint16_t(first + i));
        }
    Mesh* mesh = MakeTestMesh(positions);
    SetTestSubMesh(*mesh, 0, indices, kPrimitiveTriangles);
    return mesh;
}

// One triangle in the y = 0 plane.
inline Mesh* MakeTestTriangle()
{
    Mesh* mesh = MakeTestMesh({Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 0, 1)});
    SetTestSubMesh(*mesh, 0, {0, 1, 2}, kPrimitiveTriangles);
    return mesh;
}

#pragma once

// CPU deformation of skinned meshes: blend shapes applied to the source vertices, then positions,
// normals and tangents transformed by a palette of bone matrices with one, two or four weighted
// bones per vertex. The device runs one job per request on the job scheduler.
#include <cstdint>

#include "Runtime/Foundation/Math/Matrix4x4.h"

struct BlendShapeData;

// One renderer's deformation of one frame. Source and destination hold stream 0 of the skinned
// layout: position (3 floats at 0), then normal (3 floats) and tangent (4 floats) when present.
struct SkinMeshInfo
{
    // 1, 2 or 4.
    std::int32_t bonesPerVertex = 0;
    // 1: one bone index per vertex; 2: TwoBoneInfluence; 4: BoneInfluence.
    const void* influences = nullptr;
    // 0: no skinning.
    std::int32_t boneCount = 0;
    const void* source = nullptr;
    void* destination = nullptr;
    std::int32_t sourceStride = 0;
    std::int32_t destinationStride = 0;
    std::int32_t normalOffset = 0;
    std::int32_t tangentOffset = 0;
    bool hasNormals = false;
    bool hasTangents = false;
    std::int32_t vertexCount = 0;
    // The request's own memory: the matrices, then the blend-shape weights.
    void* block = nullptr;
    Matrix4x4f* matrices = nullptr;
    float* blendShapeWeights = nullptr;
    std::int32_t blendShapeCount = 0;
    const BlendShapeData* blendShapes = nullptr;
    // GPU requests are never deformed here.
    bool gpu = false;
    void* gpuSkinningInfo = nullptr;
};

// boneCount matrices then blendShapeCount weights in one 64-byte aligned block (none for 0).
void AllocateSkinBlock(SkinMeshInfo& info);
void FreeSkinBlock(SkinMeshInfo& info);

// The whole deformation: blend shapes, then skinning, into the destination.
void DeformSkinnedMesh(SkinMeshInfo& info);
// Copies the source vertices to out, then adds the weighted blend-shape frames.
void ApplyBlendShapes(const SkinMeshInfo& info, std::uint8_t* out);

enum class SkinKernels
{
    // Four-wide: the kernels the player runs.
    Vector,
    // One component at a time; the reference the vector kernels are tested against.
    Scalar,
};
// Skins source into destination with the kernel for the request's bones and channels.
void SkinVertices(const SkinMeshInfo& info, SkinKernels kernels = SkinKernels::Vector);

namespace Meshes
{
// The device's skinning jobs: records are SkinMeshInfo, jobs run DeformSkinnedMesh, released
// records free their blocks.
void InstallSkinningHooks();
} // namespace Meshes

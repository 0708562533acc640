#pragma once

#include <map>

#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/GfxDevice/D3D11/D3D11Api.h"
#include "Runtime/GfxDevice/GPUSkinningInfo.h"

// Skinning on the GPU: a vertex program blends each source vertex by its bones' matrices and
// stream output writes the results into the mesh's destination vertex buffer, which the normal
// draw then reads. The source vertices and influences live in dynamic vertex buffers of the
// skinning object; the bones' upper three rows live in a constant buffer of `boneCapacity` bones.
struct GPUSkinningInfoD3D11 : GPUSkinningInfo
{
    ~GPUSkinningInfoD3D11() override;
    bool HasSourceData() const override { return sourceBuffer != nullptr; }

    ID3D11Buffer* sourceBuffer = nullptr;
    ID3D11Buffer* boneInfluenceBuffer = nullptr;
    ID3D11Buffer* boneConstantBuffer = nullptr;
    // A power of two, at least 32, once poses were given; at most the 1365 bones a constant buffer
    // holds.
    int boneCapacity = 0;
    // A pose count above what a constant buffer holds has been reported for this mesh.
    bool boneOverflowReported = false;
};

// A skinning program turned into the vertex shader and the stream-output geometry shader, with
// the input layout that feeds it.
struct StreamOutSkinShader
{
    ID3D11GeometryShader* geometryShader = nullptr;
    ID3D11VertexShader* vertexShader = nullptr;
    ID3D11InputLayout* inputLayout = nullptr;
};

// The device's skinning state: the shaders made so far (kept for the device's life), the one in
// the pipeline during a run of skinning calls, what the run displaced, and the depth-stencil state
// that skins without depth.
struct SkinningStateD3D11
{
    std::map<UInt32, StreamOutSkinShader> shaders;
    const StreamOutSkinShader* current = nullptr;
    ID3D11VertexShader* savedVertexShader = nullptr;
    ID3D11GeometryShader* savedGeometryShader = nullptr;
    ID3D11PixelShader* savedPixelShader = nullptr;
    std::uint32_t savedTopology = 0;
    ID3D11Buffer* savedConstantBuffer = nullptr;
    ID3D11DepthStencilState* noDepthState = nullptr;
};

// Bytes per vertex of the influences for 1, 2 or 4 bones (0 for any other count).
int SkinningInfluenceStrideD3D11(int bonesPerVertex);
// The buffer holding `size` bytes of data: kept when its size matches (and then written only with
// forceWrite), otherwise made anew as a dynamic vertex buffer. Null when it cannot be made.
ID3D11Buffer* UpdateDynamicBufferD3D11(ID3D11Buffer* buffer, UInt32 size, const void* data, bool forceWrite);
void UpdateSkinSourceDataD3D11(GPUSkinningInfoD3D11& info, const void* vertices, const void* boneInfluences,
                               bool forceWrite);
void UpdateSkinBonePosesD3D11(GPUSkinningInfoD3D11& info, int boneCount, const Matrix4x4f* bones);

#pragma once

// Skinning on the GPU for the ES 3.0 device: a generated vertex program reads the source vertices
// and bone influences, multiplies them by the bone matrices and writes position, normal and
// tangent into the destination buffer through transform feedback, with rasterization off. The
// bones reach the program through a uniform array, a uniform block or a float texture, whichever
// the device can hold.

#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/GfxDevice/GPUSkinningInfo.h"

#include <cstdint>
#include <string>
#include <vector>

class DataBufferGLES30;

enum BoneStorageKindGLES30
{
    kBoneUniformArray = 0,
    kBoneUniformBlock = 1,
    kBoneTexture = 2,
};

// Where the bone matrices live: the upper three rows of each 4 x 4 matrix, 12 floats per bone.
class BoneStorageGLES30
{
public:
    virtual ~BoneStorageGLES30() = default;
    virtual float* Reserve(int floats) = 0;
    virtual void Commit() = 0;
    virtual void Bind(int location) = 0;
    virtual void AfterDraw() = 0;
    virtual bool CanHold(int bones) const = 0;
    virtual int Kind() const = 0;
};

struct SkinningProgramGLES30
{
    unsigned program = 0;
    unsigned vertexShader = 0;
    int bonesLocation = -1; // uniform array location, block index or sampler location
    int attributes[5] = {-1, -1, -1, -1, -1};
};

struct GPUSkinningInfoGLES30 : GPUSkinningInfo
{
    ~GPUSkinningInfoGLES30() override;
    bool HasSourceData() const override { return m_SourceBuffer != 0; }

    unsigned m_SourceBuffer = 0;
    std::size_t m_SourceSize = 0;
    BoneStorageGLES30* m_Bones = nullptr;
    int m_BoneCount = 0; // rounded up to a multiple of 8
    unsigned m_VertexArray = 0;
    unsigned m_TransformFeedback = 0;
    const SkinningProgramGLES30* m_Program = nullptr;
};

// The vertex program text for a configuration (bone count already rounded).
std::string BuildSkinningVertexShaderGLES30(UInt32 channelMask, int bonesPerVertex, int boneCount, int storageKind);
// Byte stride of the interleaved source: the mesh's data plus the influences.
int SkinningSourceStrideGLES30(int meshStride, int bonesPerVertex);
// Deletes every cached program, its vertex shader and the shared fragment shader.
void DeleteSkinningProgramsGLES30();

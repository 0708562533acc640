#pragma once

#include <cstdint>

#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Strings/EngineString.h"

// Types that the device operations take. Records that belong to other layers (state
// descriptors, programs, property sheets, meshes) are only named here; the device interface
// passes them through without looking inside.

typedef std::uint8_t UInt8;
typedef std::uint16_t UInt16;
typedef std::uint32_t UInt32;

typedef UInt32 TextureID;
typedef UInt32 ComputeBufferID;

enum GfxDeviceRenderer : int
{
    kGfxRendererOpenGL = 0,
    kGfxRendererD3D9 = 1,
    kGfxRendererD3D11 = 2,
    kGfxRendererNull = 4,
    kGfxRendererOpenGLES20 = 8,
    kGfxRendererOpenGLES20Desktop = 10,
    kGfxRendererOpenGLES30 = 11,
};

enum ShaderType : int
{
    kShaderNone = 0,
    kShaderVertex = 1,
    kShaderFragment = 2,
    kShaderGeometry = 3,
    kShaderHull = 4,
    kShaderDomain = 5,
    kShaderTypeCount = 6,
};

enum MeshTopology : int
{
    kPrimitiveTriangles = 0,
    kPrimitiveTriangleStripDeprecated = 1,
    kPrimitiveQuads = 2,
    kPrimitiveLines = 3,
    kPrimitiveLineStrip = 4,
    kPrimitivePoints = 5,
};

enum TextureDimension : int
{
    kTexDim2D = 2,
    kTexDim3D = 3,
    kTexDimCUBE = 4,
};

// Bits 0-1 the normalization mode, bit 2 a mirroring scale (TransformTypeBits of the math
// layer).
typedef UInt32 TransformType;

enum ClearFlags : UInt32
{
    kGfxClearColor = 1,
    kGfxClearDepth = 2,
    kGfxClearStencil = 4,
};

enum GfxPrimitiveType : int
{
    kImmediateTriangles = 0,
    kImmediateTriangleStrip = 1,
    kImmediateQuads = 2,
    kImmediateLines = 3,
};

struct GfxVertexLight
{
    float position[4];
    float spotDirection[4];
    float color[4];
    float range;
    float quadAtten;
    float spotAngle;
    int type;
};
static_assert(sizeof(GfxVertexLight) == 64, "a light is copied as one 64-byte block");

struct GfxFogParams
{
    int mode;
    float color[4];
    float start;
    float end;
    float density;
};

// The head every render surface record shares.
struct RenderSurfaceBase
{
    TextureID textureID;
    int width;
    int height;
    int samples;
    UInt32 createFlags;
    bool colorSurface;
    bool backBuffer;
};
typedef RenderSurfaceBase* RenderSurfaceHandle;

struct SparseTextureInfo
{
    int tileWidth;
    int tileHeight;
};

// Opaque records of other layers.
struct DeviceBlendState;
struct DeviceDepthState;
struct DeviceStencilState;
struct DeviceRasterState;
struct BlendStateDesc;
struct DepthStateDesc;
struct StencilStateDesc;
struct RasterStateDesc;
struct TextureCombinersHandleRecord;
typedef TextureCombinersHandleRecord* TextureCombinersHandle;
struct ShaderLabTextureStages;
class ShaderPropertySheet;
struct ShaderFloatValue;
struct ShaderVectorValue;
class MaterialPropertyBlock;
struct ShaderSubProgram;
struct TexEnvData;
struct GpuProgram;
struct GpuProgramParameters;
struct GfxGpuProgramCreateOutput;
struct GPUSkinningInfo;
struct SkinMeshInfo;
struct ChannelBinding;
class GfxDisplayList;
struct GfxPresentParams;
struct ImageReference;
struct ConstantBufferName;
struct ComputeProgramRecord;
typedef ComputeProgramRecord* ComputeProgramHandle;
struct ConstantBufferRecord;
typedef ConstantBufferRecord* ConstantBufferHandle;

// What a compute dispatch binds, in the order the compute layer hands it over. Arrays hold at
// least `count` entries; a negative bind point leaves that buffer unbound.
struct ComputeConstantBufferUpdate
{
    int count;
    const ConstantBufferHandle* buffers;
    UInt32 dirtyMask;
    int dataSize;
    const void* data;
    const UInt32* sizes;
    const UInt32* offsets;
    const int* bindPoints;
};
struct ComputeResourceUpdate
{
    int textureCount;
    const TextureID* textures;
    const UInt32* textureBindPoints;
    int samplerCount;
    const UInt32* samplers;
    int inBufferCount;
    const ComputeBufferID* inBuffers;
    const UInt32* inBufferBindPoints;
    int outCount;
    const ComputeBufferID* outBuffers;
    const TextureID* outTextures;
    const UInt32* outBindPoints;
};
class VBO;
class DynamicVBO;

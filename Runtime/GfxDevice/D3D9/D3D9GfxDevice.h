#pragma once

#include <map>
#include <vector>

#include "Runtime/GfxDevice/D3D9/D3D9ConstantCache.h"
#include "Runtime/GfxDevice/D3D9/D3D9DynamicVBO.h"
#include "Runtime/GfxDevice/D3D9/D3D9FixedFunction.h"
#include "Runtime/GfxDevice/D3D9/D3D9RenderStates.h"
#include "Runtime/GfxDevice/D3D9/D3D9Textures.h"
#include "Runtime/GfxDevice/D3D9/D3D9VBO.h"
#include "Runtime/GfxDevice/MatrixState.h"
#include "Runtime/GfxDevice/GfxDeviceAnswers.h"
#include "Runtime/GfxDevice/GfxThreadableDevice.h"

class IDirect3DQuery9;

class D3D9GfxDevice;

// One immediate-mode vertex as the immediate declaration reads it (124 bytes).
struct D3D9ImmediateVertex
{
    enum { kUnits = 8 };
    float position[3] = {};
    float normal[3] = {};
    D3DCOLOR color = 0;
    float texCoords[kUnits][3] = {};
};
static_assert(sizeof(D3D9ImmediateVertex) == 124, "immediate vertices are drawn with a stride of 124");

// Immediate mode: the vertices of the batch, the vertex the next one copies, the primitive mode,
// the declaration (made on first draw) and the indices of quads drawn as triangles.
struct D3D9ImmediateState
{
    enum { kQuadCount = 8192 };
    D3D9ImmediateState();
    ~D3D9ImmediateState();
    void Clear();
    void ReleaseDeclaration();
    std::vector<D3D9ImmediateVertex> vertices;
    D3D9ImmediateVertex current;
    GfxPrimitiveType mode = kImmediateTriangles;
    IDirect3DVertexDeclaration9* declaration = nullptr;
    std::vector<UInt16> quadIndices;
};

// The operations whose body, on this device, is "no effect" (or a zero answer), generated from
// the operation list so that none is left pure; the device below overrides the ones it has.
class D3D9GfxDeviceDefaults : public GfxThreadableDevice
{
public:
#define D3D9_DEFAULT_OP_NONE(Result, Name, Params) \
    Result Name Params override                    \
    {                                              \
        return GfxZeroAnswer<Result>();            \
    }
#define D3D9_DEFAULT_OP_SPECIAL(Result, Name, Params)
#define D3D9_DEFAULT_OP_KEEP(Result, Name, Params)
#define D3D9_DEFAULT_OP(ordinal, Name, Result, Params, Args, Base, Null) D3D9_DEFAULT_OP_##Null(Result, Name, Params)
    GFX_DEVICE_OPERATIONS(D3D9_DEFAULT_OP)
    GFX_THREADABLE_DEVICE_OPERATIONS(D3D9_DEFAULT_OP)
#undef D3D9_DEFAULT_OP
#undef D3D9_DEFAULT_OP_KEEP
#undef D3D9_DEFAULT_OP_SPECIAL
#undef D3D9_DEFAULT_OP_NONE
};

// The Direct3D 9 device: a real back end, which the render worker can drive.
class D3D9GfxDevice : public D3D9GfxDeviceDefaults
{
public:
    D3D9GfxDevice();
    ~D3D9GfxDevice() override;

    void InvalidateState() override;
    const DeviceBlendState* CreateBlendState(const BlendStateDesc& desc) override;
    const DeviceDepthState* CreateDepthState(const DepthStateDesc& desc) override;
    const DeviceStencilState* CreateStencilState(const StencilStateDesc& desc) override;
    const DeviceRasterState* CreateRasterState(const RasterStateDesc& desc) override;
    void SetBlendState(const DeviceBlendState* state, float alphaRef) override;
    void SetRasterState(const DeviceRasterState* state) override;
    void SetDepthState(const DeviceDepthState* state) override;
    void SetStencilState(const DeviceStencilState* state, int stencilRef) override;
    void SetInvertProjectionMatrix(bool invert) override;
    void SetSRGBWrite(bool enable) override;
    bool GetSRGBWrite() override;
    void SetReverseBackfacing(bool enable) override;
    void SetWireframe(bool enable) override;
    bool GetWireframe() override { return m_State.wireframe; }
    void SetNormalizationBackface(int mode, bool backface) override;
    void SetViewport(int x, int y, int width, int height) override;
    void GetViewport(int* out) override;
    void SetScissorRect(int x, int y, int width, int height) override;
    void DisableScissor() override;
    bool IsScissorEnabled() override;
    void GetScissorRect(int* out) override;
    void SetTexture(ShaderType stage, int unit, int samplerUnit, TextureID texture, TextureDimension dim,
                    float mipBias) override;
    void SetTextureParams(TextureID texture, TextureDimension dim, int filter, int wrap, int anisoLevel, bool hasMipMap,
                          int colorSpace) override;
    void UploadTexture2D(TextureID texture, TextureDimension dim, const UInt8* data, int dataSize, int width,
                         int height, int format, int mipCount, UInt32 uploadFlags, int skipMipLevels, int usageMode,
                         int colorSpace) override;
    void UploadTextureSubData2D(TextureID texture, const UInt8* data, int dataSize, int mipLevel, int x, int y,
                                int width, int height, int format, int colorSpace) override;
    void UploadTextureCube(TextureID texture, const UInt8* data, int dataSize, int faceDataSize, int size, int format,
                           int mipCount, UInt32 uploadFlags, int colorSpace) override;
    void UploadTexture3D(TextureID texture, const UInt8* data, int dataSize, int width, int height, int depth,
                         int format, int mipCount, UInt32 uploadFlags) override;
    void DeleteTexture(TextureID texture) override;
    void EnableFog(const GfxFogParams& fog) override;
    void DisableFog() override;
    void Clear(UInt32 clearFlags, const float* color, float depth, int stencil) override;
    void BeginFrame() override;
    void EndFrame() override;
    void PresentFrame() override;
    bool IsValidState() override;
    bool HandleInvalidState() override;
    void ResetDynamicResources() override;
    VBO* CreateVBO() override;
    void DeleteVBO(VBO* vbo) override;
    DynamicVBO& GetDynamicVBO() override;
    void PrepareForDraw(bool immediate) override;
    void SetShadersThreadable(GpuProgram* const* programs, const GpuProgramParameters* const* params,
                              const UInt8* const* paramValues) override;
    bool IsCombineModeSupported(UInt32) override { return true; }
    bool IsShaderActive(ShaderType type) override;
    void DestroySubProgram(ShaderSubProgram* subprogram) override;
    void SetColor(const float* color) override;
    void ImmediateBegin(GfxPrimitiveType type) override;
    void ImmediateSetNormal(float x, float y, float z) override;
    void ImmediateSetColor(float r, float g, float b, float a) override;
    void ImmediateSetTexCoordAll(float x, float y, float z) override;
    void ImmediateSetTexCoord(int unit, float x, float y, float z) override;
    void ImmediateAddVertex(float x, float y, float z) override;
    void ImmediateEnd() override;
    int GetImmediateVertexCount() const { return int(m_Immediate.vertices.size()); }
    void SetRenderTargets(int count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth, int mipLevel,
                          int cubeFace) override;
    RenderSurfaceHandle CreateRenderColorSurface(TextureID texture, int width, int height, int samples, int depth,
                                                 TextureDimension dim, int format, UInt32 createFlags) override;
    RenderSurfaceHandle CreateRenderDepthSurface(TextureID texture, int width, int height, int samples,
                                                 TextureDimension dim, int depthFormat, UInt32 createFlags) override;
    void DestroyRenderSurface(RenderSurfaceHandle& surface) override;
    RenderSurfaceHandle GetActiveRenderColorSurface(int index) override;
    RenderSurfaceHandle GetActiveRenderDepthSurface() override;
    int GetCurrentTargetWidth() override { return m_CurrentTargetWidth; }
    int GetCurrentTargetHeight() override { return m_CurrentTargetHeight; }
    void SetCurrentTargetSize(int width, int height) override;
    void SetBackBufferSize(int width, int height) override;
    void ResolveColorSurface(RenderSurfaceHandle source, RenderSurfaceHandle destination) override;
    void ResolveDepthIntoTexture(RenderSurfaceHandle color, RenderSurfaceHandle depth) override;
    bool CaptureScreenshot(int left, int bottom, int width, int height, UInt8* rgba) override;
    bool ReadPixelsIntoImage(ImageReference& image, int left, int bottom, int width, int height, int destX,
                             int destY) override;
    void CopyBackBufferIntoRenderTexture(RenderSurfaceHandle destination, RenderSurfaceHandle depth, int x, int y,
                                         int width, int height) override;
    void* GetNativeGfxDevice() override;
    void* GetNativeTexturePointer(TextureID texture) override { return m_Textures.FindTexture(texture); }
    TextureCombinersHandle CreateTextureCombiners(int count, const ShaderLabTextureStages* stages,
                                                  const ShaderPropertySheet* props, bool hasVertexColorOrLighting,
                                                  bool usesAddSpecular) override;
    void DeleteTextureCombiners(TextureCombinersHandle& combiners) override;
    void SetTextureCombiners(TextureCombinersHandle combiners, const ShaderPropertySheet* props) override;
    void SetWorldMatrix(const float* matrix) override;
    void SetViewMatrix(const float* matrix) override;
    void SetProjectionMatrix(const Matrix4x4f& matrix) override;
    void GetWorldViewMatrix(float* out) override;
    const float* GetWorldMatrix() override;
    const float* GetViewMatrix() override;
    const float* GetProjectionMatrix() override;
    const float* GetDeviceProjectionMatrix() override;
    void SetFFLighting(bool on, bool separateSpecular, int colorMaterial) override;
    void SetMaterial(const float* ambient, const float* diffuse, const float* specular, const float* emission,
                     float shininess) override;
    void SetLight(int light, const GfxVertexLight& data) override;
    void DisableLights(int startLight) override;
    void SetAmbient(const float* ambient) override;
    void SetTextureTransform(int unit, TextureDimension dim, int texGen, bool identity, const float* matrix) override;
    // The fixed-function vertex side of a draw's preparation: the generated shader for buffer
    // draws, the runtime's pipeline for immediate ones.
    void ApplyFixedFunctionVertexProcessing(bool immediate, bool vertexProgramActive);
    std::uint64_t FixedFunctionKey() const { return m_FFKey; }
    const FFVertexState& FixedFunctionState() const { return m_FFState; }
    MatrixState& GetMatrixState() { return m_Matrices; }
    // The render worker's half of SetTextureCombiners.
    void SetTextureCombinersThreadable(TextureCombinersHandle combiners, const TexEnvData* bindings,
                                       const float (*texColors)[4]) override;

    // Every sampler that holds the texture lets it go (on the device too), so that it is not
    // sampled while it is rendered into.
    void UnbindTextureEverywhere(TextureID texture);

    bool IsDeviceLost() const { return m_DeviceLost; }
    void SetDeviceLost(bool lost) { m_DeviceLost = lost; }
    void SetFrameOpen(bool open) { m_FrameOpen = open; }
    int GetDynamicResourceResetCount() const { return m_DynamicResourceResets; }
    D3D9ConstantCache& VertexConstants() { return m_VertexConstants; }
    D3D9ConstantCache& PixelConstants() { return m_PixelConstants; }
    const DeviceStateD3D9& GetDeviceState() const { return m_State; }
    TexturesD3D9& Textures() { return m_Textures; }
    D3D9VertexDeclarations& VertexDeclarations() { return m_VertexDeclarations; }
    D3D9CustomIndexBuffer& CustomIndexBuffer() { return m_CustomIndices; }
    D3D9DefaultVertexColors& DefaultVertexColors() { return m_DefaultColors; }
    // The fixed-function inputs of a buffer draw: which units take coordinates from the mesh and
    // whether it brings colours (called after the declaration is set).
    void SetFixedFunctionInputs(const ChannelBinding& channels);
    // The fog values last sent (mode -1 and values -1 when unknown).
    const GfxFogParams& GetFogParams() const { return m_Fog; }
    // Rebuilds the process-wide cull table from the projection and facing flags, re-sending the
    // cull mode when its value changed.
    void UpdateCullTable();
    // The eight stencil values last sent, to the faces the projection gives them.
    void SetD3D9StencilFaces(bool invertProjection);

private:
    void SendState(std::uint32_t state, std::uint32_t value);
    // Built-in matrices of a draw, and the pending per-draw values.
    Matrix4x4f PerDrawMatrix(int entry);
    void WriteBuiltinMatrices(const BuiltinShaderParamIndices& indices, D3D9ConstantCache& cache, bool vertexTable);
    void ApplyPropertyBlock();
    void LimitFrameLatency();
    void ReleaseFrameQueries();

    bool m_DeviceLost = false;
    // Fixed-function vertex state and the matrices (the device projection is the base's
    // built-in projection).
    void ResetFixedFunctionVertexState();
    // The device projection to the runtime, its z turned towards Direct3D's view space.
    void SendProjectionTransform();
    std::uint64_t m_FFKey = 0;
    FFVertexState m_FFState = {};
    FFApplyCache m_FFCache;
    MatrixState m_Matrices;
    Matrix4x4f m_Projection;
    bool m_LastDrawImmediate = false;
    DeviceStateD3D9 m_State;
    int m_NormalizationMode = 0;
    GfxFogParams m_Fog = {};
    TexturesD3D9 m_Textures;
    D3D9VertexDeclarations m_VertexDeclarations;
    D3D9CustomIndexBuffer m_CustomIndices;
    D3D9DefaultVertexColors m_DefaultColors;
    D3D9DynamicVBO* m_DynamicVBO = nullptr;
    D3D9ImmediateState m_Immediate;
    void DeleteDynamicVBO();
    // 16 pixel samplers, then 4 vertex samplers: the texture and mip bias each holds.
    struct SamplerBinding
    {
        TextureID texture;
        float mipBias;
    };
    enum { kPixelSamplers = 16, kVertexSamplers = 4 };
    SamplerBinding m_Samplers[kPixelSamplers + kVertexSamplers];
    void ForgetSamplersOf(TextureID texture);
    DeviceStateCache<BlendStateDesc, BlendStateD3D9> m_BlendStates;
    DeviceStateCache<DepthStateDesc, DepthStateD3D9> m_DepthStates;
    DeviceStateCache<StencilStateDesc, StencilStateD3D9> m_StencilStates;
    DeviceStateCache<RasterStateDesc, RasterStateD3D9> m_RasterStates;
    const BlendStateD3D9* m_CurrentBlend = nullptr;
    const DepthStateD3D9* m_CurrentDepth = nullptr;
    const StencilStateD3D9* m_CurrentStencil = nullptr;
    const RasterStateD3D9* m_CurrentRaster = nullptr;
    D3D9ConstantCache m_VertexConstants;
    D3D9ConstantCache m_PixelConstants;
    std::vector<IDirect3DQuery9*> m_FrameQueries;
    int m_DynamicResourceResets = 0;
    int m_CurrentTargetWidth = 0, m_CurrentTargetHeight = 0;
    int m_BackBufferWidth = 0, m_BackBufferHeight = 0;
};

// The device creator of renderer kind 1: null when Direct3D 9 is not there (this system has it
// only when a test provides the recording stand-in).
GfxDevice* CreateD3D9GfxDevice(bool useReference);
// Where creation finds the window it presents to and its client size (the screen manager's).
typedef void (*D3D9WindowQuery)(void** window, int* width, int* height);
void SetD3D9WindowQuery(D3D9WindowQuery query);
// Registers the creator with the device choice (one call at start-up).
void InstallD3D9GfxDevice();
// The device of this process while it lives.
D3D9GfxDevice* GetRealD3D9GfxDevice();

// The shader constant caches of the back-end device (null without one).
D3D9ConstantCache* GetD3D9VertexConstantCache();
D3D9ConstantCache* GetD3D9PixelConstantCache();

// Recovery from a lost device.
void SetDeviceLost(bool lost);
bool ResetD3DDevice();
bool HandleD3DDeviceLost();

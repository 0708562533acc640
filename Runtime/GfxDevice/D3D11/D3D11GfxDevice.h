#pragma once

#include <array>
#include <map>
#include <vector>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/GfxDevice/DeviceStateCache.h"
#include "Runtime/GfxDevice/D3D11/D3D11ConstantBuffers.h"
#include "Runtime/GfxDevice/D3D11/D3D11InputLayouts.h"
#include "Runtime/GfxDevice/D3D11/D3D11Skinning.h"
#include "Runtime/GfxDevice/D3D11/D3D11Surfaces.h"
#include "Runtime/GfxDevice/D3D11/D3D11Textures.h"
#include "Runtime/GfxDevice/D3D11/D3D11VertexBuffers.h"
#include "Runtime/GfxDevice/D3D11/FixedFunctionShadersD3D11.h"
#include "Runtime/GfxDevice/GfxDeviceAnswers.h"
#include "Runtime/GfxDevice/GfxThreadableDevice.h"
#include "Runtime/GfxDevice/MatrixState.h"

struct D3D11ShaderProgram;

// The operations whose body, on this device, is still "no effect", generated from the operation
// list so that none is left pure; the device below overrides the ones it has built.
class D3D11GfxDeviceDefaults : public GfxThreadableDevice
{
public:
#define D3D11_DEFAULT_OP_NONE(Result, Name, Params) \
    Result Name Params override                     \
    {                                               \
        return GfxZeroAnswer<Result>();             \
    }
#define D3D11_DEFAULT_OP_SPECIAL(Result, Name, Params)
#define D3D11_DEFAULT_OP_KEEP(Result, Name, Params)
#define D3D11_DEFAULT_OP(ordinal, Name, Result, Params, Args, Base, Null) D3D11_DEFAULT_OP_##Null(Result, Name, Params)
    GFX_DEVICE_OPERATIONS(D3D11_DEFAULT_OP)
    GFX_THREADABLE_DEVICE_OPERATIONS(D3D11_DEFAULT_OP)
#undef D3D11_DEFAULT_OP
#undef D3D11_DEFAULT_OP_KEEP
#undef D3D11_DEFAULT_OP_SPECIAL
#undef D3D11_DEFAULT_OP_NONE
};

// The Direct3D 11 device.
class D3D11GfxDevice : public D3D11GfxDeviceDefaults
{
public:
    D3D11GfxDevice();
    ~D3D11GfxDevice() override;

    void InvalidateState() override;
    const DeviceBlendState* CreateBlendState(const BlendStateDesc& desc) override;
    const DeviceDepthState* CreateDepthState(const DepthStateDesc& desc) override;
    const DeviceStencilState* CreateStencilState(const StencilStateDesc& desc) override;
    const DeviceRasterState* CreateRasterState(const RasterStateDesc& desc) override;
    void SetBlendState(const DeviceBlendState* state, float alphaRef) override;
    void SetRasterState(const DeviceRasterState* state) override;
    void SetDepthState(const DeviceDepthState* state) override;
    void SetStencilState(const DeviceStencilState* state, int stencilRef) override;
    void SetReverseBackfacing(bool enable) override;
    void SetWireframe(bool enable) override;
    bool GetWireframe() override { return m_Wireframe; }
    void SetNormalizationBackface(int mode, bool backface) override;
    void SetInvertProjectionMatrix(bool enable) override;
    void SetWorldMatrix(const float* matrix) override;
    void SetViewMatrix(const float* matrix) override;
    void SetProjectionMatrix(const Matrix4x4f& matrix) override;
    void GetWorldViewMatrix(float* out) override;
    const float* GetWorldMatrix() override { return m_Matrices.world.GetPtr(); }
    const float* GetViewMatrix() override { return m_BuiltinValues.matrices[kBuiltinMatrixView].GetPtr(); }
    const float* GetProjectionMatrix() override { return m_Projection.GetPtr(); }
    const float* GetDeviceProjectionMatrix() override { return m_DeviceProjection.GetPtr(); }
    TextureCombinersHandle CreateTextureCombiners(int count, const ShaderLabTextureStages* stages,
                                                  const ShaderPropertySheet* props, bool hasVertexColorOrLighting,
                                                  bool usesAddSpecular) override;
    void DeleteTextureCombiners(TextureCombinersHandle& combiners) override;
    void SetTextureCombiners(TextureCombinersHandle combiners, const ShaderPropertySheet* props) override;
    void SetTextureCombinersThreadable(TextureCombinersHandle combiners, const TexEnvData* bindings,
                                       const float (*texColors)[4]) override;
    void SetFFLighting(bool on, bool separateSpecular, int colorMaterial) override;
    void SetMaterial(const float* ambient, const float* diffuse, const float* specular, const float* emission,
                     float shininess) override;
    void SetColor(const float* color) override;
    void SetAmbient(const float* ambient) override;
    void SetTextureTransform(int unit, TextureDimension dim, int texGen, bool identity, const float* matrix) override;
    void DisableLights(int startLight) override;
    void SetLight(int light, const GfxVertexLight& data) override;
    void DestroySubProgram(ShaderSubProgram* subprogram) override;
    bool CaptureScreenshot(int left, int bottom, int width, int height, UInt8* rgba) override;
    bool ReadPixelsIntoImage(ImageReference& image, int left, int bottom, int width, int height, int destX,
                             int destY) override;
    void CopyBackBufferIntoRenderTexture(RenderSurfaceHandle color, RenderSurfaceHandle depth, int x, int y, int width,
                                         int height) override;
    void SetShadersThreadable(GpuProgram* const* programs, const GpuProgramParameters* const* params,
                              const UInt8* const* paramValues) override;
    bool IsShaderActive(ShaderType type) override;
    bool IsCombineModeSupported(UInt32) override { return true; }
    void EnableFog(const GfxFogParams& fog) override;
    void DisableFog() override;
    void Clear(UInt32 clearFlags, const float* color, float depth, int stencil) override;
    void SetSRGBWrite(bool enable) override;
    bool GetSRGBWrite() override { return m_SRGBWrite; }
    void SetViewport(int x, int y, int width, int height) override;
    void GetViewport(int* out) override;
    void SetScissorRect(int x, int y, int width, int height) override;
    void DisableScissor() override;
    bool IsScissorEnabled() override { return m_ScissorEnabled; }
    void GetScissorRect(int* out) override;
    void EnsureConstantBuffer(const ConstantBufferName* name, int sizeInBytes) override;

    RenderSurfaceHandle CreateRenderColorSurface(TextureID texture, int width, int height, int samples, int depth,
                                                 TextureDimension dim, int format, UInt32 createFlags) override;
    RenderSurfaceHandle CreateRenderDepthSurface(TextureID texture, int width, int height, int samples,
                                                 TextureDimension dim, int depthFormat, UInt32 createFlags) override;
    void DestroyRenderSurface(RenderSurfaceHandle& surface) override;
    void SetRenderTargets(int count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth, int mipLevel,
                          int cubeFace) override;
    RenderSurfaceHandle GetActiveRenderColorSurface(int index) override;
    void ResolveColorSurface(RenderSurfaceHandle source, RenderSurfaceHandle destination) override;
    void ResolveDepthIntoTexture(RenderSurfaceHandle color, RenderSurfaceHandle depth) override;
    // A cached single-sample texture of that size and format with its view (null when it cannot
    // be made); the least recently used of eight entries makes room.
    ID3D11ShaderResourceView* GetResolveTexture(int width, int height, int format, bool srgb,
                                                ID3D11Texture2D** texture = nullptr);
    RenderSurfaceHandle GetActiveRenderDepthSurface() override;
    // Random-write targets take effect at the next render-target binding.
    void SetRandomWriteTargetTexture(int index, TextureID texture) override;
    void SetRandomWriteTargetBuffer(int index, ComputeBufferID id) override;
    void ClearRandomWriteTargets() override;

    void SetTexture(ShaderType stage, int unit, int samplerUnit, TextureID texture, TextureDimension dim,
                    float mipBias) override;
    void SetTextureParams(TextureID texture, TextureDimension dim, int filter, int wrap, int anisoLevel, bool hasMipMap,
                          int colorSpace) override;
    void UploadTexture2D(TextureID texture, TextureDimension dim, const UInt8* data, int dataSize, int width,
                         int height, int format, int mipCount, UInt32 uploadFlags, int skipMipLevels, int usageMode,
                         int colorSpace) override;
    void UploadTextureCube(TextureID texture, const UInt8* data, int dataSize, int faceDataSize, int size, int format,
                           int mipCount, UInt32 uploadFlags, int colorSpace) override;
    void UploadTexture3D(TextureID texture, const UInt8* data, int dataSize, int width, int height, int depth,
                         int format, int mipCount, UInt32 uploadFlags) override;
    void UploadTextureSubData2D(TextureID texture, const UInt8* data, int dataSize, int mipLevel, int x, int y,
                                int width, int height, int format, int colorSpace) override;
    std::intptr_t WrapExternalTexture(std::intptr_t nativeTexture) override;
    void UpdateExternalTexture(TextureID texture, std::intptr_t nativeTexture) override;
    void DeleteTexture(TextureID texture) override;
    SparseTextureInfo CreateSparseTexture(TextureID texture, int width, int height, int format, int mipCount,
                                          int colorSpace) override;
    void UploadSparseTextureTile(TextureID texture, int tileX, int tileY, int mip, const UInt8* data, int dataSize,
                                 int rowPitch) override;

    void ImmediateBegin(GfxPrimitiveType type) override;
    void ImmediateSetNormal(float x, float y, float z) override;
    void ImmediateSetColor(float r, float g, float b, float a) override;
    void ImmediateSetTexCoordAll(float x, float y, float z) override;
    void ImmediateSetTexCoord(int unit, float x, float y, float z) override;
    void ImmediateAddVertex(float x, float y, float z) override;
    void ImmediateEnd() override;

    void DrawNullGeometry(MeshTopology topology, int vertexCount, int instanceCount) override;
    void DrawNullGeometryIndirect(MeshTopology topology, ComputeBufferID bufferHandle, UInt32 bufferOffset) override;

    ComputeProgramHandle CreateComputeProgram(const UInt8* code, int size) override;
    void DestroyComputeProgram(ComputeProgramHandle& program) override;
    void DispatchComputeProgram(ComputeProgramHandle program, int x, int y, int z) override;
    void CreateComputeBuffer(ComputeBufferID id, int count, int stride, UInt32 flags) override;
    void DestroyComputeBuffer(ComputeBufferID id) override;
    void SetComputeBufferData(ComputeBufferID id, const void* data, int size) override;
    void GetComputeBufferData(ComputeBufferID id, void* dest, int size) override;
    void CopyComputeBufferCount(ComputeBufferID source, ComputeBufferID destination, UInt32 offset) override;
    void CreateComputeConstantBuffers(int count, const UInt32* sizes, ConstantBufferHandle* out) override;
    void DestroyComputeConstantBuffers(int count, ConstantBufferHandle* buffers) override;
    void UpdateComputeConstantBuffers(const ComputeConstantBufferUpdate& update) override;
    void UpdateComputeResources(const ComputeResourceUpdate& update) override;
    // Binds a compute buffer's shader-resource view (none for an unknown ID) at a slot of a stage
    // (1 vertex .. 5 domain); the texture last bound there is forgotten.
    void SetComputeBufferForStage(int stage, int slot, ComputeBufferID id);

    GPUSkinningInfo* CreateGPUSkinningInfo() override;
    void DeleteGPUSkinningInfo(GPUSkinningInfo* info) override;
    void SkinOnGPU(GPUSkinningInfo* info, bool lastThisFrame) override;
    void UpdateSkinSourceData(GPUSkinningInfo* info, const void* vertices, const void* boneInfluences,
                              bool dirty) override;
    void UpdateSkinBonePoses(GPUSkinningInfo* info, int boneCount, const Matrix4x4f* poses) override;
    // The skinning shaders for a vertex format, bones per vertex and capacity class, made on first
    // use and kept; null when no program reads that format.
    const StreamOutSkinShader* GetStreamOutSkinShader(UInt32 channelMask, int bonesPerVertex, int capacityClass);
    void ReleaseStreamOutSkinShaders();

    VBO* CreateVBO() override;
    void DeleteVBO(VBO* vbo) override;
    DynamicVBO& GetDynamicVBO() override;

    bool IsThreaded() override { return false; }
    void BeginFrame() override;
    void EndFrame() override;
    void PresentFrame() override;
    void PresentFrameFromTexture(const GfxPresentParams* params) override;
    bool IsValidState() override { return true; }
    bool HandleInvalidState() override { return true; }
    void FinishRendering() override {}
    void SetMaxBufferedFrames(int frames) override;
    int GetCurrentTargetWidth() override { return m_CurrentTargetWidth; }
    int GetCurrentTargetHeight() override { return m_CurrentTargetHeight; }
    void SetCurrentTargetSize(int width, int height) override;
    void SetBackBufferSize(int width, int height) override;
    int GetDefaultRenderTextureFormat() override { return 0; }
    int GetDefaultHDRRenderTextureFormat() override { return 2; }
    void* GetNativeGfxDevice() override;
    void* GetNativeTexturePointer(TextureID texture) override;
    void SetStereoTarget(int target) override;

    // What every draw runs once its vertex buffers are bound: render targets brought up to the
    // sRGB-write flag, the state objects, then the changed constant buffers.
    void PrepareForDraw();
    // The input signature of the vertex shader the next draw uses (set with the shader).
    const D3D11InputSignature* GetCurrentInputSignature() const { return m_CurrentInputSignature; }
    void SetCurrentInputSignature(const D3D11InputSignature* signature) { m_CurrentInputSignature = signature; }
    // The fixed-function key the calls above have filled (the fog mode is added at the draw).
    const FixedFunctionStateD3D11& GetFixedFunctionState() const { return m_FFState; }
    // Before a draw: whether its vertices carry colours (fixed-function shaders read the constant
    // colour otherwise); immediate-mode draws also read coordinate set i on unit i, mesh draws the
    // set their binding wires to each unit.
    void SetFixedFunctionVertexInputs(bool hasColors, bool immediate, const ChannelBinding* channels = nullptr);

    // The depth-stencil and rasterizer objects for the current states, made on first use and set
    // when they changed (the first steps of every draw).
    void ApplyStateObjects();
    float GetAlphaReference() const { return m_AlphaReference; }

    ConstantBuffersD3D11& GetConstantBuffers() { return m_ConstantBuffers; }
    InputLayoutCacheD3D11& GetInputLayouts() { return m_InputLayouts; }
    TexturesD3D11& GetTextures() { return m_Textures; }
    // How many frame-latency queries are pending (the CPU waits when there are more than allowed).
    int GetPendingFrameQueryCount() const { return int(m_FrameQueries.size()); }

private:
    struct BlendRecord
    {
        BlendStateDesc desc;
        ID3D11BlendState* object;
    };
    typedef std::vector<UInt8> StateObjectKey;

    void BindRenderTargets(bool force);
    // Takes the texture out of every stage and slot it is bound to.
    void UnbindTexture(TextureID texture);
    ID3D11BlendState* MakeBlendObject(const BlendStateDesc& desc);
    void ApplyDepthStencilObject();
    void ApplyRasterizerObject();
    void ReleaseStateObjects();
    // Starts a frame for the state caches: past their bound, records and platform objects that
    // are not current are released.
    void TrimStateObjects();
    void ApplyPrograms();
    void ApplyPropertyBlock();
    // The cached shader pair for the current fixed-function key (made on a miss).
    const FixedFunctionShaderPair& FindFixedFunctionPair();
    void DeleteFixedFunctionPairs();
    // Writes the per-draw matrices and the scale vector a stage reads into its constant buffers;
    // bufferNames maps an entry's buffer to a buffer name (null: the entry holds the name itself).
    void WriteBuiltinMatrices(const BuiltinShaderParamIndices& indices, const GpuProgramParameters* bufferNames,
                              Matrix4x4f* matrices, UInt32& computed);
    const Matrix4x4f& PerDrawMatrix(int entry, Matrix4x4f* matrices, UInt32& computed);
    // Copies a rectangle of the first colour target (y growing upwards) into a mapped staging
    // texture and hands its rows, top first, to the reader; false when the target cannot be read.
    template <class Reader>
    bool ReadColorTarget(int left, int bottom, int width, int height, bool allowBGRAVariants, const char* name,
                         Reader&& read);
    void WaitForFrameLatency();
    // Draws a rectangle of a texture view over the bound targets (u, v at the four corners of the
    // quad: left, right, bottom, top), with the built-in point-clamp sampler.
    void DrawTexturedQuad(ID3D11ShaderResourceView* view, float left, float right, float bottom, float top);
    // Brings an eye's intermediate render surface into the surface the swap chain presents.
    void CopyEyeToPresentSurface(int eye);
    // Skins into the destination buffer through stream output; the last call of a run puts the
    // displaced shaders, topology and vertex constant buffer back (D3D11Skinning.cpp).
    void SkinOnGPUD3D11(GPUSkinningInfoD3D11& info, bool lastInRun);
    void DrawSkinPoints(UInt32 vertexCount);

    ConstantBuffersD3D11 m_ConstantBuffers;
    SkinningStateD3D11 m_Skinning;
    struct ComputeBufferRecord
    {
        ID3D11Buffer* buffer = nullptr;
        ID3D11ShaderResourceView* shaderView = nullptr;
        ID3D11UnorderedAccessView* randomWriteView = nullptr;
        UInt32 size = 0;
    };
    std::map<ComputeBufferID, ComputeBufferRecord> m_ComputeBuffers;
    // The compute kernels' constant buffers this device made, with their sizes: handles are
    // checked against it before use.
    std::map<ID3D11Buffer*, UInt32> m_ComputeConstantBuffers;
    void ReleaseComputeConstantBuffers();
    struct ResolveEntry
    {
        int width = 0, height = 0, format = 0;
        bool srgb = false;
        ID3D11Texture2D* texture = nullptr;
        ID3D11ShaderResourceView* view = nullptr;
        UInt32 stamp = 0;
    };
    ResolveEntry m_ResolveCache[8];
    UInt32 m_ResolveUses = 0;
    MatrixState m_Matrices;
    Matrix4x4f m_Projection;
    Matrix4x4f m_DeviceProjection;
    GfxFogParams m_Fog = {};
    // Per stage the program chosen for the next draw, its parameters and values, and the shader
    // last given to the context.
    D3D11ShaderProgram* m_StagePrograms[kShaderTypeCount] = {};
    const GpuProgramParameters* m_StageParams[kShaderTypeCount] = {};
    const UInt8* m_StageValues[kShaderTypeCount] = {};
    ID3D11DeviceChild* m_SetShaders[kShaderTypeCount] = {};
    TexturesD3D11 m_Textures;
    // Per stage and unit the texture last bound, and per stage and sampler slot the texture whose
    // sampler went there; kNoTexture when nothing is recorded.
    static constexpr TextureID kNoTexture = 0xFFFFFFFFu;
    TextureID m_BoundTextures[kShaderTypeCount][16];
    TextureID m_BoundSamplerTextures[kShaderTypeCount][16];
    // Immediate mode: the current vertex, the vertices since ImmediateBegin and their buffer.
    struct ImmediateVertex
    {
        float position[3];
        float normal[3];
        UInt8 color[4];
        float texCoords[8][3];
    };
    static_assert(sizeof(ImmediateVertex) == 124, "the immediate input layout reads 124-byte vertices");
    ImmediateVertex m_ImmediateCurrent = {};
    std::vector<ImmediateVertex> m_ImmediateVertices;
    GfxPrimitiveType m_ImmediateKind = kImmediateTriangles;
    bool m_ImmediateColorGiven = false;
    ID3D11Buffer* m_ImmediateBuffer = nullptr;
    UInt32 m_ImmediateOffset = 0;
    D3D11DynamicVBO* m_DynamicVBO = nullptr;
    const D3D11InputSignature* m_CurrentInputSignature = nullptr;
    FixedFunctionStateD3D11 m_FFState;
    std::map<FixedFunctionStateD3D11, FixedFunctionShaderPair*, FixedFunctionStateLessD3D11> m_FFPairs;
    Matrix4x4f m_TextureMatrices[8];
    DeviceStateCache<BlendStateDesc, BlendRecord> m_BlendStates;
    DeviceStateCache<DepthStateDesc, DepthStateDesc> m_DepthStates;
    DeviceStateCache<StencilStateDesc, StencilStateDesc> m_StencilStates;
    DeviceStateCache<RasterStateDesc, RasterStateDesc> m_RasterStates;
    std::map<StateObjectKey, ID3D11RasterizerState*> m_RasterizerObjects;
    std::map<StateObjectKey, ID3D11DepthStencilState*> m_DepthStencilObjects;
    const BlendRecord* m_CurrentBlend = nullptr;
    const RasterStateDesc* m_CurrentRaster = nullptr;
    const DepthStateDesc* m_CurrentDepth = nullptr;
    const StencilStateDesc* m_CurrentStencil = nullptr;
    int m_StencilRef = 0;
    // Null with the valid flag clear: made again at the next draw.
    ID3D11RasterizerState* m_RasterizerObject = nullptr;
    bool m_RasterizerValid = false;
    ID3D11DepthStencilState* m_DepthStencilObject = nullptr;
    bool m_DepthStencilValid = false;
    int m_AppliedStencilRef = -1;
    ID3D11DepthStencilState* m_AppliedDepthStencil = nullptr;
    bool m_NormalizationBackface = false;
    bool m_ReverseBackfacing = false;
    bool m_Wireframe = false;
    float m_AlphaReference = 0.0f;
    InputLayoutCacheD3D11 m_InputLayouts;
    dynamic_array<ID3D11Query*> m_FrameQueries{kMemGfxDevice};
    bool m_SRGBWrite = false;
    bool m_ScissorEnabled = false;
    int m_Viewport[4] = {};
    int m_Scissor[4] = {};
    int m_CurrentTargetWidth = 0, m_CurrentTargetHeight = 0;
    int m_BackBufferWidth = 0, m_BackBufferHeight = 0;

    // Render-target state: what is bound, the sRGB-write value it was bound with, and the views
    // Clear uses. Placeholders stand for the real back buffers last bound.
    D3D11ColorSurface m_ColorPlaceholder;
    D3D11DepthSurface m_DepthPlaceholder;
    D3D11ColorSurface* m_BoundColor[4] = {};
    int m_BoundColorCount = 0;
    D3D11DepthSurface* m_BoundDepth = nullptr;
    int m_BoundMip = 0, m_BoundFace = 0;
    bool m_BoundSRGBWrite = false;
    bool m_TargetsBound = false;
    D3D11ColorSurface* m_RealBackColor = nullptr;
    D3D11DepthSurface* m_RealBackDepth = nullptr;
    ID3D11RenderTargetView* m_CurrentColorView = nullptr;
    ID3D11DepthStencilView* m_CurrentDepthView = nullptr;
    // Random-write slots 0-3: a texture or a compute buffer each (0: none), and the highest slot
    // in use (-1: none).
    static constexpr int kRandomWriteSlots = 4;
    TextureID m_RandomWriteTextures[kRandomWriteSlots] = {};
    ComputeBufferID m_RandomWriteBuffers[kRandomWriteSlots] = {};
    int m_RandomWriteHighest = -1;
};

// Read-back rows (top first, rowPitch apart, RGBA or BGRA bytes) into RGBA rows of width x 4
// bytes, bottom row first.
void ConvertReadbackToRGBA(const UInt8* rows, UInt32 rowPitch, int width, int height, bool bgra, UInt8* out);

// The device creator of renderer kind 2: null when Direct3D 11 is not there (this system has it
// only when a test provides the recording stand-in).
GfxDevice* CreateD3D11GfxDevice(bool referenceDevice = false);
// The device of this process while it lives.
D3D11GfxDevice* GetRealD3D11GfxDevice();
ConstantBuffersD3D11& GetD3D11ConstantBuffers();
InputLayoutCacheD3D11& GetD3D11InputLayouts();
// Registers the creator with the device choice (one call at start-up).
void InstallD3D11GfxDevice();

// Where the device tells native plugins about its start (event 0) and shut-down (event 1).
typedef void (*D3D11DeviceEventSink)(void* nativeDevice, int rendererKind, int eventType);
void SetD3D11DeviceEventSink(D3D11DeviceEventSink sink);

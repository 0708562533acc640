#pragma once

// The OpenGL ES 2.0 and 3.0 devices. The two are twins over one state cache and frame logic; the
// ES 3.0 one differs where ES 3.0 has in its core what ES 2.0 only has as extensions. A device and
// all its GL objects live on the one thread that holds its EGL context.

#include "Runtime/GfxDevice/DeviceStateCache.h"
#include "Runtime/GfxDevice/GfxDeviceAnswers.h"
#include "Runtime/GfxDevice/GfxThreadableDevice.h"
#include "Runtime/GfxDevice/OpenGLES/GLESDeviceInstall.h"
#include "Runtime/GfxDevice/OpenGLES/GLESDeviceSupport.h"
#include "Runtime/GfxDevice/OpenGLES/GLESVertexBuffers.h"

#include "Runtime/Foundation/Math/Matrix4x4.h"

#include <map>
#include <vector>

// The answer of an operation the device does not carry out; until the device has its own dynamic
// vertex buffer, the one it hands out takes chunks and draws nothing.
template <typename T>
inline T GLESDefaultAnswer()
{
    return GfxZeroAnswer<T>();
}
template <>
DynamicVBO& GLESDefaultAnswer<DynamicVBO&>();

// Operations this device does not carry out answer "no effect". Generated from the operation list
// so no operation is left pure.
class GLESGfxDeviceDefaults : public GfxThreadableDevice
{
public:
#define GLES_DEFAULT_OP_NONE(Result, Name, Params) \
    Result Name Params override                    \
    {                                              \
        return GLESDefaultAnswer<Result>();         \
    }
#define GLES_DEFAULT_OP_SPECIAL(Result, Name, Params) GLES_DEFAULT_OP_NONE(Result, Name, Params)
#define GLES_DEFAULT_OP_KEEP(Result, Name, Params)
#define GLES_DEFAULT_OP_PURE(Result, Name, Params) GLES_DEFAULT_OP_NONE(Result, Name, Params)
#define GLES_DEFAULT_OP_BASE(Result, Name, Params)
#define GLES_DEFAULT_OP(ordinal, Name, Result, Params, Args, Base, Null) GLES_DEFAULT_OP_##Base(Result, Name, Params)
    GFX_DEVICE_OPERATIONS(GLES_DEFAULT_OP)
#undef GLES_DEFAULT_OP_BASE
#undef GLES_DEFAULT_OP_PURE
#define GLES_DEFAULT_OP_PURE(Result, Name, Params) GLES_DEFAULT_OP_NONE(Result, Name, Params)
    GFX_THREADABLE_DEVICE_OPERATIONS(GLES_DEFAULT_OP)
#undef GLES_DEFAULT_OP
#undef GLES_DEFAULT_OP_PURE
#undef GLES_DEFAULT_OP_KEEP
#undef GLES_DEFAULT_OP_SPECIAL
#undef GLES_DEFAULT_OP_NONE
};

// State objects: one per distinct description, alive as long as the device, compared by address.
struct GLESBlendState
{
    BlendStateDesc desc;
};
struct GLESDepthState
{
    bool depthWrite;
    int depthFunc; // CompareFunction; 0 = test off
    unsigned glFunc;
};
struct GLESStencilState
{
    StencilStateDesc desc;
    unsigned funcFront, failFront, depthFailFront, passFront;
    unsigned funcBack, failBack, depthFailBack, passBack;
};
struct GLESRasterState
{
    RasterStateDesc desc;
};

enum
{
    kGLESMaxTextureUnits = 16,
};

// What GL holds as the device last set it; InvalidateState writes values no real state has.
struct GLESCachedState
{
    const GLESBlendState* blend;
    const GLESDepthState* depth;
    const GLESStencilState* stencil;
    const GLESRasterState* raster;
    float alphaRef;
    int alphaFunc;
    int stencilRef;
    int blendFactors[4];
    int blendOps[2];
    int blending;
    int colorMask;
    int cullMode;
    float offsetFactor, offsetUnits;
    bool reverseBackfacing, backface;
    int normalization;
    int scissor;
    int viewport[4];
    int scissorRect[4];
    int activeUnit;
    int unitsInUse;
    // handles: bound GL texture name, colour-combiner code, alpha-combiner code; extra: dimension.
    TextureUnitRecordGLES units[kGLESMaxTextureUnits];
};

// World, projection and world-view (column-major); the view lives in the built-in matrix table.
struct GLESMatrixState
{
    enum
    {
        kDirtyWorld = 1,
        kDirtyView = 2,
        kDirtyProjection = 4,
    };
    Matrix4x4f world;
    Matrix4x4f projection;
    Matrix4x4f worldView;
    int dirty = 0;
};

// One immediate-mode vertex as the attributes read it: 220 bytes.
struct GLESImmediateVertex
{
    float position[3];
    float normal[3];
    UInt32 color; // red in the lowest byte
    float texCoords[16][3];
};
static_assert(sizeof(GLESImmediateVertex) == 220, "immediate vertices are 220 bytes apart");

struct GLESImmediateBuffer
{
    int kind = 0; // 0 triangles, 1 triangle strip, 2 quads, 3 lines
    std::vector<GLESImmediateVertex> vertices;
    GLESImmediateVertex current{};
    std::vector<UInt16> quadIndices;
    unsigned quadIndexBuffer = 0;
    unsigned vertexBuffer = 0;
    // ES 3.0 keeps its quad indices in a pool buffer.
    class DataBufferGLES30* quadIndexPoolBuffer = nullptr;
};

class GlslGpuProgramGLES;
struct FixedFunctionProgramGLES;

// A render surface of the device: a texture (textureID), a renderbuffer (six for an ES 3.0 cube
// without a texture), or nothing (the back buffer, or a surface made without storage).
struct GLESRenderSurface : RenderSurfaceBase
{
    enum Kind
    {
        kTexture = 0,
        kCubeTexture = 1,
        kRenderbuffer = 2,
        kCubeRenderbuffer = 3,
        kNoStorage = 4,
    };
    int format = 0;    // RenderTextureFormat for colour; depth format (0 none, 1 16-bit, 2 24-bit) for depth
    int dimension = 2; // 2 or 4 (cube)
    int kind = kNoStorage;
    unsigned internalFormat = 0;
    unsigned renderbuffer = 0;
    unsigned faceRenderbuffers[6] = {};
    bool hasStencil = false;
    bool depthOnly = false; // a depth-format colour surface: colour writes are off
    bool clearPending = false;
    bool discardPending = false;
    bool invalidatePending = false;
};

// A set of surfaces drawn into together; compared byte for byte (it is zero-filled first).
struct GLESRenderTargetSetup
{
    GLESRenderSurface* colors[4];
    GLESRenderSurface* depth;
    int count;
    int mipLevel;
    int cubeFace;
};
struct GLESSetupLess
{
    bool operator()(const GLESRenderTargetSetup& a, const GLESRenderTargetSetup& b) const;
};

// The state block of a device; the most recently constructed one is published in gGLESDeviceState.
struct GLESDeviceState
{
    GLESCachedState cache;
    DeviceStateCache<BlendStateDesc, GLESBlendState> blendStates;
    DeviceStateCache<DepthStateDesc, GLESDepthState> depthStates;
    DeviceStateCache<StencilStateDesc, GLESStencilState> stencilStates;
    DeviceStateCache<RasterStateDesc, GLESRasterState> rasterStates;
    UniformBufferStoreGLES uniformBuffers;
    GLESMatrixState matrices;
    FixedFunctionStateGLES fixedFunction;
    GLESImmediateBuffer immediate;
    // The material's parameter values for the next draw.
    std::vector<UInt8> paramValues;
    // Vertex attribute arrays enabled by buffer draws.
    UInt32 enabledAttributes = 0;

    void Destroy();
};
extern GLESDeviceState* gGLESDeviceState;

class GLESGfxDevice : public GLESGfxDeviceDefaults
{
public:
    explicit GLESGfxDevice(bool gles3);
    ~GLESGfxDevice() override;

    bool IsGLES3() const { return m_GLES3; }
    GLESDeviceState& GetState() { return m_State; }

    // Render state and cache.
    void InvalidateState() override;
    void Clear(UInt32 clearFlags, const float* color, float depth, int stencil) override;
    const DeviceBlendState* CreateBlendState(const BlendStateDesc& desc) override;
    const DeviceDepthState* CreateDepthState(const DepthStateDesc& desc) override;
    const DeviceStencilState* CreateStencilState(const StencilStateDesc& desc) override;
    const DeviceRasterState* CreateRasterState(const RasterStateDesc& desc) override;
    void SetBlendState(const DeviceBlendState* state, float alphaRef) override;
    void SetRasterState(const DeviceRasterState* state) override;
    void SetDepthState(const DeviceDepthState* state) override;
    void SetStencilState(const DeviceStencilState* state, int stencilRef) override;
    void SetReverseBackfacing(bool enable) override;
    void SetNormalizationBackface(int mode, bool backface) override;
    void SetViewport(int x, int y, int width, int height) override;
    void GetViewport(int* out) override;
    void SetScissorRect(int x, int y, int width, int height) override;
    void DisableScissor() override;
    bool IsScissorEnabled() override;
    void GetScissorRect(int* out) override;
    void SetTexture(ShaderType stage, int unit, int samplerUnit, TextureID texture, TextureDimension dim,
                    float mipBias) override;
    void* GetNativeTexturePointer(TextureID texture) override;
    std::intptr_t GetNativeTextureID(TextureID texture) override;

    // Transforms and fixed-function state.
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
    void SetColor(const float* color) override;
    TextureCombinersHandle CreateTextureCombiners(int count, const ShaderLabTextureStages* stages,
                                                  const ShaderPropertySheet* props, bool hasVertexColorOrLighting,
                                                  bool usesAddSpecular) override;
    void DeleteTextureCombiners(TextureCombinersHandle& combiners) override;
    void SetTextureCombiners(TextureCombinersHandle combiners, const ShaderPropertySheet* props) override;
    void SetTextureCombinersThreadable(TextureCombinersHandle combiners, const TexEnvData* bindings,
                                       const float (*texColors)[4]) override;
    bool IsCombineModeSupported(UInt32) override { return true; }
    void SetTextureTransform(int unit, TextureDimension dim, int texGen, bool identity, const float* matrix) override;
    void DisableLights(int startLight) override;
    void SetLight(int light, const GfxVertexLight& data) override;
    void SetAmbient(const float* ambient) override;
    void EnableFog(const GfxFogParams& fog) override;
    void DisableFog() override;
    bool TexGenNeedsPosition() override;
    bool TexGenNeedsPositionOnUnit(int unit) override;
    bool TexGenNeedsNormal() override;
    bool TexGenNeedsNormalOnUnit(int unit) override;
    const GfxFogParams& GetFogParams() const { return m_Fog; }

    // Programs, draw preparation and immediate mode.
    bool IsShaderActive(ShaderType) override { return m_UserProgram != nullptr; }
    void DestroySubProgram(ShaderSubProgram* subprogram) override;
    void EnsureConstantBuffer(const ConstantBufferName* name, int sizeInBytes) override;
    void SetShadersThreadable(GpuProgram* const* programs, const GpuProgramParameters* const* params,
                              const UInt8* const* paramValues) override;
    GpuProgramParameters* CreateShaderParameters(ShaderSubProgram* program, int fogMode) override;
    void PrepareForDraw(bool immediate) override;
    void ImmediateAddVertex(float x, float y, float z) override;
    void ImmediateSetNormal(float x, float y, float z) override;
    void ImmediateSetColor(float r, float g, float b, float a) override;
    void ImmediateSetTexCoordAll(float x, float y, float z) override;
    void ImmediateSetTexCoord(int unit, float x, float y, float z) override;
    void ImmediateBegin(GfxPrimitiveType type) override;
    void ImmediateEnd() override;

    // Frame, present and read-back.
    void BeforePluginEvent() override;
    void BeginFrame() override;
    void EndFrame() override;
    void PresentFrame() override;
    bool IsValidState() override { return true; }
    bool HandleInvalidState() override { return true; }
    void FinishRendering() override;
    bool CaptureScreenshot(int left, int bottom, int width, int height, UInt8* rgba) override;
    bool ReadPixelsIntoImage(ImageReference& image, int left, int bottom, int width, int height, int destX,
                             int destY) override;
    int GetCurrentTargetWidth() override { return 0; }
    int GetCurrentTargetHeight() override { return 0; }
    void SetCurrentTargetSize(int, int) override {}
    void SetBackBufferSize(int, int) override {}
    void SynchronizeStats() override {}
    void ResetDynamicResources() override {}
    void ResetContextState() override {}
    bool IsThreaded() override { return false; }
    void* GetNativeGfxDevice() override { return nullptr; }

    // Textures.
    void SetTextureParams(TextureID texture, TextureDimension dim, int filter, int wrap, int anisoLevel,
                          bool hasMipMap, int colorSpace) override;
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

    // Skinning on the GPU (ES 3.0).
    GPUSkinningInfo* CreateGPUSkinningInfo() override;
    void DeleteGPUSkinningInfo(GPUSkinningInfo* info) override;
    void SkinOnGPU(GPUSkinningInfo* info, bool lastThisFrame) override;
    void UpdateSkinSourceData(GPUSkinningInfo* info, const void* vertices, const void* boneInfluences,
                              bool dirty) override;
    void UpdateSkinBonePoses(GPUSkinningInfo* info, int boneCount, const Matrix4x4f* poses) override;

    // Vertex buffers.
    VBO* CreateVBO() override;
    void DeleteVBO(VBO* vbo) override;
    DynamicVBO& GetDynamicVBO() override;
    void SetVertexAttributes(const ChannelBinding& binding, const GLESAttributeSource* sources);
    void ResetVertexAttributes();
    // Records the primitive and the colour channel, prepares the draw and draws count indices (or
    // vertices, with indices equal to -1) in mode.
    void DrawPrepared(const ChannelBinding& binding, int topology, unsigned mode, int count, const void* indices,
                      int vertexCount);

    // Render targets.
    RenderSurfaceHandle CreateRenderColorSurface(TextureID texture, int width, int height, int samples, int depth,
                                                 TextureDimension dim, int format, UInt32 createFlags) override;
    RenderSurfaceHandle CreateRenderDepthSurface(TextureID texture, int width, int height, int samples,
                                                 TextureDimension dim, int depthFormat, UInt32 createFlags) override;
    void DestroyRenderSurface(RenderSurfaceHandle& surface) override;
    void SetRenderTargets(int count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth, int mipLevel,
                          int cubeFace) override;
    void ResolveColorSurface(RenderSurfaceHandle src, RenderSurfaceHandle dst) override;
    void ResolveDepthIntoTexture(RenderSurfaceHandle color, RenderSurfaceHandle depth) override;
    void DiscardContents(RenderSurfaceHandle& surface) override;
    RenderSurfaceHandle GetActiveRenderColorSurface(int index) override;
    RenderSurfaceHandle GetActiveRenderDepthSurface() override;
    int GetDefaultRenderTextureFormat() override;
    int GetDefaultHDRRenderTextureFormat() override;
    void CopyBackBufferIntoRenderTexture(RenderSurfaceHandle color, RenderSurfaceHandle depth, int x, int y, int width,
                                         int height) override;
    // Framebuffers cached for sets of surfaces (tests).
    int GetCachedFramebufferCount() const { return int(m_Framebuffers.size()); }
    int GetScratchFramebufferCount() const { return int(m_ScratchFramebuffers.size()); }

    virtual void RecreateAfterContextLoss();

protected:
    // ES 2.0 binds render targets lazily: the first operation that draws applies the pending one.
    void ApplyPendingRenderTarget();
    // Whether colour writes are off for the active target (a depth-only colour surface, or a
    // render target without colour on ES 3.0).
    bool ActiveTargetHasNoColor() const;
    bool RenderTargetActive() const { return m_ActiveColor != &m_BackBufferColorRecord; }
    void ApplyViewportAndScissor();
    void BindFramebuffer(unsigned framebuffer);
    void ClearBackBufferFully();
    unsigned BackBufferInternalFormat() const;
    bool BackBufferMultisampled() const;
    bool CaptureMultisampled(int left, int bottom, int width, int height, UInt8* rgba, unsigned format,
                             unsigned readBuffer);
    void UpdateFrontFace();
    // Fixed-function built-in values, and the generated program when no user program is bound.
    void PrepareFixedFunction();
    void ComputePerDrawMatrices(Matrix4x4f* out) const;
    void UploadProgramValues(const GpuProgramParameters& params, const UInt8* values, UniformCacheGLES& cache,
                             const Matrix4x4f* perDraw);
    void ResetFixedFunctionValues();
    void DrawImmediateES2(int count);
    void DrawImmediateES3(int count);
    void CountImmediateDraw(int kind, int count);
    void InitImmediateBuffer();
    void BindTextureForUpload(TextureID texture, TextureDimension dim);
    void UploadTexture2DES2(TextureID texture, const UInt8* data, std::size_t dataSize, int width, int height,
                            int format, int mipCount, int skipMipLevels, int colorSpace);
    std::size_t UploadLevelsES3(unsigned target, const UInt8* data, std::size_t dataSize, int width, int height,
                                int format, int levels, bool srgb);
    void PrintUploadMessagesES3(int format);
    GLESRenderSurface* NewSurface(TextureID texture, int width, int height, int samples, UInt32 flags, bool color,
                                  int format);
    void CreateColorStorageES2(GLESRenderSurface& surface);
    void CreateDepthStorageES2(GLESRenderSurface& surface);
    void CreateColorStorageES3(GLESRenderSurface& surface);
    void CreateDepthStorageES3(GLESRenderSurface& surface);
    unsigned MakeRenderbuffer(unsigned internalFormat, int width, int height, int samples);
    // The framebuffer of a set of surfaces, made and attached on first use.
    unsigned FramebufferFor(const GLESRenderTargetSetup& setup);
    void AttachSetup(const GLESRenderTargetSetup& setup);
    void BindSetupES3(const GLESRenderTargetSetup& setup);
    void SetActiveSetup(const GLESRenderTargetSetup& setup);
    void EnsureBackBufferFacts();
    void CopyIntoRenderTextureES3(GLESRenderSurface& destination, int x, int y, int width, int height);
    // Read-back scratch framebuffers (one colour renderbuffer each), kept by format and size and
    // bound as the draw framebuffer.
    unsigned BindScratchFramebuffer(unsigned internalFormat, int width, int height);
    void DropScratchFramebuffers(bool deleteNames);
    void DiscardAppliedSurfaces();
    GLESRenderTargetSetup SetupOf(int count, GLESRenderSurface* const* colors, GLESRenderSurface* depth, int mip,
                                  int face) const;
    // Empties the batch and forgets the quad index buffer (deleting its GL name when asked).
    void DropImmediateBuffers(bool deleteNames);
    const GLESDepthState* DepthStateFor(bool write, int func);

    bool m_GLES3;
    GLESDeviceState m_State;
    GLESRenderSurface m_BackBufferColorRecord;
    GLESRenderSurface m_BackBufferDepthRecord;
    GLESRenderSurface* m_ActiveColor;
    GLESRenderSurface* m_ActiveDepth;
    GLESRenderTargetSetup m_DefaultSetup;
    GLESRenderTargetSetup m_ActiveSetup;
    GLESRenderTargetSetup m_AppliedSetup;
    std::map<GLESRenderTargetSetup, unsigned, GLESSetupLess> m_Framebuffers;
    bool m_BackBufferKnown = false;
    unsigned m_BackBufferFramebuffer = 0;
    unsigned m_BoundFramebuffer = 0;
    bool m_TargetPending = true;
    bool m_TargetApplied = false;

    float m_Material[4][4] = {}; // ambient, diffuse, specular, emission
    float m_Shininess = 0.0f;
    float m_Color[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float m_Ambient[4] = {};
    GfxFogParams m_Fog{};
    UInt32 m_TexGenPositionMask = 0;
    UInt32 m_TexGenNormalMask = 0;
    GlslGpuProgramGLES* m_UserProgram = nullptr;
    const GpuProgramParameters* m_UserParams = nullptr;
    FixedFunctionProgramGLES* m_FixedFunctionProgram = nullptr;
    GLESDynamicVBO* m_DynamicVBO = nullptr;
    struct ScratchKey
    {
        unsigned format;
        int width, height;
        bool operator<(const ScratchKey& o) const
        {
            return format != o.format ? format < o.format : width != o.width ? width < o.width : height < o.height;
        }
    };
    struct ScratchFramebuffer
    {
        unsigned renderbuffer = 0, framebuffer = 0;
    };
    std::map<ScratchKey, ScratchFramebuffer> m_ScratchFramebuffers;
    std::vector<struct GPUSkinningInfoGLES30*> m_PendingSkins;
};

// The generated programs' caches of one device version (they outlive a device).
void DeleteFixedFunctionPrograms(bool gles3);
// How many programs, vertex shaders and fragment shaders the version's caches hold.
void GetFixedFunctionCacheSizes(bool gles3, int& programs, int& vertexShaders, int& fragmentShaders);
FixedFunctionProgramGLES* GetFixedFunctionProgram(bool gles3, const FixedFunctionKeyGLES& key);

class GLES20GfxDevice : public GLESGfxDevice
{
public:
    GLES20GfxDevice();
    ~GLES20GfxDevice() override;
};

class GLES30GfxDevice : public GLESGfxDevice
{
public:
    GLES30GfxDevice();
    ~GLES30GfxDevice() override;
    void AcquireThreadOwnership() override;
    void ReleaseThreadOwnership() override;
};

// Creation entries of kinds 8 and 11: the EGL context on the player's window, the capability fill
// and the device. The EGL result is not consulted; null only when memory runs out.
// The GL texture name of a texture id, generated and recorded when it has none yet.
unsigned EnsureGLTextureName(TextureID texture);

GfxDevice* CreateGLES20Device();
GfxDevice* CreateGLES30Device();

#pragma once

#include "Platform/Windows/Screen/GLContext.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Threads/CurrentThread.h"
#include "Runtime/GfxDevice/DeviceStateCache.h"
#include "Runtime/GfxDevice/GfxDeviceAnswers.h"
#include "Runtime/GfxDevice/GfxThreadableDevice.h"

#include <atomic>
#include <map>
#include <vector>

class GLDynamicVBO;

// The operations whose body, on this device, is still "no effect": programs, combiners, textures
// and render surfaces come with their own back-end pieces. Generated from the operation list so no
// operation is left pure.
class GLGfxDeviceDefaults : public GfxThreadableDevice
{
public:
#define GL_DEFAULT_OP_NONE(Result, Name, Params) \
    Result Name Params override                  \
    {                                            \
        return GfxZeroAnswer<Result>();          \
    }
#define GL_DEFAULT_OP_SPECIAL(Result, Name, Params)
#define GL_DEFAULT_OP_KEEP(Result, Name, Params)
#define GL_DEFAULT_OP(ordinal, Name, Result, Params, Args, Base, Null) GL_DEFAULT_OP_##Null(Result, Name, Params)
    GFX_DEVICE_OPERATIONS(GL_DEFAULT_OP)
    GFX_THREADABLE_DEVICE_OPERATIONS(GL_DEFAULT_OP)
#undef GL_DEFAULT_OP
#undef GL_DEFAULT_OP_KEEP
#undef GL_DEFAULT_OP_SPECIAL
#undef GL_DEFAULT_OP_NONE
};

// The state records the caches hand out: the descriptor and its GL values.
struct GLBlendStateRecord
{
    BlendStateDesc desc;
    unsigned alphaFunc; // 0 when the alpha test is off
};
struct GLDepthStateRecord
{
    DepthStateDesc desc;
    unsigned depthFunc; // 0 when the depth test is off
};
struct GLStencilStateRecord
{
    StencilStateDesc desc;
    unsigned functionFront, stencilFailFront, depthFailFront, passFront;
    unsigned functionBack, stencilFailBack, depthFailBack, passBack;
};
struct GLRasterStateRecord
{
    RasterStateDesc desc;
};

// A render surface record: its storage is the texture behind textureID or the renderbuffer (none
// for a depth-format colour surface). A depth-format colour surface turns colour writes off.
struct GLRenderSurface : RenderSurfaceBase
{
    int format;
    unsigned renderbuffer = 0;
    int dimension = 2;
};

enum { kGLMaxLights = 8, kGLMaxTextureUnits = 16, kGLMaxRenderTargets = 8 };

constexpr float kGLUnknownTextureBias = 1000000.0f;

// What OpenGL holds, as last sent; -1 (or the kind's unknown value) forces the next set.
struct DeviceStateGL
{
    int depthFunc, depthWrite;
    int blending, srcBlend, dstBlend, srcBlendAlpha, dstBlendAlpha, blendOp, blendOpAlpha;
    int alphaFunc; // 0 off, else the GL function
    float alphaValue;
    int colorWriteMask;
    int culling; // -1 unknown, else the cull mode
    float offsetFactor, offsetUnits;
    int wireframe, scissor;
    int scissorRect[4], viewport[4];
    int lighting, separateSpecular, colorMaterial, normalization;
    int invertProjection, reverseBackfacing;
    float matAmbient[4], matDiffuse[4], matSpecular[4], matEmission[4], matShininess;
    float ambient[4];
    struct Light
    {
        int enabled;
        float attenQuad, spotAngle;
    } lights[kGLMaxLights];
    struct TextureUnit
    {
        unsigned texture;
        int target; // -1 unknown, 0 none, else the GL target enabled
        int texGen;
        int matrixFlags;
        float bias; // kGLUnknownTextureBias forces the next set
    } units[kGLMaxTextureUnits];
    int shaderKind[2]; // vertex, fragment: -1 none known
    unsigned program[2];
    int fogMode;
    float fogStart, fogEnd, fogDensity, fogColor[4];
    const GLBlendStateRecord* blendState;
    const GLDepthStateRecord* depthState;
    const GLStencilStateRecord* stencilState;
    const GLRasterStateRecord* rasterState;
    int stencilRef;
    // Texture combiner words and constant colour per unit, as last sent.
    struct CombinerUnit
    {
        UInt32 colorWord, alphaWord;
        float constantColor[4];
    } combiners[kGLMaxTextureUnits];

    void Invalidate();
};

// The desktop OpenGL device: the fixed-function pipeline through a cache of what OpenGL holds, so
// that each setter calls OpenGL only on change.
class GLGfxDevice : public GLGfxDeviceDefaults
{
public:
    GLGfxDevice();
    ~GLGfxDevice() override;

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
    void SetSRGBWrite(bool enable) override;
    bool GetSRGBWrite() override;
    void SetReverseBackfacing(bool enable) override;
    void SetInvertProjectionMatrix(bool invert) override;
    void SetNormalizationBackface(int mode, bool backface) override;
    void SetWireframe(bool enable) override;
    bool GetWireframe() override;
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
    void SetViewport(int x, int y, int width, int height) override;
    void GetViewport(int* out) override;
    void SetScissorRect(int x, int y, int width, int height) override;
    void DisableScissor() override;
    bool IsScissorEnabled() override;
    void GetScissorRect(int* out) override;
    TextureCombinersHandle CreateTextureCombiners(int count, const ShaderLabTextureStages* stages,
                                                  const ShaderPropertySheet* props, bool hasVertexColorOrLighting,
                                                  bool usesAddSpecular) override;
    void DeleteTextureCombiners(TextureCombinersHandle& combiners) override;
    bool IsShaderActive(ShaderType type) override;
    void DestroySubProgram(ShaderSubProgram* subprogram) override;
    void DisableLights(int startLight) override;
    void SetLight(int light, const GfxVertexLight& data) override;
    void SetAmbient(const float* ambient) override;
    void EnableFog(const GfxFogParams& fog) override;
    void DisableFog() override;
    VBO* CreateVBO() override;
    void DeleteVBO(VBO* vbo) override;
    DynamicVBO& GetDynamicVBO() override;
    RenderSurfaceHandle CreateRenderColorSurface(TextureID texture, int width, int height, int samples, int depth,
                                                 TextureDimension dim, int format, UInt32 createFlags) override;
    RenderSurfaceHandle CreateRenderDepthSurface(TextureID texture, int width, int height, int samples,
                                                 TextureDimension dim, int depthFormat, UInt32 createFlags) override;
    void DestroyRenderSurface(RenderSurfaceHandle& surface) override;
    void SetRenderTargets(int count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth, int mipLevel,
                          int cubeFace) override;
    RenderSurfaceHandle GetActiveRenderColorSurface(int index) override;
    RenderSurfaceHandle GetActiveRenderDepthSurface() override;
    void ResolveColorSurface(RenderSurfaceHandle source, RenderSurfaceHandle destination) override;
    void ResolveDepthIntoTexture(RenderSurfaceHandle color, RenderSurfaceHandle depth) override;
    void CopyBackBufferIntoRenderTexture(RenderSurfaceHandle color, RenderSurfaceHandle depth, int x, int y, int width,
                                         int height) override;
    // Textures (GLTextures.cpp).
    void UploadTexture2D(TextureID texture, TextureDimension dim, const UInt8* data, int dataSize, int width,
                         int height, int format, int mipCount, UInt32 uploadFlags, int skipMipLevels, int usageMode,
                         int colorSpace) override;
    void UploadTextureSubData2D(TextureID texture, const UInt8* data, int dataSize, int mipLevel, int x, int y,
                                int width, int height, int format, int colorSpace) override;
    void UploadTextureCube(TextureID texture, const UInt8* data, int dataSize, int faceDataSize, int size, int format,
                           int mipCount, UInt32 uploadFlags, int colorSpace) override;
    void UploadTexture3D(TextureID texture, const UInt8* data, int dataSize, int width, int height, int depth,
                         int format, int mipCount, UInt32 uploadFlags) override;
    void SetTextureParams(TextureID texture, TextureDimension dim, int filter, int wrap, int anisoLevel,
                          bool hasMipMap, int colorSpace) override;
    void SetTexture(ShaderType stage, int unit, int samplerUnit, TextureID texture, TextureDimension dim,
                    float mipBias) override;
    void SetTextureTransform(int unit, TextureDimension dim, int texGen, bool identity, const float* matrix) override;
    void DeleteTexture(TextureID texture) override;
    SparseTextureInfo CreateSparseTexture(TextureID texture, int width, int height, int format, int mipCount,
                                          int colorSpace) override;
    void UploadSparseTextureTile(TextureID texture, int tileX, int tileY, int mip, const UInt8* data, int dataSize,
                                 int rowPitch) override;
    bool IsThreaded() override { return false; }
    void BeginFrame() override;
    void EndFrame() override;
    void PresentFrame() override;
    bool IsValidState() override { return true; }
    bool HandleInvalidState() override { return true; }
    void FinishRendering() override;
    void ImmediateAddVertex(float x, float y, float z) override;
    void ImmediateSetNormal(float x, float y, float z) override;
    void ImmediateSetColor(float r, float g, float b, float a) override;
    void ImmediateSetTexCoordAll(float x, float y, float z) override;
    void ImmediateSetTexCoord(int unit, float x, float y, float z) override;
    void ImmediateBegin(GfxPrimitiveType type) override;
    void ImmediateEnd() override;
    bool CaptureScreenshot(int left, int bottom, int width, int height, UInt8* rgba) override;
    bool ReadPixelsIntoImage(ImageReference& image, int left, int bottom, int width, int height, int destX,
                             int destY) override;
    void SetActiveContext(void* context) override;
    void SetShadersMainThread(ShaderSubProgram* const* programs, const ShaderPropertySheet* props) override;
    void ResetContextState() override;
    void ActivateMainContext(bool onWorkerThread) override;
    // The context moves with the device: the thread letting go releases it, the one taking over
    // makes it current. Pairs on the holding thread nest (a direct device keeps it throughout).
    void AcquireThreadOwnership() override;
    void ReleaseThreadOwnership() override;

    // Programs (GLProgramBinding.cpp) and texture combiners (GLTextureCombiners.cpp).
    bool IsCombineModeSupported(UInt32 combineMode) override;
    void SetTextureCombiners(TextureCombinersHandle combiners, const ShaderPropertySheet* props) override;
    void SetTextureCombinersThreadable(TextureCombinersHandle combiners, const TexEnvData* bindings,
                                       const float (*texColors)[4]) override;
    void SetShadersThreadable(GpuProgram* const* programs, const GpuProgramParameters* const* params,
                              const UInt8* const* paramValues) override;
    GpuProgramParameters* CreateShaderParameters(ShaderSubProgram* program, int fogMode) override;
    void PrepareForDraw(bool immediate) override;
    // GL's binding of a program kind changed behind the stage cache (a program bound to compile
    // it, or deleted): the stage binds again on its next use.
    void ForgetStageProgram(int kind);

    // Reads a rectangle of the bound framebuffer; from the window's main framebuffer object through a
    // copy. False (nothing read) when that copy cannot be made.
    bool ReadPixels(int x, int y, int width, int height, unsigned format, unsigned type, void* dest);
    const DeviceStateGL& GetStateCache() const { return m_State; }
    // Units in use by immediate-mode texture coordinates for every unit.
    int GetImmediateTexCoordUnits() const;

private:
    void BindStageProgram(int fogMode, int stage, GpuProgram* program);
    void TurnStageProgramOff(int stage);
    void DisableTextureUnit(int unit);
    // Render surfaces (GLRenderSurfaces.cpp): the two framebuffer objects on first use, and the
    // colour and depth attachments of the render-texture framebuffer.
    bool EnsureFramebuffers();
    void AttachColorTargets(int count, RenderSurfaceHandle* colors, int mipLevel, int face);
    void AttachDepthTarget(RenderSurfaceHandle depth);
    // Binds a texture on unit 0 as the given target through the unit cache (texture pieces).
    void BindTextureOnUnit0(unsigned name, unsigned target);
    void ApplyFrontFace();
    void ApplyRasterState(const GLRasterStateRecord& state);
    void ApplyWorldViewMatrix();
    bool ColorWritesOff() const;

    DeviceStateGL m_State;
    DeviceStateCache<BlendStateDesc, GLBlendStateRecord> m_BlendStates;
    DeviceStateCache<DepthStateDesc, GLDepthStateRecord> m_DepthStates;
    DeviceStateCache<StencilStateDesc, GLStencilStateRecord> m_StencilStates;
    DeviceStateCache<RasterStateDesc, GLRasterStateRecord> m_RasterStates;
    Matrix4x4f m_World, m_View, m_Projection, m_InverseView, m_DeviceProjection;
    GLRenderSurface m_BackBufferColorRecord;
    GLRenderSurface m_BackBufferDepthRecord;
    RenderSurfaceHandle m_ActiveColor = nullptr;
    RenderSurfaceHandle m_ActiveDepth = nullptr;
    // The render targets as last bound; a count of -1 matches no request.
    struct BoundTargets
    {
        int count = -1;
        RenderSurfaceHandle colors[kGLMaxRenderTargets] = {};
        RenderSurfaceHandle depth = nullptr;
        int mipLevel = 0;
        int face = 0;
        int attachedColors = 0;
    } m_Bound;
    bool m_Wireframe = false;
    bool m_SRGBWrite = false;
    unsigned m_Framebuffers[2] = {0, 0};
    GLDynamicVBO* m_DynamicVBO = nullptr;
    // The thread holding the device (its creator first) and how many acquisitions it nests.
    std::atomic<ThreadId> m_OwnerThread{0};
    int m_OwnerDepth = 1;
    // The programs and parameter blocks of the last SetShadersThreadable, by shader type.
    GpuProgram* m_StagePrograms[kShaderTypeCount] = {};
    const GpuProgramParameters* m_StageParams[kShaderTypeCount] = {};
    GpuProgramParameters m_EmptyParams;
    int m_ImmediatePrimitive = 0;
    std::vector<unsigned char> m_ImmediateCommands;
};

// The device of this process (null before it is made and after it is destroyed).
GLGfxDevice* GetRealGLGfxDevice();

// The creator of renderer kind 0: the master context, the entry points, the capabilities, then the
// device; null when the master context cannot be made.
GfxDevice* CreateGLGfxDevice(bool referenceDevice = false);

// Where the device tells native plugins about its start (event 0) and shut-down (event 1); the
// player fills it.
typedef void (*GLDeviceEventSink)(void* nativeDevice, int rendererKind, int eventType);
void SetGLDeviceEventSink(GLDeviceEventSink sink);

// Registers the creator of kind 0 and the start-up GPU check with the player (one call at start-up).
void InstallOpenGLGfxDevice();

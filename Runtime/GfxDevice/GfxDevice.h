#pragma once

#include <cstdint>

#include "Runtime/GfxDevice/GfxDeviceStats.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/VBO.h"
#include "Runtime/GfxDevice/GfxDeviceOperations.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/TextureIdMap.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Properties/MaterialPropertyBlock.h"
#include "Runtime/Shaders/Properties/ShaderPropertyHooks.h"
#include "Runtime/Shaders/Properties/TexEnv.h"

enum
{
    kBuiltinVectorCount = 118,
    kBuiltinMatrixCount = 15,
    kBuiltinTexEnvCount = 14,
    kBuiltinVectorLightColor0 = 0,
    kBuiltinVectorLightPosition0 = 8,
    kBuiltinVectorSpotDirection0 = 16,
    kBuiltinVectorLightAtten0 = 24,
    kBuiltinVectorProjectionParams = 36,
    kBuiltinMatrixView = 0,
    kBuiltinMatrixProjection = 1,
    kBuiltinMatrixViewProjection = 2,
};

static_assert(int(kBuiltinVectorCount) == int(kShaderVecCount) && int(kBuiltinMatrixCount) == int(kShaderMatCount) &&
                  int(kBuiltinTexEnvCount) == int(kShaderTexEnvCount),
              "the device keeps one value per built-in parameter name");

struct BuiltinShaderValues
{
    float vectors[kBuiltinVectorCount][4];
    Matrix4x4f matrices[kBuiltinMatrixCount];
    // Built-in texture environments ("white", "black", ... in name-table order).
    TexEnv texEnvs[kBuiltinTexEnvCount];
};

// The one interface between the engine and a graphics API. The operations are generated from
// the operation list; those marked BASE have the bodies in GfxDevice.cpp.
class GfxDevice
{
public:
    GfxDevice();
    virtual ~GfxDevice();

#define GFX_DECLARE_OP_BASE(Result, Name, Params) virtual Result Name Params;
#define GFX_DECLARE_OP_PURE(Result, Name, Params) virtual Result Name Params = 0;
#define GFX_DECLARE_OP(ordinal, Name, Result, Params, Args, Base, Null) GFX_DECLARE_OP_##Base(Result, Name, Params)
    GFX_DEVICE_OPERATIONS(GFX_DECLARE_OP)
#undef GFX_DECLARE_OP
#undef GFX_DECLARE_OP_BASE
#undef GFX_DECLARE_OP_PURE

    // Buffer list (not virtual).
    void RegisterVBO(VBO* vbo);
    void RecreateVBOs();
    void FlagDynamicVBOsLost();
    void FlagAllVBOsLost();
    VBO* GetFirstVBO() const;
    // Next listed buffer after vbo, or null at the end of the list.
    VBO* GetNextVBO(const VBO* vbo) const;

    bool GetInvertProjectionMatrix() const { return m_InvertProjection; }
    GfxDeviceRenderer GetRenderer() const { return m_Renderer; }
    bool UsesOpenGLConventions() const { return m_GLConventions; }
    bool UsesHalfTexelOffset() const { return m_UsesHalfTexelOffset; }
    int GetMaxBufferedFrames() const { return m_MaxBufferedFrames; }
    bool IsThreadable() const { return m_IsThreadable; }
    bool IsFrameOpen() const { return m_FrameOpen; }
    // The render texture drawn into, or null for the frame buffer.
    void* GetActiveRenderTexture() const { return m_CurrentRenderTexture; }
    // Set by the render textures as they activate surfaces (null for the back buffer).
    void SetActiveRenderTexture(void* renderTexture) { m_CurrentRenderTexture = renderTexture; }
    bool IsRecordingDisplayList() const { return m_RecordingDisplayList; }
    // The mode of the last EnableFog, 0 after DisableFog: it picks the programs' parameter block
    // on the OpenGL family. Each back end keeps it as it applies fog.
    int GetCurrentFogMode() const { return m_CurrentFogMode; }
    // Fills the four built-in vectors of one light (colour, view-space position, spot direction,
    // attenuation) from the built-in view matrix; the back ends call it from SetLight.
    void SetupVertexLight(int light, const GfxVertexLight& data);
    int GetBackBufferDepthFormat() const { return m_BackBufferDepthFormat; }
    void SetBackBufferDepthFormat(int format) { m_BackBufferDepthFormat = format; }
    const float* GetInverseScale() const { return m_InverseScale; }

    BuiltinShaderValues& GetBuiltinValues() { return m_BuiltinValues; }
    const BuiltinShaderValues& GetBuiltinValues() const { return m_BuiltinValues; }
    // The same values as the property sheets see them while this is the current device.
    const BuiltinPropertyStorage& GetBuiltinPropertyStorage() const { return m_BuiltinStorage; }
    // Copy of the block last given to SetMaterialPropertyBlock.
    const MaterialPropertyBlock& GetMaterialPropertyBlock() const { return m_PropertyBlock; }
    GfxDeviceStats& GetFrameStats() { return m_FrameStats; }
    const GfxDeviceStats& GetSavedFrameStats() const { return m_SavedFrameStats; }

    const BuiltinShaderParamIndices* GetProgramParamIndices(ShaderType type) const { return m_ProgramParamIndices[type]; }

protected:
    BuiltinShaderValues m_BuiltinValues;
    float m_InverseScale[4];
    GfxDeviceStats m_FrameStats;
    GfxDeviceStats m_SavedFrameStats;
    bool m_FrameOpen;
    bool m_RecordingDisplayList;
    int m_CurrentFogMode = 0;
    bool m_IsThreadable;
    void* m_CurrentRenderTexture;
    const BuiltinShaderParamIndices* m_ProgramParamIndices[kShaderTypeCount];
    // Every index -1: what a stage without a program reads.
    BuiltinShaderParamIndices m_DefaultParamIndices;
    MaterialPropertyBlock m_PropertyBlock;
    bool m_InvertProjection;
    GfxDeviceRenderer m_Renderer;
    bool m_GLConventions;
    bool m_UsesHalfTexelOffset;
    int m_MaxBufferedFrames;
    int m_BackBufferDepthFormat;
    RenderSurfaceHandle m_BackBufferColor;
    RenderSurfaceHandle m_BackBufferDepth;

private:
    BuiltinPropertyStorage m_BuiltinStorage;
    // Head of the circular list of every buffer this device created.
    class BufferListHead : public VBO
    {
    };
    BufferListHead m_BufferList;
};

// Process-wide id counters: the first texture id handed out is 11, the first compute buffer id 1.
TextureID NextTextureID();
ComputeBufferID NextComputeBufferID();
// Puts both counters back to their start values (tests only).
void ResetGfxIdCountersForTests();

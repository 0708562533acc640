#pragma once

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceAnswers.h"

// The null device's buffer: keeps a copy of the streams the mesh rewrites (so they can still be
// mapped and written) and draws nothing.
class NullVBO : public CpuCopyVBO
{
public:
    void UpdateVertexData(const VertexBufferData& data) override { UpdateSourceVertices(data, false); }
    int GetBufferMemorySize() const override { return 0; }
};

// Vertex and index scratch for transient geometry that is never drawn.
class NullDynamicVBO : public DynamicVBO
{
public:
    ~NullDynamicVBO() override;
    bool GetChunk(UInt32 channelMask, UInt32 maxVertices, UInt32 maxIndices, int kind, void** outVertices,
                  void** outIndices) override;
    void ReleaseChunk(UInt32 verticesWritten, UInt32 indicesWritten) override;
    void DrawChunk(const ChannelBinding&) override {}

    std::size_t GetVertexCapacity() const { return m_VertexCapacity; }
    std::size_t GetIndexCapacity() const { return m_IndexCapacity; }

private:
    void* m_Vertices = nullptr;
    std::size_t m_VertexCapacity = 0;
    void* m_Indices = nullptr;
    std::size_t m_IndexCapacity = 0;
};

// The device of runs without a GPU: accepts every call, keeps the little state callers read
// back, and draws nothing. Always created direct.
class NullGfxDevice : public GfxDevice
{
public:
    NullGfxDevice();
    ~NullGfxDevice() override;

#define NULL_GFX_OP_NONE(Result, Name, Params) \
    Result Name Params override                \
    {                                          \
        return GfxZeroAnswer<Result>();        \
    }
#define NULL_GFX_OP_SPECIAL(Result, Name, Params) Result Name Params override;
#define NULL_GFX_OP_KEEP(Result, Name, Params)
#define NULL_GFX_OP(ordinal, Name, Result, Params, Args, Base, Null) NULL_GFX_OP_##Null(Result, Name, Params)
    GFX_DEVICE_OPERATIONS(NULL_GFX_OP)
#undef NULL_GFX_OP
#undef NULL_GFX_OP_KEEP
#undef NULL_GFX_OP_SPECIAL
#undef NULL_GFX_OP_NONE

private:
    NullDynamicVBO* m_DynamicVBO = nullptr;
};

// Writes the null capability values over the start values and prints the device lines.
void FillNullGraphicsCaps();
// Fills the capabilities, then allocates the device under GfxDevice; null only when the
// allocation fails.
GfxDevice* CreateNullGfxDevice();

// Sub-programs are torn down by the shader layer; it registers how.
typedef void (*ShaderSubProgramDeleter)(ShaderSubProgram* subprogram);
void SetShaderSubProgramDeleter(ShaderSubProgramDeleter deleter);
// Tears a sub-program down the registered way (plain deletion when none is registered).
void DeleteShaderSubProgram(ShaderSubProgram* subprogram);

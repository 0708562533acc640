#pragma once

// Services the OpenGL ES device calls around drawing: programs for fixed-function shader pairs,
// the store of uniform buffers behind constant buffers (OpenGL ES 3.0), the driver's strings and
// limits at start-up, and small per-unit texture records.

#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/OpenGLES/FixedFunctionGLSLES.h"
#include "Runtime/GfxDevice/OpenGLES/GLESPrograms.h"

#include <cstdint>
#include <string>
#include <vector>

struct GraphicsCaps;

struct FixedFunctionProgramGLES
{
    unsigned program = 0;
    unsigned vertexShader = 0;
    unsigned fragmentShader = 0;
    GpuProgramParameters params;
    UniformCacheGLES cache;
};

// Links two compiled fixed-function shaders with every engine attribute bound; null on failure.
FixedFunctionProgramGLES* CreateFixedFunctionProgramGLES(unsigned vertexShader, unsigned fragmentShader);
void DestroyFixedFunctionProgramGLES(FixedFunctionProgramGLES* program);
class UniformBufferStoreGLES;
// Binds the program; with uniform buffers the store's bindings are dropped for the new program.
void ApplyFixedFunctionProgramGLES(FixedFunctionProgramGLES& program, UniformBufferStoreGLES* uniformBuffers);
// Records the primitive being drawn, which the fixed-function key reads (5 = points).
void SetDrawPrimitiveGLES(FixedFunctionStateGLES& state, int primitiveType);

class UniformBufferStoreGLES
{
public:
    ~UniformBufferStoreGLES() { Clear(); }
    void Ensure(int nameID, int size);
    // The index of the buffer of (nameID, size), recording binding when it is 0 or more; -1 when absent.
    int Find(int nameID, int binding, int size);
    // Copies size bytes at offset into the buffer's CPU copy; a change marks it for upload. Writes
    // outside the buffer are refused.
    void SetData(int index, int offset, const void* data, int size);
    // Uploads changed buffers and binds those with a binding point.
    void Commit();
    void ResetBindings();
    void Clear();

    int Count() const { return int(m_Keys.size()); }
    unsigned BufferName(int index) const { return m_Entries[std::size_t(index)].buffer; }
    bool IsDirty(int index) const { return m_Entries[std::size_t(index)].dirty; }

private:
    struct Entry
    {
        std::vector<std::uint8_t> data;
        unsigned buffer = 0;
        std::int16_t binding = -1;
        std::uint8_t dirty = 0;
    };
    static std::uint32_t Key(int nameID, int size) { return std::uint32_t(nameID) | std::uint32_t(size) << 16; }
    std::vector<std::uint32_t> m_Keys;
    std::vector<Entry> m_Entries;
};

// Reads the driver's strings, limits and GPU family into caps and the OpenGL ES limits, and prints
// them. sampleQuery: the query the device chose for the sample limit (0: GL_MAX_SAMPLES). An
// extension counts only when it is listed and lookup finds its entry points.
typedef void* (*GLESProcLookup)(const char* name);
void ReadDriverInfoGLES(GraphicsCaps& caps, unsigned sampleQuery = 0, GLESProcLookup lookup = nullptr);
// The driver version from "OpenGL ES <version> <driver...>", "n/a" when the text is not of that form.
std::string ParseGLESDriverVersion(const char* version);

struct GLESDriverFlags
{
    bool powerVR = false, mali = false, adreno = false, tegra = false;
    bool tiledGPU = false; // PowerVR, Adreno or Mali
    bool hasDebugMarker = false, hasAlphaTestQCOM = false, hasDebugOutput = false;
};
extern GLESDriverFlags gGLESDriverFlags;

struct TextureUnitRecordGLES
{
    float matrix[16];
    float values[4];
    float bias;
    std::int32_t handles[3];
    std::int32_t extra;
    std::int32_t texGenMode;
    std::uint8_t identity;
    std::uint8_t projective;
    std::uint8_t needsPosition;
    std::uint8_t needsNormal;
};
void InitTextureUnitRecordGLES(TextureUnitRecordGLES& record);
void SetTexGenModeGLES(TextureUnitRecordGLES& record, int mode);

enum
{
    kGLESExtensionProcCount = 23,
};
void ClearExtensionProcTableGLES(void* table[kGLESExtensionProcCount]);

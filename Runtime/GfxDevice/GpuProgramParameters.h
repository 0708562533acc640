#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "Runtime/Shaders/FastPropertyName.h"

class ShaderPropertySheet;
struct GfxPatchInfo;

// Where a program reads the per-draw built-in values: the 15 per-draw matrices, then the per-draw
// vector (morvo_Scale, which keeps only index, columns and buffer). -1 = not used.
struct BuiltinShaderParamIndices
{
    enum
    {
        kMatrixCount = kShaderPerDrawMatCount,
        kScaleEntry = kShaderPerDrawMatCount,
        kEntryCount = kShaderPerDrawMatCount + kShaderPerDrawVecCount,
    };
    struct Entry
    {
        int index = -1;
        std::uint16_t rows = 0;
        std::uint16_t columns = 0;
        int constantBuffer = -1;
    };
    Entry entries[kEntryCount];

    bool IsUsed(int entry) const { return entries[entry].index >= 0; }
};

// The property ids a shader's programs read, with the bytes their values take (each id counted
// once). Optional: the adds below take null.
struct GpuProgramPropertyNameSet
{
    std::set<int> names;
    int valueBytes = 0;

    void Add(FastPropertyName name, int bytes);
};

// The parameter layout of one compiled program: the property values it reads and where each goes
// (a register, or an offset in a constant buffer), its textures and compute buffers, and the
// per-draw built-in values it uses. PrepareValues gathers a draw's values into one buffer in the
// layout's fixed order.
struct GpuProgramParameters
{
    enum
    {
        kStateEmpty = 0,
        kStateChanged = 1,
        kStateReady = 2,
    };
    enum
    {
        kVectorBytes = 16,
        kMatrixBytes = 4 + 16 * 4, // the float count, then the floats
        kTextureBytes = 80,        // one TexEnvData
        kBufferBytes = 4,
    };

    struct ValueParameter
    {
        FastPropertyName name;
        int index = 0; // register, or byte offset inside the constant buffer
        int arraySize = 1;
        std::uint32_t type = 0;
        std::uint8_t rows = 1;
        std::uint8_t columns = 1;
    };
    struct NameIndexEntry
    {
        int name;
        std::int16_t constantBuffer; // -1: valueParams
        std::uint16_t position;
    };
    struct TextureParameter
    {
        FastPropertyName name;
        int index = 0;
        int samplerIndex = 0;
        int dimension = 0;
    };
    struct BufferParameter
    {
        FastPropertyName name;
        int index = 0;
    };
    struct ConstantBuffer
    {
        FastPropertyName name;
        std::vector<ValueParameter> values;
        int size = 0;
        int bindPoint = -1;
    };

    std::vector<ValueParameter> valueParams;
    std::vector<NameIndexEntry> nameIndex;
    std::vector<TextureParameter> textureParams;
    std::vector<BufferParameter> bufferParams;
    std::vector<ConstantBuffer> constantBuffers;
    BuiltinShaderParamIndices builtinIndices;
    int valuesSize = 0;
    int state = kStateEmpty;

    // Building, in the loader's order (a constant buffer before its parameters). constantBuffer
    // -1 adds outside any buffer; an index that names no buffer adds nothing.
    void AddVectorParam(const char* name, int index, std::uint32_t type, int columns, int constantBuffer,
                        GpuProgramPropertyNameSet* names);
    void AddMatrixParam(const char* name, int index, int rows, int columns, int constantBuffer,
                        GpuProgramPropertyNameSet* names);
    void AddTextureParam(int index, int samplerIndex, const char* name, int dimension,
                         GpuProgramPropertyNameSet* names);
    void AddBufferParam(int index, const char* name, GpuProgramPropertyNameSet* names);
    // Appends a constant buffer (size rounded up to a multiple of 16) and answers its index.
    int AddConstantBuffer(FastPropertyName name, int size, int bindPoint);

    // Sorts the parameter lists and rebuilds nameIndex when something was added since last time.
    void MakeReady();
    const ValueParameter* FindValueParam(FastPropertyName name, int& outConstantBuffer) const;
    const TextureParameter* FindTextureParam(FastPropertyName name, int dimension) const;

    // Writes this draw's values (valuesSize bytes) at dest, resolved against the sheet, the global
    // sheet and the device's built-in values, and answers the end of what it wrote. With patch
    // lists, values that a replay must refresh get patch entries (offsets from recordingStart),
    // and a texture that cannot be refreshed sets *outNotCacheable.
    std::uint8_t* PrepareValues(const ShaderPropertySheet* props, std::uint8_t* dest,
                                const std::uint8_t* recordingStart = nullptr, GfxPatchInfo* patches = nullptr,
                                bool* outNotCacheable = nullptr);

private:
    void AppendValueParam(const ValueParameter& param, int constantBuffer, GpuProgramPropertyNameSet* names);
};

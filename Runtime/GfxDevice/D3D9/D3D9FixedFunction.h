#pragma once

#include <cstdint>
#include <string>

#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/GfxDevice/D3D9/D3D9Api.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

class D3D9ConstantCache;
struct BuiltinShaderValues;
struct MatrixState;

// Fixed-function vertex processing on Direct3D 9: a vs_2_0 shader generated per state key (the
// buffer draws), or the runtime's own fixed-function pipeline (immediate draws).

// The fixed-function key: 64 bits the device builds from its setters.
namespace D3D9FFKey
{
// Bits 2u..2u+1: the texture matrix of unit u (0 none, 1 over two coordinates, 2 three, 3 four).
inline int MatrixKind(std::uint64_t key, int unit) { return int((key >> (2 * unit)) & 3); }
// Bits 16+3u..18+3u: the coordinate source of unit u (0 set 0, 1 set 1, 2 sphere map, 3 object
// position, 4 eye position, 5 eye reflection, 6 eye normal).
inline int Source(std::uint64_t key, int unit) { return int((key >> (16 + 3 * unit)) & 7); }
inline int ColorMaterial(std::uint64_t key) { return int((key >> 40) & 7); }
inline int UnitCount(std::uint64_t key) { return int((key >> 43) & 15); }
enum : std::uint64_t
{
    kVertexColors = 1ull << 47,
    kLighting = 1ull << 48,
    kSpecular = 1ull << 49,
    kSpotLights = 1ull << 50,
    kDirectionalLights = 1ull << 51,
    kPointLights = 1ull << 52,
    kLightTypes = 7ull << 50,
    kNormalize = 1ull << 53,
};
inline void SetMatrixKind(std::uint64_t& key, int unit, int kind)
{
    key = (key & ~(3ull << (2 * unit))) | (std::uint64_t(kind & 3) << (2 * unit));
}
inline void SetSource(std::uint64_t& key, int unit, int source)
{
    key = (key & ~(7ull << (16 + 3 * unit))) | (std::uint64_t(source & 7) << (16 + 3 * unit));
}
inline void SetColorMaterial(std::uint64_t& key, int mode)
{
    key = (key & ~(7ull << 40)) | (std::uint64_t(mode & 7) << 40);
}
inline void SetUnitCount(std::uint64_t& key, int count)
{
    key = (key & ~(15ull << 43)) | (std::uint64_t(count & 15) << 43);
}
inline void SetFlag(std::uint64_t& key, std::uint64_t flag, bool on)
{
    key = on ? key | flag : key & ~flag;
}
} // namespace D3D9FFKey

// The fixed-function vertex state the device keeps from its setters. Lights are in view space.
struct FFVertexState
{
    enum { kMaxLights = 8, kMaxUnits = 8 };
    GfxVertexLight lights[kMaxLights];
    D3DMATERIAL9 material;
    float ambient[4];
    float ambientClamped[4];
    int lightCount;
    std::uint32_t projectedUnits; // bit per unit whose coordinates are projected
    int normalizationMode;        // 1: normals are rescaled by the inverse of the uniform scale
    bool resetPending;            // the runtime's pipeline must take its base state again
    Matrix4x4f textureMatrices[kMaxUnits];
};

// What the last draw applied, so that the next one sends only changes.
struct FFApplyCache
{
    std::uint64_t key = 0;
    float ambient[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
    int lightCount = 0; // lights 0..lightCount-1 are enabled in the runtime's pipeline
    IDirect3DVertexShader9* vertexShader = nullptr;
};
// A draw of the other kind than the one before: the key, ambient and shader are sent again. The
// enabled lights are remembered still, so lights left on by an earlier immediate draw go off.
void ForgetFixedFunctionApplyCache(FFApplyCache& cache);

// One piece of the generated vertex shader (static data).
struct FFFragment
{
    std::uint32_t inputs;       // 0x1 position, 0x2 normal, 0x4 set 0, 0x8 set 1, 0x10 colour
    std::uint32_t constants;    // constant groups read
    std::uint32_t dependencies; // 0x1 CPOS, 0x2 CNOR, 0x4 VIEW, 0x8 REFL, 0x10 NORM
    std::uint32_t flags;        // 0x1: reads the unit's texture matrix
    int temporaries;
    const char* inputNames;
    const char* outputNames;
    const char* text;
};

struct FFFragmentEntry
{
    const FFFragment* fragment;
    const char* parameter; // null: none
    int key;               // texture unit, -1 for none
};
struct FFFragmentList
{
    enum { kMaxEntries = 32 };
    FFFragmentEntry entries[kMaxEntries];
    int count = 0;
};
// Appends the fragment after its dependencies unless the same entry is listed already.
void AddFragment(FFFragmentList& list, const FFFragment* fragment, const char* parameter, int key);
// Builds the fragment list of a key.
void BuildFixedFunctionFragments(std::uint64_t key, FFFragmentList& list);
void GenerateVertexShaderText(const FFFragmentList& list, std::string& text, std::uint32_t* constantMask);

// The shader of a key, made on first use (null, cached too, when it could not be made).
IDirect3DVertexShader9* GetFixedFunctionVertexShader(std::uint64_t key, IDirect3DDevice9* device,
                                                     std::uint32_t* constantMask);
// The program text made for a cached key ("" when none).
std::string GetFixedFunctionVertexShaderText(std::uint64_t key);
void ClearFixedFunctionVertexShaderCache();

// The per-draw work of the generated path: shader, constants and texture-coordinate stages.
// `projection` is the device projection. Nothing while a vertex program is bound.
void SetupFixedFunctionVertexShader(IDirect3DDevice9* device, const MatrixState& matrices, const Matrix4x4f& projection,
                                    std::uint64_t& key, const FFVertexState& state, FFApplyCache& cache,
                                    D3D9ConstantCache& constants, bool vertexProgramActive);
// The per-draw work of the runtime's fixed-function pipeline.
void ApplyHardwareFixedFunction(IDirect3DDevice9* device, const MatrixState& matrices, const Matrix4x4f& projection,
                                const std::uint64_t& key, FFVertexState& state, FFApplyCache& cache,
                                bool vertexProgramActive);
// Everything back to its start; with a device (null when none or lost) the runtime's pipeline
// takes the base state.
void ResetFixedFunctionState(IDirect3DDevice9* device, MatrixState& matrices, BuiltinShaderValues& builtins,
                             std::uint64_t& key, FFVertexState& state, FFApplyCache& cache);

// An engine matrix as a Direct3D matrix (the same sixteen floats).
D3DMATRIX ToD3DMatrix(const Matrix4x4f& matrix);

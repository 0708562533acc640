#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"

#include <cstddef>
#include <cstdint>

// Direct3D 11 has no fixed-function pipeline: for every distinct fixed-function state the device asks
// for a vertex and pixel shader made for exactly that state, with the list of built-in values each
// reads from its constant buffer.

constexpr std::uint32_t kFixedFunctionCombinerSlotsD3D11 = 16;
// The vertex constant buffer holds the texture matrices of four units; a fifth would overlap the fog
// parameters and run past the buffer's end, so generation refuses states with more units.
constexpr std::uint32_t kFixedFunctionMaxUnitsD3D11 = 4;
constexpr std::uint32_t kFixedFunctionMaxLightsD3D11 = 8;

// Texture-coordinate sources (4 bits per unit): 0-7 a coordinate set of the mesh, then these.
enum FixedFunctionTexGenD3D11 : std::uint32_t
{
    kTexGenSphereMapD3D11 = 8,
    kTexGenObjectLinearD3D11 = 9,
    kTexGenEyeLinearD3D11 = 10,
    kTexGenCubeReflectD3D11 = 11,
    kTexGenCubeNormalD3D11 = 12,
};

struct FixedFunctionStateD3D11
{
    std::uint64_t texGenSources = 0; // unit 0 in the lowest 4 bits
    std::uint32_t colorCombiners[kFixedFunctionCombinerSlotsD3D11] = {};
    std::uint32_t alphaCombiners[kFixedFunctionCombinerSlotsD3D11] = {};
    std::uint32_t cubeMask = 0;
    std::uint32_t volumeMask = 0;
    std::uint32_t projectedMask = 0; // two-dimensional units only
    std::uint32_t unitCount = 0;
    std::uint32_t alphaTest = 0;     // 0 off, 1 never ... 7 greater-equal, 8 always
    bool noVertexColor = false;
    bool lighting = false;
    bool specular = false;
    std::uint32_t lightCount = 0;
    std::uint32_t colorMaterial = 0; // 0 none, 1 emission, 2 ambient and diffuse
    std::uint32_t fogMode = 0;       // 0 off, 1 linear, 2 exponential, 3 exponential squared

    std::uint32_t TexGenSource(std::uint32_t unit) const { return std::uint32_t(texGenSources >> (4 * unit)) & 0xF; }
};

// What the vertex half computes for a state: eye-space position, normal, view direction and
// reflection vector.
struct FixedFunctionNeedsD3D11
{
    bool eyePosition = false;
    bool normal = false;
    bool viewDir = false;
    bool reflection = false;
};
FixedFunctionNeedsD3D11 DecideFixedFunctionNeeds(const FixedFunctionStateD3D11& state);

// Two states are the same when every field is equal; combiner words count only below the unit count.
bool operator==(const FixedFunctionStateD3D11& a, const FixedFunctionStateD3D11& b);
// An ordering consistent with that equality, for the device's cache of pairs.
struct FixedFunctionStateLessD3D11
{
    bool operator()(const FixedFunctionStateD3D11& a, const FixedFunctionStateD3D11& b) const;
};

// A built-in vector (its BuiltinShaderParams index) copied into a constant buffer before a draw.
struct FixedFunctionParamD3D11
{
    int builtinId;
    int offset; // bytes
    int size;   // bytes
};

constexpr const char* kFixedFunctionVertexBufferName = "MorvoFFVertex";
constexpr const char* kFixedFunctionPixelBufferName = "MorvoFFPixel";
constexpr int kFixedFunctionVertexBufferSize = 1008;
constexpr int kFixedFunctionPixelBufferSize = 160;

class ConstantBuffersD3D11;
class ID3D11PixelShader;
class ID3D11ShaderCreator;
class ID3D11VertexShader;
class InputLayoutCacheD3D11;
struct BuiltinShaderValues;

// A vertex and pixel shader made for one fixed-function state: the parameters of both stages, the
// constant buffers they read, where the per-draw matrices go, and the shader objects (null when they
// could not be made; such a pair stays cached so that the error is reported once per state).
struct FixedFunctionShaderPair
{
    FixedFunctionShaderPair() = default;
    FixedFunctionShaderPair(const FixedFunctionShaderPair&) = delete;
    FixedFunctionShaderPair& operator=(const FixedFunctionShaderPair&) = delete;
    ~FixedFunctionShaderPair(); // releases the shader objects

    dynamic_array<FixedFunctionParamD3D11> vertexParams = dynamic_array<FixedFunctionParamD3D11>(kMemGfxDevice);
    int vertexBufferName = -1;
    int vertexBufferSize = 0;
    dynamic_array<FixedFunctionParamD3D11> pixelParams = dynamic_array<FixedFunctionParamD3D11>(kMemGfxDevice);
    int pixelBufferName = -1;
    int pixelBufferSize = 0;
    BuiltinShaderParamIndices matrixBindings;
    ID3D11VertexShader* vertexShader = nullptr;
    ID3D11PixelShader* pixelShader = nullptr;
    const dynamic_array<std::uint8_t>* inputSignature = nullptr; // interned in the device's layout cache
};

// Makes both shaders of the pair on the device: linked from the built-in function library when the
// compiler library offers linking, generated otherwise; makes sure both constant buffers exist.
// False when the pair keeps null shader objects (an error is logged when no bytes could be made).
bool BuildFixedFunctionShaderPair(ID3D11ShaderCreator& device, ConstantBuffersD3D11& buffers,
                                  InputLayoutCacheD3D11& layouts, const FixedFunctionStateD3D11& state,
                                  FixedFunctionShaderPair& pair);

// Before a fixed-function draw: unbinds the vertex and pixel stages' constant buffers, binds the
// pair's two buffers at slot 0 and writes every parameter from the device's built-in vectors. The
// matrices go through the matrix bindings with the draw.
void ApplyFixedFunctionConstants(const FixedFunctionShaderPair& pair, const BuiltinShaderValues& values,
                                 ConstantBuffersD3D11& buffers);

// Container bytes the caller frees with MORVO_FREE(kMemGfxDevice, ...), or null (size 0) when the
// state cannot be served or memory ran out. Both record their constant buffer and parameters in the
// pair; the vertex half also sets the matrix bindings.
std::uint8_t* GenerateFixedFunctionVertexShader(const FixedFunctionStateD3D11& state, FixedFunctionShaderPair& pair,
                                                BuiltinShaderParamIndices& matrixBindings, std::size_t& size);
std::uint8_t* GenerateFixedFunctionPixelShader(const FixedFunctionStateD3D11& state, FixedFunctionShaderPair& pair,
                                               std::size_t& size);

struct DualShaderWriter;
// Writes one texture-combiner step into r0: part 0 all channels, 1 rgb, 2 alpha. True when it read
// the stage's constant colour.
bool EmitCombiner(DualShaderWriter& dual, std::uint32_t stage, std::uint32_t combinerWord, std::uint32_t part);

#pragma once

#include <cstdint>
#include <vector>

#include "Runtime/GfxDevice/DeviceStates.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/VBO.h"
#include "Runtime/Shaders/ShaderDefinition.h"
#include "Runtime/Shaders/ShaderStateValues.h"

class PassProgramSet;
class TexEnv;

// The four device state objects made for one combination of referenced property values. The
// values the key was made from are kept, so two combinations whose 32-bit keys collide never
// share state objects. The descriptions are kept too: the device may drop its state objects at a
// frame's start, and the entry then asks for them again (see GetDeviceStateGeneration).
struct ShaderPassStateEntry
{
    std::uint32_t key = 0;
    std::vector<float> values;
    const DeviceBlendState* blend = nullptr;
    const DeviceDepthState* depth = nullptr;
    const DeviceRasterState* raster = nullptr;
    const DeviceStencilState* stencil = nullptr;
    BlendStateDesc blendDesc;
    DepthStateDesc depthDesc;
    RasterStateDesc rasterDesc;
    StencilStateDesc stencilDesc;
    std::uint32_t stateGeneration = 0;
    // The pass's use clock when the entry was last prepared or drawn; the oldest is replaced.
    std::uint64_t lastUse = 0;
};

// Entries a pass keeps. Materials animating a state property make a new combination each frame;
// past the bound the least recently used entry (never the first) is remade for the new one.
const std::size_t kMaxStateCacheEntries = 64;

// Stencil operations of one face group: comparison, pass, fail and depth-fail.
struct ShaderStencilGroup
{
    ShaderFloatValue comparison{8.0f};
    ShaderFloatValue pass;
    ShaderFloatValue fail;
    ShaderFloatValue depthFail;
};

enum
{
    kStencilGroupGeneral = 0,
    kStencilGroupFront = 1,
    kStencilGroupBack = 2,
    kPassStageCount = 6,
};

// Everything a pass sets on the device, with the defaults of a newly made pass; the shader
// conversion overwrites them from the parsed state block.
struct ShaderPassState
{
    ShaderPassState();
    ~ShaderPassState();
    ShaderPassState(const ShaderPassState&) = delete;
    ShaderPassState& operator=(const ShaderPassState&) = delete;

    std::vector<ShaderPassStateEntry> stateCache;
    std::uint64_t stateUseClock = 0;
    // Set once an entry was replaced: from then on an owner's prepared key may have lost its
    // entry, and owners prepare it again before they apply the pass.
    bool stateEntryReplaced = false;
    ShaderFloatValue alphaTestReference;
    ShaderFloatValue shininess;
    ShaderVectorValue constantColor{0, 0, 0, 1};
    ShaderVectorValue diffuse{0, 0, 0, 1};
    ShaderVectorValue ambient{0, 0, 0, 1};
    ShaderVectorValue specular{0, 0, 0, 1};
    ShaderVectorValue emission{0, 0, 0, 1};
    ShaderFloatValue stencilReference;
    bool separateSpecular = false;
    ShaderFloatValue fogStart{0.0f};
    ShaderFloatValue fogEnd{1.0f};
    ShaderFloatValue fogDensity{1.0f};
    ShaderVectorValue fogColor{0, 0, 0, 0};
    int fogMode = 0; // -1: the process-wide fog mode
    int colorMaterialMode = 0;
    PassProgramSet* programs[kPassStageCount] = {};
    bool invalid = false;
    std::vector<int> referencedProperties;
    bool needsPerDrawKey = false;
    // Every property the pass's state, stages and programs read, with the bytes their values take.
    GpuProgramPropertyNameSet propertyNames;

    // Blend: source, destination, source alpha, destination alpha, operation, alpha operation,
    // colour write mask, alpha-test comparison, alpha to mask.
    ShaderFloatValue srcBlend, dstBlend, srcBlendAlpha, dstBlendAlpha, blendOp, blendOpAlpha, colorMask, alphaTest,
        alphaToMask;
    ShaderFloatValue depthWrite, depthFunc;
    ShaderFloatValue cullMode, depthBias, slopeScaledDepthBias;
    ShaderFloatValue stencilReadMask{255.0f};
    ShaderFloatValue stencilWriteMask{255.0f};
    ShaderStencilGroup stencil[3];

    std::vector<ShaderLabTextureStages> textureStages;
    TextureCombinersHandle combiners = nullptr;
    ChannelBinding channels;
    std::uint32_t programChannels = 0;

    // The 28 values that make device state objects, in a fixed order.
    int CollectDeviceStateValues(const ShaderFloatValue* out[28]) const;
    BlendStateDesc ResolveBlend(const ShaderPropertySheet* props) const;
    DepthStateDesc ResolveDepth(const ShaderPropertySheet* props) const;
    RasterStateDesc ResolveRaster(const ShaderPropertySheet* props) const;
    StencilStateDesc ResolveStencil(const ShaderPropertySheet* props) const;
};

// Asks the device for the entry's state objects again when it may have dropped them since.
void RefreshStateEntry(ShaderPassStateEntry& entry);

// The entry made for the key and the sheet's current values of the referenced properties; -1
// when there is none.
int FindStateEntry(const ShaderPassState& state, std::uint32_t key, const ShaderPropertySheet* props);

// A resolved state value (a bias, a stencil reference or mask) as an int: truncated toward zero,
// saturated at the int range, NaN as 0.
int StateValueToInt(float value);

// A texture property's environment whatever its dimension (sheet, global sheet or device).
TexEnv* FindTexEnvAnyDimension(FastPropertyName name, const ShaderPropertySheet* props);

// The process-wide fog mode that passes with fog mode -1 follow (the render settings' mode while
// fog is on, else 0).
extern int gGlobalFogMode;

// Passes leave the stencil state alone while this is off (the deferred lighting uses the stencil
// buffer itself). On at start.
void SetPassStencilEnabled(bool enabled);
bool IsPassStencilEnabled();

// The hash behind state keys (MurmurHash2A unless a test replaces it; null puts it back).
typedef std::uint32_t (*StateKeyHash)(const void* data, std::size_t length, std::uint32_t seed);
void SetStateKeyHashForTests(StateKeyHash hash);

// Cells filled by the layers that own the built-in shaders: the error shader whose programs stand
// in for a pass that cannot draw, the clear shader (eight passes, one per clear-flag combination)
// and the record of shaders to switch to the error shader at the frame's end.
typedef ShaderDefinition* (*BuiltinShaderSource)();
void SetErrorShaderSource(BuiltinShaderSource source);
void SetClearShaderSource(BuiltinShaderSource source);
ShaderDefinition* GetErrorShaderDefinition();
ShaderDefinition* GetClearShaderDefinition();
typedef void (*ErrorProgramsRecorder)(Shader* shader);
void SetErrorProgramsRecorder(ErrorProgramsRecorder recorder);
// Loads an orthographic projection over the unit square with the near and far planes.
typedef void (*OrthoLoader)(float zNear, float zFar);
void SetOrthoLoader(OrthoLoader loader);

// Name of the shader being parsed, for the support messages.
void SetParsingShaderName(const char* name);

/*
 * Data model of one parsed shader. A ParsedShader owns its properties and sub-shaders, a
 * sub-shader owns its passes, and a normal pass owns its render state, texture stages and one
 * optional list of sub-programs per program type. Passes are held through the base class and told
 * apart by their kind. Settings that a material can drive are FloatValue or VectorValue, which
 * hold either a literal or a property id. Ownership runs through unique_ptr, so a shader or a
 * normal pass can be moved but not copied.
 */
#pragma once

#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderTags.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// A state value: a literal (propertyId -1) or a reference to the material
// property named by propertyId (value 0), resolved at render time.
struct FloatValue
{
    float value;
    int propertyId;
};

// Two levels of reference are possible: propertyId replaces the whole vector, and when it is -1
// each component may still name a property of its own.
struct VectorValue
{
    FloatValue x, y, z, w;
    int propertyId;
};

FloatValue MakeFloatValue(float value);
VectorValue MakeVectorValue(float x, float y, float z, float w);

// Vertex channel wiring: target slot -> source index (-1 unbound).
struct ChannelAssigns
{
    enum
    {
        // Must stay at 32 or below, since targetMask has one bit per target.
        kTargetCount = 29
    };
    int targets[kTargetCount];
    std::uint32_t targetMask = 0;
    std::uint32_t sourceMask = 0;

    ChannelAssigns();
    void Bind(int source, int target);
    // Tests the mask, not the array, so a binding has to go through Bind to be seen.
    bool IsEmpty() const { return targetMask == 0; }
};

// Source names "VERTEX" 0, "NORMAL" 1, "COLOR" 2, "TEXCOORD" 3, "TEXCOORD1" 4,
// "TANGENT" 5, matched without regard to case; -1 for any other name.
int GetShaderChannelSourceFromName(const char* name);

// The dump uses these values as indexes into its table of type names, so both must change
// together.
enum ParsedPropertyType
{
    kParsedPropColor = 0,
    kParsedPropVector = 1,
    kParsedPropFloat = 2,
    kParsedPropRange = 3,
    kParsedPropTexture = 4,
};

enum ParsedPropertyFlags
{
    kParsedPropFlagHideInInspector = 1 << 0,
    kParsedPropFlagPerRendererData = 1 << 1,
};

struct ParsedProperty
{
    std::string name;
    std::string description;
    std::vector<std::string> attributes;
    int type = kParsedPropFloat;
    int flags = 0;
    // For a range of 0 to 1 starting at 0.5 the array holds 0.5, 0, 1 and an unused 0.
    float defaultValue[4] = {0, 0, 0, 0}; // colour/vector; float default; range: default, min, max
    std::string textureMatrixName;
    std::string defaultTextureName;
    int textureDimension = 5;
    int texGenMode = 0;
};

// The inheritable render state of a Category, SubShader or Pass.
struct ShaderStateBlock
{
    std::string name;
    // FloatValue has no default initialisers, so a setting added here also needs a value in the
    // constructor, and a line in the dump to be visible there.
    FloatValue zTest, zWrite, alphaTestFunc, alphaTestRef, shininess, cull, offsetFactor, offsetUnits;
    FloatValue alphaToMask, srcBlend, destBlend, srcBlendAlpha, destBlendAlpha, blendOp, blendOpAlpha, colorMask;
    bool lighting = false;
    bool separateSpecular = false;
    VectorValue constantColor, diffuse, ambient, specular, emission;
    // Stencil groups: 0 general, 1 front, 2 back.
    FloatValue stencilPass[3], stencilFail[3], stencilZFail[3], stencilComp[3];
    FloatValue stencilReadMask, stencilWriteMask, stencilRef;
    FloatValue fogStart, fogEnd, fogDensity;
    VectorValue fogColor;
    int fogMode = -1;
    int gpuProgramID = -1;
    int colorMaterialMode = 0;
    ChannelAssigns channels;
    ShaderTagMap tags;
    int lod = 0;

    ShaderStateBlock();
};

enum ParsedPassKind
{
    kParsedNormalPass = 0,
    kParsedUsePass = 1,
    kParsedGrabPass = 2,
};

// The values index ParsedNormalPass::programs, and the last one gives the size of that array.
enum ShaderProgramType
{
    kShaderProgramNone = 0,
    kShaderProgramVertex = 1,
    kShaderProgramFragment = 2,
    kShaderProgramGeometry = 3,
    kShaderProgramHull = 4,
    kShaderProgramDomain = 5,
    kShaderProgramTypeCount = 6,
};

// Texture combiner word: bits 24-31 scale, 16-23 first source, 8-15
// operation, 0-7 second source. Source bytes: bits 0-1 input, bit 2 alpha,
// bit 3 one-minus.
enum
{
    kCombinerSourceAlphaBit = 4,
    kCombinerSourceOneMinusBit = 8,
    // Scale 1, first source 1, operation 0, second source 0.
    kCombinerDefaultColor = 0x01010000,
    // Same as the colour default, but the first source is 5: input 1 plus the alpha bit 4.
    kCombinerDefaultAlpha = 0x01050000,
};

struct TextureStage
{
    // Property ids, with -1 for none.
    int textureName = -1;
    int matrixName = -1;
    std::uint32_t colorCombiner = kCombinerDefaultColor;
    std::uint32_t alphaCombiner = kCombinerDefaultAlpha;
    VectorValue constantColor;
    // Tells a constant colour that was set from the zero the constructor stores, since the value
    // alone could not.
    bool hasConstantColor = false;

    TextureStage();
};

enum ParsedValueKind
{
    kParsedValueFloat = 0,
    kParsedValueInt = 1,
    kParsedValueBool = 2,
};

struct ParsedValueParameter
{
    std::string name;
    int index = 0;
    // A ParsedValueKind; the dump indexes a three-entry table with it.
    int kind = kParsedValueFloat;
    int components = 1;
};

struct ParsedMatrixParameter
{
    std::string name;
    int index = 0;
    int rows = 4;
};

struct ParsedTextureParameter
{
    std::string name;
    int index = 0;
    int samplerIndex = 0;
    int dimension = 2;
};

struct ParsedBufferParameter
{
    std::string name;
    int index = 0;
};

struct ParsedConstantBuffer
{
    std::string name;
    int size = 0;
    std::vector<ParsedValueParameter> values;
    std::vector<ParsedMatrixParameter> matrices;
};

struct ParsedConstantBufferBinding
{
    std::string name;
    int bindPoint = 0;
};

struct ParsedSubProgram
{
    std::string programText;
    ChannelAssigns channels;
    ShaderKeywordMask keywords;
    std::vector<ParsedValueParameter> values;
    std::vector<ParsedMatrixParameter> matrices;
    std::vector<ParsedTextureParameter> textures;
    std::vector<ParsedBufferParameter> buffers;
    std::vector<ParsedConstantBuffer> constantBuffers;
    std::vector<ParsedConstantBufferBinding> constantBufferBindings;
};

typedef std::vector<std::unique_ptr<ParsedSubProgram>> ParsedSubProgramList;

struct ParsedPass
{
    explicit ParsedPass(int k) : kind(k) {}
    // Virtual because passes are destroyed through unique_ptr<ParsedPass>; without it the members
    // of the derived passes would not be released properly.
    virtual ~ParsedPass() {}
    // Set by each derived constructor and relied on for static_cast, so it must keep matching the
    // real type.
    int kind;
};

struct ParsedNormalPass : ParsedPass
{
    ParsedNormalPass() : ParsedPass(kParsedNormalPass) {}
    ShaderStateBlock state;
    // A null slot means the pass has no program of that type, which differs from a list that
    // exists but is empty.
    std::unique_ptr<ParsedSubProgramList> programs[kShaderProgramTypeCount];
    std::vector<TextureStage> textureStages;
};

struct ParsedUsePass : ParsedPass
{
    ParsedUsePass() : ParsedPass(kParsedUsePass) {}
    std::string passReference;
};

struct ParsedGrabPass : ParsedPass
{
    ParsedGrabPass() : ParsedPass(kParsedGrabPass) {}
    std::string name;
    std::string textureName;
    ShaderTagMap tags;
};

struct ParsedSubShader
{
    std::vector<std::unique_ptr<ParsedPass>> passes;
    ShaderTagMap tags;
    int lod = 0;
};

struct ParsedShader
{
    std::vector<ParsedProperty> properties;
    std::vector<std::unique_ptr<ParsedSubShader>> subShaders;
    std::string name;
    std::string customEditorName;
    std::string fallbackName;
    std::vector<std::pair<std::string, std::string>> dependencies;
    // Kept apart from fallbackName, as an empty name alone does not say that the fallback was
    // turned off.
    bool fallbackOff = false;
};

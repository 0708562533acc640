/*
 * Builds the starting values of the parsed shader data: literal state values, unbound channel
 * tables and the default render state. A parser can then overwrite just the settings a shader text
 * names, and the dump compares a state block with these same defaults to decide what to print.
 */
#include "Runtime/Shaders/Parser/ParsedShader.h"

#include "Runtime/Shaders/FastPropertyName.h"

#include <strings.h>

FloatValue MakeFloatValue(float value)
{
    // The -1 marks a literal; a reference is made by setting propertyId afterwards, as the fog
    // values below do.
    FloatValue result = {value, -1};
    return result;
}

VectorValue MakeVectorValue(float x, float y, float z, float w)
{
    VectorValue result = {MakeFloatValue(x), MakeFloatValue(y), MakeFloatValue(z), MakeFloatValue(w), -1};
    return result;
}

ChannelAssigns::ChannelAssigns()
{
    for (int& target : targets)
        target = -1;
}

void ChannelAssigns::Bind(int source, int target)
{
    // Both masks are 32 bits wide, so the range checks also keep the shifts below defined.
    // Out-of-range pairs are ignored without a report.
    if (target < 0 || target >= kTargetCount || source < 0 || source >= 32)
        return;
    // Bind(3, 5) stores targets[5] = 3, adds 0x20 to targetMask and 0x08 to sourceMask.
    targets[target] = source;
    targetMask |= 1u << target;
    sourceMask |= 1u << source;
}

int GetShaderChannelSourceFromName(const char* name)
{
    // The position in this array is the returned source index, so reordering it changes every
    // channel binding.
    static const char* const kSourceNames[] = {"VERTEX", "NORMAL", "COLOR", "TEXCOORD", "TEXCOORD1", "TANGENT"};
    for (int i = 0; i < int(sizeof(kSourceNames) / sizeof(kSourceNames[0])); ++i)
    {
        if (strcasecmp(name, kSourceNames[i]) == 0)
            return i;
    }
    return -1;
}

ShaderStateBlock::ShaderStateBlock()
{
    zTest = MakeFloatValue(4);
    zWrite = MakeFloatValue(1);
    alphaTestFunc = MakeFloatValue(0);
    alphaTestRef = MakeFloatValue(0);
    shininess = MakeFloatValue(0);
    cull = MakeFloatValue(2);
    offsetFactor = MakeFloatValue(0);
    offsetUnits = MakeFloatValue(0);
    alphaToMask = MakeFloatValue(0);
    srcBlend = MakeFloatValue(1);
    destBlend = MakeFloatValue(0);
    srcBlendAlpha = MakeFloatValue(1);
    destBlendAlpha = MakeFloatValue(0);
    blendOp = MakeFloatValue(0);
    blendOpAlpha = MakeFloatValue(0);
    colorMask = MakeFloatValue(15);
    constantColor = diffuse = ambient = specular = emission = MakeVectorValue(0, 0, 0, 1);
    for (int group = 0; group < 3; ++group)
    {
        stencilPass[group] = stencilFail[group] = stencilZFail[group] = MakeFloatValue(0);
        stencilComp[group] = MakeFloatValue(8);
    }
    stencilReadMask = MakeFloatValue(255);
    stencilWriteMask = MakeFloatValue(255);
    stencilRef = MakeFloatValue(0);
    fogStart = MakeFloatValue(0);
    // Fog starts out as a reference to a named property, so it counts as default until a literal
    // or another property replaces it.
    fogStart.propertyId = FastPropertyName("morvo_FogStart").index;
    fogEnd = MakeFloatValue(0);
    fogEnd.propertyId = FastPropertyName("morvo_FogEnd").index;
    fogDensity = MakeFloatValue(0);
    fogDensity.propertyId = FastPropertyName("morvo_FogDensity").index;
    fogColor = MakeVectorValue(0, 0, 0, 0);
    fogColor.propertyId = FastPropertyName("morvo_FogColor").index;
}

TextureStage::TextureStage()
{
    constantColor = MakeVectorValue(0, 0, 0, 0);
}

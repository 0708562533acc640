#pragma once

// Fixed-function texture stages on desktop OpenGL: one texture unit per stage in combine mode, with
// the ATI or NV extension for three-argument operations.

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

struct ShaderLabTextureStages;

// What the device hands out for a pass's stages; the stages themselves stay with the caller.
struct TextureCombinersGL
{
    int count;
    const ShaderLabTextureStages* stages;
};

// The GL values one combiner word asks for, for the colour or the alpha side.
struct GLCombinerSetting
{
    bool threeArguments, nvForm;
    unsigned combine;       // GL_COMBINE_RGB / GL_COMBINE_ALPHA value
    unsigned sources[3];    // by GL argument slot; slot 2 unused without three arguments
    unsigned operands[3];
    float scale;
};
GLCombinerSetting DecodeGLCombinerWord(UInt32 word, bool alpha);

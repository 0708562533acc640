#pragma once

// What the OpenGL ES device finds out about its driver beyond the shared GraphicsCaps record: the
// limits and flags the OpenGL ES shader and program code reads. Filled while the device starts.
struct GraphicsCapsGLES
{
    int maxVertexAttribs = 16;
    int maxVaryingVectors = 8;
    int maxVertexTextureUnits = 0;
    bool hasHighPrecisionFragment = true;
    bool hasUniformBuffers = false;
    bool hasProgramBinaryCache = false;
    // PowerVR drivers reject textureCubeLodEXT; the fragment compile retries with the core names.
    bool buggyTextureCubeLodEXT = false;
    // Some drivers lose uniforms unless a bound program is bound again.
    bool rebindProgram = false;
};

extern GraphicsCapsGLES gGraphicsCapsGLES;

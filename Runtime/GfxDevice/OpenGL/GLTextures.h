#pragma once

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

// Texture names and formats of the desktop OpenGL device, shared by its texture and render-surface
// pieces. A TextureID's GL name lives in the process-wide texture ID map.

// The stored name, or a fresh one from glGenTextures stored under the ID when there is none.
unsigned GetOrCreateGLTexture(TextureID texture);
// The stored name; 0 when the ID has none.
unsigned GetGLTexture(TextureID texture);
// GL_TEXTURE_1D/2D/3D/CUBE_MAP for dimensions 1-4; 0 otherwise.
unsigned GLTextureTarget(int dimension);

// A texture format's GL storage; all zero for formats without one (ARGBFloat, the mobile and
// reserved block formats).
struct GLTextureFormat
{
    unsigned internalFormat;
    unsigned internalFormatSRGB;
    unsigned format;
    unsigned type;
    bool compressed;
};
GLTextureFormat GetGLTextureFormat(int textureFormat);

// A render-texture colour format's GL storage; zero for Depth, Shadowmap and the others without one.
struct GLRenderTextureFormat
{
    unsigned internalFormat;
    unsigned format;
    unsigned type;
};
GLRenderTextureFormat GetGLRenderTextureFormat(int renderTextureFormat, bool srgb);

#pragma once

#include <cstdint>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Textures/Classes/Cubemap.h"
#include "Runtime/Textures/Classes/Texture2D.h"
#include "Runtime/Textures/Classes/Texture3D.h"

// The small procedural textures shaders find by name ("white", "bump", ...), the light
// attenuation and falloff lookups, the LOD dither mask and the random-rotation table, made once
// after the graphics device exists and bound to the device's built-in texture environments.

// Creates and binds everything once per process; later calls return at once.
void InitializeBuiltinTextures();
// Forgets what InitializeBuiltinTextures made and unbinds it (the objects are the caller's to
// destroy), so that a later call builds them again.
void ResetBuiltinTextures();

// The live textures (null when destroyed or not made yet).
Texture2D* GetBuiltinWhiteTexture();
Texture2D* GetBuiltinBlackTexture();
Texture2D* GetBuiltinAttenuationTexture();
Texture2D* GetBuiltinRadialFalloffTexture();
void GetBuiltinBlackTextureID(TextureID* out);
// The texture a shader property of a dimension gets when nothing is bound: 0 for dimensions
// without one (and for 3D without volume textures).
TextureID GetDefaultTextureID(int dimension);

// Fill helpers: `fill` is called for every texel with its address, in row-major order from row 0.
template <typename Fill>
void FillTexturePixels(Texture2D& texture, Fill fill)
{
    const int width = texture.GetDataWidth(), height = texture.GetDataHeight();
    const int bytesPerPixel = GetBytesPerPixel(texture.GetTextureFormat());
    std::uint8_t* pixel = texture.GetRawImageData();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x, pixel += bytesPerPixel)
            fill(texture, pixel, x, y, width, height);
}

template <typename Fill>
void FillTexture3DPixels(Texture3D& texture, Fill fill)
{
    const int width = texture.GetDataWidth(), height = texture.GetDataHeight(), depth = texture.GetDepth();
    const int bytesPerPixel = GetBytesPerPixel(texture.GetFormat());
    std::uint8_t* pixel = texture.GetDataForWrite();
    for (int z = 0; z < depth; ++z)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x, pixel += bytesPerPixel)
                fill(pixel, x, y, z, width, height, depth);
}

// Every texel of the six faces, face after face, with the direction from the cube's centre
// through the texel's centre.
template <typename Fill>
void FillCubemapPixels(Cubemap& cubemap, Fill fill)
{
    const int size = cubemap.GetDataWidth();
    const int bytesPerPixel = GetBytesPerPixel(cubemap.GetTextureFormat());
    std::uint8_t* pixel = cubemap.GetRawImageData();
    for (int face = 0; face < Cubemap::kFaceCount; ++face)
    {
        pixel = cubemap.GetRawImageData() + std::int64_t(face) * cubemap.GetCompleteImageSize();
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x, pixel += bytesPerPixel)
                fill(pixel, CubemapTexelDirection(face, x, y, size));
    }
}

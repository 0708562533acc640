#pragma once

// Full-screen copies through a material, as image filters and scripts use them: a quad over the
// destination's whole viewport drawn with one or every pass of the material, the source bound as
// its "_MainTex".
#include "Runtime/Foundation/Math/Vector2.h"

class GfxDevice;
class Material;
class RenderTexture;
class Texture;

// A quad over the unit square (the orthographic box LoadOrtho sets) with texture coordinates up to
// (uMax, vMax), upside down in v with flipV.
void DrawFullScreenQuad(GfxDevice& device, bool flipV, float uMax, float vMax);
// The same quad with one texture coordinate set per tap, each offset by its offset in texels.
void DrawMultiTapQuad(GfxDevice& device, const Vector2f* offsets, int count, const Vector2f& texelSize, bool flipV);

// source may be any texture, or null (the material draws on its own); dest null is the screen.
// pass -1 draws every pass of the material; a pass outside the material is an error and draws
// nothing. setTarget false keeps the current target unless the active texture is multisampled.
void BlitMaterial(Texture* source, RenderTexture* dest, Material* material, int pass, bool setTarget);
// A copy with the built-in copy shader's material.
void GraphicsBlit(Texture* source, RenderTexture* dest);
// The same, in the form of the render loops' blit hook.
void GraphicsBlit(RenderTexture* source, RenderTexture* dest);
// Each pass of the material with count taps at the offsets (texels of the source).
void BlitMultiTap(Texture* source, RenderTexture* dest, Material* material, const Vector2f* offsets, int count);

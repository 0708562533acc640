#pragma once

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

class GfxDevice;
class ShaderPropertySheet;
struct ShaderFloatValue;
struct ShaderVectorValue;
struct ShaderLabTextureStages;
struct TexEnvData;

// Fixed-function state of a pass, sent to the current device. While the device records a
// display list the unresolved values go to its recording operations, so that replays can patch
// the property values; otherwise every value is resolved against the sheet now.
void ApplyFixedFunctionBlendState(const DeviceBlendState* state, const ShaderFloatValue& alphaRef,
                                  const ShaderPropertySheet* props);
void ApplyFixedFunctionMaterial(const ShaderVectorValue& ambient, const ShaderVectorValue& diffuse,
                                const ShaderVectorValue& specular, const ShaderVectorValue& emission,
                                const ShaderFloatValue& shininess, const ShaderPropertySheet* props);
void ApplyFixedFunctionColor(const ShaderVectorValue& color, const ShaderPropertySheet* props);
void ApplyFixedFunctionFog(int fogMode, const ShaderFloatValue& start, const ShaderFloatValue& end,
                           const ShaderFloatValue& density, const ShaderVectorValue& color,
                           const ShaderPropertySheet* props);

// Binds a prepared texture environment on the back-end device: the texture on every unit, the
// texture transform only on the eight fixed-function units 0-7.
void ApplyTexEnvData(int textureUnit, int samplerUnit, const TexEnvData& data);
// The same on the given device (a back end binding its own programs' textures).
void ApplyTexEnvData(GfxDevice& device, int textureUnit, int samplerUnit, const TexEnvData& data);

// Resolves a combiner record's texture stages against the material's properties into what a back
// end's SetTextureCombinersThreadable takes (one texture environment and one constant colour per
// stage) and hands both to `apply`; the scratch lies on the stack for the usual handful of stages.
using TextureCombinerApply = void (*)(void* context, const TexEnvData* bindings, const float (*colors)[4]);
void ResolveTextureCombinerStages(const ShaderLabTextureStages* stages, int count, const ShaderPropertySheet* props,
                                  TextureCombinerApply apply, void* context);

// The unit square (0..1 at z 0.1) as one white immediate-mode quad with texture coordinates
// 0..uMax and 0..vMax, v flipped when asked.
void DrawTexturedQuad(GfxDevice& device, bool flipV, float uMax, float vMax);
